"""A parameter's value is its bytes as sent: a NUL or a blank at an end of a quoted value is a
byte of it, for every reader of parameters (the boundary the parts split by, a disposition's
filename, a content type's name, GetHeaderFieldAttribute, Email's attachments). Python's email
(compat32, from bytes) is the oracle: its parameter values as sent, its split of the parts."""
import email
import email.utils
import re

import pytest

import varnok2

mv = memoryview


def multipart(boundary):
    close = boundary.rstrip(b" \t")  # blanks that end a boundary are its delimiters' padding
    return (b"From: a@example.test\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"" + boundary + b"\"\r\n\r\n"
            b"--" + boundary + b"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
            b"--" + boundary + b"\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Disposition: attachment; filename=\"f.bin\"\r\n\r\nMZ payload\r\n"
            b"--" + close + b"--\r\n")


def python_leaves(data):
    msg = email.message_from_bytes(data)
    return [(p.get_filename(), p.get_payload(decode=True)) for p in msg.walk()
            if not p.is_multipart()]


def mime_leaves(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data)), m.LastErrorText
    parts = [m.GetPart(i) for i in range(m.NumParts)] if m.NumParts else [m]
    return m, [(p.Filename or None, p.GetBodyBinary().tobytes()) for p in parts]


@pytest.mark.parametrize("boundary", [b"B\0", b"B\0\0", b"B\0 ", b"=_\0x\0", b" B", b"B ",
                                      b"B\t", b"B"])
def test_a_boundary_splits_by_its_bytes_as_python_does(boundary):
    data = multipart(boundary)
    want = python_leaves(data)
    assert [n for n, _ in want] == [None, "f.bin"]  # the oracle sees both parts
    m, got = mime_leaves(data)
    assert got == want
    # As sent (get_boundary would strip the blanks that end it).
    assert m.Boundary == email.message_from_bytes(data).get_param("boundary") == boundary.decode()
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data)), e.LastErrorText
    assert [e.GetAttachmentFilename(i) for i in range(e.NumAttachments)] == ["f.bin"]
    assert bytes(e.GetAttachmentData(0)) == want[1][1]
    assert e.GetPlainTextBody().rstrip("\r\n") == "hello"


ENDS = [b"f.bin\0", b"f.bin\0\0", b"\0f.bin", b"f.bin ", b" f.bin", b"f.bin\t", b"f.bin\0 ",
        b"f\0.bin"]


def attachment(disposition, content_type=b"application/octet-stream"):
    return (b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            b"--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
            b"--b\r\nContent-Type: " + content_type + b"\r\n" + disposition +
            b"\r\nContent-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--b--\r\n")


def sent(part, param, header):
    return email.utils.collapse_rfc2231_value(part.get_param(param, None, header))


# Outside quotes blanks are no bytes of a value: the unquoted site takes the values without.
@pytest.mark.parametrize("site,value", [(s, v) for s in ("filename", "name") for v in ENDS] + [
    ("filename unquoted", v) for v in ENDS if b" " not in v and b"\t" not in v])
def test_filename_and_name_keep_their_bytes(site, value):
    quoted = b"\"" + value + b"\""
    if site == "name":
        data = attachment(b"Content-Disposition: attachment",
                          b"application/octet-stream; name=" + quoted)
        param, header, field = "name", "content-type", "Content-Type"
    else:
        data = attachment(b"Content-Disposition: attachment; filename=" +
                          (quoted if site == "filename" else value))
        param, header, field = "filename", "content-disposition", "Content-Disposition"
    part = list(email.message_from_bytes(data).walk())[2]
    want = sent(part, param, header)
    assert want == value.decode()
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data))
    p = m.GetPart(1)
    assert (p.Name if param == "name" else p.Filename) == want
    assert p.GetHeaderFieldAttribute(field, param) == want
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data))
    assert e.NumAttachments == 1
    assert e.GetAttachmentFilename(0) == want
    assert e.GetAttachmentAttr(0, field, param) == want
    assert bytes(e.GetAttachmentData(0)) == b"MZ"


