"""How a replacement takes its name. Several writers of one path (threads with objects of their
own, processes) all succeed, every read sees one writer's whole content, and the file ends as
one writer's last call left it, with nothing beside; a racer that moves the temporary file away,
puts another at its name or replaces the name meanwhile never makes a call's result disagree
with the file. A replacement has exactly its old file's access ACL, whatever default ACL its
folder has; a name free when the write began stays the writer's when another user creates it
meanwhile (Http.Download, Zip.Unzip, Tar.Untar), and a node put at an existing name during the
write (another user's file, a hard link to a third user's) hands its placer nothing: the
replacement keeps the owner, group, mode and ACL of the file the write began with (a later
file of its owner may give its newer mode; a name left empty is written as free). A replacement in an append-only folder leaves
no copy beside the file, and a tree writer whose folder is swapped for a link during its run
writes nothing through the link."""
import contextlib
import ctypes
import http.server
import io
import json
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import types
import zipfile

import pytest

from writer_helpers import TEST_ACL, kernel_settings, loopback_http

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build")
PYPATH = os.path.join(os.path.abspath(BUILD), "python")
RUN_SECONDS = 2.0
PLANTER = (1234, 1234)
SHARED_GROUP = 2345

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root")


def content(tag):
    """A tag's content: the tag line, then 48 KiB drawn from it, so a read that mixes two
    writers' bytes, or cuts one, is seen."""
    head = (tag + "\n").encode()
    return head + (head * (49152 // len(head) + 1))[:49152]


def tag_of(data):
    """The tag of a whole content, else None."""
    tag = data.split(b"\n", 1)[0].decode(errors="replace")
    return tag if data == content(tag) else None


class _Handler(http.server.BaseHTTPRequestHandler):
    hold = None  # an Event a body waits for half way, when set up

    def do_GET(self):
        body = content(self.path.strip("/"))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if _Handler.hold is not None:
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            _Handler.hold.wait(20)
            body = body[len(body) // 2:]
        self.wfile.write(body)

    def log_message(self, *a):
        pass


@pytest.fixture(scope="module")
def http_port():
    with loopback_http(_Handler) as port:
        yield port


# What a writer does, in this process or a child: (ok, log) for writing `tag` at `path`.
WRITE = '''
import varnok2, os
def content(tag):
    head = (tag + "\\n").encode()
    return head + (head * (49152 // len(head) + 1))[:49152]
def write(writer, path, tag, port=0):
    data = content(tag)
    if writer == "FileAccess.WriteEntireFile":
        o = varnok2.FileAccess()
        return o.WriteEntireFile(path, memoryview(data)), o
    if writer == "BinData.WriteFile":
        o = varnok2.BinData()
        o.AppendBinary(memoryview(data))
        return o.WriteFile(path), o
    if writer == "Http.Download":
        o = varnok2.Http()
        return o.Download("http://127.0.0.1:%d/%s" % (port, tag), path), o
    if writer == "FileAccess.FileCopy":
        src = path + ".src"
        o = varnok2.FileAccess()
        return o.FileCopy(src, path, False), o
    if writer == "Zip.Unzip":
        o = varnok2.Zip()
        assert o.OpenZip(path + ".zip"), o.LastErrorText
        return o.Unzip(os.path.dirname(path)) == 1, o
    raise ValueError(writer)
'''
exec(WRITE)  # noqa: S102 - the same writers in this process

# A child that writes for RUN_SECONDS and prints its calls: [tag, ok, returned at].
CHILD = WRITE + '''
import json, sys, time
writer, path, name, port, seconds = sys.argv[1:6]
calls, end, n = [], time.time() + float(seconds), 0
while time.time() < end:
    tag = "%s-%d" % (name, n)
    ok, o = write(writer, path, tag, int(port))
    calls.append((tag, ok, time.time(), "" if ok else o.LastErrorText[-1500:]))
    n += 1
print(json.dumps(calls))
'''

CONCURRENT_WRITERS = ["FileAccess.WriteEntireFile", "BinData.WriteFile", "Http.Download"]


def run_threads(writer, path, port, count):
    calls, lock = [], threading.Lock()

    def loop(name):
        end, n = time.time() + RUN_SECONDS, 0
        while time.time() < end:
            tag = "%s-%d" % (name, n)
            ok, o = write(writer, path, tag, port)
            with lock:
                calls.append((tag, ok, time.time(), "" if ok else o.LastErrorText[-1500:]))
            n += 1

    threads = [threading.Thread(target=loop, args=("t%d" % i,)) for i in range(count)]
    for t in threads:
        t.start()
    return threads, calls


def run_processes(writer, path, port, count):
    env = dict(os.environ, PYTHONPATH=PYPATH)
    return [subprocess.Popen([sys.executable, "-c", CHILD, writer, path, "p%d" % i, str(port),
                              str(RUN_SECONDS)], env=env, stdout=subprocess.PIPE, text=True)
            for i in range(count)]


@pytest.mark.parametrize("kind,count", [("threads", 4), ("processes", 2)])
@pytest.mark.parametrize("writer", CONCURRENT_WRITERS)
def test_writers_of_one_path_all_succeed_and_the_last_stays(writer, kind, count, tmp_path,
                                                            http_port):
    path = str(tmp_path / "shared.dat")
    with open(path, "wb") as f:
        f.write(content("old"))
    os.chmod(path, 0o640)
    reads, stop = [], threading.Event()

    def reader():
        while not stop.is_set():
            with contextlib.suppress(FileNotFoundError):
                with open(path, "rb") as f:
                    reads.append(f.read())

    watcher = threading.Thread(target=reader)
    watcher.start()
    try:
        if kind == "threads":
            threads, calls = run_threads(writer, path, http_port, count)
            for t in threads:
                t.join(60)
        else:
            procs = run_processes(writer, path, http_port, count)
            calls = []
            for p in procs:
                out, _ = p.communicate(timeout=60)
                assert p.returncode == 0
                calls += [tuple(c) for c in json.loads(out)]
    finally:
        stop.set()
        watcher.join(10)
    failed = [c for c in calls if not c[1]]
    assert not failed, (len(failed), len(calls), failed[:2])
    assert len(calls) > 20, len(calls)
    assert reads
    torn = [r[:40] for r in reads if tag_of(r) is None]
    assert not torn, torn[:3]
    # Each writer's calls follow one another: the file holds the last call of one of them.
    last = {}
    for tag, _, at, _ in sorted(calls, key=lambda c: c[2]):
        last[tag.rsplit("-", 1)[0]] = tag
    final = open(path, "rb").read()
    assert tag_of(final) in last.values()
    assert os.listdir(tmp_path) == ["shared.dat"]
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640


def test_a_tree_writer_beside_a_program_rewriting_one_of_its_files_places_every_file(tmp_path):
    names = ["f%03d" % i for i in range(400)]
    archive = str(tmp_path / "tree.zip")
    with zipfile.ZipFile(archive, "w") as z:
        for n in names:
            z.writestr(n, content("zip " + n))
    dest = tmp_path / "dest"
    dest.mkdir()
    for n in names:
        (dest / n).write_bytes(content("old " + n))
    stop, rewrites = threading.Event(), [0]

    def rewrite():
        # Another program's own replacement of f007, again and again.
        while not stop.is_set():
            temp = str(dest / ".other.tmp")
            with open(temp, "wb") as f:
                f.write(content("other %d" % rewrites[0]))
            os.replace(temp, str(dest / "f007"))
            rewrites[0] += 1

    t = threading.Thread(target=rewrite)
    t.start()
    try:
        for _ in range(5):
            o = varnok2.Zip()
            assert o.OpenZip(archive), o.LastErrorText
            assert o.Unzip(str(dest)) == len(names), o.LastErrorText
    finally:
        stop.set()
        t.join(10)
    assert rewrites[0] > 0
    for n in names:
        got = tag_of((dest / n).read_bytes())
        assert got == "zip " + n or (n == "f007" and got.startswith("other")), (n, got)
    assert sorted(os.listdir(dest)) == names


# ---- a racer in the folder: the result of every call agrees with the file

def race_move_temp(folder, away, n, planted):
    for name in os.listdir(folder):
        if name.endswith(".part"):
            with contextlib.suppress(OSError):
                os.rename(os.path.join(folder, name), os.path.join(away, "%d-%s" % (n, name)))


def race_put_other_at_temp(folder, away, n, planted):
    for name in os.listdir(folder):
        if name.endswith(".part") and name not in planted:
            with contextlib.suppress(OSError):
                os.rename(os.path.join(folder, name), os.path.join(away, "%d-%s" % (n, name)))
                with open(os.path.join(folder, name), "xb") as f:
                    f.write(content("racer-%d" % n))
                planted.add(name)


def race_swap_name(folder, away, n, planted):
    other = os.path.join(away, "racer-%d" % n)
    with open(other, "wb") as f:
        f.write(content("racer-%d" % n))
    os.rename(other, os.path.join(folder, "target.dat"))


# Another user, a member of the folder's group, renames his own 0644 file over the name while
# a call writes: for each call number read, once he sees its temporary file (after the call's
# look at the name, so the call begins with root's file), until the test says it returned.
OTHER_USER_SWAPS = r"""
import os, sys, time
folder, away = sys.argv[1], sys.argv[2]
for line in sys.stdin:
    n = int(line)
    stop, swapped, deadline = os.path.join(away, "stop-%d" % n), False, time.time() + 30
    while not swapped and not os.path.exists(stop) and time.time() < deadline:
        if any(x.endswith(".part") for x in os.listdir(folder)):
            other = os.path.join(away, "racer-%d" % n)
            tag = ("racer-%d\n" % n).encode()
            with open(other, "wb") as f:
                f.write(tag + (tag * (49152 // len(tag) + 1))[:49152])
            os.chmod(other, 0o644)
            os.rename(other, os.path.join(folder, "target.dat"))
            swapped = True
    print("swapped" if swapped else "missed", flush=True)
"""


class OtherUserRacer:
    """The racer above, in lock-step with the calls: before(n) puts root's 0600 file back at
    the name and lets the racer watch call n; after(n) waits until he is done with it."""

    def __init__(self, folder, away):
        self.path, self.away, self.swaps = os.path.join(folder, "target.dat"), away, 0
        self.proc = subprocess.Popen([sys.executable, "-c", OTHER_USER_SWAPS, folder, away],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     user=PLANTER[0], group=PLANTER[1],
                                     extra_groups=[SHARED_GROUP], cwd="/")

    def before(self, n):
        with open(self.path + ".root", "wb") as f:
            f.write(content("old"))
        os.chmod(self.path + ".root", 0o600)
        os.replace(self.path + ".root", self.path)
        self.proc.stdin.write("%d\n" % n)
        self.proc.stdin.flush()

    def after(self, n):
        open(os.path.join(self.away, "stop-%d" % n), "w").close()
        line = self.proc.stdout.readline().strip()
        assert line in ("swapped", "missed"), line
        self.swaps += line == "swapped"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


RACERS = {"moves the temporary away": race_move_temp,
          "puts another file at the temporary's name": race_put_other_at_temp,
          "replaces the name": race_swap_name,
          "another user replaces the name": None}
OTHER_USER_RACERS = {"another user replaces the name"}


@pytest.mark.parametrize("racer", sorted(RACERS))
@pytest.mark.parametrize("writer", CONCURRENT_WRITERS)
def test_a_racer_never_makes_a_result_disagree_with_the_file(writer, racer, tmp_path, http_port,
                                                             shared_base):
    other_user = racer in OTHER_USER_RACERS
    if other_user and os.geteuid() != 0:
        pytest.skip("racing as another user needs root")
    top = shared_base if other_user else str(tmp_path)
    folder, away = os.path.join(top, "d"), os.path.join(top, "away")
    os.mkdir(folder)
    os.mkdir(away)
    path = os.path.join(folder, "target.dat")
    with open(path, "wb") as f:
        f.write(content("old"))
    if other_user:
        # root's 0600 file in a root:SHARED_GROUP 0775 folder; the racer's files wait in his own
        os.chown(folder, 0, SHARED_GROUP)
        os.chmod(folder, 0o775)
        os.chown(away, *PLANTER)
        os.chmod(path, 0o600)
    stop, planted = threading.Event(), set()

    def race():
        n = 0
        while not stop.is_set():
            RACERS[racer](str(folder), str(away), n, planted)
            n += 1

    t = threading.Thread(target=race)
    lockstep = OtherUserRacer(folder, away) if other_user else None
    if not other_user:
        t.start()
    wrong, results = [], []
    try:
        end, n = time.time() + RUN_SECONDS, 0
        while time.time() < end:
            tag = "w-%d" % n
            if lockstep:
                lockstep.before(n)
            ok, _ = write(writer, path, tag, http_port)
            if lockstep:
                lockstep.after(n)
            with contextlib.suppress(FileNotFoundError):
                now = tag_of(open(path, "rb").read())
                st = os.stat(path)
                # A call that began with root's 0600 file never leaves its bytes another
                # user's, nor wider.
                if other_user and not (now or "").startswith("racer") and (
                        st.st_uid, stat.S_IMODE(st.st_mode)) != (0, 0o600):
                    wrong.append((tag, ok, now, st.st_uid, oct(st.st_mode)))
                # False: the call's bytes are not at the name. True: they reached it (the racer
                # may have replaced them since, with its own), and were not moved away.
                if not ok and now == tag:
                    wrong.append((tag, ok, now))
                if ok and now != tag and not (now or "").startswith("racer"):
                    wrong.append((tag, ok, now))
            results.append((tag, ok))
            n += 1
    finally:
        stop.set()
        if lockstep:
            lockstep.close()
        else:
            t.join(10)
    assert not wrong, wrong[:5]
    placed = {t for t, ok in results if ok}
    moved = {tag_of(open(os.path.join(away, x), "rb").read()) for x in os.listdir(away)}
    assert not (placed & moved), sorted(placed & moved)[:5]
    assert len(results) > 20
    # Beside the name only what the racer put there, no call's own temporary file. A file the
    # racer put at a temporary's name in the instant before its rename is what that rename
    # moves (no rename is conditional): that call then says False, its bytes not at the name.
    beside = [x for x in os.listdir(folder) if x.startswith(".target.dat")]
    assert all(tag_of(open(os.path.join(folder, x), "rb").read()).startswith("racer")
               for x in beside), beside
    assert set(beside) <= planted
    assert len(planted - set(beside)) <= len(results) - len(placed)


# ---- ACLs

def acl_of(path):
    return subprocess.run(["getfacl", "-cp", "--omit-header", path], capture_output=True,
                          text=True, check=True).stdout


def user_reads(user, path, groups=()):
    """What `user` reads at `path` (None: refused)."""
    r = subprocess.run([sys.executable, "-c",
                        "import sys\ntry:\n    sys.stdout.write(open(sys.argv[1], 'rb').read()"
                        "[:40].decode(errors='replace'))\nexcept PermissionError:\n"
                        "    sys.stdout.write('<refused>')", path],
                       capture_output=True, text=True, user=user[0], group=user[1],
                       extra_groups=list(groups), cwd="/", timeout=30)
    assert r.returncode == 0, r.stderr
    return None if r.stdout == "<refused>" else r.stdout


@pytest.fixture
def shared_base():
    """A folder under /tmp another user can reach."""
    base = tempfile.mkdtemp(prefix="vn_commit_")
    os.chmod(base, 0o755)
    yield base
    shutil.rmtree(base, ignore_errors=True)


def sources_for(path, tag):
    """What FileCopy and Zip.Unzip read for `path`: path.src and path.zip."""
    with open(path + ".src", "wb") as f:
        f.write(content(tag))
    os.chmod(path + ".src", 0o640)
    with zipfile.ZipFile(path + ".zip", "w") as z:
        info = zipfile.ZipInfo(os.path.basename(path))
        info.external_attr = 0o640 << 16
        z.writestr(info, content(tag))


ACL_WRITERS = ["BinData.WriteFile", "FileAccess.WriteEntireFile", "FileAccess.FileCopy",
               "Zip.Unzip"]


@needs_root
@pytest.mark.skipif(not shutil.which("setfacl"), reason="needs setfacl (Debian's acl)")
@pytest.mark.parametrize("writer", ACL_WRITERS)
def test_a_replacement_keeps_exactly_its_old_files_acl(writer, shared_base):
    folder = os.path.join(shared_base, "acl")
    os.mkdir(folder)
    os.chmod(folder, 0o755)
    subprocess.run(["setfacl", "-d", "-m", "u:1234:rw", folder], check=True)
    plain, own, fresh = (os.path.join(folder, n) for n in ("plain.out", "own.out", "new.out"))
    for p in (plain, own):
        with open(p, "wb") as f:
            f.write(content("old"))
        subprocess.run(["setfacl", "-b", p], check=True)  # the folder's default goes
        os.chmod(p, 0o640)
    os.setxattr(own, "system.posix_acl_access", TEST_ACL)
    before = {p: acl_of(p) for p in (plain, own)}
    assert user_reads(PLANTER, plain) is None
    # What a creating open gives a new name there, beside it.
    with open(os.path.join(folder, "by-open"), "wb"):
        pass
    for p in (plain, own, fresh):
        sources_for(p, "new " + os.path.basename(p))
        ok, o = write(writer, p, "new " + os.path.basename(p))
        assert ok, o.LastErrorText
        assert tag_of(open(p, "rb").read()) == "new " + os.path.basename(p)
    for p in (plain, own):
        assert acl_of(p) == before[p], p
        assert stat.S_IMODE(os.stat(p).st_mode) == 0o640
    assert user_reads(PLANTER, plain) is None
    assert "system.posix_acl_access" not in os.listxattr(plain)
    assert os.getxattr(own, "system.posix_acl_access") == TEST_ACL
    # A new name has the folder's default ACL, as a creating open's file has.
    if writer not in ("FileAccess.FileCopy", "Zip.Unzip"):  # those give the source's mode
        assert acl_of(fresh) == acl_of(os.path.join(folder, "by-open"))
    assert "user:1234:rw" in acl_of(fresh)


# ---- a free name taken during the write

def stalled_download(port, path, plant):
    """Http.Download to `path`, its body held half way while `plant()` runs."""
    _Handler.hold = threading.Event()
    result = {}

    def run():
        result["ok"], result["o"] = write("Http.Download", path, "root-report", port)

    t = threading.Thread(target=run)
    t.start()
    try:
        folder, name = os.path.split(path)
        deadline = time.time() + 20
        while not any(n.startswith("." + name) for n in os.listdir(folder)):
            assert time.time() < deadline, "no temporary file appeared"
            time.sleep(0.01)
        plant()
    finally:
        _Handler.hold.set()
        t.join(30)
        _Handler.hold = None
    return result["ok"], result["o"]


def run_when(run, folder, seen, act):
    """run() (a tree writer's call: its count and object), calling act() once seen(the names
    in `folder`) holds during the run (skipped when the run ends first)."""
    done = threading.Event()

    def watch():
        deadline = time.time() + 20
        while time.time() < deadline:
            with contextlib.suppress(FileNotFoundError):
                if seen(os.listdir(folder)):
                    act()
                    done.set()
                    return
            time.sleep(0.0005)

    t = threading.Thread(target=watch)
    t.start()
    n, o = run()
    t.join(30)
    if not done.is_set():
        pytest.skip("the run ended before the scene could be set")
    return n, o


def unzip(archive, into):
    def run():
        o = varnok2.Zip()
        assert o.OpenZip(archive), o.LastErrorText
        return o.Unzip(into), o
    return run


def untar(archive, into):
    def run():
        o = varnok2.Tar()
        o.UntarFromDir = into
        return o.Untar(archive), o
    return run


MORE = 1500  # entries after the planted one, so that the run lasts


def stalled_tree(port, path, plant, kind):
    """A tree writer whose first entry is `path`'s name (0600, root's), run in a child that is
    stopped once that entry's temporary file is there, for plant() to run before the run's
    renames: a busy machine cannot let the run end before the scene is set."""
    folder, name = os.path.split(path)
    archive = os.path.join(os.path.dirname(folder), "planted." + kind)
    if kind == "zip":
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr(name, content("root-report"))
            for i in range(MORE):
                z.writestr("more/%04d" % i, b"x" * 2000)
    else:
        with tarfile.open(archive, "w") as t:
            for n, data in [(name, content("root-report"))] + [
                    ("more/%04d" % i, b"x" * 2000) for i in range(MORE)]:
                info = tarfile.TarInfo(n)
                info.size, info.mode, info.uid, info.gid = len(data), 0o600, 0, 0
                t.addfile(info, io.BytesIO(data))
    existed = os.path.lexists(path)

    def reset(p):
        if existed:
            put_report(p)
        elif os.path.lexists(p):
            os.unlink(p)
    ok, log = stopped_child("Zip.Unzip" if kind == "zip" else "Tar.Untar", path, plant,
                            [archive, str(MORE + 1)], reset)
    return ok, types.SimpleNamespace(LastErrorText=log)


PLANT_ROUTES = {
    "Http.Download": stalled_download,
    "Zip.Unzip": lambda *a: stalled_tree(*a, kind="zip"),
    "Tar.Untar": lambda *a: stalled_tree(*a, kind="tar"),
}


@needs_root
@pytest.mark.parametrize("folder_kind", ["root 1777", "group 0775"])
@pytest.mark.parametrize("route", sorted(PLANT_ROUTES))
def test_a_free_name_planted_meanwhile_gives_the_planter_nothing(route, folder_kind,
                                                                  shared_base, http_port):
    folder = os.path.join(shared_base, "shared")
    os.mkdir(folder)
    if folder_kind == "root 1777":
        os.chmod(folder, 0o1777)
        groups = ()
    else:
        os.chown(folder, 0, SHARED_GROUP)
        os.chmod(folder, 0o775)
        groups = (SHARED_GROUP,)
    path = os.path.join(folder, "report.txt")

    def plant():
        code = ("import os,sys\nfd=os.open(sys.argv[1],os.O_WRONLY|os.O_CREAT|os.O_EXCL,0o600)\n"
                "os.write(fd,b'planted')")
        subprocess.run([sys.executable, "-c", code, path], check=True, user=PLANTER[0],
                       group=PLANTER[1], extra_groups=list(groups), cwd="/", timeout=30)

    mask = os.umask(0o077)
    try:
        with kernel_settings(protected_regular=0):
            ok, o = PLANT_ROUTES[route](http_port, path, plant)
    finally:
        os.umask(mask)
    assert ok, o.LastErrorText
    st = os.stat(path)
    assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (0, 0o600)
    assert tag_of(open(path, "rb").read()) == "root-report"
    assert user_reads(PLANTER, path, groups) is None


# ---- a node put at an existing name during the write: root rewrites his 0600 report.txt
# (group SHARED_GROUP) in a root:SHARED_GROUP 0775 folder while something else is put at the
# name. The replacement takes the owner, group, mode and ACL of the file the write began with,
# as open(2) at the call's start would have written into it; a later file of the same owner
# with one name (an honest rewrite) may give its newer mode, any other node gives nothing.

THIRD = (3000, 3000)
SWAP_SIZE = 600  # copies of a 48 KiB content: a write long enough to be caught part way

# A writer run in a child, so that it can be stopped while its temporary file is written:
# argv writer, path, tag; the content is content(tag) * SWAP_SIZE (its JSON or XML text).
SWAP_CHILD = WRITE + r"""
import sys
writer, path, tag = sys.argv[1:4]
text = content(tag).decode() * SWAP_SIZE
if writer == "JsonObject.WriteFile":
    o = varnok2.JsonObject()
    o.UpdateString("d", text)
    ok = o.WriteFile(path)
elif writer == "Xml.SaveXml":
    o = varnok2.Xml()
    o.Tag = "d"
    o.Content = text
    ok = o.SaveXml(path)
elif writer == "FileAccess.FileCopy":
    ok, o = write(writer, path, tag)
elif writer in ("Zip.Unzip", "Tar.Untar"):
    archive, count = sys.argv[4], int(sys.argv[5])
    into = os.path.dirname(path)
    if writer == "Zip.Unzip":
        o = varnok2.Zip()
        assert o.OpenZip(archive), o.LastErrorText
        ok = o.Unzip(into) == count
    else:
        o = varnok2.Tar()
        o.UntarFromDir = into
        ok = o.Untar(archive) == count
else:
    o = varnok2.BinData() if writer == "BinData.WriteFile" else varnok2.FileAccess()
    data = memoryview(text.encode())
    if writer == "BinData.WriteFile":
        o.AppendBinary(data)
        ok = o.WriteFile(path)
    else:
        ok = o.WriteEntireFile(path, data)
print(json.dumps([ok, "" if ok else o.LastErrorText[-2000:]]))
""".replace("SWAP_SIZE", str(SWAP_SIZE))


def stopped_child(writer, path, swap, more=(), reset=None):
    """The writer in a child (its further arguments `more`), stopped once its temporary file
    is there for swap() to run; tried again (bounded), after reset(path) puts back what stood
    (root's report), when the write ended before it was seen."""
    folder, name = os.path.split(path)
    env = dict(os.environ, PYTHONPATH=PYPATH)
    for _ in range(5):
        temps = lambda: [x for x in os.listdir(folder) if x.startswith("." + name)]
        p = subprocess.Popen([sys.executable, "-c", "import json\n" + SWAP_CHILD, writer, path,
                              "root-report"] + list(more), env=env, stdout=subprocess.PIPE,
                             text=True)
        deadline, caught = time.time() + 30, False
        while p.poll() is None and time.time() < deadline:
            if temps():
                os.kill(p.pid, signal.SIGSTOP)
                caught = bool(temps())  # still unrenamed
                if caught:
                    swap()
                os.kill(p.pid, signal.SIGCONT)
                break
            time.sleep(0.0002)
        out, _ = p.communicate(timeout=120)
        assert p.returncode == 0
        ok, log = json.loads(out)
        if caught:
            return ok, log
        (reset or put_report)(path)
    pytest.skip("the write ended before its temporary file was seen")


def put_report(path):
    with open(path, "wb") as f:
        f.write(content("old"))
    os.chown(path, 0, SHARED_GROUP)
    os.chmod(path, 0o600)


def as_planter(code, *args):
    subprocess.run([sys.executable, "-c", code] + list(args), check=True, user=PLANTER[0],
                   group=PLANTER[1], extra_groups=[SHARED_GROUP], cwd="/", timeout=30)


def s_others_file(path):
    as_planter("import os,sys\np=sys.argv[1]\nwith open(p+'.mine','wb') as f: f.write(b'his')\n"
               "os.chmod(p+'.mine',0o644)\nos.rename(p+'.mine',p)", path)


def s_third_link(path):
    as_planter("import os,sys\nos.link(sys.argv[2],sys.argv[1]+'.lnk')\n"
               "os.rename(sys.argv[1]+'.lnk',sys.argv[1])", path, third_file(path))


def s_owner_rewrite(mode):
    def swap(path):
        with open(path + ".own", "wb") as f:
            f.write(content("owner"))
        os.chown(path + ".own", 0, SHARED_GROUP)
        os.chmod(path + ".own", mode)
        os.replace(path + ".own", path)
    return swap


def s_owners_other_file(path):
    # root's own 0644 notes.txt, in the folder since before the write; the group member may
    # rename it (the folder is the group's, not sticky)
    other = os.path.join(os.path.dirname(path), "notes.txt")
    with open(other, "wb") as f:
        f.write(b"root's notes")
    os.chmod(other, 0o644)
    as_planter("import os,sys\nos.rename(sys.argv[1],sys.argv[2])", other, path)


def s_owner_link(path):
    other = os.path.join(os.path.dirname(path), "public.txt")
    with open(other, "wb") as f:
        f.write(b"public")
    os.chmod(other, 0o644)
    os.link(other, path + ".lnk")
    os.replace(path + ".lnk", path)


def s_rotated(path):
    os.rename(path, path + ".1")


def third_file(path):
    return os.path.join(os.path.dirname(os.path.dirname(path)), "third", "open.txt")


# what is put at the name: (what it does, the result's mode)
SWAPS = {
    "another user's own file renamed over it": (s_others_file, 0o600),
    "a hard link to a third user's 0666 file": (s_third_link, 0o600),
    # A later file of the owner gives its mode, but no bit the first file lacks: it may be
    # one a group member renamed there.
    "the owner's rewrite, made 0400": (s_owner_rewrite(0o400), 0o400),
    "the owner's rewrite, made 0640": (s_owner_rewrite(0o640), 0o600),
    "a group member renames another of the owner's 0644 files over it":
        (s_owners_other_file, 0o600),
    "a hard link to another of the owner's files": (s_owner_link, 0o600),
    "moved away, as a log rotator does": (s_rotated, 0o600),
}


def sink_file(port, path, swap):
    o = varnok2.Stream()
    o.SinkFile = path
    piece = content("root-report")
    ok = o.WriteBytes(memoryview(piece))
    swap()
    ok = all([ok] + [o.WriteBytes(memoryview(piece)) for _ in range(SWAP_SIZE - 1)])
    return o.WriteClose() and ok, o


SWAP_ROUTES = {
    "Http.Download": lambda port, path, swap: stalled_download(port, path, lambda: swap(path)),
    "Zip.Unzip": lambda port, path, swap: stalled_tree(port, path, lambda: swap(path), "zip"),
    "Tar.Untar": lambda port, path, swap: stalled_tree(port, path, lambda: swap(path), "tar"),
    "Stream.SinkFile": lambda port, path, swap: sink_file(port, path, lambda: swap(path)),
}
SWAP_CHILDREN = ["BinData.WriteFile", "FileAccess.WriteEntireFile", "FileAccess.FileCopy",
                 "JsonObject.WriteFile", "Xml.SaveXml"]
# A copy has its source's mode (0600): an owner's newer mode is not its own.
OWN_SOURCE_MODE = {"FileAccess.FileCopy"}


def swap_scene(base, writer):
    """base/group (root:SHARED_GROUP 0775) with root's report.txt, and base/third/open.txt,
    the third user's 0666 file; returns the report's path."""
    folder = os.path.join(base, "group")
    os.mkdir(folder)
    os.chown(folder, 0, SHARED_GROUP)
    os.chmod(folder, 0o775)
    os.mkdir(os.path.join(base, "third"))
    third = third_file(os.path.join(folder, "x"))
    with open(third, "wb") as f:
        f.write(b"third's own")
    os.chown(third, *THIRD)
    os.chmod(third, 0o666)
    path = os.path.join(folder, "report.txt")
    put_report(path)
    if writer == "FileAccess.FileCopy":
        with open(path + ".src", "wb") as f:
            f.write(content("root-report") * SWAP_SIZE)
        os.chmod(path + ".src", 0o600)
    return path


def write_swapped(writer, path, act, port):
    """The writer's call, with act(path) done while it writes: (ok, log)."""
    with kernel_settings(protected_regular=1, protected_hardlinks=1):
        if writer in SWAP_ROUTES:
            ok, o = SWAP_ROUTES[writer](port, path, act)
            return ok, o.LastErrorText
        return stopped_child(writer, path, lambda: act(path))


@needs_root
@pytest.mark.parametrize("swap", sorted(SWAPS))
@pytest.mark.parametrize("writer", sorted(SWAP_ROUTES) + SWAP_CHILDREN)
def test_a_node_put_at_the_name_during_the_write_hands_its_placer_nothing(writer, swap,
                                                                          shared_base, http_port):
    path = swap_scene(shared_base, writer)
    third = third_file(path)
    folder = os.path.dirname(path)
    act, mode = SWAPS[swap]
    ok, log = write_swapped(writer, path, act, http_port)
    assert ok, log
    if writer in OWN_SOURCE_MODE:
        mode = 0o600
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))) == (0, SHARED_GROUP, oct(mode))
    assert st.st_nlink == 1
    with open(path, "rb") as f:
        assert b"root-report" in f.read(200)
    # The planter, a member of the group, reads only what the group bits let him.
    assert (user_reads(PLANTER, path, [SHARED_GROUP]) is not None) == bool(mode & 0o040)
    # What was put there is as it was: the third user's file keeps its bytes and mode.
    with open(third, "rb") as f:
        assert f.read() == b"third's own"
    assert stat.S_IMODE(os.stat(third).st_mode) == 0o666
    assert not [x for x in os.listdir(folder) if x.endswith(".part")]


