"""A generated differential: seeded messages (mime_gen) read by Email, Mime and Python's email
(compat32, from bytes). Neither reader of the library may show fewer attachments, less text or
other header fields than email shows; a difference is printed with its message reduced to the
fewest lines that still show it."""
import collections
import email
import email.utils
import os
import re
import time

import pytest

import varnok2
from mime_gen import MessageGen, reduce_lines

SEED = 104
# Under the sanitizers each read costs several times more: a quarter of the messages there.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
COUNT = int(os.environ.get("VARNOK_MIME_GEN_COUNT", "2000" if SANITIZED else "8000"))
FIELDS = ["Subject", "From", "To", "X-Note", "X-Tag", "Comments", "MIME-Version"]

# Shapes the library reads otherwise by choice, and what the comparison leaves out for them.
CHOSEN = {
    # RFC 5322's obsolete syntax allows blanks between a field name and its colon: the library
    # (and the verifiers that use its reader) takes "Subject : x" as the field, where email
    # ends the header there and shows the rest as body text. Not compared: the top header's
    # fields of such a message, and the text email shows from such a line on.
    "name-and-blanks": "the top header's fields; text that starts with the line",
    "name-and-blanks-in-part": "text that starts with the line; the e-mail's plain text",
}


def eols(b):
    return re.sub(rb"\r\n|\r", b"\n", b)


def text_of(body):
    # Each reader decodes 8-bit text by its own reading of the charset (the library gives
    # UTF-8, email the bytes): text is compared with each run of 8-bit characters as one "?",
    # line ends as LF, and without its final line ends (where a part's last line break goes
    # when its close is missing differs by a line end between the readers, never by text).
    return re.sub(rb"[\x80-\xff]+", b"?", eols(body)).rstrip(b"\n")


# A part whose header holds "Name :" (see CHOSEN): email shows the header from there on as text.
NAME_AND_BLANKS = re.compile(rb"[\x21-\x39\x3b-\x7e]+[ \t]+:")


def filename(p):
    # get_filename strips the blanks at a name's ends; the value as sent is the parameter's.
    # (A name that is nothing but blanks is none.)
    if not p.get_filename():
        return None
    raw = p.get_param("filename", None, "content-disposition") or p.get_param("name")
    return email.utils.collapse_rfc2231_value(raw)


def python_view(data):
    msg = email.message_from_bytes(data)
    names, texts = [], []
    for p in msg.walk():
        if p.is_multipart():
            continue
        if p.get_content_maintype() == "multipart":
            # A multipart whose parts were not found holds its text as a string.
            texts.append(text_of(p.get_payload().encode("utf-8", "surrogateescape")))
            continue
        name = filename(p)
        if name:
            names.append(name)
        elif p.get_content_maintype() == "text":
            texts.append(text_of(p.get_payload(decode=True) or b""))
    fields = {f: [str(v) for v in msg.get_all(f, []) if str(v)] for f in FIELDS}
    return names, texts, fields


def mime_view(data):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data)), m.LastErrorText
    names, texts = [], []
    stack = [m]
    while stack:
        p = stack.pop()
        if p.NumParts:
            stack.extend(p.GetPart(i) for i in reversed(range(p.NumParts)))
            continue
        name = p.Filename or p.Name
        if name:
            names.append(name)
        elif p.ContentType.startswith(("text/", "multipart/")) or not p.ContentType:
            texts.append(text_of(p.GetBodyBinary().tobytes()))
    fields = {f: [m.GetHeaderField(f)] if m.GetHeaderField(f) else [] for f in FIELDS}
    return names, texts, fields


def email_view(data):
    mail = varnok2.Email()
    assert mail.SetFromMimeBytes(memoryview(data)), mail.LastErrorText
    names = [mail.GetAttachmentFilename(i) for i in range(mail.NumAttachments)]
    fields = {f: [mail.GetHeaderField(f)] if mail.GetHeaderField(f) else [] for f in FIELDS}
    body = text_of(mail.GetPlainTextBody().encode("utf-8", "surrogateescape"))
    return names, fields, body


def missing(ours, theirs):
    """What theirs holds that ours does not, as a multiset."""
    return list((collections.Counter(theirs) - collections.Counter(ours)).elements())


def plain_fields(fields):
    # email (compat32) shows encoded words and 8-bit bytes as they stand, the library decodes
    # them: of such values only their presence is compared.
    return {f: [v if v.isascii() and "=?" not in v else "<decoded>" for v in vs if v]
            for f, vs in fields.items()}


def first_fields(fields):
    # A reader shows the first of a repeated field.
    return {f: vs[:1] for f, vs in fields.items()}


