"""Multipart delimiters among lines that look like them: boundaries that begin with or hold
dashes, lines of dashes, boundaries that extend one another. The parts and bodies must be
those Python's email module finds."""
import email

import pytest

import varnok2
from test_email_fixtures import loaded

CASES = {
    "boundary-led-by-dashes": (
        b'Content-Type: multipart/mixed; boundary="----=_Part_1"\r\n\r\n'
        b"------=_Part_1\r\nContent-Type: text/plain\r\n\r\nx\r\n--------------------\r\n"
        b"------=_Part_10\r\n------=_Part_1\r\nContent-Type: text/plain\r\n\r\ny\r\n"
        b"------=_Part_1--\r\n"),
    "boundary-holding-dashes": (
        b'Content-Type: multipart/mixed; boundary="a--b"\r\n\r\n'
        b"--a--b\r\nContent-Type: text/plain\r\n\r\n--a--\r\n--a--b-x\r\n"
        b"--a--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--a--b--\r\nepilogue\r\n"),
    "inner-boundary-extends-outer": (
        b'Content-Type: multipart/mixed; boundary="=_o"\r\n\r\n'
        b'--=_o\r\nContent-Type: multipart/alternative; boundary="=_o_in"\r\n\r\n'
        b"--=_o_in\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        b"--=_o_in\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--=_o_in--\r\n"
        b"--=_o\r\nContent-Type: text/plain\r\n\r\nlast\r\n--=_o--\r\n"),
}


def python_tree(msg):
    if msg.is_multipart():
        return [python_tree(p) for p in msg.get_payload()]
    return msg.get_payload(decode=True)


def mime_tree(m, lf):
    if m.NumParts:
        return [mime_tree(m.GetPart(i), lf) for i in range(m.NumParts)]
    body = m.GetBodyBinary().tobytes()
    # Text read with bare LF line ends is stored with CRLF.
    return body.replace(b"\r\n", b"\n") if lf else body


@pytest.mark.parametrize("lf", [False, True], ids=["crlf", "lf"])
@pytest.mark.parametrize("name", sorted(CASES))
def test_parts_are_those_python_email_finds(name, lf):
    data = CASES[name].replace(b"\r\n", b"\n") if lf else CASES[name]
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    expected = python_tree(email.message_from_bytes(data))
    assert mime_tree(m, lf) == expected


# RFC 2046 section 5.1.1: a delimiter line starts a line (after CRLF, a bare LF or at the start
# of the body) and may carry blanks before its line end; the line break before it belongs to
# it, not to the part before; the close delimiter ends the parts, and what follows it is the
# epilogue. Each message once lost or changed a part's content while loading without error.
HEAD = b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n'
TEXT = b"Content-Type: text/plain\r\n\r\n"
RFC2046_CASES = {
    "boundary-inside-a-body-line": (
        HEAD + b"--b\r\n" + TEXT + b"line one xx--b\r\nline two\r\n--b\r\n" + TEXT
        + b"second\r\n--b--\r\n"),
    "boundary-inside-a-line-after-an-8bit-header": (
        b"Subject: Gr\xfc\xdfe\r\n" + HEAD + b"--b\r\n" + TEXT + b"body --b\r\n--b--\r\n"),
    "lf-and-crlf-delimiters-mixed": (
        HEAD + b"--b\nContent-Type: text/plain\n\nfirst\n--b\r\n" + TEXT
        + b"second\n--b--\r\n"),
    "lf-delimiters-under-crlf-headers": (
        HEAD + b"--b\r\n" + TEXT + b"x\n--b\r\n" + TEXT + b"y\n--b--\r\n"),
    "transport-padding": (
        HEAD + b"--b  \t\r\n" + TEXT + b"one\r\n--b \t\r\n" + TEXT + b"two\r\n--b--  \r\n"),
    "delimiter-in-the-epilogue": (
        HEAD + b"--b\r\n" + TEXT + b"one\r\n--b--\r\nepilogue\r\n--b\r\n" + TEXT
        + b"not a part\r\n"),
    "close-with-text-before-a-delimiter": (
        HEAD + b"--b\r\n" + TEXT + b"one\r\n--b--x\r\n--b\r\n" + TEXT + b"two\r\n--b--\r\n"),
}
# A line that starts with a close delimiter and goes on with other text is no close delimiter
# (RFC 2046); taken for one, it hid every part after it, the true close included.
INNER = (b'--b\r\nContent-Type: multipart/mixed; boundary="c"\r\n\r\n--c\r\n' + TEXT
         + b"inner text\r\n")
