"""Related items and attached messages: where they are placed, how Python's
email, munpack and ripmime read them, messages Python builds read back, the
saver's names, and digests."""
import email
import email.policy
import os
import shutil
import subprocess
from email.message import EmailMessage

import pytest
import varnok2

mv = memoryview
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 3
CSS = b"body { color: red }\n"


def parsed(e):
    msg = email.message_from_bytes(bytes(e.GetMimeBinary()), policy=email.policy.default)
    assert not msg.defects, msg.defects
    return msg


def shape(part):
    """The tree of media types, e.g. ('multipart/related', ['text/html', 'image/png'])."""
    if part.is_multipart():
        return (part.get_content_type(), [shape(p) for p in part.iter_parts()])
    return part.get_content_type()


def plain():
    e = varnok2.Email()
    e.SetTextBody("plain body", "text/plain")
    return e


def html():
    e = varnok2.Email()
    e.SetHtmlBody('<html><body><img src="cid:@CID@"><link href="style.css"></body></html>')
    return e


def alternative():
    e = plain()
    e.AddHtmlAlternativeBody('<html><body><img src="cid:@CID@"></body></html>')
    return e


def mixed():
    e = plain()
    e.AddDataAttachment("a.bin", mv(b"\x00\x01"))
    return e


PLACEMENTS = [
    (plain, ("multipart/related", ["text/plain", "image/png", "text/css"])),
    (html, ("multipart/related", ["text/html", "image/png", "text/css"])),
    (alternative, ("multipart/alternative",
                   ["text/plain", ("multipart/related", ["text/html", "image/png", "text/css"])])),
    (mixed, ("multipart/mixed", [("multipart/related", ["text/plain", "image/png", "text/css"]),
                                 "application/octet-stream"])),
]


@pytest.mark.parametrize("make,expected", PLACEMENTS, ids=[p[0].__name__ for p in PLACEMENTS])
def test_placement_and_references(make, expected):
    e = make()
    cid = e.AddRelatedData("pic.png", mv(PNG))
    assert cid and "<" not in cid and e.LastMethodSuccess
    e.AddRelatedData2(mv(CSS), "style.css")
    assert e.LastMethodSuccess, e.LastErrorText
    if e.HasHtmlBody():
        e.SetHtmlBody(e.GetHtmlBody().replace("@CID@", cid))
    msg = parsed(e)
    assert shape(msg) == expected
    # The container's first child counts as an item unless it is the HTML body.
    k = 0 if e.HasHtmlBody() else 1
    assert e.NumRelatedItems == 2 + k
    assert (e.GetRelatedContentID(k), e.GetRelatedFilename(k), e.GetRelatedContentType(k)) == \
        (cid, "pic.png", "image/png")
    assert (e.GetRelatedContentLocation(k + 1), e.GetRelatedFilename(k + 1)) == \
        ("style.css", "style.css")
    parts = [p for p in msg.walk() if not p.is_multipart()]
    # Each reference resolves to exactly one part, holding the bytes given.
    by_cid = [p for p in parts if p["Content-ID"] == "<%s>" % cid]
    by_loc = [p for p in parts if p["Content-Location"] == "style.css"]
    assert len(by_cid) == 1 and by_cid[0].get_content() == PNG
    assert len(by_loc) == 1 and by_loc[0].get_payload(decode=True) == CSS
    assert bytes(e.GetRelatedData(k)) == PNG and e.GetRelatedString(k + 1, "utf-8") == CSS.decode()


@pytest.mark.parametrize("tool", ["munpack", "ripmime"])
def test_extractors_find_related_items(tmp_path, tool):
    if not shutil.which(tool):
        pytest.fail("%s is missing (tools/packages/email.txt)" % tool)
    e = html()
    cid = e.AddRelatedData("pic.png", mv(PNG))
    e.SetHtmlBody(e.GetHtmlBody().replace("@CID@", cid))
    e.AddRelatedData("extra.bin", mv(bytes(range(200))))
    msg = tmp_path / "m.eml"
    msg.write_bytes(bytes(e.GetMimeBinary()))
    out = tmp_path / "out"
    out.mkdir()
    cmd = (["munpack", "-q", "-C", str(out), str(msg)] if tool == "munpack" else
           ["ripmime", "-i", str(msg), "-d", str(out), "--no-nameless"])
    subprocess.run(cmd, check=True, timeout=20, capture_output=True)
    assert (out / "pic.png").read_bytes() == PNG
    assert (out / "extra.bin").read_bytes() == bytes(range(200))


