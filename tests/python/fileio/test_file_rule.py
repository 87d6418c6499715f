"""Every method that creates or replaces a whole named file writes beside it and renames on
success: a full disk or a transfer cut short returns False, leaves an existing file byte for
byte with its mode and nothing beside it, and names the system's cause; success puts a new
file (a new inode) in place with the replaced file's mode. The full disk is a 5 MiB tmpfs in
a mount namespace of the child's own (unshare -rm). The system calls of a replacement (strace)
show its sync before the rename; a child run as an ordinary user writes a file its folder will
not let it replace, in place. In a root-owned sticky folder, with the kernel's link, file and
FIFO protections off and on, each writer does what open(path, "wb") does for the same user,
and a file another user renames over the name while it writes gets him what that open would
(nothing of the new bytes); another user's replacement of a setuid file is not setuid; and without /proc a replacement
still keeps the replaced file's attributes. Every writer that opens its file after network work
does what open(path) at the call's start does, whatever another user puts at the name meanwhile,
and several such writers of one path all succeed with one whole body."""
import contextlib
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

import pytest

from writer_helpers import TEST_ACL, fifo_reader, kernel_settings, loopback_http

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, "beside_writers.py")
BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build")
INTEROP = os.path.abspath(os.path.join(HERE, "..", "..", "interop"))  # its scripted FTP server


def run_child(target_dir, scenario, tmpfs=False):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(os.path.abspath(BUILD), "python")
    cmd = [sys.executable, CHILD, target_dir, scenario]
    if tmpfs:
        script = 'mount -t tmpfs -o size=5m tmpfs "$1" && shift && exec "$@"'
        cmd = ["unshare", "-rm", "sh", "-c", script, "sh", target_dir] + cmd
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-4000:]
    return json.loads(r.stdout)


def can_unshare():
    if not shutil.which("unshare"):
        return False
    r = subprocess.run(["unshare", "-rm", "true"], capture_output=True)
    return r.returncode == 0


def expect_failure_left_nothing(results, want_enospc):
    assert results
    for r in results:
        label = "%s over %s" % (r["writer"], "an existing file" if r["existing"] else "nothing")
        assert not r["ok"], label
        if r["existing"]:
            assert r["old_kept"] and r["mode"] == 0o640, (label, r)
            assert r["names"] in (["target.out"], ["big.bin"]), (label, r["names"])
        else:
            assert r["names"] == [], (label, r["names"])
        if want_enospc:
            assert r["enospc"], (label, r["log"])


@pytest.mark.skipif(not can_unshare(), reason="no user and mount namespaces here")
def test_a_full_disk_leaves_the_old_file_and_names_enospc(tmp_path):
    target = tmp_path / "small"
    target.mkdir()
    results = run_child(str(target), "full", tmpfs=True)
    assert {r["writer"] for r in results} >= {"Http.Download", "Zip.WriteZipAndClose",
                                              "Email.SaveEml", "Tar.WriteTar", "Zip.Unzip"}
    expect_failure_left_nothing(results, want_enospc=True)


def test_a_download_cut_at_half_leaves_the_old_file(tmp_path):
    results = run_child(str(tmp_path), "cut")
    expect_failure_left_nothing(results, want_enospc=False)


def test_success_puts_a_new_file_in_place_with_the_old_mode(tmp_path):
    for r in run_child(str(tmp_path), "plain"):
        label = "%s over %s" % (r["writer"], "an existing file" if r["existing"] else "nothing")
        assert r["ok"], (label, r["log"])
        assert len(r["names"]) == 1 and r["size"], (label, r["names"])
        if r["existing"]:
            assert r["new_inode"] and r["mode"] == 0o640, (label, r)


# ---- the system calls of a replacement: its bytes are synced before the rename over the old
# file, and a file at a free name is renamed without a sync; a tree writer makes one syncfs of
# the file system for all its files, after the last is written and before the first rename

SYNC_CHILD = r"""
import os, sys, zipfile
import varnok2

d = sys.argv[1]


def bin_data(path):
    o = varnok2.BinData()
    o.AppendBinary(memoryview(b"new bytes"))
    return o.WriteFile(path)


def zip_write(path):
    o = varnok2.Zip()
    o.NewZip(path)
    o.AppendData("a.txt", memoryview(b"a"))
    return o.WriteZipAndClose()


WRITERS = {
    "bin": bin_data,
    "key": lambda path: varnok2.SshKey().SaveText("key text\n", path),
    "zip": zip_write,
    "copy": lambda path: varnok2.FileAccess().FileCopy(os.path.join(d, "src.bin"), path, False),
}
for name, write in WRITERS.items():
    for which in ("old", "new"):
        assert write(os.path.join(d, "%s-%s" % (name, which))), name
z = varnok2.Zip()
assert z.OpenZip(os.path.join(d, "tree.zip"))
assert z.Unzip(os.path.join(d, "fresh")) == 2, z.LastErrorText
assert z.Unzip(os.path.join(d, "tree")) == 2, z.LastErrorText
"""
SYNCED = re.compile(r'^\d+ +f(?:data)?sync\(\d+<(?P<file>[^>]*)>\) = 0', re.M)
SYNCFS = re.compile(r'^\d+ +syncfs\(\d+<(?P<file>[^>]*)>\) = 0', re.M)
RENAMED = re.compile(r'^\d+ +renameat2?\(\d+<(?P<dir>[^>]*)>, "(?P<tmp>[^"]+)", \d+<[^>]*>, '
                     r'"(?P<name>[^"]+)"', re.M)


@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
def test_a_replacement_is_synced_before_its_rename(tmp_path):
    d = tmp_path
    (d / "src.bin").write_bytes(b"copied bytes")
    for name in ("bin", "key", "zip", "copy"):
        (d / ("%s-old" % name)).write_bytes(b"old")
    (d / "tree").mkdir()
    (d / "tree" / "old.txt").write_bytes(b"old")
    with zipfile.ZipFile(d / "tree.zip", "w") as z:
        z.writestr("old.txt", b"replaced")
        z.writestr("new.txt", b"made")
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"))
    trace = d / "trace"
    r = subprocess.run(["strace", "-f", "-y", "-qq", "-o", str(trace), "-e",
                        "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2",
                        sys.executable, "-c", SYNC_CHILD, str(d)],
                       env=env, capture_output=True, text=True, timeout=60)
    if r.returncode != 0 and "ptrace" in r.stderr:
        pytest.skip("strace may not trace here: " + r.stderr.strip())
    assert r.returncode == 0, r.stderr[-3000:]
    text = trace.read_text()
    renames = {}
    for m in RENAMED.finditer(text):
        before = text[:m.start()]
        synced = {os.path.basename(s.group("file")) for s in SYNCED.finditer(before)}
        name = os.path.relpath(os.path.join(m.group("dir"), m.group("name")), d)
        renames[name] = "fsync" if m.group("tmp") in synced else (
            "syncfs" if SYNCFS.search(before) else None)
    expected = {"%s-%s" % (n, w): "fsync" if w == "old" else None
                for n in ("bin", "key", "zip", "copy") for w in ("old", "new")}
    # The tree's one syncfs covers its new name too; a root the call made takes its files at
    # their own names, with no rename and nothing to sync.
    expected.update({"tree/old.txt": "syncfs", "tree/new.txt": "syncfs"})
    assert renames == expected, text
    assert (d / "fresh" / "new.txt").read_bytes() == b"made"
    assert len(SYNCFS.findall(text)) == 1, text


# ---- as an ordinary user, where the folder refuses a file beside the target (a read-only
# folder; another user's file in a sticky folder), a file that user may write is written in
# place, as open(path, "wb") writes it, and the log says a failure there cannot keep it

