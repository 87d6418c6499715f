"""Mime against Python's email package: messages email builds load with the
same tree, headers, file names and payloads; what Mime writes parses back
in email (policy.default) with the same leaves and no defects; munpack and
ripmime extract the same attachment bytes."""
import email
import email.header
import email.policy
import os
import shutil
import subprocess
from email.message import EmailMessage

import pytest

import varnok2

PNG = bytes(range(256)) * 40


def wire(msg):
    """The message as it travels: CRLF line ends."""
    return msg.as_bytes(policy=msg.policy.clone(linesep="\r\n"))


def alternative_with_attachments():
    m = EmailMessage()
    m["Subject"] = "Grüße aus Köln – Bericht für März"
    m["From"] = "Jörg Müller <joerg@example.com>"
    m["To"] = "Ann <ann@example.com>, bob@example.com"
    m.set_content("Hallo Welt, schöne Grüße.\n")
    m.add_alternative("<p>Hallo <b>Welt</b></p>\n", subtype="html")
    m.add_attachment(PNG, maintype="image", subtype="png", filename="bild.png")
    m.add_attachment("ünïcødé text\n".encode("utf-8"), maintype="application",
                     subtype="octet-stream", filename="Übersicht 2024.dat")
    return m


def nested_multiparts():
    inner = EmailMessage()
    inner["Subject"] = "inner"
    inner.set_content("inner plain\n")
    inner.add_related(b"\x89PNG fake", maintype="image", subtype="png", cid="<img1>")
    m = EmailMessage()
    m["Subject"] = "=?iso-8859-1?q?caf=E9?= outer"
    m.make_mixed()
    m.attach(inner)
    att = EmailMessage()
    att.set_content(b"\x00\x01\x02" * 500, maintype="application", subtype="zip",
                    filename="a.zip")
    m.attach(att)
    return m


def quoted_printable_and_8bit():
    m = EmailMessage()
    m["Subject"] = "QP and 8bit"
    m.set_content("Ligne très longue " * 12 + "\n", cte="quoted-printable")
    m.add_attachment("8bit Körper\n", subtype="plain", cte="8bit", filename="k.txt")
    m.add_attachment("latin körper\n".encode("latin-1"), maintype="text", subtype="plain",
                     filename="l.txt")
    return m


def latin1_text():
    m = EmailMessage()
    m["Subject"] = "Latin"
    m.set_content("Größe café\n", charset="iso-8859-1", cte="quoted-printable")
    return m


BUILDERS = [alternative_with_attachments, nested_multiparts, quoted_printable_and_8bit,
            latin1_text]


def walk_ours(mime):
    """Pre-order (content type, part) pairs."""
    out = [(mime.ContentType, mime)]
    for i in range(mime.NumParts):
        out.extend(walk_ours(mime.GetPart(i)))
    return out


def email_leaf_bytes(part):
    """The decoded payload of a leaf as UTF-8 for text, raw bytes otherwise."""
    data = part.get_payload(decode=True)
    if part.get_content_maintype() == "text" and not part.get_filename():
        charset = part.get_content_charset() or "us-ascii"
        return data.decode(charset).encode("utf-8")
    return data


def leaf_content(part):
    """What email makes of a leaf: the text for text parts, else the bytes."""
    if part.get_content_maintype() == "text":
        return part.get_content()
    return part.get_payload(decode=True)


def load(msg_bytes):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(msg_bytes)), m.LastErrorText
    return m


@pytest.mark.parametrize("build", BUILDERS, ids=lambda b: b.__name__)
def test_email_built_messages_load_with_the_same_tree_and_payloads(build):
    msg = build()
    ours = walk_ours(load(wire(msg)))
    theirs = list(email.message_from_bytes(wire(msg), policy=email.policy.default).walk())
    assert [t for t, _ in ours] == [p.get_content_type() for p in theirs]
    for (_, mine), part in zip(ours, theirs):
        if part.is_multipart():
            continue
        assert mine.Filename == (part.get_filename() or "")
        body = bytes(mine.GetBodyBinary())
        if part.get_content_maintype() == "text" and not part.get_filename():
            assert body == email_leaf_bytes(part)
        elif not part.get_content_maintype() == "text":
            assert body == part.get_payload(decode=True)


@pytest.mark.parametrize("build", BUILDERS, ids=lambda b: b.__name__)
def test_headers_decode_as_email_decodes_them(build):
    msg = build()
    mine = load(wire(msg))
    for name in ("Subject", "From", "To"):
        if msg[name] is None:
            continue
        expected = str(email.message_from_bytes(wire(msg), policy=email.policy.default)[name])
        got = mine.GetHeaderField(name)
        assert got == expected or str(email.header.make_header(
            email.header.decode_header(got))) == expected


@pytest.mark.parametrize("build", BUILDERS, ids=lambda b: b.__name__)
@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "text"])
def test_our_output_parses_in_email_with_the_same_leaves_and_no_defects(build, as_text):
    msg = build()
    mine = load(wire(msg))
    if as_text:
        parsed = email.message_from_bytes(mine.GetMime().encode("utf-8"),
                                          policy=email.policy.default)
    else:
        parsed = email.message_from_bytes(bytes(mine.GetMimeBytes()), policy=email.policy.default)
    orig = list(email.message_from_bytes(wire(msg), policy=email.policy.default).walk())
    again = list(parsed.walk())
    assert [p.get_content_type() for p in again] == [p.get_content_type() for p in orig]
    for a, b in zip(again, orig):
        assert not a.defects, a.defects
        if b.is_multipart():
            continue
        assert a.get_filename() == b.get_filename()
        assert leaf_content(a) == leaf_content(b)


