"""Queue files of the Sendrove service: the name and mode SendQ2 writes, the x- fields in
their order (read by Python's email), the enciphered fields (deciphered with
python3-cryptography), and LoadQueuedEmail restoring the settings and the blind copy."""
import base64
import email
import email.policy
import hashlib
import os
import re
import stat

import pytest
import varnok2

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PASS_PHRASE = b"vq7snd2"
ORDER = ["x-sendMime", "x-from", "x-bounceAddr", "x-recipients", "x-smtpPort", "x-smtpHost",
         "x-smtpUsername", "x-smtpPassword", "x-smtpDomain", "x-smtpAuthMethod",
         "x-sendIndividual", "x-startTls", "x-ssl", "x-autoGenMsgId", "x-clientIpAddr",
         "x-heloHostname", "x-dsnNotify", "x-dsnEnvid", "x-dsnRet", "x-socksVersion",
         "x-socksPort", "x-socksUsername", "x-socksPassword", "x-socksHostname",
         "x-httpProxyPort", "x-httpProxyAuthMethod", "x-httpProxyUsername", "x-httpProxyHostname",
         "x-httpProxyPassword", "x-SENDROVE-Version"]
SECRET = {"x-smtpPort", "x-smtpHost", "x-smtpUsername", "x-smtpPassword", "x-smtpDomain",
          "x-smtpAuthMethod", "x-socksPassword", "x-httpProxyPassword"}


def decipher(text, phrase=PASS_PHRASE):
    raw = base64.b64decode(text)
    key = hashlib.md5(phrase).digest()
    d = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    data = d.update(raw) + d.finalize()
    outer = padding.PKCS7(128).unpadder()
    data = outer.update(data) + outer.finalize()
    inner = padding.PKCS7(128).unpadder()
    return (inner.update(data) + inner.finalize()).decode()


def configured():
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort = "smtp.example.test", 2525
    m.SmtpUsername, m.SmtpPassword = "queue-user", "Qu3ue-secret"
    m.SmtpLoginDomain, m.SmtpAuthMethod = "DOM", "login"
    m.HeloHostname, m.DsnNotify, m.DsnEnvid, m.DsnRet = "helo.test", "SUCCESS", "env-1", "HDRS"
    m.ClientIpAddress = "127.0.0.1"
    m.SocksVersion, m.SocksPort, m.SocksHostname = 5, 1080, "socks.test"
    m.SocksUsername, m.SocksPassword = "su", "socks-pw"
    m.HttpProxyHostname, m.HttpProxyPort = "proxy.test", 3128
    m.HttpProxyUsername, m.HttpProxyPassword, m.HttpProxyAuthMethod = "pu", "proxy-pw", "Basic"
    return m


def new_email():
    e = varnok2.Email()
    e.Subject = "queued"
    e.From = "Sender <sender@example.test>"
    e.AddTo("To One", "to@example.test")
    e.AddCC("", "cc@example.test")
    e.AddBcc("", "hidden@example.test")
    e.Body = "queued body\r\n"
    return e


def test_sendq2_writes_the_format(tmp_path):
    m = configured()
    assert m.SendQ2(new_email(), str(tmp_path)), m.LastErrorText
    path = m.LastSendQFilename
    name = os.path.basename(path)
    assert re.fullmatch(r"e_\d{8}_\d{6}_[0-9a-f]{6}[0-9a-f]{3}[0-9A-F]{8}\.eml", name), name
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert os.listdir(tmp_path) == [name]
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    # The queue fields come first, in the table's order; the message's own fields follow.
    assert msg.keys()[:len(ORDER)] == ORDER
    for k in SECRET:
        assert decipher(msg[k]) == {
            "x-smtpPort": "2525", "x-smtpHost": "smtp.example.test", "x-smtpUsername": "queue-user",
            "x-smtpPassword": "Qu3ue-secret", "x-smtpDomain": "DOM", "x-smtpAuthMethod": "LOGIN",
            "x-socksPassword": "socks-pw", "x-httpProxyPassword": "proxy-pw"}[k]
    assert msg["x-recipients"] == "to@example.test,cc@example.test,hidden@example.test"
    assert msg["x-sendIndividual"] == "yes" and msg["x-from"] == "sender@example.test"
    assert msg["Subject"] == "queued"
    assert "Qu3ue-secret" not in m.LastErrorText and "****" in m.LastErrorText


