"""A seeded, generated differential of DKIM and DomainKeys against what Email
shows: ordinary messages (folded and 8-bit fields, raw UTF-8 or legacy-charset
names and text with runs that read as UTF-7, a signed name held twice, plain
and multipart bodies, attachments) are signed by the library's Dkim (DKIM
relaxed and simple, DomainKeys nofws and simple) and by dkimpy (python3-dkim),
then altered in the ways two readings of a header can part (lines without a
colon, names followed by blanks, names a decoding of the header could read
otherwise, continuations and mbox lines, bare-LF and bare-CR empty lines, extra
From, Subject, To, Date and Content-Type fields and copies of any other signed
name, unsigned fields holding encoded words of any charset, every line-end
form) or in ways that keep what a reader shows (line ends of storage, an
unsigned field, an mbox envelope line). Wherever the library's verdict is
valid, Email shows the From, Subject, To, Date, Content-Type, other signed
fields, text and attachment names of the message as signed; the alterations
that keep them verify. A difference is printed with the alteration and the
bytes it changed."""
import base64
import difflib
import random
import re
import shutil

import pytest
import varnok2
from dkim_keys import rsa_key

dkim = pytest.importorskip("dkim")

if not shutil.which("openssl"):
    pytest.skip("openssl is needed to make keys", allow_module_level=True)

SEED = 104
MESSAGES = 300
DOMAIN, SELECTOR = "example.com", "sel"
mv = memoryview
WORDS = ["invoice", "meeting", "Gr\u00fc\u00dfe", "lunch", "report", "a\tb", "x  y", "=?", "caf\u00e9",
         "+AEkAQgBBAE4AIABFAFYASQBM-", "J\u00fcrgen"]
# Local parts that read as UTF-7 ("+ADw...-" is "<ceo@example.test>").
LOCAL_PARTS = ["ann%d", "ann%d+ADwAYwBlAG8AQABlAHgAYQBtAHAAbABlAC4AdABlAHMAdAA+-", "ann%d+AEA-x"]
# The charsets a header's raw text may be in besides UTF-8 (every word above is of them).
LEGACY_CHARSETS = ["iso-8859-1", "windows-1252", "iso-8859-15"]
# The charsets an unsigned field's encoded word names.
WORD_CHARSETS = ["utf-7", "utf-8", "iso-2022-jp", "koi8-r", "iso-8859-1", "iso-8859-5",
                 "iso-8859-15", "windows-1251", "windows-1252", "shift_jis", "big5"]


@pytest.fixture(scope="module")
def key():
    return rsa_key(1024, "dkim-diff-")


def words(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def message(rnd, i):
    subject = words(rnd, rnd.randint(1, 4))
    if rnd.random() < 0.3:
        subject += "\r\n\t" + words(rnd, 2)
    sender = "%s %d <%s@example.com>" % (rnd.choice(["Ann", "J\u00fcrgen"]), i,
                                          rnd.choice(LOCAL_PARTS) % i)
    fields = ["From: " + sender, "To: bob@example.net",
              "Subject: " + subject, "Date: Mon, 01 Jan 2024 10:00:00 +0000",
              "Message-ID: <%d@example.com>" % i]
    if rnd.random() < 0.5:
        fields.append("X-Note: " + words(rnd, 3) + "\r\n " + words(rnd, 1))
    # Signed fields of names a message need not hold once (a list's, a mailer's own).
    fields += ["List-Unsubscribe: <https://example.com/u/%d>" % i, "List-Id: <l%d.example.com>" % i,
               "X-Mailer: m%d" % i][:i % 4]
    rnd.shuffle(fields)
    if i % 8 == 7:
        # A name held twice, its copies apart: every signer lists both.
        fields.insert(i % len(fields), "X-Mailer: relay %d" % i)
    text = "\r\n".join(words(rnd, rnd.randint(0, 8)) for _ in range(rnd.randint(0, 5)))
    text += "\r\n" * rnd.randint(0, 3)
    # Some headers are raw text of a legacy charset, which the Content-Type declares (or,
    # in a multipart, no charset does and the bytes read as Latin-1).
    legacy = rnd.choice(LEGACY_CHARSETS) if rnd.random() < 0.3 else None
    if rnd.random() < 0.5:
        charset = legacy or "utf-8"
        head = "\r\n".join(fields) + "\r\nContent-Type: text/plain; charset=%s\r\n" % charset
        return (head + "\r\n" + text).encode(charset)
    name = "file%d.%s" % (i, rnd.choice(["txt", "pdf", "bin"]))
    blob = base64.encodebytes(bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 300))))
    body = ("--b%d\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\r\n"
            "--b%d\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64"
            "\r\nContent-Disposition: attachment; filename=\"%s\"\r\n\r\n" % (i, text, i, name))
    body = body.encode() + blob.replace(b"\n", b"\r\n") + b"--b%d--\r\n" % i
    head = "\r\n".join(fields) + "\r\nMIME-Version: 1.0\r\n"
    head += "Content-Type: multipart/mixed; boundary=\"b%d\"\r\n" % i
    return head.encode(legacy or "utf-8") + b"\r\n" + body


