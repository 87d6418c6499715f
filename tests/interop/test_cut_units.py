"""Reads cut part-way by a time-out: scripted loopback peers stall for STALL_S inside one unit of
the wire (a count, a delimited line, an HTTP head or body, an SSH packet) while the client waits
CUT_MS. The cut call fails; the next call on the same object gets the genuine unit whole (the
read resumed) or fails because the connection was closed. Never the stale rest of the old unit.
A Socket's at-most receives have no unit to cut: bytes read ahead come back at once.
The rows of each table run at once in threads (each area takes a few seconds); each test checks
its row's outcome."""
import socket
import threading
import time

import pytest

import varnok2
from peers import Peer

CUT_MS = 1000
STALL_S = 2.5
# The wait of the calls after the cut: long enough for the stalled rest to arrive.
AFTER_MS = 5000


def run_rows(rows, call):
    """Runs call(name, row) for every row in its own thread; {name: result or exception}."""
    results = {}

    def one(name, row):
        try:
            results[name] = call(name, row)
        except Exception as e:  # reported by the row's test
            results[name] = e

    threads = [threading.Thread(target=one, args=(n, r), daemon=True) for n, r in rows.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    return results


def outcome(results, name):
    r = results.get(name)
    if isinstance(r, Exception) or r is None:
        pytest.fail("row did not finish: %r" % (r,))
    return r


# ---------------------------------------------------------------- Socket

def _socket_script(rows):
    """The client names its row in a first line; the peer sends the row's head of the unit,
    stalls, sends the rest, and waits for the client to go."""
    def handler(c):
        line = b""
        while not line.endswith(b"\n"):
            d = c.recv(1)
            if not d:
                return
            line += d
        head, rest = rows[line.strip().decode()][:2]
        c.sendall(head)
        time.sleep(STALL_S)
        c.sendall(rest)
        c.settimeout(10)
        while c.recv(4096):
            pass
    return handler


def _bd_bytes(bd):
    return bytes.fromhex(bd.GetEncoded("hex")) if bd.NumBytes else b""


def _count(s, st):
    return s.ReceiveCount()


def _count_next(s, st):
    return s.ReceiveCount(), bytes(s.ReceiveBytesN(7))


def _into_bd(member, *args):
    """The cut call and the next call of a BinData receive: both append to one BinData, whose
    bytes are what the next call gives."""
    def cut(s, st):
        st["bd"] = varnok2.BinData()
        return getattr(s, member)(*args, st["bd"])

    def nxt(s, st):
        getattr(s, member)(*args, st["bd"])
        return _bd_bytes(st["bd"])
    return cut, nxt


# name: (head sent, rest sent after the stall, cut call, next call, what the next call gives)
SOCKET_ROWS = {
    # BigEndian true: the count goes least significant byte first; cut after two of its bytes.
    "ReceiveCount": (b"\x07\x00", b"\x00\x00payload", _count, _count_next, (7, b"payload")),
    "ReceiveInt32": (b"\x01\x02", b"\x03\x04", lambda s, st: s.ReceiveInt32(True),
                     lambda s, st: s.ReceiveInt32(True) and s.ReceivedInt, 0x01020304),
    "ReceiveInt16": (b"\x12", b"\x34", lambda s, st: s.ReceiveInt16(True, True),
                     lambda s, st: s.ReceiveInt16(True, True) and s.ReceivedInt, 0x1234),
    "ReceiveBytesN": (b"0123", b"456789NEXT", lambda s, st: s.ReceiveBytesN(10),
                      lambda s, st: (bytes(s.ReceiveBytesN(10)), bytes(s.ReceiveBytesN(4))),
                      (b"0123456789", b"NEXT")),
    "ReceiveBdN": (b"0123", b"456789NEXT", *_into_bd("ReceiveBdN", 10), b"0123456789"),
    "ReceiveNBytesENC": (b"0123", b"456789NEXT", lambda s, st: s.ReceiveNBytesENC(10, "hex"),
                         lambda s, st: s.ReceiveNBytesENC(10, "hex").lower(),
                         b"0123456789".hex()),
    "ReceiveUntilByte": (b"abc", b"def\nNEXT\n", lambda s, st: s.ReceiveUntilByte(10),
                         lambda s, st: bytes(s.ReceiveUntilByte(10)), b"abcdef\n"),
    "ReceiveUntilByteBd": (b"abc", b"def\nNEXT\n", *_into_bd("ReceiveUntilByteBd", 10),
                           b"abcdef\n"),
    "ReceiveStringUntilByte": (b"abc", b"def\nNEXT\n", lambda s, st: s.ReceiveStringUntilByte(10),
                               lambda s, st: s.ReceiveStringUntilByte(10), "abcdef"),
    "ReceiveUntilMatch": (b"first E", b"ND rest", lambda s, st: s.ReceiveUntilMatch("END"),
                          lambda s, st: s.ReceiveUntilMatch("END"), "first END"),
    "ReceiveToCRLF": (b"hello wor", b"ld\r\nnext\r\n", lambda s, st: s.ReceiveToCRLF(),
                      lambda s, st: s.ReceiveToCRLF(), "hello world\r\n"),
}


def _socket_row(port):
    def call(name, row):
        _, _, cut, nxt, _ = row
        s = varnok2.Socket()
        assert s.Connect("127.0.0.1", port, False, 5000), s.LastErrorText
        assert s.SendString(name + "\n"), s.LastErrorText
        s.MaxReadIdleMs = CUT_MS
        st = {}
        start = time.monotonic()
        cut(s, st)
        cut_ok, reason, cut_s = s.LastMethodSuccess, s.ReceiveFailReason, time.monotonic() - start
        s.MaxReadIdleMs = AFTER_MS
        value = nxt(s, st)
        return cut_ok, reason, cut_s, value, s.LastMethodSuccess, s.LastErrorText
    return call


# At-most receives have no unit to cut: the peer sends 40 bytes and stalls; after ReceiveBytesN(10)
# has read all of them (30 ahead), each of these returns what was read ahead at once.
AHEAD = b"abcdefghijklmnopqrstuvwxyz0123"
HEAD40 = b"0123456789" + AHEAD


def _ahead(*calls):
    def run(s):
        first = bytes(s.ReceiveBytesN(10))
        got = []
        for call in calls:
            value = call(s)
            got.append((bytes(value) if isinstance(value, memoryview) else value,
                        s.LastMethodSuccess, s.ReceiveFailReason))
        return first, got
    return run


# name: (head sent, rest sent after the stall, the calls, what each gives)
AT_MOST_ROWS = {
    "ReceiveStringMaxN_ahead": (HEAD40, b"rest", _ahead(lambda s: s.ReceiveStringMaxN(50)),
                                [AHEAD.decode()]),
    "ReceiveStringMaxN_ahead_in_pieces": (HEAD40, b"rest",
                                          _ahead(lambda s: s.ReceiveStringMaxN(20),
                                                 lambda s: s.ReceiveStringMaxN(50)),
                                          [AHEAD[:20].decode(), AHEAD[20:].decode()]),
    "ReceiveBytes_ahead": (HEAD40, b"rest", _ahead(lambda s: s.ReceiveBytes()), [AHEAD]),
    "ReceiveString_ahead": (HEAD40, b"rest", _ahead(lambda s: s.ReceiveString()),
                            [AHEAD.decode()]),
}


def _at_most_row(port):
    def call(name, row):
        s = varnok2.Socket()
        assert s.Connect("127.0.0.1", port, False, 5000), s.LastErrorText
        assert s.SendString(name + "\n"), s.LastErrorText
        s.MaxReadIdleMs = CUT_MS
        start = time.monotonic()
        first, got = row[2](s)
        return first, got, time.monotonic() - start, s.LastErrorText
    return call


@pytest.fixture(scope="module")
def socket_outcomes():
    # The names are the peer's script too: no row name is in both tables.
    peer = Peer(_socket_script({**SOCKET_ROWS, **AT_MOST_ROWS}))
    cut, at_most = _socket_row(peer.port), _at_most_row(peer.port)
    rows = {**{n: (cut, r) for n, r in SOCKET_ROWS.items()},
            **{n: (at_most, r) for n, r in AT_MOST_ROWS.items()}}
    try:
        yield run_rows(rows, lambda name, row: row[0](name, row[1]))
    finally:
        peer.stop()


@pytest.mark.parametrize("name", list(SOCKET_ROWS))
def test_socket_receive_cut_resumes_its_unit(socket_outcomes, name):
    cut_ok, reason, cut_s, value, next_ok, log = outcome(socket_outcomes, name)
    assert cut_ok is False and reason == 5, (reason, log)
    assert cut_s < STALL_S, cut_s
    assert next_ok, log
    assert value == SOCKET_ROWS[name][4], log


@pytest.mark.parametrize("name", list(AT_MOST_ROWS))
def test_socket_at_most_receive_returns_the_bytes_read_ahead(socket_outcomes, name):
    first, got, took, log = outcome(socket_outcomes, name)
    assert first == b"0123456789", log
    assert got == [(v, True, 0) for v in AT_MOST_ROWS[name][3]], log
    # No wait for the stalled peer: the bytes were there (a wait would take CUT_MS, then fail).
    assert took < CUT_MS / 2000, took


# ---------------------------------------------------------------- HTTP

STALE = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nSTALE"
# The stalled answer: the part sent at once and the rest after the stall; the rest holds a whole
# response of its own, which a reader out of step would take for the next request's answer.
HTTP_CUTS = {
    "head": (b"HTTP/1.1 200 OK\r\nX-Pad: ", b"a\r\nContent-Length: 0\r\n\r\n" + STALE),
    "body": (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\nxx" % (len(STALE) + 2), STALE),
    "chunked": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % len(STALE),
                STALE + b"\r\n0\r\n\r\n"),
}
# The request the peer stalls in: the one after the first, which left its connection kept alive.
CUT_REQUEST = 1


class HttpScript:
    """Answers every request "FRESH-<n>" (n counts the requests this peer has read, over all its
    connections) at once, except request CUT_REQUEST, whose answer stalls inside."""

    def __init__(self, cut):
        self.cut = HTTP_CUTS[cut]
        self.count = 0
        self.lock = threading.Lock()
        self.peer = Peer(self.handle)

    def handle(self, c):
        c.settimeout(10)
        buf = b""
        while True:
            while b"\r\n\r\n" not in buf:
                d = c.recv(65536)
                if not d:
                    return
                buf += d
            buf = buf[buf.index(b"\r\n\r\n") + 4:]
            with self.lock:
                n = self.count
                self.count += 1
            if n == CUT_REQUEST:
                c.sendall(self.cut[0])
                time.sleep(STALL_S)
                c.sendall(self.cut[1])
            else:
                body = b"FRESH-%d" % n
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))