@needs_root
@pytest.mark.parametrize("writer", sorted(SWAP_ROUTES) + ["BinData.WriteFile"])
def test_a_swapped_name_keeps_the_acl_of_the_file_the_write_began_with(writer, shared_base,
                                                                       http_port):
    path = swap_scene(shared_base, writer)
    try:
        os.setxattr(path, "system.posix_acl_access", TEST_ACL)
    except OSError as e:
        pytest.skip("no POSIX ACLs here: %s" % e)
    ok, log = write_swapped(writer, path, s_others_file, http_port)
    assert ok, log
    st = os.stat(path)
    assert (st.st_uid, st.st_gid) == (0, SHARED_GROUP)
    assert os.getxattr(path, "system.posix_acl_access") == TEST_ACL
    with open(path, "rb") as f:
        assert f.read(11) == b"root-report"


# The file the write began with, still at the name, gives its ACL as it is at the commit, as it
# gives its mode: its owner's change during the write holds (user 4321's read taken away, or
# another user's given), as it would for the file open(2) wrote into. A tree writer takes what
# its file's name holds when it stages the file (its renames at the end only check that the
# same node stands there: a look again at each would cost a sync of each file).
ACL_OTHER = TEST_ACL.replace(struct.pack("<HHI", 0x02, 4, 4321), struct.pack("<HHI", 0x02, 4, 4322))
ACL_CHANGES = {
    "removed": (lambda path: os.removexattr(path, "system.posix_acl_access"), None),
    "another user's entry": (
        lambda path: os.setxattr(path, "system.posix_acl_access", ACL_OTHER), ACL_OTHER),
}


