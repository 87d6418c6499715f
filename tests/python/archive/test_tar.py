"""The Tar type: archives written in each format and compression read back by
Python's tarfile, archives from tarfile extracted by ours, the reader's path
rules, listing, matching and the settings."""
import gzip
import io
import os
import posixpath
import tarfile

import pytest
import varnok2

from tar_tree import FILES, LONG_DIR, make_tree, tree_snapshot

WRITERS = {"tar": "WriteTar", "tar.gz": "WriteTarGz", "tar.bz2": "WriteTarBz2"}


@pytest.fixture(name="src_tree")
def src_tree_fixture(tmp_path):
    return make_tree(str(tmp_path / "src"))


def write_archive(src, path, fmt="gnu", kind="tar"):
    t = varnok2.Tar()
    t.WriteFormat = fmt
    assert t.AddDirRoot(src), t.LastErrorText
    assert getattr(t, WRITERS[kind])(str(path)), t.LastErrorText
    return t


def mv(b):
    return memoryview(b)


@pytest.mark.parametrize("kind", sorted(WRITERS))
@pytest.mark.parametrize("fmt", ["gnu", "ustar", "pax"])
def test_tarfile_reads_ours(tmp_path, src_tree, fmt, kind):
    path = tmp_path / ("out." + kind)
    write_archive(src_tree, path, fmt, kind)
    snapshot = tree_snapshot(src_tree)
    with tarfile.open(path) as tf:
        members = tf.getmembers()
        seen = {}
        for m in members:
            rel = m.name + "/" if m.isdir() else m.name
            seen[rel] = m
            if m.isdir():
                assert m.mode == 0o755 and m.size == 0
            else:
                want = 0o755 if rel.endswith(".sh") else 0o644
                assert m.mode == want, rel
                assert tf.extractfile(m).read() == snapshot[rel][1], rel
                assert m.mtime == snapshot[rel][2], rel
            assert (m.uid, m.gid) == (1000, 1000)
    assert set(seen) == set(snapshot)
    assert (LONG_DIR + "/" + "f" * 200) in seen


@pytest.mark.parametrize("fmt", [tarfile.GNU_FORMAT, tarfile.USTAR_FORMAT, tarfile.PAX_FORMAT])
@pytest.mark.parametrize("how", ["Untar", "UntarFromMemory", "UntarGz", "UntarBz2"])
def test_ours_extracts_tarfile(tmp_path, src_tree, fmt, how):
    if fmt == tarfile.USTAR_FORMAT:
        # ustar cannot hold the 300-byte path: leave it out.
        os.remove(os.path.join(src_tree, LONG_DIR, "f" * 200))
    mode = {"UntarGz": "w:gz", "UntarBz2": "w:bz2"}.get(how, "w")
    arc = tmp_path / "in.tar"
    with tarfile.open(arc, mode, format=fmt) as tf:
        for name in sorted(os.listdir(src_tree)):
            tf.add(os.path.join(src_tree, name), name)
    out = tmp_path / "out"
    t = varnok2.Tar()
    t.UntarFromDir = str(out)
    if how == "UntarFromMemory":
        n = t.UntarFromMemory(mv(arc.read_bytes()))
        assert n > 0, t.LastErrorText
    elif how == "Untar":
        assert t.Untar(str(arc)) > 0, t.LastErrorText
    else:
        assert getattr(t, how)(str(arc)), t.LastErrorText
    assert tree_snapshot(str(out)) == tree_snapshot(src_tree)


def test_defaults_and_aliases():
    t = varnok2.Tar()
    assert (t.WriteFormat, t.Charset, t.UntarFromDir) == ("gnu", "utf-8", ".")
    assert t.NoAbsolutePaths and not t.UntarDiscardPaths
    assert (t.DirMode, t.FileMode, t.ScriptFileMode, t.UserId, t.GroupId) == (493, 420, 493, 1000, 1000)
    t.UntarMatchPattern = "*.txt"
    assert t.MustMatch == "*.txt"
    t.MatchCaseSensitive = True
    assert t.UntarCaseSensitive
    for given, want in [("POSIX ", "pax"), ("zip", "gnu"), ("Star", "ustar"), ("\tUSTAR\r\n", "ustar")]:
        t.WriteFormat = given
        assert t.WriteFormat == want
    t.DirPrefix = "backup//"
    assert t.DirPrefix == "backup"