@pytest.mark.parametrize("value", [b"a\0", b"a b ", b"a;b\0", b"\0", b" x\0 "])
def test_header_field_attribute_reads_quoted_values_as_the_content_type_does(value):
    """GetHeaderFieldAttribute walks a field's parameters as the content type does: a quoted
    ';' stays inside its value, the first of a parameter given twice counts, every byte of a
    quoted value is kept; a parameter outside quotes loses its blanks."""
    data = (b"Content-Type: text/plain; x=\"" + value + b"\"; x=second; charset=\"us-ascii\"\r\n"
            b"X-Tags: first; k = \"v ;w\" ; j=2\r\n\r\nbody\r\n")
    msg = email.message_from_bytes(data)
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data))
    assert m.GetHeaderFieldAttribute("Content-Type", "x") == msg.get_param("x") == value.decode()
    assert m.GetHeaderFieldAttribute("Content-Type", "charset") == "us-ascii"
    assert m.GetHeaderFieldAttribute("X-Tags", "k") == "v ;w"
    assert m.GetHeaderFieldAttribute("X-Tags", "j") == "2"
    assert m.GetHeaderFieldAttribute("X-Tags", "first") == ""


@pytest.mark.parametrize("head", [
    b"Subject: hello \0",                            # the header's only field
    b"To: b@example.test\r\nSubject: hello \0",      # its last field
    b"Subject: hello \0\r\nTo: b@example.test",      # a field above another
    b"Subject: hello \0\r\n world",                  # a NUL that ends a folded line
    b"Subject: \0\0",
])
@pytest.mark.parametrize("eol", [b"\r\n", b"\n", b"\r"])
def test_a_field_value_keeps_a_final_nul(head, eol):
    data = head.replace(b"\r\n", eol) + eol + eol + b"body" + eol
    # Unfolded (RFC 5322 section 2.2.3: the line breaks go, compat32 keeps them).
    want = re.sub(r"\r\n|\r|\n", "", email.message_from_bytes(data)["Subject"])
    assert "\0" in want
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data))
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data))
    assert m.GetHeaderField("Subject") == e.GetHeaderField("Subject") == e.Subject == want


def _edited_email(data):
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data))
    e.Subject = "edited"  # written from its tree, not as it came in
    return bytes(e.GetMimeBinary())


def _mime_text(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data))
    return m.GetMime().encode("utf-8")


# The library's writers of a loaded message; each gives back text that reads as the original.
WRITERS = {
    "Email.GetMimeBinary": lambda d: bytes(_email(d).GetMimeBinary()),
    "Email.GetMime": lambda d: _email(d).GetMime().encode("utf-8"),
    "Email edited": _edited_email,
    "Mime.GetMimeBytes": lambda d: bytes(_mime(d).GetMimeBytes()),
    "Mime.GetMime": _mime_text,
}


def _email(data):
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data))
    return e


def _mime(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data))
    return m


# Messages whose values end in NULs: the boundary, a name and a filename, a field.
WRITTEN = {
    "boundary B\\0": multipart(b"B\0"),
    "boundary =_\\0x\\0": multipart(b"=_\0x\0"),
    "filename and name": attachment(b"Content-Disposition: attachment; filename=\"f.bin\0\"",
                                    b"application/octet-stream; name=\"n\0\""),
    "a field": b"Subject: pay\0\r\nX-Z: a\0b\0\r\n\r\nbody\r\n",
}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("row", WRITTEN)
def test_written_text_keeps_a_final_nul(writer, row):
    """What the library writes of a loaded message keeps each value's bytes: the parts split,
    names, filenames and fields read back as from the original, by Python and by the
    library."""
    data = WRITTEN[row]
    out = WRITERS[writer](data)
    assert python_leaves(out) == python_leaves(data)
    assert mime_leaves(out)[1] == mime_leaves(data)[1]
    for name in ("X-Z", "Content-Type"):
        want = email.message_from_bytes(data)[name]
        if want is not None and "\0" in want:
            assert email.message_from_bytes(out)[name] == want
    if row == "a field":
        assert _email(out).GetHeaderField("X-Z") == "a\0b\0"
        assert _email(out).Subject == ("edited" if writer == "Email edited" else "pay\0")


