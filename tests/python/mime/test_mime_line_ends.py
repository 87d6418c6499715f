"""Where a header ends and its body starts, whatever the line ends: every mix of CRLF, LF and
bare CR over the lines of a message must give the leaves Python's email (compat32) gives, in
number and bytes, through Mime and Email alike; parts of a few bytes; Content-Type forms."""
import email
import itertools
import random

import pytest

import varnok2
from test_email_fixtures import loaded
from test_mime_delimiters import mime_leaves as our_leaves

ENDS = {"crlf": b"\r\n", "lf": b"\n", "cr": b"\r"}
# The six places whose line ends vary, in this order.
PLACES = ("top", "top_blank", "delim", "part", "part_blank", "body")


def delimiter(boundary, e, close=False):
    return b"--" + boundary + (b"--" if close else b"") + e["delim"]


def part(e, header_lines, content):
    """A sub-part after its delimiter line: header lines, blank line, content."""
    return b"".join(h + e["part"] for h in header_lines) + e["part_blank"] + content


def body(e, text):
    # The line break after the last body line belongs to the next delimiter.
    return text.replace(b"\n", e["body"]) + e["body"]


def message(structure, e):
    top = b"".join(h + e["top"] for h in (
        b"Subject: line ends", b"MIME-Version: 1.0",
        b'Content-Type: multipart/mixed; boundary="b1"'))
    plain = [b"Content-Type: text/plain"]
    first_header = [] if structure in ("empty-header", "both") else plain
    first = part(e, first_header, body(e, b"first leaf\nline two"))
    if structure in ("nested", "both"):
        first = part(e, [b'Content-Type: multipart/alternative; boundary="b2"'],
                     delimiter(b"b2", e) + first + delimiter(b"b2", e)
                     + part(e, [b"Content-Type: text/html"], body(e, b"<p>html</p>"))
                     + delimiter(b"b2", e, close=True))
    last = part(e, plain + [b"Content-Disposition: inline"],
                body(e, b"last leaf\n\nafter a blank"))
    return (top + e["top_blank"] + delimiter(b"b1", e) + first + delimiter(b"b1", e) + last
            + delimiter(b"b1", e, close=True))


STRUCTURES = ("two-leaves", "empty-header", "nested", "both")
MESSAGES = [(s, dict(zip(PLACES, (ENDS[n] for n in names))), "-".join(names))
            for s in STRUCTURES for names in itertools.product(ENDS, repeat=len(PLACES))]


def python_leaves(data):
    return [p.get_payload(decode=True) for p in email.message_from_bytes(data).walk()
            if not p.is_multipart()]


@pytest.mark.parametrize("api", ["mime", "email"])
@pytest.mark.parametrize("structure", STRUCTURES)
def test_every_line_end_mix_gives_the_leaves_python_email_gives(structure, api):
    # One test per structure and face, each over its 729 messages, so a failure names them all.
    mixes = [(e, name) for s, e, name in MESSAGES if s == structure]
    assert len(mixes) == 3 ** len(PLACES)
    wrong = []
    for e, name in mixes:
        data = message(structure, e)
        theirs = python_leaves(data)
        assert len(theirs) == (3 if structure in ("nested", "both") else 2)
        ours = our_leaves(loaded(api, data))
        if ours != theirs:
            wrong.append((name, ours, theirs))
    assert not wrong, f"{len(wrong)} of 729 differ, first: {wrong[:3]}"


def random_message(rng):
    """A multipart message whose every line ends in a line end of its own: folded header
    lines, empty header blocks, body lines that look like fields or delimiters, nesting."""
    def end():
        return rng.choice(list(ENDS.values()))

    def leaf():
        header = rng.choice([[], [b"Content-Type: text/plain"],
                             [b"Content-Type: text/html", b"X-A: b"],
                             [b"Content-Type: text/plain;", b" charset=us-ascii"]])
        lines = [rng.choice([b"text", b"", b"more: words", b" indented", b"-- x", b"From here"])
                 for _ in range(rng.randint(1, 4))]
        lines[0] = b"start " + lines[0]
        return b"".join(h + end() for h in header) + end() + end().join(lines)

    def multipart(boundary, depth):
        out = b""
        for _ in range(rng.randint(1, 3)):
            if depth < 2 and rng.random() < 0.3:
                inner = boundary + b"x"
                part = (b'Content-Type: multipart/alternative; boundary="' + inner + b'"' + end()
                        + end() + multipart(inner, depth + 1))
            else:
                part = leaf()
            out += b"--" + boundary + end() + part + end()
        return out + b"--" + boundary + b"--" + end()

    return (b"Subject: r" + end() + b'Content-Type: multipart/mixed; boundary="b"' + end()
            + end() + multipart(b"b", 0))


def test_every_line_in_its_own_line_end_gives_the_leaves_python_email_gives():
    rng = random.Random(95)
    for _ in range(400):
        data = random_message(rng)
        theirs = python_leaves(data)
        assert our_leaves(loaded("mime", data)) == theirs, data
        # The e-mail model puts alternatives after the other parts: the same leaves.
        assert sorted(our_leaves(loaded("email", data))) == sorted(theirs), data


def test_a_string_load_reads_the_same_leaves():
    # Text handed over as a string goes through the same header rules.
    for s, e, name in MESSAGES[::37]:
        data = message(s, e)
        m = varnok2.Mime()
        assert m.LoadMime(data.decode("ascii"))
        assert our_leaves(m) == python_leaves(data), name


