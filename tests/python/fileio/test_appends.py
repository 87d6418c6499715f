"""Appends. Every append opener writes at the end of the file as it is at each write (O_APPEND):
two processes appending at once, or one beside Python's open(p, "a"), keep every line exactly
once, and after FileAccess.OpenForAppend a FileSeek moves where reads begin while writes still
go to the end, as Python's "a+" does. A body received from a peer (Http.DownloadAppend) reaches
the file whole once it has all arrived: a transfer that fails, or an error status, appends
nothing, whoever holds the file open, and two such appends of bodies over 2 MiB never
interleave."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import varnok2
from writer_helpers import as_nobody, held_bytes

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
