"""A part declared binary inside a signature or an envelope: whatever bytes it holds (CR, LF,
CRLF, NUL, 0xFF), openssl opens or verifies the message and Python's email reads the part's
bytes back as the sender had them; the library's own unwrapping gives the same bytes. Every way
a message is signed or put inside a CMS blob is a row: Mime's opaque and detached signatures and
envelopes, and the e-mails MailMan builds signed (opaquely or detached), encrypted, or both.
Text parts keep the CRLF form they had before, and the objects the caller holds are left as
they were."""
import email
import email.policy
import os
import re
import time

import pytest
import varnok2

from binary_parts import (BINARY_LEAVES, KEPT_AS_SENT, PAYLOADS, SHAPES, SPELLINGS, TEXT, attached,
                          attached_bytes, attached_path, kept_but_leaf, library_part, multipart,
                          python_part, python_parts, spelled)
from smime_keys import FX, key_pem as make_key_pem, openssl, recipient_cert, signer_cert, signer_key

mv = memoryview
BARE = re.compile(rb"\r(?!\n)|(?<!\r)\n")


@pytest.fixture(scope="module")
def key_pem(tmp_path_factory):
    return make_key_pem(tmp_path_factory)


# ---------------------------------------------------------------- the sites

def loaded_mime(raw):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(raw)), m.LastErrorText
    return m


def mime_site(call):
    def run(raw):
        m = loaded_mime(raw)
        assert call(m), m.LastErrorText
        return bytes(m.GetMimeBytes())
    return run


def encrypt_n(m):
    assert m.AddEncryptCert(recipient_cert()), m.LastErrorText
    return m.EncryptN()


def rendered(sign, encrypt, opaque=True):
    def run(raw):
        e = varnok2.Email()
        assert e.SetFromMimeBytes(mv(raw)), e.LastErrorText
        e.SendSigned, e.SendEncrypted = sign, encrypt
        if sign:
            assert e.SetSigningCert(signer_cert()), e.LastErrorText
        if encrypt:
            assert e.AddEncryptCert(recipient_cert()), e.LastErrorText
        before = e.GetMime()
        mm = varnok2.MailMan()
        mm.OpaqueSigning = opaque
        out = bytes(mm.RenderToMimeBytes(e))
        assert mm.LastMethodSuccess, mm.LastErrorText
        # The caller's e-mail keeps its binary part as it was (rendering gives it the
        # Message-ID it lacked).
        assert re.sub(r"Message-ID: <[^>]*>\r\n", "", e.GetMime()) == before
        return out
    return run


# name: (build the protected message from the raw one, signed, encrypted)
SITES = {
    "Mime.ConvertToSigned": (mime_site(lambda m: m.ConvertToSigned(signer_cert())), True, False),
    "Mime.ConvertToSignedPk": (
        mime_site(lambda m: m.ConvertToSignedPk(recipient_cert(), signer_key())), True, False),
    "Mime.Encrypt": (mime_site(lambda m: m.Encrypt(recipient_cert())), False, True),
    "Mime.EncryptN": (mime_site(encrypt_n), False, True),
    "Email opaque SendSigned": (rendered(True, False), True, False),
    "Email SendEncrypted": (rendered(False, True), False, True),
    "Email SendSigned and SendEncrypted": (rendered(True, True), True, True),
    "Mime.AddDetachedSignature": (
        mime_site(lambda m: m.AddDetachedSignature(signer_cert())), True, False),
    "Mime.AddDetachedSignaturePk": (
        mime_site(lambda m: m.AddDetachedSignaturePk(recipient_cert(), signer_key())), True, False),
    "Email detached SendSigned": (rendered(True, False, opaque=False), True, False),
}


# ---------------------------------------------------------------- the receivers

