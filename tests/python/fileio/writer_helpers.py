"""What the writer tables share: a kernel setting held for the length of a test, a loopback
HTTP server, a reader of a FIFO, a POSIX ACL naming another user, a call made as an
unprivileged user, and a disk filled to its last byte."""
import contextlib
import fcntl
import os
import select
import socketserver
import stat
import struct
import threading

import pytest

# The settings are the whole machine's: every test process that changes one (any worktree,
# any worker) takes this lock first, and puts the setting back before it lets go.
SETTINGS_LOCK = "/tmp/varnok2-kernel-settings.lock"


@contextlib.contextmanager
def kernel_settings(**values):
    """kernel_settings(protected_symlinks=1, ...): the fs.* settings named hold these values
    inside the block. Skips the test when not root or when a setting cannot be written."""
    if os.geteuid() != 0:
        pytest.skip("changing a kernel setting needs root")
    with open(SETTINGS_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        old = {}
        try:
            for name, value in values.items():
                path = "/proc/sys/fs/" + name
                try:
                    with open(path) as f:
                        was = f.read().strip()
                    with open(path, "w") as f:
                        f.write(str(value))
                except OSError as e:
                    pytest.skip("fs.%s cannot be set here: %s" % (name, e))
                old[name] = was
            yield
        finally:
            for name, was in old.items():
                with open("/proc/sys/fs/" + name, "w") as f:
                    f.write(was)


@contextlib.contextmanager
def loopback_http(handler):
    """A threaded HTTP server on 127.0.0.1 answering with `handler`; yields its port."""
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    t = threading.Thread(target=server.serve_forever, daemon=True)
    t.start()
    try:
        yield server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()
        t.join(5)


def fifo_reader(path):
    """A thread that reads the FIFO to its end. It holds the FIFO open from the start, so the
    writer's open never waits, and it never waits for a writer that does not come: the
    returned finish() tells it that the write call has returned."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    chunks, done = [], threading.Event()

    def read():
        poll = select.poll()
        poll.register(fd, select.POLLIN)
        while True:
            if not poll.poll(100):
                if done.is_set():
                    return  # no writer came
                continue
            with contextlib.suppress(BlockingIOError):
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    return  # the writer closed
                chunks.append(chunk)

    t = threading.Thread(target=read, daemon=True)
    t.start()

    def finish():
        done.set()
        t.join(20)
        os.close(fd)
        return b"".join(chunks)

    return finish


# u::rw- u:4321:r-- g::r-- m::r-- o::--- as system.posix_acl_access holds it
TEST_ACL = struct.pack("<I", 2) + b"".join(
    struct.pack("<HHI", *e) for e in [(0x01, 6, 0xFFFFFFFF), (0x02, 4, 4321),
                                      (0x04, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF),
                                      (0x20, 0, 0xFFFFFFFF)])


def as_nobody(call):
    """Runs call() -> (ok, log) in a forked child as user and group 65534; returns its
    (ok, log)."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            os.setgid(65534)
            os.setuid(65534)
            ok, log = call()
            os.write(write_end, (("T" if ok else "F") + log).encode())
            os._exit(0)
        except BaseException:
            os._exit(2)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as r:
        said = r.read().decode()
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    return said[:1] == "T", said[1:]


def held_bytes(pid, folder, name):
    """The most bytes in a regular file of `folder`, named or not (a file with no name shows
    as "folder/#inode (deleted)"), that process `pid` holds open, leaving out `name`; -1 when
    it holds none."""
    fds, most = "/proc/%d/fd" % pid, -1
    for n in os.listdir(fds):
        try:
            link = os.readlink(os.path.join(fds, n))
            st = os.stat(os.path.join(fds, n))
        except OSError:
            continue
        if (os.path.dirname(link) == folder and os.path.basename(link) != name
                and stat.S_ISREG(st.st_mode)):
            most = max(most, st.st_size)
    return most


def fill_disk(filler):
    """Fills the file system of `filler` until not one more byte fits, in that file."""
    with open(filler, "wb", buffering=0) as f:
        for chunk in (1 << 16, 4096, 1):
            with contextlib.suppress(OSError):
                while True:
                    f.write(b"\0" * chunk)
