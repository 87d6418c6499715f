"""What is signed is what goes out, whatever line ends a message came with: detached S/MIME
and DKIM over messages loaded or built with LF (and raw LF-only or CR-only bytes for DKIM),
checked by openssl, dkimpy and our own verifiers on the file written and on the bytes an
aiosmtpd server received; then the other places that protect message text (envelopes and
opaque signatures of an LF body, the check of a signed message stored with LF)."""
import base64
import os
import re

import pytest
import varnok2

from smime_keys import FX, key_pem as make_key_pem, openssl, recipient_cert, signer_cert
from smtp_peers import Server

dkim = pytest.importorskip("dkim")

mv = memoryview
BARE = re.compile(rb"\r(?!\n)|(?<!\r)\n")

LF_MSG = (b"From: Alice <alice@example.com>\nTo: bob@example.net\nSubject: line ends\n"
          b"Content-Type: text/plain; charset=us-ascii\n\none\ntwo\n.dot line\n\nlast\n")
BODY = "one\ntwo\n.dot line\n"
DOMAIN, SELECTOR = "example.com", "sel"


@pytest.fixture(scope="module")
def sink():
    s = Server()
    yield s
    s.stop()


def received(sink, send):
    before = len(sink.envelopes)
    send()
    assert len(sink.envelopes) == before + 1
    return sink.envelopes[-1].original_content


def mailman(sink):
    m = varnok2.MailMan()
    m.SmtpHost, m.SmtpPort, m.ReadTimeout = "127.0.0.1", sink.port, 10
    return m


def send_bytes(sink, data):
    m = mailman(sink)
    return received(sink, lambda: m.SendMimeBytes("alice@example.com", "bob@example.net",
                                                  mv(data)) or pytest.fail(m.LastErrorText))


# ---------------------------------------------------------------- detached S/MIME

def mime_loaded_lf():
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(LF_MSG)), m.LastErrorText
    return m


def mime_plain_text_lf():
    m = varnok2.Mime()
    assert m.SetBodyFromPlainText(BODY), m.LastErrorText
    return m


def email_loaded_lf():
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(LF_MSG)), e.LastErrorText
    return e


def email_built_lf():
    e = varnok2.Email()
    e.Subject, e.From, e.Body = "line ends", "alice@example.com", BODY
    e.AddTo("", "bob@example.net")
    return e


MIME_ROWS = {"Mime loaded LF": mime_loaded_lf, "Mime SetBodyFromPlainText LF": mime_plain_text_lf}
EMAIL_ROWS = {"Email loaded LF": email_loaded_lf, "Email Body LF": email_built_lf}


def openssl_verdicts(tmp_path, data):
    """openssl smime -verify, text and binary, on a file of the bytes: (ok, content)."""
    path = tmp_path / "check.eml"
    path.write_bytes(data)
    out = []
    for extra in ([], ["-binary"]):
        r = openssl("smime", "-verify", "-in", str(path), "-CAfile", os.path.join(FX, "ca.crt"),
                    "-purpose", "any", *extra)
        out.append((r.returncode == 0, r.stdout, r.stderr))
    return out


def check_signed(tmp_path, data, where):
    """The signed message holds no bare line end, openssl verifies it in both modes with the
    lines of the body intact, and so does Mime.Verify."""
    assert not BARE.search(data), where
    for ok, content, err in openssl_verdicts(tmp_path, data):
        assert ok, (where, err)
        assert re.search(rb"one\r?\ntwo\r?\n\.dot line", content), where
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data)), m.LastErrorText
    assert m.Verify(), (where, m.LastErrorText)


@pytest.mark.parametrize("row", MIME_ROWS)
def test_mime_detached_signature_of_lf_text_verifies_written_and_received(tmp_path, sink, row):
    m = MIME_ROWS[row]()
    assert m.AddDetachedSignature(signer_cert()), m.LastErrorText
    path = str(tmp_path / "signed.eml")
    assert m.SaveMime(path), m.LastErrorText
    written = open(path, "rb").read()
    assert written == bytes(m.GetMimeBytes())
    check_signed(tmp_path, written, "file")
    got = send_bytes(sink, written)
    # What is sent is the signed bytes themselves.
    assert got == written
    check_signed(tmp_path, got, "sink")


