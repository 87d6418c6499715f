"""A Content-Transfer-Encoding is its token (RFC 2045 section 6.1): comments around it and
anything after a ';' are no part of it, in every reader of the field (Mime, Email, the body
decoders and writers). The token Python's email header parser (policy default, `.cte`) reads
is the oracle, and the body is judged by Python's own decoders over the bytes as sent."""
import base64
import email
import email.policy
import quopri

import pytest

import varnok2

mv = memoryview
RAW = b"line one\r\nbare LF\nbare CR\rNUL \0 and \xff\r\nend"
BODIES = {
    "binary": RAW, "8bit": RAW, "7bit": b"plain text\r\nsecond line",
    "base64": base64.encodebytes(RAW).replace(b"\n", b"\r\n"),
    "quoted-printable": quopri.encodestring(b"caf\xc3\xa9 = x\r\nlong " * 12),
}


def decoded(cte, body):
    if cte == "base64":
        return base64.b64decode(body)
    if cte == "quoted-printable":
        return quopri.decodestring(body)
    return body


def token(value):
    head = email.message_from_bytes(b"Content-Transfer-Encoding: " + value + b"\r\n\r\n",
                                    policy=email.policy.default)
    return head["content-transfer-encoding"].cte


def leaf_body(data, filename="a.bin"):
    """The decoded body of the part named `filename`, as Python's email reads the text."""
    part = next(p for p in email.message_from_bytes(data).walk() if p.get_filename() == filename)
    written = str(part.get("content-transfer-encoding", ""))
    body = part.get_payload(decode=True)
    if written.lower() in ("base64", "quoted-printable"):
        return body  # email decoded it already
    return decoded(token(written.encode()), body)


@pytest.mark.parametrize("value", [
    b"binary (raw)", b"binary(raw)", b"(raw) binary", b"8bit (x)", b"7bit; a=b",
    b"base64 (comment)", b"base64(comment)", b" (a (nested)) base64 (b)", b"BASE64 ",
    b"quoted-printable;x=y", b"quoted-printable ; x=y", b"Quoted-Printable (qp)",
    b"binary", b"base64",
])
def test_the_encoding_is_the_token_before_a_comment_or_parameter(value):
    cte = token(value)
    body = BODIES[cte]
    data = (b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            b"--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
            b"--b\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Disposition: attachment; filename=\"a.bin\"\r\n"
            b"Content-Transfer-Encoding: " + value + b"\r\n\r\n" + body + b"\r\n--b--\r\n")
    want = decoded(cte, body)
    assert leaf_body(data) == want  # the oracle's reading of the message as sent

    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(data)), m.LastErrorText
    part = m.GetPart(1)
    assert part.Encoding.lower() == cte
    assert part.GetBodyBinary().tobytes() == want
    # Written again, the part carries the same bytes to a reader.
    assert leaf_body(bytes(m.GetMimeBytes())) == want

    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(data)), e.LastErrorText
    assert e.NumAttachments == 1
    assert bytes(e.GetAttachmentData(0)) == want
