"""A Python http.server peer for requests with bodies. Each request is kept
(verb, path, header lines as received, the header as an email.message, the
body bytes read by Content-Length); a reply function answers it. The
100-continue answer is chosen per peer: "send" (http.server's own 100),
"never" (no interim answer) or a final status such as 417."""
import http.server
import threading


class Received:
    def __init__(self, handler, body):
        self.method = handler.command
        self.path = handler.path
        self.headers = handler.headers
        self.raw_header = (handler.raw_requestline.decode("latin-1") +
                           handler.headers.as_string().replace("\n", "\r\n"))
        self.body = body


class BodyPeer:
    def __init__(self, reply=None, expect="send", host="127.0.0.1"):
        peer = self
        self.requests = []
        self.connections = 0
        self.reply = reply or (lambda r: (200, [("Content-Type", "text/plain")], b"ok"))
        self.lock = threading.Lock()

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                with peer.lock:
                    peer.connections += 1

            def log_message(self, *a):
                pass

            def handle_expect_100(self):
                if expect == "send":
                    return super().handle_expect_100()
                if expect == "never":
                    return True
                self.send_response(int(expect))
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                with peer.lock:
                    peer.requests.append(Received(self, None))
                return False

            def _any(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                rec = Received(self, body)
                with peer.lock:
                    peer.requests.append(rec)
                status, headers, out = peer.reply(rec)
                if isinstance(out, str):
                    out = out.encode()
                self.send_response(status)
                names = [h[0].lower() for h in headers]
                for k, v in headers:
                    self.send_header(k, v)
                if "content-length" not in names:
                    self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(out)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _any

        class S(http.server.ThreadingHTTPServer):
            daemon_threads = True

        self.server = S((host, 0), H)
        self.host = host
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return "http://%s:%d%s" % (self.host, self.port, path)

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
