"""The ports the tests hand to peers that bind them later: never one another process of the
machine has handed out and still lives (another test worker, another run beside this one), never
one the kernel may give meanwhile to someone's outgoing connection or bind of port 0, never one
something listens on."""
import contextlib
import fcntl
import os
import random
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

import pytest

import peers
from peers import free_port


def test_a_port_handed_out_here_is_never_handed_out_by_another_process():
    mine = {free_port() for _ in range(100)}
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import sys; sys.path.insert(0, %r); from peers import free_port; "
            "print(' '.join(str(free_port()) for _ in range(1000)))" % here)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    theirs = [int(p) for p in out.stdout.split()]
    # Drawn from one range at random, 1,000 ports against 100 would meet about six times.
    assert len(set(theirs)) == len(theirs) == 1000
    assert not mine & set(theirs)
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = map(int, f.read().split())
    assert not [p for p in mine | set(theirs) if low <= p <= high]


def test_a_port_something_listens_on_is_never_handed_out(monkeypatch):
    first, last = peers._handout_range()
    a = random.randrange(first, last - 40)
    # Listeners go only on ports of the window this process has locked: another process may
    # have been handed one of the others, and its peer would find the port taken.
    with peers._handed_out_lock:
        ours = [p for p in range(a, a + 40)
                if p not in peers._handed_out and peers._reserved_here(p)]
    listeners = []
    for p in ours[::2]:
        try:
            listeners.append(socket.create_server(("127.0.0.1", p)))
        except OSError:
            pass  # bound by something outside the lock: no listener of ours
    try:
        monkeypatch.setattr(peers, "_handout_range", lambda: (a, a + 39))
        handed = []
        with pytest.raises(RuntimeError, match="no free port"):
            for _ in range(41):
                handed.append(free_port())
        assert handed and set(handed) <= set(ours)
        assert not {s.getsockname()[1] for s in listeners} & set(handed)
    finally:
        for s in listeners:
            s.close()


def _time_wait_on(port):
    """A connection whose local port is `port` left in TIME_WAIT (the accepting side closes
    first), nothing else on the port."""
    with socket.create_server(("127.0.0.1", port)) as lst:
        c = socket.create_connection(("127.0.0.1", port))
        a, _ = lst.accept()
        a.close()
        c.recv(1)
        c.close()
    return contextlib.nullcontext()


def _bound(family, address, listen, kind=socket.SOCK_STREAM):
    def hold(port):
        s = socket.socket(family, kind)
        s.bind((address, port))
        if listen:
            s.listen(1)
        return s
    return hold


# What holds the port when free_port is asked for it, and whether it may hand it out.
HOLDERS = {
    "nothing": (lambda port: contextlib.nullcontext(), True),
    "listener on 127.0.0.1": (_bound(socket.AF_INET, "127.0.0.1", True), False),
    # A peer that binds every address (gnutls-serv -p, openssl ocsp -port) cannot start when
    # another address of the machine has the port, though 127.0.0.1 alone is free.
    "listener on 127.0.0.2": (_bound(socket.AF_INET, "127.0.0.2", True), False),
    "bound, not listening, on 127.0.0.2": (_bound(socket.AF_INET, "127.0.0.2", False), False),
    "listener on ::1": (_bound(socket.AF_INET6, "::1", True), False),
    "listener on 0.0.0.0": (_bound(socket.AF_INET, "0.0.0.0", True), False),
    # A DNS peer binds the UDP port of the number as well.
    "UDP socket on 127.0.0.1":
        (_bound(socket.AF_INET, "127.0.0.1", False, socket.SOCK_DGRAM), False),
    # Passed over: a peer binding without SO_REUSEADDR would fail on it.
    "connection in TIME_WAIT": (_time_wait_on, False),
}


def _has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.parametrize("holder", list(HOLDERS))
def test_a_port_any_socket_of_the_machine_has_is_never_handed_out(holder, monkeypatch):
    if "::1" in holder and not _has_ipv6_loopback():
        pytest.skip("no IPv6 loopback")
    make, handed = HOLDERS[holder]
    port = free_port()  # locked here: no other process of the machine takes it meanwhile
    with make(port):
        monkeypatch.setattr(peers, "_handed_out", set())
        monkeypatch.setattr(peers, "_handout_range", lambda: (port, port))
        if handed:
            assert free_port() == port
            # What the peers given the port do: bind it on one address or on all, TCP and UDP.
            for address in ("127.0.0.1", "0.0.0.0"):
                for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                    with socket.socket(socket.AF_INET, kind) as s:
                        s.bind((address, port))
        else:
            with pytest.raises(RuntimeError, match="no free port"):
                free_port()