def _http_pool(client, wait_ms):
    h, port = client
    h.ReadTimeout = wait_ms // 1000
    return h.QuickGetStr("http://127.0.0.1:%d/" % port)


def _rest_full(client, wait_ms):
    r, _ = client
    r.IdleTimeoutMs = wait_ms
    return r.FullRequestNoBody("GET", "/")


def _rest_split(client, wait_ms):
    # The head and the body read by calls of their own; the cut falls in one of them.
    r, _ = client
    r.IdleTimeoutMs = wait_ms
    if not r.SendReqNoBody("GET", "/") or r.ReadResponseHeader() < 0:
        return None
    return r.ReadRespBodyString()


def _rest_shared(client, wait_ms):
    # Rest over a Socket's connection, handed over again for each exchange.
    r, sock = client
    r.IdleTimeoutMs = wait_ms
    if not r.UseConnection(sock, False):
        return None
    return r.FullRequestNoBody("GET", "/")


def _new_http(port):
    return varnok2.Http(), port


def _new_rest(port):
    r = varnok2.Rest()
    assert r.Connect("127.0.0.1", port, False, True), r.LastErrorText
    return r, None


def _new_shared_rest(port):
    s = varnok2.Socket()
    assert s.Connect("127.0.0.1", port, False, 5000), s.LastErrorText
    return varnok2.Rest(), s