# Runs writers, each on its own path, as whichever user runs it: argv[1] is the folder of
# src.bin and entry.zip (an archive of target.out), argv[2] a JSON list of [writer, path].
# Prints a JSON list of [ok, log]; "open" is Python's own open(path, "wb"), "open append" its
# open(path, "ab").
USER_CHILD = r"""
import errno, json, os, sys
import varnok2

base = sys.argv[1]
src = os.path.join(base, "src.bin")
new = open(src, "rb").read()


def serve_new():
    # A loopback server of the new bytes, started on first use.
    global served
    if "served" not in globals():
        import http.server, threading

        class H(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(new)))
                self.end_headers()
                self.wfile.write(new)

            def log_message(self, *a):
                pass

        s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
        threading.Thread(target=s.serve_forever, daemon=True).start()
        served = "http://127.0.0.1:%d/new" % s.server_address[1]
    return served


def write(writer, path):
    if writer in ("open", "open append"):
        try:
            with open(path, "wb" if writer == "open" else "ab") as f:
                f.write(new)
            return True, ""
        except OSError as e:
            return False, errno.errorcode[e.errno]
    if writer == "FileAccess.OpenForWrite":
        o = varnok2.FileAccess()
        ok = o.OpenForWrite(path) and o.FileWrite(memoryview(new))
        log = o.LastErrorText  # closing starts a log of its own
        o.FileClose()
        return ok, log
    if writer == "FileAccess.OpenForAppend":
        o = varnok2.FileAccess()
        ok = o.OpenForAppend(path) and o.FileWrite(memoryview(new))
        log = o.LastErrorText
        o.FileClose()
        return bool(ok and o.LastMethodSuccess), log
    if writer == "Http.DownloadAppend":
        o = varnok2.Http()
        return o.DownloadAppend(serve_new(), path), o.LastErrorText
    if writer == "Stream.SinkFileAppend":
        o = varnok2.Stream()
        o.SinkFile = path
        o.SinkFileAppend = True
        ok, log = o.WriteBytes(memoryview(new)), o.LastErrorText
        return o.WriteClose() and ok, log
    if writer == "BinData.WriteFile":
        o = varnok2.BinData()
        o.AppendBinary(memoryview(new))
        return o.WriteFile(path), ""
    if writer == "FileAccess.WriteEntireFile":
        o = varnok2.FileAccess()
        return o.WriteEntireFile(path, memoryview(new)), o.LastErrorText
    if writer == "StringBuilder.WriteFile":
        o = varnok2.StringBuilder()
        o.Append(new.decode())
        return o.WriteFile(path, "utf-8", False), ""
    if writer == "FileAccess.FileCopy":
        o = varnok2.FileAccess()
        return o.FileCopy(src, path, False), o.LastErrorText
    if writer == "Zip.Unzip":
        o = varnok2.Zip()
        assert o.OpenZip(os.path.join(base, "entry.zip")), o.LastErrorText
        return o.Unzip(os.path.dirname(path)) == 1, o.LastErrorText
    o = varnok2.SshKey()
    return o.SaveText(new.decode(), path), o.LastErrorText


print(json.dumps([write(w, p) for w, p in json.loads(sys.argv[2])]))
"""
USER_WRITERS = ["BinData.WriteFile", "FileAccess.WriteEntireFile", "FileAccess.FileCopy",
                "Zip.Unzip", "SshKey.SaveText"]
NOBODY = 65534
NEW = b"the new content\n" * 100
OLD = b"old content"


def run_as(user, base, jobs, groups=(), wrap=()):
    """USER_CHILD as `user` (uid, gid; None: root) with those supplementary groups."""
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"))
    who = {} if user is None else {"user": user[0], "group": user[1],
                                   "extra_groups": list(groups)}
    r = subprocess.run(list(wrap) + [sys.executable, "-c", USER_CHILD, base, json.dumps(jobs)],
                       env=env, capture_output=True, text=True, timeout=120, cwd="/", **who)
    assert r.returncode == 0, r.stderr[-3000:]
    return [tuple(x) for x in json.loads(r.stdout)]


def sources(base, owner=(0, 0), mode=0o644):
    """src.bin (the new content) and entry.zip (it as target.out), that user's."""
    with open(os.path.join(base, "src.bin"), "wb") as f:
        f.write(NEW)
    with zipfile.ZipFile(os.path.join(base, "entry.zip"), "w") as z:
        z.writestr("target.out", NEW)
    for name in ("src.bin", "entry.zip"):
        os.chown(os.path.join(base, name), *owner)
        os.chmod(os.path.join(base, name), mode)


@pytest.fixture
def shared_base():
    """A folder under /tmp that another user can reach (pytest's own folders are the
    owner's only)."""
    base = tempfile.mkdtemp(prefix="vn_as_user_")
    os.chmod(base, 0o755)
    yield base
    for folder, dirs, _ in os.walk(base):
        for n in dirs:
            os.chmod(os.path.join(folder, n), 0o755)
    shutil.rmtree(base, ignore_errors=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="running a child as another user needs root")
@pytest.mark.parametrize("writer", USER_WRITERS)
@pytest.mark.parametrize("folder_kind", ["read-only", "sticky"])
def test_an_ordinary_user_writes_a_writable_file_the_folder_will_not_replace(
        folder_kind, writer, shared_base):
    sources(shared_base)
    folder = os.path.join(shared_base, folder_kind)
    os.mkdir(folder)
    path = os.path.join(folder, "target.out")
    with open(path, "wb") as f:
        f.write(OLD)
    if folder_kind == "read-only":
        owner, mode = (NOBODY, NOBODY), 0o644  # the user's own file, the folder root's 0555
        os.chmod(folder, 0o555)
    else:
        owner, mode = (1234, 1234), 0o666  # another user's file in a 1777 folder
        os.chmod(folder, 0o1777)
    os.chown(path, *owner)
    os.chmod(path, mode)
    before = os.stat(path)
    # The kernel lets this user open another's file in a sticky folder only with
    # fs.protected_regular off (the rows below judge it on).
    with kernel_settings(protected_regular=0):
        [(ok, log)] = run_as((NOBODY, NOBODY), shared_base, [(writer, path)])
    assert ok, log
    st = os.stat(path)
    assert open(path, "rb").read() == NEW
    assert st.st_ino == before.st_ino
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (*owner, mode)
    assert sorted(os.listdir(folder)) == ["target.out"]
    if writer != "BinData.WriteFile":  # BinData keeps no log
        assert "a failure now cannot keep the old file" in log, log
        # The file written in place keeps its owner, group and attributes.
        assert "is not kept" not in log, log


# ---- the kernel's protections in a root-owned sticky folder (fs.protected_symlinks,
# fs.protected_regular, fs.protected_fifos): with each setting, each writer does what
# open(path, "wb") does for the same user, run beside it on a copy of the same scene. Where
# that open is refused, the writer fails and nothing changes (no file the link leads to
# made or replaced, the other user's file as it was, no byte to the FIFO's reader); where it
# writes, the new content stands where that open put it, with the same owner and group.

OTHER = (1234, 1234)
ROOT_IDS = (0, 0)
PATH_WRITERS = ["BinData.WriteFile", "FileAccess.WriteEntireFile", "StringBuilder.WriteFile",
                "FileAccess.FileCopy", "SshKey.SaveText", "FileAccess.OpenForWrite",
                "Stream.SinkFileAppend", "FileAccess.OpenForAppend", "Http.DownloadAppend"]
# A copy has its source's mode, where open keeps the file's.
OWN_MODE = {"FileAccess.FileCopy"}
NO_LOG = {"BinData.WriteFile", "StringBuilder.WriteFile"}
# The writers that open the path itself (the kernel judges it but for a FIFO, which is opened
# without O_CREAT); an append does what open(path, "ab") does.
APPENDS = {"Stream.SinkFileAppend", "FileAccess.OpenForAppend", "Http.DownloadAppend"}
KERNEL_OPENS = {"FileAccess.OpenForWrite"} | APPENDS
ORACLE = dict.fromkeys(APPENDS, "open append")

# scene: the sticky folder's mode, what stands at its target.out (a link: its owner and the
# path it names; a file or FIFO: its owner and mode) and who writes (None: root)
SCENES = {
    "another user's link to a root-only file":
        (0o1777, ("link", OTHER, "../outside/roots"), None),
    "another user's dangling link": (0o1777, ("link", OTHER, "../outside/made"), None),
    "the folder owner's link": (0o1777, ("link", ROOT_IDS, "../outside/roots"), None),
    "another user's link to the writer's file":
        (0o1777, ("link", OTHER, "../outside/nobodys"), (NOBODY, NOBODY)),
    "the writer's own link": (0o1777, ("link", (NOBODY, NOBODY), "../outside/nobodys"),
                              (NOBODY, NOBODY)),
    "another user's file": (0o1777, ("file", OTHER, 0o600), None),
    "another user's 0666 file, written by a third": (0o1777, ("file", OTHER, 0o666),
                                                     (NOBODY, NOBODY)),
    "another user's file in a group-writable folder": (0o1775, ("file", OTHER, 0o600), None),
    # what a writer sees when the racer below renames his file over the name before its look:
    # no sticky bit, so the kernel's protections never apply and open writes into his file
    "another user's file in a group-writable folder, not sticky":
        (0o775, ("file", OTHER, 0o644), None),
    "another user's FIFO": (0o1777, ("fifo", OTHER, 0o666), None),
    "the writer's own file": (0o1777, ("file", ROOT_IDS, 0o600), None),
    "the writer's own file in a group-writable folder": (0o775, ("file", ROOT_IDS, 0o600),
                                                         None),
}
SETTINGS = {
    "off": dict(protected_symlinks=0, protected_regular=0, protected_fifos=0),
    "on": dict(protected_symlinks=1, protected_regular=1, protected_fifos=1),
    "on for group-writable folders": dict(protected_symlinks=1, protected_regular=2,
                                          protected_fifos=2),
}


