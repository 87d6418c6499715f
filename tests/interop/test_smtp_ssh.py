"""MailMan's SMTP through an SSH server: a tunnel it opens (only to a host that known_hosts
knows), one borrowed from an Ssh or a Socket object, TLS inside the channel, and direct
connects again after the tunnel is closed."""
import os

import pytest
import varnok2

import sshd_peer
from smtp_peers import Server, server_tls_context, trusting
from sshd_peer import Sshd
from tls_certs import make_cert_set

pytestmark = pytest.mark.skipif(not sshd_peer.have_sshd(), reason="sshd is not installed")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("smtpsshkeys")
    host = Sshd.make_host_keys(str(d))
    user = sshd_peer.keygen(d / "user_ed25519", "ed25519")
    return {"host": host, "user": user}


@pytest.fixture(scope="module")
def sshd(tmp_path_factory, keys):
    with Sshd(tmp_path_factory.mktemp("smtpsshd"), host_keys=keys["host"], extra="AllowTcpForwarding yes") as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("smtpsshcerts"))


@pytest.fixture(scope="module")
def smtp(certs):
    s = Server(tls_context=server_tls_context(certs))
    yield s
    s.stop()


@pytest.fixture
def known(tmp_path, monkeypatch, keys, sshd):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    with open(keys["host"]["ed25519"] + ".pub") as f:
        typ, b64 = f.read().split()[:2]
    kh = home / ".ssh" / "known_hosts"
    kh.write_text("[127.0.0.1]:%d %s %s\n" % (sshd.port, typ, b64))
    return kh


@pytest.fixture
def trusted(certs):
    with trusting(certs.path("ca.pem")):
        yield


def message(i):
    e = varnok2.Email()
    e.Subject = "through ssh %d" % i
    e.From = "s@example.com"
    e.AddTo("", "r@example.com")
    e.Body = "tunnelled"
    return e


def user_key(keys):
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    return k


def channels_opened(sshd, port):
    return sshd.log_text().count("127.0.0.1 port %d" % port)


def tunnelled_mailman(sshd, smtp, keys, how):
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "localhost", smtp.port
    m.ReadTimeout = 10
    assert m.SshOpenTunnel("127.0.0.1", sshd.port), m.LastErrorText
    if how == "pk":
        assert m.SshAuthenticatePk(sshd.user, user_key(keys)), m.LastErrorText
    else:
        assert not m.SshAuthenticatePw(sshd.user, "wrong password")
        assert "SSH password authentication failed." in m.LastErrorText
        assert m.SshAuthenticatePk(sshd.user, user_key(keys)), m.LastErrorText
    return m


@pytest.mark.parametrize("how", ["pk", "pw"])
def test_send_through_an_opened_tunnel(sshd, smtp, keys, known, how):
    m = tunnelled_mailman(sshd, smtp, keys, how)
    before = len(smtp.envelopes)
    assert m.SendEmail(message(1)), m.LastErrorText
    assert len(smtp.envelopes) == before + 1
    assert "TCP inside SSH Tunnel" in m.LastErrorText
    assert "direct-tcpip" in sshd.log_text()


def test_starttls_inside_the_tunnel(sshd, smtp, keys, known, trusted):
    m = tunnelled_mailman(sshd, smtp, keys, "pk")
    m.StartTLS = True
    assert m.SendEmail(message(2)), m.LastErrorText
    assert "TLS inside SSH Tunnel" in m.LastErrorText
    assert m.SmtpSslServerCertVerified


def test_unknown_host_key_fails_before_login(sshd, smtp, tmp_path, monkeypatch):
    home = tmp_path / "empty"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    m = varnok2.MailMan()
    assert not m.SshOpenTunnel("127.0.0.1", sshd.port)
    assert not m.SshAuthenticatePw(sshd.user, "x")


def test_close_tunnel_goes_direct(sshd, smtp, keys, known, trusted):
    m = tunnelled_mailman(sshd, smtp, keys, "pk")
    assert m.SendEmail(message(3)), m.LastErrorText
    assert m.SshCloseTunnel()
    assert m.SendEmail(message(4)), m.LastErrorText
    assert "ConnectionType: SSL/TLS" in m.LastErrorText and "SSH Tunnel" not in m.LastErrorText


def test_use_ssh_borrows_the_connection(sshd, smtp, keys, known):
    ssh = varnok2.Ssh()
    ssh.StderrToStdout = True
    assert ssh.Connect("127.0.0.1", sshd.port), ssh.LastErrorText
    assert ssh.AuthenticatePk(sshd.user, user_key(keys)), ssh.LastErrorText
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "localhost", smtp.port
    assert m.UseSsh(ssh), m.LastErrorText
    assert not ssh.StderrToStdout
    assert m.SendEmail(message(5)), m.LastErrorText
    assert "TCP inside SSH Tunnel" in m.LastErrorText
    del ssh
    assert m.SendEmail(message(6)), m.LastErrorText


def test_use_ssh_tunnel_of_a_socket(sshd, smtp, keys, known):
    sock = varnok2.Socket()
    assert sock.SshOpenTunnel("127.0.0.1", sshd.port), sock.LastErrorText
    assert sock.SshAuthenticatePk(sshd.user, user_key(keys)), sock.LastErrorText
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "localhost", smtp.port
    assert m.UseSshTunnel(sock), m.LastErrorText
    assert m.SendEmail(message(7)), m.LastErrorText
    assert "TCP inside SSH Tunnel" in m.LastErrorText
