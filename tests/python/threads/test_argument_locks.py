"""A method over another object holds the argument as one step: a thread that reads or changes
the argument meanwhile sees it before or after the call, never half-way, and never waits for
good. Three-way rings over objects of one document, and over a call that holds two arguments,
end too."""
import os
import socket
import subprocess
import sys
import threading
import time
import traceback

import pytest

import varnok2
# The loopback peers (fixtures) and helpers of the shared-object tests.
from test_shared_objects import certs, dovecot, ftpd, nginx, ssh_login, sshd  # noqa: F401
from thread_runs import no_preload

SECONDS = float(os.environ.get("VARNOK_CROSS_SECONDS", "0.5"))
GRACE = 10.0


def crossing(*loops):
    """Runs each loop (a callable run until the deadline) on a daemon thread; fails with the
    threads' stacks when one is still inside after the deadline and GRACE, and raises what a
    loop raised."""
    errors = []
    deadline = time.monotonic() + SECONDS

    def body(fn):
        try:
            while time.monotonic() < deadline:
                fn()
        except BaseException as e:  # noqa: BLE001 - handed to the test thread
            errors.append(e)

    threads = [threading.Thread(target=body, args=(fn,), daemon=True) for fn in loops]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, deadline + GRACE - time.monotonic()))
    stuck = [t for t in threads if t.is_alive()]
    if stuck:
        frames = sys._current_frames()
        pytest.fail("still inside after the deadline:\n" + "".join(
            "".join(traceback.format_stack(frames[t.ident])) for t in stuck if t.ident in frames))
    if errors:
        raise errors[0]


@pytest.fixture(scope="module")
def cert_der(tmp_path_factory):
    d = tmp_path_factory.mktemp("cert")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=t",
                    "-days", "2", "-keyout", str(d / "k.pem"), "-outform", "DER",
                    "-out", str(d / "c.der")], check=True, capture_output=True)
    return (d / "c.der").read_bytes()


def _json():
    j = varnok2.JsonObject()
    assert j.Load('{"a":1,"b":[1,2,3],"c":"x"}')
    return j


# (label, make the objects, the call that fills its argument, the argument's size, the size one
# call adds). A reader of the size beside the call sees only whole calls.
def _cert(der):
    c = varnok2.Cert()
    assert c.LoadFromBinary(memoryview(der))
    return c


WHOLE_STEPS = [
    ("Cert.ExportCertDerBd", lambda der: (_cert(der), varnok2.BinData()),
     lambda c, bd: c.ExportCertDerBd(bd), lambda bd: bd.NumBytes, lambda der: len(der)),
    ("JsonObject.EmitBd", lambda der: (_json(), varnok2.BinData()),
     lambda j, bd: j.EmitBd(bd), lambda bd: bd.NumBytes, lambda der: len(_json().Emit())),
    ("JsonObject.EmitSb", lambda der: (_json(), varnok2.StringBuilder()),
     lambda j, sb: j.EmitSb(sb), lambda sb: sb.Length, lambda der: len(_json().Emit())),
    ("Zip.WriteBd", lambda der: (_zip(), varnok2.BinData()),
     lambda z, bd: (bd.Clear(), z.WriteBd(bd)), lambda bd: bd.NumBytes, None),
]


def _zip():
    z = varnok2.Zip()
    assert z.NewZip("a.zip")
    bd = varnok2.BinData()
    bd.AppendEncoded("41" * 3000, "hex")
    assert z.AppendBd("e.txt", bd)
    return z


@pytest.mark.parametrize("label,make,fill,size,step", WHOLE_STEPS, ids=[w[0] for w in WHOLE_STEPS])
def test_a_reader_of_the_argument_sees_whole_calls(cert_der, label, make, fill, size, step):
    obj, arg = make(cert_der)
    seen = []
    if step is None:  # a rewrite: the size is 0 (just cleared) or the whole archive
        fill(obj, arg)
        whole = size(arg)
        ok = lambda n: n in (0, whole)  # noqa: E731
    else:
        one = step(cert_der)
        ok = lambda n: n % one == 0  # noqa: E731

    def writer():
        fill(obj, arg)
        if size(arg) > 200000:
            arg.Clear()

    def reader():
        n = size(arg)
        if not ok(n):
            seen.append(n)

    crossing(writer, reader)
    assert not seen, "%s: the argument was read half-way: %s" % (label, seen[:5])


