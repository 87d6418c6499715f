"""A scripted IMAP server on 127.0.0.1 for what no real server sends: each accepted connection
runs the test's function with a small line-level API, and every byte the client sent is kept
(`received`) so a test can show what went out and when."""
import socket
import threading
import time


class Conn:
    def __init__(self, sock, record):
        self.sock = sock
        self.buf = b""
        self.record = record

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.sock.sendall(data)

    def send_cut(self, part, rest, seconds, sent=None):
        """`part`, a stall of `seconds`, then `rest`; the event `sent` (when given) is set once
        the rest went out or could not."""
        try:
            self.send(part)
            time.sleep(seconds)
            self.send(rest)
        finally:
            if sent is not None:
                sent.set()

    def _fill(self, timeout):
        self.sock.settimeout(timeout)
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.record.append(chunk)
        self.buf += chunk

    def line(self, timeout=10):
        """The next line the client sent (bytes, without CRLF)."""
        while b"\r\n" not in self.buf:
            self._fill(timeout)
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def command(self, timeout=10):
        """(tag, rest) of the next command line."""
        line = self.line(timeout)
        tag, _, rest = line.partition(b" ")
        return tag.decode(), rest

    def read_n(self, n, timeout=10):
        while len(self.buf) < n:
            self._fill(timeout)
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def quiet_for(self, seconds):
        """True when the client sends nothing for that long."""
        if self.buf:
            return False
        try:
            self._fill(seconds)
        except socket.timeout:
            return True
        except EOFError:
            return True
        return False


class HostileImap:
    def __init__(self, script):
        self.script = script
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.received = []
        self.errors = []
        self.results = {}
        self._stop = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self._stop:
            try:
                s, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._run, args=(s,), daemon=True).start()

    def _run(self, s):
        try:
            self.script(Conn(s, self.received), self)
        except (EOFError, OSError, socket.timeout):
            pass
        except Exception as e:  # surfaced by the test
            self.errors.append(repr(e))
        finally:
            try:
                s.close()
            except OSError:
                pass

    def sent_bytes(self):
        return b"".join(self.received)

    def close(self):
        self._stop = True
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()
