"""A path means what the kernel reads: with S/d a link to S, the path S/d/../P/f names P/f (".."
goes up from where the link leads), and every writer of a path reaches the file Python's own
open() reaches, or fails where it fails (a missing or non-folder component before ".."). A
failed append beside a busy appender process that takes no lock never cuts that process's
records."""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

import pytest

import varnok2
from writer_helpers import as_nobody

NEW = b"the new content\n"
OLD = b"old\n"


def w_open_for_write(p):
    o = varnok2.FileAccess()
    ok = o.OpenForWrite(p) and o.FileWrite(memoryview(NEW))
    o.FileClose()
    return ok and o.LastMethodSuccess


def w_open_for_append(p):
    o = varnok2.FileAccess()
    ok = o.OpenForAppend(p) and o.FileWrite(memoryview(NEW))
    o.FileClose()
    return ok and o.LastMethodSuccess


def w_open_for_read_write(p):
    o = varnok2.FileAccess()
    ok = o.OpenForReadWrite(p) and o.FileWrite(memoryview(NEW))
    o.FileClose()
    return ok


def w_sink(append):
    def write(p):
        s = varnok2.Stream()
        s.SinkFile, s.SinkFileAppend = p, append
        return s.WriteBytes(memoryview(NEW)) and s.WriteClose()
    return write


def w_bindata(p):
    b = varnok2.BinData()
    b.AppendBinary(memoryview(NEW))
    return b.WriteFile(p)


def w_entire(p):
    return varnok2.FileAccess().WriteEntireFile(p, memoryview(NEW))


def w_append_text(p):
    o = varnok2.FileAccess()
    ok = o.OpenForAppend(p) and o.AppendText(NEW.decode(), "utf-8")
    o.FileClose()
    return ok


WRITERS = {
    "FileAccess.OpenForWrite": (w_open_for_write, "wb"),
    "FileAccess.OpenForAppend": (w_open_for_append, "ab"),
    "FileAccess.AppendText": (w_append_text, "ab"),
    "FileAccess.OpenForReadWrite": (w_open_for_read_write, "r+b"),
    "Stream.SinkFile": (w_sink(False), "wb"),
    "Stream.SinkFileAppend": (w_sink(True), "ab"),
    "BinData.WriteFile": (w_bindata, "wb"),
    "FileAccess.WriteEntireFile": (w_entire, "wb"),
}
# The text before "../P/f": d a link to S itself, a folder link to S/sub, a missing name, a
# file, and a real folder (where folding and the kernel agree).
PATHS = {"link to its own folder": "S/d", "link to a folder below": "S/down",
         "missing": "S/none", "file": "S/plain", "real folder": "S/sub"}


def scene(top):
    for d in ("S/sub/P", "S/P", "P"):
        os.makedirs(os.path.join(top, d))
    os.symlink("../S", os.path.join(top, "S/d"))
    os.symlink("sub", os.path.join(top, "S/down"))
    for f in ("S/plain", "S/sub/P/f", "S/P/f", "P/f"):
        with open(os.path.join(top, f), "wb") as out:
            out.write(OLD)


