"""A scripted WebSocket server for the client's protocol checks: the request path names the
scenario (bad handshakes, reserved bits, bad opcodes, masked or oversized control frames, stray
continuations, invalid UTF-8, bad Close frames, huge lengths, a 512 MiB frame sent whole). After its script it reads the
client's frames for a moment and records what came: their masking keys, opcodes and payloads,
the Pong payloads and the Close code. A query ("/fresh?row-3") keeps the record apart from other
connections of the same script. "pingflood" pings a client that is sending a large frame, reading nothing
meanwhile. "stall-..." scripts send their frames in pieces with a stall past the client's
time-out between them, each cut at one point of a frame (STALLS)."""
import base64
import hashlib
import socket
import struct
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# The ping flood: how long it pings, and the payload of its last Ping.
FLOOD_SECONDS = 2.0
LAST_PING = b"last" + b"p" * 121


def frame(op, payload=b"", fin=True, rsv=0, mask=False, length=None):
    b0 = (0x80 if fin else 0) | rsv | op
    n = len(payload) if length is None else length
    m = 0x80 if mask else 0
    if n <= 125:
        head = bytes([b0, m | n])
    elif n <= 0xFFFF:
        head = bytes([b0, m | 126]) + struct.pack(">H", n)
    else:
        head = bytes([b0, m | 127]) + struct.pack(">Q", n)
    if mask:
        key = b"\x01\x02\x03\x04"
        payload = bytes(c ^ key[i % 4] for i, c in enumerate(payload))
        head += key
    return head + payload


def close_payload(code, reason=b""):
    return struct.pack(">H", code) + reason


# A payload built to read as frames: whoever takes its rest for a new frame finds a Text that
# the server never sent, then a Close.
FORGED = frame(1, b"INJECTED: transfer approved") + frame(8, close_payload(1000, b"forged"))
# How long a stall lasts: past the client's time-out in the tests.
STALL_SECONDS = 1.5
# How long the sendstall script reads nothing: past the client's send time-out (3 s at least).
SEND_STALL_SECONDS = 4.5


def forged_payload(n, at=0):
    """n bytes that hold FORGED at offset `at`, the rest patterned."""
    body = bytes((i * 7 + 3) & 0xFF for i in range(n))
    return body[:at] + FORGED + body[at + len(FORGED):]


# The genuine message that follows each stalled script.
NEXT = frame(1, b"the genuine next message")
# The first frame of the "fresh" script.
FRESH = b"the first frame of the new connection"
# "trickle": a small Text, then a Binary of TRICKLE_BYTES sent in TRICKLE_PIECE pieces with a
# pause of TRICKLE_PAUSE s between them, for a client whose reads a short time-out cuts at
# almost every piece.
TRICKLE_FIRST = b"the frame before the trickle"
TRICKLE_BYTES, TRICKLE_PIECE, TRICKLE_PAUSE = 8 << 20, 32 << 10, 0.003


def _cut(wire, *at):
    """wire cut at the given offsets: the pieces sent with a stall between them."""
    edges = [0, *at, len(wire)]
    return [wire[a:b] for a, b in zip(edges, edges[1:])]


# scenario -> the pieces of its frames (a stall between each two), then NEXT.
STALLS = {
    # One byte of the 2-byte header, the payload is the forged frames.
    "stall-header": _cut(frame(2, FORGED), 1),
    # Inside the 16-bit and the 64-bit extended length.
    "stall-len16": _cut(frame(2, forged_payload(4000, 1000)), 3),
    "stall-len64": _cut(frame(2, forged_payload(70000, 1000)), 6),
    # Inside the masking key of a (forbidden) masked frame.
    "stall-mask": _cut(frame(2, FORGED, mask=True), 4),
    # The reported case: 4,000 bytes whose content holds frames, stalled at byte 2,004 (the
    # forged frames start there).
    "stall-payload": _cut(frame(2, forged_payload(4000, 2000)), 2004),
    # Between two fragments, and inside the second one's payload (its start held frames).
    "stall-between-fragments": _cut(frame(1, b"first ", fin=False) +
                                    frame(0, b"and last"), 8),
    "stall-inside-fragment": _cut(frame(2, b"first ", fin=False) +
                                  frame(0, forged_payload(300, 10)), 8 + 4 + 10),
    # Inside a Ping (the Pong must echo it whole) and inside a Close's reason.
    "stall-ping": _cut(frame(9, FORGED), 2),
    "stall-close": _cut(frame(8, close_payload(1001, b"going away for good")), 2 + 5),
    # A stall in each of header, length and payload of one frame.
    "stall-everywhere": _cut(frame(2, forged_payload(4000, 1000)), 1, 3, 4 + 1000),
}


