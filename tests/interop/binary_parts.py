"""Messages with a part declared binary, whose bytes (CR, LF, CRLF, NUL, 0xFF) a receiver must
get back as they were: the payloads, the shapes of message that hold them, and how Python's
email finds the part again."""
import base64
import email
import email.policy
import re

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


def attached_bytes(content, raw):
    """The top-level attached message as the bytes it stands in."""
    body = content.split(b"Content-Type: message/rfc822", 1)[1].split(b"\r\n\r\n", 1)[1]
    return body.rsplit(b"\r\n--m%d--" % (raw.count(b"message/rfc822") - 1), 1)[0]


LEAF = b"Content-Transfer-Encoding: binary\r\n\r\n"


def beside_text(charset, body, encoding=b"8bit"):
    """The binary attachment beside a text part of this charset, encoding and body."""
    return multipart(PAYLOADS["mixed"]).replace(
        b"Content-Type: text/plain; charset=us-ascii\r\n\r\n" + TEXT.encode(),
        b"Content-Type: text/plain" + (b"; charset=" + charset if charset else b"")
        + b"\r\nContent-Transfer-Encoding: " + encoding + b"\r\n\r\n" + body)


def field(old, new):
    """The binary attachment's message with a piece of its header or the leaf's written so."""
    raw = multipart(PAYLOADS["mixed"])
    assert raw.count(old) == 1
    return raw.replace(old, new)


# Attached messages holding what a reader would not write back the same (bytes a charset does
# not map, raw 8-bit fields, folding, a BOM, the text around the parts) beside a binary leaf:
# the leaf goes base64 and every other byte of the message stays as it came.
KEPT_AS_SENT = {
    "Latin-1 text with C1 bytes": beside_text(b"iso-8859-1", b"J\xfcrgen \x80\x9f\r\n"),
    "windows-1252 bytes it does not map": beside_text(b"windows-1252",
                                                      b"\x80 \x93q\x94 \x81\x8d\r\n"),
    "8-bit text without a charset": beside_text(None, b"caf\xe9\r\n"),
    "invalid UTF-8 text": beside_text(b"utf-8", b"bad \xff\xfe \xc3(\r\n"),
    "UTF-16 text with its BOM": beside_text(b"utf-16", b"//5oAGkA\r\n", b"base64"),
    "raw UTF-8 subject": field(b"Subject: binary", "Subject: Jürgen ✓".encode()),
    "raw Latin-1 display name": field(b"From: alice@example.com",
                                      b"From: J\xfcrgen <alice@example.com>"),
    "encoded word kept as written": field(b"Subject: binary",
                                          b"Subject: =?iso-8859-1?q?J=FCrgen?= x"),
    "folded field": field(b"Subject: binary", b"Subject: a very\r\n long\r\n\tsubject"),
    "repeated field": field(b"Subject: binary", b"Subject: one\r\nSubject: two"),
    "filename in continued parameters": field(b'filename="x.bin"',
                                              b'filename*0="abc"; filename*1="def.bin"'),
    "raw UTF-8 filename": field(b'filename="x.bin"', 'filename="Jürgen.bin"'.encode()),
    "preamble and epilogue": field(b"\r\n\r\n--b1\r\nContent-Type: text",
                                   b"\r\n\r\nsome preamble\r\n--b1\r\nContent-Type: text")
    + b"an epilogue\r\n",
    "encoding field folded, a second one": field(
        LEAF, b"Content-transfer-encoding:\r\n\tbinary\r\nX-After: 1\r\n" + LEAF),
}


def base64_lines(data):
    return base64.encodebytes(data).replace(b"\n", b"\r\n").rstrip(b"\r\n")


def kept_but_leaf(inner):
    """A KEPT_AS_SENT message as it goes in: the leaf's encoding fields make way for one
    declaring base64 at the end of its header, its body base64, every other byte as it was."""
    head, body = inner.split(b"\r\n\r\n" + PAYLOADS["mixed"])
    leaf_head = head.rsplit(b"\r\n--b1\r\n", 1)[1]
    kept = re.sub(rb"(?mi)^content-transfer-encoding *:.*\r\n(?:[ \t].*\r\n)*", b"",
                  leaf_head + b"\r\n")
    return (head[:len(head) - len(leaf_head)] + kept + b"Content-Transfer-Encoding: base64\r\n\r\n"
            + base64_lines(PAYLOADS["mixed"]) + body)


def undeclared(payload):
    """The attachment with no encoding field: its 8-bit bytes make it binary."""
    return multipart(payload).replace(LEAF, b"\r\n")


def attached_as(media_type, payload):
    return attached(payload, 1).replace(b"Content-Type: message/rfc822",
                                        b"Content-Type: " + media_type)


# A leaf with no encoding field whose first 8-bit byte comes late.
LATE = b"x\n" * 5001 + b"\xff\r\n\x00\n"

# Binary leaves found wherever they sit: (message, where the leaf is, its bytes).
BINARY_LEAVES = {
    "undeclared, 8-bit past 10,000 bytes": (undeclared(LATE), [1], LATE),
    "undeclared in an attached message, 8-bit late": (attached(b"", 1, leaf=undeclared(LATE)),
                                                      attached_path(1), LATE),
    "in message/global": (attached_as(b"message/global", PAYLOADS["mixed"]), attached_path(1),
                          PAYLOADS["mixed"]),
    "in message/global, 7-bit": (attached_as(b"message/global", PAYLOADS["bare CR"]),
                                 attached_path(1), PAYLOADS["bare CR"]),
    "in message/global with UTF-8 fields": (
        attached(b"", 1, leaf=field(b"Subject: binary", "Subject: Jürgen".encode())).replace(
            b"Content-Type: message/rfc822", b"Content-Type: message/global"),
        attached_path(1), PAYLOADS["mixed"]),
    "in message/news": (attached_as(b"message/news", PAYLOADS["bare LF"]), attached_path(1),
                        PAYLOADS["bare LF"]),
    "an attached message that is one binary part": (attached(b"", 1, leaf=single(LATE)), [1, 0],
                                                    LATE),
    "an attached message after an mbox line": (
        attached(b"", 1, leaf=b"From alice@example.com Mon Jan  1 00:00:00 2024\r\n"
                 + multipart(PAYLOADS["mixed"])), attached_path(1), PAYLOADS["mixed"]),
    "the second of two binary leaves": (
        attached(b"", 1, leaf=multipart(PAYLOADS["mixed"]).replace(
            b"\r\n--b1--", b"\r\n--b1\r\nContent-Type: image/x-raw\r\n" + LEAF
            + PAYLOADS["dot lines"] + b"\r\n--b1--")), [1, 0, 2], PAYLOADS["dot lines"]),
}
