"""FileAccess: whole files, text files, splitting, comparing, replacing,
seeks, truncation and locking, checked against Python's own file tools."""
import codecs
import filecmp
import hashlib
import os
import random
import subprocess

import pytest
import varnok2


@pytest.fixture
def fac():
    return varnok2.FileAccess()


def test_whole_file_round_trip_matches_hashlib(tmp_path, fac):
    data = os.urandom(3 * 65536 + 17)
    path = str(tmp_path / "blob.bin")
    assert fac.WriteEntireFile(path, memoryview(data))
    assert hashlib.sha256(open(path, "rb").read()).digest() == hashlib.sha256(data).digest()
    got = fac.ReadEntireFile(path)
    assert fac.LastMethodSuccess
    assert bytes(got) == data
    assert bytes(fac.ReadEntireFile(str(tmp_path / "missing"))) == b""
    assert not fac.LastMethodSuccess
    open(tmp_path / "empty", "wb").close()
    assert bytes(fac.ReadEntireFile(str(tmp_path / "empty"))) == b""
    assert fac.LastMethodSuccess


TEXT = "Grüße, naïve café — 日本"
LATIN = "Grüße, naïve café"
CHARSETS = [
    # (charset, Python codec, byte-order mark written with includePreamble)
    ("utf-8", "utf-8", codecs.BOM_UTF8, TEXT),
    ("utf-16", "utf-16-le", codecs.BOM_UTF16_LE, TEXT),
    ("utf-16be", "utf-16-be", codecs.BOM_UTF16_BE, TEXT),
    ("iso-8859-1", "latin-1", b"", LATIN),
    ("windows-1252", "cp1252", b"", LATIN + " €"),
    ("shift_jis", "shift_jis", b"", "日本語のテキスト"),
]


@pytest.mark.parametrize("charset,codec,bom,text", CHARSETS)
@pytest.mark.parametrize("preamble", [False, True])
def test_text_files_in_each_charset(tmp_path, fac, charset, codec, bom, text, preamble):
    path = str(tmp_path / "t.txt")
    assert fac.WriteEntireTextFile(path, text, charset, preamble)
    expected = (bom if preamble else b"") + text.encode(codec)
    assert open(path, "rb").read() == expected
    assert fac.ReadEntireTextFile(path, charset) == text
    assert fac.LastMethodSuccess


@pytest.mark.locale("C")  # the ANSI code page is windows-1252
def test_append_text_and_boms(tmp_path, fac):
    path = str(tmp_path / "a.txt")
    assert fac.OpenForWrite(path)
    assert fac.AppendUtf8BOM()
    assert fac.AppendText("é", "utf-8")
    assert fac.AppendText("é", "bom-utf-8")  # never a mark from the name
    assert fac.AppendAnsi("é")
    assert fac.AppendUnicodeBOM()
    assert fac.AppendText("é", "utf-16")
    fac.FileClose()
    assert open(path, "rb").read() == b"\xef\xbb\xbf\xc3\xa9\xc3\xa9\xe9\xff\xfe\xe9\x00"
    assert not fac.AppendText("x", "utf-8")
    assert "File not open" in fac.LastErrorText


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def test_split_and_reassemble(tmp_path, fac):
    src = tmp_path / "in.bin"
    write(src, bytes(range(25)))
    parts = tmp_path / "parts"
    parts.mkdir()
    assert fac.SplitFile(str(src), "p", ".bin", 10, str(parts))
    assert sorted(os.listdir(parts)) == ["p1.bin", "p2.bin", "p3.bin"]
    assert [os.path.getsize(parts / n) for n in ["p1.bin", "p2.bin", "p3.bin"]] == [10, 10, 5]
    out = tmp_path / "joined.bin"
    assert fac.ReassembleFile(str(parts), "p", "bin", str(out))
    assert filecmp.cmp(src, out, shallow=False)
    os.remove(parts / "p2.bin")
    assert fac.ReassembleFile(str(parts), "p", "bin", str(out))
    assert open(out, "rb").read() == bytes(range(10))
    os.remove(parts / "p1.bin")
    assert not fac.ReassembleFile(str(parts), "p", "bin", str(out))
    assert open(out, "rb").read() == bytes(range(10))  # a failed join leaves the old file

    empty = tmp_path / "empty.bin"
    write(empty, b"")
    assert fac.SplitFile(str(empty), "e", "x", 10, str(parts))
    assert not any(n.startswith("e") for n in os.listdir(parts))