# scenario -> frames sent after a good 101
FRAMES = {
    "rsv": [frame(1, b"x", rsv=0x40)],
    "op3": [frame(3, b"x")],
    "op11": [frame(11, b"x")],
    "masked": [frame(1, b"hello", mask=True)],
    "ping126": [frame(9, b"p" * 126)],
    "fragping": [frame(9, b"p", fin=False)],
    "straycont": [frame(0, b"x")],
    "textinside": [frame(1, b"a", fin=False), frame(1, b"b")],
    "badutf8": [frame(1, b"\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5\xed\xa0\x80edited")],
    "splitutf8": [frame(1, b"\xe6\x97", fin=False), frame(0, b"\xa5")],
    "cututf8": [frame(1, b"ok\xe6\x97")],
    "close1": [frame(8, b"\x03")],
    "close999": [frame(8, close_payload(999))],
    "close1005": [frame(8, close_payload(1005))],
    "close5000": [frame(8, close_payload(5000))],
    "closebadreason": [frame(8, close_payload(1000, b"\xff"))],
    "len2e63": [bytes([0x82, 127]) + struct.pack(">Q", 1 << 63)],
    "len4g": [bytes([0x82, 127]) + struct.pack(">Q", (1 << 32) - 1) + b"abc"],
    "len512m": [bytes([0x82, 127]) + struct.pack(">Q", 512 << 20)],
    "with101": [frame(1, b"early")],
    "mask1000": [],
    # What a first connection leaves behind before the client connects again: a frame cut at
    # 42 of its 100 payload bytes (the rest never comes), a message left open by a non-final
    # fragment, a frame whose data the client does not take, a Close.
    "cut42": [frame(2, bytes(range(100)))[:2 + 42]],
    "fragopen": [frame(1, b"the first part of a message", fin=False)],
    "untaken": [frame(2, b"connection 1's frame data")],
    "close1000": [frame(8, close_payload(1000))],
    # The next connection's first frame.
    "fresh": [frame(1, FRESH)],
}


def read_request_head(c):
    """The target (without its leading "/") and the header fields (names in lower case) of
    the client's request; None when the client closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = c.recv(4096)
        if not piece:
            return None
        data += piece
    head = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
    fields = {}
    for line in head[1:]:
        k, _, v = line.partition(":")
        fields[k.strip().lower()] = v.strip()
    return head[0].split(" ")[1].lstrip("/"), fields


def accept_value(key):
    """The Sec-WebSocket-Accept value for a client's key (RFC 6455 4.2.2)."""
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