def opened_by_openssl(tmp_path, data, signed, encrypted, key_pem):
    """The content inside, as openssl gives it in binary mode (decrypted, then verified)."""
    path = tmp_path / "in.eml"
    path.write_bytes(data)
    if encrypted:
        r = openssl("cms", "-decrypt", "-binary", "-in", str(path), "-recip",
                    os.path.join(FX, "rsa.crt"), "-inkey", key_pem)
        assert r.returncode == 0, r.stderr
        data = r.stdout
        path.write_bytes(data)
    if signed:
        # A detached signature's content is taken as text: in binary mode openssl keeps the CR
        # of the CRLF before the delimiter, which belongs to the delimiter (RFC 2046). The
        # content is in CRLF form already, so text mode gives its bytes unchanged.
        detached = b"multipart/signed" in data.split(b"\r\n\r\n", 1)[0]
        r = openssl("cms", "-verify", *([] if detached else ["-binary"]), "-in", str(path),
                    "-CAfile", os.path.join(FX, "ca.crt"), "-purpose", "any")
        assert r.returncode == 0, r.stderr
        data = r.stdout
    return data


def unwrapped_by_library(data, path):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data)), m.LastErrorText
    assert m.AddDecryptCert(signer_cert()), m.LastErrorText
    assert m.UnwrapSecurity(), m.LastErrorText
    part = m
    for i in path:
        part = part.GetPart(i)
        assert part is not None
    return m, bytes(part.GetBodyBinary())


@pytest.mark.parametrize("payload", PAYLOADS)
@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("site", SITES)
def test_binary_part_comes_back_byte_for_byte(tmp_path, key_pem, site, shape, payload):
    build, signed, encrypted = SITES[site]
    make, path = SHAPES[shape]
    want = PAYLOADS[payload]
    out = build(make(want))
    content = opened_by_openssl(tmp_path, out, signed, encrypted, key_pem)
    # The entity inside is in CRLF form through and through: nothing a store or a relay
    # would change.
    assert not BARE.search(content)
    msg, part = python_part(content, path)
    assert part.get("Content-Transfer-Encoding", "").lower() == "base64"
    assert part.get_payload(decode=True) == want
    if path:
        text = msg.get_payload()[0]
        # The text part beside it is as it was signed before: CRLF text, not re-encoded.
        assert text.get("Content-Transfer-Encoding") is None
        assert text.get_payload(decode=True) == TEXT.encode()
    m, got = unwrapped_by_library(out, path)
    assert got == want
    if path:
        assert bytes(m.GetPart(0).GetBodyBinary()) == TEXT.encode()


@pytest.mark.parametrize("site", SITES)
def test_text_only_message_is_protected_as_before(tmp_path, key_pem, site):
    """A message without binary parts: the content inside is its CRLF form, byte for byte."""
    build, signed, encrypted = SITES[site]
    raw = (b"Subject: t\nFrom: alice@example.com\nTo: bob@example.net\nMIME-Version: 1.0\n"
           b"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
           b"caf\xc3\xa9\none\n.two\n")
    content = opened_by_openssl(tmp_path, build(raw), signed, encrypted, key_pem)
    body = content.split(b"\r\n\r\n", 1)[1]
    assert body == b"caf\xc3\xa9\r\none\r\n.two\r\n"
    assert b"Content-Transfer-Encoding: 8bit\r\n" in content


def test_failed_signature_leaves_the_binary_part_as_it_was():
    """A signature that fails after the content was written leaves the caller's Mime exactly as
    it stood, binary part and all."""
    raw = multipart(PAYLOADS["mixed"])
    m = loaded_mime(raw)
    before = bytes(m.GetMimeBytes())
    assert not m.ConvertToSigned(recipient_cert())
    assert bytes(m.GetMimeBytes()) == before
    assert bytes(m.GetPart(1).GetBodyBinary()) == PAYLOADS["mixed"]
    assert m.GetPart(1).Encoding == "binary"


def failed_signature(m):
    # The content is written and encoded first; the signature then fails.
    m.SigningHashAlg = "md4"
    assert not m.ConvertToSigned(signer_cert())
    assert "no CMS digest identifier" in m.LastErrorText


# Calls that write a Mime's binary parts base64 for a while and must put them back.
CALLS_THAT_PUT_BACK = {
    "GetMime": lambda m: m.GetMime(),
    "GetEntireBody": lambda m: m.GetEntireBody(),
    "failed ConvertToSigned": failed_signature,
}


