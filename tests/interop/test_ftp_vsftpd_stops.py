"""Ftp2 downloads from vsftpd that stop part way: one aborted by AbortCurrent keeps the bytes
that arrived under the target's name, and RestartNext with GetFile completes it (sha256 of the
source); a server stopped by SIGSTOP ends GetFile within the read time-out and a short margin."""
import hashlib
import os
import signal
import threading
import time

import pytest
import varnok2

from ftp_peers import VSFTPD, vsftpd_server

pytestmark = pytest.mark.skipif(not os.path.exists(VSFTPD), reason="vsftpd is not installed")


@pytest.fixture(scope="module")
def server():
    with vsftpd_server() as s:
        yield s


# Past the read time-out of 3 s, the wait that tells a GetFile that never ends.
STALL_S = 20


def client(server, **settings):
    f = varnok2.Ftp2()
    f.Hostname, f.Port = server.host, server.port
    f.Username, f.Password = "anonymous", "guest"
    f.IdleTimeoutMs, f.ReadTimeout, f.ConnectTimeout = 10000, 10, 5
    for k, v in settings.items():
        setattr(f, k, v)
    assert f.Connect(), f.LastErrorText
    return f


def descendants(pid):
    """The processes below `pid` (vsftpd's session processes)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as fh:
                kids = [int(k) for k in fh.read().split()]
        except OSError:
            kids = []
        out += kids
        todo += kids
    return out


def run_get(f, remote, local):
    result = {}
    t = threading.Thread(target=lambda: result.setdefault("ok", f.GetFile(remote, local)))
    t.start()
    return t, result


def signalled(pid, sig):
    """Sends `sig` to `pid`; False when the process is gone already."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return False
    return True


def wait_bytes(f, n, t):
    end = time.monotonic() + 20
    while f.AsyncBytesReceived64 < n and t.is_alive() and time.monotonic() < end:
        time.sleep(0.001)


def test_aborted_download_is_kept_and_resumed(server, tmp_path):
    data = os.urandom(24 << 20)
    with open(os.path.join(server.root, "resume.bin"), "wb") as fh:
        fh.write(data)
    local = str(tmp_path / "resume.bin")
    f = client(server, BandwidthThrottleDown=4 << 20)
    t, result = run_get(f, "resume.bin", local)
    wait_bytes(f, 1 << 20, t)
    f.AbortCurrent = True
    t.join(30)
    assert result["ok"] is False
    kept = open(local, "rb").read()
    assert 0 < len(kept) < len(data) and data.startswith(kept)
    assert os.listdir(tmp_path) == ["resume.bin"]  # no temporary file left beside it
    f.BandwidthThrottleDown = 0
    if not f.IsConnected:
        assert f.Connect(), f.LastErrorText
    f.RestartNext = True
    assert f.GetFile("resume.bin", local), f.LastErrorText
    assert hashlib.sha256(open(local, "rb").read()).digest() == hashlib.sha256(data).digest()


def test_stopped_server_ends_get_file_within_the_read_timeout(server, tmp_path):
    with open(os.path.join(server.root, "stall.bin"), "wb") as fh:
        fh.truncate(2 << 30)  # sparse: served far faster than the test needs
    f = client(server, IdleTimeoutMs=3000, ReadTimeout=3)
    before = set(descendants(server.proc.pid))
    t, result = run_get(f, "stall.bin", str(tmp_path / "stall.bin"))
    wait_bytes(f, 1, t)
    session = [p for p in descendants(server.proc.pid) if p in before] or list(before)
    assert session and t.is_alive()
    # An earlier test's session process may end meanwhile (its client let go): that one is not
    # serving this download, and is left out.
    session = [p for p in session if signalled(p, signal.SIGSTOP)]
    assert session
    # What the system had buffered still arrives after the stop, as fast as a busy machine
    # lets the client take it: the read time-out runs from the last byte.
    last, seen = time.monotonic(), f.AsyncBytesReceived64
    try:
        while t.is_alive() and time.monotonic() - last < STALL_S:
            t.join(0.01)
            if f.AsyncBytesReceived64 != seen:
                last, seen = time.monotonic(), f.AsyncBytesReceived64
        elapsed = time.monotonic() - last
    finally:
        if t.is_alive():
            # It missed its time-out: once resumed, the server would send it the rest of 2 GiB.
            f.AbortCurrent = True
        for p in session:
            signalled(p, signal.SIGCONT)
    t.join(30)
    print("GetFile ended %.2f s after its last byte (read time-out 3 s)" % elapsed)
    # A GetFile that missed its read time-out waits on the stopped server for ever; a busy
    # machine adds seconds to the 3 s, never STALL_S.
    assert elapsed < STALL_S
    assert result["ok"] is False
    assert f.PartialTransfer