class HostileWsServer:
    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.records = {}  # scenario -> {"keys": [...], "close": code or None}
        self.stopping = False

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def stop(self):
        self.stopping = True
        self.sock.close()

    def _accept(self):
        while not self.stopping:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            self._script(c)
        except OSError:
            pass
        finally:
            c.close()

    def _script(self, c):
        c.settimeout(10)
        request = read_request_head(c)
        if request is None:
            return
        target, fields = request
        path = target.split("?")[0]
        accept = accept_value(fields.get("sec-websocket-key", ""))
        status, lines = "101 Switching Protocols", ["Upgrade: websocket", "Connection: Upgrade"]
        if path == "badaccept":
            accept = base64.b64encode(b"x" * 20).decode()
        if path == "status200":
            status = "200 OK"
        if path == "noupgrade":
            lines = ["Connection: Upgrade"]
        if path == "keepalive":
            lines = ["Upgrade: websocket", "Connection: keep-alive, Upgrade"]
        if path == "ext":
            lines.append("Sec-WebSocket-Extensions: permessage-deflate")
        if path != "noaccept":
            lines.append("Sec-WebSocket-Accept: " + accept)
        if status.startswith("200"):
            lines.append("Content-Length: 0")
        reply = ("HTTP/1.1 %s\r\n%s\r\n\r\n" % (status, "\r\n".join(lines))).encode()
        reply += b"".join(FRAMES.get(path, []))
        c.sendall(reply)
        rec = self.records.setdefault(target, {"keys": [], "close": None, "frames": 0,
                                               "pongs": [], "ops": []})
        if path in STALLS:
            # Sent beside the reading of the client's frames, which a client that closes
            # early (a protocol error) sends before the stall ends.
            pieces = STALLS[path]
            threading.Thread(target=self._send_stalled, args=(c, pieces), daemon=True).start()
            return self._read_client(c, rec, 5, 3 + STALL_SECONDS * len(pieces))
        if path == "pingflood":
            return self._ping_flood(c, rec)
        if path in ("sendstall", "sendstall-read"):
            return self._send_stall(c, rec)
        if path == "trickle":
            threading.Thread(target=self._trickle, args=(c,), daemon=True).start()
            return self._read_client(c, rec, 1, 30)
        if path == "len4g":
            time.sleep(4)  # the rest never comes
        if path == "len512m":
            # The whole payload is on its way while the client's answer is read.
            threading.Thread(target=self._send_payload, args=(c, 512 << 20), daemon=True).start()
        self._read_client(c, rec, 1200 if path == "mask1000" else 1)

    @staticmethod
    def _send_stalled(c, pieces):
        try:
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i, piece in enumerate(pieces):
                if i:
                    time.sleep(STALL_SECONDS)
                c.sendall(piece)
            c.sendall(NEXT)
        except OSError:
            pass  # the client closed

    @staticmethod
    def _trickle(c):
        try:
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            c.sendall(frame(1, TRICKLE_FIRST))
            wire = frame(2, bytes(TRICKLE_BYTES))
            for at in range(0, len(wire), TRICKLE_PIECE):
                c.sendall(wire[at:at + TRICKLE_PIECE])
                time.sleep(TRICKLE_PAUSE)
        except OSError:
            pass  # the client closed

    @staticmethod
    def _send_payload(c, n):
        block = b"\0" * (1 << 20)
        try:
            for _ in range(n >> 20):
                c.sendall(block)
        except OSError:
            pass  # the client closed

    @staticmethod
    def _ping_flood(c, rec):
        """Waits for the head of the client's first frame (a large data frame, whose payload
        then holds the client's send side), then sends 125-byte Pings as fast as the client
        takes them for FLOOD_SECONDS while it reads nothing, then LAST_PING and a pause for
        the client to take them all. Then it reads on: each frame's kind in order (the data
        frame first, then the Pongs with their payloads), up to the Pong for LAST_PING or
        2000 frames; sends the Text "done" and reads to the client's Close."""
        rec.update(pings=0, seq=[])
        c.settimeout(5)
        reader = _FrameReader(c)
        try:
            op, n, _ = reader.head()
            batch = 1000
            deadline = time.monotonic() + FLOOD_SECONDS
            k = 0
            while time.monotonic() < deadline:
                c.sendall(frame(9, (b"%08d" % k).ljust(125, b"p")) * batch)
                rec["pings"] += batch
                k += 1
            c.sendall(frame(9, LAST_PING))
            rec["pings"] += 1
            time.sleep(0.5)
            reader.skip(n)
            rec["seq"].append(("data" if op < 8 else op, n))
            for _ in range(2000):
                op, payload, _ = reader.frame(skip_data=True)
                rec["seq"].append(("pong" if op == 10 else op, payload))
                if op == 10 and payload == LAST_PING:
                    break
            c.sendall(frame(1, b"done"))
            for _ in range(2000):
                op, payload, _ = reader.frame(skip_data=True)
                if op == 8:
                    rec["close"] = _close_code(payload)
                    return
        except (EOFError, OSError):
            return

    @staticmethod
    def _send_stall(c, rec):
        """Reads the head of the client's first frame, then nothing for SEND_STALL_SECONDS (its
        send times out part-way), then the rest of that frame and any frame after it. Records
        the payload bytes that came of the first frame, whether the stream ended inside it,
        and the frames that followed."""
        rec.update(first=None, got=0, ended_inside=None, after=[])
        c.settimeout(10)
        reader = _FrameReader(c)
        try:
            op, n, _ = reader.head()
            rec["first"] = (op, n)
            time.sleep(SEND_STALL_SECONDS)
            while rec["got"] < n:
                if not reader.buf:
                    reader._fill()
                take = min(n - rec["got"], len(reader.buf))
                reader.buf, rec["got"] = reader.buf[take:], rec["got"] + take
            rec["ended_inside"] = False
            for _ in range(10):
                op, payload, _ = reader.frame()
                rec["after"].append((op, bytes(payload[:64])))
        except EOFError:
            if rec["ended_inside"] is None:
                rec["ended_inside"] = True
        except OSError:
            pass

    def _read_client(self, c, rec, max_frames, timeout=3):
        c.settimeout(timeout)
        reader = _FrameReader(c)
        try:
            while rec["frames"] < max_frames + 5:
                op, payload, key = reader.frame()
                rec["frames"] += 1
                rec["keys"].append(key or None)
                rec["ops"].append((op, bytes(payload[:64])))
                if op == 10:
                    rec["pongs"].append(payload)
                if op == 8:
                    rec["close"] = _close_code(payload)
                    return
        except (EOFError, OSError):
            return


def _close_code(payload):
    return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 0


class _FrameReader:
    """The client's frames off a socket: kind, unmasked payload (or, for data frames with
    skip_data, the payload's length, its bytes read and dropped) and masking key."""

    def __init__(self, c):
        self.c, self.buf = c, b""

    def _fill(self):
        piece = self.c.recv(1 << 16)
        if not piece:
            raise EOFError
        self.buf += piece

    def need(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def head(self):
        """A frame's opcode, payload length and masking key."""
        b0, b1 = self.need(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.need(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.need(8))[0]
        key = self.need(4) if b1 & 0x80 else b""
        return b0 & 0x0F, n, key

    def skip(self, n):
        while n:
            if not self.buf:
                self._fill()
            take = min(n, len(self.buf))
            self.buf, n = self.buf[take:], n - take

    def frame(self, skip_data=False):
        op, n, key = self.head()
        if skip_data and op < 8:
            self.skip(n)
            return op, n, key
        payload = self.need(n)
        if key:
            payload = bytes(x ^ key[i % 4] for i, x in enumerate(payload))
        return op, payload, key
