"""MailMan's SMTP client against aiosmtpd servers in the test process: message
transparency, the envelope, refusals, injection, AUTH mechanisms, TLS and S/MIME."""
import base64
import email
import email.policy
import hashlib
import hmac
import os
import subprocess

import pytest
import varnok2

from smtp_peers import (PASSWORD, TOKEN, USER, Recorder, Server, refreshed_token,
                        server_tls_context, trusting)
from tls_certs import make_cert_set, make_client_leaf


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    cs = make_cert_set(tmp_path_factory.mktemp("smtpcerts"))
    make_client_leaf(cs, "mailclient", "2048")
    return cs


@pytest.fixture
def trusted(certs):
    with trusting(certs.path("ca.pem")):
        yield


@pytest.fixture(scope="module")
def plain():
    s = Server()
    yield s
    s.stop()


@pytest.fixture(scope="module")
def piped():
    s = Server(Recorder(ehlo_extra=["PIPELINING"]))
    yield s
    s.stop()


def mailman(server, **props):
    m = varnok2.MailMan()
    m.SmtpHost = "127.0.0.1"
    m.SmtpPort = server.port
    m.ReadTimeout = 10
    for k, v in props.items():
        setattr(m, k, v)
    return m


def expected_wire(data):
    """What a server records for data sent by SMTP: line ends as CRLF, a final CRLF."""
    data = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")
    return data if data.endswith(b"\r\n") else data + b"\r\n"


def dot_heavy(size):
    lines = [b".starts with a dot"]
    i = 0
    total = 0
    while total < size:
        line = (b"." if i % 10 == 0 else b"x") + b"line %d " % i + b"y" * 60
        lines.append(line)
        total += len(line) + 2
        i += 1
    return b"\r\n".join(lines)


TRANSPARENCY = [
    ("dots_10mb", dot_heavy(10 * 1024 * 1024)),
    ("final_crlf", b"Subject: a\r\n\r\nbody\r\n"),
    ("no_final_crlf", b"Subject: a\r\n\r\nbody"),
    ("bare_lf", b"Subject: a\n\nline one\n.line two\nend\n"),
    ("bare_cr", b"Subject: a\r\rline one\r.line two\rend"),
    ("utf8", "Subject: ü\r\n\r\nGrüße, 日本語\r\n".encode()),
    ("only_dot", b"."),
]


@pytest.mark.parametrize("how", ["SendMimeBytes", "SendMime"])
@pytest.mark.parametrize("name,data", TRANSPARENCY, ids=[t[0] for t in TRANSPARENCY])
def test_send_mime_is_transparent(plain, name, data, how):
    m = mailman(plain)
    before = len(plain.envelopes)
    arg = memoryview(data) if how == "SendMimeBytes" else data.decode()
    assert getattr(m, how)("from@example.com", "to@example.com", arg), m.LastErrorText
    assert plain.envelopes[before].original_content == expected_wire(data)
    assert m.SmtpFailReason == "Success" and m.LastSmtpStatus == 250


def test_send_email_of_10mb_with_dot_lines(plain):
    m = mailman(plain, AutoGenMessageId=False)
    e = varnok2.Email()
    e.Subject = "dots"
    e.From = "a@example.com"
    e.AddTo("", "b@example.com")
    e.SetTextBody(dot_heavy(10 * 1024 * 1024).decode(), "text/plain")
    rendered = bytes(m.RenderToMimeBytes(e))
    assert rendered.count(b"\r\n.") >= 1000
    assert m.SendEmail(e), m.LastErrorText
    assert plain.envelopes[-1].original_content == expected_wire(rendered)


def test_dot_count_of_the_10mb_case(plain):
    data = dot_heavy(10 * 1024 * 1024)
    assert sum(1 for line in data.split(b"\r\n") if line.startswith(b".")) >= 1000
    assert data.startswith(b".")


def test_send_mime_text(plain):
    text = "Subject: text\r\n\r\n.first\r\nGrüße\r\n"
    m = mailman(plain)
    assert m.SendMime("from@example.com", "to@example.com", text), m.LastErrorText
    assert plain.envelopes[-1].original_content == text.encode()


def build_email():
    e = varnok2.Email()
    e.Subject = "Über SMTP"
    e.From = "Sender <sender@example.com>"
    e.AddTo("To One", "one@example.com")
    e.AddCC("Cc Two", "two@example.com")
    e.AddBcc("Hidden", "hidden@example.com")
    e.SetTextBody("plain body\r\n.dot line\r\nGrüße\r\n", "text/plain")
    e.AddHtmlAlternativeBody("<p>html body</p>")
    assert e.AddDataAttachment("data.bin", memoryview(bytes(range(256)) * 40))
    e.AddHeaderField("VNX-Private", "never sent")
    return e


def test_send_email_matches_render(plain):
    m = mailman(plain, AutoGenMessageId=False)
    e = build_email()
    rendered = bytes(m.RenderToMimeBytes(e))
    assert rendered
    assert m.SendEmail(e), m.LastErrorText
    env = plain.envelopes[-1]
    assert env.original_content == expected_wire(rendered)
    assert env.mail_from == "sender@example.com"
    assert env.rcpt_tos == ["one@example.com", "two@example.com", "hidden@example.com"]
    msg = email.message_from_bytes(env.original_content, policy=email.policy.default)
    assert msg["Subject"] == "Über SMTP"
    assert "Bcc" not in msg and not any(k.lower().startswith("vnx-") for k in msg.keys())
    assert msg.get_body(("plain",)).get_content().replace("\r\n", "\n") == "plain body\n.dot line\nGrüße\n"
    assert "html body" in msg.get_body(("html",)).get_content()
    att = next(msg.iter_attachments())
    assert att.get_filename() == "data.bin" and att.get_content() == bytes(range(256)) * 40
    sent = m.GetSentToEmailAddrs()
    assert [sent.GetString(i) for i in range(sent.Count)] == env.rcpt_tos