def make_scene(top, scene):
    """top/sticky/target.out as the scene says, and top/outside with the files links lead
    to (root's and the ordinary user's own, 0600). Returns the target's path."""
    folder_mode, (kind, owner, what), _ = SCENES[scene]
    sticky, outside = os.path.join(top, "sticky"), os.path.join(top, "outside")
    os.makedirs(sticky)
    os.mkdir(outside)
    os.chmod(top, 0o755)
    os.chmod(outside, 0o755)
    os.chown(sticky, 0, 2345)
    os.chmod(sticky, folder_mode)
    for name, ids in (("roots", ROOT_IDS), ("nobodys", (NOBODY, NOBODY))):
        with open(os.path.join(outside, name), "wb") as f:
            f.write(OLD)
        os.chown(os.path.join(outside, name), *ids)
        os.chmod(os.path.join(outside, name), 0o600)
    path = os.path.join(sticky, "target.out")
    if kind == "link":
        os.symlink(what, path)
        os.lchown(path, *owner)
        return path
    if kind == "file":
        with open(path, "wb") as f:
            f.write(OLD)
    else:
        os.mkfifo(path)
    os.chown(path, *owner)
    os.chmod(path, what)
    return path


def scene_snapshot(top, own_mode=False):
    """What stands below top: kind and content (old, new), owner, group and mode."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(folder, n)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                what = "link to " + os.readlink(p)
            elif stat.S_ISREG(st.st_mode):
                data = open(p, "rb").read()
                what = {NEW: "new", OLD: "old"}.get(data, "other bytes")
            else:
                what = "fifo" if stat.S_ISFIFO(st.st_mode) else "folder"
            mode = None if own_mode and what == "new" else oct(stat.S_IMODE(st.st_mode))
            out[os.path.relpath(p, top)] = (what, st.st_uid, st.st_gid, mode)
    return out


@pytest.mark.skipif(os.geteuid() != 0, reason="changing kernel settings needs root")
@pytest.mark.parametrize("settings", sorted(SETTINGS))
@pytest.mark.parametrize("scene", sorted(SCENES))
def test_sticky_folder_writes_do_what_open_does(scene, settings, shared_base):
    kind, user = SCENES[scene][1][0], SCENES[scene][2]
    writers = PATH_WRITERS + ([] if kind == "link" else ["Zip.Unzip"])
    oracles = ["open", "open append"]
    sources(shared_base)
    jobs, readers = [], {}
    for writer in oracles + writers:
        path = make_scene(os.path.join(shared_base, writer), scene)
        jobs.append((writer, path))
        if kind == "fifo":
            readers[writer] = fifo_reader(path)
    before = scene_snapshot(os.path.join(shared_base, "open"))
    with kernel_settings(**SETTINGS[settings]):
        results = dict(zip([w for w, _ in jobs], run_as(user, shared_base, jobs)))
    heard = {w: finish() for w, finish in readers.items()}
    for oracle in oracles:
        opened, why = results[oracle]
        after = scene_snapshot(os.path.join(shared_base, oracle))
        assert opened == (after != before or heard.get(oracle) == NEW), (oracle, why)
    for writer in writers:
        oracle = ORACLE.get(writer, "open")
        (ok, log), (opened, why) = results[writer], results[oracle]
        label = "%s (%s: %s)" % (writer, oracle, "written" if opened else why)
        assert ok == opened, (label, log)
        own = writer in OWN_MODE
        got = scene_snapshot(os.path.join(shared_base, writer), own)
        assert got == scene_snapshot(os.path.join(shared_base, oracle), own), label
        assert heard.get(writer) == heard.get(oracle), label
        if not opened and writer not in NO_LOG | KERNEL_OPENS:
            assert "fs.protected_" in log, (label, log)


# ---- a racer: while each writer (and open itself) writes root's 0600 file in a root:2345 0775
# folder, user 1234, a member of the group, renames his own 0644 file over the name, or another
# of root's files, a 0644 one that was in the folder before the call. open(path)
# at the call's start writes into root's file, so whatever the name holds afterwards, the new
# bytes are never his: at the name they have root's owner, group and mode, or they are out of
# reach with root's unnamed file; the writer succeeds exactly when open did, and leaves nothing
# beside. The child is stopped once it holds the file open for its data or its temporary file
# is there, both after its look at the name (his file at the name before that look is the scene
# "another user's file in a group-writable folder, not sticky" above), and the swap waits until
# the child has stopped.

RACE_SCENE = "the writer's own file in a group-writable folder"
RACE_NEW = NEW * 20000  # 32 MB: a write long enough to be stopped part way
HIS, NOTES = b"his own", b"root's notes"
# what he puts at the name: how, and what it is (its bytes, owner, group and mode)
RACE_SWAPS = {
    "his own file": ("import os,sys\np=sys.argv[1]\nwith open(p+'.his','wb') as f: f.write(%r)"
                     "\nos.chmod(p+'.his',0o644)\nos.rename(p+'.his',p)" % HIS,
                     ("his", OTHER[0], OTHER[1], oct(0o644))),
    "another of root's files": ("import os,sys\np=sys.argv[1]\n"
                                "os.rename(os.path.join(os.path.dirname(p),'notes.txt'),p)",
                                ("notes", 0, 0, oct(0o644))),
}


def opened_for_data(pid, fd):
    """The descriptor opens its file's data: not an O_PATH one, which only looks at a name
    (a replacing writer's check for a link there comes before its look at the file)."""
    with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
        flags = int(re.search(r"^flags:\s*([0-7]+)", f.read(), re.M).group(1), 8)
    return not flags & os.O_PATH


def writing(pid, path):
    """The child has a temporary file beside `path`, or `path` itself open."""
    folder, name = os.path.split(path)
    if any(x.startswith("." + name) and x.endswith(".part") for x in os.listdir(folder)):
        return True
    fds = "/proc/%d/fd" % pid
    with contextlib.suppress(OSError):
        for fd in os.listdir(fds):
            with contextlib.suppress(OSError):
                if os.readlink(os.path.join(fds, fd)) == path and opened_for_data(pid, fd):
                    return True
    return False


def stopped(pid, deadline):
    """Waits (up to the deadline) until the signalled child has stopped: a SIGSTOP lands
    only when the child next leaves the kernel."""
    while time.time() < deadline:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        if state in ("T", "t", "Z", "X"):
            return state in ("T", "t")
        time.sleep(0.001)
    return False


def raced(base, writer, top, swap):
    """writer's call on a fresh scene below top, with the other user's swap made while the
    child is stopped part way through its write; tried again (bounded) when the write ended
    before it was seen. Returns (ok, log, path)."""
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"))
    for attempt in range(5):
        path = make_scene(os.path.join(top, str(attempt)), RACE_SCENE)
        with open(os.path.join(os.path.dirname(path), "notes.txt"), "wb") as f:
            f.write(NOTES)
        p = subprocess.Popen([sys.executable, "-c", USER_CHILD, base,
                              json.dumps([(writer, path)])],
                             env=env, stdout=subprocess.PIPE, text=True, cwd="/")
        deadline, caught = time.time() + 60, False
        while p.poll() is None and time.time() < deadline:
            if writing(p.pid, path):
                os.kill(p.pid, signal.SIGSTOP)
                caught = stopped(p.pid, deadline) and writing(p.pid, path)
                if caught:
                    subprocess.run([sys.executable, "-c", swap, path], check=True,
                                   user=OTHER[0], group=OTHER[1], extra_groups=[2345], cwd="/",
                                   timeout=30)
                os.kill(p.pid, signal.SIGCONT)
                break
            time.sleep(0.0002)
        out, _ = p.communicate(timeout=120)
        assert p.returncode == 0, writer
        [(ok, log)] = json.loads(out)
        if caught:
            return ok, log, path
    raise AssertionError("%s: the write ended before it was seen, 5 times" % writer)


def at_name(path):
    st = os.stat(path)
    data = open(path, "rb").read()
    what = {RACE_NEW: "new", HIS: "his", NOTES: "notes", OLD: "old"}.get(data, "other bytes")
    return what, st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))


