"""Messages with a part declared binary, whose bytes (CR, LF, CRLF, NUL, 0xFF) a receiver must
get back as they were: the payloads, the shapes of message that hold them, and how Python's
email finds the part again."""
import email
import email.policy

PAYLOADS = {
    "bare CR": b"one\rtwo\r",
    "bare LF": b"one\ntwo\n",
    "CRLF": b"one\r\ntwo\r\n",
    "NUL": b"a\x00b\x00\x00",
    "0xFF": b"\xff\xfe\xff",
    "mixed": b"\r\n\n\r\x00\xff-\r\r\n\n\r",
    "dot lines": b"\n.\n..\r\n.\r\nFrom x\n",
}
TEXT = "hello\r\nsecond line\r\n"


def multipart(payload, kind="application/octet-stream"):
    return (b"Subject: binary\r\nFrom: alice@example.com\r\nTo: bob@example.net\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
            b"--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + TEXT.encode() +
            b"\r\n--b1\r\nContent-Type: " + kind.encode() + b"\r\n"
            b"Content-Disposition: attachment; filename=\"x.bin\"\r\n"
            b"Content-Transfer-Encoding: binary\r\n\r\n" + payload + b"\r\n--b1--\r\n")


def single(payload):
    return (b"Subject: binary\r\nFrom: alice@example.com\r\nTo: bob@example.net\r\n"
            b"MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Transfer-Encoding: binary\r\n\r\n" + payload)


def nested(payload):
    """The attachment's multipart one level down, after a text part of the outer one."""
    inner = multipart(payload).split(b"MIME-Version: 1.0\r\n", 1)[1]
    return (b"Subject: nested\r\nFrom: alice@example.com\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
            b"--outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + TEXT.encode() +
            b"\r\n--outer\r\n" + inner + b"\r\n--outer--\r\n")


def spelled(field):
    """The attachment with its encoding field written another way a sender may write it."""
    return lambda p: multipart(p).replace(b"Content-Transfer-Encoding: binary", field)


# The spellings of a binary part's encoding field that every reader takes as binary.
SPELLINGS = {
    "lower-case name": b"content-transfer-encoding: binary",
    "upper-case value, blanks around": b"Content-Transfer-Encoding:   BINARY  ",
    "folded": b"Content-Transfer-Encoding:\r\n Binary",
}

# The shape of the message, and where its binary part sits (a Mime path of part indexes).
SHAPES = {
    "attachment": (multipart, [1]),
    "attachment in a nested multipart": (nested, [1, 1]),
    "attachment, field spelled oddly": (spelled(SPELLINGS["upper-case value, blanks around"]), [1]),
    "text/plain declared binary": (lambda p: multipart(p, "text/plain; charset=us-ascii"), [1]),
    "single part": (single, []),
}


def python_part(content, path):
    """Python's email reads the entity: the whole message, and the part at the path."""
    msg = email.message_from_bytes(content, policy=email.policy.compat32)
    part = msg
    for i in path:
        part = part.get_payload()[i]
    return msg, part


def attached(payload, depth=1, leaf=None, encoding=None):
    """The binary attachment's message attached `depth` times over (message/rfc822 in a
    multipart, after a text part, at every level, declared in `encoding` if given); `leaf`
    replaces the innermost message."""
    msg = leaf if leaf is not None else multipart(payload)
    declared = b"Content-Transfer-Encoding: %s\r\n" % encoding if encoding else b""
    for level in range(depth):
        b = b"m%d" % level
        msg = (b"Subject: level %d\r\nFrom: carol@example.org\r\nMIME-Version: 1.0\r\n" % level
               + b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"\r\n\r\n"
               b"--" + b + b"\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
               + TEXT.encode() + b"\r\n--" + b + b"\r\nContent-Type: message/rfc822\r\n"
               b"Content-Disposition: attachment; filename=\"fwd.eml\"\r\n" + declared + b"\r\n"
               + msg + b"\r\n--" + b + b"--\r\n")
    return msg


def attached_path(depth):
    """Where the binary part of `attached` sits: part 1, the message inside, ..., part 1."""
    return [1, 0] * depth + [1]


def python_parts(msg):
    """What Python's email shows of every part of a message, attached messages read through:
    the header fields but the transfer encoding (blanks and folding aside), the media type and
    its parameters, and each leaf's decoded bytes."""
    shown = []
    for part in msg.walk():
        fields = [(k.lower(), " ".join(str(v).split())) for k, v in part.items()
                  if k.lower() not in ("content-type", "content-transfer-encoding")]
        leaf = None if part.is_multipart() else part.get_payload(decode=True)
        shown.append((fields, part.get_content_type(), sorted(part.get_params() or []), leaf))
    return shown


def library_part(m, path):
    """The library's part at a path read as python_part reads it: index 0 of an attached
    message is the message it holds, loaded from the part's bytes."""
    import varnok2
    for i in path:
        if m.ContentType.lower() == "message/rfc822":
            assert i == 0
            inner = varnok2.Mime()
            assert inner.LoadMimeBytes(m.GetBodyBinary()), inner.LastErrorText
            m = inner
        else:
            m = m.GetPart(i)
            assert m is not None
    return m
