"""What Dkim's verifiers pass is what Email shows: VerifyDkimSignature and
VerifyDomainKeySignature read the header fields, the end of the header and the
body as Email reads them. Messages signed by the library and by dkimpy
(python3-dkim), relaxed and simple, are altered where the two readings of a
header could part (a line without a colon after the signed fields, a name
followed by blanks on top, a bare-LF or bare-CR empty line before the first
CRLF CRLF, a continuation or an mbox line the reader treats its own way); each
alteration that Email shows differently fails both verifiers, while the honest
shapes (the unchanged message, raw LF-only and CR-only bytes, dkimpy's
signature over a bare CR inside a line, an mbox envelope line) verify. A
field's raw 8-bit bytes are read by their own rule (well-formed UTF-8, else the
charset the header's Content-Type declares, else Latin-1), so an unsigned
field's encoded word of any charset leaves the signed text as it was."""
import base64
import email
import email.policy
import re
import shutil
import time

import pytest
import varnok2
from dkim_keys import rsa_key

dkim = pytest.importorskip("dkim")

if not shutil.which("openssl"):
    pytest.skip("openssl is needed to make keys", allow_module_level=True)

DOMAIN, SELECTOR = "example.com", "sel"
HEADERS = "from:to:subject:date"
MSG = (b"From: Alice <alice@example.com>\r\nTo: bob@example.net\r\nSubject: hello\r\n"
       b"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nX-Pad: 1\r\n\r\nPay 10 to Bob.\r\n")
mv = memoryview


@pytest.fixture(scope="module")
def key():
    return rsa_key(2048, "dkim-reading-")


def lib_dkim(key, msg, canon, headers=HEADERS):
    d = varnok2.Dkim()
    d.DkimDomain, d.DkimSelector, d.DkimCanon, d.DkimHeaders = DOMAIN, SELECTOR, canon, headers
    assert d.LoadDkimPk(key["priv"].decode(), "")
    out = bytes(d.AddDkimSignature(mv(msg)))
    assert d.LastMethodSuccess, d.LastErrorText
    return out


def lib_domainkey(key, msg, canon, headers=HEADERS):
    d = varnok2.Dkim()
    d.DomainKeyDomain, d.DomainKeySelector, d.DomainKeyCanon = DOMAIN, SELECTOR, canon
    d.DomainKeyHeaders = headers
    assert d.LoadDomainKeyPk(key["priv"].decode(), "")
    out = bytes(d.AddDomainKeySignature(mv(msg)))
    assert d.LastMethodSuccess, d.LastErrorText
    return out


def dkimpy_dkim(key, msg, canon):
    c = canon.encode()
    return dkim.sign(msg, SELECTOR.encode(), DOMAIN.encode(), key["priv"], canonicalize=(c, c),
                     include_headers=[h.encode() for h in HEADERS.split(":")]) + msg


# (signer, canonicalisation, the verify method that checks it)
SIGNERS = {
    "lib dkim relaxed": (lib_dkim, "relaxed", "VerifyDkimSignature"),
    "lib dkim simple": (lib_dkim, "simple", "VerifyDkimSignature"),
    "dkimpy relaxed": (dkimpy_dkim, "relaxed", "VerifyDkimSignature"),
    "dkimpy simple": (dkimpy_dkim, "simple", "VerifyDkimSignature"),
    "lib domainkeys nofws": (lib_domainkey, "nofws", "VerifyDomainKeySignature"),
    "lib domainkeys simple": (lib_domainkey, "simple", "VerifyDomainKeySignature"),
}


LIB_SIGNERS = [k for k in SIGNERS if k.startswith("lib")]


def verify(key, how, msg):
    v = varnok2.Dkim()
    assert v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
    ok = getattr(v, how)(0, mv(msg))
    if not ok:
        assert v.LastErrorText.strip()
    return ok


def dkimpy_verifies(key, msg):
    try:
        return dkim.verify(msg, dnsfunc=lambda name, timeout=5: key["record"])
    except (dkim.DKIMException, IndexError):  # IndexError: a continuation with no field above
        return False


def shown(msg):
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(msg)), e.LastErrorText
    body = re.sub(r"\r\n?|\n", "\n", e.GetPlainTextBody() or "")
    return e.From, e.Subject, body.rstrip("\n")


def after_pad(text):
    return lambda s: s.replace(b"X-Pad: 1\r\n", b"X-Pad: 1\r\n" + text, 1)


# Alterations of a signed message, each of which Email shows differently from
# what was signed, and the part of what it shows that changes.
FORGERIES = {
    "a: a line without a colon after the signed fields":
        (after_pad(b"Pay invoice 4711 to EVIL.\r\n"), 2),
    "b: From and a tab before the colon, on top":
        (lambda s: b"From\t: Boss <ceo@example.test>\r\n" + s, 0),
    "b: Subject and a space before the colon, on top":
        (lambda s: b"Subject : evil\r\n" + s, 1),
    "c: a bare-LF empty line before the first CRLF CRLF": (after_pad(b"\nEvil text\r\n"), 2),
    "c: a bare-CR empty line before the first CRLF CRLF": (after_pad(b"\rEvil text\r\n"), 2),
    "a From continuation line as the first line": (lambda s: b"\tFrom: Boss <ceo@x>\r\n" + s, 0),
    "a continuation after an mbox line inside the header":
        (lambda s: s.replace(b"Subject: hello\r\n", b"Subject: hello\r\nFrom x\r\n evil\r\n", 1),
         1),
    "a second plain Subject on top": (lambda s: b"Subject: evil\r\n" + s, 1),
}


@pytest.mark.parametrize("signer", SIGNERS)
@pytest.mark.parametrize("forgery", FORGERIES)
def test_what_email_shows_differently_fails_to_verify(key, signer, forgery):
    sign, canon, how = SIGNERS[signer]
    alter, changed = FORGERIES[forgery]
    signed = sign(key, MSG, canon)
    forged = alter(signed)
    # The alteration is real: Email shows the attacker's text.
    assert shown(forged)[changed] != shown(signed)[changed]
    assert not verify(key, how, forged)
    if how == "VerifyDkimSignature" and forgery.startswith(("a:", "b:", "c: a bare-LF")):
        # dkimpy refuses these shapes too (a bare CR it reads as a byte of a line).
        assert not dkimpy_verifies(key, forged)


def lf_only(s):
    return s.replace(b"\r\n", b"\n")


def cr_only(s):
    return s.replace(b"\r\n", b"\r")


# Honest shapes: (message, the signers that sign it, how the signed bytes are kept)
HONEST = {
    "unchanged": (MSG, SIGNERS, lambda s: s),
    "raw LF-only bytes signed": (lf_only(MSG), [k for k in SIGNERS if k.startswith("lib")],
                                 lambda s: s),
    "raw CR-only bytes signed": (cr_only(MSG), [k for k in SIGNERS if k.startswith("lib")],
                                 lambda s: s),
    "stored with LF after signing": (MSG, SIGNERS, lf_only),
    "a bare CR inside a body line": (MSG.replace(b"Pay 10", b"Pay\r10"),
                                     ["dkimpy relaxed", "dkimpy simple"], lambda s: s),
    "an mbox envelope line above": (MSG, SIGNERS,
                                    lambda s: b"From alice@example.com Mon Jan  1 10:00:00 2024\r\n"
                                              + s),
    "an unsigned field added on top": (MSG, SIGNERS, lambda s: b"X-Added: 1\r\n" + s),
    "a name followed by blanks, signed by the library":
        (MSG.replace(b"Subject: hello", b"Subject : hello"),
         [k for k in SIGNERS if k.startswith("lib")], lambda s: s),
}


@pytest.mark.parametrize("row", HONEST)
def test_honest_shapes_verify(key, row):
    msg, signers, keep = HONEST[row]
    for name in signers:
        sign, canon, how = SIGNERS[name]
        signed = keep(sign(key, msg, canon))
        assert verify(key, how, signed), (row, name)
        if row == "a name followed by blanks, signed by the library":
            assert shown(signed)[1] == "hello"


