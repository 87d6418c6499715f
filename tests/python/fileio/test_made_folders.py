"""A tree writer takes each folder it makes by its descriptor in the folder above, at once:
another user who may write that folder and swaps the one just made for his own (strace holds
the mkdir's return while he acts) gets none of root's files, and the call fails; without him
the same extract succeeds."""
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build")
OTHER, GROUP = 1234, 5000
SECRET = b"root's private words\n" * 100

CHILD = r"""
import json, sys, varnok2
writer, archive, root = sys.argv[1:4]
if writer == "Zip.Unzip":
    o = varnok2.Zip()
    assert o.OpenZip(archive), o.LastErrorText
    n = o.Unzip(root)
    print(json.dumps([n == 2, o.LastErrorText]))
elif writer == "Mht.UnpackMHTString":
    o = varnok2.Mht()
    ok = o.UnpackMHTString(open(archive).read(), root, "i.html", "")
    print(json.dumps([ok, o.LastErrorText]))
else:
    o = varnok2.Tar()
    o.UntarFromDir = root
    n = o.Untar(archive)
    print(json.dumps([n == 2, o.LastErrorText]))
"""
WRITERS = ["Zip.Unzip", "Tar.Untar", "Mht.UnpackMHTString"]
# the folder swapped: the extract's root (made by the call) or the one below it
SWAPPED = {"the root the call makes": "out", "a folder below the root": "out/sub"}
# what each writer puts below its root
WRITTEN = {"Zip.Unzip": ("sub/secret.txt", "top.txt"), "Tar.Untar": ("sub/secret.txt", "top.txt"),
           "Mht.UnpackMHTString": ("i.html",)}
WRITTEN_BELOW = {w for w, names in WRITTEN.items() if any("/" in n for n in names)}


def archives(base):
    zpath, tpath = os.path.join(base, "a.zip"), os.path.join(base, "a.tar")
    with zipfile.ZipFile(zpath, "w") as z:
        z.writestr("sub/secret.txt", SECRET)
        z.writestr("top.txt", SECRET)
    with tarfile.open(tpath, "w") as t:
        for name in ("sub/secret.txt", "top.txt"):
            info = tarfile.TarInfo(name)
            info.size = len(SECRET)
            t.addfile(info, io.BytesIO(SECRET))
    page = MIMEText("<html><body><p>%s</p></body></html>" % SECRET.decode(), "html")
    page["Content-Location"] = "http://h/x/i.html"
    mht = MIMEMultipart("related")
    mht.attach(page)
    mpath = os.path.join(base, "a.mht")
    with open(mpath, "w") as f:
        f.write(mht.as_string())
    return {"Zip.Unzip": zpath, "Tar.Untar": tpath, "Mht.UnpackMHTString": mpath}


def tracee(pid):
    """strace's child, or None before it runs."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return int(f.read().split()[0])
    except (OSError, IndexError, ValueError):
        return None


def in_mkdir(pid, dirpath):
    """The child is held in its mkdir's return (strace's delay) and the folder stands."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            number = f.read().split()[0]
    except (OSError, IndexError):
        return False
    return number in ("83", "258") and os.path.isdir(dirpath)  # mkdir, mkdirat (x86-64)


def swap(dirpath):
    """As user 1234 (group 5000): root's empty new folder goes and his own takes its name."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.setgroups([GROUP])
            os.setgid(OTHER)
            os.setuid(OTHER)
            os.rmdir(dirpath)
            os.mkdir(dirpath, 0o777)
            os.chmod(dirpath, 0o777)
            code = 0
        finally:
            os._exit(code)
    return os.waitpid(pid, 0)[1] == 0


def run(writer, archive, root, swapped=None):
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"),
               PYTHONDONTWRITEBYTECODE="1")
    cmd = [sys.executable, "-c", CHILD, writer, archive, root]
    if swapped:
        cmd = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=mkdir,mkdirat", "-e",
               "inject=mkdir,mkdirat:delay_exit=2000000:when=1"] + cmd
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, cwd="/", preexec_fn=lambda: os.umask(0o077))
    caught = False
    if swapped:
        deadline, child = time.time() + 60, None
        while p.poll() is None and time.time() < deadline:
            child = tracee(p.pid)  # strace may first run a short-lived child of its own
            if child and in_mkdir(child, swapped):
                break
            time.sleep(0.0005)
        if child and p.poll() is None:
            # A stop sent while the mkdir is held lands as it returns, before the child's
            # next system call: the swap then comes in the gap however long it takes.
            os.kill(child, signal.SIGSTOP)
            caught = in_mkdir(child, swapped) and swap(swapped)
            os.kill(child, signal.SIGCONT)
    out, err = p.communicate(timeout=120)
    if p.returncode and "ptrace" in err:
        pytest.skip("strace may not trace here: " + err.strip()[-300:])
    assert p.returncode == 0, err[-2000:]
    ok, log = json.loads(out)
    return ok, log, caught


@pytest.fixture
def group_folder():
    """A folder root:5000 0775 under /tmp that user 1234 (in group 5000) may write."""
    top = tempfile.mkdtemp(prefix="vn_made_")
    os.chmod(top, 0o755)
    scene = os.path.join(top, "scene")
    os.mkdir(scene)
    os.chown(scene, 0, GROUP)
    os.chmod(scene, 0o775)
    yield top, scene
    shutil.rmtree(top, ignore_errors=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="acting as another user needs root")
@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
# (the page of an MHT is written into its root: no folder below it is made)
@pytest.mark.parametrize("writer,swapped", [(w, f) for w in WRITERS for f in sorted(SWAPPED)
                                            if w in WRITTEN_BELOW or f == "the root the call makes"])
def test_a_folder_swapped_right_after_its_mkdir_gets_nothing_and_fails_the_call(
        writer, swapped, group_folder):
    top, scene = group_folder
    archive = archives(top)[writer]
    rel = SWAPPED[swapped]
    for attempt in range(3):
        root = os.path.join(scene, str(attempt), "out")
        os.mkdir(os.path.dirname(root))
        os.chown(os.path.dirname(root), 0, GROUP)
        os.chmod(os.path.dirname(root), 0o775)
        if rel != "out":
            # the folder below is made in the root, which user 1234 may write too
            os.mkdir(root)
            os.chown(root, 0, GROUP)
            os.chmod(root, 0o775)
        target = os.path.join(os.path.dirname(root), rel)
        ok, log, caught = run(writer, archive, root, target)
        if not caught:
            continue  # the mkdir was not seen while it was held: again
        his = os.stat(target)
        assert (his.st_uid, os.listdir(target)) == (OTHER, []), log[-1500:]
        assert not ok, log[-1500:]
        return
    raise AssertionError("the mkdir was never seen while it was held")


@pytest.mark.parametrize("writer", WRITERS)
def test_an_extract_into_folders_it_makes_writes_every_file(writer, tmp_path):
    archive = archives(str(tmp_path))[writer]
    root = str(tmp_path / "new" / "out")
    ok, log, _ = run(writer, archive, root)
    assert ok, log[-1500:]
    for name in WRITTEN[writer]:
        assert b"root's private words" in open(os.path.join(root, name), "rb").read()