# The parts' folder is held from the call's start. Its first two parts are FIFOs that pace the
# run: once the first is read to its end, the folder is moved away and a link to another folder
# put at its path, or the current directory a relative folder is read from becomes that other
# folder; the later parts still go where the run began, none into the other folder.
@pytest.mark.parametrize("change", ["folder swapped for a link", "another current directory"])
def test_split_parts_go_to_the_folder_held_from_the_start(tmp_path, monkeypatch, change):
    import threading
    src, root, moved, other = (tmp_path / n for n in ("in.bin", "root", "moved", "other"))
    data = bytes(range(40))
    write(src, data)
    root.mkdir()
    other.mkdir()
    os.mkfifo(root / "p1.bin")
    os.mkfifo(root / "p2.bin")
    monkeypatch.chdir(tmp_path)
    fa = varnok2.FileAccess()
    result = []
    runner = threading.Thread(target=lambda: result.append(fa.SplitFile(
        str(src), "p", "bin", 10, str(root) if change.startswith("folder") else "root")))
    runner.start()

    def fifo_bytes(path):
        got = []
        reader = threading.Thread(target=lambda: got.append(open(path, "rb").read()), daemon=True)
        reader.start()
        reader.join(60)
        return got[0] if got else None

    first = fifo_bytes(root / "p1.bin")
    os.rename(root, moved)
    if change.startswith("folder"):
        os.symlink(other, root)
    else:
        os.chdir(other)
    second = fifo_bytes(moved / "p2.bin")
    runner.join(60)
    assert (first, second) == (data[:10], data[10:20]), fa.LastErrorText
    assert os.listdir(other) == [], fa.LastErrorText
    assert result == [True], fa.LastErrorText
    assert [(moved / n).read_bytes() for n in ("p3.bin", "p4.bin")] == [data[20:30], data[30:]]


def test_split_refuses_a_part_size_that_copies_nothing(tmp_path, fac):
    src = tmp_path / "in.bin"
    write(src, b"abc")
    for size in (0, -5):
        assert not fac.SplitFile(str(src), "q", "bin", size, str(tmp_path))
        assert "part size" in fac.LastErrorText
    assert not any(n.startswith("q") for n in os.listdir(tmp_path))


def test_split_large_file_rejoins_byte_for_byte(tmp_path, fac):
    src = tmp_path / "big.bin"
    write(src, os.urandom(1_000_003))
    assert fac.SplitFile(str(src), "big", "part", 300_000, str(tmp_path))
    assert os.path.getsize(tmp_path / "big4.part") == 100_003
    out = tmp_path / "big.out"
    assert fac.ReassembleFile(str(tmp_path), "big", "part", str(out))
    assert subprocess.run(["cmp", str(src), str(out)]).returncode == 0


@pytest.mark.parametrize(
    "a,b",
    [
        (b"", b""),
        (b"same" * 9000, b"same" * 9000),
        (b"x" * 40000 + b"1", b"x" * 40000 + b"2"),
        (b"short", b"shorter"),
        (random.Random(1).randbytes(20000), random.Random(2).randbytes(20000)),
    ],
    ids=["empty", "same", "last-byte", "lengths", "random"],
)
def test_file_contents_equal_agrees_with_filecmp(tmp_path, fac, a, b):
    write(tmp_path / "a", a)
    write(tmp_path / "b", b)
    fac.LastMethodSuccess = False
    expected = filecmp.cmp(tmp_path / "a", tmp_path / "b", shallow=False)
    assert fac.FileContentsEqual(str(tmp_path / "a"), str(tmp_path / "b")) == expected
    assert fac.LastMethodSuccess is False  # left as it was
    if len(a) != len(b):
        assert "File sizes are different." in fac.LastErrorText


def test_replace_strings(tmp_path, fac):
    p = tmp_path / "r.txt"
    write(p, b"banana")
    assert fac.ReplaceStrings(str(p), "utf-8", "a", "") == 3
    assert open(p, "rb").read() == b"bnn"
    before = os.stat(p).st_mtime_ns
    os.utime(p, ns=(1_000_000_000, 1_000_000_000))
    assert fac.ReplaceStrings(str(p), "utf-8", "zz", "y") == 0
    assert os.stat(p).st_mtime_ns == 1_000_000_000 != before
    assert fac.ReplaceStrings(str(p), "utf-8", "", "y") == -1
    assert "str1 is empty." in fac.LastErrorText
    # A file that starts with FF FE is searched in UTF-16LE whatever the name says.
    u = tmp_path / "u.txt"
    write(u, codecs.BOM_UTF16_LE + "café café".encode("utf-16-le"))
    assert fac.ReplaceStrings(str(u), "iso-8859-1", "é", "E!") == 2
    assert open(u, "rb").read() == codecs.BOM_UTF16_LE + "cafE! cafE!".encode("utf-16-le")
    assert fac.ReplaceStrings(str(tmp_path / "missing"), "utf-8", "a", "b") == -1