@needs_root
@pytest.mark.parametrize("change", sorted(ACL_CHANGES))
@pytest.mark.parametrize("writer", ["BinData.WriteFile", "Http.Download", "Stream.SinkFile"])
def test_an_acl_changed_during_the_write_holds(writer, change, shared_base, http_port):
    path = swap_scene(shared_base, writer)
    try:
        os.setxattr(path, "system.posix_acl_access", TEST_ACL)
    except OSError as e:
        pytest.skip("no POSIX ACLs here: %s" % e)
    act, acl = ACL_CHANGES[change]
    ok, log = write_swapped(writer, path, act, http_port)
    assert ok, log
    with open(path, "rb") as f:
        assert f.read(11) == b"root-report"
    got = os.getxattr(path, "system.posix_acl_access") if "system.posix_acl_access" in \
        os.listxattr(path) else None
    assert got == acl
    assert user_reads((4321, 4321), path) is None


# ---- an append-only folder

def chattr(flag, path):
    return subprocess.run(["chattr", flag, path], capture_output=True).returncode == 0


@needs_root
@pytest.mark.skipif(not shutil.which("chattr"), reason="needs chattr")
@pytest.mark.parametrize("writer", ACL_WRITERS)
def test_an_append_only_folder_keeps_no_copy_beside_the_file(writer, shared_base):
    folder = os.path.join(shared_base, "append-only")
    os.mkdir(folder)
    old, fresh = os.path.join(folder, "old.out"), os.path.join(folder, "new.out")
    with open(old, "wb") as f:
        f.write(content("old"))
    os.chmod(old, 0o640)
    for p in (old, fresh):
        sources_for(p, "new " + os.path.basename(p))
    if not chattr("+a", folder):
        pytest.skip("the file system here keeps no append-only flag")
    try:
        for p in (old, fresh):
            ok, o = write(writer, p, "new " + os.path.basename(p))
            assert ok, (p, o.LastErrorText)
            assert tag_of(open(p, "rb").read()) == "new " + os.path.basename(p)
        assert sorted(n for n in os.listdir(folder) if not n.endswith((".src", ".zip"))) == \
            ["new.out", "old.out"]
        assert stat.S_IMODE(os.stat(old).st_mode) == 0o640
    finally:
        chattr("-a", folder)


