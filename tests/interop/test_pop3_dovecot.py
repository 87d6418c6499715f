"""MailMan's POP3 side against a dovecot-pop3d instance of the tests' own, with poplib (and
Python's email, xml.etree and hashlib) as the oracle: listings, statistics, MIME and e-mail
fetches over a table of messages, the logins, TLS and AutoFix, and deletes."""
import email
import email.policy
import hashlib
import os
import poplib
import ssl
import subprocess
import xml.etree.ElementTree as ET

import pytest
import varnok2

import pop3_peer
from pop3_peer import PASSWORD, TOKEN, Dovecot
from smtp_peers import refreshed_token, trusting
from tls_certs import make_cert_set

pytestmark = pytest.mark.skipif(not pop3_peer.available(),
                                reason="dovecot-pop3d as root is needed")


def _msg(subject, body, extra=b""):
    return (b"From: sender@example.test\r\nTo: alice@example.test\r\nSubject: " + subject +
            b"\r\nMessage-ID: <" + subject.replace(b" ", b"-") + b"@example.test>\r\n" + extra +
            b"\r\n" + body)


def _enveloped(certs):
    inner = b"Content-Type: text/plain\r\n\r\nsecret enveloped text\r\n"
    out = subprocess.run(["openssl", "cms", "-encrypt", "-aes256", "-recip", certs.path("rsa.pem")],
                         input=inner, capture_output=True, check=True).stdout
    head, _, body = out.replace(b"\n", b"\r\n").partition(b"\r\n\r\n")
    return (b"From: sender@example.test\r\nTo: alice@example.test\r\nSubject: enveloped\r\n" +
            b"\r\n".join(l for l in head.split(b"\r\n") if not l.startswith(b"MIME-Version")) +
            b"\r\nMIME-Version: 1.0\r\n\r\n" + body)


def messages(certs):
    return {
        "empty": _msg(b"empty body", b""),
        "dots": _msg(b"dots", b"".join(b".line %d\r\n" % i for i in range(1000))),
        "8bit": _msg(b"eight bit", "Grüße aus Köln\r\n".encode("latin-1"),
                     b"Content-Type: text/plain; charset=iso-8859-1\r\n"
                     b"Content-Transfer-Encoding: 8bit\r\n"),
        "5mb": _msg(b"five mb", (b"x" * 998 + b"\r\n") * 5243),
        "trailing": _msg(b"trailing", b"text\r\n\r\n\r\n"),
        "blanks": _msg(b"blanks", b"\r\n\r\n\r\n\r\n"),
        "enveloped": _enveloped(certs),
    }


NAMES = ["empty", "dots", "8bit", "5mb", "trailing", "blanks", "enveloped"]
SUBJECTS = {"empty": b"empty body", "dots": b"dots", "8bit": b"eight bit", "5mb": b"five mb",
            "trailing": b"trailing", "blanks": b"blanks", "enveloped": b"enveloped"}


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("pop3certs"))


@pytest.fixture(scope="module")
def dovecot(certs):
    d = Dovecot(certs)
    try:
        msgs = messages(certs)
        d.fill("alice", [msgs[n] for n in NAMES])
        yield d
    finally:
        d.stop()


@pytest.fixture(scope="module")
def oracle(dovecot):
    """What poplib reads of alice's mailbox."""
    p = poplib.POP3("127.0.0.1", dovecot.port, timeout=10)
    p.user("alice@example.test")
    p.pass_(PASSWORD)
    stat = p.stat()
    uidls = [l.split()[1].decode() for l in p.uidl()[1]]
    sizes = [int(l.split()[1]) for l in p.list()[1]]
    retr = [p.retr(i + 1)[1] for i in range(stat[0])]
    p.quit()
    # The server numbers the messages in an order of its own: each name's number.
    subjects = {n: SUBJECTS[n] for n in NAMES}
    order = []
    for lines in retr:
        subj = [l for l in lines if l.startswith(b"Subject: ")][0][9:]
        order.append([n for n, s in subjects.items() if s == subj][0])
    return {"stat": stat, "uidls": uidls, "sizes": sizes, "retr": retr, "order": order}