@pytest.mark.parametrize("row", EMAIL_ROWS)
def test_email_send_signed_of_lf_text_verifies_written_and_received(tmp_path, sink, row):
    e = EMAIL_ROWS[row]()
    e.SendSigned = True
    assert e.SetSigningCert(signer_cert()), e.LastErrorText
    m = mailman(sink)
    written = bytes(m.RenderToMimeBytes(e))
    assert m.LastMethodSuccess, m.LastErrorText
    check_signed(tmp_path, written, "file")
    got = received(sink, lambda: m.SendEmail(e) or pytest.fail(m.LastErrorText))
    check_signed(tmp_path, got, "sink")
    back = varnok2.Email()
    assert back.SetFromMimeBytes(mv(got)), back.LastErrorText
    assert back.ReceivedSigned and back.SignaturesValid


def test_signed_message_stored_with_lf_still_verifies(tmp_path, sink):
    """A received signed message that a local store turned to LF: openssl reads it in CRLF
    form and verifies; so does Mime.Verify, and one stored with bare CRs too."""
    m = mime_loaded_lf()
    assert m.AddDetachedSignature(signer_cert()), m.LastErrorText
    got = send_bytes(sink, bytes(m.GetMimeBytes()))
    stored = got.replace(b"\r\n", b"\n")
    assert all(ok for ok, _, _ in openssl_verdicts(tmp_path, stored))
    for copy in (stored, got.replace(b"\r\n", b"\r")):
        v = varnok2.Mime()
        assert v.LoadMimeBytes(mv(copy)), v.LastErrorText
        assert v.Verify(), v.LastErrorText


def test_changed_content_still_fails_after_the_crlf_form(tmp_path, sink):
    m = mime_loaded_lf()
    assert m.AddDetachedSignature(signer_cert()), m.LastErrorText
    got = send_bytes(sink, bytes(m.GetMimeBytes()))
    changed = got.replace(b"two\r\n", b"tw0\r\n", 1).replace(b"\r\n", b"\n")
    assert not any(ok for ok, _, _ in openssl_verdicts(tmp_path, changed))
    v = varnok2.Mime()
    assert v.LoadMimeBytes(mv(changed)) and not v.Verify()


# ---------------------------------------------------------------- envelopes and opaque signatures

@pytest.fixture(scope="module")
def key_pem(tmp_path_factory):
    return make_key_pem(tmp_path_factory)


def test_envelope_and_opaque_signature_of_lf_text_carry_the_crlf_form(tmp_path, key_pem):
    """What an envelope or an opaque signature carries is the CRLF form too: openssl opens or
    verifies it and gets the entity with CRLF line ends, lines intact."""
    want = LF_MSG.replace(b"\n", b"\r\n").split(b"\r\n\r\n", 1)[1]
    for how in ("Encrypt", "ConvertToSigned"):
        m = mime_loaded_lf()
        ok = m.Encrypt(recipient_cert()) if how == "Encrypt" else m.ConvertToSigned(signer_cert())
        assert ok, m.LastErrorText
        path = tmp_path / (how + ".eml")
        path.write_bytes(bytes(m.GetMimeBytes()))
        if how == "Encrypt":
            r = openssl("smime", "-decrypt", "-binary", "-in", str(path), "-recip",
                        os.path.join(FX, "rsa.crt"), "-inkey", key_pem)
        else:
            r = openssl("smime", "-verify", "-binary", "-in", str(path), "-CAfile",
                        os.path.join(FX, "ca.crt"), "-purpose", "any")
        assert r.returncode == 0, (how, r.stderr)
        assert not BARE.search(r.stdout), how
        assert r.stdout.split(b"\r\n\r\n", 1)[1] == want, how


def test_email_envelope_of_an_lf_body_carries_the_crlf_form(sink, key_pem):
    e = email_built_lf()
    e.SendEncrypted = True
    assert e.AddEncryptCert(recipient_cert()), e.LastErrorText
    m = mailman(sink)
    got = received(sink, lambda: m.SendEmail(e) or pytest.fail(m.LastErrorText))
    r = openssl("smime", "-decrypt", "-binary", "-recip", os.path.join(FX, "rsa.crt"), "-inkey",
                key_pem, data=got)
    assert r.returncode == 0, r.stderr
    assert not BARE.search(r.stdout)
    assert b"one\r\ntwo\r\n.dot line" in r.stdout