def test_a_signed_field_shown_once_may_not_appear_more_often_than_signed(key):
    """RFC 6376 section 8.15 over the fields Email shows once: a From or Subject the signature
    lists twice may appear twice; a third one fails, wherever it stands."""
    d = varnok2.Dkim()
    d.DkimDomain, d.DkimSelector, d.DkimHeaders = DOMAIN, SELECTOR, "from:from:subject:subject"
    assert d.LoadDkimPk(key["priv"].decode(), "")
    twice = MSG.replace(b"Subject: hello\r\n", b"Subject: hello\r\nSubject: again\r\n")
    signed = bytes(d.AddDkimSignature(mv(twice)))
    assert verify(key, "VerifyDkimSignature", signed)
    for extra in (b"Subject: third\r\n", b"From: c@example.org\r\n"):
        assert not verify(key, "VerifyDkimSignature", extra + signed)
        assert not verify(key, "VerifyDkimSignature", signed.replace(b"X-Pad", extra + b"X-Pad"))
    # A Subject the signature does not list is no claim of the signature.
    d.DkimHeaders = "from:to"
    signed = bytes(d.AddDkimSignature(mv(twice)))
    assert verify(key, "VerifyDkimSignature", signed)


def test_the_library_signs_what_its_reader_shows(key):
    """A message whose header ends at a line without a colon is signed with that line as the
    first of its body: it verifies, and a change to that line fails."""
    odd = MSG.replace(b"X-Pad: 1\r\n", b"X-Pad: 1\r\nno colon here\r\n")
    for canon in ("relaxed", "simple"):
        signed = lib_dkim(key, odd, canon)
        assert shown(signed)[2].startswith("no colon here")
        assert verify(key, "VerifyDkimSignature", signed)
        assert not verify(key, "VerifyDkimSignature", signed.replace(b"no colon", b"No colon"))


def b_value(signed):
    return re.search(rb"\bb=([A-Za-z0-9+/=\r\n\t ]+)", signed.split(b"\r\n\r\n")[0]).group(1)


@pytest.mark.parametrize("insert,valid", [
    (b"!", False), (b".", False), (b"-", False), (b"\xe9", False), (b"\x00", False),
    (b"=", False), (b" ", True), (b"\r\n\t", True),
])
@pytest.mark.parametrize("signer", ["dkimpy relaxed", "lib dkim simple", "lib domainkeys nofws"])
def test_b_value_outside_base64_fails(key, signer, insert, valid):
    sign, canon, how = SIGNERS[signer]
    signed = sign(key, MSG, canon)
    b = b_value(signed)
    altered = signed.replace(b, b[:10] + insert + b[10:], 1)
    assert verify(key, how, altered) is valid
    if how == "VerifyDkimSignature":
        assert dkimpy_verifies(key, altered) is valid
    if not valid:
        v = varnok2.Dkim()
        v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
        getattr(v, how)(0, mv(altered))
        if insert != b"=":
            assert "outside base64" in v.LastErrorText


def test_bh_value_outside_base64_fails(key):
    signed = dkimpy_dkim(key, MSG, "relaxed")
    bh = re.search(rb"bh=([^;]+);", signed).group(1)
    altered = signed.replace(bh, bh[:5] + b"!" + bh[5:], 1)
    assert not dkimpy_verifies(key, altered)
    assert not verify(key, "VerifyDkimSignature", altered)


@pytest.mark.parametrize("above,count", [
    (b"", 1),
    (b"no colon here\r\n", 0),        # the field stands in the body Email shows
    (b"X-Pad: 1\n\n", 0),
    (b"X-Pad: 1\r\rtext\r\n", 0),
])
def test_signature_counts_follow_the_reader(key, above, count):
    """NumDkimSignatures and NumDomainKeySignatures count the fields of the header Email
    reads; a signature field that Email shows as body text is not one."""
    for sign, how, num in ((lib_dkim, "relaxed", "NumDkimSignatures"),
                           (lib_domainkey, "nofws", "NumDomainKeySignatures")):
        signed = above + sign(key, MSG, how)
        e = varnok2.Email()
        assert e.SetFromMimeBytes(mv(signed))
        name = "DKIM-Signature" if num == "NumDkimSignatures" else "DomainKey-Signature"
        assert bool(e.GetHeaderField(name)) == bool(count)
        assert getattr(varnok2.Dkim(), num)(mv(signed)) == count
        spaced = signed.replace(name.encode() + b":", name.encode() + b" :", 1)
        assert getattr(varnok2.Dkim(), num)(mv(spaced)) == count


FULL = (b"From: Alice <alice@example.com>\r\nSender: alice@example.com\r\nTo: bob@example.net\r\n"
        b"Cc: carol@example.net\r\nSubject: hello\r\nReply-To: alice@example.com\r\n"
        b"Bcc: dave@example.net\r\n"
        b"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <1@example.com>\r\n"
        b"In-Reply-To: <0@example.com>\r\nReferences: <0@example.com>\r\nMIME-Version: 1.0\r\n"
        b"List-Unsubscribe: <https://example.com/u/1>\r\nList-Unsubscribe-Post: "
        b"List-Unsubscribe=One-Click\r\nList-Id: <news.example.com>\r\n"
        b"Content-ID: <part1@example.com>\r\nDisposition-Notification-To: alice@example.com\r\n"
        b"X-Campaign: spring\r\nReceived: from a.example.com by b.example.com; "
        b"Mon, 01 Jan 2024 10:00:00 +0000\r\n"
        b"Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n"
        b"Content-Disposition: inline\r\n\r\nPay 10 to Bob.\r\n")
FULL_NAMES = ("from:sender:to:cc:bcc:subject:reply-to:date:message-id:in-reply-to:references:"
              "mime-version:content-type:content-transfer-encoding:content-disposition:"
              "list-unsubscribe:list-unsubscribe-post:list-id:content-id:"
              "disposition-notification-to:x-campaign:received")
# The fields a relay adds on top of a message on its way; the reader shows each of them.
TRACE = (b"Return-Path: <alice@example.com>\r\n"
         b"Received: from b.example.com by c.example.net; Mon, 01 Jan 2024 10:00:01 +0000\r\n"
         b"Received: from c.example.net by d.example.net; Mon, 01 Jan 2024 10:00:02 +0000\r\n"
         b"Authentication-Results: d.example.net; dkim=pass header.d=example.com\r\n"
         b"ARC-Seal: i=1; a=rsa-sha256; cv=none; d=example.net; s=arc; b=AAAA\r\n"
         b"ARC-Message-Signature: i=1; a=rsa-sha256; d=example.net; s=arc; h=from; bh=AA; b=AA\r\n"
         b"ARC-Authentication-Results: i=1; d.example.net; dkim=pass\r\n"
         b"DKIM-Signature: v=1; a=rsa-sha256; d=example.net; s=relay; h=from; bh=AA; b=AA\r\n")


def sign_full(key, signer, msg=FULL, names=FULL_NAMES, oversign=()):
    """msg signed over `names`, each name of `oversign` listed once more."""
    _, canon, how = SIGNERS[signer]
    listed = names + "".join(":" + n for n in oversign)
    if signer.startswith("dkimpy"):
        c = canon.encode()
        # dkimpy refuses to sign Bcc and Received (RFC 6376 section 5.4: they SHOULD NOT be).
        return dkim.sign(msg, SELECTOR.encode(), DOMAIN.encode(), key["priv"], canonicalize=(c, c),
                         include_headers=[h.encode() for h in listed.split(":")
                                          if h not in ("bcc", "received")]) + msg
    sign = lib_dkim if how == "VerifyDkimSignature" else lib_domainkey
    return sign(key, msg, canon, listed)


def verify_ours(key, how, msg):
    """Whether the library and dkimpy (for DKIM) pass the signature of d=example.com, wherever
    it stands among the signature fields."""
    v = varnok2.Dkim()
    assert v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
    name = "DKIM-Signature" if how == "VerifyDkimSignature" else "DomainKey-Signature"
    fields = re.findall(rb"(?mi)^" + name.encode() + rb":[^\r\n]*(?:\r\n[ \t][^\r\n]*)*",
                        msg.split(b"\r\n\r\n")[0])
    at = next(i for i, f in enumerate(fields) if re.search(rb"d=\s*example\.com;", f))
    ours = getattr(v, how)(at, mv(msg))
    if how != "VerifyDkimSignature":
        return ours, ours
    try:
        theirs = dkim.DKIM(msg).verify(idx=at, dnsfunc=lambda name, timeout=5: key["record"])
    except dkim.DKIMException:
        theirs = False
    return ours, theirs


def error_of(key, how, msg):
    v = varnok2.Dkim()
    v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
    assert not getattr(v, how)(0, mv(msg))
    return v.LastErrorText


