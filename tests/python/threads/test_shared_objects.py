"""One object shared by four threads: two run its methods against a loopback peer (nginx,
sshd, an echo server, or none for the computing types), two read every property and write
each writable one back with the value just read. Under ThreadSanitizer (tools/tsan.sh) a data
race fails the run; in every run no read may see a torn value: a text holds no NUL, and Http's
last response header is one nginx sent (or the empty one before the first)."""
import os
import shutil
import socket
import sys
import threading
import time
import types

import pytest

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
# The loopback peers of the interop tests (nginx, sshd) and their helpers.
for _d in (os.path.join(HERE, "..", "..", "interop"), os.path.join(HERE, "..", "net")):
    if _d not in sys.path:
        sys.path.append(_d)

from thread_runs import no_preload  # noqa: E402

# Ten seconds a type under ThreadSanitizer (tools/tsan.sh sets VARNOK_TSAN); three otherwise.
SECONDS = float(os.environ.get("VARNOK_SHARE_SECONDS") or (10 if os.environ.get("VARNOK_TSAN") else 3))


def properties(obj):
    """(name, writable) of each property of obj's type."""
    out = []
    for name in sorted(dir(type(obj))):
        d = getattr(type(obj), name)
        if isinstance(d, types.GetSetDescriptorType):
            out.append(name)
    return out


