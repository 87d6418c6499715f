"""A Socket's clone closes the connection while the Socket receives on another thread and the
peer keeps sending a counted stream (consecutive 4-byte big-endian integers), plain and TLS.
The close takes no byte from under the receive: what the reader got is the start of the
stream without a hole, and the reader ends soon after the close. A close beside a receive
tells the peer what a plain close would: with bytes left unread the connection is reset, so
the peer's send ends at once instead of waiting on a closed window until its own time-out.
A reader that works between its receives, against a peer that never stops: a close from the
other object ends the connection at once whatever the instant, as does any close of a
connection another object (a clone, a Rest) holds; alone, a close still waits for the peer.
Under ThreadSanitizer (tools/tsan.sh) a race between the close and the receive fails the run."""
import array
import base64
import hashlib
import os
import re
import socket
import ssl
import sys
import threading
import time

import pytest

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
_d = os.path.join(HERE, "..", "..", "interop")
if _d not in sys.path:
    sys.path.append(_d)

_d = os.path.join(HERE, "..", "net")
if _d not in sys.path:
    sys.path.append(_d)

from thread_runs import no_preload, run  # noqa: E402
from tls_certs import make_cert_set  # noqa: E402

# The reader, and the peer's send, end within this of the close.
ENDS_S = 2
# Well above ENDS_S, so that a send the close leaves blocked shows as a time-out.
PEER_SEND_TIMEOUT_S = 10
# The stream flows this long before the close.
FLOW_S = 0.3
ROUNDS = 12
VALUES_PER_SEND = 16384


@pytest.fixture(scope="module")
def tls_context(tmp_path_factory):
    cs = make_cert_set(str(tmp_path_factory.mktemp("close-beside-receive")))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cs.path("rsa.pem"), cs.path("rsa.key"))
    return ctx


def counted(first, n):
    a = array.array("I", range(first, first + n))
    if sys.byteorder == "little":
        a.byteswap()
    return a


class CountingPeer:
    """Accepts one connection (TLS with a context) and sends the counted stream from 0 until
    its send fails or it is stopped; `error` and `ended` tell how and when its send ended."""

    def __init__(self, ctx=None):
        self.ctx = ctx
        self.lsock = socket.create_server(("127.0.0.1", 0))
        self.lsock.settimeout(PEER_SEND_TIMEOUT_S)
        self.port = self.lsock.getsockname()[1]
        self.stopped = threading.Event()
        self.error = self.ended = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            c, _ = self.lsock.accept()
        except OSError as e:
            self.error = e
            return
        c.settimeout(PEER_SEND_TIMEOUT_S)
        try:
            if self.ctx:
                c = self.ctx.wrap_socket(c, server_side=True)
            i = 0
            while not self.stopped.is_set():
                c.sendall(counted(i, VALUES_PER_SEND).tobytes())
                i += VALUES_PER_SEND
        except (OSError, ssl.SSLError) as e:
            self.error = e
        self.ended = time.monotonic()
        c.close()

    def join(self):
        self.thread.join(PEER_SEND_TIMEOUT_S + 5)
        self.lsock.close()
        assert not self.thread.is_alive(), "the peer's send did not end"


class StreamCheck:
    """Takes what a reader got, piece by piece; `hole` is the first value of the piece that
    breaks the count (None while there is none)."""

    def __init__(self):
        self.values = 0
        self.carry = b""
        self.hole = None

    def feed(self, data):
        b = self.carry + bytes(data)
        n = len(b) // 4
        self.carry = b[n * 4:]
        got = array.array("I")
        got.frombytes(b[:n * 4])
        if sys.byteorder == "little":
            got.byteswap()
        if self.hole is None and got != array.array("I", range(self.values, self.values + n)):
            self.hole = self.values
        self.values += n


def connect(peer, tls, **settings):
    s = varnok2.Socket()
    s.RequireSslCertVerify = False
    for k, v in settings.items():
        setattr(s, k, v)
    assert s.Connect("127.0.0.1", peer.port, tls, 5000), s.LastErrorText
    s.MaxReadIdleMs = 5000
    return s


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("throttle", [0, 4000000], ids=["free", "throttled"])
def test_a_close_beside_a_receive_loop_takes_no_byte_from_it(tls_context, tls, throttle):
    # Free, the reader is mostly between two receives when the close comes, which then drains
    # while every later receive is refused; throttled, it is mostly inside one, and the close
    # shuts the connection down beside it.
    peer = CountingPeer(tls_context if tls else None)
    s = connect(peer, tls, BandwidthThrottleDown=throttle)
    c = s.CloneSocket()
    check = StreamCheck()
    times = {}

    def reader():
        while True:
            data = s.ReceiveBytes()
            if not s.LastMethodSuccess:
                times["reader"] = time.monotonic()
                # A close that drains ends when the peer does.
                peer.stopped.set()
                return
            check.feed(data)

    def closer():
        time.sleep(FLOW_S)
        times["close"] = time.monotonic()
        c.Close(0)

    run(reader, closer, timeout=PEER_SEND_TIMEOUT_S + 20)
    peer.join()
    assert check.values > VALUES_PER_SEND, "the stream flowed before the close"
    assert check.hole is None, "a hole after value %d" % check.hole
    assert times["reader"] - times["close"] < ENDS_S
    assert not s.IsConnected and not c.IsConnected


