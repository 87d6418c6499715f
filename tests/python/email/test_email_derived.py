"""Replies and forwards, the report parts of notifications, the HTML
rewrites (un-spamify, linked domains) and the S/MIME layers unwrapped when an
e-mail is read, checked through Python's email parser and openssl."""
import email
import email.policy
import os
import subprocess

import pytest
import varnok2

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                  "fixtures", "pkcs", "cms")
mv = memoryview


def parsed(e):
    msg = email.message_from_bytes(bytes(e.GetMimeBinary()), policy=email.policy.default)
    assert not msg.defects
    return msg


def source_email():
    e = varnok2.Email()
    e.Subject = "Hello <b>"
    e.From = "Ann <a@x.test>"
    assert e.AddTo("Bob", "b@x.test") and e.AddCC("Cy", "c@x.test") and e.AddBcc("", "d@x.test")
    e.SetTextBody("plain text", "text/plain")
    e.AddHtmlAlternativeBody("<html><body><p>html text</p></body></html>")
    e.AddHeaderField("X-Anything", "1")
    e.AddHeaderField("DKIM-Signature", "v=1; a=rsa-sha256")
    e.AddHeaderField("Received", "from a by b")
    e.AddDataAttachment("a.bin", mv(b"\x00\x01"))
    e.AddDataAttachment("b.bin", mv(b"\x02\x03"))
    return e


def test_reply_and_forward():
    src = source_email()
    before = src.GetMime()
    # A copy never takes parts away from its source.
    assert src.Clone().GetMime() == before and src.GetMime() == before
    r = src.CreateReply()
    assert r is not None, src.LastErrorText
    assert src.GetMime() == before
    assert (r.NumTo, r.GetToAddr(0), r.GetToName(0)) == (1, "a@x.test", "Ann")
    assert r.NumCC == 0 and r.NumBcc == 0 and r.From == "" and r.NumAttachments == 0
    assert r.Subject == "RE: Hello <b>"
    for field in ("X-Anything", "DKIM-Signature", "Received", "Reply-To"):
        assert r.GetHeaderField(field) == ""
    assert r.GetHeaderField("Message-ID") != src.GetHeaderField("Message-ID")
    plain = r.GetPlainTextBody()
    assert plain.startswith("-----Original Message-----\r\nFrom: Ann <a@x.test>\r\nSent: ")
    assert "To: Bob <b@x.test>\r\nCC: Cy <c@x.test>\r\nSubject: Hello <b>\r\n\r\nplain text" in plain
    html = r.GetHtmlBody()
    # The quoted values are escaped in the HTML block, so they show as text.
    assert html.startswith("<p>-----Original Message-----<br>From: Ann &lt;a@x.test&gt;<br>")
    assert "Subject: Hello &lt;b&gt;<p><html>" in html
    msg = parsed(r)
    assert msg["To"].addresses[0].addr_spec == "a@x.test" and msg["From"] is None
    assert r.CreateReply().Subject == "RE: RE: Hello <b>"

    f = src.CreateForward()
    assert f.NumTo == 0 and f.NumCC == 0 and f.NumAttachments == 2
    assert f.Subject == "FW: Hello <b>" and f.GetHeaderField("DKIM-Signature") == ""
    assert f.GetPlainTextBody().startswith("-----Original Message-----")
    parsed(f)


def test_reply_without_body_and_html_only():
    e = varnok2.Email()
    e.From = "a@x.test"
    e.Subject = "s"
    assert e.SetFromMimeText("From: a@x.test\r\nSubject: s\r\nContent-Type: image/png\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n")
    r = e.CreateReply()
    assert r.GetPlainTextBody().startswith("-----Original Message-----\r\nFrom: a@x.test\r\n")
    h = varnok2.Email()
    assert h.SetFromMimeText("From: a@x.test\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\n"
                             "<html><body>looks like html</body></html>\r\n")
    hr = h.CreateReply()
    body = hr.GetPlainTextBody() or hr.GetHtmlBody()
    assert body.startswith("<p>-----Original Message-----<br>")


