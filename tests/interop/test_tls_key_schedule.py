"""The key schedule against the secrets `openssl s_server -keylogfile` writes
for the same handshake: a relay records the bytes both ways, and the client's
protected records are opened here with keys derived (by an HKDF or PRF built
on Python's hmac) from s_server's secrets. The client's Finished must carry
the verify_data those secrets give over the transcript, and its first
application record must open under the application keys. TLS 1.3 from the
traffic secrets; TLS 1.2 from the master secret (extended master secret)."""
import hashlib
import hmac
import socket
import struct
import threading

import pytest
import varnok2

from tls_certs import make_cert_set
from tls_server import s_server

aead = pytest.importorskip("cryptography.hazmat.primitives.ciphers.aead")

SUITES = {
    "TLS_AES_128_GCM_SHA256": (hashlib.sha256, 16, aead.AESGCM),
    "TLS_AES_256_GCM_SHA384": (hashlib.sha384, 32, aead.AESGCM),
    "TLS_CHACHA20_POLY1305_SHA256": (hashlib.sha256, 32, aead.ChaCha20Poly1305),
}
HRR_RANDOM = bytes.fromhex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c")


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_cert_set(tmp_path_factory.mktemp("certs"))


def hkdf_expand_label(h, secret, label, context, length):
    full = b"tls13 " + label
    info = struct.pack(">HB", length, len(full)) + full + bytes([len(context)]) + context
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(secret, block + info + bytes([i]), h).digest()
        out += block
        i += 1
    return out[:length]


class Opener:
    """Opens the records of one direction under one traffic secret."""

    def __init__(self, suite, secret):
        h, key_len, cipher = SUITES[suite]
        self.aead = cipher(hkdf_expand_label(h, secret, b"key", b"", key_len))
        self.iv = hkdf_expand_label(h, secret, b"iv", b"", 12)
        self.seq = 0

    def open(self, header, body):
        nonce = bytes(a ^ b for a, b in zip(self.iv, self.seq.to_bytes(12, "big")))
        self.seq += 1
        inner = self.aead.decrypt(nonce, body, header).rstrip(b"\0")
        return inner[-1], inner[:-1]


def records(stream):
    """(header, type, body) of each record in a recorded byte stream."""
    out, i = [], 0
    while i + 5 <= len(stream):
        typ, _, n = struct.unpack(">BHH", stream[i:i + 5])
        out.append((stream[i:i + 5], typ, stream[i + 5:i + 5 + n]))
        i += 5 + n
    return out


def messages(data):
    out, i = [], 0
    while i + 4 <= len(data):
        n = int.from_bytes(data[i + 1:i + 4], "big")
        out.append(data[i:i + 4 + n])
        i += 4 + n
    return out


class Relay:
    """Forwards one connection to the target port, keeping what went each way."""

    def __init__(self, target):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.sent = {"c2s": bytearray(), "s2c": bytearray()}
        self.target = target
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", self.target), timeout=10)

        def pump(src, dst, key):
            try:
                while True:
                    d = src.recv(65536)
                    if not d:
                        break
                    self.sent[key] += d
                    dst.sendall(d)
            except OSError:
                pass
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        back = threading.Thread(target=pump, args=(server, client, "s2c"), daemon=True)
        back.start()
        pump(client, server, "c2s")
        back.join(10)
        client.close()
        server.close()

    def join(self):
        self.thread.join(10)
        self.listener.close()
        return bytes(self.sent["c2s"]), bytes(self.sent["s2c"])


def keylog_secrets(path, client_random):
    found = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[1].lower() == client_random.hex():
                found[parts[0]] = bytes.fromhex(parts[2])
    return found


@pytest.mark.parametrize("suite", sorted(SUITES))
@pytest.mark.parametrize("groups", [None, "P-256"])
def test_client_records_open_under_s_server_secrets(certs, tmp_path, suite, groups):
    keylog = tmp_path / "keys.log"
    args = ["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_3",
            "-ciphersuites", suite, "-keylogfile", str(keylog)]
    if groups:
        args += ["-groups", groups]  # we offer X25519 first: a HelloRetryRequest follows
    with s_server(args) as srv:
        relay = Relay(srv.port)
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        assert s.Connect("127.0.0.1", relay.port, True, 5000), s.LastErrorText
        assert s.TlsCipherSuite == suite
        assert s.SendString("key schedule\n"), s.LastErrorText
        assert s.ReceiveStringUntilByte(10) == "eludehcs yek", s.LastErrorText
        s.Close(500)
        c2s, s2c = relay.join()
    h = SUITES[suite][0]

    # Plain handshake messages: the client's hellos, the server's hello(s).
    c_recs, s_recs = records(c2s), records(s2c)
    c_hellos = [b for _, t, b in c_recs if t == 22]
    s_hellos = messages(b"".join(b for _, t, b in s_recs if t == 22))
    client_random = c_hellos[0][6:38]
    secrets = keylog_secrets(keylog, client_random)
    for label in ("CLIENT_HANDSHAKE_TRAFFIC_SECRET", "SERVER_HANDSHAKE_TRAFFIC_SECRET",
                  "CLIENT_TRAFFIC_SECRET_0"):
        assert label in secrets, (label, sorted(secrets))

    retried = any(m[6:38] == HRR_RANDOM for m in s_hellos)
    assert retried == bool(groups)
    if retried:
        # The first ClientHello enters the transcript as its hash (message_hash).
        first = h(c_hellos[0]).digest()
        transcript = bytes([254, 0, 0, len(first)]) + first + s_hellos[0] + c_hellos[1] + s_hellos[1]
    else:
        transcript = c_hellos[0] + s_hellos[0]

    # The server's protected handshake, opened with s_server's own secret.
    server_hs = Opener(suite, secrets["SERVER_HANDSHAKE_TRAFFIC_SECRET"])
    flight = b""
    for header, typ, body in s_recs:
        if typ != 23:
            continue
        inner_type, plain = server_hs.open(header, body)
        assert inner_type == 22
        flight += plain
        if any(m[0] == 20 for m in messages(flight)):
            break
    transcript += flight

    # Our client's protected records: Finished, then the application data.
    client_hs = Opener(suite, secrets["CLIENT_HANDSHAKE_TRAFFIC_SECRET"])
    protected = [(hd, b) for hd, t, b in c_recs if t == 23]
    inner_type, finished = client_hs.open(*protected[0])
    assert inner_type == 22 and finished[0] == 20
    finished_key = hkdf_expand_label(h, secrets["CLIENT_HANDSHAKE_TRAFFIC_SECRET"], b"finished", b"",
                                     h().digest_size)
    assert finished[4:] == hmac.new(finished_key, h(transcript).digest(), h).digest()
    client_app = Opener(suite, secrets["CLIENT_TRAFFIC_SECRET_0"])
    inner_type, data = client_app.open(*protected[1])
    assert (inner_type, data) == (23, b"key schedule\n")