def snapshot(top):
    """Every file (its bytes) and folder (None) below top, links not followed."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for n in files + dirs:
            p = os.path.join(folder, n)
            if not os.path.islink(p):
                out[os.path.relpath(p, top)] = open(p, "rb").read() if n in files else None
    return out


@pytest.mark.parametrize("where", sorted(PATHS))
@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_dotdot_after_a_link_goes_up_from_its_target(tmp_path, monkeypatch, writer, where):
    assert_writes_as_open(tmp_path, monkeypatch, writer, PATHS[where] + "/../P/f", scene)


def assert_writes_as_open(tmp_path, monkeypatch, writer, rel, make_scene):
    """Python's open and the writer each write rel in a scene of their own: both succeed or
    both fail, and leave the same files."""
    write, mode = WRITERS[writer]
    results = {}
    for who in ("open", writer):
        top = tmp_path / who.replace(".", "_")
        make_scene(str(top))
        monkeypatch.chdir(top)
        if who == "open":
            try:
                with open(rel, mode) as f:
                    f.write(NEW)
                ok = True
            except OSError:
                ok = False
        else:
            ok = bool(write(rel))
        results[who] = (ok, snapshot(str(top)))
    assert results[writer] == results["open"]


# The other writers of a path, each beside the os call that does the same: (the varnok2 call,
# the os call), both given the path.
FA = varnok2.FileAccess
OPS = {
    "FileAccess.DirCreate": (lambda p: FA().DirCreate(p + "new"), lambda p: os.mkdir(p + "new")),
    "FileAccess.DirDelete": (lambda p: FA().DirDelete(p[:-2]), lambda p: os.rmdir(p[:-2])),
    "FileAccess.FileDelete": (lambda p: FA().FileDelete(p), os.remove),
    "FileAccess.FileRename": (lambda p: FA().FileRename(p, p + ".moved"),
                              lambda p: os.rename(p, p + ".moved")),
}


@pytest.mark.parametrize("where", sorted(PATHS))
@pytest.mark.parametrize("op", sorted(OPS))
def test_every_path_operation_follows_the_kernel(tmp_path, monkeypatch, op, where):
    """Folder makes and removes, deletes and renames of X/../P/f do what the os call does
    (DirDelete takes X/../P, emptied first)."""
    mine, theirs = OPS[op]
    rel = PATHS[where] + "/../P/f"
    results = {}
    for who, call in (("os", theirs), ("varnok2", mine)):
        top = tmp_path / who
        scene(str(top))
        for f in ("S/sub/P/f", "S/P/f", "P/f"):
            if op == "FileAccess.DirDelete":
                os.remove(top / f)
        monkeypatch.chdir(top)
        try:
            ok = call(rel) is not False
        except OSError:
            ok = False
        results[who] = (ok, snapshot(str(top)))
    assert results["varnok2"] == results["os"]


# ---- a busy appender process beside failing appends

APPENDER = r"""
import os, select, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
n = 0
while not select.select([sys.stdin], [], [], 0)[0]:  # until the test closes our stdin
    os.write(fd, b"record %08d\n" % n)
    n += 1
    time.sleep(0.002)  # quiet between records, so a failing append often finds its own end
os.close(fd)
print(n)
"""


def _cut_deflate():
    """Raw deflate of 130 KB of hex lines (more than one chunk of the stream) and then
    garbage: a decompression writes its first chunks, then fails."""
    rng = random.Random(103)
    body = b"".join(rng.randbytes(40).hex().encode() + b"\n" for _ in range(1600))
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(body) + z.flush(zlib.Z_FULL_FLUSH) + b"\xff" * 64


CUT_DEFLATE = _cut_deflate()


def failing_append(path):
    """A decompression into an appending sink that fails part way: its bytes are appended,
    then taken back where that is sure. Returns (ok, log)."""
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    s = varnok2.Stream()
    assert s.SetSourceBytes(memoryview(CUT_DEFLATE))
    s.SinkFile, s.SinkFileAppend = path, True
    return c.DecompressStream(s), c.LastErrorText


def test_failing_appends_never_cut_a_busy_appenders_records(tmp_path):
    """The appender holds the file open and takes no lock, so no take-back is sure: every
    failing append keeps its bytes (the build before cut about one record per 1,000
    failing appends, in the window between its look at the size and its cut)."""
    path = str(tmp_path / "log")
    open(path, "wb").close()
    child = subprocess.Popen([sys.executable, "-c", APPENDER, path], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    failed = 0
    try:
        for _ in range(600):
            ok, log = failing_append(path)
            assert not ok, log
            failed += 1
    finally:
        written = int(child.communicate("", timeout=60)[0])
    data = open(path, "rb").read()
    os.remove(path)
    # A record is found whatever precedes it (a failing append's bytes that stay may end
    # inside one of its lines, and hex digits never spell "record").
    seen = {int(n) for n in re.findall(rb"record (\d{8})\n", data)}
    lost = written - len(seen & set(range(written)))
    with open(os.environ.get("VARNOK_MEASURE_OUT", os.devnull), "a") as m:
        m.write("busy appender: %d failing appends, %d records written, %d lost\n"
                % (failed, written, lost))
    assert written > 0
    assert lost == 0


def test_an_alone_failing_append_takes_its_bytes_back(tmp_path):
    path = str(tmp_path / "log")
    with open(path, "wb") as f:
        f.write(OLD)
    ok, log = failing_append(path)
    assert not ok
    assert "appendedFrom" not in log, log
    assert open(path, "rb").read() == OLD


def test_a_failing_append_beside_an_open_keeps_its_bytes_and_says_where(tmp_path):
    """Another process holds the file open (it may append at any moment, taking no lock):
    the failing append's bytes stay, and the log gives their range."""
    path = str(tmp_path / "log")
    with open(path, "wb") as f:
        f.write(OLD)
    holder = subprocess.Popen([sys.executable, "-c", "import sys; f = open(sys.argv[1], 'ab'); "
                               "sys.stdout.write('ready\\n'); sys.stdout.flush(); "
                               "sys.stdin.read()", path],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "ready\n"
        ok, log = failing_append(path)
    finally:
        holder.communicate("", timeout=30)
    size = os.path.getsize(path)
    assert not ok
    assert size > len(OLD)
    assert "appendedFrom: %d" % len(OLD) in log and "appendedTo: %d" % size in log, log


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to switch to an unprivileged user")
def test_a_failing_append_without_a_lease_keeps_its_bytes_and_says_why(tmp_path):
    """A user appending alone to a file he may write but does not own gets no write lease
    (that takes the owner or CAP_LEASE): nothing proves no other writer's bytes follow his,
    so they stay, and the log names the lease, not another writer, and gives their range."""
    folder = tempfile.mkdtemp(prefix="lease-")  # pytest's own folders are root's alone
    os.chmod(folder, 0o755)
    path = os.path.join(folder, "log")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o666)
    ok, log = as_nobody(lambda: failing_append(path))
    size = os.path.getsize(path)
    assert not ok
    assert size > len(OLD), log
    assert "No write lease could be had on the file" in log, log
    assert "may be open to another writer" not in log, log
    assert "appendedFrom: %d" % len(OLD) in log and "appendedTo: %d" % size in log, log
    shutil.rmtree(folder)


