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
import os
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
    finally:
        peer.stopped.set()
    assert times["closed"] - times["close"] < 1, "the close drained"
    assert times["reader"] - times["close"] < 1
    assert check.values > VALUES_PER_SEND, "the stream flowed before the close"
    assert check.hole is None, "a hole after value %d" % check.hole
    assert not s.IsConnected and not c.IsConnected
    if via == "ssh":
        # The channel closes; the tunnel, and the server's side of the forward, go with it.
        assert s.SshCloseTunnel()
        peer.join()
        return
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


class LingeringPeer(OneConnectionPeer):
    """Accepts one connection, sends nothing, and closes its end LINGER_S after it reads the
    end of our data; `eof` is when it read it."""

    LINGER_S = 0.4

    def __init__(self):
        self.eof = None
        super().__init__()

    def _serve(self):
        c, _ = self.lsock.accept()
        c.settimeout(10)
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
    """Accepts one connection (TLS with a context), sends a few bytes that are never read, then
    reads everything until the end, slowly, behind a small receive buffer; `got`, `end` ("eof"
    or the error) tell what it read."""

    UNREAD = b"never read by the client\r\n"

    def __init__(self, ctx=None):
        self.ctx = ctx
        self.got = 0
        self.end = None
        super().__init__(rcvbuf=65536)

    def _serve(self):
        c, _ = self.lsock.accept()
        c.settimeout(10)
        try:
            if self.ctx:
                c = self.ctx.wrap_socket(c, server_side=True)
            c.sendall(self.UNREAD)
            time.sleep(0.3)
            while True:
                d = c.recv(65536)
                if not d:
                    self.end = "eof"
                    break
                self.got += len(d)
                time.sleep(0.0005)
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