def share(obj, workers, check=None, seconds=SECONDS, copies=2):
    """Runs `copies` threads of each worker in `workers` (called with the object, repeatedly)
    and as many property readers for `seconds`; returns the number of reads. `check(name,
    value)` judges each value read."""
    stop = threading.Event()
    errors = []
    reads = [0]
    names = properties(obj)

    def guard(fn):
        def run():
            try:
                while not stop.is_set():
                    fn()
            except BaseException as e:  # noqa: BLE001 - handed to the test thread
                errors.append(e)
                stop.set()
        return run

    def reader():
        for name in names:
            value = getattr(obj, name)
            reads[0] += 1
            if isinstance(value, str):
                assert "\x00" not in value, (name, value[:80])
            if check:
                check(name, value)
            try:
                setattr(obj, name, value)
            except AttributeError:
                pass  # read-only

    threads = [threading.Thread(target=guard(lambda w=w: w(obj)))
               for w in workers for _ in range(copies)]
    threads += [threading.Thread(target=guard(reader)) for _ in range(copies)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    if errors:
        raise errors[0]
    assert reads[0] > len(names)
    return reads[0]


# ---- peers


@pytest.fixture(scope="module")
def nginx(tmp_path_factory):
    if not shutil.which("nginx") and not os.path.exists("/usr/sbin/nginx"):
        pytest.skip("needs nginx")
    from tls_certs import make_cert_set
    from web_nginx import WebNginx
    with no_preload():
        n = WebNginx(str(tmp_path_factory.mktemp("share_nginx")),
                     make_cert_set(tmp_path_factory.mktemp("share_certs")))
    n.write("a.txt", b"plain text body\n")
    yield n
    n.stop()


@pytest.fixture(scope="module")
def echo_port():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(128)
    srv.settimeout(0.2)
    stop = threading.Event()

    def serve(conn):
        with conn:
            conn.settimeout(30)
            try:
                while data := conn.recv(65536):
                    conn.sendall(data)
            except OSError:
                pass

    def accept():
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    t = threading.Thread(target=accept, daemon=True)
    t.start()
    yield srv.getsockname()[1]
    stop.set()
    t.join(5)
    srv.close()


@pytest.fixture(scope="module")
def sshd(tmp_path_factory):
    import sshd_peer
    if not sshd_peer.have_sshd():
        pytest.skip("needs openssh-server")
    d = tmp_path_factory.mktemp("share_sshd")
    with no_preload():
        user_key = sshd_peer.keygen(d / "user", "ed25519")
        server = sshd_peer.Sshd(d / "sshd", extra="Subsystem sftp internal-sftp")
    with server as s:
        s.authorize(user_key + ".pub")
        with no_preload():
            s.fingerprint = sshd_peer.sha256_fingerprint(s.host_keys["ed25519"] + ".pub")
        key = varnok2.SshKey()
        with open(user_key) as f:
            assert key.FromOpenSshPrivateKey(f.read()), key.LastErrorText
        s.key = key
        yield s


def ssh_login(obj, sshd):
    obj.HostKeyFingerprint = sshd.fingerprint
    obj.ConnectTimeoutMs = 5000
    obj.IdleTimeoutMs = 10000
    return obj.Connect("127.0.0.1", sshd.port) and obj.AuthenticatePk(sshd.user, sshd.key)


# ---- the types


def test_http_shared(nginx):
    h = varnok2.Http()
    h.ReadTimeout = 10
    base = "http://127.0.0.1:%d/" % nginx.port
    seen = set()

    def get_text(o):
        o.QuickGetStr(base + "a.txt")
        seen.add(o.LastResponseHeader)

    def get_json(o):
        o.QuickGetStr(base + "ok")

    def check(name, value):
        if name == "LastResponseHeader":
            assert value == "" or (value.startswith("HTTP/1.1 200 OK\r\n") and "nginx" in value), value
        elif name == "LastContentType":
            assert value in ("", "text/plain", "application/json"), value
        elif name == "LastStatus":
            assert value in (0, 200), value

    share(h, [get_text, get_json], check)
    assert h.QuickGetStr(base + "a.txt") == "plain text body\n", h.LastErrorText


def test_socket_shared(echo_port):
    s = varnok2.Socket()
    s.MaxReadIdleMs = 500  # a read on a connection the other thread replaced ends soon

    def round_trip(o):
        if not o.IsConnected:
            o.Connect("127.0.0.1", echo_port, False, 5000)
        o.SendString("ping\n")
        o.ReceiveStringMaxN(5)

    def reconnect(o):
        o.Close(10)
        o.Connect("127.0.0.1", echo_port, False, 5000)

    share(s, [round_trip, reconnect])


def test_crypt2_shared():
    c = varnok2.Crypt2()
    c.CryptAlgorithm = "aes"
    c.KeyLength = 256
    c.SetEncodedKey("00" * 32, "hex")
    c.SetEncodedIV("00" * 16, "hex")
    c.HashAlgorithm = "sha256"

    def encrypt(o):
        o.EncryptStringENC("some text to encrypt")
        o.HashStringENC("abc")

    def derive(o):
        o.Pbkdf2("pw", "utf-8", "sha256", "0102", 10, 128, "hex")

    share(c, [encrypt, derive])
    c.HashAlgorithm = "sha256"
    c.EncodingMode = "hex"
    c.Charset = "utf-8"
    assert c.HashStringENC("abc").lower() == \
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


def test_jwt_shared():
    j = varnok2.Jwt()
    header, payload, key = '{"alg":"HS256","typ":"JWT"}', '{"sub":"x"}', "secret key"

    def create_and_verify(o):
        token = o.CreateJwt(header, payload, key)
        o.VerifyJwt(token, key)
        o.GetPayload(token)

    share(j, [create_and_verify])


def test_ssh_shared(sshd):
    ssh = varnok2.Ssh()
    assert ssh_login(ssh, sshd), ssh.LastErrorText

    def command(o):
        if not o.IsConnected:
            ssh_login(o, sshd)
        o.QuickCommand("echo shared", "utf-8")

    share(ssh, [command])
    if not ssh.IsConnected:
        assert ssh_login(ssh, sshd), ssh.LastErrorText
    assert ssh.QuickCommand("echo after", "utf-8") == "after\n", ssh.LastErrorText


def test_sftp_shared(sshd, tmp_path):
    (tmp_path / "f.bin").write_bytes(b"x" * 1000)
    sf = varnok2.SFtp()
    assert ssh_login(sf, sshd) and sf.InitializeSftp(), sf.LastErrorText

    def sizes(o):
        o.GetFileSize64(str(tmp_path / "f.bin"), True, False)
        o.RealPath(str(tmp_path), "")

    def listing(o):
        h = o.OpenDir(str(tmp_path))
        if h:
            o.ReadDir(h)
            o.CloseHandle(h)

    share(sf, [sizes, listing])


def test_crossed_connect_through_ssh_of_connected_objects(sshd):
    """a.ConnectThroughSsh(b) on one thread while b.ConnectThroughSsh(a) runs on another, both
    connected: a connect through the other takes both locks as a pair and never waits for one
    while it holds the other (nor does it block the other's calls through this one), so the
    rounds end (connected through the other, or refused when the other was between
    connections), and afterwards each object connects again and runs a command. Each round
    starts with both logged in directly. VARNOK_CROSSED_ROUNDS sets the rounds (2,000 for a
    long run by hand)."""
    a, b = varnok2.Ssh(), varnok2.Ssh()
    for o in (a, b):
        assert ssh_login(o, sshd), o.LastErrorText
    rounds, done = int(os.environ.get("VARNOK_CROSSED_ROUNDS") or 100), []
    # Each round starts both calls together, so that they cross as often as they can.
    start = threading.Barrier(2, timeout=60)

    def run(x, y):
        for _ in range(rounds):
            start.wait()
            x.ConnectThroughSsh(y, "127.0.0.1", sshd.port)
            # Logged in again directly (a connect through the other is not logged in), so
            # that the next round may borrow it; this connect crosses the other's too.
            ssh_login(x, sshd)
            done.append(x)

    threads = [threading.Thread(target=run, args=(a, b), daemon=True),
               threading.Thread(target=run, args=(b, a), daemon=True)]
    for t in threads:
        t.start()
    # A deadlock shows as rounds that stop ending: no round in 120 s fails the test.
    ended, last = 0, time.monotonic()
    while any(t.is_alive() for t in threads):
        for t in threads:
            t.join(0.5)
        if len(done) > ended:
            ended, last = len(done), time.monotonic()
        assert time.monotonic() - last < 120, "no round ended for 120 s after %d of %d" % (
            ended, 2 * rounds)
    assert len(done) == 2 * rounds
    for o in (a, b):
        o.Disconnect()
        assert ssh_login(o, sshd), o.LastErrorText
        assert o.QuickCommand("echo crossed", "utf-8") == "crossed\n", o.LastErrorText


def test_socket_and_scp_use_an_ssh_shared_with_commands(sshd, tmp_path):
    """Socket.UseSsh and Scp.UseSsh lend one connected Ssh while a third thread runs commands
    on it: every call ends, and the Ssh still runs a command."""
    ssh = varnok2.Ssh()
    assert ssh_login(ssh, sshd), ssh.LastErrorText
    (tmp_path / "f.txt").write_bytes(b"scp through a shared ssh\n")
    stop = threading.Event()
    errors = []

    def commands():
        while not stop.is_set():
            ssh.QuickCommand("echo busy", "utf-8")
            time.sleep(0.005)

    def lenders():
        try:
            for i in range(4):
                s, scp = varnok2.Socket(), varnok2.Scp()
                s.UseSsh(ssh)
                if scp.UseSsh(ssh):
                    scp.DownloadFile(str(tmp_path / "f.txt"), str(tmp_path / ("out%d" % i)))
            # Lending alone changes settings of the Ssh (its stderr mode) while its commands
            # read them: many lends beside the commands.
            for _ in range(1000):
                varnok2.Scp().UseSsh(ssh)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=commands, daemon=True),
               threading.Thread(target=lenders, daemon=True)]
    for t in threads:
        t.start()
    threads[1].join(240)
    stop.set()
    threads[0].join(60)
    assert not any(t.is_alive() for t in threads) and not errors
    if not ssh.IsConnected:
        assert ssh_login(ssh, sshd), ssh.LastErrorText
    assert ssh.QuickCommand("echo after", "utf-8") == "after\n", ssh.LastErrorText


