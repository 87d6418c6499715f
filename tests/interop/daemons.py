"""Starts a peer program on 127.0.0.1 and stops it again."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


def wait_port(port, proc, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("peer exited: " + proc.stderr.read().decode(errors="replace")
                               if proc.stderr else "peer exited")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("peer did not start listening")


def kill_children(pid):
    """SIGKILL to the direct children of a process (a server's per-connection processes)."""
    for child in os.listdir("/proc"):
        if not child.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % child) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if ppid == pid:
            try:
                os.kill(int(child), signal.SIGKILL)
            except OSError:
                pass


class Daemon:
    def __init__(self, argv, port, files=None, udp=False):
        self.dir = tempfile.mkdtemp(prefix="varnok-peer-")
        for name, text in (files or {}).items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        argv = [a.replace("{dir}", self.dir) for a in argv]
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)
        self.port = port
        try:
            if udp:
                time.sleep(0.3)
            else:
                wait_port(port, self.proc)
        except Exception:
            self.stop()
            raise

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(3)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.stop()


class MultiEcho:
    """Echoes every connection on its own thread until the peer half-closes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def serve(self, c):
        """One connection, on its own thread (a subclass may serve some otherwise)."""
        self.echo(c)

    @staticmethod
    def echo(c, first=b""):
        """Echoes `first` (bytes already read) and what follows until the peer half-closes."""
        with c:
            d = first
            while True:
                c.sendall(d)
                d = c.recv(65536)
                if not d:
                    break

    def close(self):
        self.sock.close()
