"""Message shapes that once hid content from the reader: a NUL byte in a header field, a
parameter value with a quoted string after other text, an mbox "From " line that ends a header,
a multipart whose boundary is never found, and the last part of a multipart without its close.
Expected values are those of Python's email (compat32), through Mime and through Email."""
import email
import email.policy
import email.utils

import pytest

import varnok2
from test_email_fixtures import loaded

HEAD = b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n'
TEXT = b"Content-Type: text/plain\r\n\r\n"
EVIL = (b"--b\r\nContent-Type: application/octet-stream\r\n"
        b'Content-Disposition: attachment; filename="evil.exe"\r\n\r\nMZ\r\n')
BODY = b"--b\r\n" + TEXT + b"hello\r\n" + EVIL + b"--b--\r\n"


def email_names(mail):
    return [mail.GetAttachmentFilename(i) for i in range(mail.NumAttachments)]


def mime_names(m):
    if not m.NumParts:
        return [m.Filename] if m.Filename else []
    return [f for i in range(m.NumParts) for f in mime_names(m.GetPart(i))]


def python_names(msg):
    return [p.get_filename() for p in msg.walk() if p.get_filename()]


def as_email(data):
    mail = varnok2.Email()
    assert mail.SetFromMimeBytes(memoryview(data)), mail.LastErrorText
    return mail


def as_mime(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data)), m.LastErrorText
    return m


# A NUL is a byte of its field's value: the header goes on to its empty line.
NUL_CASES = {
    "subject": b"Subject: hi\0there\r\n" + HEAD + BODY,
    "folded-subject": b"Subject: hi\r\n there\0 and more\r\n" + HEAD + BODY,
    "field-after-the-content-type": HEAD[:-2] + b"X-Note: a\0b\r\n\r\n" + BODY,
    "lf": (b"Subject: hi\0there\r\n" + HEAD + BODY).replace(b"\r\n", b"\n"),
    "sub-part-header": HEAD + b"--b\r\n" + TEXT + b"hello\r\n" + EVIL.replace(
        b"Content-Type: application", b"X-Note: a\0b\r\nContent-Type: application") + b"--b--\r\n",
}


@pytest.mark.parametrize("name", sorted(NUL_CASES))
def test_a_nul_in_a_header_field_hides_nothing(name):
    data = NUL_CASES[name]
    msg = email.message_from_bytes(data)
    assert python_names(msg) == ["evil.exe"]
    mime = as_mime(data)
    assert mime.ContentType == msg.get_content_type()
    assert mime_names(mime) == python_names(msg)
    mail = as_email(data)
    assert email_names(mail) == python_names(msg)
    assert mail.GetHeaderField("MIME-Version") == msg["MIME-Version"]


# A NUL inside a value is a byte of it, in every reader of a field's value: the media type,
# a parameter before the boundary, the disposition type, a filename or a name (plain and
# RFC 2231), an address list. Each cut the value at the NUL and lost the parts or the name.
def nul_part(ct=b"application/octet-stream", disp=b'attachment; filename="evil.exe"'):
    return (b"--b\r\nContent-Type: " + ct + b"\r\nContent-Disposition: " + disp
            + b"\r\n\r\nMZ\r\n--b--\r\n")


FIRST = HEAD + b"--b\r\n" + TEXT + b"hello\r\n"
NUL_VALUE_CASES = {
    "top-media-type": (b'Content-Type: multipart/mixed\0; boundary="b"\r\n\r\n--b\r\n' + TEXT
                       + b"hello\r\n" + nul_part()),
    "parameter-before-the-boundary": (b'Content-Type: multipart/mixed; x="a\0b"; boundary="b"'
                                      b"\r\n\r\n--b\r\n" + TEXT + b"hello\r\n" + nul_part()),
    "bare-parameter-before-the-boundary": (b"Content-Type: multipart/mixed; x=a\0b; boundary=b"
                                           b"\r\n\r\n--b\r\n" + TEXT + b"hello\r\n" + nul_part()),
    "disposition-type": FIRST + nul_part(disp=b'attach\0ment; filename="evil.exe"'),
    "filename": FIRST + nul_part(disp=b'attachment; filename="evil\0.exe"'),
    "bare-filename": FIRST + nul_part(disp=b"attachment; filename=evil\0.exe"),
    "parameter-before-the-filename": FIRST + nul_part(
        disp=b'attachment; x="\0"; filename="evil.exe"'),
    "rfc2231-filename": FIRST + nul_part(
        disp=b"attachment; filename*=utf-8''evil\0.exe"),
    "name": FIRST + nul_part(ct=b'application/octet-stream; name="evil\0.exe"',
                                        disp=b"attachment"),
}