@pytest.mark.parametrize("round_", range(ROUNDS))
@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_a_close_beside_a_receive_ends_the_peers_send_at_once(tls_context, tls, round_):
    # One long read behind a throttle sits inside the connection while the peer fills a small
    # receive buffer; each receive may take all of it. A woken receive that went on reading
    # would empty the buffer, and the connection would close on a zero window.
    peer = CountingPeer(tls_context if tls else None)
    s = connect(peer, tls, BandwidthThrottleDown=2000000, SoRcvBuf=65536,
                ReceivePacketSize=1 << 20)
    c = s.CloneSocket()
    times = {}

    def reader():
        s.ReceiveBytesN(32 << 20)
        times["reader"] = time.monotonic()

    t = threading.Thread(target=reader)
    t.start()
    time.sleep(FLOW_S)
    times["close"] = time.monotonic()
    c.Close(0)
    t.join(PEER_SEND_TIMEOUT_S + 5)
    assert not t.is_alive(), "the reader did not end"
    peer.join()
    assert isinstance(peer.error, (ConnectionError, ssl.SSLError)), repr(peer.error)
    assert peer.ended - times["close"] < ENDS_S
    assert times["reader"] - times["close"] < ENDS_S
    assert not s.LastMethodSuccess


# A reader that spends 1 ms on each piece, against a peer that never stops sending on its own:
# a close from another object comes between two receives about as often as inside one. Every
# close of a connection that another object holds ends it at once, whatever the instant.
WORK_ROUNDS = 10


@pytest.fixture(scope="module")
def sshd(tmp_path_factory):
    """An OpenSSH server that forwards to loopback, with the user's key and a known_hosts
    file naming its host key."""
    import sshd_peer
    if not sshd_peer.have_sshd():
        pytest.skip("needs openssh-server")
    d = tmp_path_factory.mktemp("close_sshd")
    with no_preload():
        user_key = sshd_peer.keygen(d / "user", "ed25519")
        server = sshd_peer.Sshd(d / "sshd")
    with server as srv:
        srv.authorize(user_key + ".pub")
        (d / "home" / ".ssh").mkdir(parents=True)
        with open(srv.host_keys["ed25519"] + ".pub") as f:
            kind, blob = f.read().split()[:2]
        (d / "home" / ".ssh" / "known_hosts").write_text(
            "[127.0.0.1]:%d %s %s\n" % (srv.port, kind, blob))
        srv.home = str(d / "home")
        srv.key = varnok2.SshKey()
        with open(user_key) as f:
            assert srv.key.FromOpenSshPrivateKey(f.read()), srv.key.LastErrorText
        yield srv


def connect_via(via, peer, request, monkeypatch):
    if via != "ssh":
        return connect(peer, via == "tls")
    sshd = request.getfixturevalue("sshd")
    monkeypatch.setenv("HOME", sshd.home)
    s = varnok2.Socket()
    assert s.SshOpenTunnel("127.0.0.1", sshd.port), s.LastErrorText
    assert s.SshAuthenticatePk(sshd.user, sshd.key), s.LastErrorText
    assert s.Connect("127.0.0.1", peer.port, False, 5000), s.LastErrorText
    s.MaxReadIdleMs = 5000
    return s


