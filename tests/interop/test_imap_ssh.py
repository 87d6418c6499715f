"""Imap through an SSH server: a tunnel it opens (only to a host that known_hosts knows), one
borrowed from an Ssh or a Socket object, TLS inside the channel, and a direct connect again after
the tunnel is closed. The IMAP server is the Dovecot of imap_peers.py."""
import gc
import imaplib
import shutil
import tempfile
import threading

import pytest
import varnok2

import imap_peers
import sshd_peer
from sshd_peer import Sshd
from tls_certs import make_cert_set

pytestmark = pytest.mark.skipif(not (sshd_peer.have_sshd() and imap_peers.available()),
                                reason="sshd or dovecot-imapd is not installed")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("imapsshkeys")
    host = Sshd.make_host_keys(str(d))
    user = sshd_peer.keygen(d / "user_ed25519", "ed25519")
    return {"host": host, "user": user}


@pytest.fixture(scope="module")
def sshd(tmp_path_factory, keys):
    with Sshd(tmp_path_factory.mktemp("imapsshd"), host_keys=keys["host"],
              extra="AllowTcpForwarding yes") as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def dovecot():
    d = tempfile.mkdtemp(prefix="imapsshcerts-")
    certs = make_cert_set(d)
    dv = imap_peers.Dovecot(certs)
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert) and roots.Activate()
    yield dv
    roots.Deactivate()
    dv.stop()
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def known(tmp_path, monkeypatch, keys, sshd):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    with open(keys["host"]["ed25519"] + ".pub") as f:
        typ, b64 = f.read().split()[:2]
    (home / ".ssh" / "known_hosts").write_text("[127.0.0.1]:%d %s %s\n" % (sshd.port, typ, b64))


@pytest.fixture(scope="module")
def large(dovecot):
    """Messages of 70 KB to 600 KB in the user's INBOX, as the server holds them (imaplib reads
    them): {uid: bytes}."""
    m = imaplib.IMAP4("127.0.0.1", dovecot.port)
    m._encoding = "utf-8"
    m.login(imap_peers.USER, imap_peers.PASSWORD)
    for k, lines in enumerate([7800] + [900 + 77 * i for i in range(12)]):
        raw = b"Subject: large %d\r\n\r\n" % k + b"".join(b"%076d\r\n" % i for i in range(lines))
        assert m.append("INBOX", None, None, raw)[0] == "OK"
    m.select("INBOX", readonly=True)
    uids = m.uid("SEARCH", None, "SUBJECT", "large")[1][0].split()
    held = {}
    for u in uids:
        held[int(u)] = m.uid("FETCH", u, "(BODY.PEEK[])")[1][0][1]
    m.logout()
    return held


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def session(imap, dv, tls=False):
    imap.ReadTimeout = 10
    imap.Port = dv.tls_port if tls else dv.port
    imap.Ssl = tls
    assert imap.Connect("localhost"), imap.LastErrorText
    assert imap.Login(imap_peers.USER, imap_peers.PASSWORD), imap.LastErrorText
    assert imap.SelectMailbox("INBOX"), imap.LastErrorText


@pytest.mark.parametrize("how,tls", [("pk", False), ("pw", False), ("pk", True)])
def test_opened_tunnel(sshd, dovecot, keys, known, large, how, tls):
    imap = varnok2.Imap()
    assert imap.SshOpenTunnel("127.0.0.1", sshd.port), imap.LastErrorText
    if how == "pw":
        assert not imap.SshAuthenticatePw(sshd.user, "wrong password")
    assert imap.SshAuthenticatePk(sshd.user, user_key(keys)), imap.LastErrorText
    session(imap, dovecot, tls)
    if tls:
        assert imap.SslServerCertVerified
    # Literals of more than 64 KB through the channel (and TLS inside it), each message whole
    # and in order.
    uids = sorted(large)
    bd = varnok2.BinData()
    assert imap.FetchSingleBd(uids[0], True, bd), imap.LastErrorText
    assert bytes(bd.GetBinary()) == large[uids[0]]
    ms = varnok2.MessageSet()
    for u in uids:
        ms.InsertId(u)
    arr = imap.FetchBundleAsMime(ms)
    assert arr is not None, imap.LastErrorText
    assert [arr.GetString(i).encode() for i in range(arr.Count)] == [large[u] for u in uids]
    assert "direct-tcpip" in sshd.log_text()
    assert imap.SshCloseTunnel()
    session(imap, dovecot)
    imap.Disconnect()