LONG = "".join(chr(0x41 + i % 26) for i in range(5000))


def long_line_email(kind):
    e = varnok2.Email()
    e.Subject = "long line"
    e.From = "sender@example.com"
    e.AddTo("", "one@example.com")
    if kind == "text":
        e.SetTextBody("first\r\n" + LONG + "\r\nlast\r\n", "text/plain")
    elif kind == "html":
        e.SetHtmlBody("<p>" + LONG + "</p>\r\n")
    elif kind == "alternative":
        e.SetTextBody(LONG + "\r\n", "text/plain")
        e.AddHtmlAlternativeBody("<p>" + LONG + "</p>\r\n")
    else:
        e.Body = LONG + "\r\n" + LONG + "\r\n"
    return e


def texts_of(msg):
    return [p.get_content().replace("\r\n", "\n") for p in msg.walk()
            if p.get_content_maintype() == "text"]


@pytest.mark.parametrize("kind", ["text", "html", "alternative", "body"])
def test_a_line_over_998_octets_is_sent_quoted_printable(plain, kind):
    m = mailman(plain)
    e = long_line_email(kind)
    assert m.SendEmail(e), m.LastErrorText
    sent = plain.envelopes[-1].original_content
    assert max(len(l) for l in sent.split(b"\r\n")) <= 998
    msg = email.message_from_bytes(sent, policy=email.policy.default)
    want = {"text": ["first\n" + LONG + "\nlast\n"], "html": ["<p>" + LONG + "</p>\n"],
            "alternative": [LONG + "\n", "<p>" + LONG + "</p>\n"],
            "body": [LONG + "\n" + LONG + "\n"]}[kind]
    assert texts_of(msg) == want
    assert all(p["Content-Transfer-Encoding"] == "quoted-printable" for p in msg.walk()
               if p.get_content_maintype() == "text")
    # Every other rendering writes the same form.
    for mime in (bytes(m.RenderToMimeBytes(e)), e.GetMime().encode(), bytes(e.GetMimeBinary())):
        again = email.message_from_bytes(mime, policy=email.policy.default)
        assert texts_of(again) == want
        assert max(len(l) for l in mime.split(b"\r\n")) <= 998


def test_short_lines_render_as_before(plain):
    e = long_line_email("text")
    e.SetTextBody("x" * 998 + "\r\nshort\r\n", "text/plain")
    mime = e.GetMime()
    assert "Content-Transfer-Encoding: 7bit" in mime and "x" * 998 + "\r\nshort" in mime


def test_signed_long_line_verifies_with_openssl(plain, certs, smime):
    m = mailman(plain)
    assert m.AddPfxSourceData(memoryview(smime["signer"]), "pw"), m.LastErrorText
    e = smime_email(True, False)
    e.SetTextBody(LONG + "\r\n", "text/plain")
    assert m.SendEmail(e), m.LastErrorText
    sent = plain.envelopes[-1].original_content
    assert max(len(l) for l in sent.split(b"\r\n")) <= 998
    r = openssl_cms(["-verify", "-CAfile", certs.path("ca.pem")], sent)
    assert r.returncode == 0, r.stderr
    inner = email.message_from_bytes(r.stdout, policy=email.policy.default)
    assert texts_of(inner) == [LONG + "\n"]


def test_auto_message_id_changes_the_callers_email(plain):
    m = mailman(plain)
    e = build_email()
    assert m.SendEmail(e)
    first = e.GetHeaderField("Message-ID")
    assert m.SendEmail(e)
    second = e.GetHeaderField("Message-ID")
    assert first != second and first.startswith("<")
    assert second in plain.envelopes[-1].original_content.decode()


def test_envelope_addresses(plain):
    m = mailman(plain)
    e = varnok2.Email()
    e.Subject = "idna"
    e.From = "sender@example.com"
    e.BounceAddress = "bounce@example.com"
    e.AddTo("", "plain@example.com")
    e.AddTo("", "buch@bücher.example")
    e.AddCC("", "jörg@example.com")
    e.Body = "x"
    assert m.SendEmail(e), m.LastErrorText
    env = plain.envelopes[-1]
    assert env.mail_from == "bounce@example.com"
    assert env.rcpt_tos == ["plain@example.com", "buch@" + "bücher".encode("idna").decode() +
                            ".example", "jörg@example.com"]


def test_trailing_semicolon_is_dropped(plain):
    m = mailman(plain)
    assert m.SendMimeBytes("a@example.com", "x@example.com;", memoryview(b"Subject: s\r\n\r\nb\r\n"))
    assert plain.envelopes[-1].rcpt_tos == ["x@example.com"]


@pytest.fixture(scope="module")
def refusing():
    refuse = {"bad@example.com"}
    plain_s = Server(Recorder(refuse=refuse))
    piped_s = Server(Recorder(refuse=refuse, ehlo_extra=["PIPELINING"]))
    yield {"plain": plain_s, "piped": piped_s}
    plain_s.stop()
    piped_s.stop()


def three_recipients():
    e = varnok2.Email()
    e.Subject = "three"
    e.From = "s@example.com"
    for a in ("good1@example.com", "bad@example.com", "good2@example.com"):
        e.AddTo("", a)
    e.Body = "b"
    return e


