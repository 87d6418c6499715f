"""MailMan's settings: defaults, the setter rules, AutoFix and the TLS-mode rule, the
POP3 members without a host, and the frame's argument checks."""
import pytest
import varnok2


def test_defaults():
    m = varnok2.MailMan()
    assert (m.SmtpHost, m.SmtpPort, m.MailPort, m.ReadTimeout, m.SendBufferSize) == \
        ("localhost", 25, 110, 30, 32767)
    assert m.SmtpFailReason == "Success"
    assert (m.P7mEncryptAttachFilename, m.P7mSigAttachFilename, m.P7sSigAttachFilename) == \
        ("smime.p7m", "smime.p7m", "smime.p7s")
    for name in ("AutoFix", "AutoGenMessageId", "SmtpPipelining", "AutoUnwrapSecurity",
                 "EmbedCertChain", "IncludeRootCert", "SendIndividual", "ImmediateDelete",
                 "StartTLSifPossible", "RequireSslCertVerify", "LastMethodSuccess"):
        assert getattr(m, name) is True, name
    for name in ("AllOrNone", "AutoSmtpRset", "OpaqueSigning", "SmtpSsl", "StartTLS", "PopSsl",
                 "Pop3Stls", "Pop3SPA", "UseApop", "ResetDateOnLoad", "IsSmtpConnected",
                 "IsPop3Connected", "SmtpSslServerCertVerified", "Pop3SslServerCertVerified"):
        assert getattr(m, name) is False, name
    for name in ("MaxCount", "SizeLimit", "LastSmtpStatus", "Pop3SessionId", "ConnectFailReason"):
        assert getattr(m, name) == 0, name
    for name in ("SmtpUsername", "SmtpPassword", "SmtpAuthMethod", "MailHost", "PopUsername",
                 "PopPassword", "DsnEnvid", "DsnNotify", "DsnRet", "HeloHostname", "Filter",
                 "LogMailSentFilename", "LogMailReceivedFilename", "SmtpSessionLog",
                 "Pop3SessionLog", "OAuth2AccessToken", "LastSendQFilename"):
        assert getattr(m, name) == "", name
    assert varnok2.MailMan(1, 2).SmtpHost == "localhost"


def test_host_normalisation():
    m = varnok2.MailMan()
    m.SmtpHost = " HTTPS://Mail.EXAMPLE.com/ "
    m.MailHost = " HTTPS://Mail.EXAMPLE.com/ "
    assert m.SmtpHost == "mail.example.com"
    assert m.MailHost == "mail.example.com/"


@pytest.mark.parametrize("value,expected", [("login plain", "LOGIN"), ("plain ntlm", "PLAIN"),
                                            ("cram-md5", "CRAM-MD5"), ("cram-md5 xoauth2", ""),
                                            (" xoauth2 ", "XOAUTH2")])
def test_auth_method_setter(value, expected):
    m = varnok2.MailMan()
    m.SmtpAuthMethod = value
    assert m.SmtpAuthMethod == expected


@pytest.mark.parametrize("value,expected", [(0, 65535), (-5, 65535), (100, 300), (5000000, 3000000),
                                            (4096, 4096)])
def test_send_buffer_size(value, expected):
    m = varnok2.MailMan()
    m.SendBufferSize = value
    assert m.SendBufferSize == expected


def test_ports_timeouts_passwords():
    m = varnok2.MailMan()
    m.SmtpPort = 0
    m.MailPort = 0
    assert (m.SmtpPort, m.MailPort) == (25, 110)
    m.SmtpPort = 587
    assert m.SmtpPort == 587
    m.ReadTimeout = 45
    assert m.ReadTimeout == 45
    m.PopPassword = " pw "
    m.SmtpPassword = " pw "
    assert (m.PopPassword, m.SmtpPassword) == ("pw", " pw ")
    assert m.PopPasswordBase64 == "cHc="
    m.PopPasswordBase64 = "bmV3"
    assert m.PopPassword == "new"
    m.LogMailReceivedFilename = "   "
    assert m.LogMailReceivedFilename == ""
    m.OAuth2AccessToken = "tok"
    assert m.OAuth2AccessToken == "tok"


def test_set_password_from_secure_string():
    m = varnok2.MailMan()
    s = varnok2.SecureString()
    assert s.Append(" secret ")
    assert m.SetPassword("POP3", s) and m.PopPassword == " secret "
    assert m.SetPassword("smtp", s) and m.SmtpPassword == " secret "
    assert m.SetPassword("", s)


def test_so_sndbuf_opens_its_log_context():
    m = varnok2.MailMan()
    m.SoSndBuf = 65536
    assert "put_SoSndBuf" in m.LastErrorText
    assert m.SoSndBuf == 65536