def test_rings_of_three_over_a_call_that_holds_two_arguments_end():
    """Crypt2.EncryptSb and DecryptSb, Compression.CompressSb beside the BinData and
    StringBuilder calls over the same two, in both directions."""
    crypt = varnok2.Crypt2()
    crypt.CryptAlgorithm = "aes"
    crypt.KeyLength = 128
    crypt.SetEncodedKey("000102030405060708090a0b0c0d0e0f", "hex")
    comp = varnok2.Compression()
    comp.Algorithm = "deflate"
    sb, bd = varnok2.StringBuilder(), varnok2.BinData()
    sb.Append("text")

    def keep_small():
        if sb.Length > 10000:
            sb.Clear()
            sb.Append("text")
        if bd.NumBytes > 10000:
            bd.Clear()

    crossing(lambda: crypt.EncryptSb(sb, bd), lambda: crypt.DecryptSb(bd, sb),
             lambda: (bd.AppendSb(sb, "utf-8"), keep_small()),
             lambda: sb.AppendBd(bd, "utf-8", 0, 16), lambda: comp.CompressSb(sb, bd))


def test_rings_within_one_document_end():
    """A JSON object and its own view each emitting into and loading from the same builder;
    a ZIP and its own entry writing to and reading from the same BinData."""
    o = varnok2.JsonObject()
    assert o.UpdateNewObject("k")
    view = o.ObjectOf("k")
    sb = varnok2.StringBuilder()

    def emit_view():
        sb.Clear()
        view.EmitSb(sb)

    crossing(lambda: o.EmitSb(sb), emit_view, lambda: view.LoadSb(sb) or True,
             lambda: o.StringOfSb("k", sb))

    z = _zip()
    entry = z.GetEntryByIndex(0)
    bd = varnok2.BinData()

    def unzip():
        bd.Clear()
        entry.UnzipToBd(bd)

    crossing(lambda: (bd.Clear(), z.WriteBd(bd)), unzip, lambda: bd.NumBytes)


def test_a_rest_response_argument_is_filled_under_its_own_lock():
    # An unconnected Rest fails at once and still hands its (empty) response over: the
    # BinData and StringBuilder are replaced under their own locks while other threads
    # append to them.
    rest = varnok2.Rest()
    bd = varnok2.BinData()
    sb = varnok2.StringBuilder()
    crossing(lambda: rest.FullRequestNoBodyBd("GET", "/", bd),
             lambda: rest.FullRequestNoBodySb("GET", "/", sb),
             lambda: bd.AppendString("x" * 64, "utf-8") and bytes(bd.GetBinary()),
             lambda: sb.Append("y" * 64) and sb.GetAsString())
    assert not rest.LastMethodSuccess


@pytest.fixture(scope="module")
def ec_pki(tmp_path_factory):
    """A P-256 key (PEM) and its self-signed certificate (DER)."""
    d = tmp_path_factory.mktemp("ec")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                    "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=three", "-days", "2", "-keyout", str(d / "k.pem"),
                    "-outform", "DER", "-out", str(d / "c.der")], check=True, capture_output=True)
    return (d / "c.der").read_bytes(), (d / "k.pem").read_text()


def _cert_and_key(pki):
    der, pem = pki
    key = varnok2.PrivateKey()
    assert key.LoadPem(pem)
    return _cert(der), key


def _crypt_aes():
    crypt = varnok2.Crypt2()
    crypt.CryptAlgorithm = "aes"
    crypt.KeyLength = 128
    crypt.SetEncodedKey("000102030405060708090a0b0c0d0e0f", "hex")
    return crypt


def _plain_mime():
    m = varnok2.Mime()
    assert m.SetBodyFromPlainText("not encrypted")
    return m


def _csr():
    csr = varnok2.Csr()
    csr.CommonName = "three"
    return csr


def _email():
    e = varnok2.Email()
    e.Subject = "s"
    assert e.AddTo("a", "a@example.com")
    return e


def _sb_bd():
    sb, bd = varnok2.StringBuilder(), varnok2.BinData()
    sb.Append("text")
    return sb, bd


def _kept_small(sb, bd):
    if sb.Length > 10000:
        sb.Clear()
        sb.Append("text")
    if bd.NumBytes > 10000:
        bd.Clear()
    return True