@pytest.mark.parametrize("round_", range(WORK_ROUNDS))
@pytest.mark.parametrize("via", ["plain", "tls", "ssh"])
def test_a_close_between_two_receives_ends_the_connection_at_once(tls_context, via, round_,
                                                                   request, monkeypatch):
    peer = CountingPeer(tls_context if via == "tls" else None)
    s = connect_via(via, peer, request, monkeypatch)
    c = s.CloneSocket()
    # Odd rounds: the clone reads and the object it was cloned from closes.
    reading, closing = (s, c) if round_ % 2 == 0 else (c, s)
    check = StreamCheck()
    times = {}

    def reader():
        while True:
            data = reading.ReceiveBytes()
            if not reading.LastMethodSuccess:
                times["reader"] = time.monotonic()
                return
            check.feed(data)
            time.sleep(0.001)

    def closer():
        time.sleep(FLOW_S)
        times["close"] = time.monotonic()
        closing.Close(0)
        times["closed"] = time.monotonic()

    try:
        run(reader, closer, timeout=PEER_SEND_TIMEOUT_S + 40)
    except BaseException:
        peer.stopped.set()
        raise
    assert times["closed"] - times["close"] < 1, "the close drained"
    assert times["reader"] - times["close"] < 1
    assert check.values > VALUES_PER_SEND, "the stream flowed before the close"
    assert check.hole is None, "a hole after value %d" % check.hole
    assert not s.IsConnected and not c.IsConnected
    if via == "ssh":
        # The channel closes; the tunnel, and the server's side of the forward, go with it.
        peer.stopped.set()
        assert s.SshCloseTunnel()
        peer.join()
        return
    # The peer is not stopped: a send of its that found room in its own buffer after the
    # close still succeeds, and only the reset ends it.
    peer.join()
    # The peer was told at once, as by a plain close with unread data.
    assert isinstance(peer.error, (ConnectionError, ssl.SSLError)), repr(peer.error)
    assert peer.ended - times["close"] < ENDS_S


class OneConnectionPeer:
    """A loopback listener whose thread serves one connection (_serve)."""

    def __init__(self, rcvbuf=None):
        self.lsock = socket.create_server(("127.0.0.1", 0))
        self.lsock.settimeout(10)
        if rcvbuf:
            self.lsock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.port = self.lsock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join(20)
        self.lsock.close()
        assert not self.thread.is_alive(), "the peer did not end"

    def accept(self):
        c, _ = self.lsock.accept()
        c.settimeout(10)
        return c


class LingeringPeer(OneConnectionPeer):
    """Accepts one connection, sends nothing, and closes its end LINGER_S after it reads the
    end of our data; `eof` is when it read it."""

    LINGER_S = 0.4

    def __init__(self):
        self.eof = None
        super().__init__()

    def _serve(self):
        c = self.accept()
        try:
            while c.recv(4096):
                pass
            self.eof = time.monotonic()
            time.sleep(self.LINGER_S)
        except OSError:
            pass
        c.close()


def holder_clone(s):
    return s.CloneSocket()


def holder_rest(s):
    rest = varnok2.Rest()
    assert rest.UseConnection(s, False), rest.LastErrorText
    return rest


@pytest.mark.parametrize("holder", [None, holder_clone, holder_rest], ids=["alone", "clone", "rest"])
def test_a_close_waits_for_the_peer_only_when_no_other_object_holds_the_connection(holder):
    # Alone, a close drains as before: it sends its end and waits for the peer's. Held by a
    # clone or by a Rest object too, it ends the connection at once; the peer still reads a
    # clean end (nothing was left unread).
    peer = LingeringPeer()
    s = connect(peer, False)
    other = holder(s) if holder else None
    t0 = time.monotonic()
    assert s.Close(5000)
    took = time.monotonic() - t0
    peer.join()
    assert peer.eof is not None, "the peer did not read a clean end"
    if holder:
        assert took < LingeringPeer.LINGER_S / 2, took
    else:
        assert took >= LingeringPeer.LINGER_S * 0.8, took
    if holder is holder_clone:
        assert not other.IsConnected


class SinkPeer(OneConnectionPeer):
    """Accepts one connection (TLS with a context), sends `unread` (bytes that are never read),
    waits `first_pause`, then reads everything until the end, slowly (`piece` bytes, then
    `pause`), behind a small receive buffer; `got`, `data` and `end` ("eof" or the error) tell
    what it read. Over TLS an end without close_notify is an error."""

    UNREAD = b"never read by the client\r\n"

    def __init__(self, ctx=None, unread=UNREAD, piece=65536, pause=0.0005, first_pause=0.3):
        self.ctx = ctx
        self.unread, self.piece, self.pause, self.first_pause = unread, piece, pause, first_pause
        self.got = 0
        self.data = bytearray()
        self.end = None
        super().__init__(rcvbuf=65536)

    def _serve(self):
        c = self.accept()
        try:
            if self.ctx:
                c = self.ctx.wrap_socket(c, server_side=True, suppress_ragged_eofs=False)
            if self.unread:
                c.sendall(self.unread)
            time.sleep(self.first_pause)
            while True:
                d = c.recv(self.piece)
                if not d:
                    self.end = "eof"
                    break
                self.got += len(d)
                self.data += d
                time.sleep(self.pause)
        except (OSError, ssl.SSLError) as e:
            self.end = e
        c.close()


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("holder", [None, holder_clone, holder_rest], ids=["alone", "clone", "rest"])
def test_a_close_beside_an_idle_holder_delivers_everything_sent(tls_context, holder, tls):
    # The peer has sent bytes nobody reads and is still taking ours when the close comes: the
    # close that leaves the unread bytes to another object (an idle clone, a Rest given the
    # connection) resets the connection only once the peer has taken every byte sent, so the
    # peer reads all of them and a clean end, as after the drain of a lone close.
    peer = SinkPeer(tls_context if tls else None)
    s = connect(peer, tls)
    other = holder(s) if holder else None
    data = bytes(range(256)) * (24 << 10)
    assert s.SendBytes(memoryview(data)), s.LastErrorText
    assert s.Close(5000)
    peer.join()
    assert (peer.got, peer.end) == (len(data), "eof")
    if holder is holder_clone:
        assert not other.IsConnected