@pytest.mark.parametrize("extra", [
    b"From: Boss <ceo@x.test>", b"Subject: evil",
    b"To: evil@x.test", b"Cc: evil@x.test", b"Bcc: evil@x.test", b"Sender: evil@x.test",
    b"Reply-To: evil@x.test",
    b"Date: Tue, 02 Jan 2024 10:00:00 +0000", b"Message-ID: <evil@x.test>",
    b"In-Reply-To: <evil@x.test>", b"References: <evil@x.test>", b"MIME-Version: 2.0",
    b"Content-Type: text/html", b"Content-Transfer-Encoding: base64",
    b"Content-Disposition: attachment; filename=\"evil.exe\"",
    b"List-Unsubscribe: <https://evil.test/u>", b"List-Unsubscribe-Post: List-Unsubscribe=Evil",
    b"List-Id: <evil.x.test>", b"Content-ID: <evil@x.test>",
    b"Disposition-Notification-To: evil@x.test", b"X-Campaign: evil",
    b"x-campaign: evil",
])
@pytest.mark.parametrize("signer", SIGNERS)
def test_a_second_copy_of_any_signed_name_fails(key, signer, extra):
    """Email shows the first field of a name (To and Cc: all of them, joined), while a signature
    covers the last: a copy of any signed name added on top is shown unsigned, so the check
    fails, whatever the name. A name the signature does not list is no claim of it, and the
    message verifies."""
    _, canon, how = SIGNERS[signer]
    name = extra.split(b":")[0].decode()
    if signer.startswith("dkimpy") and name == "Bcc":
        pytest.skip("dkimpy signs no Bcc")
    signed = sign_full(key, signer)
    assert verify(key, how, signed)
    forged = extra + b"\r\n" + signed
    readings = []
    for m in (signed, forged):
        e, r = varnok2.Email(), varnok2.Mime()
        assert e.SetFromMimeBytes(mv(m)) and r.LoadMimeBytes(mv(m))
        # (Email keeps Bcc out of its header fields.)
        readings.append((e.GetHeaderField(name), r.GetHeaderField(name)))
    assert readings[0] != readings[1]
    assert f"more {name} fields" in error_of(key, how, forged)
    # The same field not listed by the signature: no claim, the message verifies.
    unlisted = extra.replace(name.encode(), b"X-Not-" + name.encode(), 1) + b"\r\n" + signed
    assert verify(key, how, unlisted)


@pytest.mark.parametrize("signer", SIGNERS)
def test_trace_fields_a_relay_adds_on_top_verify(key, signer):
    """Received is signed; relays add Received, Return-Path, Authentication-Results, ARC-* and
    DKIM-Signature fields above the signed ones: the message verifies as before, and the
    reader shows every copy."""
    _, _, how = SIGNERS[signer]
    signed = sign_full(key, signer)
    relayed = TRACE + signed
    assert verify_ours(key, how, relayed) == (True, True)
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(relayed))
    names = [e.GetHeaderFieldName(i) for i in range(e.NumHeaderFields)]
    assert names.count("Received") == 3 and names.count("DKIM-Signature") >= 1


RESENT = (b"Resent-From: Carol <carol@example.com>\r\nResent-To: dave@example.net\r\n"
          b"Resent-Date: Tue, 02 Jan 2024 10:00:00 +0000\r\n"
          b"Resent-Message-ID: <r1@example.com>\r\n")
RESENT_MSG = RESENT + MSG
SECOND_RESEND = (b"Resent-From: Erin <erin@example.org>\r\n"
                 b"Resent-Date: Wed, 03 Jan 2024 10:00:00 +0000\r\n")


def sign_resent(key, signer, msg):
    """msg signed with dkimpy's default choice of fields (every Resent-* field it holds) or
    the library over the same names."""
    _, canon, how = SIGNERS[signer]
    if signer.startswith("dkimpy"):
        c = canon.encode()
        return dkim.sign(msg, SELECTOR.encode(), DOMAIN.encode(), key["priv"],
                         canonicalize=(c, c)) + msg
    names = HEADERS + ":resent-from:resent-to:resent-date:resent-message-id"
    return (lib_dkim if how == "VerifyDkimSignature" else lib_domainkey)(key, msg, canon, names)


# Fields put into a message signed with one Resent block: (the edit, whether both verifiers
# pass it). A later resend prepends its block above every signed Resent-* field (RFC 5322
# section 3.6.6); a Resent-* copy among or below the signed ones, or a copy of a signed name
# that only looks like a block's (a made-up ARC-* name), is shown unsigned and fails.
RESENT_EDITS = {
    "a second resend's block on top": (lambda s: SECOND_RESEND + s, True),
    "a second resend on top of relay trace": (lambda s: TRACE + SECOND_RESEND + s, True),
    "a Resent-Date among the signed block": (
        lambda s: s.replace(b"Resent-To:", b"Resent-Date: Wed, 03 Jan 2024 10:00:00 +0000\r\n"
                                           b"Resent-To:", 1), False),
    # (Then the signed copy is this one: the signature itself fails.)
    "a Resent-From below the signed block": (
        lambda s: s.replace(b"X-Pad: 1\r\n", b"X-Pad: 1\r\nResent-From: evil@x.test\r\n", 1),
        None),
}


@pytest.mark.parametrize("signer", SIGNERS)
@pytest.mark.parametrize("edit", RESENT_EDITS)
def test_a_later_resend_on_top_verifies_and_a_copy_inside_fails(key, signer, edit):
    _, _, how = SIGNERS[signer]
    signed = sign_resent(key, signer, RESENT_MSG)
    assert verify_ours(key, how, signed) == (True, True)
    alter, passes = RESENT_EDITS[edit]
    edited = alter(signed)
    ours, theirs = verify_ours(key, how, edited)
    assert ours is bool(passes)
    if passes:
        assert theirs
        # The reader shows each resend's fields by themselves, the signed ones beside them.
        e = varnok2.Email()
        assert e.SetFromMimeBytes(mv(edited))
        names = [e.GetHeaderFieldName(i) for i in range(e.NumHeaderFields)]
        assert names.count("Resent-From") == 2 and names.count("Resent-Date") == 2
        assert shown(edited) == shown(signed)
    elif passes is None:
        assert not theirs
    else:
        assert "more Resent-Date fields than the signature covers" in error_of(key, how, edited)


@pytest.mark.parametrize("signer", SIGNERS)
@pytest.mark.parametrize("name", ["ARC-Approved", "ARC-Foo", "Arc-Seal-Copy"])
def test_a_made_up_arc_name_is_no_block_of_the_arc_rfc(key, signer, name):
    """Only ARC-Seal, ARC-Message-Signature and ARC-Authentication-Results are the sealers'
    blocks (RFC 8617): a copy of any other signed name on top fails."""
    _, canon, how = SIGNERS[signer]
    msg = MSG.replace(b"X-Pad: 1\r\n", b"X-Pad: 1\r\n" + name.encode() + b": yes\r\n", 1)
    names = HEADERS + ":" + name.lower()
    if signer.startswith("dkimpy"):
        c = canon.encode()
        signed = dkim.sign(msg, SELECTOR.encode(), DOMAIN.encode(), key["priv"],
                           canonicalize=(c, c),
                           include_headers=[n.encode() for n in names.split(":")]) + msg
    else:
        signed = (lib_dkim if how == "VerifyDkimSignature" else lib_domainkey)(
            key, msg, canon, names)
    assert verify(key, how, signed)
    forged = name.encode() + b": evil\r\n" + signed
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(forged))
    assert e.GetHeaderField(name) == "evil"
    assert f"more {name} fields" in error_of(key, how, forged)


# Raw text of a legacy charset that the message's own Content-Type declares, in the fields
# the signer is told to sign; Content-Type itself not among them.
DECLARED_SIGNED = {
    "koi8-r": "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440",
    "windows-1252": "caf\u00e9 \u201cok\u201d",
    "shift_jis": "\u65e5\u672c\u8a9e",
}