def test_python_built_related_reads_back():
    m = EmailMessage()
    m["Subject"] = "related"
    m.set_content("plain")
    m.add_alternative('<html><body><img src="cid:img1@x"></body></html>', subtype="html")
    html_part = m.get_payload()[1]
    html_part.add_related(PNG, "image", "png", cid="<img1@x>", filename="one.png")
    html_part.add_related(CSS, "text", "css", filename="s.css", headers=["Content-Location: s.css"])
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(m.as_bytes()))
    assert e.NumRelatedItems == 2
    assert (e.GetRelatedContentID(0), e.GetRelatedFilename(0), e.GetRelatedContentType(0)) == \
        ("img1@x", "one.png", "image/png")
    assert bytes(e.GetRelatedData(0)) == PNG
    assert e.GetRelatedAttr(0, "Content-Disposition", "filename") == "one.png"
    assert e.GetRelatedContentLocation(1) == "s.css"
    assert e.GetRelatedString(1, "utf-8") == CSS.decode()
    assert e.GetRelatedStringCrLf(1, "utf-8") == CSS.decode().replace("\n", "\r\n")
    assert e.SetRelatedFilename(1, "t.css") and e.GetRelatedFilename(1) == "t.css"
    e.AddRelatedHeader(0, "X-Note", "a\r\nBcc: x")
    assert parsed(e)["Bcc"] is None
    assert e.GetRelatedFilename(5) == "" and not e.LastMethodSuccess
    assert "indexOutOfRange" in e.LastErrorText
    e.DropRelatedItem(0)
    assert e.NumRelatedItems == 1 and e.GetRelatedFilename(0) == "t.css"
    e.DropRelatedItems()
    assert e.NumRelatedItems == 0 and e.HasHtmlBody()


def test_related_strings_and_files(tmp_path):
    e = html()
    e.AddRelatedString2("a.txt", "abc", "no-bom-utf-8")
    assert bytes(e.GetRelatedData(0)) == b"abc"
    cid = e.AddRelatedString("b.txt", "abc", "utf-8")
    assert cid and bytes(e.GetRelatedData(1)) == b"\xef\xbb\xbfabc"
    f = tmp_path / "logo.gif"
    f.write_bytes(b"GIF89a" + bytes(50))
    assert e.AddRelatedFile(str(f)) and e.GetRelatedContentType(2) == "image/gif"
    assert e.AddRelatedFile2(str(f), "images/logo.gif")
    assert e.GetRelatedContentLocation(3) == "images/logo.gif"
    assert e.AddRelatedFile(str(tmp_path / "missing.gif")) == ""
    assert "Failed to add related file" in e.LastErrorText
    bd = varnok2.BinData()
    bd.AppendEncoded("AAEC", "base64")
    assert e.AddRelatedBd("x.bin", bd) and e.AddRelatedBd2(bd, "y.bin")
    assert bytes(e.GetRelatedData(5)) == b"\x00\x01\x02"
    with pytest.raises(TypeError):
        e.AddRelatedBd("x.bin", varnok2.StringBuilder())


def rfc2231_message(name_params):
    return ("Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: text/html\r\n\r\n<html></html>\r\n--b\r\n"
            "Content-Type: image/png\r\n%s\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--b--\r\n" % name_params)


HOSTILE = [
    ('Content-Disposition: inline; filename="../../x.png"', "x.png"),
    ('Content-Disposition: inline; filename="/abs/x.png"', "x.png"),
    ('Content-Disposition: inline; filename="C:\\\\a\\\\b.png"', "b.png"),
    ("Content-Disposition: inline; filename*=utf-8''a%00b.png", "relatedItem0"),
    ("Content-Location: ../../up.png", "up.png"),
    ("X-None: 1", "attachedFile.png"),
]