@pytest.mark.parametrize("spelling", SPELLINGS)
@pytest.mark.parametrize("call", CALLS_THAT_PUT_BACK)
def test_encoding_field_is_put_back_as_it_was_written(call, spelling):
    """The part's encoding field comes back as the sender wrote it (name, case, blanks, folding),
    not rewritten as the library would write it: the caller's Mime stays byte for byte."""
    raw = spelled(SPELLINGS[spelling])(PAYLOADS["mixed"])
    m = loaded_mime(raw)
    before = bytes(m.GetMimeBytes())
    part_before = bytes(m.GetPart(1).GetMimeBytes())
    CALLS_THAT_PUT_BACK[call](m)
    assert bytes(m.GetMimeBytes()) == before
    assert bytes(m.GetPart(1).GetMimeBytes()) == part_before
    assert bytes(m.GetPart(1).GetBodyBinary()) == PAYLOADS["mixed"]


# The leaf bytes a store or a CRLF form would change, and ones it would not.
ATTACHED_PAYLOADS = {k: PAYLOADS[k] for k in ("bare CR", "bare LF", "NUL", "CRLF", "mixed")}


def attached_message(content):
    """The message attached at the top level, as Python's email reads it."""
    msg = email.message_from_bytes(content, policy=email.policy.compat32)
    return msg.get_payload()[1].get_payload()[0]


@pytest.mark.parametrize("payload", ATTACHED_PAYLOADS)
@pytest.mark.parametrize("depth", [1, 2, 3])
@pytest.mark.parametrize("site", SITES)
def test_binary_part_inside_an_attached_message_comes_back(tmp_path, key_pem, site, depth,
                                                           payload):
    """An attached message (at any depth) goes in with its binary leaf base64, as an outer one
    does, and shows what it showed before: every field, text and leaf the same."""
    build, signed, encrypted = SITES[site]
    want = ATTACHED_PAYLOADS[payload]
    raw = attached(want, depth)
    out = build(raw)
    content = opened_by_openssl(tmp_path, out, signed, encrypted, key_pem)
    assert not BARE.search(content)
    path = attached_path(depth)
    _, part = python_part(content, path)
    assert part.get("Content-Transfer-Encoding", "").lower() == "base64"
    assert part.get_payload(decode=True) == want
    assert python_parts(attached_message(content)) == python_parts(attached_message(raw))
    m, _ = unwrapped_by_library(out, [])
    assert bytes(library_part(m, path).GetBodyBinary()) == want
    assert bytes(m.GetPart(0).GetBodyBinary()) == TEXT.encode()


@pytest.mark.parametrize("encoding", [b"7bit", b"8bit", b"binary", b"BINARY"])
@pytest.mark.parametrize("site", SITES)
def test_attached_message_declared_in_any_identity_encoding(tmp_path, key_pem, site, encoding):
    build, signed, encrypted = SITES[site]
    want = PAYLOADS["mixed"]
    content = opened_by_openssl(tmp_path, build(attached(want, 2, encoding=encoding)), signed,
                                encrypted, key_pem)
    _, part = python_part(content, attached_path(2))
    assert part.get_payload(decode=True) == want


@pytest.mark.parametrize("payload", ATTACHED_PAYLOADS)
@pytest.mark.parametrize("sign, encrypt", [(True, False), (False, True), (True, True)],
                         ids=["signed", "encrypted", "both"])
def test_message_attached_by_the_caller_keeps_its_binary_part(tmp_path, key_pem, sign, encrypt,
                                                              payload):
    """Email.AttachMessage keeps the message as the bytes given; they go base64 inside."""
    want = ATTACHED_PAYLOADS[payload]
    e = varnok2.Email()
    e.Subject, e.From, e.Body = "fwd", "alice@example.com", "see attached"
    assert e.AttachMessage(mv(multipart(want))), e.LastErrorText
    e.SendSigned, e.SendEncrypted = sign, encrypt
    assert not sign or e.SetSigningCert(signer_cert()), e.LastErrorText
    assert not encrypt or e.AddEncryptCert(recipient_cert()), e.LastErrorText
    mm = varnok2.MailMan()
    mm.OpaqueSigning = True
    out = bytes(mm.RenderToMimeBytes(e))
    assert mm.LastMethodSuccess, mm.LastErrorText
    content = opened_by_openssl(tmp_path, out, sign, encrypt, key_pem)
    _, part = python_part(content, attached_path(1))
    assert part.get_payload(decode=True) == want