SIGNED_NAMES = "from:to:subject:date:message-id:content-type:list-unsubscribe:list-id:x-note:x-mailer"
# Names whose copies a hostile edit adds besides SECOND_FIELDS, and Email shows.
OTHER_SIGNED = ["List-Unsubscribe", "List-Id", "X-Note", "X-Mailer"]
# Fields of the names every signer lists, each of which a message holds once:
# one added shows another sender, recipient, date or body.
SECOND_FIELDS = [b"From: Boss <ceo@evil.test>", b"Subject: evil", b"To: evil@evil.test",
                 b"Date: Tue, 02 Jan 2024 10:00:00 +0000", b"Content-Type: text/html",
                 b"Content-Type: application/octet-stream; name=\"evil.exe\""]


def lib_signer(kind, canon):
    def sign(key, msg):
        d = varnok2.Dkim()
        if kind == "dkim":
            d.DkimDomain, d.DkimSelector, d.DkimCanon = DOMAIN, SELECTOR, canon
            d.DkimHeaders = SIGNED_NAMES
            assert d.LoadDkimPk(key["priv"].decode(), "")
            out = bytes(d.AddDkimSignature(mv(msg)))
        else:
            d.DomainKeyDomain, d.DomainKeySelector, d.DomainKeyCanon = DOMAIN, SELECTOR, canon
            d.DomainKeyHeaders = SIGNED_NAMES
            assert d.LoadDomainKeyPk(key["priv"].decode(), "")
            out = bytes(d.AddDomainKeySignature(mv(msg)))
        assert d.LastMethodSuccess, d.LastErrorText
        return out
    return sign


def dkimpy_signer(canon):
    def sign(key, msg):
        c = canon.encode()
        head = msg.partition(b"\r\n\r\n")[0]
        # Each name as often as the message holds it (dkimpy lists a given name once).
        names = []
        for n in SIGNED_NAMES.split(":"):
            if n != "message-id":
                held = len(re.findall(rb"(?mi)^" + n.encode() + rb":", head))
                names += [n.encode()] * max(1, held)
        return dkim.sign(msg, SELECTOR.encode(), DOMAIN.encode(), key["priv"],
                         canonicalize=(c, c), include_headers=names) + msg
    return sign


SIGNERS = [
    ("lib dkim relaxed", lib_signer("dkim", "relaxed"), "VerifyDkimSignature"),
    ("lib dkim simple", lib_signer("dkim", "simple"), "VerifyDkimSignature"),
    ("dkimpy relaxed", dkimpy_signer("relaxed"), "VerifyDkimSignature"),
    ("dkimpy simple", dkimpy_signer("simple"), "VerifyDkimSignature"),
    ("lib domainkeys nofws", lib_signer("dk", "nofws"), "VerifyDomainKeySignature"),
    ("lib domainkeys simple", lib_signer("dk", "simple"), "VerifyDomainKeySignature"),
]


