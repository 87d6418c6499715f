"""A part without a Content-Type field is text/plain (RFC 2045 5.2; a message
inside a digest, RFC 2046 5.1.5): its body is the plain-text body, as Python's
email reads it."""
import email
from email import policy

import pytest
import varnok2

HEAD = "From: a@x.test\r\nTo: b@x.test\r\nSubject: default type\r\n"
MESSAGES = {
    "header only": HEAD,
    "header and empty body": HEAD + "\r\n",
    "no content-type": HEAD + "\r\nHello there\r\nline two\r\n",
    "mime-version, no content-type": HEAD + "MIME-Version: 1.0\r\n\r\nPlain words.\r\n",
    "no content-type, quoted-printable": (HEAD + "Content-Transfer-Encoding: quoted-printable"
                                          "\r\n\r\nsoft=\r\n break and =3D sign\r\n"),
    "content-type without charset": HEAD + "Content-Type: text/plain\r\n\r\nHello\r\n",
    "part without content-type": (
        HEAD + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n"
        "--XX\r\n\r\nFirst part\r\n--XX\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=a.bin\r\n\r\nbin\r\n--XX--\r\n"),
    "digest entry without content-type": (
        HEAD + "MIME-Version: 1.0\r\nContent-Type: multipart/digest; boundary=XX\r\n\r\n"
        "--XX\r\n\r\nFrom: c@x.test\r\nSubject: inner\r\n\r\nInner body\r\n--XX--\r\n"),
}


@pytest.mark.parametrize("text", MESSAGES.values(), ids=MESSAGES.keys())
def test_body_of_a_part_without_content_type(text):
    python = email.message_from_string(text, policy=policy.default).get_body(("plain",))
    want = python.get_content() if python is not None else None

    e = varnok2.Email()
    assert e.SetFromMimeText(text), e.LastErrorText
    assert e.HasPlainTextBody() is (want is not None)
    plain = e.GetPlainTextBody()
    assert e.LastMethodSuccess is (want is not None)
    assert plain == (want or "")
    assert e.Body == (want or "")