# (label, the objects from the key and certificate, the loops). The first loop is the call over
# three objects; the others each cross two of the three, in the other direction where one exists.
THREE_OBJECT_CALLS = [
    ("Crypt2.SetDecryptCert2", lambda pki: (varnok2.Crypt2(),) + _cert_and_key(pki), [
        lambda x, c, k: x.SetDecryptCert2(c, k), lambda x, c, k: c.SetPrivateKey(k),
        lambda x, c, k: x.SetDecryptCert(c), lambda x, c, k: x.SetSigningCert2(c, k)]),
    ("Crypt2.GetSignedAttributes", lambda pki: (_crypt_aes(),) + _sb_bd(), [
        lambda x, sb, bd: x.GetSignedAttributes(0, bd, sb), lambda x, sb, bd: x.EncryptSb(sb, bd),
        lambda x, sb, bd: sb.AppendBd(bd, "utf-8", 0, 16) and _kept_small(sb, bd),
        lambda x, sb, bd: bd.AppendSb(sb, "utf-8") and _kept_small(sb, bd)]),
    ("Email.SetSigningCert2", lambda pki: (_email(),) + _cert_and_key(pki), [
        lambda e, c, k: e.SetSigningCert2(c, k), lambda e, c, k: c.SetPrivateKey(k),
        lambda e, c, k: e.SetSigningCert(c), lambda e, c, k: e.SetDecryptCert2(c, k)]),
    ("Mime.Decrypt2", lambda pki: (_plain_mime(),) + _cert_and_key(pki), [
        lambda m, c, k: m.Decrypt2(c, k), lambda m, c, k: c.SetPrivateKey(k),
        lambda m, c, k: m.DecryptUsingCert(c)]),
    ("Pem.AddPrivateKey2", lambda pki: (varnok2.Pem(),) + _cert_and_key(pki), [
        lambda p, c, k: p.AddPrivateKey2(k, c.GetCertChain()), lambda p, c, k: p.AddPrivateKey(k),
        lambda p, c, k: p.AddCert(c, 0), lambda p, c, k: c.SetPrivateKey(k)]),
    ("Pfx.AddPrivateKey", lambda pki: (varnok2.Pfx(),) + _cert_and_key(pki), [
        lambda p, c, k: p.AddPrivateKey(k, c.GetCertChain()), lambda p, c, k: p.AddCert(c, 0),
        lambda p, c, k: c.SetPrivateKey(k)]),
    ("Csr.GenCsrBd", lambda pki: (_csr(), _cert_and_key(pki)[1], varnok2.BinData()), [
        lambda s, k, bd: s.GenCsrBd(k, bd), lambda s, k, bd: s.GenCsrPem(k),
        lambda s, k, bd: bd.NumBytes]),
    ("Compression.CompressSb/DecompressSb", lambda pki: (varnok2.Compression(),) + _sb_bd(), [
        lambda z, sb, bd: z.CompressSb(sb, bd), lambda z, sb, bd: z.DecompressSb(bd, sb),
        lambda z, sb, bd: sb.AppendBd(bd, "utf-8", 0, 16) and _kept_small(sb, bd),
        lambda z, sb, bd: bd.AppendSb(sb, "utf-8") and _kept_small(sb, bd)]),
    ("EmailBundle.AddEmail/RemoveEmail", lambda pki: (varnok2.EmailBundle(), varnok2.EmailBundle(),
                                                      _email()), [
        lambda a, b, e: a.AddEmail(e), lambda a, b, e: b.RemoveEmail(e),
        lambda a, b, e: b.AddEmail(e), lambda a, b, e: a.RemoveEmail(e)]),
]


@pytest.mark.parametrize("label,make,loops", THREE_OBJECT_CALLS,
                         ids=[c[0] for c in THREE_OBJECT_CALLS])
def test_a_call_over_three_objects_ends_beside_calls_over_two_of_them(ec_pki, label, make, loops):
    objs = make(ec_pki)
    crossing(*[(lambda f=f: f(*objs)) for f in loops])
    # The honest side: on fresh objects the call does its work as before.
    assert loops[0](*make(ec_pki)) is THREE_OBJECT_RESULTS[label]