@pytest.mark.parametrize("fields,expected", HOSTILE, ids=[h[1] for h in HOSTILE])
def test_save_related_item_stays_in_the_directory(tmp_path, fields, expected):
    e = varnok2.Email()
    assert e.SetFromMimeText(rfc2231_message(fields))
    assert e.NumRelatedItems == 1
    out = tmp_path / "a" / "b"
    assert e.SaveRelatedItem(0, str(out)), e.LastErrorText
    assert os.listdir(out) == [expected]
    assert (out / expected).read_bytes() == b"\x89PNG"
    assert sorted(os.listdir(tmp_path)) == ["a"] and os.listdir(tmp_path / "a") == ["b"]


def test_save_related_item_never_through_a_link(tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    out = tmp_path / "out"
    out.mkdir()
    os.symlink(victim, out / "x.png")
    e = varnok2.Email()
    assert e.SetFromMimeText(rfc2231_message('Content-Disposition: inline; filename="x.png"'))
    for overwrite in (True, False):
        e.OverwriteExisting = overwrite
        assert e.SaveRelatedItem(0, str(out)), e.LastErrorText
        assert victim.read_bytes() == b"keep"
    names = sorted(os.listdir(out))
    assert "x.png" in names and len(names) == 2
    # Replacing removed the link; the second save drew a new name.
    assert not os.path.islink(out / "x.png")
    assert e.GetRelatedFilename(0) in names and e.GetRelatedFilename(0) != "x.png"


# ---- Attached messages and digests ----

def inner(subject, body="inner body"):
    e = varnok2.Email()
    e.Subject = subject
    e.From = "in@x.test"
    e.SetTextBody(body, "text/plain")
    return bytes(e.GetMimeBinary())


def test_attach_message_and_open_it():
    e = plain()
    e.Subject = "outer"
    assert e.AttachMessage(mv(inner("first inner")))
    msg = parsed(e)
    parts = list(msg.iter_parts())
    assert parts[1].get_content_type() == "message/rfc822"
    assert parts[1].get_content()["Subject"] == "first inner"
    assert e.NumAttachedMessages == 1 and e.NumAttachments == 0
    a = e.GetAttachedMessage(0)
    assert a is not None and e.LastMethodSuccess
    assert (a.Subject, a.GetPlainTextBody()) == ("first inner", "inner body")
    assert e.GetAttachedMessage(1) is None and "Attached message index out of range." in \
        e.LastErrorText
    # The opened message shares the shared state: the sending flags stay.
    e.SendEncrypted = True
    b = e.GetAttachedMessage(0)
    assert e.SendEncrypted and b.SendEncrypted
    b.OverwriteExisting = False
    assert not e.OverwriteExisting


def python_tree():
    """rfc822 parts under mixed, deeper, and under a report, in walk order. A mixed
    or report container lists only its direct message children, so the root is
    of another kind and the walk enters each child."""
    def msg(subject):
        m = EmailMessage()
        m["Subject"] = subject
        m.set_content("text of " + subject)
        return m
    top = EmailMessage()
    top["Subject"] = "top"
    top.make_mixed()
    top.set_type("multipart/parallel")
    first = email.message.MIMEPart()
    first.make_mixed()
    first.attach(email.message.MIMEPart())
    first.get_payload()[0].set_content("body")
    first.attach(email.message.MIMEPart())
    first.get_payload()[1].set_content(msg("m0"))
    top.attach(first)
    alt = EmailMessage()
    alt.make_mixed()
    alt.attach(email.message.MIMEPart())
    alt.get_payload()[0].set_content(msg("m1"))
    wrapper = email.message.MIMEPart()
    wrapper.set_content("x")
    wrapper.make_related()
    wrapper.attach(alt)
    top.attach(wrapper)
    report = email.message.MIMEPart()
    report.set_type("multipart/report")
    report.set_param("report-type", "delivery-status")
    report.attach(email.message.MIMEPart())
    report.get_payload()[0].set_content("explanation")
    r = email.message.MIMEPart()
    r.set_content(msg("m2"))
    report.attach(r)
    top.attach(report)
    return top.as_bytes()


def test_python_built_messages_open_in_walk_order():
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(python_tree()))
    assert e.NumAttachedMessages == 3
    subjects = [e.GetAttachedMessage(i).Subject for i in range(3)]
    assert subjects == ["m0", "m1", "m2"]
    e.RemoveAttachedMessages()
    assert e.NumAttachedMessages == 0


