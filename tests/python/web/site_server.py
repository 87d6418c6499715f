"""A web site on 127.0.0.1 for the archive, feed and crawler tests: Python's
http.server over a directory, keep-alive (HTTP/1.1), with a log of every request
(path and headers) and a few generated routes:

- /gen/frame/...: a page whose frame is the same path plus "/x" (frames never end);
- /gen/import/...: a style sheet that imports the same path plus "/x";
- /auth/...: files of the directory behind Basic auth (user "u", password "p");
- /moved/<path>: 301 to /<path>;
- /redirect?to=<url>: 302 to the URL;
- /bomb.gz: a gzip body that inflates to 70 MiB;
- /big/<n>: n bytes of "a".
The server runs in a thread of the test process, once per module."""
import base64
import gzip
import http.server
import io
import os
import threading
import urllib.parse


class _Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _send(self, status, body, ctype="text/html", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        srv = self.server
        with srv.lock:
            srv.log.append((self.path, dict(self.headers.items())))
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/gen/frame"):
            return self._send(200, ('<html><body><frameset><frame src="%s/x"></frameset></body></html>'
                                    % path.rsplit("/", 1)[-1]).encode())
        if path.startswith("/gen/import"):
            return self._send(200, ('@import "%s/x";\nbody { color: red }' % path.rsplit("/", 1)[-1]).encode(),
                              "text/css")
        if path.startswith("/moved/"):
            return self._send(301, b"", extra=[("Location", path[len("/moved"):])])
        if path == "/redirect":
            to = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["to"][0]
            return self._send(302, b"", extra=[("Location", to)])
        if path == "/bomb.gz":
            return self._send(200, srv.bomb, "text/html", [("Content-Encoding", "gzip")])
        if path.startswith("/big/"):
            return self._send(200, b"a" * int(path[5:]), "application/octet-stream")
        if path.startswith("/auth/"):
            want = "Basic " + base64.b64encode(b"u:p").decode()
            if self.headers.get("Authorization") != want:
                return self._send(401, b"no", extra=[("WWW-Authenticate", 'Basic realm="vn"')])
            self.path = self.path[len("/auth"):]
        return super().do_GET()

    def translate_path(self, path):
        path = urllib.parse.unquote(urllib.parse.urlsplit(path).path)
        return os.path.join(self.server.root, path.lstrip("/"))


class Site:
    def __init__(self, root, tls_context=None):
        self.root = root
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        if tls_context:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
        self.httpd.daemon_threads = True
        self.httpd.root = root
        self.httpd.log = []
        self.httpd.lock = threading.Lock()
        buf = io.BytesIO()
        with gzip.GzipFile(fileobj=buf, mode="wb") as g:
            g.write(b"<html>" + b" " * (70 << 20))
        self.httpd.bomb = buf.getvalue()
        self.port = self.httpd.server_address[1]
        self.url = "%s://127.0.0.1:%d" % ("https" if tls_context else "http", self.port)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)

    @property
    def log(self):
        with self.httpd.lock:
            return list(self.httpd.log)

    def clear_log(self):
        with self.httpd.lock:
            self.httpd.log.clear()

    def paths(self):
        return [p for p, _ in self.log]