@pytest.mark.skipif(os.geteuid() != 0, reason="racing as another user needs root")
@pytest.mark.parametrize("settings", sorted(SETTINGS))
@pytest.mark.parametrize("racer", sorted(RACE_SWAPS))
def test_a_file_another_user_puts_at_the_name_during_the_write_gets_what_open_gives(
        racer, settings, shared_base):
    base = os.path.join(shared_base, "sources")
    os.mkdir(base)
    with open(os.path.join(base, "src.bin"), "wb") as f:
        f.write(RACE_NEW)
    with zipfile.ZipFile(os.path.join(base, "entry.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("target.out", RACE_NEW)
    # a copy has its source's mode: the same as root's file
    os.chmod(os.path.join(base, "src.bin"), 0o600)
    roots = ("new", 0, 0, oct(0o600))
    swap, put = RACE_SWAPS[racer]
    with kernel_settings(**SETTINGS[settings]):
        results = {w: raced(base, w, os.path.join(shared_base, w), swap)
                   for w in ["open", "open append"] + PATH_WRITERS + ["Zip.Unzip"]}
    for oracle in ("open", "open append"):
        opened, why, path = results[oracle]
        # open wrote into root's file, which his rename then took the name from
        assert opened and at_name(path) == put, (oracle, why, at_name(path))
    wrong = []
    for writer, (ok, log, path) in results.items():
        got = at_name(path)
        beside = [x for x in os.listdir(os.path.dirname(path)) if x not in ("target.out",
                                                                             "notes.txt")]
        if ok != results[ORACLE.get(writer, "open")][0] or got not in (roots, put) or beside:
            wrong.append((writer, ok, got, beside, log[-500:]))
    assert not wrong, wrong


# ---- a name that changes on every look while a writer opens it: a second writer of root's
# rewriting it in a loop (each rewrite a fresh file of root's, or root's file exchanged with
# another of root's), or another user flipping it. Every call ends (run_as's timeout bounds
# them); a file of root's at the name never makes the open give up (each is one open would
# write), and a call the flips defeat says why.

FLIPPER = r"""
import ctypes, os, sys, time
path, how, stop = sys.argv[1], sys.argv[2], sys.argv[3]
spare = path + ".flip"
renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
end = time.time() + 120
n = 0
if how == "exchange":
    with open(spare, "wb") as f:
        f.write(b"spare")
    os.chmod(spare, 0o600)
while not os.path.exists(stop) and time.time() < end:
    n += 1
    if how == "exchange":  # AT_FDCWD, RENAME_EXCHANGE, a batch between looks for the stop
        for _ in range(256):
            renameat2(-100, path.encode(), -100, spare.encode(), 2)
        continue
    if how == "or nothing" and n % 2 == 0:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        continue
    with open(spare, "wb") as f:
        f.write(b"flip %d" % n)
    os.chmod(spare, 0o600)
    os.rename(spare, path)
print(n)
"""
# who flips the name, how, and whether every call succeeds (else a failure says why, and
# never that the name kept changing when only root's files come to it)
FLIPS = {
    "root's own files, rewritten by a second writer": (ROOT_IDS, "rewrite", True),
    "root's file exchanged with another of root's": (ROOT_IDS, "exchange", False),
    "his files, rewritten": (OTHER, "rewrite", False),
    "his file or nothing": (OTHER, "or nothing", False),
}
FLIP_ROUNDS = 40  # of each writer, in one child
FLIP_CHILDREN = 8


@pytest.mark.skipif(os.geteuid() != 0, reason="flipping as another user needs root")
@pytest.mark.parametrize("flip", sorted(FLIPS))
def test_a_name_flipped_while_it_is_opened_never_stalls_a_writer(flip, shared_base):
    who, how, all_ok = FLIPS[flip]
    sources(shared_base)
    path = make_scene(os.path.join(shared_base, "flipped"), RACE_SCENE)
    stop = os.path.join(shared_base, "stop")
    flipper = subprocess.Popen([sys.executable, "-c", FLIPPER, path, how, stop],
                               user=who[0], group=who[1], extra_groups=[2345], cwd="/",
                               stdout=subprocess.PIPE, text=True)
    try:
        jobs = [(w, path) for w in PATH_WRITERS] * FLIP_ROUNDS
        results = [r for _ in range(FLIP_CHILDREN) for r in run_as(None, shared_base, jobs)]
    finally:
        open(stop, "wb").close()
        flips = int(flipper.communicate(timeout=60)[0])
    assert flips > 0
    failed = [(w, log[-300:]) for w, (ok, log) in zip([w for w, _ in jobs] * FLIP_CHILDREN, results)
              if not ok]
    if all_ok:
        assert failed == []
    assert [(w, log) for w, log in failed if w not in NO_LOG and not log] == []
    if who == ROOT_IDS:
        assert [(w, log) for w, log in failed if "kept changing" in log] == []


# ---- the look a download makes when its call begins: another user's file at the name in a
# sticky folder (which open refuses, with the kernel's protection on), removed by him before
# the body comes, lends nothing: the download makes root's file at the free name, as open
# would then.

GONE_CHILD = r"""
import http.server, json, os, subprocess, sys, threading
import varnok2

path, uid, gid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
body = b"root's download"


class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        # his file goes once the call has looked at the name, before the body is written
        subprocess.run([sys.executable, "-c", "import os,sys; os.unlink(sys.argv[1])", path],
                       check=True, user=uid, group=gid, cwd="/", timeout=30)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
threading.Thread(target=s.serve_forever, daemon=True).start()
o = varnok2.Http()
ok = o.Download("http://127.0.0.1:%d/x" % s.server_address[1], path)
st = os.stat(path) if os.path.exists(path) else None
print(json.dumps([ok, o.LastErrorText, st and [st.st_uid, st.st_gid]]))
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="another user's file needs root")
def test_a_refused_file_gone_before_the_download_opens_the_name_lends_nothing(shared_base):
    path = make_scene(os.path.join(shared_base, "gone"), "another user's file")
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"))
    with kernel_settings(**SETTINGS["on"]):
        r = subprocess.run([sys.executable, "-c", GONE_CHILD, path, str(OTHER[0]),
                            str(OTHER[1])], env=env, capture_output=True, text=True,
                           timeout=120, cwd="/")
    assert r.returncode == 0, r.stderr[-3000:]
    ok, log, ids = json.loads(r.stdout)
    assert ok, log
    assert ids == [0, 0], log


# ---- setuid and setgid stay with the owner and group they belonged to: user B replaces user
# A's setuid file in a folder B may write (B's open of the file itself is refused). A writer
# that keeps the old owner (root) keeps both bits; B, without CAP_FSETID, loses them as his
# write would clear them: setgid with group execution always, setgid alone (a locking mark)
# only where the group does not stay.

A_IDS, B_IDS, SHARED_GROUP = (1234, 2345), (1235, 1235), 2345
# old mode, who writes (None: root), B's groups, the folder's mode, and the result's owner,
# group and mode
SETUID_ROWS = [
    (0o4755, B_IDS, [SHARED_GROUP], 0o775, (1235, SHARED_GROUP, 0o755)),
    (0o6755, B_IDS, [SHARED_GROUP], 0o775, (1235, SHARED_GROUP, 0o755)),
    (0o2644, B_IDS, [SHARED_GROUP], 0o775, (1235, SHARED_GROUP, 0o2644)),
    (0o2644, B_IDS, [], 0o777, (1235, 1235, 0o644)),
    (0o6755, B_IDS, [], 0o777, (1235, 1235, 0o755)),
    (0o6755, None, [], 0o775, (1234, SHARED_GROUP, 0o6755)),
]
SETUID_WRITERS = ["BinData.WriteFile", "FileAccess.FileCopy", "Zip.Unzip"]


@pytest.mark.skipif(os.geteuid() != 0, reason="running a child as another user needs root")
@pytest.mark.parametrize("old_mode,user,groups,folder_mode,expected", SETUID_ROWS)
def test_setuid_and_setgid_never_change_hands(old_mode, user, groups, folder_mode, expected,
                                              shared_base):
    # What A supplies: the file copied (A's, with the same bits) and the archive.
    sources(shared_base, A_IDS, old_mode)
    jobs = []
    for writer in SETUID_WRITERS:
        folder = os.path.join(shared_base, writer)
        os.mkdir(folder)
        os.chown(folder, 0, SHARED_GROUP)
        os.chmod(folder, folder_mode)
        path = os.path.join(folder, "target.out")
        with open(path, "wb") as f:
            f.write(OLD)
        os.chown(path, *A_IDS)
        os.chmod(path, old_mode)
        jobs.append((writer, path))
    for (writer, path), (ok, log) in zip(jobs, run_as(user, shared_base, jobs, groups)):
        assert ok, (writer, log)
        st = os.stat(path)
        got = (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode)))
        assert got == expected[:2] + (oct(expected[2]),), writer
        assert open(path, "rb").read() == NEW, writer
        assert os.listdir(os.path.dirname(path)) == ["target.out"], writer


# ---- without /proc (a chroot), a replacement still keeps the replaced file's attributes: they
# are read through a descriptor of it

@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"),
                    reason="unmounting /proc in a mount namespace needs root and unshare")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a preloaded sanitizer runtime reads its options from /proc")
def test_attributes_are_kept_without_proc(shared_base):
    sources(shared_base)
    path = os.path.join(shared_base, "target.out")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chown(path, 1234, 2345)
    os.chmod(path, 0o640)
    os.setxattr(path, "user.varnok", b"kept")
    with contextlib.suppress(OSError):
        os.setxattr(path, "system.posix_acl_access", TEST_ACL)
    has_acl = "system.posix_acl_access" in os.listxattr(path)
    no_proc = ["unshare", "-m", "--propagation", "private", "sh", "-c",
               'umount -l /proc && test ! -e /proc/self && exec "$@"', "sh"]
    [(ok, log)] = run_as(None, shared_base, [("FileAccess.WriteEntireFile", path)], wrap=no_proc)
    assert ok, log
    assert "is not kept" not in log and "could not be read" not in log, log
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (1234, 2345, 0o640)
    assert os.getxattr(path, "user.varnok") == b"kept"
    if has_acl:
        assert os.getxattr(path, "system.posix_acl_access") == TEST_ACL
    assert open(path, "rb").read() == NEW


# ---- the racer sweep: every writer that opens its file after network work resolves its path
# once, when the call begins, as open(2) would then. Root (umask 077) writes in a folder user
# 1234 may write (a group folder root:5000 0775, a sticky 1777 one), with the kernel's
# protections off and on; the loopback server (HTTP; FTP, whose "response" is the reply to
# the call's first command naming the file: SIZE for progress, else RETR; or a scripted SMTP
# or POP3 peer for the mail logs: before its greeting, or once the client's first line came
# after it), before its response or after the first bytes, has him put at the name his own
# 0644 file, a link to root's private file, or a hard link to
# user 3000's 0666 file, at a free name or over root's 0600 file. Each writer runs beside
# open(path) made at the call's start (its own scene, the same server and racer): it succeeds
# exactly when that open's write did, and the new bytes never reach his file, user 3000's or
# the file the link names: at the name stands what stands after open, or root's own 0600
# file, and nothing beside it. A replacement does not take a free name at the start (a failed
# transfer leaves no file), yet a file of his that came to the free name, in a sticky folder
# with fs.protected_regular on too, is renamed over as open(2) at the start would have kept the
# name root's: the call succeeds, and his file is never opened.

SWEEP_CHILD = r"""
import http.client, http.server, json, os, poplib, smtplib, socketserver, subprocess, sys
import threading
import ftp_peers
import varnok2

CACHED_URL = "http://cache.test/cell/%d"
SIGN_IN = "Http.SharePointOnlineAuth with SessionLogFilename"
SIGN_IN_TOKEN = (b'<S:Envelope xmlns:S="http://www.w3.org/2003/05/soap-envelope" xmlns:wsse="x">'
                 b'<S:Body><wsse:BinarySecurityToken>t=1</wsse:BinarySecurityToken></S:Body>'
                 b'</S:Envelope>')
REDIRECTED = ("Http cookie file of a redirect's host", "Http cache entry of a redirect's target")

cells, racer, body_path, ids = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
uid, group = (int(x) for x in ids.split(":"))
BODY = open(body_path, "rb").read()
acted = set()
active = [0]
lock = threading.Condition()


def act(i):
    # once per cell, whatever the writer fetches
    if i in acted:
        return
    acted.add(i)
    c = cells[i]
    subprocess.run([sys.executable, "-c", racer, c["racer"], c["path"], c["outside"]],
                   check=True, user=uid, group=uid, extra_groups=[group], cwd="/", timeout=60)


class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        with lock:
            active[0] += 1
        try:
            self.answer()
        except OSError:
            pass  # a socket writer reads once and goes: the rest finds it closed
        finally:
            with lock:
                active[0] -= 1
                lock.notify_all()

    def answer(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n:
            self.rfile.read(n)
        tail = self.path.rsplit("/cell/", 1)[1]
        i, landed = int(tail.split("/")[0]), tail.endswith("/landed")
        writer = cells[i]["writer"]
        if writer == SIGN_IN:
            return self.respond(i, *self.sign_in(tail))
        redirect = writer in REDIRECTED and not landed
        rng = self.headers.get("Range") or ""
        start = int(rng[6:].split("-")[0]) if rng.startswith("bytes=") else 0
        fields = {}
        if redirect:
            fields["Location"] = "http://landed.test/cell/%d/landed" % i
        if start:
            fields["Content-Range"] = "bytes %d-%d/%d" % (start, len(BODY) - 1, len(BODY))
        fields["Content-Type"] = "text/html"
        if writer == "Http cookie file" or (writer == REDIRECTED[0] and landed):
            fields["Set-Cookie"] = "sweep=1; Max-Age=600"
        if writer == "Http cache entry" or (writer == REDIRECTED[1] and landed):
            fields["Cache-Control"] = "max-age=600"
        self.respond(i, 302 if redirect else 206 if start else 200, fields, BODY[start:])

    def respond(self, i, status, fields, part):
        # the racer acts before the response, or once its first half has gone
        moment = cells[i]["moment"]
        if moment == "before the response":
            act(i)
        self.send_response(status)
        for k, v in fields.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(part)))
        self.end_headers()
        self.wfile.write(part[:len(part) // 2])
        self.wfile.flush()
        if moment == "after the first bytes":
            act(i)
        self.wfile.write(part[len(part) // 2:])

    def sign_in(self, tail):
        # the site's 401 naming its sign-in endpoint, the identity service's realm and token
        # (under /cell/i/idp), and the site's cookie
        step = tail.split("/", 1)[1] if "/" in tail else ""
        if step.startswith("idp/GetUserRealm"):
            return 200, {}, b'{"NameSpaceType": "Managed"}'
        if step.startswith("idp/"):
            return 200, {}, SIGN_IN_TOKEN
        if step.startswith("_vti_bin/"):
            return 200, {"Set-Cookie": "SPOIDCRL=c; path=/"}, b""
        return 401, {"WWW-Authenticate": 'IDCRL EndPoint="/_vti_bin/idcrl.svc/"'}, BODY

    do_POST = do_GET

    def log_message(self, *a):
        pass


s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
threading.Thread(target=s.serve_forever, daemon=True).start()
port = s.server_address[1]
current = [None]  # the cell whose call is running (the calls run one after another)
MAIL = (b"From: root@example.test\r\nSubject: private\r\n\r\n" +
        b"root's private words\r\n" * 200)


class Mail(socketserver.BaseRequestHandler):
    # A scripted SMTP or POP3 peer: the racer acts before its greeting, or once the
    # client's first line has come after it.
    def handle(self):
        i = current[0]
        with lock:
            active[0] += 1
        try:
            self.talk(i, self.request.makefile("rb"))
        except OSError:
            pass
        finally:
            with lock:
                active[0] -= 1
                lock.notify_all()

    def talk(self, i, rd):
        moment, pop = cells[i]["moment"], self.server.pop
        if moment == "before the response":
            act(i)
        self.request.sendall(b"+OK ready\r\n" if pop else b"220 ready\r\n")
        first = True
        while True:
            line = rd.readline()
            if not line:
                return
            if first and moment == "after the first bytes":
                act(i)
            first = False
            words = line.strip().upper().split()
            cmd = words[0] if words else b""
            if pop:
                n = len(MAIL)
                replies = {b"STAT": b"+OK 1 %d\r\n" % n,
                           b"CAPA": b"+OK\r\nUSER\r\nUIDL\r\n.\r\n",
                           b"RETR": b"+OK\r\n" + MAIL + b".\r\n",
                           b"TOP": b"+OK\r\n" + MAIL + b".\r\n",
                           b"LIST": b"+OK 1 %d\r\n" % n if len(words) > 1 else
                           b"+OK\r\n1 %d\r\n.\r\n" % n,
                           b"UIDL": b"+OK 1 u1\r\n" if len(words) > 1 else
                           b"+OK\r\n1 u1\r\n.\r\n"}
                self.request.sendall(replies.get(cmd, b"+OK\r\n"))
            elif cmd in (b"EHLO", b"HELO"):
                self.request.sendall(b"250 peer\r\n")
            elif cmd == b"DATA":
                self.request.sendall(b"354 go\r\n")
                while rd.readline() not in (b".\r\n", b""):
                    pass
                self.request.sendall(b"250 queued\r\n")
            else:
                self.request.sendall(b"221 bye\r\n" if cmd == b"QUIT" else b"250 ok\r\n")
            if cmd == b"QUIT":
                return


mail_ports = {}
for kind in ("smtp", "pop3"):
    srv = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Mail)
    srv.daemon_threads, srv.pop = True, kind == "pop3"
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    mail_ports[kind] = srv.server_address[1]


def ftp_size(name):
    # the cell's number is the remote name; "before the response" acts on the call's first
    # command that names it (SIZE for progress, else RETR), before the reply
    if cells[int(name)]["moment"] == "before the response":
        act(int(name))
    return len(BODY)


def ftp_retr(c, name, offset, data):
    i = int(name)
    if cells[i]["moment"] == "before the response":
        act(i)
    part = BODY[offset:]
    data.sendall(part[:len(part) // 2])
    if cells[i]["moment"] == "after the first bytes":
        act(i)
    data.sendall(part[len(part) // 2:])
    data.close()
    c.send("226 done\r\n")


ftp = ftp_peers.Scripted(
    lambda c, server: ftp_peers.serve_login(c, ftp_peers.serve_files(ftp_retr, ftp_size)))


def oracle(i, how):
    # open(2) at the call's start, then the same fetch
    c = cells[i]
    if how.startswith("ab, then "):
        # the log: appended to through the open made at the start, the peer's way driven
        # by the standard library
        try:
            f = open(c["path"], "ab")
        except OSError as e:
            return False, str(e)
        with f:
            if how.endswith("SMTP"):
                smtp = smtplib.SMTP("127.0.0.1", mail_ports["smtp"], timeout=60)
                smtp.sendmail("root@example.test", ["b@example.test"], MAIL)
                smtp.quit()
                f.write(MAIL)
            else:
                pop = poplib.POP3("127.0.0.1", mail_ports["pop3"], timeout=60)
                pop.user("user")
                pop.pass_("pw")
                f.write(b"\r\n".join(pop.retr(1)[1]))
                pop.quit()
        return True, ""
    mode = how
    if how == "resume":
        mode = "ab" if os.path.isfile(c["path"]) and os.path.getsize(c["path"]) else "wb"
    try:
        f = open(c["path"], mode)
    except OSError as e:
        return False, str(e)
    with f:
        have = f.tell() if mode == "ab" and how == "resume" else 0
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        conn.request("GET", "/cell/%d" % i, headers={"Range": "bytes=%d-" % have} if have else {})
        f.write(conn.getresponse().read())
    return True, ""


def write(i):
    c = cells[i]
    w, path, url = c["writer"], c["path"], "http://127.0.0.1:%d/cell/%d" % (port, i)
    current[0] = i
    if w.startswith("open "):
        return oracle(i, w[5:])
    if w == "MailMan.LogMailSentFilename":
        o = varnok2.MailMan()
        o.SmtpHost, o.SmtpPort, o.LogMailSentFilename = "127.0.0.1", mail_ports["smtp"], path
        # a message sent from memory is the one the log records
        return o.SendMimeBytes("root@example.test", "b@example.test", memoryview(MAIL)), \
            o.LastErrorText
    if w == "MailMan.LogMailReceivedFilename":
        o = varnok2.MailMan()
        o.MailHost, o.MailPort, o.LogMailReceivedFilename = "127.0.0.1", mail_ports["pop3"], path
        o.PopUsername, o.PopPassword = "user", "pw"
        bundle = o.CopyMail()
        return bundle is not None and bundle.MessageCount == 1, o.LastErrorText
    if w.startswith("Mht."):
        o = varnok2.Mht()
        if w.startswith("Mht.DebugHtml"):
            # the page as fetched, or as converted, kept for debugging
            setattr(o, w[4:], path)
            o.GetMHT(url)
            return o.LastMethodSuccess, o.LastErrorText
        if w == "Mht.GetAndSaveMHT":
            return o.GetAndSaveMHT(url, path), o.LastErrorText
        if w.startswith("Mht.HtmlTo"):  # the page's image is fetched before the file is written
            page = '<html><body><img src="%s"></body></html>' % url
            return getattr(o, w[4:])(page, path), o.LastErrorText
        return getattr(o, w[4:])(url, "page", path), o.LastErrorText
    if w.startswith("Ftp2."):
        o = varnok2.Ftp2()
        o.Hostname, o.Port, o.Username, o.Password = "127.0.0.1", ftp.port, "u", "p"
        o.Passive, o.ReadTimeout, o.IdleTimeoutMs = True, 60, 60000
        assert o.Connect(), o.LastErrorText
        o.AutoGetSizeForProgress = True
        o.RestartNext = w.endswith("RestartNext")
        done = o.GetFile(str(i), path), o.LastErrorText
        o.Disconnect()
        return done
    if w == "Socket.ReceiveBytesToFile":
        o = varnok2.Socket()
        assert o.Connect("127.0.0.1", port, False, 10000), o.LastErrorText
        assert o.SendString("GET /cell/%d HTTP/1.0\r\n\r\n" % i)
        return o.ReceiveBytesToFile(path), o.LastErrorText
    if w.startswith("Rest."):
        sink = varnok2.Stream()
        sink.SinkFile = path
        sink.SinkFileAppend = w.endswith("an appending Stream")
        o = varnok2.Rest()
        assert o.Connect("127.0.0.1", port, False, False), o.LastErrorText
        assert o.SetResponseBodyStream(200, False, sink), o.LastErrorText
        o.FullRequestNoBody("GET", "/cell/%d" % i)
        ok = o.LastMethodSuccess
        return bool(sink.WriteClose() and ok), o.LastErrorText + sink.LastErrorText
    o = varnok2.Http()
    if w == "Http cookie file":
        o.CookieDir = os.path.dirname(path)
        o.QuickGetStr(url)
        # the jar is saved with the response's head, before the first bytes
        return bool(o.LastMethodSuccess and "cookie file" not in o.LastErrorText), o.LastErrorText
    if w in REDIRECTED:
        # first.test answers with a redirect to landed.test, whose cookie is kept in its jar,
        # or whose answer is cached
        if w == REDIRECTED[0]:
            o.CookieDir = os.path.dirname(path)
        else:
            o.AddCacheRoot(os.path.dirname(path))
            o.UpdateCache = True
        o.ProxyDomain, o.ProxyPort = "127.0.0.1", port
        o.QuickGetStr("http://first.test/cell/%d" % i)
        saved = w == REDIRECTED[0] or (os.path.isfile(path) and not os.path.islink(path) and
                                       os.stat(path).st_uid == 0 and
                                       open(path, "rb").read().endswith(BODY))
        return bool(o.LastMethodSuccess and saved and "cookie file" not in o.LastErrorText), \
            o.LastErrorText
    if w == "Http cache entry":
        o.AddCacheRoot(os.path.dirname(path))
        o.UpdateCache = True
        o.ProxyDomain, o.ProxyPort = "127.0.0.1", port
        o.QuickGetStr(CACHED_URL % i)
        saved = os.path.isfile(path) and not os.path.islink(path) and \
            os.stat(path).st_uid == 0 and open(path, "rb").read().endswith(BODY)
        return bool(o.LastMethodSuccess and saved), o.LastErrorText
    if w == SIGN_IN:
        # one call of four requests, the first through a helper of its own: all are logged
        os.environ["VARNOK2_SHAREPOINT_LOGIN_URL"] = url + "/idp"
        o.SessionLogFilename = path
        pw = varnok2.SecureString()
        pw.Append("pw")
        return o.SharePointOnlineAuth(url + "/", "ann@example.test", pw, o), o.LastErrorText
    if w == "Http.SessionLogFilename":
        # the traffic of a call appended to its log, record by record
        o.SessionLogFilename = path
        o.QuickGetStr(url)
        return o.LastMethodSuccess, o.LastErrorText
    if w == "Http.S3_DownloadFile":
        o.AwsAccessKey, o.AwsSecretKey, o.AwsEndpoint, o.S3Ssl = "ak", "sk", "s3.test", False
        o.ProxyDomain, o.ProxyPort = "127.0.0.1", port
        return o.S3_DownloadFile("b", "cell/%d" % i, path), o.LastErrorText
    if w == "Http.StreamResponseBodyPath":
        o.StreamResponseBodyPath = path
        r = o.PBinary("POST", url, memoryview(b"q"), "text/plain", False, False)
        return bool(r is not None and r.StatusCode == 200 and o.LastMethodSuccess), o.LastErrorText
    return getattr(o, w[5:])(url, path), o.LastErrorText


done = [write(i) for i in range(len(cells))]
with lock:  # every racer has acted before the scenes are judged
    lock.wait_for(lambda: active[0] == 0, timeout=120)
print(json.dumps(done))
"""
SWEEP_RACER = r"""
import os, sys
how, p, outside = sys.argv[1:4]
tmp = p + ".racer"
try:
    if how == "his own 0644 file":
        with open(tmp, "wb") as f:
            f.write(b"his own")
        os.chmod(tmp, 0o644)
    elif how == "a link to root's private file":
        os.symlink(os.path.join(outside, "roots"), tmp)
    else:
        os.link(os.path.join(outside, "third"), tmp)
    os.rename(tmp, p)
except OSError:
    pass  # the folder refuses him (a sticky one over root's file)
finally:
    try:
        os.unlink(tmp)
    except OSError:
        pass  # gone, or user 3000's link in a sticky folder, which he may not remove
"""
SWEEP_BODY = b"<html><body><p>root's page</p>" + b"<p>root's private words</p>\n" * 8000 + \
    b"</body></html>\n"
SWEEP_GROUP, THIRD_IDS = 5000, (3000, 3000)
THIRD = b"user 3000's shared file"
# writer: how open(2) at the call's start opens the path ("resume": "ab" onto a file with
# bytes, else "wb"; "ab, then SMTP/POP3": the log a mail call appends to)
SWEEP_WRITERS = {
    "Http.Download": "wb", "Http.DownloadAppend": "ab", "Http.ResumeDownload": "resume",
    "Http.S3_DownloadFile": "wb", "Http.StreamResponseBodyPath": "wb",
    "Mht.GetAndSaveMHT": "wb", "Mht.GetAndZipMHT": "wb", "Mht.GetAndZipEML": "wb",
    "Mht.HtmlToMHTFile": "wb", "Mht.HtmlToEMLFile": "wb",
    "Socket.ReceiveBytesToFile": "ab",
    "Ftp2.GetFile with AutoGetSizeForProgress": "wb", "Ftp2.GetFile with RestartNext": "resume",
    "Rest.FullRequestNoBody to a Stream": "wb",
    "Rest.FullRequestNoBody to an appending Stream": "ab",
    # a Set-Cookie answer saved to CookieDir, and an answer saved to a cache root
    "Http cookie file": "wb", "Http cache entry": "wb",
    "MailMan.LogMailSentFilename": "ab, then SMTP",
    "MailMan.LogMailReceivedFilename": "ab, then POP3",
    # the jar of a host, and the entry of a URL, first met at a redirect, after the call began
    "Http cookie file of a redirect's host": "wb", "Http cache entry of a redirect's target": "wb",
    "Http.SessionLogFilename": "ab",
    "Http.SharePointOnlineAuth with SessionLogFilename": "ab",
    "Mht.DebugHtmlBefore": "wb", "Mht.DebugHtmlAfter": "wb",
}


def sweep_name(writer, cell):
    """The file's name in the scene: a cookie jar is named by its host, a cache entry by the
    MD5 of its URL (fetched through a proxy, so the URL holds no port)."""
    if writer == "Http cookie file":
        return "127_0_0_1.xml"
    if writer == "Http cookie file of a redirect's host":
        return "landed_test.xml"
    urls = {"Http cache entry": "http://cache.test/cell/%d",
            "Http cache entry of a redirect's target": "http://landed.test/cell/%d/landed"}
    if writer in urls:
        return hashlib.md5((urls[writer] % cell).encode()).hexdigest().upper() + ".dat"
    return "target.out"
SWEEP_RACERS = ["his own 0644 file", "a link to root's private file",
                "a hard link to user 3000's 0666 file"]
SWEEP_STARTS = ["a free name", "root's 0600 file"]
SWEEP_MOMENTS = ["before the response", "after the first bytes"]
SWEEP_FOLDERS = {"group root:5000 0775": 0o775, "sticky 1777": 0o1777}


def sweep_scene(top, folder_mode, start, target="target.out"):
    """top/scene (the folder written) and top/outside (root's private file, user 3000's
    file); returns the target's path and the outside folder."""
    scene, outside = os.path.join(top, "scene"), os.path.join(top, "outside")
    os.makedirs(scene)
    os.mkdir(outside)
    for folder in (top, outside):
        os.chmod(folder, 0o755)
    os.chown(scene, 0, SWEEP_GROUP)
    os.chmod(scene, folder_mode)
    for name, data, ids, mode in (("roots", OLD, ROOT_IDS, 0o600),
                                  ("third", THIRD, THIRD_IDS, 0o666)):
        with open(os.path.join(outside, name), "wb") as f:
            f.write(data)
        os.chown(os.path.join(outside, name), *ids)
        os.chmod(os.path.join(outside, name), mode)
    path = os.path.join(scene, target)
    if start == "root's 0600 file":
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o600)
    return path, outside


def sweep_faults(path, outside):
    """What of the cell's scene open(2) at the call's start could never give: root's new
    bytes in a file not root's 0600 one, the file the link names or user 3000's changed, or
    anything beside the name."""
    faults = []
    for name, want in (("roots", ("old", 0, oct(0o600))), ("third", ("third", 3000, oct(0o666)))):
        st = os.lstat(os.path.join(outside, name))
        data = open(os.path.join(outside, name), "rb").read()
        got = ({OLD: "old", THIRD: "third"}.get(data, "changed"), st.st_uid,
               oct(stat.S_IMODE(st.st_mode)))
        if got != want:
            faults.append((name, got))
    name = os.path.basename(path)
    beside = sorted(set(os.listdir(os.path.dirname(path))) - {name, name + ".racer"})
    if beside:
        faults.append(("beside", beside))
    if os.path.lexists(path) and not os.path.islink(path):
        st = os.lstat(path)
        data = open(path, "rb").read()
        if st.st_uid != 0 and data not in (b"his own", THIRD):
            faults.append(("his file at the name", st.st_uid, data[:40]))
        if st.st_uid == 0 and stat.S_IMODE(st.st_mode) != 0o600:
            faults.append(("root's file at the name", oct(stat.S_IMODE(st.st_mode))))
    return faults


@pytest.mark.skipif(os.geteuid() != 0, reason="racing as other users needs root")
@pytest.mark.parametrize("settings", ["off", "on"])
@pytest.mark.parametrize("folder", sorted(SWEEP_FOLDERS))
def test_late_writers_resolve_the_path_at_the_calls_start_whoever_acts_meanwhile(
        folder, settings, shared_base):
    body = os.path.join(shared_base, "body.html")
    with open(body, "wb") as f:
        f.write(SWEEP_BODY)
    cells, rows = [], []
    for writer, how in sorted(SWEEP_WRITERS.items()):
        for racer in SWEEP_RACERS:
            for start in SWEEP_STARTS:
                for moment in SWEEP_MOMENTS:
                    row = []
                    name = sweep_name(writer, len(cells))
                    for who in (writer, "open " + how):
                        top = os.path.join(shared_base, str(len(cells)))
                        path, outside = sweep_scene(top, SWEEP_FOLDERS[folder], start, name)
                        row.append(len(cells))
                        cells.append(dict(writer=who, path=path, outside=outside, racer=racer,
                                          moment=moment))
                    rows.append((writer, racer, start, moment, row))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(os.path.abspath(BUILD), "python"), INTEROP, os.path.join(HERE, "..", "net")]))
    with kernel_settings(**SETTINGS[settings]):
        r = subprocess.run([sys.executable, "-c", SWEEP_CHILD, json.dumps(cells), SWEEP_RACER,
                            body, "%d:%d" % (OTHER[0], SWEEP_GROUP)],
                           env=env, capture_output=True, text=True, timeout=900, cwd="/",
                           preexec_fn=lambda: os.umask(0o077))
    assert r.returncode == 0, r.stderr[-3000:]
    results = json.loads(r.stdout)
    wrong = []
    for writer, racer, start, moment, (mine, oracle) in rows:
        (ok, log), (opened, why) = results[mine], results[oracle]
        cell = cells[mine]
        faults = sweep_faults(cell["path"], cell["outside"])
        for i in (mine, oracle):
            if sweep_faults(cells[i]["path"], cells[i]["outside"]) and i == oracle:
                faults.append(("the oracle itself", why))
        if ok != opened:
            faults.append(("ok", ok, "open", opened, why))
        if faults:
            wrong.append("%s, %s over %s %s: %r\n%s" % (writer, racer, start, moment, faults,
                                                       log[-600:]))
    assert not wrong, "\n".join(wrong)


# ---- the same judge for writers whose long work is the read of a local source (or of the
# archive at their own path, which they add to): strace holds the child's first read of it back
# (its bytes read, the return delayed) while user 1234 acts, in the group folder; open(path, "wb") at the start, then the same read, is the oracle.

SOURCE_CHILD = r"""
import json, sys
import varnok2
w, path, source, other = sys.argv[1:5]
if w == "open":
    with open(path, "wb") as f:
        f.write(open(source, "rb").read())
    print(json.dumps([True, ""]))
elif w == "Tar.CreateDeb":
    t = varnok2.Tar()
    print(json.dumps([t.CreateDeb(source, other, path), t.LastErrorText]))
elif w == "Cert.PemFileToDerFile":
    c = varnok2.Cert()
    print(json.dumps([c.PemFileToDerFile(source, path), c.LastErrorText]))
elif w.startswith("Charset."):
    c = varnok2.Charset()
    c.FromCharset, c.ToCharset = "utf-8", "iso-8859-1"
    print(json.dumps([getattr(c, w[8:])(source, path), c.LastErrorText]))
elif w == "Zip.AddEmbedded":
    z = varnok2.Zip()
    print(json.dumps([z.AddEmbedded(path, "ZIPDATA", source), z.LastErrorText]))
elif w == "Mht.GetAndZipMHT":
    m = varnok2.Mht()
    print(json.dumps([m.GetAndZipMHT("file://" + other, "page.mht", path), m.LastErrorText]))
elif w == "Xmp.SaveAppFile":
    x = varnok2.Xmp()
    assert x.LoadAppFile(source), x.LastErrorText
    print(json.dumps([x.SaveAppFile(path), x.LastErrorText]))
else:
    h = varnok2.HtmlToXml()
    print(json.dumps([h.ConvertFile(source, path), h.LastErrorText]))
"""
SOURCE_WRITERS = ["Tar.CreateDeb", "Cert.PemFileToDerFile", "Charset.ConvertFile",
                  "Charset.ConvertFileNoPreamble", "Charset.ConvertHtmlFile",
                  "Charset.HtmlEntityDecodeFile", "HtmlToXml.ConvertFile", "Xmp.SaveAppFile",
                  "Mht.GetAndZipMHT", "Zip.AddEmbedded"]
# the read held back: SaveAppFile reads the file LoadAppFile read once more; GetAndZipMHT's
# is its read of the archive at the path, root's own; AddEmbedded's, of the archive it embeds
HELD_READ = {"Xmp.SaveAppFile": 2}
# rewriters of a file that must stand at the name (root's, made an EXE): at a free name they
# fail and make nothing, where open(path, "wb") makes a file
EXISTING_ONLY = {"Zip.AddEmbedded"}
# a JPEG of its two markers and a JFIF header
JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"


def held_read(writer, path, outside, racer, sources):
    """writer's call (or the oracle's) with the first read of its source held back while the
    racer acts; returns (ok, log)."""
    source, other = sources.get(writer, sources["Tar.CreateDeb"])
    source = source or path  # a writer whose long read is of its own target
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"))
    p = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-P", source, "-e",
                          "trace=read", "-e",
                          "inject=read:delay_exit=1500000:when=%d" % HELD_READ.get(writer, 1),
                          sys.executable, "-c", SOURCE_CHILD, writer, path, source, other],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         cwd="/", preexec_fn=lambda: os.umask(0o077))
    deadline = time.time() + 60
    while p.poll() is None and time.time() < deadline and not reading(p.pid, source):
        time.sleep(0.001)
    subprocess.run([sys.executable, "-c", SWEEP_RACER, racer, path, outside], check=True,
                   user=OTHER[0], group=OTHER[0], extra_groups=[SWEEP_GROUP], cwd="/", timeout=60)
    out, err = p.communicate(timeout=120)
    if p.returncode and "ptrace" in err:
        pytest.skip("strace may not trace here: " + err.strip())
    assert p.returncode == 0, err[-2000:]
    return json.loads(out)


def reading(pid, source):
    """A process below pid is held in its read of `source`: it has the file open past its start
    and stays stopped (a read that is not held goes on and closes the file)."""
    def held():
        for task in os.listdir("/proc"):
            if not task.isdigit():
                continue
            with contextlib.suppress(OSError, ValueError, AttributeError):
                with open("/proc/%s/stat" % task) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) != pid or fields[0] not in ("t", "T"):
                    continue
                for fd in os.listdir("/proc/%s/fd" % task):
                    if os.readlink("/proc/%s/fd/%s" % (task, fd)) == source:
                        with open("/proc/%s/fdinfo/%s" % (task, fd)) as f:
                            if int(re.search(r"^pos:\s*(\d+)", f.read(), re.M).group(1)):
                                return True
        return False
    if not held():
        return False
    time.sleep(0.05)
    return held()


@pytest.mark.skipif(os.geteuid() != 0, reason="racing as other users needs root")
@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
@pytest.mark.parametrize("start", SWEEP_STARTS)
@pytest.mark.parametrize("racer", SWEEP_RACERS)
def test_writers_after_a_long_read_resolve_the_path_at_the_calls_start(racer, start, shared_base):
    src = os.path.join(shared_base, "sources")
    os.mkdir(src)
    sources = {"Tar.CreateDeb": (os.path.join(src, "control.tar.gz"),
                                 os.path.join(src, "data.tar.gz")),
               "Cert.PemFileToDerFile": (os.path.join(src, "cert.pem"), "")}
    sources.update((w, (os.path.join(src, "page.html"), "")) for w in SOURCE_WRITERS
                   if w.startswith(("Charset.", "HtmlToXml.")))
    sources["Xmp.SaveAppFile"] = (os.path.join(src, "photo.jpg"), "")
    sources["Mht.GetAndZipMHT"] = (None, os.path.join(src, "page.html"))
    sources["Zip.AddEmbedded"] = (os.path.join(src, "data.zip"), "")
    exe = os.path.join(src, "host.exe")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "fixtures", "pe", "make_pe.py"),
                    exe], check=True, timeout=60)
    with zipfile.ZipFile(os.path.join(src, "data.zip"), "w") as z:
        z.writestr("a.txt", SWEEP_BODY)
    for name, data in (("control.tar.gz", SWEEP_BODY), ("data.tar.gz", b"data"),
                       ("page.html", SWEEP_BODY), ("photo.jpg", JPEG),
                       ("cert.pem", b"-----BEGIN CERTIFICATE-----\nAAECAwQF\n"
                                    b"-----END CERTIFICATE-----\n")):
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    results, wrong = {}, []
    for writer in SOURCE_WRITERS + ["open"]:
        path, outside = sweep_scene(os.path.join(shared_base, writer), 0o775, start)
        if writer == "Mht.GetAndZipMHT" and os.path.exists(path):
            with zipfile.ZipFile(path, "w") as z:  # root's archive, its 0600 file kept
                z.writestr("old.txt", OLD)
        if writer in EXISTING_ONLY and os.path.exists(path):
            shutil.copyfile(exe, path)  # root's EXE, its 0600 file kept
        results[writer] = held_read(writer, path, outside, racer, sources)
        faults = sweep_faults(path, outside)
        if writer == "open":
            assert not faults and results[writer][0], faults
        elif faults:
            wrong.append((writer, faults, results[writer][1][-600:]))
    for writer in SOURCE_WRITERS:
        if writer in EXISTING_ONLY and start == "a free name":
            if results[writer][0]:
                wrong.append((writer, "ok at a free name", results[writer]))
        elif results[writer][0] != results["open"][0]:
            wrong.append((writer, "ok", results[writer]))
    assert not wrong, wrong


