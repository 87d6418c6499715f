"""One WebSocket with a reading thread and a writing thread against python3-websockets,
plain and TLS: the writer sends numbered messages while the reader takes the echoes, in
order, whole, and the server pings all the while (the reader's Pong answers share the send
side with the writer's frames). With IdleTimeoutMs 0 too, where a read that holds up the
sender would never return. A close or a disconnect from a third thread ends a waiting read
at once, and the Rest object's Disconnect leaves the WebSocket its connection, in every round
beside a read loop that works between frames of a peer that never stops sending, and when the
read holds part of a TLS record or frame that a relay keeps back. A reader thread
beside five threads that poll and then send: no poll waits for the read. Under
ThreadSanitizer (tools/tsan.sh) a data race fails the run; the message count is smaller there
(the instrumented library runs several times slower)."""
import os
import socket
import sys
import threading
import time

import pytest

import varnok2

pytest.importorskip("websockets")

HERE = os.path.dirname(os.path.abspath(__file__))
_d = os.path.join(HERE, "..", "..", "interop")
if _d not in sys.path:
    sys.path.append(_d)

import tls_certs  # noqa: E402
from s3_standin import TrustedCa  # noqa: E402
from ws_peers import WebsocketsPeer, open_ws  # noqa: E402
from thread_runs import run  # noqa: E402

MESSAGES = 2000 if os.environ.get("VARNOK_TSAN") else 10000
# The stalls these rows guard against: a read that a close does not reach ends only at its idle
# time-out (never with IdleTimeoutMs 0), and the close waits for that read; a poll that waits
# for the read waits as long. A busy machine under the thread checker has held these threads
# for seconds between the library's return and their next Python line, so the figures are
# compared with that time-out, not with what a quiet machine takes.
READ_IDLE_MS = 30000
AT_ONCE_S = READ_IDLE_MS / 2000


@pytest.fixture(scope="module", params=[False, True], ids=["plain", "tls"])
def peer(request, tmp_path_factory):
    cert = key = None
    if request.param:
        cs = tls_certs.make_cert_set(tmp_path_factory.mktemp("wsthreads"))
        cert, key = cs.path("rsa.pem"), cs.path("rsa.key")
    p = WebsocketsPeer(cert, key).start()
    p.tls = request.param
    if request.param:
        with TrustedCa(cs.path("ca.pem")):
            yield p
    else:
        yield p
    p.stop()


def connect(peer, path, timeout_ms):
    rest, ws = open_ws(peer.port, path, peer.tls, timeout_ms=timeout_ms)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    ws.IdleTimeoutMs = timeout_ms
    return rest, ws


@pytest.mark.parametrize("timeout_ms", [30000, 0], ids=["idle30s", "idle0"])
def test_a_reader_and_a_writer_thread_share_one_websocket(peer, timeout_ms):
    rest, ws = connect(peer, "/echoping", timeout_ms)
    pongs_before = peer.pongs
    got = []

    def writer():
        for i in range(MESSAGES):
            # Text and binary in turn, some of them in two fragments.
            text = "m%06d %s" % (i, "x" * (i % 300))
            if i % 7 == 3:
                assert ws.SendFrame(text[:5], False), ws.LastErrorText
                assert ws.SendFrame(text[5:], True), ws.LastErrorText
            elif i % 2:
                bd = varnok2.BinData()
                bd.AppendString(text, "utf-8")
                assert ws.SendFrameBd(bd, True), ws.LastErrorText
            else:
                assert ws.SendFrame(text, True), ws.LastErrorText

    def reader():
        while len(got) < MESSAGES:
            assert ws.ReadFrame(), (len(got), ws.ReadFrameFailReason, ws.LastErrorText)
            if not ws.FinalFrame:
                continue
            if ws.FrameOpcodeInt == 2:
                bd = varnok2.BinData()
                ws.GetFrameDataBd(bd)
                got.append(bytes(bd.GetBinary()).decode())
            else:
                got.append(ws.GetFrameData())

    def watcher():
        # Properties answer while both sides run.
        while len(got) < MESSAGES:
            ws.FrameDataLen, ws.FinalFrame, ws.IsConnected, ws.FrameOpcode, ws.CloseReason
            time.sleep(0.001)

    run(writer, reader, watcher)
    assert got == ["m%06d %s" % (i, "x" * (i % 300)) for i in range(MESSAGES)]
    # The server pinged throughout and every ping was answered.
    assert peer.pongs > pongs_before
    assert ws.SendClose(True, 1000, "done"), ws.LastErrorText
    while not ws.CloseReceived:
        assert ws.ReadFrame(), ws.LastErrorText
    assert ws.CloseStatusCode == 1000 and not ws.IsConnected