EVIL = (b'Content-Type: application/octet-stream\r\n'
        b'Content-Disposition: attachment; filename="evil.exe"\r\n\r\nMZ\r\n')
LOOSE_CASES = {
    "loose-close-with-text": HEAD + INNER + b"--b--x\r\n--c\r\n" + EVIL + b"--c--\r\n--b--\r\n",
    "loose-close-with-words": (HEAD + INNER + b"--b-- trailing words\r\n--c\r\n" + EVIL
                               + b"--c--\r\n--b--\r\n"),
    "loose-close-with-a-third-dash": (HEAD + INNER + b"--b---\r\n--c\r\n" + EVIL
                                      + b"--c--\r\n--b--\r\n"),
    "close-of-a-child-boundary": (
        HEAD + INNER + b'--c\r\nContent-Type: multipart/mixed; boundary="b-"\r\n\r\n--b-\r\n'
        + TEXT + b"child\r\n--b---\r\n--c\r\n" + EVIL + b"--c--\r\n--b--\r\n"),
    "loose-close-lf": (HEAD + INNER + b"--b--x\r\n--c\r\n" + EVIL
                       + b"--c--\r\n--b--\r\n").replace(b"\r\n", b"\n"),
}
TABLE = dict(RFC2046_CASES, **CASES, **LOOSE_CASES)


def mime_leaves(m):
    if not m.NumParts:
        return [m.GetBodyBinary().tobytes()]
    return [leaf for i in range(m.NumParts) for leaf in mime_leaves(m.GetPart(i))]


@pytest.mark.parametrize("api", ["mime", "email"])
@pytest.mark.parametrize("name", sorted(TABLE))
def test_leaf_bodies_are_those_python_email_finds(name, api):
    data = TABLE[name]
    theirs = [p.get_payload(decode=True) for p in email.message_from_bytes(data).walk()
              if not p.is_multipart()]
    assert mime_leaves(loaded(api, data)) == theirs


@pytest.mark.parametrize("api", ["mime", "email"])
@pytest.mark.parametrize("name", sorted(LOOSE_CASES))
def test_no_attachment_hides_behind_a_loose_close_line(name, api):
    data = LOOSE_CASES[name]
    theirs = [p.get_filename() for p in email.message_from_bytes(data).walk() if p.get_filename()]
    assert theirs == ["evil.exe"]
    if api == "email":
        mail = varnok2.Email()
        assert mail.SetFromMimeBytes(memoryview(data))
        assert [mail.GetAttachmentFilename(i) for i in range(mail.NumAttachments)] == theirs
    else:
        assert mime_filenames(loaded(api, data)) == theirs


def mime_filenames(m):
    if not m.NumParts:
        return [m.Filename] if m.Filename else []
    return [f for i in range(m.NumParts) for f in mime_filenames(m.GetPart(i))]


# Not a close delimiter by RFC 2046: a line that merely starts with one is text of its part,
# whether a true close follows, the parent closes or the text ends (a part whose close is
# missing ends where its parent ends). Each hid the parts after it while it closed.
LOOSE_LINES = [b"--b--x", b"--b-- trailing words", b"--b---", b"--b--  x", b"--b--\tx"]
MISSING_CLOSE = {
    "text-ends": lambda line: HEAD + b"--b\r\n" + TEXT + b"one\r\n" + line + b"\r\nafter\r\n",
    "true-close-follows": lambda line: (HEAD + b"--b\r\n" + TEXT + b"one\r\n" + line
                                        + b"\r\nafter\r\n--b--\r\n"),
    "attachment-follows": lambda line: HEAD + INNER + line + b"\r\n--c\r\n" + EVIL,
    "parent-closes": lambda line: (b'Content-Type: multipart/mixed; boundary="o"\r\n\r\n--o\r\n'
                                   + HEAD + b"--b\r\n" + TEXT + b"one\r\n" + line
                                   + b"\r\n--b\r\n" + EVIL + b"--o--\r\n"),
}