# A peer that reads slowly takes this many bytes over about a second and a half, far longer
# than the close waits.
SLOW_BYTES = 600000
CLOSE_WAIT_MS = 200


def slow_sink(ctx, unread):
    return SinkPeer(ctx, unread=unread, piece=4096, pause=0.01)


def pattern(n):
    return (bytes(range(256)) * (n // 256 + 1))[:n]


@pytest.fixture(scope="module")
def tls_versions(tmp_path_factory):
    cs = make_cert_set(str(tmp_path_factory.mktemp("close-versions")))
    out = {"plain": None}
    for name, version in (("tls1.2", ssl.TLSVersion.TLSv1_2), ("tls1.3", ssl.TLSVersion.TLSv1_3)):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cs.path("rsa.pem"), cs.path("rsa.key"))
        ctx.minimum_version = ctx.maximum_version = version
        out[name] = ctx
    return out


@pytest.mark.parametrize("unread", [SinkPeer.UNREAD, b""], ids=["unread", "nothing-unread"])
@pytest.mark.parametrize("tls", ["plain", "tls1.2", "tls1.3"])
@pytest.mark.parametrize("holder", [None, holder_clone, holder_rest], ids=["alone", "clone", "rest"])
def test_a_close_never_resets_what_a_slow_peer_has_not_taken(tls_versions, holder, tls, unread):
    # The close waits far less than the peer takes to read what we sent, and the peer sent
    # bytes we never read (over TLS 1.3 its session tickets are such bytes even when it sent
    # nothing else). Whoever holds the connection beside us, the close leaves nothing unread
    # at the final close, so the system delivers the rest and then our end: the peer reads
    # every byte, in order, and a clean end (over TLS, our close_notify).
    peer = slow_sink(tls_versions[tls], unread)
    s = connect(peer, tls != "plain")
    other = holder(s) if holder else None
    data = pattern(SLOW_BYTES)
    assert s.SendBytes(memoryview(data)), s.LastErrorText
    t0 = time.monotonic()
    ok = s.Close(CLOSE_WAIT_MS)
    took = time.monotonic() - t0
    text = s.LastErrorText
    peer.join()
    assert (peer.got, peer.end) == (len(data), "eof")
    assert peer.data == data
    # The wait ended with most of ours not taken: whether the peer takes them is not known at
    # the close (a byte it sends first resets them), so the close says so.
    check_close_report(ok, text, False)
    # Bounded by its own wait (and the close_notify's), not by the slow peer.
    assert took < 3, took
    if holder is holder_clone:
        assert not other.IsConnected


@pytest.mark.parametrize("holder", [None, holder_clone, holder_rest], ids=["alone", "clone", "rest"])
def test_a_short_close_beside_a_slow_peer_keeps_to_its_wait(holder):
    # Nothing unread and a peer still reading: the close ends within the wait it was given
    # (the build before took an extra 200 ms, whatever the wait), and the system delivers the
    # rest after it; the wait ended with most of ours not taken, and the close says so.
    peer = slow_sink(None, b"")
    s = connect(peer, False)
    other = holder(s) if holder else None
    data = pattern(SLOW_BYTES)
    assert s.SendBytes(memoryview(data)), s.LastErrorText
    t0 = time.monotonic()
    ok = s.Close(10)
    took = time.monotonic() - t0
    text = s.LastErrorText
    peer.join()
    assert (peer.got, peer.end) == (len(data), "eof")
    check_close_report(ok, text, False)
    assert took < 0.15, took
    if holder is holder_clone:
        assert not other.IsConnected


def test_a_close_beside_a_blocked_send_keeps_the_earlier_sends():
    # The peer sent bytes we never read and does not read for a second; one thread's send
    # waits on the full window when the clone closes the connection. The woken send fails, but
    # what was sent before it (and what of it the system took) reaches the peer whole, and the
    # connection ends cleanly instead of being reset over the unread bytes.
    peer = SinkPeer(None, piece=8192, pause=0.002, first_pause=1.0)
    s = connect(peer, False)
    c = s.CloneSocket()
    earlier = pattern(16384)
    big = pattern(32 << 20)[::-1]
    result = {}

    def sender():
        for i in range(2):
            assert s.SendBytes(memoryview(earlier)), s.LastErrorText
        result["big"] = s.SendBytes(memoryview(big))

    def closer():
        time.sleep(0.4)
        c.Close(0)

    run(sender, closer, timeout=30)
    peer.join()
    assert result["big"] is False
    assert peer.end == "eof", repr(peer.end)
    sent = earlier * 2 + big
    assert peer.got >= len(earlier) * 2
    assert peer.data == sent[:peer.got]


class SlowWebSocketPeer(OneConnectionPeer):
    """A WebSocket server written out here: answers the upgrade (the accept key of RFC 6455),
    sends a text frame that is never read, then reads slowly behind a small receive buffer
    until the end; `frames` holds the (opcode, unmasked payload) of what came, `end` how it
    ended."""

    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self):
        self.frames = []
        self.end = None
        super().__init__(rcvbuf=65536)

    def upgrade(self, c):
        """Answers the upgrade request; what came after it."""
        buf = bytearray()
        while b"\r\n\r\n" not in buf:
            d = c.recv(4096)
            if not d:
                raise ConnectionError("no upgrade request")
            buf += d
        head, _, rest = bytes(buf).partition(b"\r\n\r\n")
        key = next(ln.split(b":", 1)[1].strip() for ln in head.split(b"\r\n")
                   if ln.lower().startswith(b"sec-websocket-key:"))
        accept = base64.b64encode(hashlib.sha1(key + self.GUID).digest())
        c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        return rest

    def _serve(self):
        c = self.accept()
        try:
            rest = self.upgrade(c)
            # Apart from the answer, so that the client's read of the answer cannot take it.
            time.sleep(0.2)
            c.sendall(b"\x81\x0dnever read by")
            time.sleep(0.3)
            buf = bytearray(rest)
            while True:
                d = c.recv(4096)
                if not d:
                    self.end = "eof"
                    break
                buf += d
                time.sleep(0.01)
            self.frames = self.parse(bytes(buf))
        except OSError as e:
            self.end = e
        c.close()

    @staticmethod
    def parse(b):
        frames, i = [], 0
        while i + 2 <= len(b):
            opcode, n = b[i] & 0x0F, b[i + 1] & 0x7F
            i += 2
            if n == 126:
                n, i = int.from_bytes(b[i:i + 2], "big"), i + 2
            elif n == 127:
                n, i = int.from_bytes(b[i:i + 8], "big"), i + 8
            mask, i = b[i:i + 4], i + 4
            payload = bytes(x ^ mask[k % 4] for k, x in enumerate(b[i:i + n]))
            i += n
            frames.append((opcode, payload))
        return frames