def differences(data, shapes):
    names, texts, fields = python_view(data)
    found = []
    m_names, m_texts, m_fields = mime_view(data)
    e_names, e_fields, e_body = email_view(data)
    if missing(m_names, names):
        found.append(("Mime attachments", missing(m_names, names)))
    if missing(e_names, names):
        found.append(("Email attachments", missing(e_names, names)))
    # An empty part holds no text: the library makes no part of a content of line breaks.
    lost = [t for t in missing(m_texts, texts) if t and not NAME_AND_BLANKS.match(t)]
    if lost:
        found.append(("Mime text", lost))
    # The e-mail's plain text is one of the texts email shows.
    if e_body and not shapes & {"name-and-blanks", "name-and-blanks-in-part"}:
        if e_body not in texts:
            found.append(("Email text", e_body))
    if "name-and-blanks" not in shapes:
        want = plain_fields(first_fields(fields))
        for reader, got in (("Mime", m_fields), ("Email", e_fields)):
            if plain_fields(got) != want:
                found.append((reader + " fields", plain_fields(got), want))
    return found


def has_header(data):
    # A reduction keeps a first header line: a text without one is another shape.
    first = re.match(rb"[^\r\n]*", data).group(0)
    return b":" in first and not first.startswith(b"--")


def test_generated_messages_show_all_that_email_shows():
    gen = MessageGen(SEED)
    start = time.monotonic()
    failures = []
    seen = collections.Counter()
    for i in range(COUNT):
        msg = gen.message()
        seen.update(msg.shapes)
        found = differences(msg.data, msg.shapes)
        if not found:
            continue
        kinds = {f[0] for f in found}
        small = reduce_lines(msg.data, lambda d: has_header(d) and bool(
            {f[0] for f in differences(d, msg.shapes)} & kinds))
        failures.append((i, sorted(msg.shapes), small, differences(small, msg.shapes)))
    elapsed = time.monotonic() - start
    print(f"{COUNT} messages compared in {elapsed:.1f} s; shapes: {dict(sorted(seen.items()))}")
    report = "\n".join(f"#{i} {shapes}\n  {small!r}\n  {found}"
                       for i, shapes, small, found in failures[:10])
    assert not failures, f"{len(failures)} of {COUNT} messages differ:\n{report}"
    # Every shape the generator means to make was made.
    for shape in ("loose-line", "missing-close", "close-first", "close-after-delimiter",
                  "repeated-delimiter", "nul-in-filename", "nul-in-content-type", "nul-in-field",
                  "boundary-ends", "filename-ends",
                  "8bit-in-field", "line-without-colon", "name-and-blanks", "eol-cr",
                  "eol-mixed"):
        assert seen[shape], shape


def written(data, i):
    """The text the library writes of a message it read, by Mime or by Email in turn; None
    when it reads none."""
    if i % 2:
        m = varnok2.Mime()
        return bytes(m.GetMimeBytes()) if m.LoadMimeBytes(memoryview(data)) else None
    mail = varnok2.Email()
    return bytes(mail.GetMimeBinary()) if mail.SetFromMimeBytes(memoryview(data)) else None


def names_change_once_written(data, i):
    out = written(data, i)
    return out is not None and sorted(python_view(out)[0]) != sorted(python_view(data)[0])


def test_what_the_library_writes_shows_email_the_same_attachments():
    """A message the library read and writes again (forwarded, saved) shows email the
    attachments the message showed: the boundary, names and filenames are written with their
    bytes, NULs and blanks at their ends included."""
    gen = MessageGen(SEED)
    failures = []
    for i in range(COUNT // 2):
        msg = gen.message()
        if msg.shapes & set(CHOSEN):
            continue
        out = written(msg.data, i)
        assert out is not None, i
        want, got = python_view(msg.data)[0], python_view(out)[0]
        if sorted(got) != sorted(want):
            small = reduce_lines(msg.data, lambda d, i=i: has_header(d) and
                                 names_change_once_written(d, i))
            failures.append((i, sorted(msg.shapes), small, want, got))
    report = "\n".join(f"#{i} {shapes}\n  {small!r}\n  email shows {want}, written {got}"
                       for i, shapes, small, want, got in failures[:10])
    assert not failures, f"{len(failures)} messages differ once written:\n{report}"


@pytest.mark.parametrize("seed", [1, 2])
def test_the_generator_is_seeded(seed):
    assert [MessageGen(seed).message().data for _ in range(2)] == [
        MessageGen(seed).message().data for _ in range(2)]


def test_a_name_followed_by_blanks_is_a_field_here_and_ends_the_header_for_email():
    # The chosen difference of CHOSEN["name-and-blanks"], pinned: if either reader changes,
    # the comparison above must change with it.
    data = b"From: a@example.test\r\nSubject : hello\r\nTo: b@example.test\r\n\r\nbody\r\n"
    msg = email.message_from_bytes(data)
    assert msg["Subject"] is None and msg["To"] is None
    assert msg.get_payload().startswith("Subject : hello")
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    assert (m.GetHeaderField("Subject"), m.GetHeaderField("To")) == ("hello", "b@example.test")
