"""Saving attachments: cleaned names, no path outside the directory, no write
through a symbolic link, the OverwriteExisting rules."""
import os

import varnok2


def email_with(*names_and_data):
    e = varnok2.Email()
    e.SetTextBody("see attached", "text/plain")
    for name, data in names_and_data:
        assert e.AddDataAttachment(name, memoryview(data))
    return e


def test_names_are_cleaned_and_stay_in_the_directory(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    e = email_with(("a|b<c>.txt", b"1"), ("../../x.txt", b"2"), ("..", b"3"))
    # A name from a message read elsewhere may hold anything: set it afterwards.
    assert e.SetAttachmentFilename(2, "..")
    assert e.SaveAllAttachments(str(out)), e.LastErrorText
    names = sorted(os.listdir(out))
    assert "a_bc.txt" in names and "x.txt" in names
    # A part without a usable name is saved under attachedFile.<extension of its type>.
    assert (out / "attachedFile.dat").read_bytes() == b"3"
    assert e.GetAttachmentFilename(0) == "a_bc.txt"
    assert sorted(os.listdir(tmp_path)) == ["out"]


def test_never_writes_through_a_symbolic_link(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    os.symlink(victim, out / "x.txt")
    e = email_with(("x.txt", b"evil"))
    for overwrite in (True, False):
        e.OverwriteExisting = overwrite
        e.SaveAllAttachments(str(out))
        assert victim.read_bytes() == b"keep"


def test_overwrite_existing_false(tmp_path):
    e = email_with(("r.txt", b"same"))
    e.OverwriteExisting = False
    (tmp_path / "r.txt").write_bytes(b"same")
    assert e.SaveAllAttachments(str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["r.txt"]
    (tmp_path / "r.txt").write_bytes(b"other")
    assert e.SaveAllAttachments(str(tmp_path))
    assert (tmp_path / "r.txt").read_bytes() == b"other"
    extra = [n for n in os.listdir(tmp_path) if n != "r.txt"]
    assert len(extra) == 1 and (tmp_path / extra[0]).read_bytes() == b"same"
    # The part takes the name it was saved under.
    assert e.GetAttachmentFilename(0) == extra[0]
    e.OverwriteExisting = True
    e.SetAttachmentFilename(0, "r.txt")
    assert e.SaveAllAttachments(str(tmp_path))
    assert (tmp_path / "r.txt").read_bytes() == b"same"


def test_indexed_access_drop_and_waiting_members():
    e = email_with(*[("f%d.bin" % i, bytes([i]) * (i + 1)) for i in range(50)])
    assert e.NumAttachments == 50
    assert [bytes(e.GetAttachmentData(i)) for i in range(50)] == [bytes([i]) * (i + 1)
                                                                   for i in range(50)]
    assert e.GetAttachmentSize(7) == 8 and e.GetAttachmentSize(50) == -1
    assert e.DropSingleAttachment(0) and e.NumAttachments == 49
    assert e.GetAttachmentFilename(0) == "f1.bin"
    e.DropAttachments()
    assert e.NumAttachments == 0


def test_deep_nesting_reads_writes_and_frees():
    depth = 100000
    head = "".join("Content-Type: multipart/mixed; boundary=\"b%d\"\r\n\r\n--b%d\r\n" % (i, i)
                   for i in range(depth))
    tail = "".join("\r\n--b%d--\r\n" % i for i in reversed(range(depth)))
    text = "Subject: deep\r\n" + head + "Content-Type: text/plain\r\n\r\ninner" + tail
    e = varnok2.Email()
    assert e.SetFromMimeText(text)
    assert e.GetPlainTextBody() == "inner"
    assert len(e.GetMime()) > depth
    e.Clear()


def test_zip_and_unzip_attachments(tmp_path):
    import io
    import subprocess
    import zipfile
    payloads = [("a.bin", bytes(range(256)) * 3), ("b.txt", b"text\r\n"), ("c.dat", b"\x00" * 99)]
    e = email_with(*payloads)
    assert e.ZipAttachments("all.zip"), e.LastErrorText
    assert e.NumAttachments == 1 and e.GetAttachmentFilename(0) == "all.zip"
    data = bytes(e.GetAttachmentData(0))
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert [(i.filename, z.read(i)) for i in z.infolist()] == payloads
    p = tmp_path / "all.zip"
    p.write_bytes(data)
    listing = subprocess.run(["unzip", "-l", str(p)], capture_output=True, text=True,
                             timeout=20, check=True).stdout
    assert all(name in listing for name, _ in payloads)
    assert e.GetPlainTextBody() == "see attached"
    assert e.UnzipAttachments(), e.LastErrorText
    assert [(e.GetAttachmentFilename(i), bytes(e.GetAttachmentData(i)))
            for i in range(e.NumAttachments)] == payloads


def zip_of(entries):
    import io
    import zipfile
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def test_unzip_keeps_last_path_element_and_stops_at_bombs():
    e = email_with(("x.zip", zip_of([("../../dir/evil.txt", b"evil"), ("ok.txt", b"ok")])))
    assert e.UnzipAttachments(), e.LastErrorText
    assert sorted(e.GetAttachmentFilename(i) for i in range(e.NumAttachments)) == ["evil.txt",
                                                                                   "ok.txt"]
    bomb = email_with(("b.zip", zip_of([("zeros", bytes(20_000_000))])))
    assert not bomb.UnzipAttachments()
    assert "200 times" in bomb.LastErrorText
    assert bomb.NumAttachments == 1 and bomb.GetAttachmentFilename(0) == "b.zip"