# ---- a tree writer's folder swapped for a link during the run: to another folder, or to the
# folder itself, moved

@needs_root
@pytest.mark.parametrize("link_to", ["another folder", "the folder moved"])
def test_a_staged_tree_commit_never_walks_through_a_swapped_folder(link_to, shared_base):
    base = os.path.join(shared_base, "tree")
    sub, moved = os.path.join(base, "sub"), os.path.join(shared_base, "moved")
    elsewhere = os.path.join(shared_base, "elsewhere")
    os.makedirs(sub)
    os.mkdir(elsewhere)
    archive = os.path.join(shared_base, "tree.zip")
    with zipfile.ZipFile(archive, "w") as z:
        for i in range(1200):
            z.writestr("sub/%04d" % i, b"y" * 2000)
    staged = []

    def swap():
        os.rename(sub, moved)
        # The entries staged in the folder before the swap ("." name ".<random>.part"); those
        # opened after it, through the link, are not this row's.
        staged.extend(n[1:].rsplit(".", 2)[0] for n in os.listdir(moved))
        os.symlink(elsewhere if link_to == "another folder" else moved, sub)

    n, _ = run_when(unzip(archive, base), sub,
                    lambda names: len([x for x in names if x.endswith(".part")]) > 100, swap)
    # What was staged in the folder never takes its name through the link: those files fail,
    # and their temporary files go from the folder wherever it was moved.
    assert len(staged) > 100
    assert set(staged).isdisjoint(os.listdir(elsewhere))
    assert set(staged).isdisjoint(os.listdir(moved)), sorted(set(staged) & set(os.listdir(moved)))[:5]
    assert [x for x in os.listdir(moved) if x.endswith(".part")] == []
    assert n != 1200


