"""Python socketserver peers on 127.0.0.1, each on a free port, stopped by
the tests that start them."""
import socket
import socketserver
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


def free_port(host="127.0.0.1"):
    """A port nothing listens on now, never one this process handed out before: the kernel
    can give a port just closed to the next bind, and two roles of one test on one port (a
    responder meant to be absent answering as the real one) make a wrong result."""
    fam = socket.AF_INET6 if ":" in host else socket.AF_INET
    while True:
        with socket.socket(fam, socket.SOCK_STREAM) as s:
            s.bind((host, 0))
            port = s.getsockname()[1]
        with _handed_out_lock:
            if port not in _handed_out:
                _handed_out.add(port)
                return port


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
    """The durations of `times` that reached half of `reply_s`. A call that waits for a reply
    that is not coming waits the whole reply time-out; a busy machine makes a call slower than
    usual, never that slow, so the check holds on a loaded machine and still finds the stall."""
    return [t for t in times if t >= reply_s / 2]