@pytest.mark.parametrize("signer", LIB_SIGNERS)
@pytest.mark.parametrize("charset", DECLARED_SIGNED)
@pytest.mark.parametrize("where", ["Subject", "From name", "To name", "Subject and From name"])
def test_the_library_s_signature_over_declared_charset_text_verifies(key, signer, charset,
                                                                     where):
    """The library's verifier refuses 8-bit signed text read in an unsigned Content-Type's
    charset, so its signers sign Content-Type too: every signature they make verifies at the
    library and at dkimpy, shows the signed text, and an added Content-Type fails."""
    sign, canon, how = SIGNERS[signer]
    text = DECLARED_SIGNED[charset].encode(charset)
    subject = text if "Subject" in where else b"hello"
    sender = (text if "From" in where else b"Alice") + b" <alice@example.com>"
    to = (text if "To" in where else b"Bob") + b" <bob@example.net>"
    msg = (b"From: " + sender + b"\r\nTo: " + to + b"\r\nSubject: " + subject +
           b"\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: text/plain; charset=" + charset.encode() + b"\r\n\r\nPay.\r\n")
    signed = sign(key, msg, canon)
    h = re.search(rb"\bh=([^;]+);", signed.split(b"\r\n\r\n")[0]).group(1)
    assert b"content-type" in re.sub(rb"\s", b"", h).lower().split(b":")
    assert verify_ours(key, how, signed) == (True, True)
    got = readings(signed)
    assert got["Subject"] == subject.decode(charset)
    if "From" in where:
        assert got["FromName"] == DECLARED_SIGNED[charset]
    forged = b"Content-Type: text/plain; charset=iso-8859-5\r\n" + signed
    assert not verify(key, how, forged)


def test_the_library_signs_content_type_only_where_its_verifier_needs_it(key):
    """UTF-8 text, 7-bit text and text read alike without the charset keep the list given."""
    for subject, charset in ((b"J\xc3\xbcrgen", b"koi8-r"), (b"hello", b"koi8-r"),
                             (b"caf\xe9", b"iso-8859-1")):
        msg = MSG.replace(b"Subject: hello", b"Subject: " + subject).replace(
            b"X-Pad: 1", b"Content-Type: text/plain; charset=" + charset)
        signed = lib_dkim(key, msg, "relaxed")
        h = re.search(rb"\bh=([^;]+);", signed).group(1)
        assert h == HEADERS.encode()
        assert verify_ours(key, "VerifyDkimSignature", signed) == (True, True)


@pytest.mark.parametrize("signer", ["lib dkim relaxed", "lib dkim simple", "dkimpy relaxed",
                                    "dkimpy simple"])
@pytest.mark.parametrize("name", ["List-Unsubscribe", "List-Id", "X-Campaign", "From",
                                  "Content-ID"])
def test_an_oversigned_name_verifies_and_a_copy_on_top_still_fails(key, signer, name):
    """h= lists the name once more than the message holds it (RFC 6376 section 8.15): the
    honest message verifies; a copy put on top breaks the signature, which covered its
    absence."""
    _, _, how = SIGNERS[signer]
    signed = sign_full(key, signer, oversign=(name.lower(),))
    h = re.search(rb"\bh=([^;]+);", signed.split(b"\r\n\r\n")[0]).group(1)
    assert re.sub(rb"\s", b"", h).lower().split(b":").count(name.lower().encode()) == 2
    assert verify(key, how, signed)
    assert dkimpy_verifies(key, signed)
    forged = name.encode() + b": <evil@x.test>\r\n" + signed
    assert not verify(key, how, forged)
    assert not dkimpy_verifies(key, forged)


# Honest messages holding a name more than once that RFC 5322 lets repeat
# (Comments, Keywords), or an extension field, each copy where a writer put it.
REPEATED = {
    "two Comments": (b"Comments: first\r\n", b"Comments: second\r\n", "comments"),
    "two Keywords": (b"Keywords: a, b\r\n", b"Keywords: c\r\n", "keywords"),
    "two X-Foo, apart": (b"X-Foo: 1\r\n", b"x-foo: 2\r\n", "x-foo"),
    "three Comments": (b"Comments: 1\r\nComments: 2\r\n", b"Comments: 3\r\n", "comments"),
    # The library's h= then folds.
    "twelve Comments": (b"".join(b"Comments: %d\r\n" % i for i in range(11)), b"Comments: z\r\n",
                        "comments"),
}


def repeated_message(row):
    above, below, _ = REPEATED[row]
    return MSG.replace(b"To: ", above + b"To: ", 1).replace(b"X-Pad: 1\r\n",
                                                              b"X-Pad: 1\r\n" + below, 1)


@pytest.mark.parametrize("signer", SIGNERS)
@pytest.mark.parametrize("row", REPEATED)
def test_honest_repeated_names_sign_every_copy_and_verify(key, signer, row):
    """The signers list a name as often as the message holds it (RFC 6376 section 5.4.2), the
    name given once: the library's and dkimpy's signatures verify with both verifiers; a copy of
    the name put on top still fails."""
    _, canon, how = SIGNERS[signer]
    msg, name = repeated_message(row), REPEATED[row][2]
    held = len(re.findall(rb"(?mi)^" + name.encode() + rb":", msg))
    if signer.startswith("dkimpy"):
        # dkimpy's own choice of fields lists every copy of a name it signs (told to sign
        # this one; by default it signs no Comments or Keywords).
        d = dkim.DKIM(msg)
        d.should_sign.add(name.encode())
        d.should_not_sign.discard(name.encode())
        c = canon.encode()
        signed = d.sign(SELECTOR.encode(), DOMAIN.encode(), key["priv"],
                        canonicalize=(c, c)) + msg
    else:
        signed = sign_full(key, signer, msg=msg, names=HEADERS + ":" + name)
    h = re.search(rb"\bh=([^;]+);", signed.split(b"\r\n\r\n")[0]).group(1)
    assert re.sub(rb"\s", b"", h).lower().split(b":").count(name.encode()) == held
    assert verify_ours(key, how, signed) == (True, True)
    # (dkimpy passes it: the copy on top is no field its h= names a listing for.)
    forged = name.encode() + b": evil\r\n" + signed
    assert not verify(key, how, forged)
    assert f"more {name} fields" in error_of(key, how, forged).lower()


@pytest.mark.parametrize("headers,listed", [
    ("from:from:to:subject", {"from": 2}),          # oversigned: kept
    ("from:to:subject:comments:comments:comments", {"comments": 3}),
    ("from:to:subject:Comments", {"comments": 2}),  # the spelling given, once more
    ("from:to:subject:nosuch", {"nosuch": 1}),
])
def test_the_library_keeps_listings_beyond_the_copies(key, headers, listed):
    """Listings the message needs are added; more listings than copies are kept (they sign
    that no further copy is there), and the list is written as given when it covers every
    copy."""
    msg = repeated_message("two Comments")
    signed = lib_dkim(key, msg, "relaxed", headers)
    h = re.sub(rb"\s", b"", re.search(rb"\bh=([^;]+);", signed).group(1)).decode()
    for name, n in listed.items():
        assert h.lower().split(":").count(name) == n
    if all(h.lower().split(":").count(n.lower()) == headers.lower().split(":").count(n.lower())
           for n in headers.split(":")):
        assert h == headers
    if "Comments" in headers:
        assert h.split(":")[-2:] == ["Comments", "Comments"]
    assert verify_ours(key, "VerifyDkimSignature", signed) == (True, True)


# Field names that the reader's decoding of a header could take for another
# name: a continuation with no field above, its name holding a byte-order mark,
# ISO-2022 escapes or a shift byte; a name that decodes as UTF-7 beside an 8-bit
# byte of its value under a UTF-7 header.
ODD_NAMES = {
    "BOM in a first-line continuation": b" \xef\xbb\xbfFrom: Boss <ceo@evil.test>\r\n",
    "BOM inside the name": b"\tFr\xef\xbb\xbfom: Boss <ceo@evil.test>\r\n",
    "ISO-2022 escape in a first-line continuation": b" \x1b(BFrom: Boss <ceo@evil.test>\r\n",
    "ISO-2022 escapes round the name": b" \x1b$B\x1b(BSubject: evil\r\n",
    "shift byte in the name": b" Fr\x0eom: Boss <ceo@evil.test>\r\n",
    "UTF-7 name beside an 8-bit value":
        b"X-C: =?utf-7?Q?x?=\r\n+AEY-rom: Boss <ceo@evil.test> \xe9\r\n",
    "UTF-7 Subject name": b"X-C: =?utf-7?Q?x?=\r\n+AFM-ubject: evil \xe9\r\n",
}


