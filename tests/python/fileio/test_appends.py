"""Appends. Every append opener writes at the end of the file as it is at each write (O_APPEND):
two processes appending at once, or one beside Python's open(p, "a"), keep every line exactly
once, and after FileAccess.OpenForAppend a FileSeek moves where reads begin while writes still
go to the end, as Python's "a+" does. A body received from a peer (Http.DownloadAppend) reaches
the file whole once it has all arrived: a transfer that fails, or an error status, appends
nothing, whoever holds the file open, and two such appends of bodies over 2 MiB never
interleave."""
import contextlib
import hashlib
import os
import random
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import varnok2
from writer_helpers import as_nobody, fill_disk, held_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "http"))
from httppeer import HttpPeer, response  # noqa: E402

LINES = 20000
PYPATH = os.path.dirname(os.path.abspath(varnok2.__file__))

# One process appending LINES lines, one call per line, through one opener; it starts when
# its stdin gives a line, and prints whether every call said True.
APPENDER = r"""
import sys
import varnok2
opener, path, tag, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
lines = [b"%s %06d\n" % (tag.encode(), i) for i in range(n)]
sys.stdin.readline()
ok = True
if opener == "python":
    with open(path, "a") as f:
        for b in lines:
            f.write(b.decode())
            f.flush()
elif opener.startswith("FileAccess"):
    f = varnok2.FileAccess()
    ok = f.OpenForAppend(path)
    for b in lines:
        if opener.endswith("FileSeek"):
            ok = f.FileSeek(0, 0) and ok
        if opener.endswith("AppendText"):
            ok = f.AppendText(b.decode(), "utf-8") and ok
        else:
            ok = f.FileWrite(memoryview(b)) and ok
    f.FileClose()
    ok = ok and f.LastMethodSuccess
elif opener == "Stream.SinkFileAppend":
    s = varnok2.Stream()
    s.SinkFile, s.SinkFileAppend = path, True
    for b in lines:
        ok = s.WriteBytes(memoryview(b)) and ok
    ok = s.WriteClose() and ok
print("True" if ok else "False")
"""

OPENERS = ["FileAccess.OpenForAppend", "FileAccess.OpenForAppend then FileSeek",
           "FileAccess.AppendText", "Stream.SinkFileAppend"]


def run_appenders(path, openers):
    env = dict(os.environ, PYTHONPATH=PYPATH)
    kids = [subprocess.Popen([sys.executable, "-c", APPENDER, opener, path, "p%d" % i,
                              str(LINES)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, env=env)
            for i, opener in enumerate(openers)]
    for k in kids:
        k.stdin.write("go\n")
        k.stdin.flush()
    return [k.communicate(timeout=600)[0].strip() for k in kids]


@pytest.mark.parametrize("beside", ["itself", "python"])
@pytest.mark.parametrize("opener", OPENERS)
def test_appenders_at_once_keep_every_line_exactly_once(tmp_path, opener, beside):
    path = str(tmp_path / "log")
    with open(path, "wb") as f:
        f.write(b"head\n")
    said = run_appenders(path, [opener, opener if beside == "itself" else "python"])
    assert said == ["True", "True"]
    lines = open(path, "rb").read().split(b"\n")
    assert lines[0] == b"head" and lines[-1] == b""
    body = lines[1:-1]
    want = {b"p%d %06d" % (k, i) for k in (0, 1) for i in range(LINES)}
    assert len(body) == 2 * LINES and set(body) == want
    # Each process's lines stay in its own order.
    for k in (0, 1):
        own = [ln for ln in body if ln.startswith(b"p%d " % k)]
        assert own == sorted(own)


# A sequence of calls on a file opened to append, and what Python's "a+" does for the same (a
# read after a write shows where the write left the position: at the end).
SEEKS = {
    "read from the start, then write": [("seek", 0), ("read", 3), ("write", b"NEW"),
                                        ("read", 5), ("seek", 0), ("read", 100)],
    "write after seeking into the middle": [("seek", 2), ("write", b"xy"), ("read", 4),
                                            ("seek", 2), ("read", 4)],
    "read at the open starts at the end": [("read", 10), ("write", b"z"), ("read", 10),
                                           ("seek", 9), ("read", 10)],
}


def through_python(path, steps):
    out = []
    with open(path, "a+b", buffering=0) as f:
        for step in steps:
            if step[0] == "seek":
                out.append(f.seek(step[1]) == step[1])
            elif step[0] == "read":
                out.append(f.read(step[1]))
            else:
                out.append(f.write(step[1]) == len(step[1]))
    return out


def through_file_access(path, steps):
    f = varnok2.FileAccess()
    assert f.OpenForAppend(path), f.LastErrorText
    out = []
    for step in steps:
        if step[0] == "seek":
            out.append(f.FileSeek(step[1], 0))
        elif step[0] == "read":
            out.append(bytes(f.FileRead(step[1])))
        else:
            out.append(f.FileWrite(memoryview(step[1])))
    f.FileClose()
    assert f.LastMethodSuccess
    return out


@pytest.mark.parametrize("steps", sorted(SEEKS))
def test_a_seek_after_open_for_append_moves_reads_and_writes_still_go_to_the_end(tmp_path,
                                                                                 steps):
    mine, theirs = str(tmp_path / "mine"), str(tmp_path / "theirs")
    for p in (mine, theirs):
        with open(p, "wb") as f:
            f.write(b"0123456789")
    assert through_file_access(mine, SEEKS[steps]) == through_python(theirs, SEEKS[steps])
    assert open(mine, "rb").read() == open(theirs, "rb").read()


# ---- a received body is appended whole

OLD = b"old line\n" * 1000
BODY = os.urandom(3 << 20)  # more than the download's buffer, so a failure finds bytes written
BIG = [os.urandom(3 << 20), os.urandom(3 << 20)]  # each more than 2 MiB


def cut_route(req):
    """The routes of the failing transfers, and the whole body."""
    t = req.target
    if t == "/whole":
        return response(200, BODY)
    if t == "/empty":
        return response(200, b"")
    if t == "/cut":  # a Content-Length the server never reaches
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (2 * len(BODY))
        return head + BODY, True
    if t == "/bad-chunk":
        return (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"200000\r\n" + BODY[:0x200000] + b"\r\nzz\r\n", True)
    if t == "/stall":  # half the body, then silence past the read time-out
        def pieces():
            yield b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BODY)
            yield BODY[: len(BODY) // 2]
            time.sleep(4)
        return pieces(), True
    if t == "/404":
        return response(404, b"not found page " * 1000)
    if t == "/500":
        return response(500, BODY)
    if t.startswith("/big"):
        data = BIG[int(t[4:])]
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data)

        def slow():  # in pieces, so that two downloads overlap
            yield head
            for i in range(0, len(data), 256 << 10):
                yield data[i: i + (256 << 10)]
                time.sleep(0.01)
        return slow()
    return response(404, b"")