def expected_mime(lines):
    # The octets the server holds, trailing empty lines and all.
    return b"\r\n".join(lines) + (b"\r\n" if lines else b"")


def mailman(dovecot, user="alice", **props):
    m = varnok2.MailMan()
    m.MailHost = "localhost"
    m.MailPort = dovecot.port
    m.PopUsername = user + "@example.test"
    m.PopPassword = PASSWORD
    m.ReadTimeout = 10
    for k, v in props.items():
        setattr(m, k, v)
    return m


@pytest.fixture(scope="module")
def session(dovecot):
    m = mailman(dovecot)
    assert m.Pop3BeginSession(), m.LastErrorText
    yield m
    m.Pop3EndSessionNoQuit()


def strings(sa):
    return [sa.GetString(i) for i in range(sa.Count)]


def test_listings_and_statistics(session, oracle):
    assert strings(session.GetUidls()) == oracle["uidls"]
    assert session.GetMailboxCount() == oracle["stat"][0]
    assert session.GetMailboxSize() == oracle["stat"][1]
    assert session.CheckMail() == oracle["stat"][0]


def test_mailbox_info_xml(session, oracle):
    xml = session.GetMailboxInfoXml()
    assert session.LastMethodSuccess, session.LastErrorText
    root = ET.fromstring(xml)
    assert (int(root.get("count")), int(root.get("size"))) == oracle["stat"]
    got = [(e.get("uidl"), int(e.get("size"))) for e in root.findall("email")]
    assert got == list(zip(oracle["uidls"], oracle["sizes"]))
    before = session.Pop3SessionLog
    assert session.GetMailboxInfoXml() == xml
    assert session.Pop3SessionLog == before  # nothing sent the second time


@pytest.mark.parametrize("name", NAMES)
def test_mime_fetches_equal_retr(session, oracle, name, tmp_path):
    i = oracle["order"].index(name)
    want = expected_mime(oracle["retr"][i])
    assert len(want) == oracle["sizes"][i]
    uidl = oracle["uidls"][i]
    assert bytes(session.FetchMimeByMsgnum(i + 1)) == want, session.LastErrorText
    assert bytes(session.FetchMime(uidl)) == want, session.LastErrorText
    bd = varnok2.BinData()
    assert session.FetchMimeBd(uidl, bd), session.LastErrorText
    assert bytes(bd.GetBinary()) == want
    sa = varnok2.StringArray()
    sa.Append(uidl)
    got = session.FetchMultipleMime(sa)
    assert got is not None and got.Count == 1, session.LastErrorText
    if name != "8bit":
        assert got.GetString(0).encode() == want


@pytest.mark.parametrize("name", [n for n in NAMES if n != "enveloped"])
def test_email_fetches_parse_as_python_does(session, oracle, name):
    i = oracle["order"].index(name)
    ref = email.message_from_bytes(b"\r\n".join(oracle["retr"][i]) + b"\r\n",
                                   policy=email.policy.compat32)
    uidl = oracle["uidls"][i]
    # A fetch by number carries X-UIDL once the session holds the UIDL list, which the fetch
    # by UIDL loads; on a worker where this row comes first the session has none yet.
    for e in (session.FetchEmail(uidl), session.FetchByMsgnum(i + 1)):
        assert e is not None, session.LastErrorText
        assert e.Subject == ref["Subject"]
        assert e.GetHeaderField("X-UIDL") == uidl
        assert e.GetHeaderField("VNZ-HeaderOnly") == ""
    head = session.FetchSingleHeader(2, i + 1)
    assert head is not None, session.LastErrorText
    assert head.GetHeaderField("VNZ-HeaderOnly") == "true"
    assert int(head.GetHeaderField("VNZ-Size")) == oracle["sizes"][i]
    assert head.GetHeaderField("X-UIDL") == uidl
    by_uidl = session.FetchSingleHeaderByUidl(2, uidl)
    assert by_uidl.GetHeaderField("VNZ-Size") == head.GetHeaderField("VNZ-Size")
    full = session.GetFullEmail(head)
    assert full is not None, session.LastErrorText
    assert full.Subject == ref["Subject"]
    if name == "dots":
        body = full.GetMime().split("\r\n\r\n", 1)[1]
        assert body.replace("\r\n", "\n") == ref.get_payload().replace("\r\n", "\n")