def test_attached_message_filename_and_removal():
    e = plain()
    for s in ("one", "two", "three"):
        assert e.AttachMessage(mv(inner(s)))
    assert e.NumAttachedMessages == 3
    e.RemoveAttachedMessage(1)
    assert [e.GetAttachedMessage(i).Subject for i in range(2)] == ["one", "three"]
    e.RemoveAttachedMessages()
    assert e.NumAttachedMessages == 0
    named = ("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
             "x\r\n--b\r\nContent-Type: message/rfc822\r\n"
             "Content-Disposition: attachment; filename=\"fwd.eml\"\r\n\r\n"
             "Subject: s\r\n\r\nbody\r\n--b--\r\n")
    assert e.SetFromMimeText(named)
    assert e.GetAttachedMessageFilename(0) == "fwd.eml"
    assert e.GetAttachedMessageAttr(0, "Content-Type", "name") == ""
    # A message that is itself message/rfc822 has one attached message that
    # cannot be removed: the loop stops.
    root = varnok2.Email()
    assert root.SetFromMimeText("Content-Type: message/rfc822\r\n\r\nSubject: s\r\n\r\nb\r\n")
    assert root.NumAttachedMessages == 1
    root.RemoveAttachedMessages()
    assert root.NumAttachedMessages == 1


def test_digest():
    d = EmailMessage()
    d["Subject"] = "digest"
    d.make_mixed()
    d.set_type("multipart/digest")
    for s in ("d0", "d1", "d2"):
        m = EmailMessage()
        m["Subject"] = s
        m.set_content("text " + s)
        part = email.message.MIMEPart()
        part.set_content(m)
        d.attach(part)
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(d.as_bytes()))
    assert e.NumDigests == 3
    assert [e.GetDigest(i).Subject for i in range(3)] == ["d0", "d1", "d2"]
    assert e.GetDigest(3) is None and e.GetDigest(10001) is None and e.GetDigest(-1) is None
    assert varnok2.Email().NumDigests == 0


def test_deep_trees():
    depth = 100000
    # Alternatives, which the attached-message walk enters at every level.
    head = "".join("Content-Type: multipart/alternative; boundary=\"b%d\"\r\n\r\n--b%d\r\n"
                   % (i, i) for i in range(depth))
    tail = "".join("\r\n--b%d--\r\n" % i for i in reversed(range(depth)))
    text = ("Subject: deep\r\n" + head + "Content-Type: message/rfc822\r\n\r\n"
            "Subject: innermost\r\n\r\nx" + tail)
    e = varnok2.Email()
    assert e.SetFromMimeText(text)
    assert e.NumAttachedMessages == 1 and e.NumRelatedItems == 0 and e.NumDigests == 0
    assert e.GetAttachedMessage(0).Subject == "innermost"
    # A message under an alternative is not removed; the loop still ends.
    e.RemoveAttachedMessages()
    assert e.NumAttachedMessages == 1
    # 1,000 messages, each carried inside the next, opened level by level.
    mime = b"Subject: level 0\r\nContent-Type: text/plain\r\n\r\ninnermost text\r\n"
    for i in range(1, 1000):
        mime = (b"Subject: level %d\r\nContent-Type: message/rfc822\r\n\r\n" % i) + mime
    m = varnok2.Mime()
    assert m.LoadMimeBytes(mv(mime)) and bytes(m.GetMimeBytes()) == mime
    e = varnok2.Email()
    assert e.SetFromMimeBytes(mv(mime))
    for i in range(999, 0, -1):
        assert e.Subject == "level %d" % i and e.NumAttachedMessages == 1
        e = e.GetAttachedMessage(0)
        assert e is not None
    assert e.Subject == "level 0" and e.NumAttachedMessages == 0
    assert e.GetPlainTextBody() == "innermost text\r\n"
