"""Property accessors of an object whose method runs on another thread: the ones under the
object's lock wait for the method with the interpreter lock released (so the rest of the
program, an in-process server among it, goes on); the one-value ones answer at once."""
import http.server
import threading
import time

import pytest

import varnok2

# How long the server waits before it answers: the stall that a read waiting with the
# interpreter lock held would cause; the checks allow half of it, a busy machine's slack.
DELAY = 1.0


@pytest.fixture(scope="module")
def slow_server():
    class H(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            time.sleep(DELAY)
            body = b"late answer"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
    srv.daemon_threads = True
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()
    yield "http://127.0.0.1:%d/x" % srv.server_address[1]
    srv.shutdown()
    srv.server_close()


def run_get(url):
    """Starts QuickGetStr on a new Http object on another thread; returns (object, thread,
    result dict)."""
    http_obj = varnok2.Http()
    http_obj.ReadTimeout = 5
    out = {}

    def work():
        t0 = time.monotonic()
        out["body"] = http_obj.QuickGetStr(url)
        out["ok"] = http_obj.LastMethodSuccess
        out["took"] = time.monotonic() - t0

    t = threading.Thread(target=work)
    t.start()
    time.sleep(0.1)
    return http_obj, t, out


@pytest.mark.parametrize("read", [
    lambda h: h.LastErrorText,
    lambda h: h.LastErrorXml,
    lambda h: h.VerboseLogging,
    lambda h: h.DebugLogFilePath,
    lambda h: h.LastResponseHeader,
    lambda h: h.LastStatus,
    lambda h: setattr(h, "VerboseLogging", False),
    lambda h: setattr(h, "Accept", "text/plain"),
], ids=["LastErrorText", "LastErrorXml", "VerboseLogging", "DebugLogFilePath",
        "LastResponseHeader", "LastStatus", "set VerboseLogging", "set Accept"])
def test_locked_accessor_waits_without_the_interpreter_lock(slow_server, read):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    tick_thread = threading.Thread(target=ticker)
    tick_thread.start()
    h, t, out = run_get(slow_server)
    t0 = time.monotonic()
    read(h)  # waits for the GET, which the in-process server can still answer
    waited = time.monotonic() - t0
    t.join(10)
    stop.set()
    tick_thread.join()
    assert out["ok"] and out["body"] == "late answer"
    assert out["took"] < DELAY + 1.0
    assert waited < DELAY + 1.0
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    assert max(gaps) < DELAY / 2, max(gaps)  # the 10 ms ticker never stalled


def test_log_read_after_the_wait_shows_the_finished_call(slow_server):
    h, t, out = run_get(slow_server)
    text = h.LastErrorText
    t.join(10)
    assert out["ok"]
    assert "QuickGetStr" in text and "Success." in text


def test_one_value_members_answer_at_once(slow_server):
    h, t, out = run_get(slow_server)
    t0 = time.monotonic()
    for _ in range(100):
        assert h.LastMethodSuccess in (True, False)
        assert h.AbortCurrent is False
        h.HeartbeatMs = 0
        assert h.PercentDoneScale == 100
    took = time.monotonic() - t0
    still_running = t.is_alive()
    t.join(10)
    assert out["ok"]
    assert still_running and took < DELAY / 2, took


def test_abort_current_stops_the_running_call(slow_server):
    h, t, out = run_get(slow_server)
    h.AbortCurrent = True
    t.join(10)
    assert not out["ok"] and out["took"] < DELAY + 1.0