# ---- a Stream's close says when its sink file did not get the bytes


@pytest.mark.skipif(os.geteuid() != 0, reason="planting another user's file needs root")
def test_write_close_fails_when_the_commit_is_refused(tmp_path):
    """Root writes a Stream's sink file to a free name of a sticky folder everyone may write
    (fs.protected_regular=1); while the stream is open another user plants his own file at
    that name. open(O_CREAT) would now be refused, so the commit is: WriteClose returns
    False with LastMethodSuccess false and WriteFailReason 4, and the planted file stays his,
    as it was, with nothing beside it."""
    from writer_helpers import kernel_settings
    folder = tmp_path / "sticky"
    folder.mkdir()
    os.chmod(tmp_path, 0o755)
    os.chmod(folder, 0o1777)
    target = str(folder / "out")
    with kernel_settings(protected_regular=1):
        s = varnok2.Stream()
        s.SinkFile = target
        assert s.WriteBytes(memoryview(NEW)), s.LastErrorText
        with open(target, "xb") as f:
            f.write(OLD)
        os.chown(target, 1234, 1234)
        os.chmod(target, 0o600)
        closed = s.WriteClose()
        assert not closed, s.LastErrorText
        assert not s.LastMethodSuccess
        assert s.WriteFailReason == 4
    st = os.stat(target)
    assert (open(target, "rb").read(), st.st_uid) == (OLD, 1234)
    assert os.listdir(folder) == ["out"]


@pytest.mark.parametrize("append", [False, True], ids=["replace", "append"])
def test_write_close_fails_after_a_write_whose_open_failed(tmp_path, append):
    """The first write's open fails (its folder is missing), the folder then appears and the
    next write's open works: the file would hold the stream's bytes less the first write's,
    so WriteClose says the bytes did not reach it (False, WriteFailReason 4) and no file
    holding only the later bytes is left."""
    target = tmp_path / "later" / "out"
    s = varnok2.Stream()
    s.SinkFile, s.SinkFileAppend = str(target), append
    assert not s.WriteBytes(memoryview(b"first\n"))
    assert s.WriteFailReason == 4
    target.parent.mkdir()
    assert s.WriteBytes(memoryview(b"second\n")), s.LastErrorText
    closed = s.WriteClose()
    assert (closed, s.LastMethodSuccess, s.WriteFailReason) == (False, False, 4), s.LastErrorText
    assert not target.exists() or target.read_bytes() == b""
    assert os.listdir(target.parent) == []


