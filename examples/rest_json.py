"""Calls a small JSON REST service written with Python's http.server over one kept
connection: creates a record with a JSON body, reads it back through a path and a query
parameter, and asks for one that does not exist. The server's own record of each request
and json.loads check the results.

    venv/bin/python examples/rest_json.py
"""
import http.server
import json
import os
import sys
import threading
import urllib.parse

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

RECORDS: dict[str, dict[str, object]] = {}
SEEN: list[tuple[str, str, str]] = []  # method, path, Content-Type as the server saw them


class Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps the connection open between calls

    def reply(self, status: int, doc: object) -> None:
        body = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self) -> None:
        SEEN.append(("POST", self.path, self.headers.get("Content-Type", "")))
        doc = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        key = self.path.rsplit("/", 1)[1]
        RECORDS[key] = doc
        self.reply(201, {"created": key})

    def do_GET(self) -> None:
        SEEN.append(("GET", self.path, ""))
        url = urllib.parse.urlsplit(self.path)
        key = url.path.rsplit("/", 1)[1]
        if key not in RECORDS:
            self.reply(404, {"error": f"no record {key}"})
            return
        fields = urllib.parse.parse_qs(url.query).get("fields", [""])[0].split(",")
        self.reply(200, {k: v for k, v in RECORDS[key].items() if k in fields})

    def log_message(self, *args: object) -> None:
        pass


def main() -> None:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        rest = varnok2.Rest()
        rest.ConnectTimeoutMs = 5000
        rest.IdleTimeoutMs = 5000
        assert rest.Connect("127.0.0.1", server.server_address[1], False, True), rest.LastErrorText

        record = {"name": "Grüße", "size": 3, "tags": ["a", "b"]}
        rest.AddHeader("Content-Type", "application/json")
        answer = rest.FullRequestString("POST", "/v1/records/r-17", json.dumps(record))
        assert rest.LastMethodSuccess, rest.LastErrorText
        assert rest.ResponseStatusCode == 201 and json.loads(answer) == {"created": "r-17"}
        assert RECORDS["r-17"] == record

        # A path parameter is put in as given: encode what may hold "/", "?" or spaces.
        rest.ClearAllHeaders()
        rest.AddPathParam("{id}", urllib.parse.quote("r-17", safe=""))
        rest.AddQueryParam("fields", "name,size")
        answer = rest.FullRequestNoBody("GET", "/v1/records/{id}")
        assert rest.LastMethodSuccess, rest.LastErrorText
        assert json.loads(answer) == {"name": "Grüße", "size": 3}, answer

        # A 4xx or 5xx answer is still a completed call: read ResponseStatusCode.
        rest.ClearAllPathParams()
        rest.ClearAllQueryParams()
        answer = rest.FullRequestNoBody("GET", "/v1/records/r-99")
        assert rest.LastMethodSuccess and rest.ResponseStatusCode == 404
        assert json.loads(answer) == {"error": "no record r-99"}
        rest.Disconnect(1000)

        assert SEEN == [("POST", "/v1/records/r-17", "application/json"),
                        ("GET", "/v1/records/r-17?fields=name%2Csize", ""),
                        ("GET", "/v1/records/r-99", "")], SEEN
        print("created r-17 with a JSON body, read back its name and size through a path and a"
              " query parameter, and got 404 for r-99: the server saw the same three requests")
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
