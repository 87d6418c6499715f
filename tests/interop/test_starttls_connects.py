"""200 connects each that start TLS 1.3 inside the command exchange (SMTP STARTTLS to
Postfix, POP3 STLS and IMAP STARTTLS to Dovecot), each with a command after the handshake:
none takes more than 2 s. The servers' session tickets arrive after the handshake and must not
read as a reply."""
import time

import pytest
import varnok2

import imap_peers
import pop3_peer
import postfix_peer
from smtp_peers import trusting
from tls_certs import make_cert_set

CONNECTS = 200


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("starttlscerts"))


@pytest.fixture(autouse=True)
def trusted(certs):
    with trusting(certs.path("ca.pem")):
        yield


def timed(connect, check):
    times = []
    for i in range(CONNECTS):
        started = time.monotonic()
        obj = connect()
        times.append(time.monotonic() - started)
        check(obj, i)
    times.sort()
    print("%d connects: median %.3f s, slowest %.3f s" % (CONNECTS, times[CONNECTS // 2], times[-1]))
    return times[-1]


@pytest.mark.skipif(not postfix_peer.available(), reason="postfix and dovecot as root are needed")
def test_smtp_starttls(certs):
    p = postfix_peer.Postfix(certs)
    try:
        def connect():
            m = varnok2.MailMan()
            m.SmtpHost, m.SmtpPort = "localhost", p.tls_port
            m.StartTLS, m.SslProtocol, m.ReadTimeout = True, "TLS 1.3", 10
            assert m.OpenSmtpConnection(), m.LastErrorText
            assert m.SmtpNoop(), m.LastErrorText
            return m

        def check(m, i):
            if i == 0:
                assert m.TlsVersion == "TLS 1.3"
            m.CloseSmtpConnection()

        assert timed(connect, check) < 2.0
    finally:
        p.stop()


@pytest.mark.skipif(not pop3_peer.available(), reason="dovecot-pop3d as root is needed")
def test_pop3_stls(certs):
    d = pop3_peer.Dovecot(certs)
    try:
        def connect():
            m = varnok2.MailMan()
            m.MailHost, m.MailPort = "localhost", d.port
            m.PopUsername, m.PopPassword = "alice@example.test", pop3_peer.PASSWORD
            m.Pop3Stls, m.SslProtocol, m.ReadTimeout = True, "TLS 1.3", 10
            assert m.Pop3BeginSession(), m.LastErrorText
            return m

        def check(m, i):
            if i == 0:
                assert m.TlsVersion == "TLS 1.3"
            m.Pop3EndSession()

        assert timed(connect, check) < 2.0
    finally:
        d.stop()


@pytest.mark.skipif(not imap_peers.available(), reason="dovecot-imapd not installed")
def test_imap_starttls(certs):
    d = imap_peers.Dovecot(certs)
    try:
        def connect():
            imap = varnok2.Imap()
            imap.Port, imap.StartTls, imap.SslProtocol, imap.ReadTimeout = (d.port, True,
                                                                            "TLS 1.3", 10)
            assert imap.Connect("127.0.0.1"), imap.LastErrorText
            assert imap.Login(imap_peers.USER, imap_peers.PASSWORD), imap.LastErrorText
            return imap

        def check(imap, i):
            if i == 0:
                assert imap.TlsVersion == "TLS 1.3"
            imap.Disconnect()

        assert timed(connect, check) < 2.0
    finally:
        d.stop()