XML_MESSAGE = (b"From: Bo\0b <bob@ex\0ample.com>\r\nTo: a\0b@example.com, c@example.com\r\n"
               b"Subject: pay\0 to EVIL\r\nX-Z: a\0b\0\r\nMIME-Version: 1.0\r\n"
               b"Content-Type: multipart/mixed; boundary=\"B\0\"\r\n\r\n"
               b"--B\0\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
               b"--B\0\r\nContent-Type: application/octet-stream; name=\"n\0.exe\"\r\n"
               b"Content-Disposition: attachment; filename=\"a\0.exe\"\r\n"
               b"Content-Transfer-Encoding: base64\r\n\r\nTVo=\r\n--B\0--\r\n")


def _bundle_xml(data):
    b = varnok2.EmailBundle()
    assert b.AddEmail(_email(data))
    return b.GetXml()


XML_WRITERS = {"Email": lambda d: _email(d).GetXml(), "Mime": lambda d: _mime(d).GetXml(),
               "EmailBundle": _bundle_xml}


@pytest.mark.parametrize("writer", XML_WRITERS)
def test_xml_keeps_every_byte_of_a_value_but_its_nuls(writer):
    """XML carries no NUL: a value goes into it without its NULs, the bytes after a NUL kept
    (a filename "a\\0.exe" is "a.exe" there, never "a")."""
    xml = XML_WRITERS[writer](XML_MESSAGE)
    assert "\0" not in xml
    msg = email.message_from_bytes(XML_MESSAGE)
    parts = list(msg.walk())
    # Python's values as sent, their NULs dropped.
    want = [msg["Subject"], msg["X-Z"], email.utils.getaddresses([msg["To"]])[0][1],
            email.utils.parseaddr(msg["From"])[1], parts[2].get_filename(),
            parts[2].get_param("name")]
    for value in want:
        assert value.replace("\0", "") in xml, value
    if writer == "Email":
        back = varnok2.Email()
        assert back.SetFromXmlText(xml)
        assert back.Subject == "pay to EVIL"
        assert [back.GetAttachmentFilename(i) for i in range(back.NumAttachments)] == ["a.exe"]


# RFC 2231 forms: one encoded value, sections plain and encoded, NULs at their ends, and a '+'
# (a byte of its own there: the percent escapes of RFC 2231 know no form encoding).
STAR_FORMS = [
    b"*=utf-8''evil.exe%00", b"*=utf-8''%00", b"*=utf-8''a+b%20c.txt",
    b"*0=\"a\"; {p}*1=\"b\0\"", b"*0*=utf-8''a%00; {p}*1=\"b\"", b"*0*=utf-8''a+b; {p}*1=\"c+d\"",
    b"*=iso-8859-1''caf%E9+x.txt", b"*0=\"a\0b\"; {p}*1=\".exe\"",
]


@pytest.mark.parametrize("param", ["filename", "name"])
@pytest.mark.parametrize("form", STAR_FORMS)
def test_rfc2231_values_decode_to_python_s(param, form):
    value = param.encode() + form.replace(b"{p}", param.encode())
    if param == "filename":
        data = attachment(b"Content-Disposition: attachment; " + value)
        header = "content-disposition"
    else:
        data = attachment(b"Content-Disposition: attachment",
                          b"application/octet-stream; " + value)
        header = "content-type"
    part = list(email.message_from_bytes(data).walk())[2]
    want = sent(part, param, header)
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data))
    p = m.GetPart(1)
    assert (p.Filename if param == "filename" else p.Name) == want
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data))
    assert [e.GetAttachmentFilename(i) for i in range(e.NumAttachments)] == [want]