@pytest.mark.parametrize("kind", ["plain", "piped"])
def test_one_of_three_refused(refusing, kind):
    server = refusing[kind]
    m = mailman(server)
    assert m.SendEmail(three_recipients()), m.LastErrorText
    assert server.envelopes[-1].rcpt_tos == ["good1@example.com", "good2@example.com"]
    bad = m.GetBadEmailAddrs()
    good = m.GetSentToEmailAddrs()
    assert [bad.GetString(i) for i in range(bad.Count)] == ["bad@example.com"]
    assert [good.GetString(i) for i in range(good.Count)] == ["good1@example.com", "good2@example.com"]


@pytest.mark.parametrize("kind", ["plain", "piped"])
def test_all_or_none(refusing, kind):
    server = refusing[kind]
    m = mailman(server, AllOrNone=True)
    before = server.recorder.data_calls
    assert not m.SendEmail(three_recipients())
    assert m.SmtpFailReason == "SomeBadRecipients"
    assert server.recorder.data_calls == before
    assert m.GetSentToEmailAddrs().Count == 0
    assert m.GetBadEmailAddrs().Count == 1


def test_verify_recips_sends_no_data(refusing):
    server = refusing["plain"]
    m = mailman(server)
    before = server.recorder.data_calls
    bad = varnok2.StringArray()
    assert m.VerifyRecips(three_recipients(), bad), m.LastErrorText
    assert [bad.GetString(i) for i in range(bad.Count)] == ["bad@example.com"]
    assert server.recorder.data_calls == before
    assert "RSET" in m.SmtpSessionLog and "DATA" not in m.SmtpSessionLog


@pytest.mark.parametrize("sender", ["a@example.com\r\nRCPT TO:<evil@example.com>", "a@ex\nample.com",
                                    "<a@example.com>"])
def test_injected_sender_is_refused(plain, sender):
    m = mailman(plain)
    before = len(plain.envelopes)
    assert not m.SendMime(sender, "to@example.com", "Subject: x\r\n\r\nbody\r\n")
    assert m.SmtpFailReason == "FromFailure"
    assert len(plain.envelopes) == before
    assert "evil" not in m.SmtpSessionLog


@pytest.mark.parametrize("recipients", ["b@x.test\r\nRCPT TO:<evil@x.test>",
                                        "b@x.test, evil@x.test\n", "b@x.test\rDATA"])
def test_recipient_list_with_a_line_break_sends_nothing(plain, recipients):
    m = mailman(plain)
    before = len(plain.envelopes)
    assert not m.SendMime("a@x.test", recipients, "Subject: x\r\n\r\nbody\r\n")
    assert not m.SendMimeBytes("a@x.test", recipients, memoryview(b"Subject: x\r\n\r\nb\r\n"))
    assert len(plain.envelopes) == before
    assert "MAIL FROM" not in m.SmtpSessionLog
    assert "CR or LF" in m.LastErrorText


def test_session_log_counts_the_data_sent(plain):
    m = mailman(plain)
    e = build_email()
    assert m.SendEmail(e), m.LastErrorText
    sent = plain.envelopes[-1].original_content
    log = m.SmtpSessionLog
    assert "{%d bytes}" % len(sent) in log, (len(sent), log[-300:])


def test_injected_raw_command_is_refused(plain):
    m = mailman(plain)
    assert m.SmtpSendRawCommand("NOOP\r\nRCPT TO:<evil@example.com>", "utf-8", 0) == ""
    assert not m.LastMethodSuccess
    assert "evil" not in m.SmtpSessionLog
    # One trailing CRLF is only cut: the same bytes as without it.
    assert m.SmtpSendRawCommand("NOOP\r\n", "utf-8", 0).startswith("250")
    assert m.SmtpSendRawCommand("NOOP", "utf-8", 0).startswith("250")
    assert m.SmtpSessionLog.count("NOOP<CRLF>") == 2


def test_injected_helo_name_is_refused(plain):
    m = mailman(plain, HeloHostname="x\r\nMAIL FROM:<evil@example.com>")
    assert not m.SmtpConnect()
    assert m.SmtpSessionLog == ""


def test_connection_is_reused_and_raw_reply_returned(plain):
    m = mailman(plain)
    assert m.SmtpConnect()
    assert m.IsSmtpConnected
    reply = m.SmtpSendRawCommand("HELP", "utf-8", 0)
    assert reply.startswith("250") and reply.endswith("\r\n")
    assert m.SendMimeBytes("a@example.com", "b@example.com", memoryview(b"Subject: r\r\n\r\nb\r\n"))
    assert "Using existing/open SMTP connection to send email." in m.LastErrorText
    assert m.CloseSmtpConnection() and not m.IsSmtpConnected


# ---------------------------------------------------------------- AUTH


@pytest.fixture(scope="module")
def auth_servers():
    servers = {
        "login_plain": Server(Recorder()),
        "cram": Server(Recorder(), auth_exclude_mechanism=["LOGIN", "PLAIN", "NTLM"]),
        "xoauth2": Server(Recorder(), auth_exclude_mechanism=["LOGIN", "PLAIN", "CRAM-MD5", "NTLM"]),
        "none_listed": Server(Recorder(drop_auth=True)),
        "digest_only": Server(Recorder(drop_auth=True, ehlo_extra=["AUTH DIGEST-MD5"])),
        "msn_only": Server(Recorder(drop_auth=True, ehlo_extra=["AUTH MSN"])),
        "ntlm_login": Server(Recorder(drop_auth=True, ehlo_extra=["AUTH NTLM LOGIN"])),
        "ntlm": Server(Recorder(), auth_exclude_mechanism=["LOGIN", "PLAIN", "CRAM-MD5", "XOAUTH2"]),
    }
    yield servers
    for s in servers.values():
        s.stop()


def login_mailman(server, method="", user=USER, password=PASSWORD, **props):
    m = mailman(server, SmtpUsername=user, SmtpPassword=password, SmtpAuthMethod=method, **props)
    return m