def websocket_to(peer):
    rest = varnok2.Rest()
    assert rest.Connect("127.0.0.1", peer.port, False, False), rest.LastErrorText
    ws = varnok2.WebSocket()
    assert ws.UseConnection(rest), ws.LastErrorText
    assert ws.AddClientHeaders(), ws.LastErrorText
    rest.FullRequestNoBody("GET", "/")
    assert rest.LastMethodSuccess, rest.LastErrorText
    assert ws.ValidateServerHandshake(), ws.LastErrorText
    return ws, rest


def test_a_websocket_close_delivers_the_tail_of_a_big_frame():
    # CloseConnection waits 0.2 s while the peer reads a 400,000-byte frame for about a
    # second, and the peer sent a frame we never read: the whole frame still arrives, then a
    # clean end. The wait ended with most of the frame not taken, and the close says so.
    peer = SlowWebSocketPeer()
    ws, rest = websocket_to(peer)
    time.sleep(0.3)
    text = "".join(chr(ord("a") + i % 26) for i in range(400000))
    assert ws.SendFrame(text, True), ws.LastErrorText
    ok = ws.CloseConnection()
    check_close_report(ok, ws.LastErrorText, False)
    peer.join()
    assert peer.end == "eof", repr(peer.end)
    data = [p for op, p in peer.frames if op == 1]
    assert data == [text.encode()]


class TwoWayPeer(OneConnectionPeer):
    """Sends without end on one thread (a send that blocks more than PEER_SEND_TIMEOUT_S
    fails) and, after `first_pause`, reads slowly on another until the end, behind a small
    receive buffer; `send_end`/`send_ended` tell how and when its send stopped, `data` and
    `end` what it read."""

    def __init__(self, first_pause):
        self.first_pause = first_pause
        self.data = bytearray()
        self.end = self.send_end = self.send_ended = None
        super().__init__(rcvbuf=65536)

    def _serve(self):
        c = self.accept()
        c.settimeout(PEER_SEND_TIMEOUT_S)

        def send():
            try:
                while True:
                    c.sendall(b"p" * 16384)
            except OSError as e:
                self.send_end, self.send_ended = e, time.monotonic()

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        time.sleep(self.first_pause)
        try:
            while True:
                d = c.recv(4096)
                if not d:
                    self.end = "eof"
                    break
                self.data += d
                time.sleep(0.005)
        except OSError as e:
            self.end = e
        sender.join(PEER_SEND_TIMEOUT_S + 5)
        c.close()