def attachment_message(top, part, other):
    """A text part and an attachment: the top header lines end in `top`, the parts' header
    lines in `part`, all other lines (blank lines, delimiters, body lines) in `other`."""
    def header(end, *lines):
        return b"".join(line + end for line in lines) + other
    return (header(top, b"Subject: the file", b'Content-Type: multipart/mixed; boundary="b1"')
            + b"--b1" + other + header(part, b"Content-Type: text/plain")
            + b"See the file." + other + other + b"Thanks." + other + b"--b1" + other
            + header(part, b'Content-Type: application/octet-stream; name="run.exe"',
                     b'Content-Disposition: attachment; filename="run.exe"',
                     b"Content-Transfer-Encoding: base64")
            + b"TVqQAAMAAAAEAAAA" + other + b"--b1--" + other)


@pytest.mark.parametrize("other", ENDS, ids=lambda n: "other-" + n)
@pytest.mark.parametrize("part", ENDS, ids=lambda n: "part-" + n)
@pytest.mark.parametrize("top", ENDS, ids=lambda n: "top-" + n)
def test_an_attachment_is_found_whatever_the_header_line_ends(top, part, other):
    data = attachment_message(ENDS[top], ENDS[part], ENDS[other])
    msg = email.message_from_bytes(data)
    assert [p.get_filename() for p in msg.walk() if p.get_filename()] == ["run.exe"]
    mail = varnok2.Email()
    assert mail.SetFromMimeBytes(memoryview(data))
    assert mail.NumAttachments == 1
    assert mail.GetAttachmentFilename(0) == "run.exe"
    assert bytes(mail.GetAttachmentData(0)).startswith(b"MZ")
    o = ENDS[other].decode()
    assert mail.GetPlainTextBody() == "See the file." + o + o + "Thanks."


TOP = b'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
# Each of these once lost or changed a leaf while loading without error.
SHAPES = {
    "empty-header-block-ended-by-lf": TOP + b"--b1\r\n\nleaf text\r\n--b1--\r\n",
    "lf-parts-under-crlf-top-headers": (
        b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n'
        b"--b\n\npart-one\n--b\n\npart-two\n--b--\n"),
    "part-header-line-in-bare-cr": (
        TOP + b"--b1\r\nContent-Type: text/plain\r\r\nline one\r\nline two\r\n--b1--\r\n"),
    "no-blank-line-after-a-part-header": (
        TOP + b"--b1\r\nContent-Type: text/plain\r\nbody line one\r\n--b1--\r\n"),
    "no-blank-line-after-the-top-header": (
        b'Content-Type: multipart/mixed; boundary="b1"\r\n--b1\r\nContent-Type: text/plain\r\n'
        b"\r\nhello\r\n--b1--\r\n"),
    "a-body-line-between-header-lines": (
        b"Content-Type: text/plain\r\nnot a field\r\nX-Late: field\r\n\r\nbody\r\n"),
    "nested-header-line-in-lf": (
        TOP + b'--b1\r\nContent-Type: multipart/alternative; boundary="b2"\n\r\n'
        b"--b2\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b2\r\nContent-Type: text/html\r\n"
        b"\r\n<p>html</p>\r\n--b2--\r\n--b1--\r\n"),
    "no-header-at-all": b"just text\r\nmore text\r\n",
    "mbox-from-line-then-lf": b"From a@b Mon Jan  1 00:00:00 2024\nSubject: s\n\nbody\n",
    "a-part-of-two-bytes": TOP + b"--b1\r\n\r\nok\r\n--b1--\r\n",
    "a-part-of-one-byte-and-a-header": (
        TOP + b"--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1\r\n\r\ny\r\n--b1--\r\n"),
}


@pytest.mark.parametrize("api", ["mime", "email"])
@pytest.mark.parametrize("name", sorted(SHAPES))
def test_shapes_give_the_leaves_python_email_gives(name, api):
    data = SHAPES[name]
    assert our_leaves(loaded(api, data)) == python_leaves(data)


def test_a_part_of_a_few_bytes_is_kept():
    # Without its close delimiter, as it came.
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(TOP + b"--b1\r\n\r\nok\r\n--b1"))
    assert m.NumParts == 1 and m.GetPart(0).GetBodyBinary().tobytes() == b"ok"


@pytest.mark.parametrize("content", [b"", b"\r\n", b"\r\n\r\n", b"\n\n\n", b"\r\r"])
def test_a_part_of_nothing_but_line_breaks_stays_skipped(content):
    # Kept by design: email makes an empty leaf of it (with no header, of type text/plain);
    # an empty-looking part between delimiters carries nothing a reader shows.
    data = TOP + b"--b1\r\n" + content + b"\r\n--b1\r\n\r\nnext\r\n--b1--\r\n"
    for api in ("mime", "email"):
        assert our_leaves(loaded(api, data)) == [b"next"]


def test_a_field_name_with_blanks_before_its_colon_stays_a_field():
    # Kept by design (the obsolete syntax of RFC 5322 section 4.5.3 allows the blanks); email
    # starts the body at such a line.
    data = b"Subject : s\r\nContent-Type: text/html\r\n\r\n<p>body</p>\r\n"
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    assert m.ContentType == "text/html" and m.GetHeaderField("Subject") == "s"
    assert m.GetBodyBinary().tobytes() == b"<p>body</p>\r\n"


def test_a_body_keeps_its_bytes_whatever_the_header_line_ends():
    # The header is read in any line end; the body after it is the text as it stands.
    body = b"line one\r\nline two\rline three\nend"
    for head in (b"Content-Type: text/plain\r\r\n", b"Content-Type: text/plain\n\r\n",
                 b"Content-Type: text/plain\r\n\r", b"Content-Type: text/plain\r\r"):
        m = varnok2.Mime()
        assert m.LoadMimeBytes(memoryview(head + body))
        assert m.ContentType == "text/plain"
        assert m.GetBodyBinary().tobytes() == body
        assert m.GetMimeBytes().tobytes().endswith(b"\r\n\r\n" + body)