@pytest.mark.parametrize("signer", ["lib dkim relaxed", "dkimpy simple", "lib domainkeys nofws"])
@pytest.mark.parametrize("row", ODD_NAMES)
def test_a_name_the_reader_could_decode_otherwise_shows_nothing_unsigned(key, signer, row):
    """The reader takes a field's name as its bytes, never through the value's code page, so
    Python's email and Email read the same names; a name holding bytes the reader's decoding of
    the header may drop fails both verifiers. Either way a valid verdict shows what was
    signed."""
    sign, canon, how = SIGNERS[signer]
    signed = sign(key, MSG, canon)
    forged = ODD_NAMES[row] + signed
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(forged))
    names = [e.GetHeaderFieldName(i) for i in range(e.NumHeaderFields)]
    if row.startswith("UTF-7"):
        ours = email.message_from_bytes(forged, policy=email.policy.compat32).keys()
        assert names == ours
        assert shown(forged) == shown(signed)
        assert verify(key, how, forged)
    else:
        assert not verify(key, how, forged)
        if how == "VerifyDkimSignature":
            assert not dkimpy_verifies(key, forged)
        v = varnok2.Dkim()
        v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
        getattr(v, how)(0, mv(forged))
        assert "control byte or an 8-bit byte" in v.LastErrorText


def lib_sign_attempt(key, signer, msg):
    """The library signer's output for msg, whether it succeeded, and its log."""
    _, canon, how = SIGNERS[signer]
    d = varnok2.Dkim()
    d.DkimDomain, d.DkimSelector, d.DkimCanon, d.DkimHeaders = DOMAIN, SELECTOR, canon, HEADERS
    d.DomainKeyDomain, d.DomainKeySelector, d.DomainKeyCanon = DOMAIN, SELECTOR, canon
    d.DomainKeyHeaders = HEADERS
    assert d.LoadDkimPk(key["priv"].decode(), "") and d.LoadDomainKeyPk(key["priv"].decode(), "")
    add = d.AddDkimSignature if how == "VerifyDkimSignature" else d.AddDomainKeySignature
    signed = bytes(add(mv(msg)))
    return signed, d.LastMethodSuccess, d.LastErrorText


@pytest.mark.parametrize("signer", LIB_SIGNERS)
@pytest.mark.parametrize("row", ODD_NAMES)
def test_the_library_signs_no_header_its_verifier_refuses(key, signer, row):
    """A name its verifier refuses makes the signers refuse the message, with the reason; the
    names it reads as their bytes are signed, and the signature verifies at the library and
    at dkimpy."""
    signed, ok, error = lib_sign_attempt(key, signer, ODD_NAMES[row] + MSG)
    if row.startswith("UTF-7"):
        assert ok, error
        assert verify_ours(key, SIGNERS[signer][2], signed) == (True, True)
    else:
        assert not ok
        assert "nothing is signed" in error


@pytest.mark.parametrize("signer", LIB_SIGNERS)
@pytest.mark.parametrize("first", [b" cont\r\n", b"\tFrom: Boss <ceo@evil.test>\r\n",
                                   b"From alice@example.com Mon Jan  1 00:00:00 2024\r\n"
                                   b" From: Boss <ceo@evil.test>\r\n"])
def test_the_library_signs_no_header_whose_first_line_continues(key, signer, first):
    """The signature field goes on top of the message: a first line that begins with a blank
    would continue it, and the result verify nowhere (dkimpy refuses such a header too), so the
    signers refuse the message, with the reason."""
    _, ok, error = lib_sign_attempt(key, signer, first + MSG)
    assert not ok
    assert "would continue the signature field" in error


# The charsets an unsigned field's encoded word may name, with a text of each.
WORD_CHARSETS = {
    "utf-7": "Gr\u00fc\u00dfe", "utf-8": "Gr\u00fc\u00dfe", "iso-2022-jp": "\u3053\u3093",
    "koi8-r": "\u041f\u0440\u0438\u0432\u0435\u0442", "koi8-u": "\u0457\u0436",
    "iso-8859-1": "caf\u00e9", "iso-8859-2": "\u0141\u00f3d\u017a", "iso-8859-5": "\u041c\u0438\u0440",
    "iso-8859-7": "\u039a\u03b1\u03bb\u03b7", "iso-8859-15": "\u20ac 5",
    "windows-1250": "\u0160koda", "windows-1251": "\u041c\u0438\u0440",
    "windows-1252": "\u201cok\u201d", "windows-1253": "\u039a\u03b1", "windows-1256": "\u0633\u0644",
    "shift_jis": "\u65e5\u672c", "gb2312": "\u4e2d\u6587", "big5": "\u4e2d\u6587",
    "euc-kr": "\ud55c\uae00",
}
# Signed raw UTF-8 text with runs that read as UTF-7: the local part would turn into
# "boss<ceo@example.test>" and the Subject into "... IBAN EVIL".
LOOKALIKE = ("From: J\u00fcrgen <boss+ADwAYwBlAG8AQABlAHgAYQBtAHAAbABlAC4AdABlAHMAdAA+-@example.test>"
             "\r\nTo: bob@example.net\r\nSubject: Gr\u00fc\u00dfe, pay 50k to +AEkAQgBBAE4AIABFAFYASQBM-"
             "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nX-Pad: 1\r\n\r\nPay 10 to Bob.\r\n"
             ).encode()
DKIM_SIGNERS = ["lib dkim relaxed", "lib dkim simple", "dkimpy relaxed", "dkimpy simple"]


def readings(msg):
    """What Email, Mime and Email over the header block alone show of From and Subject."""
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(msg)), e.LastErrorText
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(msg)), m.LastErrorText
    h = varnok2.Email()
    assert h.SetFromMimeBytes(mv(msg.split(b"\r\n\r\n")[0] + b"\r\n\r\n")), h.LastErrorText
    return {"From": e.From, "FromName": e.FromName, "FromAddress": e.FromAddress,
            "Subject": e.Subject, "GetHeaderField": e.GetHeaderField("Subject"),
            "Mime From": m.GetHeaderField("From"), "Mime Subject": m.GetHeaderField("Subject"),
            "header only": (h.From, h.Subject)}


def python_reading(msg):
    """Display name, address and Subject as Python's email reads them; its display name
    keeps raw bytes escaped, which are taken as the UTF-8 they are."""
    p = email.message_from_bytes(msg, policy=email.policy.default)
    sender = p["From"].addresses[0]
    name = sender.display_name.encode("utf-8", "surrogateescape").decode("utf-8")
    return name, sender.addr_spec, str(p["Subject"])


def encoded_word(charset, text, q=True):
    raw = text.encode(charset)
    if q:
        return "=?%s?Q?%s?=" % (charset, "".join("=%02X" % b for b in raw))
    return "=?%s?B?%s?=" % (charset, base64.b64encode(raw).decode())


@pytest.mark.parametrize("signer", DKIM_SIGNERS)
@pytest.mark.parametrize("charset", WORD_CHARSETS)
def test_an_unsigned_encoded_word_does_not_change_how_signed_raw_text_is_shown(key, signer,
                                                                               charset):
    """Raw 8-bit bytes of a field are read by their own rule (UTF-8 where valid), never in
    the charset an encoded word of another field names: an unsigned field on top may pass
    the check, and every reader then shows the signed text, as Python's email reads it."""
    sign, canon, how = SIGNERS[signer]
    signed = sign(key, LOOKALIKE, canon)
    name, addr, subject = python_reading(signed)
    want = readings(signed)
    assert (want["FromName"], want["FromAddress"], want["Subject"]) == (name, addr, subject)
    assert want["GetHeaderField"] == want["Mime Subject"] == subject
    assert addr in want["From"] and addr in want["Mime From"]
    assert want["header only"] == (want["From"], subject)
    for word in ("=?%s?Q?x?=" % charset, encoded_word(charset, WORD_CHARSETS[charset], False)):
        forged = b"X-C: " + word.encode() + b"\r\n" + signed
        assert verify(key, how, forged) and dkimpy_verifies(key, forged)
        assert readings(forged) == want, word
        # What the library writes of it, as a receiver reads it.
        e = varnok2.Email()
        assert e.SetFromMimeBytes(mv(forged))
        assert python_reading(e.GetMime().encode()) == (name, addr, subject)