@pytest.mark.parametrize("lf", [False, True], ids=["crlf", "lf"])
@pytest.mark.parametrize("shape", sorted(MISSING_CLOSE))
@pytest.mark.parametrize("line", LOOSE_LINES)
def test_a_line_that_starts_with_a_close_delimiter_closes_nothing(line, shape, lf):
    data = MISSING_CLOSE[shape](line)
    if lf:
        data = data.replace(b"\r\n", b"\n")
    msg = email.message_from_bytes(data)
    theirs = [p.get_payload(decode=True) for p in msg.walk() if not p.is_multipart()]
    names = [p.get_filename() for p in msg.walk() if p.get_filename()]
    for api in ("mime", "email"):
        assert mime_leaves(loaded(api, data)) == theirs
    mail = varnok2.Email()
    assert mail.SetFromMimeBytes(memoryview(data))
    assert [mail.GetAttachmentFilename(i) for i in range(mail.NumAttachments)] == names


# Shapes of boundaries that hold or extend a close delimiter: a child boundary "b--x" under
# "b", and an inner "--c--x" whose true close comes only after the outer close.
NESTED = {
    "child-boundary-b--x": (HEAD + b'--b\r\nContent-Type: multipart/mixed; boundary="b--x"\r\n\r\n'
                            b"--b--x\r\n" + TEXT + b"child\r\n--b\r\n" + EVIL),
    "inner-close-after-the-outer": (HEAD + INNER + b"--c--x\r\n--c\r\n" + EVIL
                                    + b"--b--\r\n--c--\r\n"),
    "delimiter-then-close": HEAD + b"--b\r\n--b--\r\n" + EVIL,
    "delimiter-then-delimiter": HEAD + b"--b\r\n--b\r\n" + EVIL + b"--b--\r\n",
}


@pytest.mark.parametrize("lf", [False, True], ids=["crlf", "lf"])
@pytest.mark.parametrize("name", sorted(NESTED))
def test_nested_and_repeated_delimiters_read_as_email_reads_them(name, lf):
    data = NESTED[name].replace(b"\r\n", b"\n") if lf else NESTED[name]
    msg = email.message_from_bytes(data)
    names = [p.get_filename() for p in msg.walk() if p.get_filename()]
    assert names == ["evil.exe"]
    theirs = [p.get_payload(decode=True) for p in msg.walk() if not p.is_multipart()]
    for api in ("mime", "email"):
        assert mime_leaves(loaded(api, data)) == theirs
    assert mime_filenames(loaded("mime", data)) == names
    mail = varnok2.Email()
    assert mail.SetFromMimeBytes(memoryview(data))
    assert [mail.GetAttachmentFilename(i) for i in range(mail.NumAttachments)] == names


# Boundaries ending in blanks, which no boundary holds (RFC 2046 ends one in a bcharnospace):
# Python's email and the reader drop them, so "--B --" closes nothing and "--B--" closes.
BLANK_ENDED = {
    "a space, closed with it": (b"B ", b"--B --"),
    "a space, closed without it": (b"B ", b"--B--"),
    "a tab": (b"B\t", b"--B\t--"),
    "two spaces, a close Python reads": (b"B  ", b"--B--  "),
}


@pytest.mark.parametrize("api", ["mime", "email"])
@pytest.mark.parametrize("name", sorted(BLANK_ENDED))
def test_a_boundary_ending_in_blanks_is_written_as_it_is_read(name, api):
    """Every save and reload gives the parts Python's email reads in the first text, and the
    text stays the same: the writer writes the delimiters its reader reads."""
    boundary, close = BLANK_ENDED[name]
    data = (b'From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; '
            b'boundary="' + boundary + b'"\r\n\r\n--' + boundary + b"\r\n" + TEXT + b"one\r\n--"
            + boundary + b"\r\n" + TEXT + b"two\r\n" + close + b"\r\n")
    want = python_tree(email.message_from_bytes(data))
    texts = []
    for _ in range(3):
        if api == "mime":
            m = varnok2.Mime()
            assert m.LoadMimeBytes(memoryview(data))
            data = bytes(m.GetMimeBytes())
        else:
            e = varnok2.Email()
            assert e.SetFromMimeBytes(memoryview(data))
            data = bytes(e.GetMimeBinary())
        assert python_tree(email.message_from_bytes(data)) == want
        texts.append(data)
    assert texts[1] == texts[2]