def test_cipher_lengths(tmp_path):
    for value, length in (("abc", 44), ("0123456789abcdef", 64)):
        m = varnok2.MailMan()
        m.SmtpHost = value
        assert m.SendQ2(new_email(), str(tmp_path / ("q-%d.eml" % length))), m.LastErrorText
        msg = email.message_from_bytes(open(m.LastSendQFilename, "rb").read(),
                                       policy=email.policy.compat32)
        assert len(msg["x-smtpHost"]) == length
        assert decipher(msg["x-smtpHost"]) == value


def test_pass_phrase_is_a_setting(tmp_path, monkeypatch):
    # The service's own phrase unless VARNOK2_MAIL_QUEUE_PASSPHRASE names another; a file
    # enciphered under one phrase keeps its fields from a reader under the other.
    monkeypatch.setenv("VARNOK2_MAIL_QUEUE_PASSPHRASE", "site-phrase")
    m = varnok2.MailMan()
    m.SmtpHost = "smtp.example.test"
    assert m.SendQ2(new_email(), str(tmp_path / "q.eml")), m.LastErrorText
    msg = email.message_from_bytes(open(str(tmp_path / "q.eml"), "rb").read(),
                                   policy=email.policy.compat32)
    assert decipher(msg["x-smtpHost"], b"site-phrase") == "smtp.example.test"
    m2 = varnok2.MailMan()
    assert m2.LoadQueuedEmail(str(tmp_path / "q.eml")) is not None and m2.SmtpHost == "smtp.example.test"
    monkeypatch.delenv("VARNOK2_MAIL_QUEUE_PASSPHRASE")
    m3 = varnok2.MailMan()
    assert m3.LoadQueuedEmail(str(tmp_path / "q.eml")) is not None and m3.SmtpHost != "smtp.example.test"


def test_no_username_writes_no_field(tmp_path):
    m = varnok2.MailMan()
    assert m.SendQ2(new_email(), str(tmp_path / "plain.eml")), m.LastErrorText
    raw = open(str(tmp_path / "plain.eml"), "rb").read()
    assert b"x-smtpUsername" not in raw and b"x-socksVersion" not in raw
    m2 = varnok2.MailMan()
    m2.SmtpUsername = "old"
    assert m2.LoadQueuedEmail(str(tmp_path / "plain.eml")) is not None
    assert m2.SmtpUsername == ""


def test_load_queued_email_restores_settings_and_bcc(tmp_path):
    m = configured()
    m.StartTLS = True
    assert m.SendQ2(new_email(), str(tmp_path)), m.LastErrorText
    m2 = varnok2.MailMan()
    e = m2.LoadQueuedEmail(m.LastSendQFilename)
    assert e is not None, m2.LastErrorText
    assert (m2.SmtpHost, m2.SmtpPort, m2.SmtpUsername, m2.SmtpPassword) == \
        ("smtp.example.test", 2525, "queue-user", "Qu3ue-secret")
    assert (m2.SmtpLoginDomain, m2.SmtpAuthMethod, m2.StartTLS) == ("DOM", "LOGIN", True)
    assert [e.GetBccAddr(i) for i in range(e.NumBcc)] == ["hidden@example.test"]
    assert e.GetHeaderField("x-smtpHost") == "" and e.GetHeaderField("x-SENDROVE-Version") != ""
    assert "Qu3ue-secret" not in m2.LastErrorText


@pytest.mark.parametrize("bcc", ['"a,b"@example.test', '"x y"@example.test',
                                 "evil. ceo@example.test"])
def test_a_queued_blind_copy_comes_back_as_the_address_parser_reads_it(tmp_path, bcc):
    # The queue's recipient list is read by the address parser, not split at every comma.
    raw = ("From: s@example.test\r\nTo: t@example.test\r\nBcc: %s\r\nSubject: q\r\n\r\n"
           "body\r\n" % bcc).encode()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    want = [a.addr_spec for a in
            email.message_from_bytes(raw, policy=email.policy.default)["Bcc"].addresses]
    m = varnok2.MailMan()
    assert m.SendQ2(e, str(tmp_path)), m.LastErrorText
    back = varnok2.MailMan().LoadQueuedEmail(m.LastSendQFilename)
    assert back is not None
    assert [back.GetBccAddr(i) for i in range(back.NumBcc)] == want


def test_sendq_without_a_queue_directory(tmp_path):
    m = varnok2.MailMan()
    assert not m.SendQ(new_email())
    assert "Varnok sendRove may not be installed on this computer" in m.LastErrorText
    assert not m.SendMimeQ("a@example.test", "b@example.test", "Subject: x\r\n\r\nbody\r\n")
    m.UncommonOptions = "SendQ"
    assert not m.SendEmail(new_email())
    assert "Varnok sendRove may not be installed" in m.LastErrorText