def test_type_errors():
    m = varnok2.MailMan()
    with pytest.raises(TypeError):
        m.SendEmail("not an email")
    with pytest.raises(TypeError):
        m.SmtpPort = "25"
    assert m.SmtpPort == 25


@pytest.mark.parametrize("name,args", [
    ("FetchEmail", ("uidl",)), ("CopyMail", ()), ("Pop3BeginSession", ()), ("GetUidls", ()),
    ("FetchMime", ("uidl",)),
])
def test_pop3_members_without_a_host(name, args):
    m = varnok2.MailMan()
    r = getattr(m, name)(*args)
    assert not r
    assert "No POP3 hostname specified for connect." in m.LastErrorText


def test_check_mail_leaves_last_method_success():
    m = varnok2.MailMan()
    assert m.CheckMail() == -1
    assert m.LastMethodSuccess


AUTOFIX = [
    # (port, SmtpSsl, StartTLS) before -> after, with AutoFix on
    ((110, False, False), (25, False, False)),
    ((143, False, False), (25, False, False)),
    ((465, False, True), (465, True, False)),
    ((25, True, False), (25, False, True)),
    ((587, True, False), (587, True, False)),
    ((2525, True, True), (2525, True, True)),
]


@pytest.mark.parametrize("before,after", AUTOFIX)
def test_autofix_table(before, after):
    m = varnok2.MailMan()
    m.SmtpHost = "127.0.0.1"
    m.ConnectTimeout = 1
    m.SmtpPort, m.SmtpSsl, m.StartTLS = before
    m.VerifySmtpConnection()
    assert (m.SmtpPort, m.SmtpSsl, m.StartTLS) == after


def test_autofix_off_keeps_settings():
    m = varnok2.MailMan()
    m.AutoFix = False
    m.SmtpHost = "127.0.0.1"
    m.ConnectTimeout = 1
    m.SmtpPort = 110
    m.VerifySmtpConnection()
    assert m.SmtpPort == 110


def test_autofix_587_provider_rule(monkeypatch):
    monkeypatch.setenv("VARNOK2_MAIL_AUTOFIX_587_HOSTS", "provider.test")
    m = varnok2.MailMan()
    m.SmtpHost = "smtp.provider.test"
    m.ConnectTimeout = 1
    m.SmtpPort, m.SmtpSsl = 587, True
    m.VerifySmtpConnection()
    assert (m.SmtpSsl, m.StartTLS) == (False, True)
    assert "AutoFix: SMTP port 587 requires explicit SSL/TLS for this mail server." in m.LastErrorText


@pytest.mark.parametrize("port,ssl_after,starttls_after", [(465, True, False), (587, False, True)])
def test_tls_mode_rule(port, ssl_after, starttls_after):
    m = varnok2.MailMan()
    m.AutoFix = False
    m.SmtpHost = "127.0.0.1"
    m.SmtpPort = port
    m.ConnectTimeout = 1
    m.SmtpSsl = m.StartTLS = True
    assert not m.SendMime("a@example.com", "b@example.com", "Subject: x\r\n\r\nb\r\n")
    assert (m.SmtpSsl, m.StartTLS) == (ssl_after, starttls_after)


def test_refusals_before_any_traffic():
    m = varnok2.MailMan()
    assert not m.SendMime("a@example.com", "", "x")
    assert m.SmtpFailReason == "NoRecipients"
    assert not m.SendMimeBytes("a@example.com", "", memoryview(b"Subject: s\r\n\r\nb"))
    assert m.SmtpFailReason == "NoRecipients" and "MIME_header" in m.LastErrorText
    assert not m.IsSmtpConnected
    lst = varnok2.StringArray()
    assert not m.SendToDistributionList(varnok2.Email(), lst)
    assert m.SmtpFailReason == "Failed"


def test_ssh_members_without_tunnel():
    m = varnok2.MailMan()
    assert m.SshCloseTunnel()
    assert not m.SshAuthenticatePw("u", "p")
    assert "Failed." in m.LastErrorText
    assert not m.UseSsh(varnok2.Ssh())
    assert "No SSH transport exists (the SSH object was not connected to an SSH server)." in m.LastErrorText
    assert not m.UseSshTunnel(varnok2.Socket())
    assert "No SSH tunnel established in the passed-in socket." in m.LastErrorText
    assert "UseSshChannel" in m.LastErrorText


def test_load_task_caller_of_foreign_task():
    m = varnok2.MailMan()
    assert m.LoadTaskCaller(varnok2.Task()) is None


def test_mx_lookup_of_empty_input():
    m = varnok2.MailMan()
    assert m.MxLookup("") == ""
    assert "Invalid email address, cannot parse domain." in m.LastErrorText
    assert m.MxLookupAll("") is None
    assert "Invalid email address" not in m.LastErrorText
