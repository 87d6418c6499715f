"""A minimal SSH server for connect-retry tests: it sends its identification and a KEXINIT of
chosen lists, records what the client offered and which message came next, then hangs up."""
import os
import socket
import struct
import threading


def _read_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def _read_packet(conn):
    head = _read_exact(conn, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">I", head)
    body = _read_exact(conn, length)
    if body is None:
        return None
    pad = body[0]
    return body[1:len(body) - pad]


def _name_lists(payload, count=10):
    pos = 17
    lists = []
    for _ in range(count):
        (n,) = struct.unpack(">I", payload[pos:pos + 4])
        lists.append(payload[pos + 4:pos + 4 + n].decode())
        pos += 4 + n
    return lists


def _packet(payload):
    pad = 8 - (len(payload) + 5) % 8
    if pad < 4:
        pad += 8
    return struct.pack(">IB", len(payload) + pad + 1, pad) + payload + os.urandom(pad)


def _kexinit(kex, hostkey, comp):
    def s(t):
        return struct.pack(">I", len(t)) + t.encode()
    cipher, mac = "aes128-ctr", "hmac-sha2-256"
    return (b"\x14" + os.urandom(16) + s(kex) + s(hostkey) + s(cipher) + s(cipher) + s(mac) + s(mac) +
            s(comp) + s(comp) + s("") + s("") + b"\x00" + b"\x00\x00\x00\x00")


class FakeSshServer:
    """Each connection appends {"kexinit": client lists, "next": next message type or None}."""

    def __init__(self, kex="curve25519-sha256", hostkey="ssh-ed25519", comp="none"):
        self.kex, self.hostkey, self.comp = kex, hostkey, comp
        self.records = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    self._one(conn)
                except (OSError, struct.error):
                    pass

    def _one(self, conn):
        conn.sendall(b"SSH-2.0-FakeServer_1.0\r\n")
        line = b""
        while not line.endswith(b"\n"):
            c = conn.recv(1)
            if not c:
                return
            line += c
        payload = _read_packet(conn)
        if not payload or payload[0] != 20:
            return
        record = {"kexinit": _name_lists(payload), "next": None}
        self.records.append(record)
        conn.sendall(_packet(_kexinit(self.kex, self.hostkey, self.comp)))
        nxt = _read_packet(conn)
        record["next"] = nxt[0] if nxt else None

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *a):
        self._stop = True
        self._thread.join(2)
        self.sock.close()