@pytest.mark.parametrize("first_pause", [1.5, 3.0], ids=["peer-reads-soon", "peer-reads-late"])
def test_a_close_beside_a_blocked_send_ends_a_peer_that_keeps_sending(first_pause):
    # Both windows are full: the peer sends without end and reads us only later, and one
    # thread's send waits when the clone closes. Our drops after the shutdown of reading open
    # no window, so a close that left the peer looking at a closed one would leave its send
    # to its own time-out: it is reset instead, soon after the close. What it read before
    # is what we sent, in order.
    peer = TwoWayPeer(first_pause)
    s = connect(peer, False, SoSndBuf=65536, SoRcvBuf=65536)
    c = s.CloneSocket()
    big = pattern(8 << 20)
    sender = threading.Thread(target=lambda: s.SendBytes(memoryview(big)))
    sender.start()
    time.sleep(1.2)
    t0 = time.monotonic()
    c.Close(0)
    sender.join(PEER_SEND_TIMEOUT_S + 5)
    assert not sender.is_alive()
    peer.join()
    assert isinstance(peer.send_end, ConnectionError), repr(peer.send_end)
    assert peer.send_ended - t0 < ENDS_S
    assert peer.data == big[:len(peer.data)]


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


class ManyConnectionsPeer(OneConnectionPeer):
    """Serves `n` connections one after another: sends a few bytes that are never read,
    waits a little (so that a big send of ours blocks), then reads until the end."""

    def __init__(self, n):
        self.n = n
        super().__init__()

    def _serve(self):
        for _ in range(self.n):
            c = self.accept()
            try:
                c.sendall(SinkPeer.UNREAD)
                time.sleep(0.1)
                while c.recv(65536):
                    pass
            except OSError:
                pass
            c.close()


def test_closes_leave_no_descriptor_open():
    # Every way a connection ends here closes its descriptor once: alone, beside a clone,
    # and by the last use out after a close beside another thread's blocked send (the
    # descriptor is retired, then closed by that thread). A leak would leave one a round.
    rounds = 20
    peer = ManyConnectionsPeer(3 * rounds)
    big = pattern(32 << 20)
    before = open_descriptors()
    for _ in range(rounds):
        s = connect(peer, False)
        assert s.SendBytes(memoryview(pattern(50000)))
        s.Close(10)
        s = connect(peer, False)
        c = s.CloneSocket()
        c.Close(10)
        del c
        s = connect(peer, False, SoSndBuf=65536)
        c = s.CloneSocket()
        sent = []
        sender = threading.Thread(target=lambda: sent.append(s.SendBytes(memoryview(big))))
        sender.start()
        time.sleep(0.05)
        c.Close(0)
        sender.join(20)
        assert sent == [False], "the send was not inside the connection at the close"
        del s, c
    peer.join()
    assert open_descriptors() - before < rounds // 2


def push_and_read(c, got, piece, pushing=True):
    """One loop over a non-blocking socket (plain or TLS): reads 4096 bytes each 10 ms into
    `got` and, while `pushing` (or while it returns True), offers `piece` each round, until
    its read ends. Returns how the read ended ("eof" or the error) and how the send did (None
    while it never failed)."""
    c.setblocking(False)
    send_end = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            d = c.recv(4096)
            if not d:
                return "eof", send_end
            got += d
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
            pass
        except (OSError, ssl.SSLError) as e:
            return e, send_end
        if send_end is None and (pushing() if callable(pushing) else pushing):
            try:
                c.send(piece)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                pass
            except (OSError, ssl.SSLError) as e:
                send_end = e
        time.sleep(0.01)
    return "the read did not end", send_end


class PushingPeer(OneConnectionPeer):
    """A server pushing events beside an upload: from its start it sends without end (as fast
    as we take it) and reads us slowly, behind a small receive buffer, until its read ends (TLS
    with a context). Half-closed, it sends its end first and sends nothing. `data` and `end`
    tell what it read and how that ended."""

    def __init__(self, ctx=None, half_closed=False):
        self.ctx, self.half_closed = ctx, half_closed
        self.data = bytearray()
        self.end = self.send_end = None
        super().__init__(rcvbuf=65536)

    def _serve(self):
        c = self.accept()
        try:
            if self.ctx:
                c = self.ctx.wrap_socket(c, server_side=True)
            self._talk(c)
        except (OSError, ssl.SSLError) as e:
            self.end = e
        c.close()

    def _talk(self, c):
        if self.half_closed:
            c.shutdown(socket.SHUT_WR)
        self.end, self.send_end = push_and_read(c, self.data, b"e" * 16384, not self.half_closed)