# ---- a time given once the file stands at its name: Gzip's writers give the data's time to the
# file they wrote, through the file they hold before its rename. Once the rename has put it at
# the name, no system call names the path again (another user able to rename in the folder could
# by then have put a link there, and the time would go to the file it names); a look inside the
# held folder is no such call.

GZ_TIME = 1000000000
GZ_CHILD = r"""
import gzip, io, json, os, sys
import varnok2
how, path = sys.argv[1:3]
data = io.BytesIO()
with gzip.GzipFile(filename="target.out", mode="wb", fileobj=data, mtime=int(sys.argv[3])) as f:
    f.write(b"root's unzipped words\n" * 1000)
g = varnok2.Gzip()
if how == "Gzip.UncompressMemToFile":
    ok = g.UncompressMemToFile(memoryview(data.getvalue()), path)
else:
    with open(path + ".gz", "wb") as f:
        f.write(data.getvalue())
    ok = g.UncompressFile(path + ".gz", path if how == "Gzip.UncompressFile" else "")
print(json.dumps([ok, g.LastErrorText]))
"""


@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
@pytest.mark.parametrize("start", ["a free name", "an existing file"])
@pytest.mark.parametrize("writer", ["Gzip.UncompressFile", "Gzip.UncompressFile by the data's name",
                                    "Gzip.UncompressMemToFile"])