def prf12(h, secret, label, seed, length):
    """The TLS 1.2 PRF, P_hash over label + seed."""
    seed = label + seed
    out, a = b"", seed
    while len(out) < length:
        a = hmac.new(secret, a, h).digest()
        out += hmac.new(secret, a + seed, h).digest()
    return out[:length]


SUITES12 = {
    "ECDHE-RSA-AES128-GCM-SHA256": (hashlib.sha256, 16, 4, aead.AESGCM),
    "ECDHE-RSA-AES256-GCM-SHA384": (hashlib.sha384, 32, 4, aead.AESGCM),
    "ECDHE-RSA-CHACHA20-POLY1305": (hashlib.sha256, 32, 12, aead.ChaCha20Poly1305),
}


@pytest.mark.parametrize("cipher", sorted(SUITES12))
def test_tls12_client_records_open_under_s_server_master_secret(certs, tmp_path, cipher):
    keylog = tmp_path / "keys.log"
    args = ["-cert", certs.path("rsa.pem"), "-key", certs.path("rsa.key"), "-tls1_2", "-cipher", cipher,
            "-keylogfile", str(keylog)]
    with s_server(args) as srv:
        relay = Relay(srv.port)
        s = varnok2.Socket()
        s.RequireSslCertVerify = False
        assert s.Connect("127.0.0.1", relay.port, True, 5000), s.LastErrorText
        assert s.TlsVersion == "TLS 1.2"
        assert s.SendString("key schedule\n"), s.LastErrorText
        assert s.ReceiveStringUntilByte(10) == "eludehcs yek", s.LastErrorText
        s.Close(500)
        c2s, s2c = relay.join()
    h, key_len, iv_len, cipher_cls = SUITES12[cipher]

    c_recs, s_recs = records(c2s), records(s2c)
    ccs = next(i for i, (_, t, _) in enumerate(c_recs) if t == 20)
    c_msgs = messages(b"".join(b for _, t, b in c_recs[:ccs] if t == 22))
    s_ccs = next(i for i, (_, t, _) in enumerate(s_recs) if t == 20)
    # The server's flight up to ServerHelloDone; a NewSessionTicket comes after our Finished.
    s_msgs = [m for m in messages(b"".join(b for _, t, b in s_recs[:s_ccs] if t == 22)) if m[0] != 4]
    assert [m[0] for m in c_msgs] == [1, 16] and s_msgs[-1][0] == 14
    client_random, server_random = c_msgs[0][6:38], s_msgs[0][6:38]
    master = keylog_secrets(keylog, client_random)["CLIENT_RANDOM"]

    block = prf12(h, master, b"key expansion", server_random + client_random, 2 * key_len + 2 * iv_len)
    client_key, client_iv = block[:key_len], block[2 * key_len:2 * key_len + iv_len]
    box = cipher_cls(client_key)

    def open_record(seq, header, body):
        if iv_len == 4:  # GCM: the record starts with its explicit nonce
            nonce, body = client_iv + body[:8], body[8:]
        else:
            nonce = bytes(a ^ b for a, b in zip(client_iv, seq.to_bytes(12, "big")))
        n = len(body) - 16
        aad = seq.to_bytes(8, "big") + header[:3] + n.to_bytes(2, "big")
        return box.decrypt(nonce, body, aad)

    header, typ, body = c_recs[ccs + 1]
    assert typ == 22
    finished = open_record(0, header, body)
    transcript = c_msgs[0] + b"".join(s_msgs) + c_msgs[1]
    want = prf12(h, master, b"client finished", h(transcript).digest(), 12)
    assert finished == bytes([20, 0, 0, 12]) + want
    header, typ, body = c_recs[ccs + 2]
    assert (typ, open_record(1, header, body)) == (23, b"key schedule\n")