class PushingWebSocketPeer(SlowWebSocketPeer):
    """Answers the upgrade, then pushes text frames without end while it reads slowly (as
    PushingPeer); `data` holds what came after the upgrade request."""

    def __init__(self):
        self.data = bytearray()
        self.send_end = None
        super().__init__()

    def _serve(self):
        c = self.accept()
        try:
            self.data += self.upgrade(c)
            frame = b"\x81\x7e\x40\x00" + b"e" * 16384
            self.end, self.send_end = push_and_read(c, self.data, frame)
        except OSError as e:
            self.end = e
        c.close()


NOT_TAKEN = re.compile(r"(\d+) bytes sent were not taken by the peer")


def check_close_report(ok, text, delivered, lost=None):
    # Never True with bytes lost; False names them (on plain TCP, `lost` at most: what was on
    # the way at the close may still arrive).
    assert ok == delivered, (ok, text)
    if not ok:
        m = NOT_TAKEN.search(text)
        assert m and int(m.group(1)) > 0, text
        if lost is not None:
            assert 0 < lost <= int(m.group(1)), (lost, text)


@pytest.mark.parametrize("wait_ms", [CLOSE_WAIT_MS, 5000])
@pytest.mark.parametrize("tls", ["plain", "tls1.2", "tls1.3"])
@pytest.mark.parametrize("holder", ["alone", "clone", "rest", "receive", "send"])
def test_a_close_beside_a_peer_that_keeps_sending_delivers_or_says_so(tls_versions, holder,
                                                                       tls, wait_ms):
    # The peer takes SLOW_BYTES in about a second and a half and sends all the while. A close
    # keeps dropping what it sends while ours is not taken, for the whole of its wait: with
    # 5 s the peer gets every byte; with 0.2 s it cannot, and the close then says so (the
    # connection ends with a reset) instead of True.
    peer = PushingPeer(tls_versions[tls])
    s = connect(peer, tls != "plain")
    closer, other, thread = s, None, None
    data = pattern(SLOW_BYTES)
    sent = data
    if holder == "clone":
        other = s.CloneSocket()
    elif holder == "rest":
        other = holder_rest(s)
    elif holder == "receive":
        closer = s.CloneSocket()
        thread = threading.Thread(target=receive_until_closed, args=(s,), daemon=True)
        thread.start()
    assert closer.SendBytes(memoryview(data)), closer.LastErrorText
    if holder == "send":
        # A second send waits on the slow peer when the clone closes: it is cut, and what the
        # system took of it is ours to deliver too.
        closer = s.CloneSocket()
        more = pattern(8 << 20)[::-1]
        sent = data + more
        thread = threading.Thread(target=lambda: s.SendBytes(memoryview(more)), daemon=True)
        thread.start()
        time.sleep(0.2)
    t0 = time.monotonic()
    ok = closer.Close(wait_ms)
    took = time.monotonic() - t0
    text = closer.LastErrorText
    if thread:
        thread.join(10)
        assert not thread.is_alive()
    peer.join()
    got = bytes(peer.data)
    assert got == sent[:len(got)], "a hole in what the peer read"
    if holder == "send":
        # What the cut send handed the system is not known here: True at least delivered
        # every byte of the sends that completed.
        if ok:
            assert len(got) >= len(data)
        else:
            check_close_report(ok, text, False)
    else:
        check_close_report(ok, text, got == data, len(data) - len(got) if tls == "plain" else None)
    if wait_ms == CLOSE_WAIT_MS:
        # The peer reads 400 kB a second at most: 0.2 s cannot deliver it.
        assert not ok
    # Bounded by its own wait (and the woken calls'), not by the slow peer.
    assert took < wait_ms / 1000 + 3, took


def receive_until_closed(s):
    while True:
        s.ReceiveBytes()
        if not s.LastMethodSuccess:
            return


def test_a_websocket_close_beside_a_peer_that_keeps_sending_delivers_or_says_so():
    # CloseConnection waits 0.2 s while the peer reads a 400,000-byte frame for about a second
    # and pushes frames all the while: the frame cannot arrive whole, and the close says so.
    peer = PushingWebSocketPeer()
    ws, rest = websocket_to(peer)
    text = "".join(chr(ord("a") + i % 26) for i in range(400000))
    assert ws.SendFrame(text, True), ws.LastErrorText
    ok = ws.CloseConnection()
    report = ws.LastErrorText
    peer.join()
    data = [p for op, p in SlowWebSocketPeer.parse(bytes(peer.data)) if op == 1]
    check_close_report(ok, report, data == [text.encode()])
    assert not ok