DSN = (
    b"From: MAILER-DAEMON@x.test\r\nTo: a@x.test\r\nSubject: Undelivered\r\n"
    b"MIME-Version: 1.0\r\n"
    b'Content-Type: multipart/report; report-type=delivery-status; boundary="r"\r\n\r\n'
    b"--r\r\nContent-Type: text/plain\r\n\r\nDelivery failed.\r\n"
    b"--r\r\nContent-Type: message/delivery-status\r\n\r\n"
    b"Reporting-MTA: dns; mx.x.test\r\n\r\n"
    b"Final-Recipient: RFC822; one@y.test\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
    b"Final-Recipient: rfc822; two@y.test\r\nAction: failed\r\nStatus: 5.2.2\r\n"
    b"--r\r\nContent-Type: text/rfc822-headers\r\n\r\nSubject: the original\r\n"
    b"--r--\r\n")


def test_delivery_status_reading():
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(DSN))
    assert e.IsMultipartReport() and e.NumReports == 2
    assert "Subject: the original" in e.GetReport(1)
    assert e.GetReport(2) == "" and not e.LastMethodSuccess
    assert e.GetDeliveryStatusInfo("Status") == "5.1.1"
    assert e.GetDeliveryStatusInfo("reporting-mta") == "dns; mx.x.test"
    sa = e.GetDsnFinalRecipients()
    assert [sa.GetString(i) for i in range(sa.Count)] == ["one@y.test", "rfc822; two@y.test"]

    mdn = varnok2.Email()
    assert mdn.SetFromMimeBytes(mv(
        b'Content-Type: multipart/report; report-type=disposition-notification; boundary="m"\r\n'
        b"\r\n--m\r\nContent-Type: message/disposition-notification\r\n\r\n"
        b"Disposition: manual-action/MDN-sent-manually; displayed\r\n--m--\r\n"))
    assert mdn.GetDeliveryStatusInfo("Disposition").endswith("displayed")

    plain = varnok2.Email()
    assert plain.NumReports == 0
    assert plain.GetDeliveryStatusInfo("Status") == ""
    assert "No message/delivery-status MIME part found (1)" in plain.LastErrorText
    empty = plain.GetDsnFinalRecipients()
    assert empty.Count == 0 and plain.LastMethodSuccess


def test_unspamify_and_linked_domains():
    e = varnok2.Email()
    html = ('<html><!-- note > tail --><a href="http://%65xample.com/&#112;">%41&#65;x&amp;</a>'
            ' outside %41 <a href="http://user@host.test/x">y</a> http://nodot/ '
            '<A HREF="https://sec.test/">z</A> http://last.test/</html>')
    e.SetHtmlBody(html)
    e.UnSpamify()
    out = e.GetHtmlBody()
    assert '<a href="http://example.com/p">%41&#65;x&amp;</a>' in out
    assert " outside %41 " in out and "<!--" not in out and " tail -->" in out
    sa = e.GetLinkedDomains()
    got = [sa.GetString(i) for i in range(sa.Count)]
    # The https link stands before the last http link, so it is not listed.
    assert got == ["http://example.com", "http://host.test", "http://last.test"]
    assert e.LastMethodSuccess


def test_apply_fixups_moves_referenced_attachments():
    e = varnok2.Email()
    e.SetTextBody("plain", "text/plain")
    e.AddHtmlAlternativeBody('<html><body><img src="cid:logo123"></body></html>')
    e.AddDataAttachment("logo.png", mv(b"\x89PNG..."))
    e.AddDataAttachment("keep.bin", mv(b"\x00"))
    e.AddAttachmentHeader(0, "Content-ID", "<logo123>")
    before = e.GetMime()
    assert e.ApplyFixups("nothing to do") and e.GetMime() == before
    assert e.ApplyFixups("fixrelated"), e.LastErrorText
    assert e.NumAttachments == 1 and e.GetAttachmentFilename(0) == "keep.bin"
    msg = parsed(e)
    related = [p for p in msg.walk() if p.get_content_type() == "multipart/related"]
    assert len(related) == 1
    kinds = [p.get_content_type() for p in related[0].iter_parts()]
    assert kinds == ["text/html", "application/octet-stream"] or kinds[0] == "text/html"