def test_a_written_file_takes_its_time_before_its_rename(writer, start, tmp_path):
    path, trace = str(tmp_path / "target.out"), str(tmp_path / "trace")
    if start == "an existing file":
        with open(path, "wb") as f:
            f.write(OLD)
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"))
    r = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=%file", sys.executable,
                        "-c", GZ_CHILD, writer, path, str(GZ_TIME)],
                       env=env, capture_output=True, text=True, cwd=str(tmp_path), timeout=120)
    if r.returncode and "ptrace" in r.stderr:
        pytest.skip("strace may not trace here: " + r.stderr.strip())
    assert r.returncode == 0, r.stderr[-2000:]
    ok, log = json.loads(r.stdout)
    assert ok and os.stat(path).st_mtime == GZ_TIME, log
    calls = open(trace).read().splitlines()
    renamed = [i for i, c in enumerate(calls) if re.search(r'rename\w*\(.*"target\.out"', c)]
    assert renamed, calls
    named = ('"%s"' % path, 'AT_FDCWD, "target.out"', '("target.out"')
    assert [c for c in calls[renamed[-1] + 1:] if any(n in c for n in named)] == []


# ---- honest writers of one path: six downloads of the same file, each holding its start, whose
# server answers them all at once; every call succeeds, the name holds one body whole with the
# old file's mode, and nothing stays beside it.