def test_reads_seeks_and_truncation(tmp_path, fac):
    p = tmp_path / "s.bin"
    write(p, b"0123456789")
    assert fac.OpenForReadWrite(str(p))
    assert fac.FileOpenErrorMsg == "Success."
    assert bytes(fac.FileRead(10)) == b"0123456789"
    assert not fac.EndOfFile
    assert bytes(fac.FileRead(10)) == b""
    assert fac.LastMethodSuccess and fac.EndOfFile
    assert fac.FileSeek(-4, 2)
    assert bytes(fac.FileRead(2)) == b"67"
    assert fac.FileSeek(-5, 1)
    assert bytes(fac.FileRead(1)) == b"3"
    assert fac.FileSeek(2, 0)
    assert not fac.FileSeek(-1, 0)
    assert fac.Truncate()
    assert fac.FileWrite(memoryview(b"xy"))
    fac.FileClose()
    assert fac.FileOpenErrorMsg == "Success."
    assert open(p, "rb").read() == b"01xy"
    assert not fac.Truncate()


def test_read_counts(tmp_path, fac):
    p = tmp_path / "c.bin"
    write(p, b"abc")
    assert fac.OpenForRead(str(p))
    assert bytes(fac.FileRead(0)) == b""
    assert fac.LastMethodSuccess
    assert "Requested number of bytes is zero" in fac.LastErrorText
    assert bytes(fac.FileRead(-1)) == b""
    assert not fac.LastMethodSuccess
    assert bytes(fac.FileRead(2)) == b"ab"
    bd = varnok2.BinData()
    assert bd.AppendByte(0x7A)
    assert fac.FileReadBd(5, bd)
    assert bytes(bd.GetBinary()) == b"zc"
    assert fac.EndOfFile
    fac.FileClose()
    assert not fac.EndOfFile
    assert bytes(fac.FileRead(1)) == b"" and "No file is open." in fac.LastErrorText


def test_write_parts_of_bindata(tmp_path, fac):
    p = tmp_path / "w.bin"
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(b"abcdef"))
    assert fac.OpenForWrite(str(p))
    assert fac.FileWriteBd(bd, 2, 0)
    assert fac.FileWriteBd(bd, 0, 2)
    assert not fac.FileWriteBd(bd, 6, 1)
    assert fac.AppendBd(bd)
    fac.FileClose()
    assert open(p, "rb").read() == b"cdefababcdef"


def test_lock_file_on_open_refuses_a_second_opener(tmp_path):
    p = tmp_path / "locked.txt"
    write(p, b"data")
    first = varnok2.FileAccess()
    first.LockFileOnOpen = True
    assert first.OpenForRead(str(p))
    second = varnok2.FileAccess()
    assert not second.OpenForRead(str(p))
    assert second.FileOpenError == 1
    assert second.FileOpenErrorMsg == "Access denied."
    assert "Failed to open file (3)" in second.LastErrorText
    first.FileClose()
    assert second.OpenForRead(str(p))
    with pytest.raises(TypeError, match="boolean type required"):
        first.LockFileOnOpen = "yes"


def test_file_open_with_raw_values(tmp_path, fac):
    GENERIC_READ, OPEN_EXISTING, CREATE_ALWAYS, GENERIC_WRITE = 0x80000000, 3, 2, 0x40000000
    assert not fac.FileOpen(str(tmp_path / "missing"), GENERIC_READ, 3, OPEN_EXISTING, 0)
    assert fac.FileOpenError == 2
    assert fac.FileOpenErrorMsg == "File not found."
    assert not fac.FileOpen(str(tmp_path / "no" / "x"), GENERIC_READ, 3, OPEN_EXISTING, 0)
    assert fac.FileOpenError == 2
    assert fac.FileOpen(str(tmp_path / "new"), GENERIC_WRITE, 0, CREATE_ALWAYS, 0x80)
    assert fac.FileWrite(memoryview(b"raw"))
    fac.FileClose()
    assert open(tmp_path / "new", "rb").read() == b"raw"