@pytest.mark.parametrize("how", ["CloseConnection", "SendClose"])
def test_a_third_thread_ends_a_waiting_read_at_once(peer, how):
    # IdleTimeoutMs 0: without the third thread the read would wait for hours.
    rest, ws = connect(peer, "/echo", 0)
    result = {}
    started = threading.Event()

    def reader():
        started.set()
        t0 = time.monotonic()
        result["ok"] = ws.ReadFrame()
        result["seconds"] = time.monotonic() - t0

    def closer():
        started.wait(10)
        time.sleep(0.3)  # the read is waiting by now
        result["t_close"] = time.monotonic()
        if how == "CloseConnection":
            assert ws.CloseConnection()
        else:
            assert ws.SendClose(True, 1000, "bye"), ws.LastErrorText

    t0 = time.monotonic()
    run(reader, closer)
    assert time.monotonic() - result["t_close"] < AT_ONCE_S, result
    if how == "CloseConnection":
        assert not result["ok"] and ws.ReadFrameFailReason == 3
        assert not ws.IsConnected
    else:
        # The server's answer to our Close ends the read, as the Close it is.
        assert result["ok"] and ws.CloseReceived and ws.FrameOpcode == "Close"
        assert ws.CloseStatusCode == 1000
    assert time.monotonic() - t0 < AT_ONCE_S + 1


def test_the_rest_object_leaves_the_websocket_its_connection(peer):
    # Rest.Disconnect while a read waits (and the Rest object's next request) does not close
    # the connection under the WebSocket: the WebSocket goes on and closes it itself.
    rest, ws = connect(peer, "/echo", 10000)
    got = {}

    def reader():
        got["ok"] = ws.ReadFrame()
        got["text"] = ws.GetFrameData()

    def other():
        time.sleep(0.2)
        assert rest.Disconnect(100)
        assert ws.SendFrame("still here", True), ws.LastErrorText

    run(reader, other)
    assert got == {"ok": True, "text": "still here"}, (got, ws.LastErrorText)
    assert ws.IsConnected
    assert ws.CloseConnection() and not ws.IsConnected


POLLERS, EACH = 5, (40 if os.environ.get("VARNOK_TSAN") else 200)


@pytest.mark.parametrize("timeout_ms", [READ_IDLE_MS, 0], ids=["idle30s", "idle0"])
def test_polls_beside_a_waiting_read_answer_at_once(peer, timeout_ms):
    # Five threads poll and then send, while one thread reads the echoes. The read waits
    # for frames almost all the time: a poll that waited for it would hold up the sends the
    # read waits for (for ever with IdleTimeoutMs 0, for the idle time-out otherwise).
    rest, ws = connect(peer, "/echo", timeout_ms)
    polls = []
    got = []

    def poller(k):
        def body():
            for i in range(EACH):
                t0 = time.monotonic()
                ws.PollDataAvailable()
                polls.append(time.monotonic() - t0)
                assert ws.SendFrame("p%d-%04d" % (k, i), True), ws.LastErrorText
        return body

    def reader():
        while len(got) < POLLERS * EACH:
            assert ws.ReadFrame(), (len(got), ws.ReadFrameFailReason, ws.LastErrorText)
            got.append(ws.GetFrameData())

    run(reader, *[poller(k) for k in range(POLLERS)], timeout=30, on_timeout=ws.CloseConnection)
    assert max(polls) < AT_ONCE_S, max(polls)
    # Every frame came back; each thread's in the order it sent them.
    for k in range(POLLERS):
        mine = [m for m in got if m.startswith("p%d-" % k)]
        assert mine == ["p%d-%04d" % (k, i) for i in range(EACH)]
    assert len(got) == POLLERS * EACH
    assert ws.CloseConnection()


# The peer sends numbered messages without pause; the reader spends 1 ms on each frame, so a
# close from another thread comes as often between two reads as inside one.
STREAM_ROUNDS = 8
FLOW_S = 0.2


def numbered_reader(ws, got, ended):
    def body():
        while ws.ReadFrame():
            if ws.FrameOpcodeInt == 1:
                got.append(int(ws.GetFrameData()))
            time.sleep(0.001)
        ended["t"] = time.monotonic()
        ended["reason"] = ws.ReadFrameFailReason
    return body