def crlf_form(raw):
    return BARE.sub(b"\r\n", raw)


# Attached messages with nothing a CRLF form changes: they go in as the bytes they are.
HONEST_ATTACHED = {
    "text only": attached(b"", 1, leaf=crlf_form(
        b"Subject: fwd\nFrom: d@example.org\nX-Odd:  kept   as\n  written\n\nplain\ntext\n")),
    "utf-8 text": attached(b"", 2, leaf=(
        b"Subject: fwd\r\nMIME-Version: 1.0\r\n"
        b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        b"caf\xc3\xa9 and a binary word\r\n")),
    "base64 leaf": attached(b"", 1, leaf=multipart(b"").replace(
        b"Content-Transfer-Encoding: binary\r\n\r\n\r\n",
        b"Content-Transfer-Encoding: base64\r\n\r\nAA0KDQoA/w==\r\n")),
    "quoted-printable leaf": attached(b"", 1, leaf=multipart(b"").replace(
        b"Content-Transfer-Encoding: binary\r\n\r\n\r\n",
        b"Content-Transfer-Encoding: quoted-printable\r\n\r\na=0Db=00\r\n")),
}


@pytest.mark.parametrize("shape", HONEST_ATTACHED)
@pytest.mark.parametrize("site", SITES)
def test_attached_message_without_binary_leaves_goes_in_unchanged(tmp_path, key_pem, site,
                                                                  shape):
    build, signed, encrypted = SITES[site]
    raw = HONEST_ATTACHED[shape]
    content = opened_by_openssl(tmp_path, build(raw), signed, encrypted, key_pem)
    assert attached_bytes(content, raw) == attached_bytes(raw, raw)


# Attached messages whose binary leaf cannot be encoded with their content kept, and why.
UNENCODABLE = {
    "nested past the depth read": (attached(PAYLOADS["mixed"], 40), "nest too deeply"),
}


@pytest.mark.parametrize("shape", UNENCODABLE)
@pytest.mark.parametrize("site", SITES)
def test_unencodable_attached_message_fails_with_the_reason(site, shape):
    """A binary leaf that cannot be encoded: the call fails and says why, never success with
    changed bytes."""
    build, _, _ = SITES[site]
    raw, reason = UNENCODABLE[shape]
    with pytest.raises(AssertionError, match=reason):
        build(raw)


@pytest.mark.parametrize("shape", KEPT_AS_SENT)
@pytest.mark.parametrize("site", SITES)
def test_attached_message_keeps_every_byte_but_its_binary_leaf(tmp_path, key_pem, site, shape):
    build, signed, encrypted = SITES[site]
    inner = KEPT_AS_SENT[shape]
    raw = attached(b"", 1, leaf=inner)
    content = opened_by_openssl(tmp_path, build(raw), signed, encrypted, key_pem)
    assert attached_bytes(content, raw) == kept_but_leaf(inner)
    _, part = python_part(content, attached_path(1))
    assert part.get_payload(decode=True) == PAYLOADS["mixed"]
    before = python_parts(attached_message(raw))
    after = python_parts(attached_message(content))
    assert [p[:3] for p in after] == [p[:3] for p in before]
    assert [p[3] for p in after] == [p[3] for p in before]


@pytest.mark.parametrize("shape", BINARY_LEAVES)
@pytest.mark.parametrize("site", SITES)
def test_binary_leaf_is_found_wherever_it_sits(tmp_path, key_pem, site, shape):
    build, signed, encrypted = SITES[site]
    raw, path, want = BINARY_LEAVES[shape]
    content = opened_by_openssl(tmp_path, build(raw), signed, encrypted, key_pem)
    assert not BARE.search(content)
    msg, part = python_part(content, path)
    assert part.get_payload(decode=True) == want
    # Every part below the root shows what it showed (the root keeps its content fields only).
    assert python_parts(msg)[1:] == python_parts(python_part(raw, [])[0])[1:]