def test_enveloped_message_decrypts_with_the_key(dovecot, certs, oracle, tmp_path):
    i = oracle["order"].index("enveloped")
    pfx = str(tmp_path / "rsa.pfx")
    subprocess.run(["openssl", "pkcs12", "-export", "-in", certs.path("rsa.pem"), "-inkey",
                    certs.path("rsa.key"), "-out", pfx, "-passout", "pass:pw"], check=True)
    m = mailman(dovecot)
    assert m.AddPfxSourceFile(pfx, "pw"), m.LastErrorText
    e = m.FetchByMsgnum(i + 1) if m.Pop3BeginSession() else None
    assert e is not None, m.LastErrorText
    assert "secret enveloped text" in e.Body
    m.Pop3EndSessionNoQuit()
    for props in ({}, {"AutoUnwrapSecurity": False}):
        m = mailman(dovecot, **props)
        assert m.Pop3BeginSession(), m.LastErrorText
        e = m.FetchByMsgnum(i + 1)
        assert e is not None, m.LastErrorText
        assert "secret enveloped text" not in e.Body
        assert "pkcs7-mime" in e.GetHeaderField("Content-Type")
        m.Pop3EndSessionNoQuit()


def test_copy_mail_returns_every_message(session, oracle):
    b = session.CopyMail()
    assert b is not None and b.MessageCount == len(NAMES), session.LastErrorText
    assert [b.GetEmail(i).GetHeaderField("X-UIDL") for i in range(b.MessageCount)] == oracle["uidls"]


# ---- Logins


def secrets_absent(m, *secrets, files=()):
    texts = [m.Pop3SessionLog, m.LastErrorText]
    for path in files:
        with open(path, "rb") as f:
            texts.append(f.read().decode("latin-1"))
    for t in texts:
        for s in secrets:
            assert s not in t


def test_user_pass_login_hides_the_password(dovecot, tmp_path):
    traffic, debug = str(tmp_path / "traffic.log"), str(tmp_path / "debug.log")
    m = mailman(dovecot, LogMailReceivedFilename=traffic, DebugLogFilePath=debug)
    assert m.Pop3BeginSession(), m.LastErrorText
    assert "PASS ****" in m.Pop3SessionLog
    assert "(sending password...)" in open(traffic, encoding="latin-1").read()
    secrets_absent(m, PASSWORD, files=(traffic, debug))
    m.Pop3EndSession()


def test_apop_digest(dovecot, tmp_path):
    traffic = str(tmp_path / "apop.log")
    m = mailman(dovecot, UseApop=True, LogMailReceivedFilename=traffic, VerboseLogging=True)
    assert m.Pop3BeginSession(), m.LastErrorText
    log = m.Pop3SessionLog
    greeting = [l for l in log.splitlines() if l.startswith("< +OK")][0]
    stamp = greeting[greeting.index("<", 2):greeting.index(">", greeting.index("<", 2)) + 1]
    digest = hashlib.md5((stamp + PASSWORD).encode()).hexdigest()
    assert "> APOP alice@example.test ****" in log
    assert "APOP is supported." in m.LastErrorText
    secrets_absent(m, PASSWORD, digest, files=(traffic,))
    m.Pop3EndSession()
    m = mailman(dovecot, UseApop=False)
    assert m.Pop3BeginSession(), m.LastErrorText
    assert "APOP is supported." in m.LastErrorText and "> USER " in m.Pop3SessionLog
    m.Pop3EndSession()