@pytest.fixture(scope="module")
def srv():
    with HttpPeer(cut_route) as s:
        yield s


def http():
    h = varnok2.Http()
    h.ReadTimeout = 2
    h.ConnectTimeout = 5
    return h


FAILING = ["/cut", "/bad-chunk", "/stall", "/404", "/500"]


class Holder:
    """Another program holding the file open: a `tail -f` reader, or Python appending nothing
    for now (which defeats any cut, as no lease can be had)."""

    def __init__(self, kind, path):
        self.p = None
        if kind == "tail -f":
            self.p = subprocess.Popen(["tail", "-f", path], stdout=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while not self._holds(path) and time.monotonic() < deadline:
                time.sleep(0.02)
        elif kind == "open to append":
            self.f = open(path, "ab")

    def _holds(self, path):
        fd = "/proc/%d/fd" % self.p.pid
        try:
            return any(os.path.realpath(os.path.join(fd, n)) == path for n in os.listdir(fd))
        except OSError:
            return False

    def close(self):
        if self.p:
            self.p.terminate()
            self.p.wait(timeout=30)
        elif hasattr(self, "f"):
            self.f.close()


def left_beside(folder, name):
    return sorted(n for n in os.listdir(folder) if n != name)


@pytest.mark.parametrize("holder", ["nobody", "tail -f", "open to append"])
@pytest.mark.parametrize("route", FAILING)
def test_a_failed_download_append_appends_nothing_whoever_holds_the_file(srv, tmp_path, route,
                                                                         holder):
    path = str(tmp_path / "log")
    with open(path, "wb") as f:
        f.write(OLD)
    held = Holder(holder, path)
    try:
        h = http()
        ok = h.DownloadAppend(srv.url(route), path)
    finally:
        held.close()
    assert not ok
    assert os.path.getsize(path) == len(OLD) and open(path, "rb").read() == OLD, h.LastErrorText
    assert "appendedFrom" not in h.LastErrorText
    assert left_beside(str(tmp_path), "log") == []


@pytest.mark.parametrize("route", FAILING)
def test_a_failed_download_append_to_a_free_name_leaves_no_file(srv, tmp_path, route):
    path = str(tmp_path / "new.bin")
    assert not http().DownloadAppend(srv.url(route), path)
    assert os.listdir(str(tmp_path)) == []


def test_a_free_name_is_made_at_the_calls_start_and_kept_once_another_writes_to_it(srv,
                                                                                   tmp_path):
    """The file is made when the call begins, as open(p, "ab") would then, and stays empty
    while the body arrives: an opener meanwhile appends to that file, which the failed call
    leaves as the other writer wrote it."""
    path = str(tmp_path / "new.log")
    h = http()
    result = {}
    t = threading.Thread(target=lambda: result.update(ok=h.DownloadAppend(srv.url("/stall"),
                                                                          path)))
    t.start()
    deadline = time.monotonic() + 10
    while held_bytes(os.getpid(), str(tmp_path), "new.log") < 0:
        assert time.monotonic() < deadline  # until its private file beside the name is made
        time.sleep(0.01)
    time.sleep(0.2)
    assert os.path.getsize(path) == 0
    with open(path, "ab") as other:
        other.write(b"first\n")
        other.flush()
        t.join(timeout=60)
        other.write(b"second\n")
    assert result == {"ok": False}
    assert open(path, "rb").read() == b"first\nsecond\n"
    assert left_beside(str(tmp_path), "new.log") == []


def sink_after_a_404(srv, path):
    """A Rest object whose response body stream appends to `path`, after a call answered 404,
    whose body never reaches the stream."""
    s = varnok2.Stream()
    s.SinkFile, s.SinkFileAppend = str(path), True
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", srv.port, False, True), r.LastErrorText
    assert r.SetResponseBodyStream(200, False, s)
    r.FullRequestNoBody("GET", "/404")
    assert r.ResponseStatusCode == 404
    return r, s


# An appending Stream opens its sink file when a Rest call begins. A call whose body never
# reached the stream (another status) holds nothing for the next: the next call's body goes to
# the SinkFile set since, or replaces the file once SinkFileAppend is off, and a file the first
# call made, still empty, is gone.
@pytest.mark.parametrize("change,existed,left", [
    ("a new SinkFile", True, {"first.log": b"old\n", "second.log": BODY}),
    ("a new SinkFile", False, {"second.log": BODY}),
    ("SinkFileAppend turned off", True, {"first.log": BODY}),
    ("nothing", True, {"first.log": b"old\n" + BODY}),
])
def test_an_appending_sink_file_no_byte_reached_is_let_go_before_the_next_call(
        srv, tmp_path, change, existed, left):
    first = tmp_path / "first.log"
    if existed:
        first.write_bytes(b"old\n")
    r, s = sink_after_a_404(srv, first)
    if change == "a new SinkFile":
        s.SinkFile = str(tmp_path / "second.log")
    elif change == "SinkFileAppend turned off":
        s.SinkFileAppend = False
    r.FullRequestNoBody("GET", "/whole")
    assert r.LastMethodSuccess and r.ResponseStatusCode == 200, r.LastErrorText
    assert s.WriteClose(), s.LastErrorText
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == left


# A call that could not open its appending sink file (its folder missing) and got another status
# holds nothing for the next: once the folder is there, the next call, appending or replacing,
# writes its body.
@pytest.mark.parametrize("append", [True, False])
def test_a_sink_file_that_could_not_be_opened_holds_nothing_for_the_next_call(srv, tmp_path,
                                                                              append):
    path = tmp_path / "later" / "out.log"
    r, s = sink_after_a_404(srv, path)
    path.parent.mkdir()
    s.SinkFileAppend = append
    r.FullRequestNoBody("GET", "/whole")
    assert r.LastMethodSuccess, r.LastErrorText
    assert s.WriteClose(), s.LastErrorText
    assert path.read_bytes() == BODY


@pytest.mark.parametrize("start", [b"", OLD], ids=["free name", "existing file"])
@pytest.mark.parametrize("route,body", [("/whole", BODY), ("/empty", b"")], ids=["body", "empty"])
def test_a_download_append_that_succeeds_appends_exactly_its_body(srv, tmp_path, route, body,
                                                                  start):
    path = str(tmp_path / "log")
    if start:
        with open(path, "wb") as f:
            f.write(start)
    held = Holder("tail -f", path) if start else Holder("nobody", path)
    try:
        h = http()
        assert h.DownloadAppend(srv.url(route), path), h.LastErrorText
    finally:
        held.close()
    assert open(path, "rb").read() == start + body
    assert left_beside(str(tmp_path), "log") == []


def test_two_download_appends_of_big_bodies_never_interleave(srv, tmp_path):
    path = str(tmp_path / "log")
    for _ in range(3):
        with open(path, "wb") as f:
            f.write(b"head\n")
        results = [None, None]

        def run(i):
            h = http()
            results[i] = (h.DownloadAppend(srv.url("/big%d" % i), path), h.LastErrorText)

        threads = [threading.Thread(target=run, args=(i,)) for i in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        assert [r[0] for r in results] == [True, True], results
        data = open(path, "rb").read()
        assert data in (b"head\n" + BIG[0] + BIG[1], b"head\n" + BIG[1] + BIG[0])


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to switch to an unprivileged user")
@pytest.mark.parametrize("route", ["/cut", "/whole"])
def test_a_user_appending_to_a_shared_log_he_does_not_own(srv, route):
    """The log is root's, 0666, in root's 0755 folder: the user may write the file but make
    nothing beside it (his bytes wait in the temporary folder), and no write lease is his."""
    folder = tempfile.mkdtemp(prefix="shared-log-")
    os.chmod(folder, 0o755)
    path = os.path.join(folder, "log")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o666)
    tail = Holder("tail -f", path)

    def append():
        h = http()
        return h.DownloadAppend(srv.url(route), path), h.LastErrorText

    try:
        ok, log = as_nobody(append)
    finally:
        tail.close()
    want = OLD + (BODY if route == "/whole" else b"")
    assert ok == (route == "/whole"), log
    assert open(path, "rb").read() == want, log
    assert os.listdir(folder) == ["log"]
    shutil.rmtree(folder)


@pytest.mark.parametrize("holder", ["nobody", "tail -f"])
def test_a_final_append_the_file_size_limit_refuses_appends_nothing(srv, tmp_path, holder):
    """The body arrives whole (its private file fits under the limit) and its one append
    would pass the limit: the append is refused before it writes, and says why."""
    import resource
    path = str(tmp_path / "log")
    with open(path, "wb") as f:
        f.write(OLD)
    held = Holder(holder, path)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (len(BODY) + 100, hard))
    try:
        h = http()
        ok = h.DownloadAppend(srv.url("/whole"), path)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        held.close()
    assert not ok
    assert "EFBIG" in h.LastErrorText, h.LastErrorText
    assert open(path, "rb").read() == OLD
    assert left_beside(str(tmp_path), "log") == []