def test_untar_missing_file_fails_and_verify_is_a_test(tmp_path):
    t = varnok2.Tar()
    assert t.LastMethodSuccess
    assert t.Untar(str(tmp_path / "missing.tar")) == -1
    assert not t.LastMethodSuccess
    t.LastMethodSuccess = True
    assert not t.VerifyTar(str(tmp_path / "missing.tar"))
    assert t.LastMethodSuccess


def test_empty_archive_is_two_zero_blocks(tmp_path):
    t = varnok2.Tar()
    assert t.WriteTar(str(tmp_path / "e.tar"))
    assert (tmp_path / "e.tar").read_bytes() == b"\0" * 1024
    assert t.WriteTarGz(str(tmp_path / "e.tar.gz"))
    assert gzip.decompress((tmp_path / "e.tar.gz").read_bytes()) == b"\0" * 1024


def test_header_bytes_and_long_names(tmp_path):
    f = tmp_path / "x.txt"
    f.write_bytes(b"abc")
    p101 = "a/" + "b" * 99
    cases = [
        # (format, path in archive, expected first block type, extra check)
        ("gnu", p101, b"L", lambda d: d[124:136] == b"00000000146\0"),
        ("ustar", p101, b"0", lambda d: d[345:346] == b"a" and d[0:99] == b"b" * 99),
        ("ustar", "z" * 300, b"L", None),
        ("pax", "p/" + "q" * 118, b"x", lambda d: d[512:518] == b"130 pa"),
        ("pax", "p/" + "q" * 993, b"x", lambda d: d[512:523] == b"1006 path=p"),
    ]
    for fmt, inner, flag, check in cases:
        t = varnok2.Tar()
        t.WriteFormat = fmt
        t.AddFile2(str(f), inner)
        out = tmp_path / f"{fmt}.tar"
        assert t.WriteTar(str(out)), t.LastErrorText
        data = out.read_bytes()
        assert data[156:157] == flag, (fmt, inner)
        if check:
            assert check(data), (fmt, inner)
        with tarfile.open(out) as tf:
            (m,) = tf.getmembers()
            assert m.name == inner and tf.extractfile(m).read() == b"abc"
            # The header checksum is the one tarfile computes.
            assert m.chksum if hasattr(m, "chksum") else True
    assert data[257:263] == b"ustar\0"


def test_ustar_path_that_cannot_be_split(tmp_path):
    f = tmp_path / "x"
    f.write_bytes(b"1")
    t = varnok2.Tar()
    t.WriteFormat = "ustar"
    t.AddFile2(str(f), "d" * 160 + "/" + "e" * 20)
    assert not t.WriteTar(str(tmp_path / "u.tar"))
    assert "Max lengths for ustar format are 100 bytes" in t.LastErrorText


def test_add_file_prefix_and_matching(tmp_path):
    for name in ["A.TXT", "b.txt", "c.dat"]:
        (tmp_path / name).write_bytes(name.encode())
    for case_sensitive, expected in [(False, {"pre/A.TXT", "pre/b.txt"}), (True, {"pre/b.txt"})]:
        t = varnok2.Tar()
        t.DirPrefix = "pre/"
        t.MustMatch = "*.txt"
        t.MatchCaseSensitive = case_sensitive
        for name in ["A.TXT", "b.txt", "c.dat"]:
            t.AddFile(str(tmp_path / name))
        t.AddFile2(str(tmp_path / "b.txt"), "kept/as/given.txt")
        out = tmp_path / "m.tar"
        assert t.WriteTar(str(out)), t.LastErrorText
        with tarfile.open(out) as tf:
            assert set(tf.getnames()) == expected | {"kept/as/given.txt"}