# Text parts declared binary, shown inline, whose bytes the reader does not keep as they came
# (it holds text as UTF-8): the ones its charset does not map, a BOM, Latin-1 read without a
# charset. Base64 carries the text as the reader holds it, not the bytes sent.
INLINE_TEXT_DECLARED_BINARY = {
    "no charset, Latin-1 bytes": (b"text/plain", b"caf\xe9\rx\n"),
    "windows-1252 bytes it does not map": (b"text/plain; charset=windows-1252", b"\x81\x8d\r\n\n"),
    "UTF-16 with its BOM": (b"text/plain; charset=utf-16", "\ufeffhi\r".encode("utf-16-le")),
}


@pytest.mark.xfail(strict=True, reason="the reader keeps a text part as UTF-8, not its bytes")
@pytest.mark.parametrize("shape", INLINE_TEXT_DECLARED_BINARY)
def test_inline_text_declared_binary_keeps_its_bytes(tmp_path, key_pem, shape):
    kind, want = INLINE_TEXT_DECLARED_BINARY[shape]
    raw = multipart(want, kind.decode()).replace(
        b'Content-Disposition: attachment; filename="x.bin"\r\n', b"")
    build, signed, encrypted = SITES["Mime.Encrypt"]
    content = opened_by_openssl(tmp_path, build(raw), signed, encrypted, key_pem)
    _, part = python_part(content, [1])
    assert part.get_payload(decode=True) == want


@pytest.mark.parametrize("site", SITES)
def test_deep_nest_of_text_only_messages_is_protected(tmp_path, key_pem, site):
    build, signed, encrypted = SITES[site]
    raw = attached(b"", 40, leaf=b"Subject: t\r\n\r\nplain\r\n")
    content = opened_by_openssl(tmp_path, build(raw), signed, encrypted, key_pem)
    assert attached_bytes(content, raw) == attached_bytes(raw, raw)


@pytest.mark.parametrize("depth", [1, 2])
def test_failed_signature_leaves_an_attached_message_as_it_was(depth):
    """The attached message's bytes are put back after its binary leaf went base64 for a
    signature that then failed."""
    m = loaded_mime(attached(PAYLOADS["mixed"], depth))
    before = bytes(m.GetMimeBytes())
    failed_signature(m)
    assert bytes(m.GetMimeBytes()) == before
    assert bytes(library_part(m, attached_path(depth)).GetBodyBinary()) == PAYLOADS["mixed"]


def test_failed_envelope_of_a_deep_nest_leaves_the_mime_as_it_was():
    m = loaded_mime(attached(PAYLOADS["mixed"], 40))
    before = bytes(m.GetMimeBytes())
    assert not m.Encrypt(recipient_cert())
    assert "nest too deeply" in m.LastErrorText
    assert bytes(m.GetMimeBytes()) == before


def detached_then_encrypted(raw):
    m = loaded_mime(raw)
    assert m.AddDetachedSignature(signer_cert()), m.LastErrorText
    assert m.Encrypt(recipient_cert()), m.LastErrorText
    return bytes(m.GetMimeBytes())


def email_detached_and_encrypted(raw):
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(raw)), e.LastErrorText
    e.SendSigned = e.SendEncrypted = True
    assert e.SetSigningCert(signer_cert()) and e.AddEncryptCert(recipient_cert())
    mm = varnok2.MailMan()
    out = bytes(mm.RenderToMimeBytes(e))
    assert mm.LastMethodSuccess, mm.LastErrorText
    return out


@pytest.mark.parametrize("build", [detached_then_encrypted, email_detached_and_encrypted],
                         ids=["Mime", "Email"])
def test_signed_content_inside_an_envelope_keeps_its_signed_bytes(tmp_path, key_pem, build):
    """A detached signature put inside an envelope: its content goes in as the bytes it was
    signed in (nothing re-encoded), so after decryption openssl and the library verify it."""
    out = build(multipart(PAYLOADS["mixed"]))
    inner = opened_by_openssl(tmp_path, out, False, True, key_pem)
    assert b"multipart/signed" in inner.split(b"\r\n\r\n", 1)[0]
    path = tmp_path / "inner.eml"
    path.write_bytes(inner)
    r = openssl("smime", "-verify", "-in", str(path), "-CAfile", os.path.join(FX, "ca.crt"),
                "-purpose", "any")
    assert r.returncode == 0, r.stderr
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(out)) and m.AddDecryptCert(signer_cert())
    assert m.UnwrapSecurity(), m.LastErrorText