def test_every_emitted_header_line_stays_within_78_bytes_and_unfolds_to_the_value():
    subject = " ".join(["wörd%d" % i for i in range(60)])
    plain = " ".join(["word%d" % i for i in range(60)])
    m = varnok2.Mime()
    m.SetBodyFromPlainText("x")
    m.SetHeaderField("Subject", subject)
    m.SetHeaderField("X-Plain", plain)
    m.SetHeaderField("Content-Disposition",
                     'attachment; filename="quarterly report.pdf"; size=12345; '
                     'creation-date="Mon, 1 Jan 2024 00:00:00 +0000"; '
                     'modification-date="Tue, 2 Jan 2024 00:00:00 +0000"')
    m.SetHeaderField("To", ", ".join('"Person Number %d" <person%d@example.com>' % (i, i)
                                     for i in range(8)))
    text = m.GetMime()
    head = text.split("\r\n\r\n", 1)[0]
    for line in head.split("\r\n"):
        assert len(line.encode()) <= 78, line
    parsed = email.message_from_string(text, policy=email.policy.default)
    assert str(parsed["Subject"]) == subject
    assert str(parsed["X-Plain"]) == plain
    assert parsed.get_filename() == "quarterly report.pdf"
    assert parsed["Content-Disposition"].params["modification-date"] == \
        "Tue, 2 Jan 2024 00:00:00 +0000"
    assert [a.addr_spec for a in parsed["To"].addresses] == \
        ["person%d@example.com" % i for i in range(8)]


@pytest.mark.parametrize("value,charset", [("Grüße", "utf-8"), ("Ça va? – oui", "utf-8"),
                                           ("日本語の件名", "utf-8")])
def test_encoded_words_agree_with_email_header(value, charset):
    m = varnok2.Mime()
    m.SetHeaderField("Subject", value)
    line = m.GetEntireHead()
    encoded = line.split(": ", 1)[1]
    assert str(email.header.make_header(email.header.decode_header(encoded))) == value
    theirs = email.header.Header(value, charset).encode()
    assert encoded.replace("?B?", "?b?") == theirs


def test_rfc2231_file_names_round_trip_both_ways():
    msg = alternative_with_attachments()
    mine = load(wire(msg))
    names = [p.Filename for _, p in walk_ours(mine) if p.Filename]
    assert names == ["bild.png", "Übersicht 2024.dat"]
    parsed = email.message_from_bytes(bytes(mine.GetMimeBytes()), policy=email.policy.default)
    assert [p.get_filename() for p in parsed.walk() if p.get_filename()] == names


def test_munpack_extracts_the_attachment_bytes_we_wrote(tmp_path):
    assert shutil.which("munpack"), "mpack is missing (tools/packages/mime.txt)"
    m = varnok2.Mime()
    m.NewMultipartMixed()
    text = varnok2.Mime()
    text.SetBodyFromPlainText("see attachment")
    assert m.AppendPart(text)
    att = varnok2.Mime()
    att.SetBodyFromBinary(memoryview(PNG))
    att.ContentType = "image/png"
    att.Filename = "picture.png"
    assert m.AppendPart(att)
    (tmp_path / "msg.eml").write_bytes(bytes(m.GetMimeBytes()))
    out = tmp_path / "out"
    out.mkdir()
    subprocess.run(["munpack", "-q", "-C", str(out), str(tmp_path / "msg.eml")], check=True,
                   timeout=30, capture_output=True)
    assert (out / "picture.png").read_bytes() == PNG


def test_ripmime_extracts_the_same_bytes_as_extract_parts_to_files(tmp_path):
    assert shutil.which("ripmime"), "ripmime is missing (tools/packages/mime.txt)"
    msg = alternative_with_attachments()
    mine = load(wire(msg))
    ours = tmp_path / "ours"
    ours.mkdir()
    paths = mine.ExtractPartsToFiles(str(ours))
    assert mine.LastMethodSuccess
    names = sorted(os.path.basename(paths.GetString(i)) for i in range(paths.Count))
    assert names == sorted(["bild.png", "Übersicht 2024.dat"])
    (tmp_path / "msg.eml").write_bytes(bytes(mine.GetMimeBytes()))
    rip = tmp_path / "rip"
    rip.mkdir()
    subprocess.run(["ripmime", "-i", str(tmp_path / "msg.eml"), "-d", str(rip)], check=True,
                   timeout=30, capture_output=True)
    assert (rip / "bild.png").read_bytes() == (ours / "bild.png").read_bytes() == PNG


@pytest.mark.parametrize("build", BUILDERS, ids=lambda b: b.__name__)
def test_loading_the_message_as_text_gives_the_same_leaves(build):
    data = wire(build())
    from_bytes, from_text = load(data), varnok2.Mime()
    assert from_text.LoadMime(data.decode("utf-8"))
    a, b = walk_ours(from_bytes), walk_ours(from_text)
    assert [t for t, _ in a] == [t for t, _ in b]
    assert [bytes(p.GetBodyBinary()) for _, p in a] == [bytes(p.GetBodyBinary()) for _, p in b]