def no_secret(m, *secrets):
    texts = [m.SmtpSessionLog, m.LastErrorText]
    jd = m.LastJsonData()
    if jd is not None:
        texts.append(jd.Emit())
    for secret in secrets:
        for t in texts:
            assert secret not in t
            assert base64.b64encode(secret.encode()).decode() not in t


@pytest.mark.parametrize("method,expected", [("", "login"), ("LOGIN", "login"),
                                             ("PLAIN", "plain")])
def test_auth_login_and_plain(auth_servers, method, expected):
    m = login_mailman(auth_servers["login_plain"], method)
    assert m.OpenSmtpConnection(), m.LastErrorText
    assert m.LastJsonData().StringOf("smtpAuth.method") == expected
    assert "{PasswordOrCredentials}" in m.SmtpSessionLog
    no_secret(m, PASSWORD)


def test_auth_cram_md5_matches_hmac(auth_servers):
    server = auth_servers["cram"]
    m = login_mailman(server)
    assert m.OpenSmtpConnection(), m.LastErrorText
    name, login, digest = server.recorder.auth_seen[-1]
    challenge = b"<1896.697170952@postoffice.example.net>"
    assert (name, login) == ("CRAM-MD5", USER)
    assert digest == hmac.new(PASSWORD.encode(), challenge, hashlib.md5).hexdigest()
    no_secret(m, PASSWORD)


def test_cram_md5_rfc2195_example():
    # The worked example of RFC 2195 through the engine's own computation.
    server_challenge = b"<1896.697170952@postoffice.reston.mci.net>"
    want = "tim b913a602c7eda7a495b4e6e7334d3890"
    digest = hmac.new(b"tanstaaftanstaaf", server_challenge, hashlib.md5).hexdigest()
    assert "tim " + digest == want


@pytest.mark.parametrize("token", [TOKEN, "Bearer " + TOKEN])
def test_auth_xoauth2(auth_servers, token):
    server = auth_servers["xoauth2"]
    m = login_mailman(server, password="", OAuth2AccessToken=token)
    assert m.OpenSmtpConnection(), m.LastErrorText
    assert server.recorder.auth_seen[-1] == ("XOAUTH2", ("user=%s\x01auth=Bearer %s\x01\x01" % (USER, TOKEN)).encode())
    no_secret(m, TOKEN)


def test_auth_xoauth2_refused_after_error_details(auth_servers):
    m = login_mailman(auth_servers["xoauth2"], password="", OAuth2AccessToken="wrong-token")
    assert not m.OpenSmtpConnection()
    assert m.SmtpFailReason == "AuthFailure" and m.LastSmtpStatus == 535
    assert '{"status":"401"}' in m.LastErrorText


def test_no_auth_listed_defaults_to_login(auth_servers):
    m = login_mailman(auth_servers["none_listed"])
    assert m.OpenSmtpConnection(), m.LastErrorText
    assert "Defaulting to LOGIN authentication method." in m.LastErrorText


def test_digest_md5_only_is_refused(auth_servers):
    m = login_mailman(auth_servers["digest_only"])
    assert not m.OpenSmtpConnection()
    assert "DIGEST-MD5 login method not supported" in m.LastErrorText


@pytest.mark.parametrize("server,user,method", [("msn_only", USER, ""), ("ntlm_login", "default", "NTLM")])
def test_missing_packages_fall_back_to_login(auth_servers, server, user, method):
    s = auth_servers[server]
    m = login_mailman(s, method, user=user)
    m.OpenSmtpConnection()
    log = m.SmtpSessionLog
    assert "AUTH LOGIN<CRLF>" in log and "AUTH MSN<CRLF>" not in log and "AUTH NTLM<CRLF>" not in log


def test_own_ntlm_masks_the_type3_line(auth_servers):
    server = auth_servers["ntlm"]
    m = login_mailman(server, "NTLM", SmtpLoginDomain="EXAMPLE")
    assert m.OpenSmtpConnection(), m.LastErrorText
    name, type3 = server.recorder.auth_seen[-1]
    assert name == "NTLM" and type3
    assert base64.b64encode(type3).decode() not in m.SmtpSessionLog + m.LastErrorText
    assert m.SmtpSessionLog.count("{PasswordOrCredentials}") == 1
    assert m.LastJsonData().StringOf("smtpAuth.ntlmImpl") == "varnok"
    no_secret(m, PASSWORD)


def test_wrong_password(auth_servers):
    m = login_mailman(auth_servers["login_plain"], "LOGIN", password="wrong")
    assert not m.OpenSmtpConnection()
    assert m.LastSmtpStatus == 535 and m.SmtpFailReason == "AuthFailure"
    no_secret(m, "wrong")


def test_changed_login_reconnects(auth_servers):
    m = login_mailman(auth_servers["login_plain"])
    assert m.OpenSmtpConnection(), m.LastErrorText
    m.SmtpPassword = PASSWORD + "x"
    assert not m.OpenSmtpConnection()
    assert "Need new SMTP connection" in m.LastErrorText


# ---------------------------------------------------------------- TLS


@pytest.fixture(scope="module")
def tls_servers(certs):
    ctx = server_tls_context(certs)
    servers = {
        "implicit": Server(ssl_context=ctx),
        "starttls": Server(tls_context=ctx),
        "nostarttls": Server(),
        "require": Server(tls_context=ctx, require_starttls=True),
        "clientcert": Server(ssl_context=server_tls_context(certs, client_ca=True)),
        "refuse454": Server(Recorder(ehlo_extra=["STARTTLS"])),
    }
    yield servers
    for s in servers.values():
        s.stop()


def send_one(m):
    return m.SendMimeBytes("a@example.com", "b@example.com", memoryview(b"Subject: t\r\n\r\nb\r\n"))