_HAND_OUT_ONE = """import os, sys
sys.path.insert(0, %r)
import peers
peers._PORTS_LOCK = sys.argv[1]
os.umask(0o077)
print(peers.free_port(), flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def _handing_out(lock_path, user=None):
    """A child interpreter (as `user`, umask 077) that hands out one port under `lock_path`
    and lives until the block ends; yields the port."""
    code = _HAND_OUT_ONE % os.path.dirname(os.path.abspath(__file__))
    child = subprocess.Popen([sys.executable, "-c", code, lock_path], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             user=user, group=user)
    try:
        line = child.stdout.readline()
        if not line.strip().isdigit():
            child.wait(30)
            pytest.fail("the child handed out no port: " + child.stderr.read())
        yield int(line)
    finally:
        child.stdin.close()
        child.wait(30)


def _locked_by_another_process(lock_path, port):
    fd = os.open(lock_path, os.O_RDWR)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, port)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


@pytest.fixture
def sticky_folder():
    """A folder like /tmp (everyone may write, sticky) that user 65534 can reach."""
    if os.geteuid() != 0:
        pytest.skip("runs children as another user: needs root")
    d = tempfile.mkdtemp(prefix="varnok2-ports-")
    try:
        os.chmod(d, 0o1777)
        yield d
    finally:
        shutil.rmtree(d)


def test_the_lock_file_serves_every_user_whoever_made_it(sticky_folder):
    from fileio.writer_helpers import kernel_settings
    lock = os.path.join(sticky_folder, "ports.lock")
    # Made by a run whose umask is 077: still writable, so lockable, by another user's run.
    with _handing_out(lock) as port:
        assert stat.S_IMODE(os.stat(lock).st_mode) == 0o666
        assert _locked_by_another_process(lock, port)
        with _handing_out(lock, user=65534) as theirs:
            assert theirs != port and _locked_by_another_process(lock, theirs)
    # Another user's file, in a sticky folder, with fs.protected_regular on: an open with
    # O_CREAT is refused even to root; the file is there, so it is opened without.
    os.chown(lock, 65534, 65534)
    with kernel_settings(protected_regular=1):
        with _handing_out(lock) as port:
            assert _locked_by_another_process(lock, port)
    assert not [n for n in os.listdir(sticky_folder) if n != "ports.lock"]


# Bytes of the shared lock file below any port a test uses: fixed_ports on them keeps apart only
# this test's own processes.
SPARE = (5, 6, 7)

_HOLD_FIXED = """import sys
sys.path.insert(0, %r)
import time, peers
with peers.fixed_ports(*map(int, sys.argv[1:])):
    print("in", flush=True)
    sys.stdin.readline()
    print("out", flush=True)
"""


@contextlib.contextmanager
def _holding_fixed(*ports):
    """A child interpreter inside fixed_ports(*ports) until it is sent a line; yields it."""
    code = _HOLD_FIXED % os.path.dirname(os.path.abspath(__file__))
    child = subprocess.Popen([sys.executable, "-c", code] + [str(p) for p in ports],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "in\n"
        yield child
    finally:
        if child.poll() is None:
            child.stdin.close()
        child.wait(30)


def _free_in_a_child(port):
    """Whether another process could lock the port's byte now. Asked of a child: this process
    opening and closing the lock file would end every record lock it holds on it."""
    code = ("import fcntl, os; fd = os.open(%r, os.O_RDWR)\n"
            "try: fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, %d); print('free')\n"
            "except OSError: print('held')" % (peers._PORTS_LOCK, port))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=30)
    return out.stdout.strip() == "free"


def test_fixed_ports_keep_processes_apart_and_the_wait_is_bounded():
    with _holding_fixed(*SPARE[:2]) as child:
        # The holder stays: the wait ends with the port named, and what it took is let go.
        with pytest.raises(TimeoutError, match="port %d stayed held" % SPARE[1]):
            with peers.fixed_ports(SPARE[2], SPARE[1], wait_s=0.3):
                pass
        assert _free_in_a_child(SPARE[2])
        # The holder lets go: this process gets in only once the holder is out ("out" is
        # written before its lock ends, so it is there to read the moment this one has it).
        child.stdin.write("\n")
        child.stdin.flush()
        with peers.fixed_ports(*SPARE[:2], wait_s=30):
            assert select.select([child.stdout], [], [], 0)[0]
            assert child.stdout.readline() == "out\n"
            assert not _free_in_a_child(SPARE[0])
    assert _free_in_a_child(SPARE[0])


@pytest.mark.parametrize("ephemeral, ports", [
    ("32768\t60999\n", (16384, 32767)),  # the kernel's default
    ("49152 65535", (32768, 49151)),  # the range IANA names dynamic
    ("10000 65535", (1024, 9999)),
    ("1024 40000", (40001, 65535)),  # no room below: above
    ("1024 65535", (1024, 65535)),  # no room either side: kept apart by the lock alone
    ("", (16384, 32767)),  # unreadable: as the default
])
def test_the_handed_out_ports_stay_clear_of_any_ephemeral_range(ephemeral, ports):
    assert peers._handout_range(ephemeral) == ports


def test_a_forked_child_neither_takes_nor_ends_its_parents_ports():
    """Record locks are not inherited, and a process's close of any descriptor of the file ends
    all of that process's locks on it: a forked child (a multiprocessing worker) opens the file
    for itself, is refused its parent's ports by the lock alone, and its closes and exit leave
    the parent's locks standing."""
    port = free_port()
    parents_fd = peers._ports_fd[1]
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(parents_fd)
            peers._handed_out.clear()  # what this process remembers is no guard
            whole = peers._handout_range
            peers._handout_range = lambda: (port, port)
            try:
                free_port()
            except RuntimeError:
                peers._handout_range = whole
                code = 0 if free_port() != port else 2
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    # 1: handed the parent's port; 2: handed it once the range was whole; a signal or another
    # status: no port at all once the inherited descriptor was closed.
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
    assert peers._ports_fd[1] == parents_fd
    assert not _free_in_a_child(port)