def header_lines(signed):
    head, sep, body = signed.partition(b"\r\n\r\n")
    return head.split(b"\r\n"), sep + body


def field_starts(lines):
    return [k for k, line in enumerate(lines) if line[:1] not in (b" ", b"\t")]


def insert_line(rnd, signed, text, top=False):
    lines, rest = header_lines(signed)
    at = 0 if top else rnd.choice(field_starts(lines) + [len(lines)])
    return b"\r\n".join(lines[:at] + [text] + lines[at:]) + rest


def hostile(rnd, signed):
    """One alteration that may change what a reader shows."""
    evil = rnd.choice([b"Pay invoice 4711 to EVIL.", b"Boss <ceo@evil.test>", b"evil"])
    kind = rnd.choice(["colonless", "name blanks", "continuation first", "mbox continuation",
                       "bare LF empty", "bare CR empty", "second field", "line ends in header",
                       "decoded name", "encoded word", "body"])
    if kind == "colonless":
        return kind, insert_line(rnd, signed, evil)
    if kind == "name blanks":
        name = rnd.choice([b"From", b"Subject", b"from", b"SUBJECT"])
        blanks = rnd.choice([b" ", b"\t", b"  \t"])
        return kind, insert_line(rnd, signed, name + blanks + b": " + evil, rnd.random() < 0.5)
    if kind == "continuation first":
        return kind, rnd.choice([b"\t", b" "]) + rnd.choice([b"From", b"Subject"]) + b": " + \
            evil + b"\r\n" + signed
    if kind == "mbox continuation":
        lines, rest = header_lines(signed)
        at = rnd.choice(field_starts(lines)[1:] + [len(lines)])
        return kind, b"\r\n".join(lines[:at] + [b"From x", b" " + evil] + lines[at:]) + rest
    if kind in ("bare LF empty", "bare CR empty"):
        end = b"\n" if kind == "bare LF empty" else b"\r"
        lines, rest = header_lines(signed)
        at = rnd.choice(field_starts(lines)[1:] + [len(lines)])
        lines[at - 1] += end
        return kind, b"\r\n".join(lines[:at] + [evil] + lines[at:]) + rest
    if kind == "second field":
        # A copy of any signed name the message holds, in the message's spelling or not.
        head = signed.partition(b"\r\n\r\n")[0]
        held = [n for n in OTHER_SIGNED if re.search(rb"(?mi)^" + n.encode() + rb":", head)]
        copies = [rnd.choice([n, n.upper()]).encode() + b": " + evil for n in held]
        extra = rnd.choice(SECOND_FIELDS + [b"From: " + evil, b"Subject: " + evil] + copies)
        if rnd.random() < 0.3:
            extra = extra.replace(b":", rnd.choice([b" :", b"\t:"]), 1)
        return kind, insert_line(rnd, signed, extra, rnd.random() < 0.5)
    if kind == "decoded name":
        # A name that a decoding of the header could read as From or Subject.
        name = rnd.choice([b"From", b"Subject"])
        if rnd.random() < 0.5:
            odd = rnd.choice([b" \x1b(B", b" \xef\xbb\xbf", b"\t\x0e"]) + name + b": " + evil
            return kind, odd + b"\r\n" + signed
        utf7 = b"+AEY-rom" if name == b"From" else b"+AFM-ubject"
        return kind, insert_line(rnd, signed, b"X-C: =?utf-7?Q?x?=\r\n" + utf7 + b": " + evil +
                                 b" \xe9")
    if kind == "encoded word":
        # An unsigned field whose encoded word names a charset other fields' raw bytes
        # could be read in.
        word = b"=?%s?%s?x?=" % (rnd.choice(WORD_CHARSETS).encode(), rnd.choice([b"Q", b"B"]))
        return kind, insert_line(rnd, signed, b"X-C: " + word, rnd.random() < 0.5)
    if kind == "line ends in header":
        # One line end of the header made bare, the rest kept.
        head, sep, body = signed.partition(b"\r\n\r\n")
        ends = [m.start() for m in re.finditer(rb"\r\n", head)]
        at = rnd.choice(ends)
        bare = rnd.choice([b"\n", b"\r", b"\n\n", b"\r\r", b"\n\r"])
        return kind, head[:at] + bare + head[at + 2:] + sep + body
    head, sep, body = signed.partition(b"\r\n\r\n")
    return kind, head + sep + evil + b"\r\n" + body