@pytest.mark.parametrize("round_", range(STREAM_ROUNDS))
@pytest.mark.parametrize("disconnect", [True, False], ids=["Rest.Disconnect", "CloseConnection"])
def test_a_close_beside_a_read_loop(peer, disconnect, round_):
    # Rest.Disconnect(0) does the same thing in every round, whatever the reader is doing: it
    # returns at once and says that the WebSocket keeps the connection, and the frames go on
    # in order. The WebSocket's own close ends the loop at once, also while the Rest object
    # still holds the connection.
    rest, ws = connect(peer, "/count", READ_IDLE_MS)
    got, ended, times = [], {}, {}

    def closer():
        time.sleep(FLOW_S)
        if disconnect:
            t0 = time.monotonic()
            assert rest.Disconnect(0)
            times["disconnect"] = time.monotonic() - t0
            times["log"] = rest.LastErrorText
            at = len(got)
            time.sleep(FLOW_S)
            times["after"] = len(got) - at
        times["close"] = time.monotonic()
        assert ws.CloseConnection()
        times["closed"] = time.monotonic() - times["close"]

    run(numbered_reader(ws, got, ended), closer, timeout=60, on_timeout=ws.CloseConnection)
    if disconnect:
        assert times["disconnect"] < AT_ONCE_S, times
        assert "left open to that object" in times["log"], times["log"]
        assert times["after"] > 0, "the WebSocket stopped reading at the disconnect"
    assert times["closed"] < AT_ONCE_S and ended["t"] - times["close"] < AT_ONCE_S, (times, ended)
    assert ended["reason"] == 3
    assert len(got) > 0 and got == list(range(len(got))), "a hole in the numbered stream"
    assert not ws.IsConnected


class HoldingProxy:
    """A TCP relay in front of the peer that passes the server's bytes up to a point inside a
    unit (a TLS record, or a WebSocket frame on a plain connection) and then holds the rest,
    so that the reader waits with part of a unit in hand; the client's bytes pass freely."""

    def __init__(self, port, tls, units):
        self.port_to, self.tls, self.units = port, tls, units
        self.lsock = socket.create_server(("127.0.0.1", 0))
        self.port = self.lsock.getsockname()[1]
        self.held = threading.Event()
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self._serve, daemon=True)]
        self.threads[0].start()

    def _serve(self):
        self.lsock.settimeout(10)
        client, _ = self.lsock.accept()
        server = socket.create_connection(("127.0.0.1", self.port_to))
        self.socks = [client, server]
        up = threading.Thread(target=self._pump, args=(client, server), daemon=True)
        up.start()
        self.threads.append(up)
        self._down(server, client)

    def _pump(self, src, dst):
        try:
            while not self.stop.is_set():
                b = src.recv(65536)
                if not b:
                    return
                dst.sendall(b)
        except OSError:
            return

    def _down(self, server, client):
        # Counts whole units as they pass; after `units` of them (counted from the first TLS
        # record, or from the end of the HTTP reply), passes 3 bytes of the next and holds.
        buf, passed, started = b"", 0, self.tls
        try:
            while not self.held.is_set():
                b = server.recv(65536)
                if not b:
                    return
                buf += b
                if not started:
                    end = buf.find(b"\r\n\r\n")
                    if end < 0:
                        continue
                    client.sendall(buf[:end + 4])
                    buf, started = buf[end + 4:], True
                while True:
                    # The peer's frames here are short: one length byte.
                    size = (5 + (buf[3] << 8 | buf[4]) if len(buf) >= 5 else None) if self.tls \
                        else (2 + (buf[1] & 0x7F) if len(buf) >= 2 else None)
                    if size is None or len(buf) < size:
                        break
                    if passed == self.units:
                        client.sendall(buf[:3])
                        self.held.set()
                        break
                    client.sendall(buf[:size])
                    buf, passed = buf[size:], passed + 1
            self.stop.wait(60)
        except OSError:
            return

    def close(self):
        self.stop.set()
        for s in getattr(self, "socks", []) + [self.lsock]:
            s.close()
        for t in self.threads:
            t.join(10)


def test_a_close_ends_a_read_that_holds_part_of_a_unit(peer):
    # The reader has read every whole frame that came and holds the first bytes of a TLS record
    # (or of a frame), which the peer does not finish: the close from another thread ends that
    # read at once, not at its idle time-out, and returns at once.
    proxy = HoldingProxy(peer.port, peer.tls, 200)
    try:
        rest, ws = open_ws(proxy.port, "/count", peer.tls, timeout_ms=READ_IDLE_MS)
        assert ws.ValidateServerHandshake(), ws.LastErrorText
        got, ended, times = [], {}, {}

        def closer():
            assert proxy.held.wait(20)
            # The reader takes what passed and then waits on the held unit.
            n = -1
            while n != len(got):
                n = len(got)
                time.sleep(0.3)
            times["close"] = time.monotonic()
            assert ws.CloseConnection()
            times["closed"] = time.monotonic() - times["close"]

        run(numbered_reader(ws, got, ended), closer, timeout=60, on_timeout=ws.CloseConnection)
        closed_s, ended_s = times["closed"], ended["t"] - times["close"]
        assert closed_s < AT_ONCE_S and ended_s < AT_ONCE_S, (times, ended)
        assert ended["reason"] == 3, ended
        assert got == list(range(len(got))) and len(got) > 50
        assert not ws.IsConnected
    finally:
        proxy.close()
