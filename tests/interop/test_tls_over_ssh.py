"""TLS inside a forwarded SSH channel: Socket.SshOpenChannel with ssl, and
ConvertToSsl/ConvertFromSsl on a channel, against openssl s_server and a
Python ssl peer reached through sshd's direct-tcpip channels."""
import os
import socket
import ssl
import threading

import pytest

import sshd_peer
from sshd_peer import Sshd
from tls_certs import make_cert_set
from tls_server import s_server

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="needs openssh-server")

varnok2 = pytest.importorskip("varnok2")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("sshkeys")
    host = Sshd.make_host_keys(str(d))
    return {"host": host, "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture
def sshd(tmp_path, keys):
    with Sshd(tmp_path / "sshd", host_keys=keys["host"]) as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def trusted_ca(certs):
    roots = varnok2.TrustedRoots()
    cert = varnok2.Cert()
    assert cert.LoadFromFile(certs.path("ca.pem"))
    assert roots.AddCert(cert)
    assert roots.Activate()
    yield
    roots.Deactivate()


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def tunnel(sshd, keys):
    """A Socket over an Ssh object's authenticated connection."""
    ssh = varnok2.Ssh()
    ssh.HostKeyFingerprint = sshd_peer.sha256_fingerprint(keys["host"]["ed25519"] + ".pub")
    ssh.ConnectTimeoutMs = 5000
    ssh.IdleTimeoutMs = 10000
    assert ssh.Connect("127.0.0.1", sshd.port), ssh.LastErrorText
    assert ssh.AuthenticatePk(sshd.user, user_key(keys)), ssh.LastErrorText
    s = varnok2.Socket()
    s.MaxReadIdleMs = 10000
    assert s.UseSsh(ssh), s.LastErrorText
    return ssh, s


class PyTlsPeer:
    """A Python ssl server on a free port running handler(plain_socket, context) once."""

    def __init__(self, certs, handler):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(certs.path("rsa.pem"), certs.path("rsa.key"))
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.error = None
        self.result = None

        def run():
            try:
                conn, _ = self.listener.accept()
                conn.settimeout(10)
                with conn:
                    self.result = handler(conn, self.ctx)
            except Exception as e:  # reported by join()
                self.error = e

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join(20)
        self.listener.close()
        if self.error:
            raise self.error
        return self.result


def recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(min(65536, n - len(buf)))
        if not chunk:
            break
        buf += chunk
    return bytes(buf)


@pytest.mark.parametrize("version,flag", [("TLS 1.3", "-tls1_3"), ("TLS 1.2", "-tls1_2")])
def test_ssl_channel_to_s_server(sshd, keys, certs, trusted_ca, version, flag):
    ssh, s = tunnel(sshd, keys)
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), flag]) as srv:
        # The parent's TLS settings go to the channel's Socket; the leaf is checked as usual.
        s.RequireSslCertVerify = True
        ch = s.SshOpenChannel("127.0.0.1", srv.port, True, 5000)
        assert ch is not None, s.LastErrorText
        assert ch.TlsVersion == version
        assert ch.TlsCipherSuite.startswith("TLS_")
        assert ch.SendString("hello inside ssh\n"), ch.LastErrorText
        assert ch.ReceiveStringUntilByte(10) == "hss edisni olleh", ch.LastErrorText
        cert = ch.GetSslServerCert()
        assert cert is not None and cert.SubjectCN == "localhost", ch.LastErrorText
        ch.Close(1000)
        # The tunnel stays for further channels, plain and TLS alike.
        again = s.SshOpenChannel("127.0.0.1", srv.port, True, 5000)
        assert again is not None, s.LastErrorText
        assert again.SendString("two\n") and again.ReceiveStringUntilByte(10) == "owt"
        again.Close(1000)
    assert ssh.QuickCommand("echo alive", "utf-8") == "alive\n"
    assert s.SshCloseTunnel()


def test_untrusted_server_refused_and_tunnel_kept(sshd, keys, certs):
    ssh, s = tunnel(sshd, keys)
    with s_server(["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key")]) as srv:
        assert s.SshOpenChannel("127.0.0.1", srv.port, True, 5000) is None
        assert s.ConnectFailReason == 106, s.LastErrorText
        s.RequireSslCertVerify = False
        ch = s.SshOpenChannel("127.0.0.1", srv.port, True, 5000)
        assert ch is not None, s.LastErrorText
        assert ch.SendString("ok\n") and ch.ReceiveStringUntilByte(10) == "ko"
        # A channel that carries TLS cannot be the base of further channels.
        assert ch.SshOpenChannel("127.0.0.1", srv.port, False, 5000) is None
        assert "Not an SSH tunnel." in ch.LastErrorText
        ch.Close(1000)


def test_one_mib_each_way_in_own_tunnel(sshd, keys, certs, tmp_path, monkeypatch):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    with open(keys["host"]["ed25519"] + ".pub") as f:
        typ, b64 = f.read().split()[:2]
    (home / ".ssh" / "known_hosts").write_text("[127.0.0.1]:%d %s %s\n" % (sshd.port, typ, b64))
    monkeypatch.setenv("HOME", str(home))
    size = 1 << 20
    payload = os.urandom(size)

    def handler(conn, ctx):
        tls = ctx.wrap_socket(conn, server_side=True)
        got = recv_exact(tls, size)
        tls.sendall(got[::-1])
        return got

    peer = PyTlsPeer(certs, handler)
    s = varnok2.Socket()
    s.MaxReadIdleMs = 10000
    assert s.SshOpenTunnel("127.0.0.1", sshd.port), s.LastErrorText
    assert s.SshAuthenticatePk(sshd.user, user_key(keys)), s.LastErrorText
    s.RequireSslCertVerify = False
    ch = s.SshOpenChannel("127.0.0.1", peer.port, True, 5000)
    assert ch is not None, s.LastErrorText
    assert ch.SendBytes(memoryview(payload)), ch.LastErrorText
    back = ch.ReceiveBytesN(size)
    assert back is not None and bytes(back) == payload[::-1], ch.LastErrorText
    assert peer.join() == payload
    ch.Close(1000)
    assert s.SshCloseTunnel()


def test_starttls_on_a_channel_wrap_and_unwrap(sshd, keys, certs):
    def handler(conn, ctx):
        assert conn.recv(64) == b"STARTTLS\n"
        conn.sendall(b"GO\n")
        tls = ctx.wrap_socket(conn, server_side=True)
        line = recv_exact(tls, 10)
        tls.sendall(line.upper())
        plain = tls.unwrap()
        plain.sendall(b"plain again\n")
        return line

    ssh, s = tunnel(sshd, keys)
    peer = PyTlsPeer(certs, handler)
    s.RequireSslCertVerify = False
    ch = s.SshOpenChannel("127.0.0.1", peer.port, False, 5000)
    assert ch is not None, s.LastErrorText
    assert ch.SendString("STARTTLS\n")
    assert ch.ReceiveStringUntilByte(10) == "GO"
    assert ch.ConvertToSsl(), ch.LastErrorText
    assert ch.TlsVersion == "TLS 1.3"
    assert ch.SendString("secret 42\n")
    assert ch.ReceiveStringUntilByte(10) == "SECRET 42", ch.LastErrorText
    assert ch.ConvertFromSsl(), ch.LastErrorText
    # Plain data again over the same channel.
    assert ch.ReceiveStringUntilByte(10) == "plain again", ch.LastErrorText
    assert peer.join() == b"secret 42\n"
    ch.Close(1000)