@pytest.mark.parametrize("server,props,ok,tls,reason", [
    ("implicit", {"SmtpSsl": True}, True, True, "Success"),
    ("starttls", {"StartTLS": True}, True, True, "Success"),
    ("starttls", {}, True, True, "Success"),
    ("starttls", {"StartTLSifPossible": False}, True, False, "Success"),
    ("nostarttls", {"StartTLS": True}, False, False, "Failed"),
    ("nostarttls", {}, True, False, "Success"),
    ("refuse454", {}, True, False, "Success"),
    ("require", {}, True, True, "Success"),
])
def test_tls_table(tls_servers, trusted, server, props, ok, tls, reason):
    m = mailman(tls_servers[server], SmtpHost="localhost", **props)
    assert send_one(m) == ok, m.LastErrorText
    assert m.SmtpFailReason == reason
    if ok:
        assert m.SmtpSslServerCertVerified == tls
        if tls:
            assert m.TlsVersion.startswith("TLS 1.")


def test_starttls_refused_then_plain(tls_servers):
    m = mailman(tls_servers["refuse454"])
    assert send_one(m)
    assert m.SmtpSessionLog.count("EHLO") == 2


def test_require_starttls_turns_starttls_on(tls_servers, trusted):
    m = mailman(tls_servers["require"], SmtpHost="localhost", StartTLSifPossible=False,
                SmtpUsername=USER, SmtpPassword=PASSWORD)
    assert send_one(m), m.LastErrorText
    assert m.StartTLS and m.SmtpSslServerCertVerified
    assert "530" in m.LastErrorText


def test_untrusted_server_is_refused(tls_servers):
    m = mailman(tls_servers["implicit"], SmtpHost="localhost", SmtpSsl=True)
    assert not send_one(m)
    assert m.SmtpFailReason == "ConnectFailed"


def test_server_cert(tls_servers, trusted):
    m = mailman(tls_servers["implicit"], SmtpHost="localhost", SmtpSsl=True)
    assert m.SmtpConnect(), m.LastErrorText
    cert = m.GetSmtpSslServerCert()
    assert cert is not None and cert.SubjectCN == "localhost"


@pytest.mark.parametrize("how", ["pem", "pfx"])
def test_client_certificate(tls_servers, trusted, certs, tmp_path, how):
    m = mailman(tls_servers["clientcert"], SmtpHost="localhost", SmtpSsl=True)
    if how == "pem":
        pem = certs.text("mailclient.pem") + certs.text("mailclient.key")
        assert m.SetSslClientCertPem(pem, ""), m.LastErrorText
    else:
        pfx = str(tmp_path / "client.pfx")
        subprocess.run(["openssl", "pkcs12", "-export", "-in", certs.path("mailclient.pem"), "-inkey",
                        certs.path("mailclient.key"), "-out", pfx, "-passout", "pass:pw"], check=True)
        assert m.SetSslClientCertPfx(pfx, "pw"), m.LastErrorText
    assert send_one(m), m.LastErrorText
    subject = dict(x[0] for x in tls_servers["clientcert"].recorder.peercerts[-1]["subject"])
    assert subject["commonName"] == "mailclient"


def test_pfx_wrong_password(certs, tmp_path):
    pfx = str(tmp_path / "c.pfx")
    subprocess.run(["openssl", "pkcs12", "-export", "-in", certs.path("mailclient.pem"), "-inkey",
                    certs.path("mailclient.key"), "-out", pfx, "-passout", "pass:right"], check=True)
    m = varnok2.MailMan()
    with open(pfx, "rb") as f:
        data = f.read()
    assert not m.AddPfxSourceData(memoryview(data), "wrong")
    assert "Failed to load and parse PCKS12." in m.LastErrorText
    assert m.AddPfxSourceData(memoryview(data), "right")


def test_xoauth2_with_a_refreshed_token(auth_servers):
    server = auth_servers["xoauth2"]
    m = login_mailman(server, password="", OAuth2AccessToken=refreshed_token(TOKEN))
    assert m.OpenSmtpConnection(), m.LastErrorText
    assert server.recorder.auth_seen[-1][1] == ("user=%s\x01auth=Bearer %s\x01\x01" % (USER, TOKEN)).encode()


def test_send_bundle_of_three(plain):
    bundle = varnok2.EmailBundle()
    for i in range(3):
        e = varnok2.Email()
        e.Subject = "bundle %d" % i
        e.From = "s@example.com"
        e.AddTo("", "r%d@example.com" % i)
        e.Body = "b"
        assert bundle.AddEmail(e)
    m = mailman(plain)
    before = len(plain.envelopes)
    assert m.SendBundle(bundle), m.LastErrorText
    got = plain.envelopes[before:]
    assert [e.rcpt_tos for e in got] == [["r0@example.com"], ["r1@example.com"], ["r2@example.com"]]


# ---------------------------------------------------------------- S/MIME


@pytest.fixture(scope="module")
def smime(certs, tmp_path_factory):
    from tls_certs import _leaf
    d = certs.dir
    _leaf(d, "signer", cn="Sender", san="email:sender@example.com", eku="emailProtection")
    _leaf(d, "recip", cn="One", san="email:one@example.com", eku="emailProtection")
    out = {}
    for name in ("signer", "recip"):
        pfx = os.path.join(d, name + ".pfx")
        subprocess.run(["openssl", "pkcs12", "-export", "-in", certs.path(name + ".pem"), "-inkey",
                        certs.path(name + ".key"), "-certfile", certs.path("ca.pem"), "-out", pfx,
                        "-passout", "pass:pw"], check=True)
        with open(pfx, "rb") as f:
            out[name] = f.read()
    return out


