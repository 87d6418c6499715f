"""A tree writer takes each folder it makes by its descriptor in the folder above, at once:
another user who may write that folder and swaps the one just made for his own (strace holds
the mkdir's return while he acts) gets none of root's files, and the call fails; without him
the same extract succeeds."""
import contextlib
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
ABOVE = {"root's": 0, "user 3000's": 3000}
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


def child_result(p):
    """The child's (ok, log), once it is done."""
    out, err = p.communicate(timeout=120)
    if p.returncode and "ptrace" in err:
        pytest.skip("strace may not trace here: " + err.strip()[-300:])
    assert p.returncode == 0, err[-2000:]
    return tuple(json.loads(out))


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
    return child_result(p) + (caught,)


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
# whose group folder the new one is made in: root's, or a third user's (who is neither the
# process nor the racer: his folder's owner is no reason to take the racer's)
@pytest.mark.parametrize("above", sorted(ABOVE))
def test_a_folder_swapped_right_after_its_mkdir_gets_nothing_and_fails_the_call(
        writer, swapped, above, group_folder):
    top, scene = group_folder
    archive = archives(top)[writer]
    rel = SWAPPED[swapped]
    owner = ABOVE[above]
    for attempt in range(3):
        root = os.path.join(scene, str(attempt), "out")
        os.mkdir(os.path.dirname(root))
        os.chown(os.path.dirname(root), owner, GROUP)
        os.chmod(os.path.dirname(root), 0o775)
        if rel != "out":
            # the folder below is made in the root, which user 1234 may write too
            os.mkdir(root)
            os.chown(root, owner, GROUP)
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


@contextlib.contextmanager
def forced_owner_view(base, uid):
    """A bindfs view of a root-owned folder where every node shows as user `uid`'s, as a mount
    that forces one owner (vfat uid=, a FUSE view) gives the folders the process makes."""
    if os.geteuid() != 0:
        pytest.skip("mounting needs root")
    if not shutil.which("bindfs") or not os.path.exists("/dev/fuse"):
        pytest.skip("bindfs or FUSE (/dev/fuse) is not available")
    src, view = os.path.join(base, "src"), os.path.join(base, "view")
    os.mkdir(src)
    os.mkdir(view)
    done = subprocess.run(["bindfs", "--force-user=%d" % uid, "--force-group=%d" % uid, src,
                           view], capture_output=True)
    if done.returncode != 0:
        pytest.skip("FUSE mounts are refused here: %s" % done.stderr.decode().strip())
    try:
        yield view
    finally:
        subprocess.run(["fusermount", "-u", "-z", view], check=False)


@pytest.mark.parametrize("writer", WRITERS)
def test_an_extract_on_a_mount_that_forces_the_owner_makes_its_folders_as_before(writer,
                                                                                 tmp_path):
    """The folders the call makes belong to the mount's owner, not the process: they are the
    folder above's owner's, which the gap's check accepts."""
    archive = archives(str(tmp_path))[writer]
    with forced_owner_view(str(tmp_path), OTHER) as view:
        root = os.path.join(view, "new", "out")
        ok, log, _ = run(writer, archive, root)
        assert ok, log[-1500:]
        assert os.stat(root).st_uid == OTHER
        for name in WRITTEN[writer]:
            assert b"root's private words" in open(os.path.join(root, name), "rb").read()


MHT_PARTS = r"""
import json, sys, varnok2
o = varnok2.Mht()
ok = o.UnpackMHTString(open(sys.argv[1]).read(), sys.argv[2], "i.html", "parts")
print(json.dumps([ok, o.LastErrorText]))
"""


def mht_with_a_part(path):
    from email.mime.image import MIMEImage
    page = MIMEText("<html><body><img src='a.png'></body></html>", "html")
    page["Content-Location"] = "http://h/x/i.html"
    image = MIMEImage(b"\x89PNG\r\n\x1a\n" + SECRET, "png")
    image["Content-Location"] = "http://h/x/a.png"
    mht = MIMEMultipart("related")
    mht.attach(page)
    mht.attach(image)
    with open(path, "w") as f:
        f.write(mht.as_string())


def staged_parts(folder):
    try:
        return [n for n in os.listdir(folder) if n.endswith(".part")]
    except OSError:
        return []