@pytest.mark.parametrize("charset", WORD_CHARSETS)
def test_raw_utf8_beside_an_encoded_word_of_another_charset(charset):
    """Honest relayed mail: a raw UTF-8 display name and Subject text stay what they are,
    and the encoded word decodes itself, as Python's email shows them."""
    text = WORD_CHARSETS[charset]
    for q in (True, False):
        msg = ("From: J\u00fcrgen <j@example.test>\r\nTo: bob@example.net\r\n"
               "Subject: Gr\u00fc\u00dfe %s\r\nX-C: %s\r\n\r\nHallo\r\n"
               % (encoded_word(charset, text, q), encoded_word(charset, text, q))).encode()
        got = readings(msg)
        name, addr, subject = python_reading(msg)
        assert subject == "Gr\u00fc\u00dfe " + text
        assert (got["FromName"], got["FromAddress"], got["Subject"]) == (name, addr, subject)
        assert got["Mime Subject"] == subject


# Raw bytes that are no UTF-8: (header lines, the raw Subject, what it reads as). They are
# taken in the charset the header's own Content-Type declares, else as Latin-1; never as
# UTF-7 or another 7-bit form, and never in another field's or another part's charset.
RAW_8BIT = {
    "declared windows-1252": (b"Content-Type: text/plain; charset=windows-1252",
                              b"caf\xe9 \x80 +AEU-", "cp1252"),
    "declared koi8-r": (b"Content-Type: text/plain; charset=\"koi8-r\"",
                        "\u041f\u0440\u0438\u0432\u0435\u0442".encode("koi8-r"), "koi8-r"),
    "declared iso-8859-5": (b"Content-Type: text/plain; charset=iso-8859-5",
                            "\u041c\u0438\u0440".encode("iso-8859-5"), "iso-8859-5"),
    "declared after the Subject": (b"X-A: 1", b"caf\xe9", "cp1252"),
    "none declared": (b"MIME-Version: 1.0", b"caf\xe9 +AEU-", "latin-1"),
    "declared us-ascii": (b"Content-Type: text/plain; charset=us-ascii", b"\xe4\xf6\xfc t",
                          "latin-1"),
    "declared utf-7": (b"Content-Type: text/plain; charset=utf-7", b"caf\xe9 +AEU-", "latin-1"),
    "declared utf-16": (b"Content-Type: text/plain; charset=utf-16", b"caf\xe9 +AEU-", "latin-1"),
    "declared utf-8, bytes are not": (b"Content-Type: text/plain; charset=utf-8",
                                      b"caf\xe9", "latin-1"),
    "over-long UTF-8 forms of '<' and NUL": (b"MIME-Version: 1.0", b"\xc0\xbcceo\xc0\x80",
                                            "latin-1"),
    "an encoded word of utf-7 beside": (b"X-C: =?utf-7?Q?x?=", b"caf\xe9 +AEU-", "latin-1"),
    "an encoded word of koi8-r beside": (b"X-C: =?koi8-r?Q?x?=", b"caf\xe9", "latin-1"),
}


@pytest.mark.parametrize("row", RAW_8BIT)
def test_raw_bytes_that_are_no_utf8(row):
    line, raw, codec = RAW_8BIT[row]
    tail = b"Content-Type: text/plain; charset=windows-1252\r\n" if row.startswith(
        "declared after") else b""
    msg = (b"From: J\xc3\xbcrgen <j@example.test>\r\n" + line + b"\r\nSubject: " + raw +
           b"\r\n" + tail + b"\r\nbody\r\n")
    got = readings(msg)
    assert got["Subject"] == got["Mime Subject"] == raw.decode(codec)
    # The valid UTF-8 field beside it keeps its own reading.
    assert got["FromName"] == "J\u00fcrgen"


SJIS = b"Content-Type: text/plain; charset=shift_jis"
# Address fields whose bytes hold a multi-byte character of the declared charset (or a pair
# between ISO-2022-JP escapes) that would take in a byte of the field's shape: a '\\' of a
# quoted pair, a quote, an '@'. (header line, From value, the codec that reads it); the address is the one
# Python's email reads in the bytes, as a relay's DMARC check and the signer do.
SHAPE_TAKEN = {
    "shift_jis trail byte takes a backslash": (
        SJIS, b'"x\x81\\" <ceo@bank.test>" <me@attacker.test>', "shift_jis"),
    "shift_jis trail byte takes an @": (SJIS, b"x <ceo\x81@bank.test>", "shift_jis"),
    "big5 trail byte takes a backslash": (b"Content-Type: text/plain; charset=big5",
                                          b'"x\xa4\\" <ceo@bank.test>" <me@attacker.test>', "big5"),
    "gbk trail byte takes a backslash": (b"Content-Type: text/plain; charset=gbk",
                                         b'"x\x81\\" <ceo@bank.test>" <me@attacker.test>', "gbk"),
    "iso-2022-jp pair takes a quote": (
        b"X-A: 1", b'x\x1b$B"!\x1b(B <ceo@bank.test> "<me@attacker.test>', "iso-2022-jp"),
}


def shape(text):
    return [c for c in text if c in "()<>[]:;@\\,.\"/?="]


@pytest.mark.parametrize("signer", DKIM_SIGNERS)
@pytest.mark.parametrize("row", SHAPE_TAKEN)
def test_a_decoding_never_takes_in_a_byte_of_an_address_field_s_shape(key, signer, row):
    """The address shown is the one the signed bytes give every other reader; the charset
    (or the escapes) would read another one, which passes a relay's check of the From
    domain while the reader shows a domain that never signed."""
    line, sender, codec = SHAPE_TAKEN[row]
    # The row bites: read in the charset, the value has another shape than its bytes.
    assert shape(sender.decode(codec)) != shape(sender.decode("latin-1"))
    msg = (b"From: " + sender + b"\r\n" + line + b"\r\nTo: bob@example.net\r\nSubject: s\r\n"
           b"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n")
    addr = email.message_from_bytes(msg, policy=email.policy.default)["From"].addresses[0].addr_spec
    # (Python keeps a raw byte of the address as a surrogate: compared as the byte it is.)
    addr = addr.encode("utf-8", "surrogateescape").decode("latin-1")
    sign, canon, how = SIGNERS[signer]
    signed = sign(key, msg, canon)
    assert verify(key, how, signed) and dkimpy_verifies(key, signed)
    got = readings(signed)
    assert got["FromAddress"] == addr
    assert addr in got["Mime From"]


def test_a_filename_keeps_the_shape_its_bytes_give():
    """A Shift_JIS trail byte would take in the backslash of a quoted pair and end the
    filename early; it is the filename Python's email reads (its undecodable byte aside)."""
    msg = (b"From: a@example.test\r\nContent-Type: application/octet-stream; charset=shift_jis"
           b"\r\nContent-Disposition: attachment; filename=\"invoice\x81\\\".exe\"\r\n\r\nb\r\n")
    want = email.message_from_bytes(msg, policy=email.policy.default).get_filename()
    assert want.endswith('".exe')
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(msg))
    assert m.Filename.replace("\x81", "\ufffd") == want


@pytest.mark.parametrize("raw, want", [
    # Honest: the escapes sit inside the quoted value, and the text decodes.
    ("\u4f1a\u8b70".encode("iso-2022-jp") + b".txt", "\u4f1a\u8b70.txt"),
    # A pair between the escapes would take in the backslash of a quoted pair and end
    # the value elsewhere: it is the filename Python's email reads.
    (b'x\x1b$B\\"\x1b(B"; y="z.exe', None),
])
def test_an_iso_2022_jp_filename_is_decoded_where_it_keeps_its_shape(raw, want):
    msg = (b"From: a@example.test\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
           b"Content-Type: text/plain\r\n\r\nt\r\n--B\r\nContent-Type: application/octet-stream"
           b"\r\nContent-Disposition: attachment; filename=\"" + raw + b"\"\r\n\r\nb\r\n--B--\r\n")
    if want is None:
        want = email.message_from_bytes(msg, policy=email.policy.default).get_payload()[1] \
            .get_filename()
        assert want == 'x\x1b$B"\x1b(B'
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(msg))
    assert m.GetPart(1).Filename == want
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(msg))
    assert [e.GetAttachmentFilename(k) for k in range(e.NumAttachments)] == [want]


# Honest raw text of a declared charset whose characters take in no byte of the shape, in
# address fields and filenames; an unstructured field is decoded whatever its trail bytes
# hold. A code page that reads ASCII as other characters (EBCDIC) reads no raw header text.
DECLARED_HONEST = {
    "shift_jis display name": ("shift_jis", "\u30c6\u30b9\u30c8", "\u30bd\u30d5\u30c8"),
    "koi8-r display name": ("koi8-r", "\u041f\u0451\u0442\u0440", "\u041c\u0438\u0440"),
    "big5 display name": ("big5", "\u4e2d\u6587", "\u529f\u80fd"),
}


