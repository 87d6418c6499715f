"""MailMan's POP3 through an SSH server: after SshOpenTunnel and SshAuthenticatePk a session
runs over a direct-tcpip channel of the same transport (STLS inside it), and ending the
session keeps the tunnel, so the next session opens a new channel."""
import pytest
import varnok2

import pop3_peer
import sshd_peer
from pop3_peer import PASSWORD, Dovecot
from smtp_peers import trusting
from sshd_peer import Sshd
from tls_certs import make_cert_set

pytestmark = pytest.mark.skipif(not (sshd_peer.have_sshd() and pop3_peer.available()),
                                reason="sshd and dovecot-pop3d as root are needed")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("pop3sshkeys")
    return {"host": Sshd.make_host_keys(str(d)), "user": sshd_peer.keygen(d / "user_ed25519", "ed25519")}


@pytest.fixture(scope="module")
def sshd(tmp_path_factory, keys):
    with Sshd(tmp_path_factory.mktemp("pop3sshd"), host_keys=keys["host"],
              extra="AllowTcpForwarding yes") as s:
        s.authorize(keys["user"] + ".pub")
        yield s


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("pop3sshcerts"))


@pytest.fixture(scope="module")
def dovecot(certs):
    d = Dovecot(certs)
    try:
        d.fill("alice", [b"Subject: through ssh\r\n\r\nbody\r\n"])
        yield d
    finally:
        d.stop()


@pytest.fixture
def known(tmp_path, monkeypatch, keys, sshd):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    with open(keys["host"]["ed25519"] + ".pub") as f:
        typ, b64 = f.read().split()[:2]
    (home / ".ssh" / "known_hosts").write_text("[127.0.0.1]:%d %s %s\n" % (sshd.port, typ, b64))


def channels(sshd, port):
    return sshd.log_text().count("target localhost port %d" % port)


def test_sessions_through_the_tunnel(sshd, dovecot, keys, known, certs):
    m = varnok2.MailMan()
    m.MailHost, m.MailPort = "localhost", dovecot.port
    m.PopUsername, m.PopPassword = "alice@example.test", PASSWORD
    m.Pop3Stls = True
    m.ReadTimeout = 10
    assert m.SshOpenTunnel("127.0.0.1", sshd.port), m.LastErrorText
    k = varnok2.SshKey()
    with open(keys["user"]) as f:
        assert k.FromOpenSshPrivateKey(f.read()), k.LastErrorText
    assert m.SshAuthenticatePk(sshd.user, k), m.LastErrorText
    with trusting(certs.path("ca.pem")):
        assert m.Pop3BeginSession(), m.LastErrorText
        assert "TLS inside SSH Tunnel" in m.LastErrorText
        assert m.GetMailboxCount() == 1
        first = channels(sshd, dovecot.port)
        assert first >= 1, sshd.log_text()[-2000:]
        assert m.Pop3EndSession()
        assert m.Pop3BeginSession(), m.LastErrorText
        assert m.GetMailboxCount() == 1
        assert channels(sshd, dovecot.port) == first + 1
        m.Pop3EndSession()
    assert m.SshCloseTunnel()