def in_syscall(pid, number):
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0] == number
    except (OSError, IndexError):
        return False


UNLINKAT, RENAMEAT2 = "263", "316"  # x86-64


def held_unpack(archive, root, call, number, when, ready, act):
    """The MHT unpack of `archive` into `root` (its parts in parts/), strace holding the
    `when`th `call` at its entry: once the child is held there and ready() holds, act() runs
    while the call has not acted yet. (ok, log, caught): caught says act() came in time."""
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(BUILD), "python"),
               PYTHONDONTWRITEBYTECODE="1")
    cmd = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
           "inject=%s:delay_enter=3000000:when=%d" % (call, when), sys.executable, "-c",
           MHT_PARTS, archive, root]
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, cwd="/")
    caught, deadline = False, time.time() + 60
    while p.poll() is None and time.time() < deadline:
        child = tracee(p.pid)
        if child and in_syscall(child, number) and ready():
            act()
            caught = in_syscall(child, number) and ready(after=True)
            break
        time.sleep(0.0005)
    return child_result(p) + (caught,)


@pytest.mark.skipif(os.geteuid() != 0, reason="acting as another user needs root")
@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
def test_a_failed_unpack_removes_only_the_parts_folder_it_made_never_one_put_at_its_name(
        tmp_path):
    """The unpack makes out/parts and stages its part there; the page cannot be written (a
    folder holds its name), so the call takes back what it made. While it removes the staged
    part (strace holds that unlinkat), the folder it made is moved away and another user's
    empty folder takes its name: that one is not the call's and stays."""
    archive = str(tmp_path / "a.mht")
    mht_with_a_part(archive)
    for attempt in range(3):
        root = tmp_path / str(attempt) / "out"
        os.makedirs(str(root / "i.html" / "kept"))
        parts, away = str(root / "parts"), str(root / "away")

        def swap_parts():
            os.rename(parts, away)
            os.mkdir(parts)
            os.chown(parts, OTHER, OTHER)

        # held in the staged part's removal, before the cleanup's walk to the folders
        ok, log, caught = held_unpack(
            archive, str(root), "unlinkat", UNLINKAT, 1,
            lambda after=False: bool(staged_parts(away if after else parts)), swap_parts)
        assert not ok, log[-1500:]
        if not caught:
            continue  # the unlinkat was not seen while it was held: again
        assert os.path.isdir(parts) and os.stat(parts).st_uid == OTHER, log[-1500:]
        assert os.listdir(str(root / "i.html")) == ["kept"]
        return
    raise AssertionError("the staged part's removal was never seen while it was held")


@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
@pytest.mark.parametrize("replaced", [True, False], ids=["his file replaced the part",
                                                         "the part stands"])
def test_a_failed_unpack_takes_back_a_part_it_named_never_a_file_put_at_that_name(
        tmp_path, replaced):
    """The unpack's part took its name (parts/a.png); the page's rename is held (strace) while
    a folder comes to the page's name, so that rename fails and the call takes back the
    names it gave. Where another writer replaced the part with his own file meanwhile, his
    file is not the call's and stays; the call's own part goes, and the folder it made."""
    archive = str(tmp_path / "a.mht")
    mht_with_a_part(archive)
    for attempt in range(3):
        root = tmp_path / str(attempt) / "out"
        part, page = str(root / "parts" / "a.png"), str(root / "i.html")

        def ready(after=False):
            # the part named, the page still staged beside its name
            return os.path.exists(part) and (after or not os.path.exists(page)) and \
                bool(staged_parts(str(root)))

        def meddle():
            if replaced:
                with open(part + ".his", "wb") as f:
                    f.write(b"his own picture")
                os.rename(part + ".his", part)
            os.makedirs(os.path.join(page, "kept"))

        ok, log, caught = held_unpack(archive, str(root), "renameat2", RENAMEAT2, 2, ready,
                                      meddle)
        assert not ok, log[-1500:]
        if not caught:
            continue  # the page's rename was not seen while it was held: again
        if replaced:
            with open(part, "rb") as f:
                assert f.read() == b"his own picture", log[-1500:]
        else:
            assert not os.path.exists(os.path.dirname(part)), log[-1500:]
        return
    raise AssertionError("the page's rename was never seen while it was held")
