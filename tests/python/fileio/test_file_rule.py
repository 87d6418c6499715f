"""Every method that creates or replaces a whole named file writes beside it and renames on
success: a full disk or a transfer cut short returns False, leaves an existing file byte for
byte with its mode and nothing beside it, and names the system's cause; success puts a new
file (a new inode) in place with the replaced file's mode. The full disk is a 5 MiB tmpfs in
a mount namespace of the child's own (unshare -rm). The system calls of a replacement (strace)
show its sync before the rename; a child run as an ordinary user writes a file its folder will
not let it replace, in place."""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, "beside_writers.py")
BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build")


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
    # The tree's one syncfs covers its new name too; a tree that replaces nothing needs none.
    expected.update({"tree/old.txt": "syncfs", "tree/new.txt": "syncfs", "fresh/old.txt": None,
                     "fresh/new.txt": None})
    assert renames == expected, text
    assert len(SYNCFS.findall(text)) == 1, text


# ---- as an ordinary user, where the folder refuses a file beside the target (a read-only
# folder; another user's file in a sticky folder), a file that user may write is written in
# place, as open(path, "wb") writes it, and the log says a failure there cannot keep it

USER_CHILD = r"""
import os, sys
import varnok2

path, writer, base = sys.argv[1:4]
src = os.path.join(base, "src.bin")
if writer == "BinData.WriteFile":
    o = varnok2.BinData()
    o.AppendBinary(memoryview(open(src, "rb").read()))
    ok, log = o.WriteFile(path), ""
elif writer == "FileAccess.WriteEntireFile":
    o = varnok2.FileAccess()
    ok, log = o.WriteEntireFile(path, memoryview(open(src, "rb").read())), o.LastErrorText
elif writer == "FileAccess.FileCopy":
    o = varnok2.FileAccess()
    ok, log = o.FileCopy(src, path, False), o.LastErrorText
elif writer == "Zip.Unzip":
    o = varnok2.Zip()
    assert o.OpenZip(os.path.join(base, "entry.zip")), o.LastErrorText
    ok, log = o.Unzip(os.path.dirname(path)) == 1, o.LastErrorText
else:
    o = varnok2.SshKey()
    ok, log = o.SaveText(open(src).read(), path), o.LastErrorText
print(ok)
print(log)
"""
USER_WRITERS = ["BinData.WriteFile", "FileAccess.WriteEntireFile", "FileAccess.FileCopy",
                "Zip.Unzip", "SshKey.SaveText"]
NOBODY = 65534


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
    new = b"the new content\n" * 100
    with open(os.path.join(shared_base, "src.bin"), "wb") as f:
        f.write(new)
    with zipfile.ZipFile(os.path.join(shared_base, "entry.zip"), "w") as z:
        z.writestr("target.out", new)
    folder = os.path.join(shared_base, folder_kind)
    os.mkdir(folder)
    path = os.path.join(folder, "target.out")
    with open(path, "wb") as f:
        f.write(b"old content")
    if folder_kind == "read-only":
        owner, mode = (NOBODY, NOBODY), 0o644  # the user's own file, the folder root's 0555
        os.chmod(folder, 0o555)
    else:
        owner, mode = (1234, 1234), 0o666  # another user's file in a 1777 folder
        os.chmod(folder, 0o1777)
    os.chown(path, *owner)
    os.chmod(path, mode)
    before = os.stat(path)
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"))
    r = subprocess.run([sys.executable, "-c", USER_CHILD, path, writer, shared_base], env=env,
                       user=NOBODY, group=NOBODY, extra_groups=[], capture_output=True,
                       text=True, timeout=60, cwd="/")
    assert r.returncode == 0, r.stderr[-3000:]
    ok, _, log = r.stdout.partition("\n")
    assert ok == "True", log
    st = os.stat(path)
    assert open(path, "rb").read() == new
    assert st.st_ino == before.st_ino
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (*owner, mode)
    assert sorted(os.listdir(folder)) == ["target.out"]
    if writer != "BinData.WriteFile":  # BinData keeps no log
        assert "a failure now cannot keep the old file" in log, log