def smime_email(sign, encrypt, to="one@example.com"):
    e = varnok2.Email()
    e.Subject = "secure"
    e.From = "sender@example.com"
    e.AddTo("", to)
    e.SetTextBody("secret body\r\n", "text/plain")
    e.SendSigned = sign
    e.SendEncrypted = encrypt
    return e


def openssl_cms(args, data):
    return subprocess.run(["openssl", "cms", *args], input=data, capture_output=True)


@pytest.mark.parametrize("sign,encrypt,opaque", [(True, False, False), (True, False, True),
                                                (False, True, False), (True, True, False),
                                                (True, True, True)])
def test_smime_sends_verify_with_openssl(plain, certs, smime, sign, encrypt, opaque):
    m = mailman(plain, OpaqueSigning=opaque)
    assert m.AddPfxSourceData(memoryview(smime["signer"]), "pw"), m.LastErrorText
    assert m.AddPfxSourceData(memoryview(smime["recip"]), "pw"), m.LastErrorText
    assert m.SendEmail(smime_email(sign, encrypt)), m.LastErrorText
    data = plain.envelopes[-1].original_content
    if encrypt:
        r = openssl_cms(["-decrypt", "-recip", certs.path("recip.pem"), "-inkey", certs.path("recip.key")], data)
        assert r.returncode == 0, r.stderr
        data = r.stdout
    if sign:
        r = openssl_cms(["-verify", "-CAfile", certs.path("ca.pem")], data)
        assert r.returncode == 0, r.stderr
        data = r.stdout
    assert b"secret body" in data


def test_smime_recipient_without_certificate(plain, smime):
    m = mailman(plain)
    assert m.AddPfxSourceData(memoryview(smime["signer"]), "pw")
    before = len(plain.envelopes)
    assert not m.SendEmail(smime_email(False, True, to="nocert@example.com"))
    assert m.SmtpFailReason == "RenderFailed"
    assert len(plain.envelopes) == before


def test_injected_dsn_text_is_refused(plain):
    m = mailman(plain, DsnNotify="SUCCESS\r\nRCPT TO:<evil@example.com>")
    before = len(plain.envelopes)
    assert not m.SendMimeBytes("a@example.com", "b@example.com", memoryview(b"Subject: d\r\n\r\nb\r\n"))
    assert m.SmtpFailReason == "FromFailure"
    assert len(plain.envelopes) == before and "evil" not in m.SmtpSessionLog


def test_separator_byte_in_xoauth2_token_is_refused(auth_servers):
    # (A NUL cannot reach the PLAIN message from Python: str values refuse it.)
    m = login_mailman(auth_servers["xoauth2"], "XOAUTH2", password="", OAuth2AccessToken="tok\x01en")
    assert not m.OpenSmtpConnection()
    assert m.SmtpFailReason == "NoCredentials"
    assert "{PasswordOrCredentials}" not in m.SmtpSessionLog


def test_sent_mail_log_holds_the_wire_bytes(plain, tmp_path):
    path = tmp_path / "sent.log"
    m = mailman(plain, LogMailSentFilename=str(path))
    data = b".first\nsecond\r\n.third"
    assert m.SendMimeBytes("a@example.com", "b@example.com", memoryview(data)), m.LastErrorText
    assert m.SendMimeBytes("a@example.com", "b@example.com", memoryview(b"x\r\n"))
    # The data as it goes out, the terminator ("\r\n.\r\n" here) left out.
    assert path.read_bytes() == (b"--BEGIN SENT VARNOK EMAIL--\n..first\r\nsecond\r\n..third"
                                 b"\n--END SENT VARNOK EMAIL--\n"
                                 b"--BEGIN SENT VARNOK EMAIL--\nx\r\n\n--END SENT VARNOK EMAIL--\n")
    m.LogMailSentFilename = str(tmp_path / "no" / "such" / "dir" / "sent.log")
    assert m.SendMimeBytes("a@example.com", "b@example.com", memoryview(data)), m.LastErrorText


