"""A send cut inside a frame while other threads use the same WebSocket: six threads send large
frames and one reads, against a server that after its handshake neither reads nor sends (the
connection stalled both ways, its receive buffer small). The frame that no longer fits into the
connection's buffers times out part-way. From that moment the object reports itself closed, the waiting read ends at once,
every later send fails at once, and once the last call is out the connection is closed (the
server reads to its end). Under ThreadSanitizer (tools/tsan.sh) a data race fails the run."""
import os
import queue
import socket
import sys
import threading
import time

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
_d = os.path.join(HERE, "..", "..", "interop")
if _d not in sys.path:
    sys.path.append(_d)

from ws_hostile_server import accept_value, read_request_head  # noqa: E402
from ws_peers import open_ws  # noqa: E402

ROUNDS = 3
SENDERS = 6


class StalledServer:
    """Answers each handshake with a 101, then reads and sends nothing until the test lets it
    read to the end of the stream (drain)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32768)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.conns = queue.Queue()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            c.settimeout(10)
            request = read_request_head(c)
            if request is None:
                c.close()
                continue
            accept = accept_value(request[1].get("sec-websocket-key", ""))
            c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
            self.conns.put(c)

    @staticmethod
    def drain(c, within):
        """True when the client's end closes within `within` seconds."""
        c.settimeout(within)
        try:
            while c.recv(1 << 20):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        finally:
            c.close()

    def stop(self):
        self.sock.close()


def one_round(server):
    # IdleTimeoutMs 1000: a read waits 1 s, a send 3 s (its least).
    rest, ws = open_ws(server.port, "/", timeout_ms=1000)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    peer = server.conns.get(timeout=10)
    senders_done = threading.Event()
    reads, sends, errors = [], [], []

    def reader():
        try:
            while not senders_done.is_set():
                ok = ws.ReadFrame()
                reads.append((ok, ws.ReadFrameFailReason, time.monotonic()))
                if ok or ws.ReadFrameFailReason != 1:
                    return
        except BaseException as e:  # noqa: BLE001 - handed to the test thread
            errors.append(e)

    def sender(k):
        try:
            bd = varnok2.BinData()
            bd.AppendBinary(memoryview(bytes([k]) * ((2 + k % 3) << 20)))
            ok = ws.SendFrameBd(bd, True)
            sends.append((ok, ws.IsConnected, time.monotonic()))
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    r = threading.Thread(target=reader)
    r.start()
    time.sleep(0.1)  # the read waits by now
    threads = [threading.Thread(target=sender, args=(k,)) for k in range(SENDERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    senders_done.set()
    r.join(30)
    assert not r.is_alive() and not any(t.is_alive() for t in threads), "a thread hangs"
    assert not errors, errors
    # The frames that fit into the connection's buffers went out; the next one was cut, and
    # every send from then on failed at once, each seeing the object closed as it returned.
    assert len(sends) == SENDERS, sends
    failed = [(connected, at) for ok, connected, at in sends if not ok]
    assert failed, sends
    cut_at = min(at for _, at in failed)
    assert all(not ok for ok, _, at in sends if at >= cut_at), sends
    assert not any(connected for connected, _ in failed), sends
    assert max(at for _, at in failed) - cut_at < 1, sends
    # Every thread has ended: the object still says closed.
    assert not ws.IsConnected
    # The waiting read ended as closed, at the cut, not by its own time-out.
    assert reads and not reads[-1][0] and reads[-1][1] == 3, reads
    assert reads[-1][2] - cut_at < 0.5, (reads, cut_at)
    t0 = time.monotonic()
    assert not ws.SendFrame("after the cut", True)
    assert "An earlier send ended inside a frame" in ws.LastErrorText, ws.LastErrorText
    assert not ws.ReadFrame() and ws.ReadFrameFailReason == 3
    assert time.monotonic() - t0 < 0.5
    assert not ws.IsConnected
    # No call holds the connection now: it is closed.
    assert server.drain(peer, 3), "the client's end of the connection stayed open"


def test_a_send_cut_beside_senders_and_a_reader_closes_the_connection_for_all():
    server = StalledServer()
    try:
        for _ in range(ROUNDS):
            one_round(server)
    finally:
        server.stop()