def test_xoauth2_with_a_refreshed_token(dovecot):
    m = mailman(dovecot, PopPassword="", OAuth2AccessToken=refreshed_token(TOKEN))
    assert m.Pop3BeginSession(), m.LastErrorText + dovecot.log_text()[-2000:]
    assert "AUTH XOAUTH2 <base64 string in XOAUTH2 format>" in m.Pop3SessionLog
    secrets_absent(m, TOKEN)
    m.Pop3EndSession()
    m = mailman(dovecot, PopPassword="", OAuth2AccessToken="wrong-token")
    assert not m.Pop3BeginSession()


def test_wrong_password_fails(dovecot):
    m = mailman(dovecot, PopPassword="wrong")
    assert not m.Pop3BeginSession()
    assert "POP3 authentication failed" in m.LastErrorText
    assert m.Pop3SessionId == 0


def test_session_ids_across_two_sessions(dovecot):
    m = mailman(dovecot)
    assert m.Pop3SessionId == 0
    assert m.Pop3BeginSession()
    assert m.Pop3SessionId == 1
    assert m.Pop3EndSession()
    assert m.Pop3SessionId == 0
    assert m.Pop3BeginSession()
    assert m.Pop3SessionId == 2
    m.Pop3EndSession()


# ---- TLS and AutoFix


@pytest.fixture
def trusted(certs):
    with trusting(certs.path("ca.pem")):
        yield


def test_pop3s_and_stls_verified(dovecot, trusted, certs):
    leaf = open(certs.path("rsa.pem")).read()
    for props in ({"PopSsl": True, "MailPort": dovecot.ssl_port}, {"Pop3Stls": True}):
        m = mailman(dovecot, RequireSslCertVerify=True, **props)
        assert m.Pop3BeginSession(), m.LastErrorText
        assert m.Pop3SslServerCertVerified
        cert = m.GetPop3SslServerCert()
        assert cert is not None and cert.SubjectCN == "localhost"
        m.Pop3EndSession()
    del leaf


def test_untrusted_certificate_fails_before_user(dovecot):
    for props in ({"PopSsl": True, "MailPort": dovecot.ssl_port}, {"Pop3Stls": True}):
        m = mailman(dovecot, RequireSslCertVerify=True, **props)
        assert not m.Pop3BeginSession()
        assert "> USER" not in m.Pop3SessionLog


@pytest.mark.parametrize("port,autofix,ssl_in,stls_in,port_out,ssl_out,stls_out", [
    (993, True, False, False, 995, True, False),
    (995, True, False, False, 995, True, False),
    (110, True, True, False, 110, False, True),   # TLS asked is kept as STLS
    (110, True, False, False, 110, False, False),
    (143, True, False, False, 110, False, False),
    (25, True, False, False, 110, False, False),
    (995, True, True, True, 995, True, False),
    (2995, True, True, True, 2995, False, True),
    (993, False, False, False, 993, False, False),
    (110, False, True, False, 110, True, False),
])
def test_autofix_table(port, autofix, ssl_in, stls_in, port_out, ssl_out, stls_out):
    m = varnok2.MailMan()
    m.MailHost = "127.0.0.1"
    m.MailPort = port
    m.AutoFix, m.PopSsl, m.Pop3Stls = autofix, ssl_in, stls_in
    m.ConnectTimeout, m.ReadTimeout = 1, 2
    m.Pop3Connect()  # nothing listens on the low ports; only the settings matter here
    assert (m.MailPort, m.PopSsl, m.Pop3Stls) == (port_out, ssl_out, stls_out)
    if autofix and (port, ssl_in, stls_in) != (port_out, ssl_out, stls_out):
        assert "To prevent auto-fix, set the AutoFix property = False/0" in m.LastErrorText