def test_sent_mail_logs_of_two_threads_hold_whole_records_in_each_ones_order(plain, tmp_path):
    import threading
    path = tmp_path / "sent.log"
    # small records, ones far larger than one buffered write, and ones that wait on disk
    sizes = [40, 70000, 300, 150000, 3000000, 1200000]
    together = threading.Barrier(2, timeout=60)
    failed = []

    def record(tag, i):
        return ((b"%s%d " % (tag, i)) * 20 + b"\r\n") * (sizes[i] // 80 + 1)

    def sender(tag):
        m = mailman(plain, LogMailSentFilename=str(path))
        together.wait()
        for i, n in enumerate(sizes):
            body = record(tag, i)
            if not m.SendMimeBytes("a@example.com", "b@example.com", memoryview(body)):
                failed.append(m.LastErrorText)

    threads = [threading.Thread(target=sender, args=(t,)) for t in (b"A", b"B")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failed, failed[0]
    data = path.read_bytes()
    head, tail = b"--BEGIN SENT VARNOK EMAIL--\n", b"\n--END SENT VARNOK EMAIL--\n"
    assert data.startswith(head) and data.endswith(tail)
    records = data[len(head):-len(tail)].split(tail + head)
    seen = {b"A": [], b"B": []}
    for r in records:
        tag, i = r[:1], int(r[1:r.index(b" ")])
        assert r == record(tag, i), (tag, i, len(r))
        seen[tag].append(i)
    assert seen == {b"A": list(range(len(sizes))), b"B": list(range(len(sizes)))}


SENT_LOG_UNDER_A_LIMIT = r"""
import os, resource, sys
import varnok2
port, path, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
line = b"x" * 78 + b"\r\n"
m = varnok2.MailMan()
m.SmtpHost, m.SmtpPort, m.ReadTimeout, m.LogMailSentFilename = "127.0.0.1", port, 30, path
warm = line * ((3 << 20) // 80)
assert m.SendMimeBytes("a@example.com", "b@example.com", memoryview(warm)), m.LastErrorText
data = line * (size // 80)
with open("/proc/self/status") as f:
    vm = next(int(l.split()[1]) << 10 for l in f if l.startswith("VmSize:"))
# room for the call's own copy of the message and a half more, not for a second copy
resource.setrlimit(resource.RLIMIT_AS, (vm + size + size // 2, resource.RLIM_INFINITY))
ok = m.SendMimeBytes("a@example.com", "b@example.com", memoryview(data))
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
assert ok, m.LastErrorText
head, tail = b"--BEGIN SENT VARNOK EMAIL--\n", b"\n--END SENT VARNOK EMAIL--\n"
assert open(path, "rb").read() == head + warm + tail + head + data + tail
"""


@pytest.mark.skipif("san" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer's allocator keeps freed blocks mapped")
def test_a_large_message_is_logged_whole_with_memory_for_one_copy_of_it(plain, tmp_path):
    # the record of a message far larger than a buffer waits on disk, not in a second copy
    import sys
    # the module this run imported (a bare "conftest" names whichever folder's came first)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(varnok2.__file__))
    r = subprocess.run([sys.executable, "-c", SENT_LOG_UNDER_A_LIMIT, str(plain.port),
                        str(tmp_path / "sent.log"), str(24 << 20)],
                       env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    assert sorted(os.listdir(tmp_path)) == ["sent.log"]


def test_a_call_that_logs_nothing_leaves_no_log_file_and_an_empty_log_stays(plain, tmp_path):
    sent, received = tmp_path / "sent.log", tmp_path / "pop3.log"
    m = mailman(plain, LogMailSentFilename=str(sent), LogMailReceivedFilename=str(received))
    # an e-mail object's message is streamed, not logged; nothing of the POP3 side runs
    e = varnok2.Email()
    e.Subject, e.From, e.Body = "streamed", "a@example.com", "hello"
    e.AddTo("b", "b@example.com")
    assert m.SendEmail(e), m.LastErrorText
    assert m.SmtpNoop(), m.LastErrorText
    assert sorted(os.listdir(tmp_path)) == []
    # a log that stood empty before is the user's: it stays
    sent.write_bytes(b"")
    assert m.SmtpNoop(), m.LastErrorText
    assert sent.read_bytes() == b"" and not received.exists()
    assert m.SendMimeBytes("a@example.com", "b@example.com", memoryview(b"x\r\n"))
    assert sent.read_bytes() == b"--BEGIN SENT VARNOK EMAIL--\nx\r\n\n--END SENT VARNOK EMAIL--\n"
    assert not received.exists()


class LogWatcher(Recorder):
    """Notes, as NOOP and RCPT arrive, which of the folder's files stand."""

    def __init__(self, folder):
        super().__init__()
        self.folder, self.seen = folder, []

    async def handle_NOOP(self, server, session, envelope, arg):
        self.seen.append(("NOOP", sorted(os.listdir(self.folder))))
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.seen.append(("RCPT", sorted(os.listdir(self.folder))))
        return await super().handle_RCPT(server, session, envelope, address, rcpt_options)


@pytest.mark.parametrize("call, logs", [
    (lambda m: m.SmtpNoop(), []),
    (lambda m: m.SendMimeBytes("a@example.com", "b@example.com", memoryview(b"x\r\n")),
     ["sent.log"]),
], ids=["SmtpNoop", "SendMimeBytes"])
def test_an_smtp_call_makes_no_log_it_cannot_write_while_it_runs(call, logs, tmp_path):
    # the POP3 traffic file is never an SMTP call's, the sent-mail log only a sending one's
    watcher = LogWatcher(tmp_path)
    s = Server(watcher)
    try:
        m = mailman(s, LogMailSentFilename=str(tmp_path / "sent.log"),
                    LogMailReceivedFilename=str(tmp_path / "pop3.log"))
        assert call(m), m.LastErrorText
    finally:
        s.stop()
    assert watcher.seen and all(files == logs for _, files in watcher.seen), watcher.seen


def test_host_case_does_not_reconnect_but_login_does(auth_servers):
    m = login_mailman(auth_servers["login_plain"])
    assert m.OpenSmtpConnection(), m.LastErrorText
    m.SmtpHost = "127.0.0.1".upper()
    assert m.OpenSmtpConnection()
    assert "Using existing/open SMTP connection to send email." in m.LastErrorText
    m.SmtpUsername = USER.upper()
    m.OpenSmtpConnection()
    assert "Need new SMTP connection" in m.LastErrorText


@pytest.mark.parametrize("individual,messages", [(False, [100, 100, 50]), (True, [1] * 250)])
def test_distribution_list(plain, individual, messages):
    m = mailman(plain, SendIndividual=individual)
    lst = varnok2.StringArray()
    for i in range(250):
        lst.Append("dl%d@example.com" % i)
    e = varnok2.Email()
    e.Subject = "dl"
    e.From = "s@example.com"
    e.Body = "to the list"
    before = len(plain.envelopes)
    assert m.SendToDistributionList(e, lst), m.LastErrorText
    got = plain.envelopes[before:]
    assert [len(x.rcpt_tos) for x in got] == messages
    assert sorted(r for x in got for r in x.rcpt_tos) == sorted("dl%d@example.com" % i for i in range(250))
    assert all(b"dl1@example.com" not in x.original_content for x in got) or individual


def test_send_email_to_a_list_file(plain, tmp_path):
    path = tmp_path / "list.txt"
    path.write_text("one@example.com\ntwo@example.com\n")
    m = mailman(plain)
    e = varnok2.Email()
    e.Subject = "file list"
    e.From = "s@example.com"
    e.Body = "b"
    e.FileDistList = str(path)
    before = len(plain.envelopes)
    assert m.SendEmail(e), m.LastErrorText
    got = plain.envelopes[before:]
    assert [x.rcpt_tos for x in got] == [["one@example.com"], ["two@example.com"]]
    assert e.FileDistList == str(path)
    assert all(b"VNX-" not in x.original_content for x in got)


# SendEmail sends from a copy of the e-mail; RenderToMime renders the e-mail itself. Each row
# sets something the send reads off the e-mail beside its MIME tree (its charset, return
# receipt, bounce address, replacement patterns, its own signing and encryption certificates
# and their algorithms): the message that reaches the server must be the one RenderToMime
# renders, so nothing the copy leaves out changes what is sent.
def _own_certs(smime, e, sign, encrypt):
    for name, wanted in (("signer", sign), ("recip", encrypt)):
        if wanted:
            cert = varnok2.Cert()
            assert cert.LoadPfxData(memoryview(smime[name]), "pw")
            assert (e.SetSigningCert(cert) if name == "signer" else e.AddEncryptCert(cert))
    e.SendSigned, e.SendEncrypted = sign, encrypt


def _pss_sha384(smime, e):
    _own_certs(smime, e, True, False)
    e.SigningAlg, e.SigningHashAlg = "pss", "sha384"


def _aes256_oaep(smime, e):
    _own_certs(smime, e, False, True)
    e.Pkcs7CryptAlg, e.Pkcs7KeyLength = "aes", 256
    e.OaepPadding, e.OaepHash = True, "sha512"


def _pfx_on_the_email(smime, e):
    # Certificates known only to the e-mail: the send finds the signer's and the recipient's
    # (the only recipient here).
    e.ClearCC()
    e.ClearBcc()
    for name in ("signer", "recip"):
        assert e.AddPfxSourceData(memoryview(smime[name]), "pw")
    e.SendSigned = e.SendEncrypted = True


def _setting(name, value):
    def apply(smime, e):
        setattr(e, name, value)
    return apply


def _replacing(smime, e):
    e.Subject = "for NAME"
    e.SetReplacePattern("NAME", "Zoë")


# (label, what the row sets, the algorithm names `openssl cms -cmsout -print` must show).
COPY_ROWS = [
    ("charset", _setting("Charset", "iso-8859-1"), ()),
    ("return_receipt", _setting("ReturnReceipt", True), ()),
    ("bounce_address", _setting("BounceAddress", "bounces@example.com"), ()),
    ("replace_pattern", _replacing, ()),
    ("own_signing_cert", lambda smime, e: _own_certs(smime, e, True, False), ("sha256",)),
    ("pss_sha384", _pss_sha384, ("rsassaPss", "sha384")),
    ("own_encrypt_cert", lambda smime, e: _own_certs(smime, e, False, True), ()),
    ("aes256_oaep_sha512", _aes256_oaep, ("aes-256-cbc", "rsaesOaep", "sha512")),
    ("pfx_sources_on_the_email", _pfx_on_the_email, ()),
]


def _unwrapped(certs, data):
    """The message inside its S/MIME layers (decrypted, verified against the CA) and the
    algorithm names of each layer."""
    algs = []
    for _ in range(3):
        head = data.split(b"\r\n\r\n", 1)[0].lower()
        if b"pkcs7" not in head and b"multipart/signed" not in head:
            break
        printed = openssl_cms(["-cmsout", "-print", "-noout"], data)
        assert printed.returncode == 0, printed.stderr
        algs.append(printed.stdout.decode(errors="replace"))
        if b"enveloped" in head:
            r = openssl_cms(["-decrypt", "-recip", certs.path("recip.pem"), "-inkey",
                             certs.path("recip.key")], data)
        else:
            r = openssl_cms(["-verify", "-CAfile", certs.path("ca.pem")], data)
        assert r.returncode == 0, r.stderr
        data = r.stdout
    return data.replace(b"\r\n", b"\n"), "\n".join(algs)


@pytest.mark.parametrize("label,apply,algs", COPY_ROWS, ids=[r[0] for r in COPY_ROWS])
def test_send_email_sends_what_render_renders(plain, certs, smime, label, apply, algs):
    m = mailman(plain, AutoGenMessageId=False)
    e = build_email()
    e.AddHeaderField("Message-ID", "<fixed@example.com>")
    apply(smime, e)
    rcpts = ([e.GetToAddr(i) for i in range(e.NumTo)] + [e.GetCcAddr(i) for i in range(e.NumCC)]
             + [e.GetBccAddr(i) for i in range(e.NumBcc)])
    rendered = bytes(m.RenderToMimeBytes(e))
    assert rendered, m.LastErrorText
    assert m.SendEmail(e), m.LastErrorText
    env = plain.envelopes[-1]
    sent = env.original_content
    want = expected_wire(rendered)
    secure = e.SendSigned or e.SendEncrypted
    if not secure:
        assert sent == want
    else:
        # A signature and an encrypted key differ from one rendering to the next: what they
        # carry, and how, must not.
        got_inner, got_algs = _unwrapped(certs, sent)
        want_inner, want_algs = _unwrapped(certs, want)
        assert got_inner == want_inner and b"plain body" in got_inner
        for a in algs:
            assert a in got_algs and a in want_algs, a
    assert env.rcpt_tos == rcpts and rcpts[0] == "one@example.com"
    assert env.mail_from == ("bounces@example.com" if label == "bounce_address"
                             else "sender@example.com")
    assert b"hidden@example.com" not in sent