# name: (the cut, a new client, one exchange)
HTTP_ROWS = {
    "http_pool_head": ("head", _new_http, _http_pool),
    "http_pool_body": ("body", _new_http, _http_pool),
    "http_pool_chunked": ("chunked", _new_http, _http_pool),
    "rest_full_head": ("head", _new_rest, _rest_full),
    "rest_full_body": ("body", _new_rest, _rest_full),
    "rest_full_chunked": ("chunked", _new_rest, _rest_full),
    "rest_split_head": ("head", _new_rest, _rest_split),
    "rest_split_body": ("body", _new_rest, _rest_split),
    "rest_shared_socket_head": ("head", _new_shared_rest, _rest_shared),
    "rest_shared_socket_body": ("body", _new_shared_rest, _rest_shared),
}


def _http_row(name, row):
    cut, new, exchange = row
    script = HttpScript(cut)
    try:
        client = new(script.peer.port)
        obj = client[0]
        first = exchange(client, AFTER_MS)
        start = time.monotonic()
        cut_body = exchange(client, CUT_MS)
        cut_ok, cut_s = obj.LastMethodSuccess and cut_body is not None, time.monotonic() - start
        # Past the stall: the rest of the cut answer has arrived on the old connection.
        time.sleep(max(0.0, STALL_S + 0.3 - cut_s))
        later = []
        for _ in range(2):
            body = exchange(client, AFTER_MS)
            later.append((obj.LastMethodSuccess, body, obj.LastErrorText))
        shared_open = client[1].IsConnected if isinstance(client[1], varnok2.Socket) else None
        return first, cut_ok, cut_body, cut_s, later, shared_open
    finally:
        script.peer.stop()


