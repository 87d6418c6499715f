"""A scriptable HTTP/1.1 server on a loopback address and a free port.

Each connection reads requests in a loop; a route function gets the parsed
request and returns the raw response bytes (and whether to close after
them). Every request is recorded with the id of the connection it came on,
so tests can count connections and see exactly what the client sent."""
import socket
import socketserver
import threading


class Request:
    def __init__(self, conn_id, line, headers, raw):
        self.conn_id = conn_id
        self.line = line
        self.method, self.target, self.version = (line.split(" ") + ["", "", ""])[:3]
        self.headers = headers  # list of (name, value)
        self.raw = raw

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None


def response(status=200, body=b"", headers=(), reason="OK", length=True):
    if isinstance(body, str):
        body = body.encode()
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for n, v in headers:
        head += "%s: %s\r\n" % (n, v)
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class HttpPeer:
    def __init__(self, route, host="127.0.0.1", tls_context=None):
        peer = self
        self.tls_context = tls_context
        self.resumed = []  # per TLS connection: whether its session was resumed
        self.clients = []  # the client address of each connection
        self.route = route
        self.requests = []
        self.connections = 0
        self.lock = threading.Lock()

        class H(socketserver.BaseRequestHandler):
            def handle(self):
                with peer.lock:
                    peer.connections += 1
                    conn_id = peer.connections
                    peer.clients.append(self.client_address[0])
                sock = self.request
                sock.settimeout(10)
                if peer.tls_context is not None:
                    try:
                        sock = peer.tls_context.wrap_socket(sock, server_side=True)
                    except OSError:
                        return
                    with peer.lock:
                        peer.resumed.append(sock.session_reused)
                buf = b""
                try:
                    while True:
                        while b"\r\n\r\n" not in buf:
                            data = sock.recv(65536)
                            if not data:
                                return
                            buf += data
                            if not buf[:1].isupper():
                                return  # not HTTP (a TLS hello, for example)
                        head, buf = buf.split(b"\r\n\r\n", 1)
                        lines = head.decode("latin-1").split("\r\n")
                        hdrs = []
                        for ln in lines[1:]:
                            if ":" in ln:
                                n, v = ln.split(":", 1)
                                hdrs.append((n.strip(), v.strip()))
                        req = Request(conn_id, lines[0], hdrs, head)
                        if not lines[0].startswith(("GET", "HEAD", "PUT", "DELETE", "POST")):
                            return  # not HTTP (a TLS hello, for example)
                        with peer.lock:
                            peer.requests.append(req)
                        out = route(req)
                        close = False
                        if isinstance(out, tuple):
                            out, close = out
                        if isinstance(out, (bytes, bytearray)):
                            if out:
                                sock.sendall(out)
                        elif out is not None:
                            for piece in out:  # a large answer, streamed in pieces
                                sock.sendall(piece)
                        if close:
                            return
                except OSError:
                    pass

        self.server = _Server((host, 0), H)
        self.host = host
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def url(self, path="/", host=None):
        scheme = "https" if self.tls_context is not None else "http"
        return "%s://%s:%d%s" % (scheme, host or self.host, self.port, path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()