@pytest.mark.parametrize("lf", [False, True], ids=["crlf", "lf"])
@pytest.mark.parametrize("name", sorted(NUL_VALUE_CASES))
def test_a_nul_inside_a_value_is_a_byte_of_it(name, lf):
    data = NUL_VALUE_CASES[name]
    if lf:
        data = data.replace(b"\r\n", b"\n")
    msg = email.message_from_bytes(data)
    theirs = python_names(msg)
    assert len(theirs) == 1 and theirs[0].replace("\0", "") == "evil.exe"
    assert email_names(as_email(data)) == theirs
    mime = as_mime(data)
    assert mime.NumParts == 2
    leaf = mime.GetPart(1)
    assert (leaf.Filename or leaf.Name) == theirs[0]
    assert [p.get_payload(decode=True) for p in msg.walk() if not p.is_multipart()] == [
        bytes(mime.GetPart(i).GetBodyBinary()) for i in range(2)]


def rewritten_by_mime(data):
    return bytes(as_mime(data).GetMimeBytes())


def rewritten_by_email(data):
    return bytes(as_email(data).GetMimeBinary())


def rewritten_after_an_edit(data):
    # A change of the part's charset writes its Content-Type again from what was read.
    m = as_mime(data)
    m.GetPart(1).Charset = "utf-8"
    return bytes(m.GetMimeBytes())


def rewritten_as_inline_by_mime(data):
    # The disposition type changed: the filename read is written again.
    m = as_mime(data)
    m.GetPart(1).Disposition = "inline"
    return bytes(m.GetMimeBytes())


def rewritten_as_inline_by_email(data):
    mail = as_email(data)
    assert mail.SetAttachmentDisposition(0, "inline"), mail.LastErrorText
    return bytes(mail.GetMimeBinary())


# What the library writes of such a message is read by email as the message it read: the
# header writer, the Content-Type builder and a change of the disposition type cut a
# filename or a name at its NUL ("evil").
@pytest.mark.parametrize("write", [rewritten_by_mime, rewritten_by_email, rewritten_after_an_edit,
                                   rewritten_as_inline_by_mime, rewritten_as_inline_by_email],
                         ids=["mime", "email", "edited", "disposition-mime",
                              "disposition-email"])
@pytest.mark.parametrize("name", sorted(NUL_VALUE_CASES))
def test_a_nul_inside_a_value_is_written_back(name, write):
    data = NUL_VALUE_CASES[name]
    out = write(data)
    msg, again = email.message_from_bytes(data), email.message_from_bytes(out)
    assert python_names(again) == python_names(msg), out
    # A NUL that ends the media type is not written (the type read is "multipart/mixed").
    assert [p.get_content_type() for p in again.walk()] == [
        p.get_content_type().rstrip("\0") for p in msg.walk()], out
    assert email_names(as_email(out)) == email_names(as_email(data)), out


def test_a_nul_in_an_address_or_a_parameter_is_a_byte_of_it():
    data = (b"From: Bo\0b <bob@ex\0ample.com>\r\nTo: a\0b@example.com, c@example.com\r\n"
            b'Subject: s\r\nContent-Type: text/plain; charset=utf-8; x="p\0q"\r\n\r\nbody\r\n')
    msg = email.message_from_bytes(data)
    mail = as_email(data)
    name, addr = email.utils.parseaddr(msg["From"])
    assert (mail.FromName, mail.FromAddress) == (name, addr) == ("Bo\0b", "bob@ex\0ample.com")
    tos = [a for _, a in email.utils.getaddresses([msg["To"]])]
    assert [mail.GetToAddr(i) for i in range(mail.NumTo)] == tos
    assert as_mime(data).GetHeaderFieldAttribute("Content-Type", "x") == msg.get_param("x")


