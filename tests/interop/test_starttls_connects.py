"""200 connects each that start TLS 1.3 inside the command exchange (SMTP STARTTLS to
Postfix, POP3 STLS and IMAP STARTTLS to Dovecot), each with a command after the handshake:
none stalls. The servers' session tickets arrive after the handshake and must not read as a
reply, which the client would then wait for until its reply time-out (REPLY_S)."""
import time

import pytest
import varnok2

import imap_peers
import pop3_peer
import postfix_peer
from peers import stalled
from smtp_peers import trusting
from tls_certs import make_cert_set

CONNECTS = 200
# The reply time-out of each connect: the length of the stall the test guards against.
REPLY_S = 60


def smtp(peer):
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "localhost", peer.tls_port
    m.StartTLS, m.SslProtocol, m.ReadTimeout = True, "TLS 1.3", REPLY_S
    assert m.OpenSmtpConnection(), m.LastErrorText
    assert m.SmtpNoop(), m.LastErrorText
    return m, m.CloseSmtpConnection


def pop3(peer):
    m = varnok2.MailMan()
    m.MailHost, m.MailPort = "localhost", peer.port
    m.PopUsername, m.PopPassword = "alice@example.test", pop3_peer.PASSWORD
    m.Pop3Stls, m.SslProtocol, m.ReadTimeout = True, "TLS 1.3", REPLY_S
    assert m.Pop3BeginSession(), m.LastErrorText
    return m, m.Pop3EndSession


def imap(peer):
    i = varnok2.Imap()
    i.Port, i.StartTls, i.SslProtocol, i.ReadTimeout = peer.port, True, "TLS 1.3", REPLY_S
    assert i.Connect("127.0.0.1"), i.LastErrorText
    assert i.Login(imap_peers.USER, imap_peers.PASSWORD), i.LastErrorText
    return i, i.Disconnect


# name: (whether the peer can run, the peer, one connect returning the object and its close)
PROTOCOLS = {
    "smtp": (postfix_peer.available, postfix_peer.Postfix, smtp),
    "pop3": (pop3_peer.available, pop3_peer.Dovecot, pop3),
    "imap": (imap_peers.available, imap_peers.Dovecot, imap),
}


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("starttlscerts"))


@pytest.mark.parametrize("name", sorted(PROTOCOLS))
def test_tls13_starttls_connects_never_stall(certs, name):
    available, peer_class, connect = PROTOCOLS[name]
    if not available():
        pytest.skip("the %s peer cannot run here" % name)
    peer = peer_class(certs)
    times = []
    try:
        with trusting(certs.path("ca.pem")):
            for _ in range(CONNECTS):
                started = time.monotonic()
                obj, close = connect(peer)
                times.append(time.monotonic() - started)
                # At the first stall: a fault that stalls every connect would take CONNECTS
                # reply time-outs to tell at the end.
                assert not stalled(times[-1:], REPLY_S), (len(times), times[-1])
                if len(times) == 1:
                    assert obj.TlsVersion == "TLS 1.3"
                close()
    finally:
        peer.stop()
    times.sort()
    print("%s: %d connects, median %.3f s, slowest %.3f s"
          % (name, CONNECTS, times[CONNECTS // 2], times[-1]))
    assert not stalled(times, REPLY_S), stalled(times, REPLY_S)