# ---- every entry opened after a folder of the tree became a link: the tree writer reaches each
# entry's folder from its root one name at a time, so the link is refused, never walked through

ENTRIES = 1200


def tree_archive(kind, path):
    names = ["sub/%04d" % i for i in range(ENTRIES)]
    if kind == "zip":
        with zipfile.ZipFile(path, "w") as z:
            for n in names:
                z.writestr(n, n.encode() * 200)
    else:
        with tarfile.open(path, "w") as t:
            for n in names:
                data = n.encode() * 200
                info = tarfile.TarInfo(n)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return names


def exchange(a, b):
    libc = ctypes.CDLL(None, use_errno=True)
    AT_FDCWD, RENAME_EXCHANGE = -100, 2
    if libc.renameat2(AT_FDCWD, os.fsencode(str(a)), AT_FDCWD, os.fsencode(str(b)),
                      RENAME_EXCHANGE) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


TREE_WRITERS = {"Zip.Unzip": ("zip", unzip), "Tar.Untar": ("tar", untar)}


# A run keeps the folders it has entered: one moved out of the tree during the run, and a new
# folder made at its name, takes none of the later entries; they go to the folder at the name.
@pytest.mark.parametrize("writer", sorted(TREE_WRITERS))
def test_a_folder_moved_out_of_the_tree_during_the_run_takes_no_later_entry(writer, tmp_path):
    kind, runner = TREE_WRITERS[writer]
    base = tmp_path / "tree"
    sub, moved = base / "sub", tmp_path / "moved"
    archive = str(tmp_path / ("tree." + kind))
    tree_archive(kind, archive)
    at_move = []

    def move():
        # At once: the new folder comes from outside the tree as the old one leaves it.
        os.mkdir(moved)
        exchange(moved, sub)
        at_move.extend(os.listdir(moved))

    run_when(runner(archive, str(base)), str(sub), lambda seen: len(seen) > 100, move)
    placed = [x for x in os.listdir(sub) if not x.startswith(".")]
    # A watcher a busy machine wakes late (once every entry was written) moves a folder whose
    # files were done: no later entry is left to go anywhere.
    if not placed:
        pytest.skip("the folder moved only once every entry was written")
    # At most the one entry whose folder was open as it moved adds to the moved folder.
    assert len(set(os.listdir(moved)) - set(at_move)) <= 1
    assert [x for x in os.listdir(moved) if not x.startswith(".")] == []
    for name in placed:
        assert (sub / name).read_bytes() == ("sub/" + name).encode() * 200