# ---------------------------------------------------------------- the verifier

def detached_by_openssl(tmp_path, key_pem, raw):
    """A detached signature as another sender makes it: the binary part left as it is."""
    path = tmp_path / "content.eml"
    path.write_bytes(raw)
    r = openssl("cms", "-sign", "-binary", "-in", str(path), "-signer",
                os.path.join(FX, "rsa.crt"), "-inkey", key_pem)
    assert r.returncode == 0, r.stderr
    return r.stdout


BINARY_CRLF = b"MZ\r\n\x00\x01\r\nend\r\n"
# How a binary part's line ends may be changed after signing; only "as sent" is what was signed.
CHANGES = {
    "as sent": (lambda b: b, True),
    "CRLF to LF": (lambda b: b.replace(b"\r\n", b"\n"), False),
    "CRLF to CR": (lambda b: b.replace(b"\r\n", b"\r"), False),
    "one CRLF to LF": (lambda b: b.replace(b"\r\n", b"\n", 1), False),
}


@pytest.mark.parametrize("change", CHANGES)
def test_detached_signature_passes_only_the_binary_bytes_it_signed(tmp_path, key_pem, change):
    """A detached signature is checked over the CRLF form of a text stored with bare line ends;
    a binary part's CR and LF bytes are data, so a change to them fails, as the bytes a reader
    shows are not the ones signed. The text part beside it stays as it was."""
    alter, valid = CHANGES[change]
    out = detached_by_openssl(tmp_path, key_pem, multipart(BINARY_CRLF))
    assert BINARY_CRLF in out
    shown = alter(BINARY_CRLF)
    data = out.replace(BINARY_CRLF, shown)
    m = loaded_mime(data)
    assert m.Verify() is valid, m.LastErrorText
    assert bytes(m.GetPart(1).GetBodyBinary()) == shown
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data)), e.LastErrorText
    assert e.ReceivedSigned
    assert e.SignaturesValid is valid


# ---------------------------------------------------------------- the cost

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
MANY = 10_000 if SANITIZED else 60_000


@pytest.mark.parametrize("encoding, body", [("binary", b"\xff\n\r%d\r\n"),
                                            ("base64", b"AAEC%04d\r\n")],
                         ids=["binary", "base64"])
def test_envelope_of_many_parts_costs_about_what_loading_them_does(encoding, body):
    """The content of an envelope is written into memory that is wiped at each growth: it grows
    by a share of the text, so many small parts cost linear time (a growth by each part's size
    once took 100 times the load for 60,000 parts)."""
    parts = b"".join(b"--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
                     + encoding.encode() + b"\r\n\r\n" + body % i for i in range(MANY))
    raw = b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + parts + b"--b--\r\n"
    m = varnok2.Mime()
    start = time.perf_counter()
    assert m.LoadMimeBytes(mv(raw)), m.LastErrorText
    load = time.perf_counter() - start
    cert = recipient_cert()
    start = time.perf_counter()
    assert m.Encrypt(cert), m.LastErrorText
    assert time.perf_counter() - start < 10 * load + 0.05


def test_attached_message_of_many_binary_leaves_costs_about_what_the_message_does():
    """Each binary leaf of an attached message is found in the text once: the envelope costs
    about what enveloping the same message unattached does (finding each leaf by a walk over
    all of them once took six times that for 120,000 leaves, growing with their square)."""
    many = MANY * 10 // 3
    parts = b"".join(b"--b\r\nContent-Type: application/octet-stream\r\n"
                     b"Content-Transfer-Encoding: binary\r\n\r\n\xff\n\r%d\r\n" % i
                     for i in range(many))
    inner = (b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + parts
             + b"--b--\r\n")
    cert = recipient_cert()

    def enveloped(raw):
        start = time.perf_counter()
        m = loaded_mime(raw)
        assert m.Encrypt(cert), m.LastErrorText
        return time.perf_counter() - start

    alone = enveloped(inner)
    assert enveloped(attached(b"", 1, leaf=inner)) < 4 * alone + 0.05