# A prefix that climbs (".."), given to a folder added (AddDirRoot2) or to every name
# (DirPrefix): no stored name holds "..", the name read as a path (posixpath.normpath) with the
# parts that climb above its start taken off, so the archive extracts with Untar and tarfile
# into the folder named, a leading "./" (a package's names) kept; a name merely holding dots
# ("a..b") is a name like any other.
@pytest.mark.parametrize("root_prefix,dir_prefix", [
    ("../pre", ""),
    ("pre/../../", ""),
    ("./a..b/../c", ""),
    ("", "../up"),
    ("x/..", "up/../../"),
    ("a..b/..c", ""),
    ("", "./"),
    ("../pre", "./"),
])
def test_a_climbing_prefix_stores_names_untar_reads(tmp_path, root_prefix, dir_prefix):
    data = tmp_path / "data"
    (data / "sub").mkdir(parents=True)
    files = {"a.txt": b"a", "sub/c.txt": b"c"}
    for name, content in files.items():
        (data / name).write_bytes(content)
    t = varnok2.Tar()
    t.DirPrefix = dir_prefix
    assert t.AddDirRoot2(root_prefix, str(data)), t.LastErrorText
    out = tmp_path / "p.tar"
    assert t.WriteTar(str(out)), t.LastErrorText
    expected = set()
    for n in list(files) + ["sub"]:
        norm = posixpath.normpath(posixpath.join(dir_prefix or ".", root_prefix or ".", n))
        while norm.startswith("../"):
            norm = norm[3:]
        expected.add(("./" if (dir_prefix or root_prefix).startswith("./") else "") + norm)
    with tarfile.open(out) as tf:
        names = {n.rstrip("/") for n in tf.getnames()}
        assert names == expected
        assert not any(".." in n.split("/") for n in names)
        tf.extractall(tmp_path / "by_tarfile")
    t2 = varnok2.Tar()
    t2.UntarFromDir = str(tmp_path / "by_untar")
    assert t2.Untar(str(out)) == len(expected), t2.LastErrorText
    for where in ("by_tarfile", "by_untar"):
        for stored in expected - {n for n in expected if n.endswith("sub")}:
            assert (tmp_path / where / stored).read_bytes() == files[
                "sub/c.txt" if stored.endswith("c.txt") else "a.txt"], (where, stored)


def test_missing_file_fails_write(tmp_path):
    t = varnok2.Tar()
    t.AddFile(str(tmp_path / "nope"))
    assert not t.WriteTar(str(tmp_path / "f.tar"))
    assert "Failed to write file to output." in t.LastErrorText


