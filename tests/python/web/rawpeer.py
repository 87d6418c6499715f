"""A recording HTTP/1.1 peer for request bodies: each request is kept as its
raw bytes, its head, and its body as framed (Content-Length or chunked, the
chunks decoded here); `expect` answers "Expect: 100-continue" with "100",
a final status such as "417", or nothing ("never")."""
import socket
import socketserver
import threading


class Recorded:
    def __init__(self, head, body, raw):
        lines = head.decode("latin-1").split("\r\n")
        self.line = lines[0]
        self.method, self.target = lines[0].split(" ")[:2]
        self.headers = []
        for ln in lines[1:]:
            if ":" in ln:
                n, v = ln.split(":", 1)
                self.headers.append((n, v.strip()))
        self.head = head
        self.body = body
        self.raw = raw

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class RawPeer:
    def __init__(self, reply=None, expect="100", host="127.0.0.1"):
        peer = self
        self.requests = []
        self.connections = 0
        self.reply = reply or (lambda r: b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        self.lock = threading.Lock()

        class H(socketserver.BaseRequestHandler):
            def handle(self):
                with peer.lock:
                    peer.connections += 1
                sock = self.request
                sock.settimeout(10)
                buf = b""

                def more():
                    nonlocal buf
                    data = sock.recv(65536)
                    if not data:
                        raise EOFError
                    buf += data

                def take(n):
                    nonlocal buf
                    while len(buf) < n:
                        more()
                    out, buf = buf[:n], buf[n:]
                    return out

                def line():
                    nonlocal buf
                    while b"\r\n" not in buf:
                        more()
                    out, buf = buf.split(b"\r\n", 1)
                    return out

                try:
                    while True:
                        while b"\r\n\r\n" not in buf:
                            more()
                        head, buf = buf.split(b"\r\n\r\n", 1)
                        rec = Recorded(head, b"", b"")
                        if (rec.header("Expect") or "").lower() == "100-continue":
                            if expect == "100":
                                sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                            elif expect != "never":
                                # Recorded before the answer: the client may return, and the
                                # test look, as soon as the answer is out.
                                with peer.lock:
                                    peer.requests.append(rec)
                                sock.sendall(b"HTTP/1.1 %s Refused\r\nContent-Length: 7\r\n\r\nrefused" %
                                             expect.encode())
                                continue
                        raw = head + b"\r\n\r\n"
                        body = b""
                        if (rec.header("Transfer-Encoding") or "").lower() == "chunked":
                            while True:
                                size_line = line()
                                raw += size_line + b"\r\n"
                                size = int(size_line.split(b";")[0], 16)
                                if size == 0:
                                    raw += line() + b"\r\n"
                                    break
                                data = take(size)
                                body += data
                                raw += data + take(2)
                        elif rec.header("Content-Length"):
                            body = take(int(rec.header("Content-Length")))
                            raw += body
                        rec.body, rec.raw = body, raw
                        with peer.lock:
                            peer.requests.append(rec)
                        sock.sendall(peer.reply(rec))
                except (OSError, EOFError, ValueError):
                    pass

        self.server = _Server((host, 0), H)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    @property
    def last(self):
        return self.requests[-1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()