@pytest.mark.parametrize("holder", [None, holder_clone, holder_rest], ids=["alone", "clone", "rest"])
def test_a_close_beside_a_half_closed_peer_does_not_wait_for_it_to_read(holder):
    # The peer has sent its end and reads us slowly (about two and a half seconds for what we
    # send). No byte can come that would reset the connection: the close goes at once and the
    # system delivers every byte, then our end (the build before waited the peer's whole read).
    peer = PushingPeer(half_closed=True)
    s = connect(peer, False)
    other = holder(s) if holder else None
    data = pattern(1 << 20)
    assert s.SendBytes(memoryview(data)), s.LastErrorText
    t0 = time.monotonic()
    ok = s.Close(5000)
    took = time.monotonic() - t0
    peer.join()
    assert ok, s.LastErrorText
    assert (bytes(peer.data), peer.end) == (data, "eof")
    assert took < 1.0, took
    if holder is holder_clone:
        assert not other.IsConnected


@pytest.mark.parametrize("wait_ms", [CLOSE_WAIT_MS, 5000])
def test_a_rest_disconnect_beside_a_peer_that_keeps_sending_delivers_or_says_so(wait_ms):
    # A request body the peer reads slowly while it pushes bytes back: Disconnect goes through
    # the same close, and says so when the peer has not taken the body.
    peer = PushingPeer()
    rest = varnok2.Rest()
    assert rest.Connect("127.0.0.1", peer.port, False, False), rest.LastErrorText
    data = pattern(SLOW_BYTES)
    assert rest.SendReqBinaryBody("POST", "/upload", memoryview(data)), rest.LastErrorText
    ok = rest.Disconnect(wait_ms)
    report = rest.LastErrorText
    peer.join()
    got = bytes(peer.data)
    head = got[:got.find(b"\r\n\r\n") + 4]
    assert head.startswith(b"POST /upload"), got[:100]
    assert got[len(head):] == data[:len(got) - len(head)], "a hole in what the peer read"
    check_close_report(ok, report, got[len(head):] == data)
    if wait_ms == CLOSE_WAIT_MS:
        assert not ok


class QuietPeer(PushingPeer):
    """Sends nothing while we close (TLS with a context). "pings-later": reads slowly (4096
    bytes each 10 ms), and once the close has returned (`closed`) sends a line now and then,
    as a peer answering events does; "never-reads": reads nothing and closes its end once the
    close has returned; "resets": reads nothing and closes its end once we have sent (`sent`),
    which resets the connection over our unread bytes (`gone`). `data` and `end` tell what it
    read and how that ended."""

    def __init__(self, ctx, kind):
        self.kind = kind
        self.closed, self.sent, self.gone = threading.Event(), threading.Event(), threading.Event()
        super().__init__(ctx)

    def _serve(self):
        super()._serve()
        self.gone.set()

    def _talk(self, c):
        if self.kind == "never-reads":
            self.closed.wait(10)
            time.sleep(0.2)
        elif self.kind == "resets":
            self.sent.wait(10)
            time.sleep(0.05)
        else:
            self.end, _ = push_and_read(c, self.data, b"ping\r\n", self.closed.is_set)


@pytest.mark.parametrize("tls", ["plain", "tls1.3"])
@pytest.mark.parametrize("kind", ["pings-later", "never-reads", "resets"])
@pytest.mark.parametrize("holder", [None, holder_clone], ids=["alone", "clone"])
def test_a_close_whose_wait_ends_first_says_so_though_the_peer_was_quiet(tls_versions, holder,
                                                                        kind, tls):
    # The peer sends nothing during the close and has not taken ours when the wait ends: a
    # byte it sends afterwards resets the connection, and one that never reads never gets
    # ours. The close cannot tell these from a peer that will take everything: it says False
    # with the bytes named, never True with bytes lost. A peer that reset the connection
    # before the close threw ours away: the close names them too.
    peer = QuietPeer(tls_versions[tls], kind)
    s = connect(peer, tls != "plain")
    other = holder(s) if holder else None
    data = pattern(SLOW_BYTES)
    assert s.SendBytes(memoryview(data)), s.LastErrorText
    peer.sent.set()
    if kind == "resets":
        assert peer.gone.wait(10)
        # The reset comes with the peer's close on loopback; a little later all the same.
        time.sleep(0.1)
    ok = s.Close(CLOSE_WAIT_MS)
    text = s.LastErrorText
    peer.closed.set()
    peer.join()
    got = bytes(peer.data)
    assert got == data[:len(got)], "a hole in what the peer read"
    assert got != data, "the peer took everything"
    # What a peer that never reads lost includes what its system took for it; the one that
    # pings lost at most what was not taken.
    lost = len(data) - len(got) if tls == "plain" and kind == "pings-later" else None
    check_close_report(ok, text, False, lost)
    if holder is holder_clone:
        assert not other.IsConnected