def test_a_nul_in_an_address_is_written_back():
    # A display name of 8-bit text makes the writer encode the list mailbox by mailbox: it
    # looked for an '@' and wrote each address as C text, both cut at the NUL (the whole list
    # became one encoded word, its addresses lost).
    data = (b"From: a@example.test\r\nTo: a\0b@example.com, N\xc3\xa4me <c@ex\0ample.com>\r\n"
            b"Subject: s\r\n\r\nbody\r\n")
    want = [a for _, a in email.utils.getaddresses([email.message_from_bytes(data)["To"]])]
    assert want == ["a\0b@example.com", "c@ex\0ample.com"]
    out = bytes(as_email(data).GetMimeBinary())
    again = email.message_from_bytes(out)
    assert [a for _, a in email.utils.getaddresses([again["To"]])] == want, out
    mail = as_email(out)
    assert [mail.GetToAddr(i) for i in range(mail.NumTo)] == want, out
    assert mail.GetToName(1) == "N\xe4me"


# A tab inside a quoted parameter value is a byte of it, as a NUL is: the reader made it a
# blank, so a boundary holding one was never found (the parts, "evil.exe" among them, were
# lost) and a filename changed. Tabs between the parameters still read as blanks.
TAB_CASES = {
    "boundary": (b'multipart/mixed; boundary="b\tx"', b"b\tx", b'filename="evil.exe"'),
    "boundary-ending-with-a-tab": (b'multipart/mixed; boundary="b\t"', b"b\t",
                                   b'filename="evil.exe"'),
    "filename": (b'multipart/mixed; boundary="b"', b"b", b'filename="ev\til.exe"'),
    "tabs-between-parameters": (b'multipart/mixed;\r\n\tboundary="b";\tx=y', b"b",
                                b'\tfilename="evil.exe"'),
}


@pytest.mark.parametrize("name", sorted(TAB_CASES))
def test_a_tab_inside_a_quoted_value_is_a_byte_of_it(name):
    ct, boundary, filename = TAB_CASES[name]
    data = (b"MIME-Version: 1.0\r\nContent-Type: " + ct + b"\r\n\r\n--" + boundary + b"\r\n" + TEXT
            + b"hello\r\n--" + boundary + b"\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Disposition: attachment;" + filename + b"\r\n\r\nMZ\r\n--" + boundary
            + b"--\r\n")
    theirs = python_names(email.message_from_bytes(data))
    assert len(theirs) == 1
    assert email_names(as_email(data)) == theirs
    assert mime_names(as_mime(data)) == theirs
    for out in (bytes(as_mime(data).GetMimeBytes()), bytes(as_email(data).GetMimeBinary())):
        assert python_names(email.message_from_bytes(out)) == theirs, out


# A value with a quoted string after other text comes back with its text, quotes and all.
PARAM_CASES = [
    b'(c)"evil.exe"',
    b'x"evil .exe"',
    b'"evil.exe"x',
    b'x"a\\"b.exe"',
    b'"a\\"b.exe"',
    b'"plain.exe"',
]


@pytest.mark.parametrize("where", ["filename", "name"])
@pytest.mark.parametrize("value", PARAM_CASES)
def test_a_quoted_string_after_text_in_a_parameter_comes_back_as_its_text(value, where):
    if where == "filename":
        part = (b"Content-Type: application/octet-stream\r\n"
                b"Content-Disposition: attachment; filename=" + value + b"\r\n\r\nMZ\r\n")
    else:
        part = b"Content-Type: application/octet-stream; name=" + value + b"\r\n\r\nMZ\r\n"
    data = HEAD + b"--b\r\n" + TEXT + b"hello\r\n--b\r\n" + part + b"--b--\r\n"
    theirs = python_names(email.message_from_bytes(data))
    assert len(theirs) == 1
    assert email_names(as_email(data)) == theirs
    leaf = as_mime(data).GetPart(1)
    assert (leaf.Filename if where == "filename" else leaf.Name) == theirs[0]