# One process appending a few large buffers of one byte, each in one call, through one opener.
BIG_APPENDER = r"""
import sys
import varnok2
opener, path, tag, n, times = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), 3
data = tag.encode() * n
sys.stdin.readline()
ok = True
for _ in range(times):
    if opener == "python":
        with open(path, "ab") as f:
            f.write(data)
        continue
    f = varnok2.FileAccess()
    ok = f.OpenForAppend(path) and ok
    if opener == "FileAccess.FileWrite":
        ok = f.FileWrite(memoryview(data)) and ok
    elif opener == "FileAccess.AppendBd":
        bd = varnok2.BinData()
        bd.AppendBinary(memoryview(data))
        ok = f.AppendBd(bd) and ok
    else:
        ok = f.AppendText(data.decode(), "utf-8") and ok
    f.FileClose()
print("True" if ok else "False")
"""


@pytest.mark.parametrize("beside", ["itself", "python"])
@pytest.mark.parametrize("opener", ["FileAccess.FileWrite", "FileAccess.AppendBd",
                                    "FileAccess.AppendText"])
def test_one_large_append_is_never_split_by_another_appender(tmp_path, opener, beside):
    """A buffer of 12 MiB appended in one call goes in one write, as Python's write of it
    does: no bytes of another appender land inside it."""
    path = str(tmp_path / "log")
    open(path, "wb").close()
    n = 12 << 20
    env = dict(os.environ, PYTHONPATH=PYPATH)
    kids = [subprocess.Popen([sys.executable, "-c", BIG_APPENDER, who, path, tag, str(n)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
            for who, tag in ((opener, "A"), (opener if beside == "itself" else "python", "B"))]
    for k in kids:
        k.stdin.write("go\n")
        k.stdin.flush()
    assert [k.communicate(timeout=600)[0].strip() for k in kids] == ["True", "True"]
    data = open(path, "rb").read()
    assert len(data) == 6 * n
    runs = [data[i: i + n] for i in range(0, len(data), n)]
    assert sorted(runs) == [b"A" * n] * 3 + [b"B" * n] * 3


# A process downloading to append, killed while the body arrives.
KILLED_APPENDER = r"""
import os
import sys
import varnok2
url, path, uid = sys.argv[1], sys.argv[2], int(sys.argv[3])
if uid:
    os.setgid(uid)
    os.setuid(uid)
h = varnok2.Http()
h.ReadTimeout = 30
print("ready", flush=True)
h.DownloadAppend(url, path)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to switch to an unprivileged user")
@pytest.mark.parametrize("where", ["beside the file", "in the temporary folder"])
def test_a_killed_download_append_leaves_no_bytes_anywhere(srv, where):
    """The half-received body is in no file anyone finds afterwards: not beside the file, and
    not in the temporary folder (where a user who may write the file but not its folder
    receives it)."""
    base = tempfile.mkdtemp(prefix="killed-append-")
    os.chmod(base, 0o755)
    folder, tmp = os.path.join(base, "folder"), os.path.join(base, "tmp")
    os.mkdir(folder)
    os.mkdir(tmp)
    os.chmod(tmp, 0o1777)
    path = os.path.join(folder, "log")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o666)
    uid = 0 if where == "beside the file" else 65534
    env = dict(os.environ, PYTHONPATH=PYPATH, TMPDIR=tmp)
    kid = subprocess.Popen([sys.executable, "-c", KILLED_APPENDER, srv.url("/stall"), path,
                            str(uid)], stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert kid.stdout.readline().strip() == "ready"
        deadline = time.monotonic() + 20
        staging = folder if uid == 0 else tmp
        while held_bytes(kid.pid, staging, "log") < len(BODY) // 4:
            assert time.monotonic() < deadline  # killed with the body half in
            time.sleep(0.02)
    finally:
        kid.kill()
        kid.wait(timeout=30)
    assert open(path, "rb").read() == OLD
    assert os.listdir(folder) == ["log"]
    assert os.listdir(tmp) == []
    shutil.rmtree(base)


# ---- an appended download needs what a plain append needs: the body's room once, no map of
# it, any mount write(2) works on, and no fixed temporary name

ROOT = os.geteuid() == 0
BASE = random.Random(115).randbytes(1 << 20)


def body_pieces(size):
    """A body of `size` bytes, in 1 MiB pieces (each a rotation of BASE), made as it is sent."""
    for i in range(0, size, 1 << 20):
        k = (i >> 20) % 251
        yield (BASE[k:] + BASE[:k])[: size - i]


def body_digest(size):
    h = hashlib.sha256()
    for piece in body_pieces(size):
        h.update(piece)
    return h.hexdigest()


def file_digest(path, skip):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(skip)
        for piece in iter(lambda: f.read(1 << 20), b""):
            h.update(piece)
    return h.hexdigest()


RELEASE = threading.Event()  # the /held routes send their last bytes once it is set
SENT = threading.Event()  # set by a /held route once it has sent all but its last chunk


def sized_route(req):
    """/n/SIZE: a body of SIZE bytes; /cut/SIZE: its first half, then the connection closes;
    /held/SIZE: the same, chunked, its last chunk held back until RELEASE is set."""
    parts = req.target.split("/")
    size = int(parts[-1])
    if parts[1] == "held":
        def held():
            yield b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            for piece in body_pieces(size):
                yield b"%x\r\n" % len(piece) + piece + b"\r\n"
            SENT.set()
            RELEASE.wait(60)
            yield b"0\r\n\r\n"
        return held()

    def pieces():
        yield b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size
        sent = 0
        for piece in body_pieces(size):
            if parts[1] == "cut" and sent + len(piece) > size // 2:
                return  # the connection closes with half the body sent
            sent += len(piece)
            yield piece
    return pieces(), parts[1] == "cut"


@pytest.fixture(scope="module")
def sized():
    with HttpPeer(sized_route) as s:
        yield s


@pytest.fixture
def reachable():
    """A folder user 65534 reaches (mode 0755, outside root's private pytest folder), removed
    at the end."""
    import pathlib
    base = tempfile.mkdtemp(prefix="appends-")
    os.chmod(base, 0o755)
    yield pathlib.Path(base)
    shutil.rmtree(base, ignore_errors=True)


@contextlib.contextmanager
def mounted(kind, where, option):
    """A tmpfs of `option` bytes, or a bindfs view (`option` its source folder) at `where`."""
    if not ROOT:
        pytest.skip("mounting needs root")
    os.makedirs(where, exist_ok=True)
    if kind == "tmpfs":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % option, "tmpfs", where],
                       check=True)
    else:
        if not shutil.which("bindfs") or not os.path.exists("/dev/fuse"):
            pytest.skip("bindfs or FUSE (/dev/fuse) is not available")
        done = subprocess.run(["bindfs", "-o", "direct_io", option, where], capture_output=True)
        if done.returncode != 0:
            pytest.skip("FUSE mounts are refused here: %s" % done.stderr.decode().strip())
    try:
        yield where
    finally:
        if kind == "tmpfs":
            subprocess.run(["umount", "-l", where], check=False)
        else:
            subprocess.run(["fusermount", "-u", "-z", where], check=False)


def blocks(path):
    """What du counts for the file: its allocated bytes."""
    return os.stat(path).st_blocks * 512


MiB = 1 << 20
OLD5 = b"old\n\n"  # a 5-byte file


def download_append(url, path):
    h = http()
    h.ReadTimeout = 20
    return h.DownloadAppend(url, path), h.LastErrorText


# (mount size, body size, appended?): the tmpfs holds the old file and the body once, with a
# little room (half the 24 MiB is not enough for a second copy), or not even the body.
TMPFS_ROWS = {"12 MiB body, room for it once": (24 * MiB, 12 * MiB, True),
              "20 MiB body, room for it once": (24 * MiB, 20 * MiB, True),
              "30 MiB body, no room for it": (24 * MiB, 30 * MiB, False)}


@pytest.mark.parametrize("row", sorted(TMPFS_ROWS))
def test_a_download_append_needs_the_bodys_room_once(sized, tmp_path, row):
    """As open(p, "ab") does: the body fits where room for it once is left; where it does not,
    the call fails with the file as it was, its blocks too (no room kept past its end)."""
    size, n, fits = TMPFS_ROWS[row]
    with mounted("tmpfs", str(tmp_path / "disk"), size) as disk:
        path = os.path.join(disk, "log")
        with open(path, "wb") as f:
            f.write(OLD5)
        before = blocks(path)
        ok, log = download_append(sized.url("/n/%d" % n), path)
        assert ok == fits, log
        if fits:
            assert os.path.getsize(path) == len(OLD5) + n
            assert open(path, "rb").read(len(OLD5)) == OLD5
            assert file_digest(path, len(OLD5)) == body_digest(n)
        else:
            assert "ENOSPC" in log, log
            assert open(path, "rb").read() == OLD5 and blocks(path) == before, log
        assert os.listdir(disk) == ["log"]
        # The staging file is gone with its blocks: the disk holds the file alone.
        st = os.statvfs(disk)
        assert (st.f_blocks - st.f_bfree) * st.f_frsize <= blocks(path) + 64 * 1024


@contextlib.contextmanager
def held_download(url, path, run=None):
    """DownloadAppend of a /held route in a thread; the block runs once the server has sent all
    but the last chunk, which it sends when the block ends. Yields a dict that gets the call's
    "ok" and "log"."""
    RELEASE.clear()
    SENT.clear()
    result = {}
    call = run or download_append
    t = threading.Thread(target=lambda: result.update(zip(("ok", "log"), call(url, path))))
    t.start()
    try:
        assert SENT.wait(60), "the server never sent the body"
        yield result
    finally:
        RELEASE.set()
        t.join(120)
    assert "ok" in result, "the call never returned"


@pytest.mark.skipif(not ROOT, reason="needs root to mount a tmpfs and act as another user")
@pytest.mark.parametrize("holder", ["nobody", "tail -f"])
def test_a_final_copy_that_meets_a_full_disk_gives_back_what_it_took(sized, reachable, holder,
                                                                     monkeypatch):
    """User 65534's log on a small tmpfs, in root's folder there: his body waits in the
    temporary folder (elsewhere), and the tmpfs fills to its last byte before the body's end
    comes, so the final copy is what meets the full disk: the one case left for the cut. The
    call fails naming ENOSPC; with no other open of the file its bytes are taken back (the file
    as it was, its blocks too); beside a reader that defeats the cut the bytes that landed stay,
    and the log says where. No room stays allocated past the file's end."""
    base = reachable
    tmp = base / "tmp"
    tmp.mkdir()
    os.chmod(str(tmp), 0o1777)
    monkeypatch.setenv("TMPDIR", str(tmp))
    n = 3 * MiB
    with mounted("tmpfs", str(base / "disk"), 16 * MiB) as disk:
        os.chmod(disk, 0o755)
        path = os.path.join(disk, "log")
        with open(path, "wb") as f:
            f.write(OLD)
        os.chown(path, 65534, 65534)
        before = blocks(path)
        held = Holder(holder, path)
        try:
            as_him = lambda url, p: as_nobody(lambda: download_append(url, p))  # noqa: E731
            with held_download(sized.url("/held/%d" % n), path, as_him) as result:
                fill_disk(os.path.join(disk, "filler"))
        finally:
            held.close()
        assert result["ok"] is False and "ENOSPC" in result["log"], result
        data = open(path, "rb").read()
        if holder == "nobody":
            assert data == OLD and blocks(path) == before, result["log"]
        else:
            assert data[:len(OLD)] == OLD and "appendedFrom" in result["log"], result["log"]
            assert blocks(path) <= -(-len(data) // 4096) * 4096
        assert sorted(os.listdir(disk)) == ["filler", "log"]
        assert os.listdir(str(tmp)) == []


LIMITED = r"""
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
import varnok2
h = varnok2.Http()
h.ReadTimeout = 30
ok = h.DownloadAppend(sys.argv[1], sys.argv[2])
print("True" if ok else "False")
print(h.LastErrorText)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the preloaded ASan runtime maps terabytes of shadow memory: no "
                           "200 MiB address-space limit leaves it room")
def test_a_download_append_of_300_mib_under_a_200_mib_address_space_limit(sized, tmp_path):
    """No map of the body: a child limited to 200 MiB of address space (ulimit -v) appends a
    300 MiB body, as Download writes it."""
    n = 300 * MiB
    path = str(tmp_path / "log")
    with open(path, "wb") as f:
        f.write(OLD5)
    try:
        child = subprocess.run([sys.executable, "-c", LIMITED, sized.url("/n/%d" % n), path],
                               capture_output=True, text=True, timeout=600,
                               env=dict(os.environ, PYTHONPATH=PYPATH))
        said, _, log = child.stdout.partition("\n")
        assert said == "True", (child.stderr, log)
        assert os.path.getsize(path) == len(OLD5) + n
        assert file_digest(path, len(OLD5)) == body_digest(n)
        assert os.listdir(str(tmp_path)) == ["log"]
    finally:
        os.remove(path)  # pytest keeps its last folders: no 300 MiB stays behind


def test_a_download_append_on_a_fuse_mount_with_direct_io(sized, tmp_path, monkeypatch):
    """bindfs -o direct_io maps no file and makes no unnamed one: the body is received in the
    temporary folder (its folder on the same mount, where a file with a random name is made
    and removed at once) and appended with write(2), as Download writes there."""
    src = tmp_path / "src"
    src.mkdir()
    with mounted("bindfs", str(tmp_path / "view"), str(src)) as view:
        tmp = os.path.join(view, "tmp")
        os.mkdir(tmp)
        monkeypatch.setenv("TMPDIR", tmp)
        path = os.path.join(view, "log")
        with open(path, "wb") as f:
            f.write(OLD5)
        ok, log = download_append(sized.url("/n/%d" % (5 * MiB)), path)
        assert ok, log
        assert file_digest(path, len(OLD5)) == body_digest(5 * MiB)
        assert open(path, "rb").read(len(OLD5)) == OLD5
        assert sorted(os.listdir(view)) == ["log", "tmp"] and os.listdir(tmp) == []


# Another user's node at the name a fixed temporary would take: a link to his folder, a link
# to his file, or his own file.
PLANTED = ["link to his folder", "link to his file", "his file"]


@pytest.mark.skipif(not ROOT, reason="needs root to act as two users")
@pytest.mark.parametrize("planted", PLANTED)
def test_another_users_node_in_the_temporary_folder_changes_nothing(sized, reachable,
                                                                    monkeypatch, planted):
    """A user who may write the shared log but not its folder receives the body in the
    temporary folder (sticky, 1777). User 1234 has put his node at $TMPDIR/received: the
    append works, his folder, file and link are as he left them, and no file of the call
    stays in the temporary folder."""
    base = reachable
    folder, tmp, his = base / "logs", base / "tmp", base / "his"
    for d, mode in ((folder, 0o755), (tmp, 0o1777), (his, 0o777)):
        d.mkdir()
        os.chmod(str(d), mode)
    os.chown(str(his), 1234, 1234)
    (his / "file").write_bytes(b"his\n")
    os.chown(str(his / "file"), 1234, 1234)
    os.chmod(str(his / "file"), 0o666)
    node = tmp / "received"
    if planted == "his file":
        node.write_bytes(b"his\n")
        os.chmod(str(node), 0o666)
    else:
        os.symlink(str(his) if planted == "link to his folder" else str(his / "file"), str(node))
    os.lchown(str(node), 1234, 1234)
    path = str(folder / "log")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o666)
    monkeypatch.setenv("TMPDIR", str(tmp))
    ok, log = as_nobody(lambda: download_append(sized.url("/n/%d" % (3 * MiB)), path))
    assert ok, log
    assert open(path, "rb").read(len(OLD)) == OLD and file_digest(path, len(OLD)) == \
        body_digest(3 * MiB)
    assert os.listdir(str(tmp)) == ["received"] and os.listdir(str(folder)) == ["log"]
    assert os.listdir(str(his)) == ["file"] and (his / "file").read_bytes() == b"his\n"
    if planted == "his file":
        assert node.read_bytes() == b"his\n"
    else:
        assert os.path.islink(str(node))


def test_a_staging_file_cut_short_underneath_appends_nothing_and_says_why(sized, tmp_path):
    """Another process (of the same user) truncates the file the body waits in while it
    arrives: the call fails, appends nothing, and names the cause, not a success."""
    n = 3 * MiB
    path = str(tmp_path / "log")
    with open(path, "wb") as f:
        f.write(OLD)
    with held_download(sized.url("/held/%d" % n), path) as result:
        deadline = time.monotonic() + 30
        staging = None
        while staging is None:
            assert time.monotonic() < deadline, "no staging file with bytes in it"
            for fd in os.listdir("/proc/self/fd"):
                link = "/proc/self/fd/" + fd
                with contextlib.suppress(OSError):
                    target = os.readlink(link)
                    if (os.path.dirname(target) == str(tmp_path) and
                            os.path.basename(target) != "log" and os.stat(link).st_size > 0):
                        staging = link
            time.sleep(0.01)
        os.truncate(staging, 0)
    assert result["ok"] is False, result
    assert open(path, "rb").read() == OLD
    assert "completed successfully" not in result["log"], result["log"]
    assert "Reached the end of the file." in result["log"], result["log"]
    assert "cut short by another process" in result["log"], result["log"]
    assert os.listdir(str(tmp_path)) == ["log"]


# ---- an append handle's write is one write(2)

WRITES = r"""
import sys, varnok2
how, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
rec = memoryview(b"twelve bytes")
if how == "Stream.SinkFileAppend":
    s = varnok2.Stream()
    s.SinkFile, s.SinkFileAppend = path, True
    ok = all(s.WriteBytes(rec) for _ in range(n)) and s.WriteClose()
else:
    f = varnok2.FileAccess()
    ok = f.OpenForAppend(path)
    if how == "FileAccess.FileWrite":
        ok = all(f.FileWrite(rec) for _ in range(n)) and ok
    else:
        ok = all(f.AppendText("twelve bytes", "utf-8") for _ in range(n)) and ok
    f.FileClose()
sys.exit(0 if ok else 1)
"""
COUNTED = ["write", "lseek", "fstat", "newfstatat", "getrlimit", "prlimit64", "fallocate"]


def calls_made(how, path, n):
    """The system calls of COUNTED a child makes appending n records, by strace -c."""
    out = path + ".strace"
    child = subprocess.run(["strace", "-f", "-c", "-o", out, "-e", "trace=" + ",".join(COUNTED),
                            sys.executable, "-c", WRITES, how, path, str(n)],
                           env=dict(os.environ, PYTHONPATH=PYPATH), timeout=300)
    assert child.returncode == 0
    counts = dict.fromkeys(COUNTED, 0)
    for line in open(out):
        cols = line.split()
        if cols and cols[-1] in counts:
            counts[cols[-1]] = int(cols[3])
    os.remove(out)
    return counts


@pytest.mark.skipif(not shutil.which("strace"), reason="strace is not installed")
@pytest.mark.parametrize("how", ["FileAccess.FileWrite", "FileAccess.AppendText",
                                 "Stream.SinkFileAppend"])
def test_each_write_of_an_append_handle_is_one_system_call(tmp_path, how):
    """What 2,000 more records cost, by the system call (so the start-up's own calls cancel,
    but for a few that vary with what stands at the path): one write(2) a record, and no look
    at the file, the limits or its room."""
    path = str(tmp_path / "log")
    few, many = calls_made(how, path, 1000), calls_made(how, path, 3000)
    per_record = {c: round((many[c] - few[c]) / 2000, 2) + 0.0 for c in COUNTED}
    assert per_record == dict(dict.fromkeys(COUNTED, 0.0), write=1.0), (few, many)
    assert os.path.getsize(path) == 4000 * 12


def short_writer(how):
    """An append of 64 KiB through `how` that meets the limit part way: (ok, log)."""
    data = memoryview(b"x" * 65536)

    def write(path):
        if how == "Stream.SinkFileAppend":
            s = varnok2.Stream()
            s.SinkFile, s.SinkFileAppend = path, True
            ok = s.WriteBytes(data)
            log = s.LastErrorText
            closed = s.WriteClose()
            return ok and closed, log + s.LastErrorText
        f = varnok2.FileAccess()
        assert f.OpenForAppend(path), f.LastErrorText
        ok = f.FileWrite(data)
        log = f.LastErrorText
        f.FileClose()
        return ok, log
    return write


@pytest.mark.parametrize("holder", ["nobody", "open to append"])
@pytest.mark.parametrize("fault", ["file-size limit", "full disk"])
@pytest.mark.parametrize("how", ["FileAccess.FileWrite", "Stream.SinkFileAppend"])
def test_a_short_append_write_is_reported_and_taken_back(tmp_path, how, fault, holder):
    """The write puts what fits (one write(2), as Python's does) and fails naming the cause;
    with no other open of the file the part that landed is taken back, the file as it was and
    its blocks too; where another process holds the file they stay, and the log says where."""
    import resource
    if fault == "full disk":
        ctx = mounted("tmpfs", str(tmp_path / "disk"), 1 * MiB)
    else:
        ctx = contextlib.nullcontext(str(tmp_path))
    with ctx as folder:
        path = os.path.join(folder, "log")
        with open(path, "wb") as f:
            f.write(OLD)
        before = blocks(path)
        held = Holder(holder, path)
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        try:
            if fault == "full disk":
                fill_disk(os.path.join(folder, "filler"))
            else:
                resource.setrlimit(resource.RLIMIT_FSIZE, (len(OLD) + 100, hard))
            ok, log = short_writer(how)(path)
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
            held.close()
        assert not ok and ("ENOSPC" if fault == "full disk" else "EFBIG") in log, log
        data = open(path, "rb").read()
        if holder == "nobody":
            assert data == OLD and blocks(path) == before, log
        else:
            assert len(data) > len(OLD) and data == OLD + b"x" * (len(data) - len(OLD)), log
            assert "appendedFrom" in log, log


# ---- the turn two appends of staged bodies take: a lock on one byte that any reader of the
# file may lock too

LOCKER = r"""
import fcntl, os, struct, sys
kind, path = sys.argv[1], sys.argv[2]
if kind == "read":
    os.setgid(65534)
    os.setuid(65534)
fd = os.open(path, os.O_RDONLY if kind == "read" else os.O_WRONLY)
if kind == "whole":
    fcntl.lockf(fd, fcntl.LOCK_EX)  # the whole file, as lockf(3) takes it
else:
    lock = fcntl.F_RDLCK if kind == "read" else fcntl.F_WRLCK
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK,
                struct.pack("hhqqi4x", lock, os.SEEK_SET, (1 << 62) + 6, 1, 0))
print("locked", flush=True)
sys.stdin.read()
"""

# holder -> (locker's kind, appended?, what the log says): another user who may only read the
# file holds a read lock on the byte the library's appends take turns by; a program that
# appends to the file itself holds a write lock on all of it (lockf); or a process that may
# write it holds a write lock on that byte alone, like another append's, and appends nothing.
TURN_ROWS = {"a reader's read lock": ("read", True, "without waiting for it"),
             "another program's lock of the whole file": ("whole", True,
                                                          "without waiting for it"),
             "a write lock nobody gives back": ("write", False, "within the time-out")}


@pytest.mark.skipif(not ROOT, reason="needs root to act as another user")
@pytest.mark.parametrize("row", sorted(TURN_ROWS))
def test_a_lock_on_the_appends_turn_never_holds_a_download_append_for_good(sized, reachable,
                                                                          row):
    """The call returns: past a reader's lock with its body appended, or, where a lock like
    another append's is held while the file does not grow, at its time-out with the file as
    it was."""
    kind, appended, said = TURN_ROWS[row]
    folder = str(reachable)
    path = os.path.join(folder, "log")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chmod(path, 0o644)
    locker = subprocess.Popen([sys.executable, "-c", LOCKER, kind, path],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    result = {}
    try:
        assert locker.stdout.readline() == b"locked\n"

        def call():
            h = http()
            h.ReadTimeout = 2
            result["ok"] = h.DownloadAppend(sized.url("/n/%d" % (3 * MiB)), path)
            result["log"] = h.LastErrorText
        t = threading.Thread(target=call)
        t.start()
        t.join(120)
        returned = not t.is_alive()
    finally:
        locker.stdin.close()
        locker.wait(60)
        t.join(120)
    assert returned, "the call waited for the lock beyond its time-out"
    assert result["ok"] is appended and said in result["log"], result["log"]
    if appended:
        assert open(path, "rb").read(len(OLD)) == OLD
        assert file_digest(path, len(OLD)) == body_digest(3 * MiB)
    else:
        assert open(path, "rb").read() == OLD
    assert os.listdir(folder) == ["log"]


@pytest.mark.skipif(not ROOT, reason="needs root to mount a tmpfs and act as another user")
@pytest.mark.parametrize("route, appended", [("n", True), ("cut", False)])
def test_a_download_append_whose_body_outgrows_a_small_temporary_folder(sized, reachable,
                                                                        monkeypatch, route,
                                                                        appended):
    """User 65534's log in root's folder: his body is received in his 1 MiB $TMPDIR, which a
    3 MiB body outgrows. The call goes on as a plain append: the whole body appended, True; a
    transfer that breaks off takes back what it appended, the file as it was."""
    base = reachable
    folder = base / "logs"
    folder.mkdir()
    os.chmod(str(folder), 0o755)
    path = str(folder / "log")
    with open(path, "wb") as f:
        f.write(OLD)
    os.chown(path, 65534, 65534)
    n = 3 * MiB
    with mounted("tmpfs", str(base / "tmp"), 1 * MiB) as tmp:
        os.chmod(tmp, 0o1777)
        monkeypatch.setenv("TMPDIR", tmp)
        ok, log = as_nobody(lambda: download_append(sized.url("/%s/%d" % (route, n)), path))
        assert os.listdir(tmp) == []
    assert ok is appended, log
    assert open(path, "rb").read(len(OLD)) == OLD
    if appended:
        assert file_digest(path, len(OLD)) == body_digest(n)
    else:
        assert os.path.getsize(path) == len(OLD), log
    assert os.listdir(str(folder)) == ["log"]


# ---- Ftp2.GetFile with RestartNext: the file is opened to append when the call begins, as
# open(p, "ab") reaches it (a link followed), and the rest after its size goes there. What
# arrived before a failure stays, so the next restart continues after it; a restart that
# received nothing leaves the file byte for byte as it was, beside a reader too.

sys.path.append(os.path.join(HERE, "..", "..", "interop"))
import ftp_peers  # noqa: E402

REMOTE = random.Random(115).randbytes(600 << 10)  # more than a pipe and a socket buffer hold


def _reset(sock):
    with contextlib.suppress(OSError):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()


def ftp_restart_retr(c, name, offset, data):
    """"whole" sends the bytes after REST's offset; "refused" answers 550 at once; "closed"
    closes the data connection before a byte and answers 426; "cut" sends half the rest,
    then both connections drop at once, as when the server process is killed."""
    c.server.rests.append(offset)
    part = REMOTE[offset:]
    if name == "cut":
        data.sendall(part[:len(part) // 2])
        _reset(data)
        _reset(c.s)
        raise ConnectionAbortedError("killed")
    if name in ("whole", "busy once"):
        data.sendall(part)
    data.close()
    c.send("226 done\r\n" if name in ("whole", "busy once") else
           "550 no such file\r\n" if name == "refused" else
           "426 connection closed; transfer aborted\r\n")


def ftp_busy_once(files):
    """RETR of "busy once" is first answered 425 "Address already in use", as a server whose
    data port is taken answers; the next one is served whole after REST's offset."""
    def extra(c, line, word):
        if word == "RETR" and line.endswith(" busy once") and not getattr(c, "was_busy", False):
            c.was_busy = True
            c.server.rests.append(getattr(c, "rest", 0))
            c.rest = 0
            c.pasv.close()
            c.pasv = None
            c.send("425 Can't open data connection: Address already in use\r\n")
            return True
        return files(c, line, word)

    return extra


@pytest.fixture(scope="module")
def ftp_srv():
    sizes = []  # the names SIZE asked for (answered 550)
    extra = ftp_busy_once(ftp_peers.serve_files(ftp_restart_retr, sizes.append))
    with ftp_peers.scripted(lambda c, server: ftp_peers.serve_login(c, extra)) as s:
        s.rests, s.sizes = [], sizes
        yield s


def ftp_restart(srv, remote, path, size_for_progress=False):
    f = varnok2.Ftp2()
    f.Hostname, f.Port, f.Username, f.Password = "127.0.0.1", srv.port, "u", "p"
    f.Passive, f.ReadTimeout, f.ConnectTimeout = True, 10, 5
    assert f.Connect(), f.LastErrorText
    f.AutoGetSizeForProgress = size_for_progress
    f.RestartNext = True
    ok = f.GetFile(remote, path)
    return ok, f.LastErrorText


# "a retry": the server's first RETR answer is "Address already in use", and the download is
# tried again; the retry restarts at the same offset, never appending the whole file after the
# part. "a name with a colon": the part is the file of that very name, as a plain GetFile
# writes it, never the one named with "_" in its place.
@pytest.mark.parametrize("at", ["the file itself", "a link to the file", "a retry",
                                "a name with a colon"])
def test_an_ftp_restart_appends_exactly_the_rest(ftp_srv, tmp_path, at):
    have = REMOTE[:123457]
    path = target = str(tmp_path / ("part 10:30.bin" if at == "a name with a colon" else
                                    "part.bin"))
    with open(target, "wb") as f:
        f.write(have)
    decoy = tmp_path / "part 10_30.bin"
    if at == "a name with a colon":
        decoy.write_bytes(b"another file")
    if at == "a link to the file":
        path = str(tmp_path / "link.bin")
        os.symlink("part.bin", path)
    held = Holder("tail -f", target)
    try:
        del ftp_srv.rests[:]
        ok, log = ftp_restart(ftp_srv, "busy once" if at == "a retry" else "whole", path)
    finally:
        held.close()
    assert ok, log
    assert ftp_srv.rests == [len(have)] * (2 if at == "a retry" else 1), log
    assert open(target, "rb").read() == REMOTE
    assert os.path.islink(path) == (path != target)
    if at == "a name with a colon":
        assert decoy.read_bytes() == b"another file"
        assert sorted(os.listdir(str(tmp_path))) == ["part 10:30.bin", "part 10_30.bin"]
        return
    assert sorted(os.listdir(str(tmp_path))) == sorted({"part.bin", os.path.basename(path)})


@pytest.mark.parametrize("holder", ["nobody", "tail -f"])
@pytest.mark.parametrize("route", ["refused", "closed", "cut"])
def test_a_failed_ftp_restart_keeps_what_arrived_and_the_next_one_completes_it(
        ftp_srv, tmp_path, route, holder):
    have = REMOTE[:100000]
    path = str(tmp_path / "part.bin")
    with open(path, "wb") as f:
        f.write(have)
    os.chmod(path, 0o640)
    before = os.stat(path)
    held = Holder(holder, path)
    try:
        ok, log = ftp_restart(ftp_srv, route, path)
    finally:
        held.close()
    assert not ok
    now = open(path, "rb").read()
    if route == "cut":  # the bytes that arrived stay, in order, for the next restart
        assert len(have) < len(now) < len(REMOTE) and REMOTE.startswith(now), log
    else:
        assert now == have, log
    st = os.stat(path)
    assert (st.st_ino, stat.S_IMODE(st.st_mode)) == (before.st_ino, 0o640)
    assert os.listdir(str(tmp_path)) == ["part.bin"]
    ok, log = ftp_restart(ftp_srv, "whole", path)
    assert ok, log
    assert open(path, "rb").read() == REMOTE


# RestartNext set as GetFile begins skips AutoGetSizeForProgress's SIZE, also where the local
# file turns out to hold nothing to restart from: the call costs no more round trips than it
# did, and the file comes whole (or its rest after the part).
@pytest.mark.parametrize("start", ["a free name", "an empty file", "a file with bytes"])
def test_an_ftp_restart_asks_no_size_for_progress(ftp_srv, tmp_path, start):
    path = str(tmp_path / "part.bin")
    have = REMOTE[:5000] if start == "a file with bytes" else b""
    if start != "a free name":
        with open(path, "wb") as f:
            f.write(have)
    del ftp_srv.sizes[:], ftp_srv.rests[:]
    ok, log = ftp_restart(ftp_srv, "whole", path, size_for_progress=True)
    assert ok, log
    assert ftp_srv.sizes == [], log
    assert ftp_srv.rests == [len(have)], log
    assert open(path, "rb").read() == REMOTE


# A tree's first file resumed under RestartNext is opened as open(p, "ab") would open it when
# the call begins: in a sticky 1777 root, user 1234's part is refused while the kernel protects
# such files (his bytes stay, nothing is fetched into it) and resumed while it does not.
@pytest.mark.skipif(os.geteuid() != 0, reason="another user's file needs root")
@pytest.mark.parametrize("protected_regular", [0, 1])
def test_an_ftp_tree_restart_opens_the_part_as_open_would(tmp_path, protected_regular):
    from writer_helpers import kernel_settings
    root = tmp_path / "root"
    root.mkdir()
    os.chmod(root, 0o1777)
    part = root / "a.txt"
    part.write_bytes(REMOTE[:4000])
    os.chown(part, 1234, 1234)
    os.chmod(part, 0o666)
    tree = ftp_peers.FakeTree({"a.txt": REMOTE[:10000]})
    with kernel_settings(protected_regular=protected_regular):
        try:
            open(part, "ab").close()
            opened = True
        except PermissionError:
            opened = False
        with ftp_peers.scripted(tree) as srv:
            f = varnok2.Ftp2()
            f.Hostname, f.Port, f.Passive, f.AutoFeat = "127.0.0.1", srv.port, True, False
            f.ReadTimeout, f.ConnectTimeout = 10, 5
            assert f.Connect(), f.LastErrorText
            f.RestartNext = True
            ok, log = f.DownloadTree(str(root)), f.LastErrorText
    assert opened == (protected_regular == 0)
    assert ok == opened, log
    assert tree.rests == ([4000] if opened else []), log
    assert part.read_bytes() == (REMOTE[:10000] if opened else REMOTE[:4000]), log
    assert os.stat(part).st_uid == 1234
    assert os.listdir(root) == ["a.txt"]