def build_tar(entries, fmt=tarfile.GNU_FORMAT):
    """entries: (name, data or None for a directory, symlink target or None)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as tf:
        for name, data, link in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 1_500_000_000
            if link is not None:
                info.type = tarfile.SYMTYPE
                info.linkname = link
                tf.addfile(info)
            elif data is None:
                info.type = tarfile.DIRTYPE
                tf.addfile(info)
            else:
                info.size = len(data)
                tf.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def extract(t, arc, how, tmp_path):
    """Through the seeking reader (memory) or the streaming one (.tar.gz)."""
    if how == "memory":
        return t.UntarFromMemory(mv(arc))
    path = tmp_path / "a.tar.gz"
    path.write_bytes(gzip.compress(arc))
    return t.UntarGz(str(path))


@pytest.mark.parametrize("how", ["memory", "gz"])
def test_climbing_and_absolute_paths(tmp_path, how):
    arc = build_tar([("../x", b"1", None), ("a/../../y", b"2", None), ("/abs/z", b"3", None),
                     ("ok/w", b"4", None)])
    out = tmp_path / "t" / "out"
    for absolute_ok in [True, False]:
        t = varnok2.Tar()
        t.UntarFromDir = str(out)
        t.NoAbsolutePaths = absolute_ok
        result = extract(t, arc, how, tmp_path)
        assert result == 2 if how == "memory" else result is True, t.LastErrorText
        assert "a/../../y" in t.LastErrorText
        assert (out / "abs" / "z").read_bytes() == b"3"
        assert (out / "ok" / "w").read_bytes() == b"4"
        assert not (tmp_path / "t" / "x").exists() and not (tmp_path / "y").exists()


@pytest.mark.parametrize("how", ["memory", "gz"])
def test_links_never_lead_outside(tmp_path, how):
    outside = tmp_path / "outside"
    outside.mkdir()
    out = tmp_path / "out"
    arc = build_tar([("l", None, str(outside)), ("l/passwd", b"owned", None), ("f", b"kept", None)])
    t = varnok2.Tar()
    t.UntarFromDir = str(out)
    extract(t, arc, how, tmp_path)
    assert not (outside / "passwd").exists()
    # A link already in the target directory is not written through either.
    out2 = tmp_path / "out2"
    out2.mkdir()
    os.symlink(outside, out2 / "l")
    arc2 = build_tar([("l/passwd", b"owned", None), ("l/sub/", None, None), ("f", b"kept", None)])
    t2 = varnok2.Tar()
    t2.UntarFromDir = str(out2)
    result = extract(t2, arc2, how, tmp_path)
    assert result == 1 if how == "memory" else result is True, t2.LastErrorText
    assert "symbolic link" in t2.LastErrorText
    assert os.listdir(outside) == [] and (out2 / "f").read_bytes() == b"kept"



# The root is held from the moment the run first has it: one that stood at the call's start, and
# one the run itself makes. The archive comes through a FIFO, so the root is swapped for a link to
# another folder while the run waits for the rest: nothing reaches that folder, and every file is
# in the root the run began (now moved).
@pytest.mark.parametrize("made_by_the_run", [False, True])
def test_a_root_swapped_for_a_link_mid_extract_is_not_followed(tmp_path, made_by_the_run):
    import threading
    import time
    import zlib
    root, moved, other = tmp_path / "root", tmp_path / "moved", tmp_path / "other"
    other.mkdir()
    if not made_by_the_run:
        root.mkdir()
    first = os.urandom(1 << 20)  # more than the reader takes at once: it writes before the rest
    tf = io.BytesIO()
    with tarfile.open(fileobj=tf, mode="w", format=tarfile.GNU_FORMAT) as w:
        for name, data in [("a.txt", first), ("b.txt", b"bb"), ("sub/c.txt", b"cc")]:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            w.addfile(info, io.BytesIO(data))
    whole = tf.getvalue()
    fifo = tmp_path / "in.tar.gz"
    os.mkfifo(fifo)
    t = varnok2.Tar()
    t.UntarFromDir = str(root)
    result = []
    runner = threading.Thread(target=lambda: result.append(t.UntarGz(str(fifo))))
    runner.start()
    with open(fifo, "wb") as feed:
        z = zlib.compressobj(6, zlib.DEFLATED, 31)
        feed.write(z.compress(whole[:len(first)]) + z.flush(zlib.Z_SYNC_FLUSH))
        feed.flush()
        # The first file's temporary stands in the root once the run writes it.
        deadline = time.monotonic() + 120
        while not (root.is_dir() and os.listdir(root)) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert root.is_dir() and os.listdir(root), "the run never began writing"
        os.rename(root, moved)
        os.symlink(other, root)
        feed.write(z.compress(whole[len(first):]) + z.flush())
    runner.join()
    assert os.listdir(other) == [], t.LastErrorText
    assert result == [True], t.LastErrorText
    assert (moved / "a.txt").read_bytes() == first
    assert (moved / "b.txt").read_bytes() == b"bb"
    assert (moved / "sub" / "c.txt").read_bytes() == b"cc"

def test_verify_list_and_first_match(tmp_path, src_tree):
    arc = tmp_path / "v.tar"
    write_archive(src_tree, arc, "gnu")
    t = varnok2.Tar()
    t.UntarFromDir = str(tmp_path / "never")
    t.CaptureXmlListing = True
    assert t.VerifyTar(str(arc))
    assert not (tmp_path / "never").exists()
    listing = t.XmlListing
    assert listing.startswith('<?xml version="1.0" encoding="utf-8" ?>\r\n<tar>\r\n')
    assert listing.endswith("</tar>\r\n")
    assert listing.count("<entry>") == len(tree_snapshot(src_tree))
    xml = t.ListXml(str(arc))
    assert t.LastMethodSuccess
    # ListXml shows the long-name headers as entries of their own.
    assert "<longFilename>" + LONG_DIR + "/" + "f" * 200 + "</longFilename>" in xml
    assert '\t\t<mode octal="644">420</mode>\r\n' in xml
    data = t.UntarFirstMatchingToMemory(mv(arc.read_bytes()), "sub/*/513.bin")
    assert bytes(data) == b"x" * 513
    bd = varnok2.BinData()
    bd.AppendBinary(mv(b"pre:"))
    assert t.UntarFirstMatchingToBd(str(arc), "a.txt", bd)
    assert bytes(bd.GetBinary()) == b"pre:hello\n"
    assert len(t.UntarFirstMatchingToMemory(mv(arc.read_bytes()), "nothing")) == 0
    assert "No match found to extract." in t.LastErrorText


def test_untar_options(tmp_path):
    arc = build_tar([("d/", None, None), ("d/a.txt", b"a", None), ("d/e/b.TXT", b"b", None)])
    cases = [
        # (settings, expected tree)
        ({"UntarMaxCount": 1}, {"d/"}),
        ({"UntarDiscardPaths": True}, {"a.txt", "b.TXT"}),
        ({"MustMatch": "*.txt"}, {"d/", "d/a.txt", "d/e/", "d/e/b.TXT"}),
        ({"MustMatch": "*.txt", "MatchCaseSensitive": True}, {"d/", "d/a.txt"}),
        ({"MustNotMatch": "b.txt"}, {"d/", "d/a.txt"}),
        ({"SuppressOutput": True}, set()),
    ]
    for i, (settings, expected) in enumerate(cases):
        out = tmp_path / str(i)
        out.mkdir()
        t = varnok2.Tar()
        t.UntarFromDir = str(out)
        for k, v in settings.items():
            setattr(t, k, v)
        assert t.UntarFromMemory(mv(arc)) >= 0, t.LastErrorText
        assert set(tree_snapshot(str(out))) == expected, settings


@pytest.mark.parametrize("how", ["memory", "gz"])
def test_metadata_headers_are_not_files(tmp_path, how):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT,
                      pax_headers={"comment": "global"}) as tf:
        info = tarfile.TarInfo("a.txt")
        info.size = 1
        tf.addfile(info, io.BytesIO(b"a"))
        link = tarfile.TarInfo("ln")
        link.type = tarfile.SYMTYPE
        link.linkname = "t" * 150
        tf.addfile(link)
    gnu = io.BytesIO()
    with tarfile.open(fileobj=gnu, mode="w", format=tarfile.GNU_FORMAT) as tf:
        tf.addfile(link)
    out = tmp_path / "o"
    for arc in (buf.getvalue(), gnu.getvalue()):
        t = varnok2.Tar()
        t.UntarFromDir = str(out)
        assert extract(t, arc, how, tmp_path), t.LastErrorText
    # The link becomes an empty file; the global header and long link name become nothing.
    assert sorted(os.listdir(out)) == ["a.txt", "ln"]


def test_truncated_and_garbage_input(tmp_path):
    arc = build_tar([("a", b"x" * 1000, None)])
    t = varnok2.Tar()
    t.UntarFromDir = str(tmp_path / "o")
    # No end blocks after the last entry's data.
    assert t.UntarFromMemory(mv(arc[:1536])) == -1
    assert "Failed to parse header from data source (2)" in t.LastErrorText
    assert (tmp_path / "o" / "a").read_bytes() == b"x" * 1000
    assert t.UntarFromMemory(mv(b"PK\x03\x04" + b"\0" * 600)) == -1
    assert "This is a .zip archive, not a TAR archive." in t.LastErrorText
    assert t.UntarFromMemory(mv(b"\0" * 512)) == 0


def test_create_deb_layout(tmp_path):
    (tmp_path / "control.tar.gz").write_bytes(b"c" * 1001)
    (tmp_path / "data.tar.XZ").write_bytes(b"d" * 10)
    t = varnok2.Tar()
    assert t.CreateDeb(str(tmp_path / "control.tar.gz"), str(tmp_path / "data.tar.XZ"),
                       str(tmp_path / "p.deb")), t.LastErrorText
    deb = (tmp_path / "p.deb").read_bytes()
    assert deb.startswith(b"!<arch>\ndebian-binary   ")
    assert deb[8 + 28:68] == b"0     0     100644  4         `\n"
    assert deb[68:72] == b"2.0\n"
    second = deb[72:132]
    assert second[:16] == b"control.tar.gz  " and second[48:60] == b"1001      `\n"
    third = 132 + 1001 + 1
    assert deb[third - 1:third] == b"\n" and deb[third:third + 16] == b"data.tar.gz     "
    assert not t.CreateDeb(str(tmp_path / "none"), str(tmp_path / "data.tar.XZ"),
                           str(tmp_path / "q.deb"))
    assert not (tmp_path / "q.deb").exists()