# ---------------------------------------------------------------- DKIM

@pytest.fixture(scope="module")
def dkim_keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("dkimkeys")
    priv, pub = str(d / "k.pem"), str(d / "k.pub")
    assert openssl("genrsa", "-out", priv, "2048").returncode == 0
    assert openssl("rsa", "-in", priv, "-pubout", "-out", pub).returncode == 0
    der = openssl("rsa", "-in", priv, "-pubout", "-outform", "DER").stdout
    return {"priv": open(priv).read(), "pub": open(pub).read(),
            "record": b"v=DKIM1; k=rsa; p=" + base64.b64encode(der)}


def dkimpy_verifies(keys, data):
    def dnsfunc(name, timeout=5):
        return keys["record"] if name.startswith(SELECTOR.encode() + b"._domainkey.") else None
    return dkim.verify(data, dnsfunc=dnsfunc, minkey=1024)


def ours_verifies(keys, data):
    v = varnok2.Dkim()
    assert v.LoadPublicKey(SELECTOR, DOMAIN, keys["pub"]), v.LastErrorText
    return v.VerifyDkimSignature(0, mv(data))


def dkim_mime_loaded_lf():
    return bytes(mime_loaded_lf().GetMimeBytes())


def dkim_email_body_lf():
    return email_built_lf().GetMime().encode()


def dkim_plain_text_lf():
    m = mime_plain_text_lf()
    assert m.SetHeaderField("From", "alice@example.com") and m.SetHeaderField("Subject", "lf")
    return bytes(m.GetMimeBytes())


DKIM_ROWS = {
    "Mime LF-loaded GetMimeBytes": dkim_mime_loaded_lf,
    "Email LF Body GetMime": dkim_email_body_lf,
    "Mime SetBodyFromPlainText LF": dkim_plain_text_lf,
    "raw LF-only bytes": lambda: LF_MSG,
    "raw CR-only bytes": lambda: LF_MSG.replace(b"\n", b"\r"),
}


@pytest.mark.parametrize("canon", ["relaxed", "simple"])
@pytest.mark.parametrize("row", DKIM_ROWS)
def test_dkim_signature_of_lf_or_cr_text_verifies_on_the_wire(sink, dkim_keys, row, canon):
    msg = DKIM_ROWS[row]()
    assert BARE.search(msg), "the row's message has bare line ends"
    d = varnok2.Dkim()
    d.DkimDomain, d.DkimSelector, d.DkimCanon = DOMAIN, SELECTOR, canon
    assert d.LoadDkimPk(dkim_keys["priv"], ""), d.LastErrorText
    signed = bytes(d.AddDkimSignature(mv(msg)))
    assert d.LastMethodSuccess, d.LastErrorText
    # What is signed and returned is the CRLF form, and that is what the server gets.
    assert not BARE.search(signed)
    got = send_bytes(sink, signed)
    assert got == signed
    assert dkimpy_verifies(dkim_keys, got)
    assert ours_verifies(dkim_keys, got)
    # Stored with LF again by a local store, the message still verifies for both.
    stored = got.replace(b"\r\n", b"\n")
    assert dkimpy_verifies(dkim_keys, stored)
    assert ours_verifies(dkim_keys, stored)
    # A changed body line fails for both, whichever line ends it has.
    for changed in (got.replace(b"two\r\n", b"tw0\r\n", 1), stored.replace(b"two\n", b"tw0\n", 1)):
        assert not dkimpy_verifies(dkim_keys, changed)
        assert not ours_verifies(dkim_keys, changed)


def test_dkimpy_signature_over_lf_text_verifies_here(dkim_keys):
    """dkimpy reads an LF message as CRLF and signs that; we verify its signature on the LF
    bytes and on their wire form."""
    for canon in ((b"relaxed", b"relaxed"), (b"simple", b"simple")):
        sig = dkim.sign(LF_MSG, SELECTOR.encode(), DOMAIN.encode(), dkim_keys["priv"].encode(),
                        canonicalize=canon, include_headers=[b"from", b"to", b"subject"])
        lf = sig.replace(b"\r\n", b"\n") + LF_MSG
        assert ours_verifies(dkim_keys, lf), canon
        assert ours_verifies(dkim_keys, lf.replace(b"\n", b"\r\n")), canon
