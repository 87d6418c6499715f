"""FileAccess path kinds, symbolic links (against os.path.islink and
os.path.realpath) and Windows shortcut files, built here byte by byte from
the published Shell Link Binary File Format."""
import os
import struct

import pytest
import varnok2

LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")
HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_REL_PATH, HAS_WORKING_DIR, HAS_ARGS, IS_UNICODE = (
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x80)


def counted(text):
    return struct.pack("<H", len(text)) + text.encode("utf-16-le")


def shortcut(name="A test shortcut", rel_path="../t/a.exe", working_dir="/w", args="-v",
             extra_block_size=None):
    flags = HAS_ID_LIST | HAS_LINK_INFO | HAS_NAME | HAS_REL_PATH | HAS_WORKING_DIR | HAS_ARGS
    flags |= IS_UNICODE
    header = struct.pack("<I16sIIQQQIIIH10s", 76, LINK_CLSID, flags, 0x20, 0, 0, 0, 1234, 0, 1,
                         0, b"\0" * 10)
    assert len(header) == 76
    items = [b"\x1f\x50" + bytes(16), b"\x2f" + b"C:\\\0" + bytes(18)]
    id_list = b"".join(struct.pack("<H", len(i) + 2) + i for i in items) + b"\0\0"
    id_list = struct.pack("<H", len(id_list)) + id_list
    link_info = struct.pack("<IIIIIII", 28, 28, 0, 0, 0, 0, 0)
    strings = counted(name) + counted(rel_path) + counted(working_dir) + counted(args)
    extra = b""
    if extra_block_size:
        extra = struct.pack("<I", extra_block_size) + bytes(extra_block_size - 4)
    extra += struct.pack("<I", 0)
    return header + id_list + link_info + strings + extra


@pytest.fixture
def fac():
    return varnok2.FileAccess()


def test_path_kinds(tmp_path, fac):
    (tmp_path / "f.txt").write_text("x")
    os.mkdir(tmp_path / "d")
    os.symlink(tmp_path / "f.txt", tmp_path / "l")
    assert fac.FileType(str(tmp_path / "f.txt")) == 1
    assert fac.FileType(str(tmp_path / "d")) == 2
    assert fac.FileType(str(tmp_path / "missing")) == 0
    assert fac.FileType(str(tmp_path / "l")) == 3


def test_symlinks_made_and_resolved_as_os_path_sees_them(tmp_path, fac):
    target = tmp_path / "real" / "target.bin"
    target.parent.mkdir()
    target.write_bytes(b"data")
    link = tmp_path / "link1"
    chained = tmp_path / "link2"
    assert fac.SymlinkCreate(str(target), str(link)), fac.LastErrorText
    assert fac.SymlinkCreate(str(link), str(chained))
    for p in (link, chained):
        assert os.path.islink(p)
        assert fac.FileType(str(p)) == 3
        assert fac.SymlinkTarget(str(p)) == os.path.realpath(p)
        assert fac.LastMethodSuccess
    assert fac.SymlinkTarget(str(target)) == ""
    assert not fac.LastMethodSuccess
    assert "Not a symbolic link" in fac.LastErrorText and "linkPath" in fac.LastErrorText
    # A link to a directory: the final-path lookup opens its path as a file.
    dir_link = tmp_path / "dirlink"
    assert fac.SymlinkCreate(str(target.parent), str(dir_link))
    assert os.path.islink(dir_link) and os.path.isdir(dir_link)
    assert fac.FileType(str(dir_link)) == 3
    assert fac.SymlinkTarget(str(dir_link)) == ""
    assert not fac.SymlinkCreate(str(tmp_path / "nowhere"), str(tmp_path / "bad"))


def test_shortcut_reads_as_its_format_says(tmp_path, fac):
    lnk = tmp_path / "app.lnk"
    lnk.write_bytes(shortcut())
    assert fac.FileType(str(lnk)) == 4
    assert fac.SymlinkTarget(str(lnk)) == "/t/a.exe"
    assert fac.LastMethodSuccess
    assert "shortcutRelPath" in fac.LastErrorText
    # Found without its extension.
    assert fac.FileType(str(tmp_path / "app")) == 4
    assert "Found shortcut by adding .lnk to path" in fac.LastErrorText
    assert fac.SymlinkTarget(str(tmp_path / "app")) == "/t/a.exe"
    # Relative paths in Windows form resolve the same way.
    win = tmp_path / "win.lnk"
    win.write_bytes(shortcut(rel_path="..\\t\\b.exe", working_dir="/w/sub"))
    assert fac.SymlinkTarget(str(win)) == "/w/t/b.exe"


def test_files_that_are_not_shortcuts(tmp_path, fac):
    text = tmp_path / "notes.lnk"
    text.write_text("just some text, not a shortcut at all, long enough for a header" * 3)
    assert fac.FileType(str(text)) == 1
    big = tmp_path / "big.lnk"
    big.write_bytes(shortcut(extra_block_size=100_000))
    assert fac.FileType(str(big)) == 1, "a shortcut over 100,000 bytes is not taken as one"
    cut = tmp_path / "cut.lnk"
    data = shortcut()
    cut.write_bytes(data[:data.index("../t".encode("utf-16-le")) + 3])
    assert fac.FileType(str(cut)) == 1
    # The quick test skips the characters; the next count read finds the end.
    assert "failPoint: 20" in fac.LastErrorText
    assert fac.SymlinkTarget(str(cut)) == ""
    assert "Not a symbolic link" in fac.LastErrorText
    assert fac.FileType(str(tmp_path / "big")) == 0