def test_queue_file_target_that_is_a_link_is_not_followed(tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("keep")
    link = tmp_path / "q.eml"
    os.symlink(victim, link)
    m = varnok2.MailMan()
    assert m.SendQ2(new_email(), str(link)), m.LastErrorText
    assert victim.read_text() == "keep"
    assert not os.path.islink(link)


def test_short_message_part_is_refused():
    m = varnok2.MailMan()
    data = b"x-sendMime: yes\r\nx-recipients: b@example.test\r\nx-SENDROVE-Version: 1\r\nshort\r\n"
    assert not m.SendMimeBytes("", "", memoryview(data))
    assert m.SmtpFailReason == "Failed"


# From fields whose decoded text reads as another address than their bytes do.
QUEUED_FROMS = [
    "=?utf-8?Q?evil@e.test?= <a@b.test>",
    "=?utf-8?Q?a=28?= <a@b.test>",
    "=?utf-8?B?PGV2aWxAZS50ZXN0Pg==?= <a@b.test>",
    "x (c <evil@e.test>) <a@b.test>",
    "Sender <a@b.test>",
]


@pytest.mark.parametrize("sender", QUEUED_FROMS)
def test_queued_sender_is_the_address_the_from_field_holds(tmp_path, sender):
    """The queue's envelope sender is the From address every reader takes from the field's
    bytes (Python's email, Email.FromAddress), never one an encoded word decodes into."""
    raw = ("From: %s\r\nTo: to@example.test\r\nSubject: q\r\n\r\nbody\r\n" % sender).encode()
    want = email.message_from_bytes(raw, policy=email.policy.default)["From"].addresses[0].addr_spec
    e = varnok2.Email()
    assert e.SetFromMimeText(raw.decode()), e.LastErrorText
    assert e.FromAddress == want
    m = configured()
    assert m.SendQ2(e, str(tmp_path)), m.LastErrorText
    msg = email.message_from_bytes(open(m.LastSendQFilename, "rb").read(),
                                   policy=email.policy.compat32)
    assert msg["x-from"] == want


# The queue file's envelope names what a direct send would send to, and reads back as it was
# written: (From, To, x-from and x-recipients written; None: nothing is queued).
QUEUED_ENVELOPES = {
    # A NUL ends no field: the recipient holding one is left out, those after it stay.
    "a NUL in a recipient": ("s@example.test", '"a\x00b"@example.test, ok@example.test',
                             ("s@example.test", "ok@example.test")),
    # The file's fields are read with their encoded words decoded: an address holding one
    # ("x@evil.test" would come back as "ceo@bank.test@evil.test") is not queued.
    "an encoded word in a recipient": ("s@example.test",
                                       "=?utf-8?Q?ceo=40bank.test?=@evil.test", None),
    "an encoded word in the sender": ("=?utf-8?Q?boss=40bank.test?=", "ok@example.test", None),
    # Question marks that make no encoded word are bytes of the address.
    "question marks": ("s@example.test", "a?b?c@example.test",
                       ("s@example.test", "a?b?c@example.test")),
}


@pytest.mark.parametrize("row", QUEUED_ENVELOPES)
def test_the_queued_envelope_reads_back_as_written(tmp_path, row):
    sender, to, want = QUEUED_ENVELOPES[row]
    raw = ("From: %s\r\nTo: %s\r\nSubject: q\r\n\r\nbody\r\n" % (sender, to)).encode()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(raw))
    m = varnok2.MailMan()
    queued = m.SendQ2(e, str(tmp_path))
    if want is None:
        assert not queued and os.listdir(tmp_path) == []
        assert "cannot be queued" in m.LastErrorText
        return
    assert queued, m.LastErrorText
    head = email.message_from_bytes(open(m.LastSendQFilename, "rb").read(),
                                    policy=email.policy.compat32)
    assert (head["x-from"], head["x-recipients"]) == want


@pytest.mark.parametrize("recipients", ["a@example.test; b@example.test", "",
                                        "=?utf-8?Q?ceo=40bank.test?=@evil.test"])
def test_send_mime_q_refuses_a_list_its_sender_would_refuse(recipients):
    # Told now rather than when the queue's sender reads the file: text after a mailbox that
    # names none, no mailbox at all, an address the file would read back decoded.
    m = varnok2.MailMan()
    assert not m.SendMimeQ("s@example.test", recipients, "Subject: x\r\n\r\nbody\r\n")
    assert "nothing was queued" in m.LastErrorText or "cannot be queued" in m.LastErrorText