@pytest.mark.parametrize("where", sorted(PATHS))
def test_a_link_made_to_x_dotdot_p_f_leads_where_the_kernel_reads_the_path(
        tmp_path, monkeypatch, where):
    """SymlinkCreate(X/../P/f, link), both relative to the current folder: the link leads to
    the file the kernel reaches by X/../P/f (Python's realpath), so a write through it
    reaches that file; where X/.. reaches nothing the link is refused, as the target's look
    fails."""
    scene(str(tmp_path))
    monkeypatch.chdir(tmp_path)
    rel = PATHS[where] + "/../P/f"
    reached = os.path.exists(rel)
    made = varnok2.FileAccess().SymlinkCreate(rel, "lnk")
    assert made == reached
    if reached:
        assert os.path.realpath("lnk") == os.path.realpath(rel)


def _zip_contents(z):
    out = []
    for i in range(z.NumEntries):
        e = z.GetEntryByIndex(i)
        if not e.IsDirectory:
            out.append(bytes(e.Inflate()))
    return sorted(out)


def r_zip_append_files(folder):
    z = varnok2.Zip()
    z.NewZip("unused.zip")
    z.AppendFiles(folder + "/*", False)
    return _zip_contents(z)


def r_zip_append_one(folder):
    z = varnok2.Zip()
    z.NewZip("unused.zip")
    z.AppendOneFileOrDir(folder + "/f", False)
    return _zip_contents(z)


def r_dir_tree(folder):
    t = varnok2.DirTree()
    t.BaseDir = folder
    t.Recurse = False
    out = []
    ok = t.BeginIterate()
    while ok and not t.DoneIterating:
        if not t.IsDirectory:
            out.append(open(t.FullPath, "rb").read())
            assert open(t.FullUncPath, "rb").read() == out[-1]
        ok = t.AdvancePosition()
    return sorted(out)


READERS = {"Zip.AppendFiles": r_zip_append_files, "Zip.AppendOneFileOrDir": r_zip_append_one,
           "DirTree.BaseDir": r_dir_tree}


@pytest.mark.parametrize("where", sorted(PATHS))
@pytest.mark.parametrize("reader", sorted(READERS))
def test_readers_of_x_dotdot_p_read_the_folder_the_kernel_reaches(
        tmp_path, monkeypatch, reader, where):
    """Every file holds its own name; a reader given X/../P takes the files Python's listdir
    of X/../P finds (none where X/.. reaches nothing)."""
    scene(str(tmp_path))
    for f in ("S/sub/P/f", "S/P/f", "P/f"):
        (tmp_path / f).write_bytes(f.encode())
    monkeypatch.chdir(tmp_path)
    folder = PATHS[where] + "/../P"
    try:
        expected = sorted(open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder))
    except OSError:
        expected = []
    assert READERS[reader](folder) == expected


def sticky_scene(top):
    """T a sticky folder everyone may write, D root's folder with a file f, and links user
    65534 planted in T: T/evil to D, T/fl to D/f."""
    os.makedirs(os.path.join(top, "T"))
    os.makedirs(os.path.join(top, "D"))
    os.chmod(top, 0o755)
    os.chmod(os.path.join(top, "T"), 0o1777)
    with open(os.path.join(top, "D/f"), "wb") as f:
        f.write(OLD)
    for name, to in (("evil", "../D"), ("fl", "../D/f")):
        os.symlink(to, os.path.join(top, "T", name))
        os.lchown(os.path.join(top, "T", name), 65534, 65534)


@pytest.mark.skipif(os.geteuid() != 0, reason="planting another user's link needs root")
@pytest.mark.parametrize("rel", ["T/evil/f", "T/evil/../D/f", "T/fl", "T/evil/../T/fl"])
@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_another_users_link_in_a_sticky_folder_before_dotdot(tmp_path, monkeypatch, writer, rel):
    """With fs.protected_symlinks=1 root's open follows 65534's link in the sticky folder on
    the way (T/evil/...) and refuses it as the last name (T/fl), also where ".." came after
    a link before it: every writer does what open does."""
    from writer_helpers import kernel_settings
    with kernel_settings(protected_symlinks=1):
        assert_writes_as_open(tmp_path, monkeypatch, writer, rel, sticky_scene)