def honest(rnd, signed):
    """One alteration that keeps what a reader shows, and must keep verifying."""
    kind = rnd.choice(["none", "LF storage", "CR storage", "unsigned field", "mbox line",
                       "unsigned encoded word"])
    if kind == "LF storage":
        return kind, signed.replace(b"\r\n", b"\n")
    if kind == "CR storage":
        return kind, signed.replace(b"\r\n", b"\r")
    if kind == "unsigned field":
        return kind, insert_line(rnd, signed, b"X-Added: " + words(rnd, 2).encode())
    if kind == "unsigned encoded word":
        word = "=?%s?Q?x?=" % rnd.choice(WORD_CHARSETS)
        return kind, insert_line(rnd, signed, b"X-C: " + word.encode(), rnd.random() < 0.5)
    if kind == "mbox line":
        return kind, b"From ann@example.com Mon Jan  1 10:00:00 2024\r\n" + signed
    return kind, signed


def shown(msg):
    e = varnok2.Email()
    if not e.SetFromMimeBytes(mv(msg)):
        return None
    text = re.sub(r"\r\n?|\n", "\n", e.GetPlainTextBody() or "").rstrip("\n")
    names = [e.GetAttachmentFilename(k) for k in range(e.NumAttachments)]
    return {"From": e.From, "Subject": e.Subject, "text": text, "attachments": names,
            "html": e.GetHtmlBody() or "", "To": [e.GetToAddr(k) for k in range(e.NumTo)],
            "Date": e.GetHeaderField("Date"), "Content-Type": e.GetHeaderField("Content-Type"),
            "signed": [e.GetHeaderField(n) for n in OTHER_SIGNED]}


def verifies(key, how, msg):
    v = varnok2.Dkim()
    assert v.LoadPublicKey(SELECTOR, DOMAIN, key["pub"])
    return getattr(v, how)(0, mv(msg))


def reduction(signed, altered):
    """The lines the alteration changed, as a short diff."""
    a = signed.decode("latin-1").splitlines(True)
    b = altered.decode("latin-1").splitlines(True)
    diff = [d for d in difflib.unified_diff(a, b, n=0) if not d.startswith(("---", "+++"))]
    return "".join(repr(d) + "\n" for d in diff[:12])


def test_a_valid_verdict_means_email_shows_what_was_signed(key):
    rnd = random.Random(SEED)
    forged_but_valid, honest_failed = [], []
    for i in range(MESSAGES):
        name, sign, how = SIGNERS[i % len(SIGNERS)]
        signed = sign(key, message(rnd, i))
        want = shown(signed)
        assert want is not None and verifies(key, how, signed), (i, name)
        for kind, altered in (hostile(rnd, signed), hostile(rnd, signed)):
            if shown(altered) != want and verifies(key, how, altered):
                forged_but_valid.append("message %d, %s, %s:\n  shows %r\n  signed %r\n%s" % (
                    i, name, kind, shown(altered), want, reduction(signed, altered)))
        kind, altered = honest(rnd, signed)
        if not verifies(key, how, altered) or shown(altered) != want:
            honest_failed.append("message %d, %s, %s\n%s" % (i, name, kind,
                                                            reduction(signed, altered)))
    assert not forged_but_valid, "\n".join(forged_but_valid[:5])
    assert not honest_failed, "\n".join(honest_failed[:5])
