"""An event-stream server (http.server, chunked or not) for the ServerSentEvent tests. /events
sends three events and closes; a request with Last-Event-ID resumes after that id and the
time between the two requests is recorded. /flood sends 20 MB without an event end."""
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EVENTS = [
    b": a comment\nid: 1\nevent: greet\ndata: first line\ndata: second: with colon\n\n",
    b"id: 2\r\nretry: 700\r\ndata:no space\r\n\r\n",
    b"id: 3\rdata:\tthird\r\r",
    b"id: 4\ndata: resumed\n\n",
]


class SseServer:
    def __init__(self, chunked):
        self.chunked = chunked
        self.requests = []  # (time, Last-Event-ID)
        owner = self

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def _send(self, piece):
                if owner.chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                self.wfile.flush()

            def do_GET(self):
                owner.requests.append((time.monotonic(), self.headers.get("Last-Event-ID")))
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                if owner.chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Connection", "close")
                self.end_headers()
                if self.path == "/flood":
                    for _ in range(20):
                        try:
                            self._send(b"data: " + b"x" * (1 << 20))
                        except OSError:
                            break
                    self.close_connection = True
                    return
                last = self.headers.get("Last-Event-ID")
                todo = EVENTS[3:] if last == "3" else EVENTS[:3]
                for e in todo:
                    self._send(e)
                    time.sleep(0.05)
                if owner.chunked:
                    self.wfile.write(b"0\r\n\r\n")
                self.close_connection = True

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *a):
        self.server.shutdown()
        self.server.server_close()
