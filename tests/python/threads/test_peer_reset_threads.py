"""The peer resets the connection while threads send and read on one object: three senders and
a reader on one WebSocket, and a sender and a reader on a Socket and its clone (plain and TLS).
A relay between client and server lets the traffic through, then resets the client's side
while it flows. Whichever thread meets the reset first, no call may close the descriptor
another thread is in (it shuts the connection down and the last call out closes it): under
ThreadSanitizer (tools/tsan.sh) a race on the descriptor or on the connection state fails the
run. Every thread ends soon after the reset, and both objects then report the connection gone."""
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time

import pytest

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
for _d in (os.path.join(HERE, "..", "..", "interop"), os.path.join(HERE, "..", "net")):
    if _d not in sys.path:
        sys.path.append(_d)

from peers import Peer, echo  # noqa: E402
from thread_runs import run  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402
from ws_peers import WebsocketsPeer, open_ws  # noqa: E402

# More rounds for the WebSocket: fewer of its rounds fail a send while the read is in the socket.
ROUNDS, WS_ROUNDS = 8, 16
# Traffic flows this long before the reset; the threads must all have ended this long after it.
RESET_AFTER_S = 0.3
THREADS_S = RESET_AFTER_S + 10


class ResetRelay:
    """Relays each connection to an upstream port. Once armed, the client's next bytes start a
    clock: RESET_AFTER_S later the relay resets the client's side (an RST, by a zero linger) and
    closes the upstream one."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.armed = threading.Event()
        self.lsock = socket.socket()
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(8)
        self.port = self.lsock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self):
        self.armed.set()

    def stop(self):
        self.lsock.close()

    def _accept(self):
        while True:
            try:
                c, _ = self.lsock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    @staticmethod
    def _down(src, dst):
        try:
            while True:
                d = src.recv(65536)
                if not d:
                    return
                dst.sendall(d)
        except OSError:
            pass

    def _serve(self, c):
        try:
            u = socket.create_connection(("127.0.0.1", self.upstream), timeout=10)
        except OSError:
            c.close()
            return
        down = threading.Thread(target=self._down, args=(u, c), daemon=True)
        down.start()
        reset_at = None
        try:
            while reset_at is None or time.monotonic() < reset_at:
                if not select.select([c], [], [], 0.02)[0]:
                    continue
                d = c.recv(65536)
                if not d:
                    break
                if reset_at is None and self.armed.is_set():
                    self.armed.clear()
                    reset_at = time.monotonic() + RESET_AFTER_S
                u.sendall(d)
        except OSError:
            pass
        # The pump towards the client stops first (it may be sending on the client's side).
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            u.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        down.join(2)
        c.close()
        u.close()


# ---------------------------------------------------------------- WebSocket

@pytest.fixture(scope="module")
def ws_relay():
    pytest.importorskip("websockets")
    peer = WebsocketsPeer().start()
    relay = ResetRelay(peer.port)
    yield relay
    relay.stop()
    peer.stop()


@pytest.mark.parametrize("round_", range(WS_ROUNDS))
def test_a_reset_beside_three_senders_and_a_reader_of_one_websocket(ws_relay, round_):
    rest, ws = open_ws(ws_relay.port, "/echo", timeout_ms=5000)
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    ws_relay.arm()
    reads = []

    def sender(k):
        def body():
            i = 0
            while ws.SendFrame("s%d-%06d %s" % (k, i, "x" * (i % 7 * 9000)), True):
                i += 1
        return body

    def reader():
        while ws.ReadFrame():
            reads.append(ws.FrameDataLen)

    run(sender(0), sender(1), sender(2), reader, timeout=THREADS_S)
    assert reads, "the echoes flowed before the reset"
    assert not ws.IsConnected
    assert not ws.SendFrame("after the reset", True)
    assert not ws.ReadFrame()


# ---------------------------------------------------------------- Socket

def tls_echo(ctx):
    def handler(sock):
        try:
            with ctx.wrap_socket(sock, server_side=True) as t:
                echo(t)
        except (OSError, ssl.SSLError):
            pass
    return handler


@pytest.fixture(scope="module", params=[False, True], ids=["plain", "tls"])
def socket_relay(request, tmp_path_factory):
    handler = echo
    if request.param:
        cs = make_cert_set(tmp_path_factory.mktemp("reset-threads"))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cs.path("rsa.pem"), cs.path("rsa.key"))
        handler = tls_echo(ctx)
    with Peer(handler) as upstream:
        relay = ResetRelay(upstream.port)
        relay.tls = request.param
        yield relay
        relay.stop()


@pytest.mark.parametrize("round_", range(ROUNDS))
def test_a_reset_beside_a_sender_and_a_reader_of_one_socket_connection(socket_relay, round_):
    # The reader and the sender are two objects on one connection (a Socket and its clone), so
    # that both really run at once.
    s = varnok2.Socket()
    s.RequireSslCertVerify = False
    assert s.Connect("127.0.0.1", socket_relay.port, socket_relay.tls, 5000), s.LastErrorText
    s.MaxReadIdleMs = 5000
    c = s.CloneSocket()
    c.MaxSendIdleMs = 5000
    socket_relay.arm()
    got = []
    block = memoryview(b"0123456789abcdef" * 4096)

    def sender():
        while c.SendBytes(block):
            pass

    def reader():
        while True:
            data = s.ReceiveBytes()
            if not s.LastMethodSuccess:
                return
            got.append(len(data))

    run(sender, reader, timeout=THREADS_S)
    assert sum(got), "the echoes flowed before the reset"
    assert not s.IsConnected and not c.IsConnected
    assert not c.SendBytes(memoryview(b"after the reset"))