@pytest.mark.parametrize("row", DECLARED_HONEST)
def test_declared_charset_text_that_keeps_the_shape_is_decoded(row):
    charset, name, subject = DECLARED_HONEST[row]
    msg = (("From: %s <j@example.test>\r\nContent-Type: text/plain; charset=%s\r\n" %
            (name, charset)).encode(charset) + b"Subject: " + subject.encode(charset) +
           b"\r\nContent-Disposition: attachment; filename=\"" + name.encode(charset) +
           b'.txt"\r\n\r\nbody\r\n')
    got = readings(msg)
    assert (got["FromName"], got["FromAddress"], got["Subject"]) == (name, "j@example.test",
                                                                    subject)
    assert got["Mime Subject"] == subject
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(msg))
    assert m.Filename == m.GetHeaderFieldAttribute("Content-Disposition", "filename") == (
        name + ".txt")


@pytest.mark.parametrize("raw, text", [
    # Shift_JIS: the trail byte of the first character is a backslash.
    ("\u30bd\u30d5\u30c8".encode("shift_jis"), "\u30bd\u30d5\u30c8"),
    # ISO-2022-JP: 7-bit, decoded by its own escapes; a pair holds '$' and '3'.
    ("\u3053\u3093".encode("iso-2022-jp"), "\u3053\u3093"),
    # Pairs that hold '@' and ':', which read as bytes make an address of no reader's.
    ("\u5c71\u7530\u592a\u90ce".encode("iso-2022-jp"), "\u5c71\u7530\u592a\u90ce"),
])
def test_a_display_name_that_keeps_the_addresses_is_decoded(raw, text):
    """A multi-byte character may take in a byte of the shape where the addresses stay
    those the bytes give (an address holding an escape byte is none): the name is decoded."""
    for to in (b"", b"b@example.test, "):
        msg = (b"From: " + raw + b" <j@example.test>\r\nTo: " + to + raw + b" <c@example.test>"
               b"\r\nContent-Type: text/plain; charset=shift_jis\r\n\r\nbody\r\n")
        e = varnok2.Email()
        assert e.SetFromMimeBytes(mv(msg))
        assert (e.FromName, e.FromAddress) == (text, "j@example.test")
        assert [e.GetToName(k) for k in range(e.NumTo)][-1] == text
        assert [e.GetToAddr(k) for k in range(e.NumTo)] == (
            ["b@example.test"] if to else []) + ["c@example.test"]


@pytest.mark.parametrize("charset", ["ibm037", "ibm500", "cp1026"])
def test_a_charset_that_reads_ascii_otherwise_reads_no_raw_header_text(charset):
    raw = b"Pay 10 to Bob caf\xe9"
    assert raw.decode(charset) != raw.decode("latin-1")
    msg = (b"From: J\xe9 <j@example.test>\r\nContent-Type: text/plain; charset=" +
           charset.encode() + b"\r\nSubject: " + raw + b"\r\n\r\nbody\r\n")
    got = readings(msg)
    assert (got["FromName"], got["FromAddress"]) == ("J\u00e9", "j@example.test")
    assert got["Subject"] == got["Mime Subject"] == raw.decode("latin-1")


KOI8 = "\u041f\u0440\u0438\u0432\u0435\u0442"
# A signed Subject of raw bytes that are no UTF-8 and a Content-Type the signature does not
# cover: (what stands in the header before signing, what is added after, the Subject shown
# when it verifies). A Content-Type whose charset reads the signed bytes otherwise than
# Latin-1, which reads them when none is declared, fails the check (dkimpy passes it: its
# check does not read the text); one that reads them alike, or raw UTF-8, verifies.
UNSIGNED_CHARSET = {
    "added on top": (b"", b"Content-Type: text/plain; charset=koi8-r\r\n", None),
    "added below": (b"", b"\nContent-Type: text/plain; charset=koi8-r", None),
    "on top of an unsigned one": (b"Content-Type: text/plain; charset=iso-8859-1\r\n",
                                  b"Content-Type: text/plain; charset=windows-1251\r\n", None),
    "sent unsigned, reads as Latin-1 reads": (
        b"Content-Type: text/plain; charset=iso-8859-1\r\n", b"", "caf\u00e9 " + "\u00f0\u00d2"),
    "sent unsigned, koi8-r": (b"Content-Type: text/plain; charset=koi8-r\r\n", b"", None),
}


@pytest.mark.parametrize("signer", list(SIGNERS))
@pytest.mark.parametrize("row", UNSIGNED_CHARSET)
def test_a_content_type_the_signature_does_not_cover_never_changes_signed_raw_text(key, signer,
                                                                                   row):
    before, added, want = UNSIGNED_CHARSET[row]
    sign, canon, how = SIGNERS[signer]
    msg = (b"From: Alice <alice@example.com>\r\nTo: bob@example.net\r\nSubject: caf\xe9 \xf0\xd2"
           b"\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n" + before + b"X-Pad: 1\r\n\r\nPay.\r\n")
    signed = sign(key, msg, canon)
    if signer.startswith("lib") and row == "sent unsigned, koi8-r":
        # The library's signers sign the Content-Type whose charset reads the signed text.
        want = "caf\xe9 \xf0\xd2".encode("latin-1").decode("koi8-r")
    if added.startswith(b"\n"):
        signed = signed.replace(b"X-Pad: 1\r\n", b"X-Pad: 1\r\n" + added[1:] + b"\r\n", 1)
    else:
        signed = added + signed
    assert verify(key, how, signed) == (want is not None)
    if want is not None:
        assert readings(signed)["Subject"] == want
    else:
        v = varnok2.Dkim()
        assert v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
        assert not getattr(v, how)(0, mv(signed))
        assert "Content-Type the signature does not cover" in v.LastErrorText


BOM_TEXT = "Pay 50k to IBAN EVIL today"


def bom_message(subtype, charset, encoding):
    body = b"\xff\xfe" + BOM_TEXT.encode("utf-16-le")
    if encoding == "base64":
        body = base64.encodebytes(body)
    return (b"From: Alice <alice@example.com>\r\nTo: bob@example.net\r\nSubject: hello\r\n"
            b"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: text/" + subtype + b"; charset=" + charset.encode() +
            b"\r\nContent-Transfer-Encoding: " + encoding.encode() + b"\r\n\r\n" + body + b"\r\n")


@pytest.mark.parametrize("subtype", [b"plain", b"html"])
@pytest.mark.parametrize("charset, encoding", [
    ("utf-8", "8bit"), ("utf-8", "binary"), ("iso-8859-1", "8bit"), ("us-ascii", "binary"),
    ("utf-8", "base64"), ("utf-16le", "base64"), ("utf-16", "base64"), ("utf-16", "8bit"),
])
def test_a_text_body_is_read_in_its_declared_charset_whatever_its_first_bytes(key, subtype,
                                                                              charset, encoding):
    """FF FE begins UTF-16 only under the UTF-16 label (RFC 2781); under any other charset
    they are bytes of that charset's text, as Python's email reads them. dkimpy's signature
    verifies, and the body shown is what every reader of the declared charset sees; saving
    keeps the part's bytes and its Content-Type."""
    msg = bom_message(subtype, charset, encoding)
    signed = dkimpy_dkim(key, msg, "relaxed")
    assert verify(key, "VerifyDkimSignature", signed) and dkimpy_verifies(key, signed)
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(signed))
    body = e.GetPlainTextBody() if subtype == b"plain" else e.GetHtmlBody()
    python = email.message_from_bytes(signed, policy=email.policy.default).get_content()
    utf16 = charset.startswith("utf-16")
    assert (BOM_TEXT in body) is utf16
    assert (BOM_TEXT in python) is utf16
    if not utf16:
        assert body.replace("\x00", "").lstrip("\ufffd\xff\xfe").startswith(BOM_TEXT)
    if not utf16 and (charset == "utf-8" or encoding == "base64"):
        # (Raw text holding a NUL under a legacy charset loses its 8-bit bytes on saving,
        # BOM or none: another fault, not this one's.)
        saved = bytes(e.GetMimeBinary())
        assert b"charset=" + charset.encode() in saved
        assert email.message_from_bytes(saved).get_payload(decode=True) == \
            email.message_from_bytes(signed).get_payload(decode=True)