# ---- Deletes


def fill(dovecot, user, n=3):
    dovecot.fill(user, [_msg(b"del %d" % i, b"body %d\r\n" % i) for i in range(n)])


def uidls_now(dovecot, user):
    p = poplib.POP3("127.0.0.1", dovecot.port, timeout=10)
    p.user(user + "@example.test")
    p.pass_(PASSWORD)
    u = [l.split()[1].decode() for l in p.uidl()[1]]
    p.quit()
    return u


def test_delete_by_uidl_and_email_with_immediate_delete(dovecot):
    fill(dovecot, "bob")
    u = uidls_now(dovecot, "bob")
    m = mailman(dovecot, "bob")
    assert m.DeleteByUidl(u[0]), m.LastErrorText
    assert "QUIT" in m.Pop3SessionLog and not m.IsPop3Connected
    e = m.FetchEmail(u[1])
    assert m.DeleteEmail(e), m.LastErrorText
    assert uidls_now(dovecot, "bob") == u[2:]
    assert dovecot.count("bob") == 1
    # A UIDL no longer there: DeleteEmail succeeds, DeleteByUidl fails.
    assert m.DeleteEmail(e)
    assert "Nothing to delete, that UIDL is not in the mailbox." in m.LastErrorText
    assert not m.DeleteByUidl(u[0])


def test_delete_multiple_with_an_unknown_uidl(dovecot):
    fill(dovecot, "carol")
    u = uidls_now(dovecot, "carol")
    sa = varnok2.StringArray()
    for x in (u[0], "no-such-uidl", u[2]):
        sa.Append(x)
    m = mailman(dovecot, "carol")
    assert m.DeleteMultiple(sa), m.LastErrorText
    assert "uidlNotOnServer" in m.LastErrorText
    assert uidls_now(dovecot, "carol") == [u[1]]


def test_transfer_multiple_mime_and_immediate_delete_off(dovecot):
    fill(dovecot, "dave")
    u = uidls_now(dovecot, "dave")
    sa = varnok2.StringArray()
    sa.Append(u[0])
    m = mailman(dovecot, "dave", ImmediateDelete=False)
    got = m.TransferMultipleMime(sa)
    assert got is not None and got.Count == 1, m.LastErrorText
    assert m.Pop3EndSessionNoQuit()
    assert uidls_now(dovecot, "dave") == u
    m = mailman(dovecot, "dave")
    got = m.TransferMultipleMime(sa)
    assert got.Count == 1 and "del 0" in got.GetString(0)
    assert uidls_now(dovecot, "dave") == u[1:]


def test_delete_by_msgnum_keeps_the_session(dovecot):
    fill(dovecot, "erin")
    m = mailman(dovecot, "erin")
    assert not m.DeleteByMsgnum(1)
    assert "Must have a POP3 session already established." in m.LastErrorText
    assert m.Pop3BeginSession()
    assert m.DeleteByMsgnum(1), m.LastErrorText
    assert "QUIT" not in m.Pop3SessionLog and m.IsPop3Connected
    assert not m.DeleteByMsgnum(1)  # marked once only
    assert m.Pop3Reset()
    assert m.DeleteByMsgnum(1)
    # A new user mid-session: QUIT applies the mark, then a new login.
    m.PopUsername = "alice@example.test"
    assert m.GetMailboxCount() == len(NAMES)
    assert dovecot.count("erin") == 2
    m.Pop3EndSession()


def test_end_session_without_a_session(dovecot):
    m = mailman(dovecot)
    assert m.Pop3EndSession()
    assert "nothing to end" in m.LastErrorText
    assert m.Pop3Connect(), m.LastErrorText
    assert m.Pop3EndSession() and m.IsPop3Connected