# ---- protocol objects: one thread of long methods (whole exchanges with the peer), one of
# short ones (a round trip or none), one reading and writing back every property


def share_protocol(obj, long_calls, short_calls, check=None):
    return share(obj, [long_calls, short_calls], check, copies=1)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    from tls_certs import make_cert_set
    with no_preload():
        return make_cert_set(tmp_path_factory.mktemp("share_tls"))


@pytest.fixture(scope="module")
def dovecot(certs):
    import imap_peers
    if not imap_peers.available():
        pytest.skip("needs dovecot-imapd (run as root)")
    with no_preload():
        dv = imap_peers.Dovecot(certs)
    yield dv
    dv.stop()


@pytest.fixture(scope="module")
def smtpd():
    pytest.importorskip("aiosmtpd")
    import smtp_peers
    s = smtp_peers.Server()
    yield s
    s.stop()


@pytest.fixture(scope="module")
def ftpd(tmp_path_factory):
    import ftp_peers
    if not os.path.exists(ftp_peers.VSFTPD):
        pytest.skip("needs vsftpd")
    with no_preload():
        with ftp_peers.vsftpd_server() as s:
            with open(os.path.join(s.root, "f.bin"), "wb") as f:
                f.write(os.urandom(50000))
            yield s


@pytest.fixture(scope="module")
def ws_peer():
    pytest.importorskip("websockets")
    import ws_peers
    p = ws_peers.WebsocketsPeer().start()
    yield p
    p.stop()


