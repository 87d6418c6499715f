"""Fetches a JSON document and downloads a file from a local server written with Python's
http.server, and checks both against what the server sent.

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
        print(f"GET returned {text}; a {len(FILE)}-byte download arrived intact")
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