# What the call over three objects returns on fresh objects (no signature to read in an empty
# BinData, nothing to decrypt in a plain message).
THREE_OBJECT_RESULTS = {
    "Crypt2.SetDecryptCert2": True, "Crypt2.GetSignedAttributes": False,
    "Email.SetSigningCert2": True, "Mime.Decrypt2": False, "Pem.AddPrivateKey2": True,
    "Pfx.AddPrivateKey": True, "Csr.GenCsrBd": True, "Compression.CompressSb/DecompressSb": True,
    "EmailBundle.AddEmail/RemoveEmail": True,
}


@pytest.fixture(scope="module")
def chatty_peer():
    """A loopback peer that sends lines of 1,000 bytes ("y" * 999 and a newline) for as long as
    a connection stays open, and keeps what each connection sent it: (port, a list with one
    bytearray per connection, in the order of the connections)."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    srv.settimeout(0.2)
    stop = threading.Event()
    received = []
    line = b"y" * 999 + b"\n"

    def talk(conn):
        try:
            while not stop.is_set():
                conn.sendall(line * 16)
        except OSError:
            pass

    def listen(conn, got, talker):
        try:
            while data := conn.recv(65536):
                got += data
        except OSError:
            pass
        # The socket is closed once the talker is done with it: a close while its send runs
        # races on the descriptor (the thread sanitizer sees it).
        talker.join()
        conn.close()

    def accept():
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            conn.settimeout(30)
            got = bytearray()
            received.append(got)
            talker = threading.Thread(target=talk, args=(conn,), daemon=True)
            talker.start()
            threading.Thread(target=listen, args=(conn, got, talker), daemon=True).start()

    t = threading.Thread(target=accept, daemon=True)
    t.start()
    yield srv.getsockname()[1], received
    stop.set()
    t.join(5)
    srv.close()


def _connected(port):
    s = varnok2.Socket()
    s.MaxReadIdleMs = 2000
    assert s.Connect("127.0.0.1", port, False, 5000), s.LastErrorText
    return s


def _stream_with_bytes(path):
    s = varnok2.Stream()
    s.ReadTimeoutMs = 200
    s.DefaultChunkSize = 4096
    s.SinkFile = str(path)
    assert s.SetSourceBytes(memoryview(b"x" * (1 << 22)))
    return s


def _sftp(peer):
    o = varnok2.SFtp()
    assert ssh_login(o, peer) and o.InitializeSftp(), o.LastErrorText
    return o


def _scp(peer):
    ssh = varnok2.Ssh()
    assert ssh_login(ssh, peer), ssh.LastErrorText
    o = varnok2.Scp()
    assert o.UseSsh(ssh), o.LastErrorText
    return o


def _rest(peer):
    o = varnok2.Rest()
    assert o.Connect("127.0.0.1", peer.port, False, True), o.LastErrorText
    return o


def _http(peer):
    o = varnok2.Http()
    o.ReadTimeout = 10
    return o


def _imap(peer):
    import imap_peers
    o = varnok2.Imap()
    o.Port = peer.port
    o.ReadTimeout = 10
    assert (o.Connect("127.0.0.1") and o.Login(imap_peers.USER, imap_peers.PASSWORD)
            and o.SelectMailbox("INBOX")), o.LastErrorText
    mime = "From: a@example.test\r\nTo: b@example.test\r\nSubject: arg\r\n\r\nbody\r\n"
    assert o.AppendMime("INBOX", mime) and o.SelectMailbox("INBOX"), o.LastErrorText
    return o


def _ftp(peer):
    o = varnok2.Ftp2()
    o.Hostname, o.Port = "127.0.0.1", peer.port
    o.Username, o.Password = "anonymous", "guest"
    o.Passive = True
    o.ReadTimeout = 10
    assert o.Connect(), o.LastErrorText
    return o


def _read_file_bd(o, d, bd):
    h = o.OpenFile(d + "/src.txt", "readOnly", "openExisting")
    ok = bool(h) and o.ReadFileBd(h, 3000, bd)
    if h:
        o.CloseHandle(h)
    return ok


def _write_file_bd(o, d, bd):
    h = o.OpenFile(d + "/up-%x.bin" % id(o), "writeOnly", "createTruncate")
    ok = bool(h) and o.WriteFileBd(h, bd)
    if h:
        o.CloseHandle(h)
    return ok


def _rest_round(o, send, read):
    """One request and its response on a connected Rest: true when the response was read."""
    return send(o) and o.ReadResponseHeader() > 0 and read(o)


def _both_transfer(holders, transfer, arg, where):
    """Two holders run `transfer(holder, where, bd, sb)` on one BinData and StringBuilder
    while a third thread grows and clears the argument of the call: the number of calls of
    each holder that succeeded."""
    bd, sb = varnok2.BinData(), varnok2.StringBuilder()
    bd.AppendString("start " * 100, "utf-8")
    sb.Append("From: a@example.test\r\nSubject: grown\r\n\r\n" + "start " * 100)
    done = [0, 0]

    def side(k):
        def run():
            if transfer(holders[k], where, bd, sb):
                done[k] += 1
        return run

    def change():
        if arg == "bd":
            bd.AppendString("z" * 3000, "utf-8")
            bd.Clear()
        else:
            sb.Append("z" * 3000)
            sb.Clear()

    crossing(side(0), side(1), change)
    return done


# Calls that move bytes between their argument and a live peer, or a stream that has bytes, so
# that every call reads or fills the argument for real (the generated rows reach most of them
# only through a check that fails first): (name, which argument, the peer's fixture (None for
# a stream), a connected object given the peer (or a sink path), what the call is given beside
# its argument (from the peer and the test's folder), the call).
TRANSFERS = [
    ("Socket.ReceiveBd", "bd", "chatty_peer", lambda p: _connected(p[0]), None,
     lambda o, w, bd, sb: o.ReceiveBd(bd)),
    ("Socket.ReceiveBdN", "bd", "chatty_peer", lambda p: _connected(p[0]), None,
     lambda o, w, bd, sb: o.ReceiveBdN(3000, bd)),
    ("Socket.ReceiveUntilByteBd", "bd", "chatty_peer", lambda p: _connected(p[0]), None,
     lambda o, w, bd, sb: o.ReceiveUntilByteBd(10, bd)),
    ("Socket.ReceiveSb", "sb", "chatty_peer", lambda p: _connected(p[0]), None,
     lambda o, w, bd, sb: o.ReceiveSb(sb)),
    ("Socket.SendBd", "bd", "chatty_peer", lambda p: _connected(p[0]), None,
     lambda o, w, bd, sb: o.SendBd(bd, 0, 0)),
    ("Socket.SendSb", "sb", "chatty_peer", lambda p: _connected(p[0]), None,
     lambda o, w, bd, sb: o.SendSb(sb)),
    ("Stream.ReadBd", "bd", None, _stream_with_bytes, None, lambda o, w, bd, sb: o.ReadBd(bd)),
    ("Stream.ReadSb", "sb", None, _stream_with_bytes, None, lambda o, w, bd, sb: o.ReadSb(sb)),
    ("Stream.WriteBd", "bd", None, _stream_with_bytes, None,
     lambda o, w, bd, sb: o.WriteBd(bd)),
    ("Stream.WriteSb", "sb", None, _stream_with_bytes, None,
     lambda o, w, bd, sb: o.WriteSb(sb)),
    ("SFtp.DownloadBd", "bd", "sshd", _sftp, lambda p, d: d,
     lambda o, d, bd, sb: o.DownloadBd(d + "/src.txt", bd)),
    ("SFtp.DownloadSb", "sb", "sshd", _sftp, lambda p, d: d,
     lambda o, d, bd, sb: o.DownloadSb(d + "/src.txt", "utf-8", sb)),
    ("SFtp.UploadBd", "bd", "sshd", _sftp, lambda p, d: d,
     lambda o, d, bd, sb: o.UploadBd(bd, d + "/up-%x.bin" % id(o))),
    ("SFtp.UploadSb", "sb", "sshd", _sftp, lambda p, d: d,
     lambda o, d, bd, sb: o.UploadSb(sb, d + "/up-%x.txt" % id(o), "utf-8", False)),
    ("SFtp.ReadFileBd", "bd", "sshd", _sftp, lambda p, d: d,
     lambda o, d, bd, sb: _read_file_bd(o, d, bd)),
    ("SFtp.WriteFileBd", "bd", "sshd", _sftp, lambda p, d: d,
     lambda o, d, bd, sb: _write_file_bd(o, d, bd)),
    ("Scp.DownloadBd", "bd", "sshd", _scp, lambda p, d: d,
     lambda o, d, bd, sb: o.DownloadBd(d + "/src.txt", bd)),
    ("Scp.UploadBd", "bd", "sshd", _scp, lambda p, d: d,
     lambda o, d, bd, sb: o.UploadBd(d + "/up-%x.bin" % id(o), bd)),
    ("Http.QuickGetBd", "bd", "nginx", _http, lambda p, d: "http://127.0.0.1:%d/" % p.port,
     lambda o, u, bd, sb: o.QuickGetBd(u + "a.txt", bd)),
    ("Http.QuickGetSb", "sb", "nginx", _http, lambda p, d: "http://127.0.0.1:%d/" % p.port,
     lambda o, u, bd, sb: o.QuickGetSb(u + "a.txt", sb)),
    ("Http.DownloadBd", "bd", "nginx", _http, lambda p, d: "http://127.0.0.1:%d/" % p.port,
     lambda o, u, bd, sb: o.DownloadBd(u + "a.txt", bd)),
    ("Http.DownloadSb", "sb", "nginx", _http, lambda p, d: "http://127.0.0.1:%d/" % p.port,
     lambda o, u, bd, sb: o.DownloadSb(u + "a.txt", "utf-8", sb)),
    ("Http.ResumeDownloadBd", "bd", "nginx", _http,
     lambda p, d: "http://127.0.0.1:%d/" % p.port,
     lambda o, u, bd, sb: o.ResumeDownloadBd(u + "a.txt", bd)),
    ("Http.PBinaryBd", "bd", "nginx", _http, lambda p, d: "http://127.0.0.1:%d/" % p.port,
     lambda o, u, bd, sb: o.PBinaryBd("POST", u + "a.txt", bd, "text/plain", False, False)),
    ("Http.PTextSb", "sb", "nginx", _http, lambda p, d: "http://127.0.0.1:%d/" % p.port,
     lambda o, u, bd, sb: o.PTextSb("POST", u + "a.txt", sb, "utf-8", "text/plain", False,
                                    False)),
    ("Rest.SendReqBd", "bd", "nginx", _rest, None, lambda o, w, bd, sb: _rest_round(
        o, lambda r: r.SendReqBd("POST", "/a.txt", bd), lambda r: r.ReadRespBodyString() or True)),
    ("Rest.SendReqSb", "sb", "nginx", _rest, None, lambda o, w, bd, sb: _rest_round(
        o, lambda r: r.SendReqSb("POST", "/a.txt", sb), lambda r: r.ReadRespBodyString() or True)),
    ("Rest.ReadRespBd", "bd", "nginx", _rest, None, lambda o, w, bd, sb: _rest_round(
        o, lambda r: r.SendReqNoBody("GET", "/a.txt"), lambda r: r.ReadRespBd(bd))),
    ("Rest.ReadRespSb", "sb", "nginx", _rest, None, lambda o, w, bd, sb: _rest_round(
        o, lambda r: r.SendReqNoBody("GET", "/a.txt"), lambda r: r.ReadRespSb(sb))),
    ("Imap.FetchSingleBd", "bd", "dovecot", _imap, None,
     lambda o, w, bd, sb: o.FetchSingleBd(1, False, bd)),
    ("Imap.FetchSingleAsMimeSb", "sb", "dovecot", _imap, None,
     lambda o, w, bd, sb: o.FetchSingleAsMimeSb(1, False, sb)),
    ("Imap.AppendMimeWithFlagsSb", "sb", "dovecot", _imap, None,
     lambda o, w, bd, sb: o.AppendMimeWithFlagsSb("INBOX", sb, True, False, False, False)),
    ("Ftp2.GetFileBd", "bd", "ftpd", _ftp, None, lambda o, w, bd, sb: o.GetFileBd("f.bin", bd)),
    ("Ftp2.GetFileSb", "sb", "ftpd", _ftp, None,
     lambda o, w, bd, sb: o.GetFileSb("f.bin", "iso-8859-1", sb)),
]


# How a holder lets go of its connection after the run.
CLOSE = {"Socket": lambda o: o.Close(100), "Rest": lambda o: o.Disconnect(100),
         "SFtp": lambda o: o.Disconnect(), "Imap": lambda o: o.Disconnect(),
         "Ftp2": lambda o: o.Disconnect()}


@pytest.mark.parametrize("label,arg,peer,make,where,transfer", TRANSFERS,
                         ids=[t[0] for t in TRANSFERS])
def test_a_transfer_beside_changes_of_its_shared_argument(request, tmp_path, label, arg, peer,
                                                          make, where, transfer):
    # Two objects, each with a connection of its own (or a stream of its own), move bytes to or
    # from one BinData or StringBuilder while a third thread grows and clears it: a transfer
    # that read or filled it under its own object's lock only corrupted the heap. Each side
    # must have moved bytes for real.
    (tmp_path / "src.txt").write_bytes(b"s" * 3000)
    server = request.getfixturevalue(peer) if peer else None
    holders = [make(server) if peer else make(tmp_path / ("sink%d" % k)) for k in range(2)]
    done = _both_transfer(holders, transfer, arg, where(server, str(tmp_path)) if where else None)
    for o in holders:
        CLOSE.get(label.split(".")[0], lambda o: None)(o)
    assert all(done), (done, holders[0].LastErrorText)


def test_live_socket_transfers_keep_what_the_argument_holds(chatty_peer):
    # What the argument held before stays in front of what a receive adds; a send takes the
    # range asked of it, nothing more.
    port, received = chatty_peer
    s = _connected(port)
    bd = varnok2.BinData()
    bd.AppendString("AB", "utf-8")
    assert s.ReceiveBdN(5, bd)
    assert bytes(bd.GetBinary()) == b"AByyyyy"
    assert s.ReceiveUntilByteBd(10, bd)
    assert bytes(bd.GetBinary()) == b"AB" + b"y" * 999 + b"\n"
    sb = varnok2.StringBuilder()
    sb.Append("CD")
    assert s.ReceiveSb(sb)
    assert sb.GetAsString().startswith("CDy") and set(sb.GetAsString()[2:]) <= {"y", "\n"}
    src = varnok2.BinData()
    src.AppendString("0123456789", "utf-8")
    assert s.SendBd(src, 3, 4)
    assert s.SendBd(src, 8, 0)
    out = varnok2.StringBuilder()
    out.Append("-end")
    assert s.SendSb(out)
    got = received[-1]
    s.Close(100)
    deadline = time.monotonic() + 5
    while bytes(got) != b"345689-end" and time.monotonic() < deadline:
        time.sleep(0.01)
    assert bytes(got) == b"345689-end"


@pytest.fixture(scope="module")
def pop3(certs):
    import pop3_peer
    if not pop3_peer.available():
        pytest.skip("needs dovecot-pop3d (run as root)")
    with no_preload():
        d = pop3_peer.Dovecot(certs)
    try:
        d.fill("alice", [b"From: a@example.test\r\nTo: alice@example.test\r\nSubject: arg\r\n\r\n" +
                         b"body line\r\n" * 200])
        yield d
    finally:
        d.stop()


def test_a_pop3_fetch_beside_changes_of_its_shared_argument(pop3):
    # Two MailMan sessions fetch one message into one BinData while a third thread grows and
    # clears it; after them a fetch still replaces what the BinData held with the message.
    import pop3_peer
    sessions = []
    for _ in range(2):
        m = varnok2.MailMan()
        m.MailHost, m.MailPort = "127.0.0.1", pop3.port
        m.PopUsername, m.PopPassword = "alice@example.test", pop3_peer.PASSWORD
        m.ReadTimeout = 10
        assert m.Pop3BeginSession(), m.LastErrorText
        sessions.append(m)
    uidls = sessions[0].GetUidls()
    assert uidls is not None and uidls.Count == 1, sessions[0].LastErrorText
    uidl = uidls.GetString(0)
    done = _both_transfer(sessions, lambda o, u, bd, sb: o.FetchMimeBd(u, bd), "bd", uidl)
    assert all(done), (done, sessions[0].LastErrorText)
    bd = varnok2.BinData()
    bd.AppendString("left over", "utf-8")
    assert sessions[0].FetchMimeBd(uidl, bd), sessions[0].LastErrorText
    assert bytes(bd.GetBinary()).startswith(b"From: a@example.test\r\n")
    for m in sessions:
        m.Pop3EndSession()