# Another process keeps exchanging the tree's folder with one of the same shape outside it for a
# moment, the layout as it was when it stops: a folder entered through its parent just as the
# parent left the tree is not kept, so once the moves stop every later entry goes to the folder
# at its name. Kept, it led every later entry of the run outside the tree (thousands of files
# there in about half of such runs; never with the walk from the root), so each round repeats.
TOGGLE = """
import ctypes, sys, time
libc = ctypes.CDLL(None)
a, b = sys.argv[1].encode(), sys.argv[2].encode()
end = time.monotonic() + 0.3
while time.monotonic() < end:
    libc.renameat2(-100, a, -100, b, 2)
    libc.renameat2(-100, a, -100, b, 2)
"""


def test_a_folder_moved_out_during_the_walk_is_never_kept(tmp_path):
    names = ["top/mid/%05d" % i for i in range(20000)]
    archive = str(tmp_path / "many.zip")
    with zipfile.ZipFile(archive, "w") as z:
        for n in names:
            z.writestr(n, n.encode() * 20)
    for round_ in range(3):
        base, outside = tmp_path / ("tree%d" % round_), tmp_path / ("outside%d" % round_)
        (base / "top" / "mid").mkdir(parents=True)
        (outside / "top" / "mid").mkdir(parents=True)

        def toggle():
            subprocess.run([sys.executable, "-c", TOGGLE, str(base / "top"), str(outside / "top")],
                           check=True, timeout=30)

        run_when(unzip(archive, str(base)), str(base / "top" / "mid"),
                 lambda seen: len(seen) > 300, toggle)
        assert [x for x in os.listdir(outside / "top" / "mid") if not x.startswith(".")] == []
        placed = [x for x in os.listdir(base / "top" / "mid") if not x.startswith(".")]
        assert len(placed) > len(names) // 2
        for name in placed[:200]:
            assert (base / "top" / "mid" / name).read_bytes() == ("top/mid/" + name).encode() * 20