def test_imap_shared(dovecot):
    import imap_peers
    imap = varnok2.Imap()
    imap.Port = dovecot.port
    imap.ReadTimeout = 10

    def login(o):
        return (o.Connect("127.0.0.1") and o.Login(imap_peers.USER, imap_peers.PASSWORD)
                and o.SelectMailbox("INBOX"))

    assert login(imap), imap.LastErrorText
    mime = "From: a@example.test\r\nTo: b@example.test\r\nSubject: shared\r\n\r\nbody\r\n"
    assert imap.AppendMime("INBOX", mime), imap.LastErrorText
    assert imap.SelectMailbox("INBOX"), imap.LastErrorText
    email = varnok2.Email()

    def long_calls(o):
        if not o.IsLoggedIn():
            login(o)
        o.FetchSingleAsMime(1, False)
        o.Search("ALL", True)
        o.ListMailboxes("", "*")

    def short_calls(o):
        o.Noop()
        o.GetMailFlag(email, "Seen")
        o.ClearSessionLog()

    share_protocol(imap, long_calls, short_calls)
    if not imap.IsLoggedIn():
        assert login(imap), imap.LastErrorText
    assert "Subject: shared" in imap.FetchSingleAsMime(1, False), imap.LastErrorText


def test_mailman_shared(smtpd):
    m = varnok2.MailMan()
    m.SmtpHost = "127.0.0.1"
    m.SmtpPort = smtpd.port
    m.ReadTimeout = 10
    e = varnok2.Email()
    e.Subject = "shared"
    e.From = "a@example.com"
    e.AddTo("", "b@example.com")
    e.Body = "a message sent from threads\r\n"

    def long_calls(o):
        o.SendEmail(e)
        o.CloseSmtpConnection()

    def short_calls(o):
        o.GetSentToEmailAddrs()
        o.RenderToMime(e)
        o.ClearSmtpSessionLog()

    share_protocol(m, long_calls, short_calls)
    before = len(smtpd.envelopes)
    assert m.SendEmail(e), m.LastErrorText
    assert len(smtpd.envelopes) == before + 1 and before > 0


def test_ftp2_shared(ftpd):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = "127.0.0.1", ftpd.port
    f.Username, f.Password = "anonymous", "guest"
    f.Passive = True
    f.ReadTimeout = 10
    assert f.Connect(), f.LastErrorText
    want = open(os.path.join(ftpd.root, "f.bin"), "rb").read()

    def long_calls(o):
        if not o.IsConnected:
            o.Connect()
        o.GetRemoteFileBinaryData("f.bin")
        o.GetDirCount()

    def short_calls(o):
        o.Noop()
        o.GetCurrentRemoteDir()
        o.ClearDirCache()

    share_protocol(f, long_calls, short_calls)
    if not f.IsConnected:
        assert f.Connect(), f.LastErrorText
    assert bytes(f.GetRemoteFileBinaryData("f.bin")) == want, f.LastErrorText


def test_rest_shared(nginx):
    r = varnok2.Rest()
    r.IdleTimeoutMs = 10000
    assert r.Connect("127.0.0.1", nginx.port, False, True), r.LastErrorText

    def long_calls(o):
        o.FullRequestNoBody("GET", "/a.txt")
        o.FullRequestString("PUT", "/ok", "text")

    def short_calls(o):
        o.AddHeader("X-Shared", "1")
        o.AddQueryParam("q", "1")
        o.ResponseHdrByName("Content-Type")
        o.ClearAllQueryParams()
        o.RemoveHeader("X-Shared")

    def check(name, value):
        if name == "ResponseStatusCode":
            assert value in (0, 200, 405), value

    share_protocol(r, long_calls, short_calls, check)
    assert r.FullRequestNoBody("GET", "/a.txt") == "plain text body\n", r.LastErrorText


def test_websocket_shared(ws_peer):
    import ws_peers

    def connect():
        rest, ws = ws_peers.open_ws(ws_peer.port, "/echo", timeout_ms=1000)
        assert ws.ValidateServerHandshake(), ws.LastErrorText
        return rest, ws

    holder = {}
    holder["rest"], ws = connect()

    def long_calls(o):
        if not o.IsConnected:
            time.sleep(0.01)
            return
        o.SendFrame("echo me", True)
        o.ReadFrame()
        o.GetFrameData()

    def short_calls(o):
        o.PollDataAvailable()
        o.GetFrameData()

    share_protocol(ws, long_calls, short_calls)
    holder["rest"], ws2 = connect()
    assert ws2.SendFrame("after", True) and ws2.ReadFrame(), ws2.LastErrorText
    assert ws2.GetFrameData() == "after"
