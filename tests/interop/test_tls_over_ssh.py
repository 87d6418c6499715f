"""TLS inside a forwarded SSH channel: Socket.SshOpenChannel with ssl, and
ConvertToSsl/ConvertFromSsl on a channel, against openssl s_server and a
Python ssl peer reached through sshd's direct-tcpip channels."""
import os

import pytest

import peers
import sshd_peer
from sshd_peer import Sshd
from tls_certs import make_cert_set
from tls_server import PyTlsPeer, ca_trusted, recv_exact, s_server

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
    with ca_trusted(varnok2, certs):
        yield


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


def test_connect_and_close_through_the_tunnel(sshd, keys, certs):
    ssh, s = tunnel(sshd, keys)
    s.RequireSslCertVerify = False
    assert not s.IsConnected  # a tunnel without a channel
    closed = peers.dead_port()  # held to the end: a refused channel whatever else starts
    dead_port = closed.getsockname()[1]
    with closed, s_server(["-cert", certs.path("ec.pem"), "-key", certs.path("ec.key")]) as srv:
        for round_ in range(2):
            # Each Connect opens a new channel; Close ends only that channel.
            assert s.Connect("127.0.0.1", srv.port, True, 5000), s.LastErrorText
            assert s.IsConnected and s.TlsVersion == "TLS 1.3"
            line = "round %d\n" % round_
            assert s.SendString(line) and s.ReceiveStringUntilByte(10) == line[-2::-1]
            assert s.Close(1000)
            assert "The SSH tunnel remains open" in s.LastErrorText
            assert not s.IsConnected
        # A refused channel fails the Connect and keeps the tunnel.
        assert not s.Connect("127.0.0.1", dead_port, True, 5000)
        assert s.Connect("127.0.0.1", srv.port, True, 5000), s.LastErrorText
        assert s.SendString("last\n") and s.ReceiveStringUntilByte(10) == "tsal"
        # The tunnel can end under a live TLS channel.
        assert s.SshCloseTunnel(), s.LastErrorText
        assert not s.IsConnected
    assert ssh.QuickCommand("echo alive", "utf-8") == "alive\n"
