"""Python socketserver peers on 127.0.0.1, each on a free port, stopped by
the tests that start them."""
import contextlib
import errno
import fcntl
import os
import random
import socket
import socketserver
import tempfile
import threading
import time


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Peer:
    """Runs a handler(request_socket) for each connection."""

    def __init__(self, handler):
        peer = self

        class H(socketserver.BaseRequestHandler):
            def handle(self):
                self.request.settimeout(10)
                try:
                    handler(self.request)
                except OSError:
                    pass
                peer.handled += 1

        self.handled = 0
        self.server = _Server(("127.0.0.1", 0), H)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.stop()


def relay(a, b):
    """Copies bytes both ways between two sockets until either side ends,
    then shuts both down."""
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(10)


def echo(sock):
    while True:
        data = sock.recv(65536)
        if not data:
            return
        sock.sendall(data)


def sends(payload, then_close=True, delay=0.0):
    """A handler that sends fixed bytes (after an optional pause) and closes."""
    def handler(sock):
        if delay:
            time.sleep(delay)
        sock.sendall(payload)
        if not then_close:
            time.sleep(2)
    return handler


def silent(sock):
    time.sleep(2)


def collects(store):
    """A handler that records everything it receives until the peer closes."""
    def handler(sock):
        buf = b""
        while True:
            d = sock.recv(65536)
            if not d:
                break
            buf += d
        store.append(buf)
    return handler


_handed_out = set()
_handed_out_lock = threading.Lock()
# One byte of this file per port, locked by the process that handed the port out for as long as
# it lives: other test workers and other runs on the machine never hand out the same port, and a
# record lock ends with its process, so nothing is left to clean up.
# A fixed folder, so that runs with different temporary folders share it.
_PORTS_LOCK = os.path.join("/tmp" if os.path.isdir("/tmp") else tempfile.gettempdir(),
                           "varnok2-test-ports.lock")
_ports_fd = None  # (pid, fd): a forked child opens its own


def _open_ports_lock():
    """The shared lock file, opened for writing (a record lock needs it). An existing file is
    opened without O_CREAT: with fs.protected_regular on, O_CREAT on another user's file in a
    sticky folder fails even for root. A new one is made whole under a name of its own and then
    linked in, so no other process ever opens it before it is writable by every user."""
    while True:
        try:
            return os.open(_PORTS_LOCK, os.O_RDWR)
        except FileNotFoundError:
            pass
        fd, made = tempfile.mkstemp(dir=os.path.dirname(_PORTS_LOCK), prefix="varnok2-test-ports-")
        try:
            os.fchmod(fd, 0o666)
            os.link(made, _PORTS_LOCK)
            return fd
        except FileExistsError:
            os.close(fd)  # another process linked its own first: open that one
        finally:
            os.unlink(made)


def _ports_file():
    """This process's descriptor of the shared lock file."""
    global _ports_fd
    if _ports_fd is None or _ports_fd[0] != os.getpid():
        _ports_fd = (os.getpid(), _open_ports_lock())
    return _ports_fd[1]


def _reserved_here(port):
    """Takes the port's byte of the lock file for this process: False when another process
    holds it; any other failure is raised (no lock could be taken at all: not a port in use)."""
    try:
        fcntl.lockf(_ports_file(), fcntl.LOCK_EX | fcntl.LOCK_NB, 1, port)
        return True
    except OSError as e:
        if e.errno in (errno.EACCES, errno.EAGAIN):
            return False
        raise


@contextlib.contextmanager
def fixed_ports(*ports, wait_s=600):
    """Holds these fixed ports (below the ports free_port hands out) for the duration: a test
    of another process of the machine (the other stage of a run, another run) that uses one of
    them, to listen there or to find nothing listening, waits until this one is done. The wait
    is bounded: a holder stuck for good fails this test with the port named, not the run's
    time limit. Threads of one process are not kept apart (a record lock is the process's)."""
    deadline = time.monotonic() + wait_s
    taken = []
    try:
        for port in ports:
            while not _reserved_here(port):
                if time.monotonic() >= deadline:
                    raise TimeoutError("port %d stayed held by another test process for %ss"
                                       % (port, wait_s))
                time.sleep(0.05)
            taken.append(port)
        yield
    finally:
        for port in taken:
            fcntl.lockf(_ports_file(), fcntl.LOCK_UN, 1, port)


def _handout_range(ephemeral=None):
    """Ports below the kernel's ephemeral range (above it where there is no room below): a port
    there is never a port the kernel gives to some process's outgoing connection or to a bind of
    port 0 between our check and the peer's own bind. Where the range leaves no room on either
    side, the whole of the unprivileged ports: the lock still keeps test processes apart.
    `ephemeral` stands for the text of ip_local_port_range."""
    try:
        if ephemeral is None:
            with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
                ephemeral = f.read()
        low, high = map(int, ephemeral.split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    if low - 1024 >= 4096:
        return max(1024, low - 16384), low - 1
    if 65535 - high >= 4096:
        return high + 1, 65535
    return 1024, 65535


def bindable(port, host="127.0.0.1"):
    """Whether `port` binds on `host` and on the wildcard addresses, for TCP and for UDP: a peer
    may bind all addresses (gnutls-serv -p, openssl ocsp -port), and a socket on any address of
    the port (127.0.0.2, ::1) makes that fail where a bind on 127.0.0.1 alone succeeds; a DNS
    peer (dnsmasq --port) binds the UDP port too. No SO_REUSEADDR: a port with a connection in
    TIME_WAIT is passed over too."""
    fam = socket.AF_INET6 if ":" in host else socket.AF_INET
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        for family, address in ((fam, host), (socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            wildcard_v6 = address == "::"
            try:
                s = socket.socket(family, kind)
            except OSError:
                if wildcard_v6:
                    continue  # a machine without IPv6
                raise
            with s:
                try:
                    if wildcard_v6:
                        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                    s.bind((address, port))
                except OSError as e:
                    if wildcard_v6 and e.errno == errno.EADDRNOTAVAIL:
                        continue  # IPv6 switched off
                    return False  # something listens, is bound or connects from it
    return True


def free_port(host="127.0.0.1"):
    """A port nothing listens on now that no other process of the machine hands out while this
    one lives, never one this process handed out before. A peer given the port binds it later:
    another run's peer on the same port, or the kernel's choice for someone's connection in
    between, would make the peer fail to start or answer as the wrong role."""
    first, last = _handout_range()
    span = last - first + 1
    start = random.randrange(span)
    for i in range(span):
        port = first + (start + i) % span
        with _handed_out_lock:
            if port in _handed_out or not _reserved_here(port):
                continue
            _handed_out.add(port)  # held by this process from now on, used or not
        if bindable(port, host):
            return port
    raise RuntimeError("no free port in %d-%d" % (first, last))


def read_text(path):
    """A peer's log file, or "" when there is none (yet)."""
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def dead_port(host="127.0.0.1"):
    """A socket bound to a port that never listens, held by the caller: a connection to the
    port is refused for as long as the socket is open, whatever other processes start."""
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    s.bind((host, 0))
    return s


def stalled(times, reply_s):
    """The durations of `times` that lasted about the whole of `reply_s`. A call that waits for
    a reply that is not coming waits the whole reply time-out, so it lasts at least that; a busy
    machine whose disk is full of other builds' writes has made honest connects take 33 s, so
    the time-out given to these calls is long (a minute) and only a call that lasted it counts."""
    return [t for t in times if t >= reply_s * 0.95]