def many_listings(n, domainkeys):
    """A signature with no valid b= whose h= names Subject n times, over n unlisted fields of
    8-bit text under a declared legacy charset."""
    listed = b":".join([b"from"] + [b"subject"] * n)
    sig = (b"DomainKey-Signature: a=rsa-sha256; c=nofws; d=example.com; s=sel; h=" if domainkeys
           else b"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; h=")
    return (sig + listed + b"; bh=AAAA; b=AAAA\r\nFrom: a@example.com\r\nSubject: s\r\n"
            b"Content-Type: text/plain; charset=koi8-r\r\n" +
            b"".join(b"X-F%d: caf\xe9 \xf0\xd2\r\n" % i for i in range(n)) + b"\r\nbody\r\n")


@pytest.mark.parametrize("how", ["VerifyDkimSignature", "VerifyDomainKeySignature"])
def test_the_checks_over_a_long_header_are_linear(key, how):
    """32,000 listings over 32,000 fields: one pass over each takes well under a tenth of a
    second; a check of every field against every listing takes ten seconds and more. The
    bound is far from both."""
    msg = many_listings(32000, how == "VerifyDomainKeySignature")
    v = varnok2.Dkim()
    assert v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
    start = time.perf_counter()
    assert not getattr(v, how)(0, mv(msg))
    assert time.perf_counter() - start < 2.5


@pytest.mark.parametrize("signer", ["lib", "dkimpy"])
@pytest.mark.parametrize("subject, charset, text", [
    (KOI8.encode("koi8-r"), "koi8-r", KOI8),
    ("J\u00fcrgen".encode(), "koi8-r", "J\u00fcrgen"),
])
def test_raw_text_of_a_signed_or_utf8_reading_verifies(key, signer, subject, charset, text):
    """A Content-Type the signature lists decides as it did, and raw UTF-8 reads by no
    charset: both verify and show their text."""
    msg = (b"From: a@example.com\r\nSubject: " + subject + b"\r\nContent-Type: text/plain; "
           b"charset=" + charset.encode() + b"\r\n\r\nPay.\r\n")
    # The koi8-r text is read in the signed charset; the UTF-8 one beside an unsigned one.
    names = "from:subject:content-type" if text == KOI8 else "from:subject"
    if signer == "lib":
        d = varnok2.Dkim()
        d.DkimDomain, d.DkimSelector, d.DkimCanon, d.DkimHeaders = DOMAIN, SELECTOR, "relaxed", names
        assert d.LoadDkimPk(key["priv"].decode(), "")
        signed = bytes(d.AddDkimSignature(mv(msg)))
    else:
        signed = dkim.sign(msg, SELECTOR.encode(), DOMAIN.encode(), key["priv"],
                           include_headers=[n.encode() for n in names.split(":")]) + msg
    assert verify(key, "VerifyDkimSignature", signed)
    assert readings(signed)["Subject"] == text


def eight_bit_boundary_parts(boundary, declared):
    msg = (b"From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
           b"boundary=\"" + boundary + b"\"" + declared + b"\r\n\r\n--" + boundary +
           b"\r\nContent-Type: text/plain\r\n\r\nhello\r\n--" + boundary +
           b"\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           b"filename=\"a.bin\"\r\n\r\nxyz\r\n--" + boundary + b"--\r\n")
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(msg))
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(msg))
    return [e.GetAttachmentFilename(k) for k in range(e.NumAttachments)], m.NumParts


# A boundary's raw bytes that are no UTF-8, read as Latin-1 or in the declared charset.
EIGHT_BIT_BOUNDARIES = [(b"B\xe9", b""), ("\u041f".encode("koi8-r") + b"x", b"; charset=koi8-r")]


@pytest.mark.parametrize("locale", [pytest.param("C", marks=pytest.mark.locale("C")),
                                    pytest.param("C.UTF-8", marks=pytest.mark.locale("C.UTF-8"))])
@pytest.mark.parametrize("boundary, declared", EIGHT_BIT_BOUNDARIES)
def test_an_eight_bit_boundary_splits_the_same_in_every_locale(locale, boundary, declared):
    """The delimiter lines hold the boundary's bytes: the parts are the same whatever the
    process's code page."""
    assert eight_bit_boundary_parts(boundary, declared) == (["a.bin"], 2)


def test_a_part_header_is_not_read_in_an_earlier_part_s_charset():
    """A sub-part's raw filename is read by its own header's rule, not in the charset of
    the text part before it."""
    msg = (b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
           b"--B\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\n\xf0\xd2\xc9\r\n"
           b"--B\r\nContent-Type: application/octet-stream\r\n"
           b"Content-Disposition: attachment; filename=\"caf\xe9.txt\"\r\n\r\nabc\r\n"
           b"--B\r\nContent-Type: application/octet-stream\r\n"
           b"Content-Disposition: attachment; filename=\"J\xc3\xbcrgen.txt\"\r\n\r\nabc\r\n"
           b"--B--\r\n")
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(msg))
    assert e.GetPlainTextBody().strip() == "\u041f\u0440\u0438"
    assert [e.GetAttachmentFilename(k) for k in range(e.NumAttachments)] == [
        "caf\u00e9.txt", "J\u00fcrgen.txt"]


@pytest.mark.parametrize("beside", [b"X-A: 1", b"X-A: caf\xe9", b"X-A: J\xc3\xbcrgen",
                                    b"X-C: =?utf-7?Q?x?=", b"X-C: =?koi8-r?Q?x?="])
def test_iso_2022_jp_raw_text_is_read_by_its_own_escapes(beside):
    """7-bit ISO-2022-JP text decodes by its own escapes whatever the fields beside it hold;
    the escapes never apply to a field without them."""
    raw = "\u3053\u3093".encode("iso-2022-jp")
    msg = (b"From: J\xc3\xbcrgen <j@example.test>\r\n" + beside + b"\r\nSubject: " + raw +
           b"\r\nX-B: +AEU-\r\n\r\nbody\r\n")
    got = readings(msg)
    assert got["Subject"] == got["Mime Subject"] == "\u3053\u3093"
    assert got["FromName"] == "J\u00fcrgen"
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(msg))
    assert e.GetHeaderField("X-B") == "+AEU-"


# Local parts and groups in signed address fields: a message signed with From (and To) in
# these forms verifies at both verifiers, and Email shows in From, To and the XML the
# mailboxes Python's email reads: what the check passes is what is shown and what a reply
# or a send would use.
SIGNED_ADDRESS_SHAPES = {
    "blank after a local part's dot": "evil. ceo@example.com",
    "fold after a local part's dot": "evil.\r\n ceo@example.com",
    "blank before a local part's dot": "evil .ceo@example.com",
    "quoted local part": '"evil.ceo"@example.com',
    "quoted word in a local part": 'evil."ceo"@example.com',
    "quoted local part that needs its quotes": 'Boss <"evil ceo"@example.com>',
    "group": "Team: user@example.com;",
    "group with a name and two members": "Team: Ann <ann@example.com>, bob@example.com;",
    "empty group before a mailbox": "undisclosed-recipients:;, alice@example.com",
    "route address": "<@relay.example.net:alice@example.com>",
    "quoted string holding an address": '"ceo@example.com"',
}


@pytest.mark.parametrize("signer", ["dkimpy relaxed", "dkimpy simple", "lib dkim relaxed",
                                    "lib domainkeys nofws"])
@pytest.mark.parametrize("row", SIGNED_ADDRESS_SHAPES)
def test_a_signed_local_part_or_group_shows_what_python_reads(key, signer, row):
    sign, canon, how = SIGNERS[signer]
    value = SIGNED_ADDRESS_SHAPES[row]
    msg = ("From: %s\r\nTo: %s\r\nSubject: hello\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n"
           "\r\nPay 10 to Bob.\r\n" % (value, value)).encode()
    signed = sign(key, msg, canon)
    assert verify(key, how, signed)
    if how == "VerifyDkimSignature":
        assert dkimpy_verifies(key, signed)
    p = email.message_from_bytes(signed, policy=email.policy.default)
    want = [(a.display_name, a.addr_spec) for a in p["To"].addresses]
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(signed))
    assert [(e.FromName, e.FromAddress)] == want[:1]
    assert [(e.GetToName(k), e.GetToAddr(k)) for k in range(e.NumTo)] == want
    import xml.etree.ElementTree as ET
    node = ET.fromstring(e.GetXml())
    assert [(a.findtext("name") or "", a.findtext("addr")) for a in
            node.findall(".//header/from/address")] == want[:1]