def test_a_failed_open_leaves_a_read_only_file_read_only(tmp_path):
    p = tmp_path / "ro.txt"
    write(p, b"keep")
    os.chmod(p, 0o444)
    holder = varnok2.FileAccess()
    holder.LockFileOnOpen = True
    assert holder.OpenForRead(str(p))
    other = varnok2.FileAccess()
    assert not other.OpenForWrite(str(p))
    assert not other.OpenForRead(str(p))
    assert os.stat(p).st_mode & 0o777 == 0o444
    holder.FileClose()
    # Without the lock the write open clears the attribute and empties the file.
    assert other.OpenForWrite(str(p))
    other.FileClose()
    assert os.stat(p).st_mode & 0o200 and os.path.getsize(p) == 0


def test_tree_delete_does_not_follow_directory_links(tmp_path, fac):
    outside = tmp_path / "outside"
    outside.mkdir()
    write(outside / "precious", b"keep")
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    write(tree / "sub" / "f", b"x")
    os.chmod(tree / "sub" / "f", 0o444)
    os.symlink(outside, tree / "link")
    assert fac.TreeDelete(str(tree))
    assert not tree.exists()
    assert open(outside / "precious", "rb").read() == b"keep"


def test_existence_copies_moves_and_directories(tmp_path, fac):
    a = tmp_path / "a.txt"
    write(a, b"A")
    fac.LastMethodSuccess = False
    assert fac.FileExists(str(a))
    assert fac.LastMethodSuccess is False
    assert fac.FileExists3(str(a)) == 1
    assert fac.FileExists3(str(tmp_path / "none")) == 0
    assert fac.FileCopy(str(a), str(tmp_path / "b.txt"), True)
    assert not fac.FileCopy(str(a), str(tmp_path / "b.txt"), True)
    assert "Failed to copy file" in fac.LastErrorText
    assert fac.FileRename(str(tmp_path / "b.txt"), str(tmp_path / "c.txt"))
    assert fac.FileDelete(str(tmp_path / "c.txt"))
    assert fac.FileDelete(str(tmp_path / "c.txt"))
    d = tmp_path / "d"
    assert fac.DirCreate(str(d))
    assert not fac.DirCreate(str(d))
    assert fac.DirDelete(str(d))
    assert fac.DirDelete(str(d))
    assert fac.DirAutoCreate(str(tmp_path / "x" / "y" / "file.txt"))
    assert (tmp_path / "x" / "y").is_dir() and not (tmp_path / "x" / "y" / "file.txt").exists()
    assert fac.DirEnsureExists(str(tmp_path / "m" / "n"))
    assert (tmp_path / "m" / "n").is_dir()


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to switch to an unprivileged user")
def test_existence_is_unsure_behind_a_directory_that_cannot_be_read(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir(mode=0o700)
    os.chmod(tmp_path, 0o755)
    pid = os.fork()
    if pid == 0:
        try:
            os.setgid(65534)
            os.setuid(65534)
            f = varnok2.FileAccess()
            ok = f.FileExists3(str(locked / "x")) == -1 and f.FileExists(str(locked / "x"))
            denied = not f.OpenForRead(str(locked / "x")) and f.FileOpenError == 1
            os._exit(0 if ok and denied else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0


def test_sparse_five_gib_file_reports_its_64_bit_size(tmp_path, fac):
    p = tmp_path / "sparse.bin"
    with open(p, "wb") as f:
        f.truncate(5 << 30)
    assert fac.FileSizeStr(str(p)) == str(5 << 30)
    assert fac.FileSize(str(p)) == 1 << 30
    with open(p, "r+b") as f:
        f.truncate(3 << 30)
    assert fac.FileSize(str(p)) == (3 << 30) - (1 << 32)
    assert fac.FileSizeStr(str(tmp_path / "none")) == ""
    assert fac.FileSize(str(tmp_path / "none")) == 0


def test_path_parts(fac):
    cases = {
        "/d/a.tar.gz": (".gz", "a.tar", "a.tar.gz", "/d/"),
        "/d/README": ("README", "README", "README", "/d/"),
        "rel\\x.txt": (".txt", "x", "x.txt", "rel\\"),
    }
    for path, (ext, stem, name, directory) in cases.items():
        assert fac.GetExtension(path) == ext
        assert fac.GetFileNameWithoutExtension(path) == stem
        assert fac.GetFileName(path) == name
        assert fac.GetDirectoryName(path) == directory
    assert fac.GetFileName("/d/") == ""


def test_temp_names_and_current_directory(tmp_path, fac):
    name = fac.GetTempFilename(str(tmp_path), "report.pdf")
    assert name.startswith(str(tmp_path) + "/report_") and name.endswith(".pdf")
    assert len(os.path.basename(name)) == len("report_XXXX.pdf")
    assert not os.path.exists(name)
    old = fac.CurrentDir
    try:
        assert fac.SetCurrentDir(str(tmp_path))
        assert fac.CurrentDir == str(tmp_path)
    finally:
        assert fac.SetCurrentDir(old)


def date_at(unix_time):
    dt = varnok2.VnDateTime()
    assert dt.SetFromUnixTime(0, unix_time)
    return dt


def test_file_times(tmp_path, fac):
    p = tmp_path / "t.txt"
    write(p, b"x")
    fac.LastMethodSuccess = False
    assert fac.SetLastModified(str(p), date_at(1_000_000_000))
    assert fac.LastMethodSuccess is False  # left as it was
    st = os.stat(p)
    assert st.st_mtime == 1_000_000_000 and st.st_atime == 1_000_000_000
    got = fac.GetLastModified(str(p))
    assert fac.LastMethodSuccess and got.GetAsUnixTime(0) == 1_000_000_000
    assert fac.GetFileTime(str(p), 7).GetAsUnixTime(0) == 1_000_000_000
    assert fac.SetFileTimes(str(p), date_at(5), date_at(1_200_000_000), date_at(1_100_000_000))
    st = os.stat(p)
    assert st.st_atime == 1_200_000_000 and st.st_mtime == 1_100_000_000
    assert fac.GetFileTime(str(p), 1).GetAsUnixTime(0) == 1_200_000_000
    assert fac.GetFileTime(str(p), 0).GetAsUnixTime(0) == 1_100_000_000
    # One date for all three times: its lock is entered once with the object's.
    once = date_at(1_250_000_000)
    assert fac.SetFileTimes(str(p), once, once, once)
    st = os.stat(p)
    assert st.st_atime == 1_250_000_000 and st.st_mtime == 1_250_000_000
    assert once.GetAsUnixTime(0) == 1_250_000_000
    d = tmp_path / "dir"
    d.mkdir()
    assert fac.SetLastModified(str(d), date_at(1_300_000_000))
    assert os.stat(d).st_mtime == 1_300_000_000
    assert fac.GetLastModified(str(tmp_path / "missing")) is None
    assert not fac.LastMethodSuccess
    assert "Failed." in fac.LastErrorText


def test_read_binary_to_encoded(tmp_path, fac):
    import base64
    import binascii
    p = tmp_path / "b.bin"
    data = os.urandom(1000)
    write(p, data)
    assert fac.ReadBinaryToEncoded(str(p), "base64") == base64.b64encode(data).decode()
    assert fac.ReadBinaryToEncoded(str(p), "hex") == binascii.hexlify(data).decode().upper()
    assert "fileSize" in fac.LastErrorText
    assert fac.ReadBinaryToEncoded(str(tmp_path / "none"), "hex") == ""
    assert not fac.LastMethodSuccess


def test_lock_held_by_another_process(tmp_path):
    import sys
    import time
    p = tmp_path / "shared.txt"
    write(p, b"data")
    ready = tmp_path / "ready"
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import sys, time, varnok2\n"
         "f = varnok2.FileAccess()\n"
         "f.LockFileOnOpen = True\n"
         "assert f.OpenForRead(sys.argv[1])\n"
         "open(sys.argv[2], 'w').close()\n"
         "time.sleep(30)\n",
         str(p), str(ready)],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(__import__("sys").path)))
    try:
        deadline = time.time() + 10
        while not ready.exists() and time.time() < deadline:
            time.sleep(0.02)
        assert ready.exists()
        fac = varnok2.FileAccess()
        assert not fac.OpenForRead(str(p))
        assert fac.FileOpenError == 1 and fac.FileOpenErrorMsg == "Access denied."
        assert not fac.OpenForWrite(str(p))
        assert open(p, "rb").read() == b"data"
    finally:
        holder.kill()
        holder.wait()
    fac = varnok2.FileAccess()
    assert fac.OpenForRead(str(p))
