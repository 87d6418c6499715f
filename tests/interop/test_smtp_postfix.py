"""MailMan against a Postfix instance of the tests' own with dovecot SASL: delivery into a
maildir, the bare-LF rule, SMTPUTF8 refusals, AUTH mechanisms, a success DSN, STARTTLS when
TLS is required, and envelope commands without pipelining when PIPELINING is discarded."""
import email
import email.policy

import pytest
import varnok2

import postfix_peer
from smtp_peers import trusting
from postfix_peer import PASSWORD, USER, Postfix
from tls_certs import make_cert_set

pytestmark = pytest.mark.skipif(not postfix_peer.available(),
                                reason="postfix and dovecot as root are needed")


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("pfcerts"))


@pytest.fixture(scope="module")
def postfix(certs):
    p = Postfix(certs)
    yield p
    p.stop()


@pytest.fixture
def trusted(certs):
    with trusting(certs.path("ca.pem")):
        yield


def mailman(port, **props):
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "localhost", port
    m.ReadTimeout = 10
    m.StartTLSifPossible = False
    for k, v in props.items():
        setattr(m, k, v)
    return m


def new_email(to, subject="pf", body="hello postfix\r\n.dot line\r\n"):
    e = varnok2.Email()
    e.Subject = subject
    e.From = "alice@example.test"
    e.AddTo("", to)
    e.SetTextBody(body, "text/plain")
    return e


def test_maildir_copy_matches_the_rendering(postfix):
    m = mailman(postfix.port, AutoGenMessageId=False)
    e = new_email("bob@example.test", "Grüße über Postfix", "Grüße\r\n.dot\r\n")
    assert e.AddDataAttachment("a.bin", memoryview(bytes(range(256))))
    rendered = email.message_from_bytes(bytes(m.RenderToMimeBytes(e)), policy=email.policy.default)
    before = len(postfix.maildir("bob", 0))
    assert m.SendEmail(e), m.LastErrorText
    got = email.message_from_bytes(postfix.maildir("bob", before + 1)[-1], policy=email.policy.default)
    assert got["Subject"] == rendered["Subject"] == "Grüße über Postfix"
    def text(msg):
        return msg.get_body(("plain",)).get_content().replace("\r\n", "\n")

    assert text(got) == text(rendered) == "Grüße\n.dot\n"
    assert next(got.iter_attachments()).get_content() == bytes(range(256))


def test_bare_lf_is_sent_as_crlf(postfix):
    m = mailman(postfix.port)
    before = len(postfix.maildir("carol", 0))
    data = b"Subject: bare lf\nFrom: alice@example.test\n\nline one\n.line two\n"
    assert m.SendMimeBytes("alice@example.test", "carol@example.test", memoryview(data)), m.LastErrorText
    got = postfix.maildir("carol", before + 1)[-1]
    assert b"\nline one\n.line two\n" in got


def test_non_ascii_local_part_is_a_bad_address(postfix):
    m = mailman(postfix.port)
    data = memoryview(b"Subject: utf8\r\n\r\nbody\r\n")
    assert m.SendMimeBytes("alice@example.test", "jörg@example.test, bob@example.test", data), m.LastErrorText
    bad = m.GetBadEmailAddrs()
    assert [bad.GetString(i) for i in range(bad.Count)] == ["jörg@example.test"]
    assert "553 5.6.7" in m.SmtpSessionLog


@pytest.mark.parametrize("method", ["LOGIN", "PLAIN", "CRAM-MD5"])
def test_auth_through_dovecot(postfix, method):
    m = mailman(postfix.port, SmtpUsername=USER, SmtpPassword=PASSWORD, SmtpAuthMethod=method)
    assert m.OpenSmtpConnection(), m.LastErrorText
    assert PASSWORD not in m.SmtpSessionLog + m.LastErrorText


def test_wrong_password_through_dovecot(postfix):
    m = mailman(postfix.port, SmtpUsername=USER, SmtpPassword="wrong", SmtpAuthMethod="LOGIN")
    assert not m.OpenSmtpConnection()
    assert m.SmtpFailReason == "AuthFailure"


def test_success_dsn_carries_the_envelope_id(postfix):
    m = mailman(postfix.port, DsnNotify="SUCCESS", DsnEnvid="envid-63", DsnRet="HDRS")
    before = len(postfix.maildir("dsn", 0))
    assert m.SendMimeBytes("dsn@example.test", "bob@example.test",
                           memoryview(b"Subject: dsn\r\n\r\nbody\r\n")), m.LastErrorText
    reports = postfix.maildir("dsn", before + 1, timeout=30)
    assert len(reports) > before, postfix.log_text()[-2000:]
    report = reports[-1].decode(errors="replace")
    assert "Original-Envelope-Id: envid-63" in report
    assert "Action: delivered" in report or "Action: relayed" in report


def test_starttls_where_tls_is_required(postfix, trusted):
    m = mailman(postfix.tls_port, StartTLS=True)
    before = len(postfix.maildir("bob", 0))
    assert m.SendEmail(new_email("bob@example.test", "tls")), m.LastErrorText
    assert m.SmtpSslServerCertVerified
    assert len(postfix.maildir("bob", before + 1)) == before + 1


def test_plain_where_tls_is_required_is_refused(postfix):
    m = mailman(postfix.tls_port)
    assert not m.SendEmail(new_email("bob@example.test", "no tls"))


def test_no_pipelining_when_discarded(postfix):
    m = mailman(postfix.nopipe_port)
    assert m.SendEmail(new_email("bob@example.test", "nopipe")), m.LastErrorText
    assert "improper command pipelining" not in postfix.log_text()


def test_a_start_on_a_port_another_process_holds_names_the_port(certs, monkeypatch):
    """Postfix's master gives no reason when it cannot bind a listener; the peer says which of
    its ports another process holds, and stops the dovecot it had started for SASL."""
    import socket
    from peers import free_port
    with socket.create_server(("127.0.0.1", free_port())) as held:
        port = held.getsockname()[1]
        handed = []  # the plain listener's port is picked first, dovecot's last

        def hand_out():
            handed.append(free_port() if handed else port)
            return handed[-1]
        monkeypatch.setattr(postfix_peer, "free_port", hand_out)
        with pytest.raises(RuntimeError, match="port %d is held by another process" % port) as e:
            Postfix(certs)
    assert "mail system startup failed" in str(e.value)
    with pytest.raises(ConnectionRefusedError):  # dovecot's auth listener is gone
        socket.create_connection(("127.0.0.1", handed[3]), timeout=5).close()