# A run makes its files at their own names in the folders it made itself (nothing stood at any
# name there when it began); such a folder stays the run's only while its walk from the root
# reaches it. Each row changes the folder "sub" once 100 of its entries are there, into a root
# that stood (empty) or one the run makes: moved out of the tree for a new folder, swapped for a
# link, swapped for another user's folder, or the whole root moved. Nothing of the run keeps a
# name in the folder that left the tree, nothing goes through the link, the later entries go to
# the folder at the name (as an open at that moment reaches), and a moved root keeps them all.
SUB_RACERS = ["moved out", "a link", "another user's folder", "the root moved"]


@needs_root
@pytest.mark.parametrize("racer", SUB_RACERS)
@pytest.mark.parametrize("root", ["stood", "made by the run"])
@pytest.mark.parametrize("writer", sorted(TREE_WRITERS))
def test_a_folder_the_run_made_keeps_its_files_only_while_it_stays(writer, root, racer, tmp_path):
    kind, runner = TREE_WRITERS[writer]
    base, away = tmp_path / "tree", tmp_path / "away"
    sub, elsewhere = base / "sub", tmp_path / "elsewhere"
    elsewhere.mkdir()
    if root == "stood":
        base.mkdir()
    archive = str(tmp_path / ("tree." + kind))
    names = tree_archive(kind, archive)

    def act():
        if racer == "the root moved":
            os.rename(base, away)
            return
        if racer == "moved out":
            os.mkdir(away)
        elif racer == "a link":
            os.symlink(elsewhere, away)
        else:
            os.mkdir(away, 0o755)
            os.chown(away, *PLANTER)
        exchange(away, sub)

    n, o = run_when(runner(archive, str(base)), str(sub), lambda seen: len(seen) > 100, act)
    if racer == "the root moved":
        assert n == ENTRIES, o.LastErrorText
        for name in names:
            assert (away / name).read_bytes() == name.encode() * 200
        assert [x for x in os.listdir(away / "sub") if x.startswith(".")] == []
        return
    # The change counts only while the run still opened files after it: a later entry met the
    # link, or went to the folder now at the name. A watcher a busy machine wakes late (once
    # every entry was written) sets no scene: the files were done before the folder left.
    placed = [] if racer == "a link" else [x for x in os.listdir(sub) if not x.startswith(".")]
    if ("not entered" not in o.LastErrorText) if racer == "a link" else not placed:
        pytest.skip("the folder changed only once every entry was written")
    # `away` is now the folder the run made, out of the tree.
    assert [x for x in os.listdir(away) if not x.startswith(".")] == [], o.LastErrorText[-2000:]
    assert os.listdir(elsewhere) == []
    assert n != ENTRIES
    for name in placed:
        assert (sub / name).read_bytes() == ("sub/" + name).encode() * 200
    assert [x for x in os.listdir(sub) if x.startswith(".")] == []


