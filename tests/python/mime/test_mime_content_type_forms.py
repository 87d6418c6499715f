"""Content-Type forms that once split a message otherwise than Python's email (compat32) does:
a comment after the media type, a repeated boundary parameter, a repeated Content-Type field.
The leaves must be those email finds, through Mime and Email."""
import email

import pytest

from test_email_fixtures import loaded
from test_mime_delimiters import mime_leaves as our_leaves
from test_mime_line_ends import python_leaves

BODY = (b"--b1\r\nContent-Type: text/plain\r\n\r\none\r\n--b2\r\n"
        b"Content-Type: text/plain\r\n\r\ntwo\r\n--b1\r\nContent-Type: text/plain\r\n\r\nthree\r\n"
        b"--b2--\r\n--b1--\r\n")
CASES = {
    "comment-after-the-media-type": b'Content-Type: multipart/mixed (comment); boundary="b1"',
    "comment-with-nesting-and-quotes": (
        b'Content-Type: multipart/mixed (a (nested) \\) "comment");boundary=b1'),
    "comment-without-blank": b'Content-Type: multipart/mixed(comment); boundary="b1"',
    "boundary-given-twice": b'Content-Type: multipart/mixed; boundary="b1"; boundary="b2"',
    "boundary-given-twice-other-order": (
        b'Content-Type: multipart/mixed; boundary="b2"; BOUNDARY=b1'),
    "content-type-field-twice": (
        b'Content-Type: multipart/mixed; boundary="b1"\r\nContent-Type: multipart/mixed; '
        b'boundary="b2"'),
    "content-type-field-twice-leaf-first": (
        b'Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary="b1"'),
    "content-type-field-twice-apart": (
        b'Content-Type: multipart/mixed; boundary="b1"\r\nX-Note: x\r\n'
        b'Content-Type: multipart/alternative; boundary="b2"'),
}


@pytest.mark.parametrize("api", ["mime", "email"])
@pytest.mark.parametrize("name", sorted(CASES))
def test_content_type_forms_give_the_leaves_python_email_gives(name, api):
    data = b"Subject: forms\r\n" + CASES[name] + b"\r\n\r\n" + BODY
    assert our_leaves(loaded(api, data)) == python_leaves(data)


@pytest.mark.parametrize("value, media, boundary", [
    (b'multipart/mixed (comment); boundary="b1"', "multipart/mixed", "b1"),
    # A comment before the media type too (RFC 2045 allows it; email then reads no multipart).
    (b'(lead) multipart/mixed; boundary=b1', "multipart/mixed", "b1"),
    (b'multipart/mixed; boundary="b1"; boundary="b2"', "multipart/mixed", "b1"),
    # An unclosed parenthesis is no comment; the parameters after it are not read.
    (b'text/plain (unclosed; boundary=b1', "text/plain", ""),
])
def test_the_media_type_and_boundary_read(value, media, boundary):
    m = loaded("mime", b"Content-Type: " + value + b"\r\n\r\n" + BODY)
    assert (m.ContentType, m.Boundary) == (media, boundary)


def test_the_first_charset_counts():
    m = loaded("mime", b'Content-Type: text/plain; charset=utf-8; charset=iso-8859-1\r\n\r\n'
                       b"Gr\xc3\xbc\xc3\x9fe\r\n")
    msg = email.message_from_bytes(b'Content-Type: text/plain; charset=utf-8; charset=x\r\n\r\n')
    assert msg.get_content_charset() == "utf-8"
    assert m.Charset == "utf-8"
    assert m.GetBodyDecoded() == "Grüße\r\n"