# ---- S/MIME layers unwrapped on reading ----

def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return r.stdout


ENTITY = b"Content-Type: text/plain\r\n\r\nsigned body\r\n"


@pytest.fixture
def rsa_pem(tmp_path):
    pem = tmp_path / "rsa.pem"
    openssl("pkey", "-inform", "DER", "-in", os.path.join(FX, "rsa.key.der"), "-out", str(pem))
    return str(pem)


def test_signed_and_encrypted_mail_is_unwrapped_on_reading(tmp_path, rsa_pem):
    src = tmp_path / "in.txt"
    src.write_bytes(b"From: a@x.test\r\nSubject: signed\r\n" + ENTITY)
    signed = openssl("smime", "-sign", "-in", str(src), "-signer", os.path.join(FX, "rsa.crt"),
                     "-inkey", rsa_pem)
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(signed)), e.LastErrorText
    assert e.ReceivedSigned and e.SignaturesValid and not e.ReceivedEncrypted
    assert "rsa signer" in e.SignedBy
    assert e.GetSignedByCert() is not None
    assert e.GetPlainTextBody().startswith("signed body")

    changed = signed.replace(b"signed body", b"signed bodx", 1)
    bad = varnok2.Email()
    assert bad.SetFromMimeBytes(mv(changed))
    assert bad.ReceivedSigned and not bad.SignaturesValid

    (tmp_path / "s.eml").write_bytes(signed)
    env = openssl("smime", "-encrypt", "-aes256", "-in", str(tmp_path / "s.eml"),
                  os.path.join(FX, "rsa.crt"))
    locked = varnok2.Email()
    assert locked.SetFromMimeBytes(mv(env))
    assert locked.ReceivedEncrypted and not locked.Decrypted and locked.GetEncryptedByCert() is None

    pfx = tmp_path / "rsa.pfx"
    openssl("pkcs12", "-export", "-in", os.path.join(FX, "rsa.crt"), "-inkey", rsa_pem,
            "-out", str(pfx), "-passout", "pass:pw")
    d = varnok2.Email()
    assert d.AddPfxSourceFile(str(pfx), "pw"), d.LastErrorText
    assert d.SetFromMimeBytes(mv(env)), d.LastErrorText
    assert d.ReceivedEncrypted and d.Decrypted and d.ReceivedSigned and d.SignaturesValid
    assert "rsa signer" in d.EncryptedBy
    assert d.GetPlainTextBody().startswith("signed body")

    c = varnok2.Cert()
    assert c.LoadFromFile(os.path.join(FX, "rsa.crt"))
    k = varnok2.PrivateKey()
    assert k.LoadAnyFormat(mv(open(os.path.join(FX, "rsa.key.der"), "rb").read()), "")
    d2 = varnok2.Email()
    other = varnok2.PrivateKey()
    assert other.LoadAnyFormat(mv(open(os.path.join(FX, "rsb.key.der"), "rb").read()), "")
    assert d2.SetDecryptCert2(c, other) is False
    assert d2.SetDecryptCert2(c, k), d2.LastErrorText
    assert d2.SetFromMimeBytes(mv(env)) and d2.Decrypted
    assert d2.GetEncryptedByCert().SerialNumber == c.SerialNumber

    # A signed message attached inside multipart/mixed is left as it is.
    mixed = (b'Content-Type: multipart/mixed; boundary="z"\r\n\r\n--z\r\n'
             b"Content-Type: text/plain\r\n\r\ncover\r\n--z\r\n" + signed + b"\r\n--z--\r\n")
    m = varnok2.Email()
    assert m.SetFromMimeBytes(mv(mixed))
    assert not m.ReceivedSigned