@pytest.fixture(scope="module")
def http_outcomes():
    return run_rows(HTTP_ROWS, _http_row)


@pytest.mark.parametrize("name", list(HTTP_ROWS))
def test_http_cut_response_never_answers_a_later_request(http_outcomes, name):
    first, cut_ok, cut_body, cut_s, later, _ = outcome(http_outcomes, name)
    assert first == "FRESH-0"
    assert cut_s < STALL_S, (cut_body, cut_s)
    # The cut call fails, or (Http's retry of an idempotent request whose kept-alive connection
    # gave no answer) gets its genuine answer on a new connection.
    assert not cut_ok or cut_body == "FRESH-%d" % (CUT_REQUEST + 1), cut_body
    for ok, body, log in later:
        assert "STALE" not in (body or ""), log
        # Either a genuine answer (on a new connection) or a failure.
        assert not ok or (body or "").startswith("FRESH-"), (body, log)
    if not name.startswith("rest_shared"):
        # Own connections come back by reconnecting: the genuine answers arrive.
        assert all(ok for ok, _, _ in later), later


@pytest.mark.parametrize("name", ["rest_shared_socket_head", "rest_shared_socket_body"])
def test_rest_shared_socket_is_closed_after_a_cut(http_outcomes, name):
    # The Socket whose connection a cut response left out of step is closed with it: the Rest
    # that is handed it again cannot send on it.
    _, _, _, _, later, shared_open = outcome(http_outcomes, name)
    assert shared_open is False
    ok, _, log = later[0]
    assert not ok and "Auto reconnect is not turned on." in log, log


# ---------------------------------------------------------------- SSH

paramiko = pytest.importorskip("paramiko")
import sshd_peer  # noqa: E402

# Channel data of one SSH packet (under the client's 32 KiB maximum), sent at once.
SSH_DATA = b"0123456789" * 600 + b"END\n"


class SshServer(paramiko.ServerInterface):
    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL if password == "pw" else paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED

    def check_channel_exec_request(self, channel, command):
        def run():
            time.sleep(0.3)  # after the request's reply
            channel.sendall(SSH_DATA)
            channel.send_exit_status(0)
            channel.close()
        threading.Thread(target=run, daemon=True).start()
        return True


class StallRelay:
    """Relays one connection to an upstream port; once armed, the next burst of at least 1000
    bytes from upstream (the channel data packet) is sent up to `at` bytes, then the rest after
    STALL_S."""

    def __init__(self, upstream, at):
        self.upstream, self.at = upstream, at
        self.armed = threading.Event()
        self.lsock = socket.socket()
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(1)
        self.lsock.settimeout(15)
        self.port = self.lsock.getsockname()[1]
        threading.Thread(target=self._run, daemon=True).start()

    def _pump(self, src, dst, stall):
        try:
            while True:
                d = src.recv(65536)
                if not d:
                    break
                if stall and self.armed.is_set() and len(d) >= 1000:
                    self.armed.clear()
                    dst.sendall(d[:self.at])
                    time.sleep(STALL_S)
                    d = d[self.at:]
                dst.sendall(d)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _run(self):
        try:
            c, _ = self.lsock.accept()
        except OSError:
            return
        finally:
            self.lsock.close()
        u = socket.create_connection(("127.0.0.1", self.upstream), timeout=15)
        c.settimeout(20)
        u.settimeout(20)
        threading.Thread(target=self._pump, args=(c, u, False), daemon=True).start()
        self._pump(u, c, True)