@pytest.mark.parametrize("writer", sorted(TREE_WRITERS))
@pytest.mark.parametrize("swapped", [False, True], ids=["honest", "swapped mid-run"])
def test_a_tree_writer_never_writes_through_a_folder_made_a_link_during_the_run(
        writer, swapped, tmp_path):
    kind, runner = TREE_WRITERS[writer]
    base, elsewhere = tmp_path / "tree", tmp_path / "elsewhere"
    sub, moved = base / "sub", tmp_path / "moved"
    elsewhere.mkdir()
    archive = str(tmp_path / ("tree." + kind))
    names = tree_archive(kind, archive)
    run = runner(archive, str(base))
    if not swapped:
        n, o = run()
        assert n == ENTRIES, o.LastErrorText
        for name in names:
            assert (base / name).read_bytes() == name.encode() * 200
        assert [x for x in os.listdir(sub) if x.startswith(".")] == []
        return

    def swap():
        # At once: no entry meets a missing folder, each meets the folder or the link.
        os.symlink(elsewhere, moved)
        exchange(moved, sub)

    n, o = run_when(run, str(sub), lambda seen: len(seen) > 100, swap)
    # Nothing of the run lands outside its tree: no file, no temporary file; the folder the run
    # had entered, moved out of the tree by the swap, takes no entry's name either.
    assert os.listdir(elsewhere) == []
    assert [x for x in os.listdir(moved) if not x.startswith(".")] == []
    assert n != ENTRIES
    assert "not entered" in o.LastErrorText
    assert os.path.islink(sub)