def test_unknown_host_key_fails_first(sshd, tmp_path, monkeypatch):
    home = tmp_path / "empty"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    imap = varnok2.Imap()
    assert not imap.SshOpenTunnel("127.0.0.1", sshd.port)
    assert not imap.SshAuthenticatePw(sshd.user, "x")


def test_use_ssh(sshd, dovecot, keys, known):
    ssh = varnok2.Ssh()
    ssh.StderrToStdout = True
    assert ssh.Connect("127.0.0.1", sshd.port), ssh.LastErrorText
    assert ssh.AuthenticatePk(sshd.user, user_key(keys)), ssh.LastErrorText
    imap = varnok2.Imap()
    assert imap.UseSsh(ssh), imap.LastErrorText
    assert not ssh.StderrToStdout
    session(imap, dovecot)
    imap.Disconnect()


def test_use_ssh_tunnel_of_a_socket(sshd, dovecot, keys, known):
    sock = varnok2.Socket()
    assert sock.SshOpenTunnel("127.0.0.1", sshd.port), sock.LastErrorText
    assert sock.SshAuthenticatePk(sshd.user, user_key(keys)), sock.LastErrorText
    imap = varnok2.Imap()
    assert imap.UseSshTunnel(sock), imap.LastErrorText
    session(imap, dovecot)
    imap.Disconnect()
    assert not varnok2.Imap().UseSshTunnel(varnok2.Socket())



def tunnel_socket(sshd, keys):
    sock = varnok2.Socket()
    assert sock.SshOpenTunnel("127.0.0.1", sshd.port), sock.LastErrorText
    assert sock.SshAuthenticatePk(sshd.user, user_key(keys)), sock.LastErrorText
    return sock


def test_an_adopted_tunnel_outlives_its_socket(sshd, dovecot, keys, known):
    """The socket is let go (and freed) after the Imap object adopted its tunnel: the Imap's
    own reference keeps the tunnel, and sessions go through it (under tools/sanitize.sh no
    freed memory is touched)."""
    sock = tunnel_socket(sshd, keys)
    imaps = [varnok2.Imap(), varnok2.Imap()]
    assert all(imap.UseSshTunnel(sock) for imap in imaps)
    del sock
    gc.collect()
    for imap in imaps:
        session(imap, dovecot)
        imap.Disconnect()


def test_use_ssh_tunnel_beside_the_sockets_close(sshd, dovecot, keys, known):
    """Imap objects adopt a socket's tunnel while another thread closes it, then the socket is
    let go: the close gives up the socket's reference, so an adopter either got the tunnel
    before it and keeps it (sessions go through) or was told there was none, as is every
    adopter that starts after the close; none is left with freed memory
    (tools/sanitize.sh)."""
    for _ in range(3):
        sock = tunnel_socket(sshd, keys)
        taken = []  # (Imap, adopted, started after the close returned)
        some_taken, closed = threading.Event(), threading.Event()

        def adopt():
            after = 0
            while after < 4 and len(taken) < 5000:
                imap = varnok2.Imap()
                late = closed.is_set()
                taken.append((imap, imap.UseSshTunnel(sock), late))
                after += late
                if len(taken) == 4:
                    some_taken.set()
            some_taken.set()

        def close():
            some_taken.wait(30)
            sock.SshCloseTunnel()
            closed.set()

        threads = [threading.Thread(target=adopt), threading.Thread(target=close)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert not any(t.is_alive() for t in threads)
        assert all(ok for _, ok, _ in taken[:4])
        assert not any(ok for _, ok, late in taken if late)
        del sock, threads, adopt, close
        gc.collect()
        kept = [imap for imap, ok, _ in taken if ok]
        # The first adopters and the last ones before the close.
        for imap in kept[:2] + kept[-4:]:
            session(imap, dovecot)
            imap.Disconnect()