def test_a_placeholder_written_in_a_parameter_is_text_not_another_parameter():
    # Python's email takes angle brackets off such a value; here it keeps its text, and no
    # value ever stands in for another parameter's quoted string.
    for written, kept in ((b"<[[0]]>", "<[[0]]>"), (b"< [[0]]>", "<[[0]]>"),
                          (b"a<[[1]]>b", "a<[[1]]>b")):
        data = (HEAD + b"--b\r\n" + TEXT + b"hello\r\n--b\r\n"
                b"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                b"filename=" + written + b'; x="evil.exe"; y="z"\r\n\r\nMZ\r\n--b--\r\n')
        assert email_names(as_email(data)) == [kept]
        assert as_mime(data).GetPart(1).Filename == kept


def test_pieces_of_an_encoded_name_join_whatever_other_parameters_hold():
    # The encoded pieces join into one name, the words decoded; another parameter's value
    # is left as it is, whatever text it holds.
    data = (HEAD + b"--b\r\n" + TEXT + b"hello\r\n--b\r\nContent-Type: application/octet-stream\r\n"
            b'Content-Disposition: attachment; x=NAME_RESULT; filename*0="=?utf-8?Q?ev?="; '
            b'filename*1="il.exe"\r\n\r\nMZ\r\n--b--\r\n')
    mail = as_email(data)
    assert email_names(mail) == ["evil.exe"]
    leaf = as_mime(data).GetPart(1)
    assert leaf.Filename == "evil.exe"
    assert leaf.GetHeaderFieldAttribute("Content-Disposition", "x") == "NAME_RESULT"


# A header that ends without an empty line gives a last "From " line back to the body; the
# message's own first line is its mbox line.
FROM_CASES = {
    "before-the-body": b"Subject: x\r\nFrom bob Mon Jan  1 00:00:00 2024\r\nbody line\r\n",
    "at-the-end": b"Subject: x\r\nFrom bob Mon Jan  1 00:00:00 2024\r\n",
    "at-the-end-without-a-line-end": b"Subject: x\r\nFrom bob",
    "after-the-mbox-line": b"From a@b Mon\r\nFrom bob2\r\nbody\r\n",
    "after-the-mbox-line-and-a-field": b"From a@b Mon\r\nSubject: x\r\nFrom bob2\r\nbody\r\n",
    "between-fields": b"Subject: x\r\nFrom bob\r\nTo: y@example.com\r\n\r\nbody\r\n",
    "mbox-line-only": b"From a@b Mon\r\n",
    "lf": b"Subject: x\nFrom bob Mon\nbody line\n",
}


@pytest.mark.parametrize("name", sorted(FROM_CASES))
def test_a_from_line_that_ends_a_header_is_the_body_s_first_line(name):
    data = FROM_CASES[name]
    msg = email.message_from_bytes(data)
    theirs = msg.get_payload().encode()
    mime = as_mime(data)
    assert bytes(mime.GetBodyBinary()) == theirs
    assert mime.GetHeaderField("Subject") == (msg["Subject"] or "")
    mail = as_email(data)
    assert mail.Body.encode() == theirs
    assert mail.Subject == (msg["Subject"] or "")


# A multipart whose boundary never stands on a delimiter line holds its text as its body.
NEVER_FOUND = {
    "boundary-not-in-the-body": (b'Content-Type: multipart/mixed; boundary="zz"\r\n\r\n'
                                 b"some text\r\nmore\r\n"),
    "no-boundary-parameter": b"Content-Type: multipart/mixed\r\n\r\nsome text\r\nmore\r\n",
    "lf": b'Content-Type: multipart/alternative; boundary="zz"\n\nsome text\nmore\n',
    "boundary-only-inside-lines": (b'Content-Type: multipart/mixed; boundary="zz"\r\n\r\n'
                                   b"text --zz\r\nx--zz--\r\n"),
}


@pytest.mark.parametrize("name", sorted(NEVER_FOUND))
def test_a_multipart_whose_boundary_is_never_found_shows_its_text(name):
    data = NEVER_FOUND[name]
    msg = email.message_from_bytes(data)
    theirs = msg.get_payload()
    assert isinstance(theirs, str)
    mime = as_mime(data)
    assert mime.NumParts == 0 and bytes(mime.GetBodyBinary()) == theirs.encode()
    mail = as_email(data)
    assert mail.Body == theirs and mail.NumAttachments == 0
    assert mail.GetPlainTextBody() == theirs
    # The e-mail holds that text as its text part: it stays when an attachment comes.
    mail.AddStringAttachment("a.txt", "data")
    assert mail.Body == theirs and email_names(mail) == ["a.txt"]
    out = email.message_from_bytes(bytes(mail.GetMimeBinary()))
    assert [p.get_payload(decode=True) for p in out.walk() if not p.is_multipart()] == [
        theirs.encode(), b"data"]


def test_a_boundary_longer_than_a_line_may_be_is_never_found():
    # RFC 2046 limits a boundary to 70 bytes and RFC 5322 a line to 998: a longer one is
    # never looked for (email finds it), and its text stays the body.
    b = b"x" * 1000
    data = (b'Content-Type: multipart/mixed; boundary="' + b + b'"\r\n\r\n--' + b + b"\r\n" + TEXT
            + b"one\r\n--" + b + b"--\r\n")
    body = data.split(b"\r\n\r\n", 1)[1]
    assert bytes(as_mime(data).GetBodyBinary()) == body
    mail = as_email(data)
    assert mail.Body.encode() == body
    assert as_email(bytes(mail.GetMimeBinary())).Body.encode() == body


# The last part without a close delimiter leaves its final line end to the missing close.
@pytest.mark.parametrize("lf", [False, True], ids=["crlf", "lf"])
@pytest.mark.parametrize("tail", [b"one", b"one\r\n", b"one\r\n\r\n", b"one\r\n\r\n\r\n", b"\r\n"])
def test_the_last_part_without_a_close_is_what_email_finds(tail, lf):
    data = HEAD + b"--b\r\n" + TEXT + b"first\r\n--b\r\n" + TEXT + tail
    nested = (HEAD + b'--b\r\nContent-Type: multipart/mixed; boundary="c"\r\n\r\n--c\r\n'
              + TEXT + tail + b"--b--\r\n")
    for case in (data, nested):
        if lf:
            case = case.replace(b"\r\n", b"\n")
        theirs = [p.get_payload(decode=True) for p in email.message_from_bytes(case).walk()
                  if not p.is_multipart()]
        for api in ("mime", "email"):
            assert leaves(loaded(api, case)) == theirs


def leaves(m):
    if not m.NumParts:
        return [bytes(m.GetBodyBinary())]
    return [leaf for i in range(m.NumParts) for leaf in leaves(m.GetPart(i))]


@pytest.mark.parametrize("preamble", [b"", b"preamble\r\n"])
def test_a_multipart_whose_first_boundary_line_is_its_close_has_no_parts(preamble):
    # What follows a close is epilogue, a delimiter and an attachment included: the text
    # before the close is the multipart's body, as email reads it.
    data = HEAD + preamble + b"--b--\r\n" + EVIL + b"--b--\r\n"
    msg = email.message_from_bytes(data)
    assert python_names(msg) == [] and msg.get_payload() == preamble.decode()
    m = as_mime(data)
    assert m.NumParts == 0 and bytes(m.GetBodyBinary()) == preamble
    assert mime_names(m) == []
    mail = as_email(data)
    assert email_names(mail) == [] and mail.Body.encode() == preamble