def _ssh_serve(host_key):
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    lsock.settimeout(20)

    def run():
        try:
            conn, _ = lsock.accept()
        except OSError:
            return
        finally:
            lsock.close()
        t = paramiko.Transport(conn)
        t.add_server_key(paramiko.RSAKey.from_private_key_file(host_key))
        try:
            t.start_server(server=SshServer())
            ch = t.accept(10)
            end = time.monotonic() + 20
            while ch is not None and t.is_active() and time.monotonic() < end:
                time.sleep(0.05)
        except Exception:
            pass
        finally:
            t.close()

    threading.Thread(target=run, daemon=True).start()
    return lsock.getsockname()[1]


def _until_match(ssh, ch):
    ssh.ReadTimeoutMs = CUT_MS
    cut = ssh.ChannelReceiveUntilMatch(ch, "END", "utf-8", True)
    ssh.ReadTimeoutMs = AFTER_MS
    return not cut, ssh.ChannelReceiveUntilMatch(ch, "END", "utf-8", True)


def _read_and_poll(ssh, ch):
    ssh.ReadTimeoutMs = CUT_MS
    cut = ssh.ChannelReadAndPoll(ch, 200)
    ssh.ReadTimeoutMs = AFTER_MS
    n = 0
    while "END" not in ssh.PeekReceivedText(ch, "utf-8") and n >= 0:
        n = ssh.ChannelReadAndPoll(ch, 200)
    return cut == -2, n >= 0


def _to_close(ssh, ch):
    ssh.ReadTimeoutMs = CUT_MS
    cut = ssh.ChannelReceiveToClose(ch)
    ssh.ReadTimeoutMs = AFTER_MS
    return not cut, ssh.ChannelReceiveToClose(ch)


# name: (where the relay stalls in the data packet, the reads)
SSH_ROWS = {
    "ChannelReceiveUntilMatch_in_length": (3, _until_match),
    "ChannelReceiveUntilMatch_in_payload": (3000, _until_match),
    "ChannelReadAndPoll_in_payload": (3000, _read_and_poll),
    "ChannelReceiveToClose_near_packet_end": (6010, _to_close),
}


@pytest.fixture(scope="module")
def ssh_outcomes(tmp_path_factory):
    host_key = sshd_peer.keygen(tmp_path_factory.mktemp("cutkey") / "host_rsa", "rsa", 2048)
    fp = sshd_peer.sha256_fingerprint(host_key + ".pub")

    def call(name, row):
        at, reads = row
        relay = StallRelay(_ssh_serve(host_key), at)
        ssh = varnok2.Ssh()
        ssh.HostKeyFingerprint = fp
        ssh.ConnectTimeoutMs = ssh.IdleTimeoutMs = 15000
        assert ssh.Connect("127.0.0.1", relay.port), ssh.LastErrorText
        assert ssh.AuthenticatePw("u", "pw"), ssh.LastErrorText
        ch = ssh.OpenSessionChannel()
        assert ch >= 0, ssh.LastErrorText
        relay.armed.set()
        assert ssh.SendReqExec(ch, "data"), ssh.LastErrorText
        start = time.monotonic()
        cut, after = reads(ssh, ch)
        took = time.monotonic() - start
        got = bytes(ssh.GetReceivedData(ch))
        return cut, after, took, got, ssh.IsConnected, ssh.LastErrorText

    return run_rows(SSH_ROWS, call)


@pytest.mark.parametrize("name", list(SSH_ROWS))
def test_ssh_channel_read_cut_inside_a_packet_resumes_it(ssh_outcomes, name):
    cut, after, took, got, connected, log = outcome(ssh_outcomes, name)
    assert cut, log  # the first read ended by its time-out
    assert took >= STALL_S, took  # the data came only after the stall
    assert after, log
    assert got == SSH_DATA, (len(got), log)
    assert connected, log