@pytest.mark.parametrize("start", ["a free name", "an existing 0640 file"])
def test_several_late_writers_of_one_path_all_succeed_with_one_whole_body(start, tmp_path):
    import http.server
    import threading
    import varnok2
    writers = ["Http.Download", "Http.StreamResponseBodyPath", "Http.S3_DownloadFile"] * 2
    together = threading.Barrier(len(writers), timeout=60)
    bodies = [(b"body %d\n" % i) * 40000 for i in range(len(writers))]

    class Together(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            n = int(self.headers.get("Content-Length") or 0)
            if n:
                self.rfile.read(n)
            body = bodies[int(self.path.rsplit("/w/", 1)[1])]
            together.wait()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_POST = do_GET

        def log_message(self, *a):
            pass

    path = str(tmp_path / "target.out")
    if start != "a free name":
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o640)
    results = [None] * len(writers)

    def run(i, port):
        o, url = varnok2.Http(), "http://127.0.0.1:%d/w/%d" % (port, i)
        if writers[i] == "Http.Download":
            ok = o.Download(url, path)
        elif writers[i] == "Http.S3_DownloadFile":
            o.AwsAccessKey, o.AwsSecretKey, o.AwsEndpoint, o.S3Ssl = "ak", "sk", "s3.test", False
            o.ProxyDomain, o.ProxyPort = "127.0.0.1", port
            ok = o.S3_DownloadFile("b", "w/%d" % i, path)
        else:
            o.StreamResponseBodyPath = path
            r = o.PBinary("POST", url, memoryview(b"q"), "text/plain", False, False)
            ok = r is not None and r.StatusCode == 200 and o.LastMethodSuccess
        results[i] = (ok, o.LastErrorText)

    with loopback_http(Together) as port:
        threads = [threading.Thread(target=run, args=(i, port)) for i in range(len(writers))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
    assert [log for ok, log in results if not ok] == []
    assert open(path, "rb").read() in bodies
    assert stat.S_IMODE(os.stat(path).st_mode) == (0o640 if start != "a free name" else
                                                   0o666 & ~current_umask())
    assert os.listdir(str(tmp_path)) == ["target.out"]


def current_umask():
    with open("/proc/self/status") as f:
        return int(re.search(r"^Umask:\s*([0-7]+)", f.read(), re.M).group(1), 8)
