"""Fetches a JSON document, downloads a file and posts a JSON body to a local server written
with Python's http.server, and checks each against what the server sent or received.

    venv/bin/python examples/http_get.py
"""
import hashlib
import http.server
import json
import os
import sys
import tempfile
import threading

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

DOC = {"city": "Zürich", "temperatures": [3, 5, 4]}
FILE = os.urandom(300_000)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:
        body, kind = ((json.dumps(DOC).encode(), "application/json; charset=utf-8")
                      if self.path == "/weather.json" else (FILE, "application/octet-stream"))
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self) -> None:
        sent = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        body = json.dumps({"received": sent, "type": self.headers["Content-Type"]}).encode()
        self.send_response(201)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args: object) -> None:
        pass


def main() -> None:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        h = varnok2.Http()
        h.ConnectTimeout = 5
        h.ReadTimeout = 5
        text = h.QuickGetStr(base + "/weather.json")
        assert h.LastMethodSuccess, h.LastErrorText
        assert json.loads(text) == DOC and h.LastStatus == 200
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "blob.bin")
            assert h.Download(base + "/blob.bin", path), h.LastErrorText
            with open(path, "rb") as f:
                assert hashlib.sha256(f.read()).digest() == hashlib.sha256(FILE).digest()
        order = {"item": "Müsli", "count": 2}
        resp = h.PostJson2(base + "/orders", "application/json", json.dumps(order))
        assert resp is not None, h.LastErrorText
        assert resp.StatusCode == 201, resp.StatusCode
        assert json.loads(resp.BodyStr) == {"received": order, "type": "application/json"}
        print(f"GET returned {text}; a {len(FILE)}-byte download arrived intact; "
              f"the POST was answered {resp.StatusCode} with our order")
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
