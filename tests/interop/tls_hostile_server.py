"""A TLS 1.2 and 1.3 server on loopback that misbehaves as the row named by the first label of
the client's server_name asks ("crflood.hostile.test" runs the row "crflood"). It prints its port
on the first line of stdout, then one JSON line per connection: the row, the alert the client sent
back ([level, description], or null), what else it sent ("cke" after a ClientKeyExchange, "eof"),
whether the handshake completed and the row sent its data, and how many bytes the server offered. Built on python3-cryptography; nothing but the messages a
row needs is implemented.

Rows:
  crflood        TLS 1.2: CertificateRequests of 60 KB without end (1 GB offered)
  dh8192         TLS 1.2 DHE with the 8192-bit RFC 3526 prime
  dh8193 dh60000 TLS 1.2 DHE with an odd number of that many bits
  issuers_long_e 15 sent "issuers" of the leaf with 16,384-bit moduli and exponents as long
  issuers_64_e   the same with 64-bit exponents
  leaf32768      TLS 1.2 ECDHE_RSA with a 32,768-bit RSA leaf
  leafkey-N-E    the same with an N-bit modulus and an E-bit exponent
  plain16812     a 16,812-byte plaintext handshake record
  tls12_len      TLS 1.2 after the handshake: a record 2^14 + 2049 bytes long
  tls12_plain    TLS 1.2 after the handshake: a record whose plaintext is 2^14 + 1 bytes
  tls13_len      TLS 1.3: an encrypted record 2^14 + 257 bytes long
  sh_status      TLS 1.2 ServerHello with status_request
  sh_psk12       TLS 1.2 ServerHello with pre_shared_key
  sh_psk13       TLS 1.3 ServerHello with pre_shared_key
  sh_alpn        TLS 1.2 ServerHello choosing ALPN "h2"
  ee_alpn        TLS 1.3 EncryptedExtensions choosing ALPN "h2"
  warnflood      TLS 1.2: 200,000 warning alerts before ServerHelloDone
  emptyflood     TLS 1.2 after the handshake: 300,000 empty application records
  ticketflood    TLS 1.2: 100,000 NewSessionTickets before the ChangeCipherSpec
  downgrade11    a TLS 1.1 ServerHello with the TLS 1.1 downgrade marker
  downgrade12    a TLS 1.2 ServerHello with the TLS 1.2 downgrade marker
  good12 good13  a whole handshake, then "hello" (the control rows)
"""
import datetime
import hashlib
import hmac
import json
import os
import secrets
import select
import socket
import struct
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.x509.oid import NameOID

# RFC 3526 group 18, the 8192-bit MODP prime.
MODP8192 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
    "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8DBBBC2DB04DE8EF92E8EFC141FBECAA6"
    "287C59474E6BC05D99B2964FA090C3A2233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
    "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C93402849236C3FAB4D27C7026C1D4DCB2602646DEC9751E763DBA37BD"
    "F8FF9406AD9E530EE5DB382F413001AEB06A53ED9027D831179727B0865A8918DA3EDBEBCF9B14ED44CE6CBACED4BB1B"
    "DB7F1447E6CC254B332051512BD7AF426FB8F401378CD2BF5983CA01C64B92ECF032EA15D1721D03F482D7CE6E74FEF6"
    "D55E702F46980C82B5A84031900B1C9E59E7C97FBEC7E8F323A97A7E36CC88BE0F1D45B7FF585AC54BD407B22B4154AA"
    "CC8F6D7EBF48E1D814CC5ED20F8037E0A79715EEF29BE32806A1D58BB7C5DA76F550AA3D8A1FBFF0EB19CCB1A313D55C"
    "DA56C9EC2EF29632387FE8D76E3C0468043E8F663F4860EE12BF2D5B0B7474D6E694F91E6DBE115974A3926F12FEE5E4"
    "38777CB6A932DF8CD8BEC4D073B931BA3BC832B68D9DD300741FA7BF8AFC47ED2576F6936BA424663AAB639C5AE4F568"
    "3423B4742BF1C978238F16CBE39D652DE3FDB8BEFC848AD922222E04A4037C0713EB57A81A23F0C73473FC646CEA306B"
    "4BCBC8862F8385DDFA9D4B7FA2C087E879683303ED5BDD3A062B3CF5B3A278A66D2A13F83F44F82DDF310EE074AB6A36"
    "4597E899A0255DC164F31CC50846851DF9AB48195DED7EA1B1D510BD7EE74D73FAF36BC31ECFA268359046F4EB879F92"
    "4009438B481C6CD7889A002ED5EE382BC9190DA6FC026E479558E4475677E9AA9E3050E2765694DFC81F56E880B96E71"
    "60C980DD98EDD3DFFFFFFFFFFFFFFFFF", 16)

KEY = rsa.generate_private_key(65537, 2048)
NOW = datetime.datetime.utcnow()


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make_cert(subject, issuer, public_key, signer=KEY):
    return (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
            .public_key(public_key).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - datetime.timedelta(days=1))
            .not_valid_after(NOW + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.DNSName("*.hostile.test")]), False)
            .sign(signer, hashes.SHA256()).public_bytes(serialization.Encoding.DER))


def odd(bits):
    return secrets.randbits(bits) | (1 << (bits - 1)) | 1


LEAF = make_cert("localhost", "localhost", KEY.public_key())


def fake_issuers(exponent_bits):
    """The leaf, signed by a key nobody sees, and 15 certificates that name themselves its
    issuer, each with a 16,384-bit modulus and an exponent of the given length."""
    hidden = rsa.generate_private_key(65537, 2048)
    leaf = make_cert("localhost", "Hostile Issuer", KEY.public_key(), signer=hidden)
    out = [leaf]
    for _ in range(15):
        n = odd(16384)
        e = odd(exponent_bits) if exponent_bits < 16384 else (odd(16383) | 1)
        out.append(make_cert("Hostile Issuer", "Hostile Root", rsa.RSAPublicNumbers(e, n).public_key()))
    return out


def u8(b):
    return bytes([len(b)]) + b


def u16(b):
    return struct.pack(">H", len(b)) + b


def u24(b):
    return struct.pack(">I", len(b))[1:] + b


def handshake(kind, body):
    return bytes([kind]) + u24(body)


def record(ctype, body, version=0x0303):
    return struct.pack(">BHH", ctype, version, len(body)) + body


def records(ctype, data):
    return b"".join(record(ctype, data[i:i + 16384]) for i in range(0, len(data), 16384))


def prf(secret, label, seed, n):
    seed = label + seed
    a, out = seed, b""
    while len(out) < n:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + seed, hashlib.sha256).digest()
    return out[:n]


def expand_label(secret, label, context, n):
    info = struct.pack(">H", n) + u8(b"tls13 " + label) + u8(context)
    return HKDFExpand(hashes.SHA256(), n, info).derive(secret)


def extract(salt, ikm):
    return hmac.new(salt, ikm, hashlib.sha256).digest()


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.hs = b""
        self.transcript = b""
        self.sent = 0
        self.alert = None
        self.other = None
        self.completed = False  # the handshake finished and the row sent its data
        self.read_key = None  # a function that opens a protected record of the client

    def send(self, data):
        self.sock.sendall(data)
        self.sent += len(data)

    def fill(self, n):
        while len(self.buf) < n:
            r, _, _ = select.select([self.sock], [], [], 10)
            chunk = self.sock.recv(65536) if r else b""
            if not chunk:
                raise EOFError
            self.buf += chunk

    def read_record(self):
        self.fill(5)
        ctype, _, n = struct.unpack(">BHH", self.buf[:5])
        self.fill(5 + n)
        body, self.buf = self.buf[5:5 + n], self.buf[5 + n:]
        if self.read_key and ctype in (21, 22, 23):
            opened = self.read_key(ctype, body)
            if opened is not None:
                ctype, body = opened
        return ctype, body

    def read_message(self, want=None):
        """The next handshake message (type, body); an alert ends the row."""
        while True:
            if len(self.hs) >= 4:
                n = int.from_bytes(self.hs[1:4], "big")
                if len(self.hs) >= 4 + n:
                    msg, self.hs = self.hs[:4 + n], self.hs[4 + n:]
                    self.transcript += msg
                    return msg[0], msg[4:]
            ctype, body = self.read_record()
            if ctype == 21:
                self.alert = list(body[:2])
                raise EOFError
            if ctype == 22:
                self.hs += body

    def watch(self):
        """After the client's reply: its alert, or what it sent instead."""
        try:
            while True:
                ctype, body = self.read_record()
                if ctype == 21:
                    self.alert = list(body[:2])
                    return
                if ctype == 22 and body[:1] == b"\x10":
                    self.other = "cke"
                    return
                if ctype == 23 and self.other is None:
                    self.other = "data"
        except (EOFError, OSError):
            if self.other is None:
                self.other = "eof"

    def flood(self, chunks):
        """Sends chunks while watching for the client's answer; stops at its alert or close."""
        self.sock.setblocking(False)
        pending = b""
        try:
            for chunk in chunks:
                pending += chunk
                while pending:
                    r, w, _ = select.select([self.sock], [self.sock], [], 10)
                    if r:
                        data = self.sock.recv(65536)
                        if not data:
                            raise EOFError
                        self.buf += data
                        if self._alert_in_buffer():
                            return
                    if w:
                        try:
                            k = self.sock.send(pending)
                        except BlockingIOError:
                            k = 0
                        self.sent += k
                        pending = pending[k:]
                    if not r and not w:
                        return
        except (EOFError, OSError):
            pass
        finally:
            self.sock.setblocking(True)
        if self.alert is None:
            self.watch()

    def _alert_in_buffer(self):
        while len(self.buf) >= 5:
            ctype, _, n = struct.unpack(">BHH", self.buf[:5])
            if len(self.buf) < 5 + n:
                return False
            body, self.buf = self.buf[5:5 + n], self.buf[5 + n:]
            if self.read_key and ctype in (21, 23):
                opened = self.read_key(ctype, body)
                if opened is not None:
                    ctype, body = opened
            if ctype == 21:
                self.alert = list(body[:2])
                return True
        return False


def parse_client_hello(body):
    p = 2
    random = body[p:p + 32]
    p += 32
    sid = body[p + 1:p + 1 + body[p]]
    p += 1 + body[p]
    n = struct.unpack(">H", body[p:p + 2])[0]
    suites = [struct.unpack(">H", body[p + 2 + i:p + 4 + i])[0] for i in range(0, n, 2)]
    p += 2 + n
    p += 1 + body[p]
    exts = {}
    if p < len(body):
        end = p + 2 + struct.unpack(">H", body[p:p + 2])[0]
        p += 2
        while p < end:
            t, n = struct.unpack(">HH", body[p:p + 4])
            exts[t] = body[p + 4:p + 4 + n]
            p += 4 + n
    return random, sid, suites, exts


def sni_row(exts):
    data = exts.get(0, b"")
    host = data[5:].decode(errors="replace") if len(data) > 5 else ""
    return host.split(".")[0]


def key_share(exts):
    """The first client share of X25519, P-256 or P-384: (group, our public value, shared)."""
    data = exts.get(51, b"")
    p = 2
    while p + 4 <= len(data):
        group, n = struct.unpack(">HH", data[p:p + 4])
        peer = data[p + 4:p + 4 + n]
        p += 4 + n
        if group == 29:
            priv = x25519.X25519PrivateKey.generate()
            pub = priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            return group, pub, priv.exchange(x25519.X25519PublicKey.from_public_bytes(peer))
        curve = {23: ec.SECP256R1(), 24: ec.SECP384R1()}.get(group)
        if curve:
            priv = ec.generate_private_key(curve)
            pub = priv.public_key().public_bytes(serialization.Encoding.X962,
                                                 serialization.PublicFormat.UncompressedPoint)
            shared = priv.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(curve, peer))
            return group, pub, shared
    raise KeyError("no key share this server takes")


def server_hello(version, sid, suite, exts, random=None):
    ext = b"".join(struct.pack(">H", t) + u16(v) for t, v in exts)
    body = struct.pack(">H", version) + (random or os.urandom(32)) + u8(sid) + struct.pack(">HB", suite, 0)
    return handshake(2, body + u16(ext))


def cert_msg(ders):
    return handshake(11, u24(b"".join(u24(d) for d in ders)))


def signed_ske(c, client_random, server_random, params):
    sig = KEY.sign(client_random + server_random + params,
                   padding.PSS(padding.MGF1(hashes.SHA256()), 32), hashes.SHA256())
    return handshake(12, params + struct.pack(">H", 0x0804) + u16(sig))


class Tls12:
    """The ECDHE_RSA AES-128-GCM keys of a finished TLS 1.2 handshake and its records."""

    def __init__(self, c, client_random, server_random, priv, client_pub):
        pms = priv.exchange(x25519.X25519PublicKey.from_public_bytes(client_pub))
        self.master = prf(pms, b"master secret", client_random + server_random, 48)
        kb = prf(self.master, b"key expansion", server_random + client_random, 40)
        self.ckey, self.skey, self.civ, self.siv = AESGCM(kb[:16]), AESGCM(kb[16:32]), kb[32:36], kb[36:40]
        self.cseq = self.sseq = 0

    def open(self, ctype, body):
        try:
            aad = struct.pack(">QBHH", self.cseq, ctype, 0x0303, len(body) - 24)
            plain = self.ckey.decrypt(self.civ + body[:8], body[8:], aad)
        except Exception:
            return None
        self.cseq += 1
        return ctype, plain

    def seal(self, ctype, plain):
        nonce = struct.pack(">Q", self.sseq)
        aad = struct.pack(">QBHH", self.sseq, ctype, 0x0303, len(plain))
        self.sseq += 1
        return record(ctype, nonce + self.skey.encrypt(self.siv + nonce, plain, aad))


def tls12_flight(c, ch, row, suite=0xC02F, sh_exts=(), certs=None, ske=True, hold_done=False,
                 random=None):
    """ServerHello, Certificate and ServerKeyExchange (X25519) of TLS 1.2; returns what the
    rest of the handshake needs."""
    client_random, sid, suites, exts = ch
    server_random = random or os.urandom(32)
    flight = server_hello(0x0303, b"", suite, [(0xFF01, b"\x00"), *sh_exts], server_random)
    flight += cert_msg(certs or [LEAF])
    priv = x25519.X25519PrivateKey.generate()
    if ske:
        pub = priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        flight += signed_ske(c, client_random, server_random, b"\x03\x00\x1d" + u8(pub))
    if not hold_done:
        flight += handshake(14, b"")
    c.transcript += flight
    c.send(records(22, flight))
    return server_random, priv


def finish12(c, client_random, server_random, priv, tickets=0):
    """Reads the client's ClientKeyExchange, ChangeCipherSpec and Finished, and answers (after
    that many NewSessionTickets)."""
    _, cke = c.read_message()
    keys = Tls12(c, client_random, server_random, priv, cke[1:])
    ctype, _ = c.read_record()  # ChangeCipherSpec
    c.read_key = keys.open
    c.read_message()  # Finished
    if tickets:
        nst = records(22, handshake(4, struct.pack(">I", 300) + u16(os.urandom(64))))
        c.flood(nst for _ in range(tickets))
        return None
    vd = prf(keys.master, b"server finished", hashlib.sha256(c.transcript).digest(), 12)
    c.send(record(20, b"\x01") + keys.seal(22, handshake(20, vd)))
    return keys


class Tls13:
    """The TLS 1.3 AES-128-GCM handshake keys after the ServerHello."""

    def __init__(self, shared, transcript):
        zero = b"\0" * 32
        early = extract(zero, zero)
        derived = expand_label(early, b"derived", hashlib.sha256(b"").digest(), 32)
        hs = extract(derived, shared)
        self.master = extract(expand_label(hs, b"derived", hashlib.sha256(b"").digest(), 32), zero)
        th = hashlib.sha256(transcript).digest()
        self.s_secret = expand_label(hs, b"s hs traffic", th, 32)
        c_secret = expand_label(hs, b"c hs traffic", th, 32)
        self.skey = AESGCM(expand_label(self.s_secret, b"key", b"", 16))
        self.siv = expand_label(self.s_secret, b"iv", b"", 12)
        self.ckey = AESGCM(expand_label(c_secret, b"key", b"", 16))
        self.civ = expand_label(c_secret, b"iv", b"", 12)
        self.sseq = self.cseq = 0

    def application(self, transcript):
        """The server's application traffic key, after its Finished."""
        secret = expand_label(self.master, b"s ap traffic", hashlib.sha256(transcript).digest(), 32)
        self.skey = AESGCM(expand_label(secret, b"key", b"", 16))
        self.siv = expand_label(secret, b"iv", b"", 12)
        self.sseq = 0

    def seal(self, ctype, plain, pad=0):
        inner = plain + bytes([ctype]) + b"\0" * pad
        nonce = bytes(a ^ b for a, b in zip(self.siv, b"\0" * 4 + struct.pack(">Q", self.sseq)))
        self.sseq += 1
        aad = struct.pack(">BHH", 23, 0x0303, len(inner) + 16)
        return aad + self.skey.encrypt(nonce, inner, aad)

    def open(self, ctype, body):
        if ctype != 23:
            return None
        nonce = bytes(a ^ b for a, b in zip(self.civ, b"\0" * 4 + struct.pack(">Q", self.cseq)))
        try:
            inner = self.ckey.decrypt(nonce, body, struct.pack(">BHH", 23, 0x0303, len(body)))
        except Exception:
            return None
        self.cseq += 1
        inner = inner.rstrip(b"\0")
        return inner[-1], inner[:-1]


def tls13_hello(c, ch, sh_exts=()):
    client_random, sid, suites, exts = ch
    group, pub, shared = key_share(exts)
    sh = server_hello(0x0303, sid, 0x1301, [(43, b"\x03\x04"), (51, struct.pack(">H", group) + u16(pub)),
                                            *sh_exts])
    c.transcript += sh
    keys = Tls13(shared, c.transcript)
    c.send(record(22, sh) + record(20, b"\x01"))
    c.read_key = keys.open
    return keys


def tls13_flight(c, keys, ee_exts=b""):
    """EncryptedExtensions, Certificate, CertificateVerify and Finished."""
    msgs = handshake(8, u16(ee_exts))
    msgs += handshake(11, b"\x00" + u24(u24(LEAF) + b"\x00\x00"))
    c.transcript += msgs
    content = b" " * 64 + b"TLS 1.3, server CertificateVerify\x00" + hashlib.sha256(c.transcript).digest()
    sig = KEY.sign(content, padding.PSS(padding.MGF1(hashes.SHA256()), 32), hashes.SHA256())
    cv = handshake(15, struct.pack(">H", 0x0804) + u16(sig))
    c.transcript += cv
    fk = expand_label(keys.s_secret, b"finished", b"", 32)
    fin = handshake(20, hmac.new(fk, hashlib.sha256(c.transcript).digest(), hashlib.sha256).digest())
    c.transcript += fin
    c.send(keys.seal(22, msgs + cv + fin))


def ca_names(total):
    dn = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Hostile CA %d" % 0)]).public_bytes()
    one = u16(dn)
    return one * (total // len(one))


# ---------------------------------------------------------------- rows

def row_crflood(c, ch):
    tls12_flight(c, ch, "crflood", hold_done=True)
    cr = handshake(13, u8(b"\x01") + u16(b"\x04\x01\x08\x04") + u16(ca_names(60000)))
    chunk = records(22, cr)
    c.flood(chunk for _ in range(10 ** 9 // len(chunk)))


def row_dh(bits):
    def run(c, ch):
        client_random, _, _, _ = ch
        server_random = os.urandom(32)
        p = MODP8192 if bits == 8192 else odd(bits)
        # For the real group a real public value (peers check it lies in the subgroup of 2).
        ys = pow(2, secrets.randbits(256), p) if bits == 8192 else secrets.randbits(8190) | 2
        nbytes = (bits + 7) // 8
        params = u16(p.to_bytes(nbytes, "big")) + u16(b"\x02") + u16(ys.to_bytes(nbytes, "big"))
        flight = server_hello(0x0303, b"", 0x009E, [(0xFF01, b"\x00")], server_random) + cert_msg([LEAF])
        flight += signed_ske(c, client_random, server_random, params) + handshake(14, b"")
        c.send(records(22, flight))
        c.watch()
    return run


def row_issuers(exponent_bits):
    certs = fake_issuers(exponent_bits)

    def run(c, ch):
        tls12_flight(c, ch, "issuers", certs=certs)
        c.watch()
    return run


def row_leaf32768(c, ch):
    n = odd(32768)
    leaf = make_cert("localhost", "localhost", rsa.RSAPublicNumbers(65537, n).public_key())
    client_random = ch[0]
    server_random = os.urandom(32)
    priv = x25519.X25519PrivateKey.generate()
    pub = priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    params = b"\x03\x00\x1d" + u8(pub)
    # No key signs for this modulus: the signature is any 4096 bytes below it.
    ske = handshake(12, params + struct.pack(">H", 0x0804) + u16(b"\x01" + os.urandom(4095)))
    flight = server_hello(0x0303, b"", 0xC02F, [(0xFF01, b"\x00")], server_random) + cert_msg([leaf]) + ske
    c.send(records(22, flight + handshake(14, b"")))
    c.watch()


LEAF_KEYS = {}


def leaf_with_key(modulus_bits, exponent_bits):
    """A leaf whose RSA key is a random odd modulus with an exponent of that length (made once)."""
    if (modulus_bits, exponent_bits) not in LEAF_KEYS:
        n = odd(modulus_bits)
        e = 65537 if exponent_bits == 17 else odd(exponent_bits)
        if e >= n:
            e = n - 2
        LEAF_KEYS[(modulus_bits, exponent_bits)] = make_cert(
            "localhost", "localhost", rsa.RSAPublicNumbers(e, n).public_key())
    return LEAF_KEYS[(modulus_bits, exponent_bits)]


def row_leafkey(c, ch):
    """leafkey-<modulus bits>-<exponent bits>: TLS 1.2 ECDHE_RSA whose leaf has that key; the
    ServerKeyExchange signature is any bytes below the modulus."""
    _, modulus_bits, exponent_bits = c.sni.split("-")
    leaf = leaf_with_key(int(modulus_bits), int(exponent_bits))
    server_random = os.urandom(32)
    priv = x25519.X25519PrivateKey.generate()
    pub = priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    params = b"\x03\x00\x1d" + u8(pub)
    sig = b"\x01" + os.urandom((int(modulus_bits) + 7) // 8 - 1)
    ske = handshake(12, params + struct.pack(">H", 0x0804) + u16(sig))
    flight = server_hello(0x0303, b"", 0xC02F, [(0xFF01, b"\x00")], server_random) + cert_msg([leaf]) + ske
    c.send(records(22, flight + handshake(14, b"")))
    c.watch()


def row_plain16812(c, ch):
    sh = server_hello(0x0303, b"", 0xC02F, [(0xFF01, b"\x00")])
    body = sh + cert_msg([LEAF]) + handshake(0, b"") * 4096
    c.send(record(22, body[:16812]))
    c.watch()


def row_tls12_after(kind):
    def run(c, ch):
        server_random, priv = tls12_flight(c, ch, "tls12")
        keys = finish12(c, ch[0], server_random, priv, tickets=100000 if kind == "tickets" else 0)
        if keys is None:
            return
        if kind == "len":
            c.send(record(23, os.urandom(16384 + 2049)))
        elif kind == "plain":
            c.send(keys.seal(23, os.urandom(16385)))
        elif kind == "tickets":
            pass
        elif kind == "empty":
            c.flood(b"".join(keys.seal(23, b"") for _ in range(1000)) for _ in range(300))
        else:
            c.send(keys.seal(23, b"hello\n"))
            c.completed = True
        c.watch()
    return run


def row_tls13_len(c, ch):
    keys = tls13_hello(c, ch)
    c.send(record(23, os.urandom(16384 + 257)))
    c.watch()


def row_sh12(ext):
    def run(c, ch):
        tls12_flight(c, ch, "sh", sh_exts=[ext])
        c.watch()
    return run


def row_sh_psk13(c, ch):
    tls13_hello(c, ch, sh_exts=[(41, b"\x00\x00")])
    c.watch()


def row_ee_alpn(c, ch):
    keys = tls13_hello(c, ch)
    tls13_flight(c, keys, struct.pack(">H", 16) + u16(u16(u8(b"h2"))))
    c.watch()


def row_good13(c, ch):
    keys = tls13_hello(c, ch)
    tls13_flight(c, keys)
    keys.application(c.transcript)
    c.send(keys.seal(23, b"hello\n"))
    c.completed = True
    c.watch()


def row_warnflood(c, ch):
    tls12_flight(c, ch, "warnflood", hold_done=True)
    chunk = record(21, b"\x01\x5a") * 1000  # user_canceled warnings
    c.flood(chunk for _ in range(200))


def row_downgrade11(c, ch):
    random = os.urandom(24) + b"DOWNGRD\x00"
    c.send(records(22, server_hello(0x0302, b"", 0xC013, [(0xFF01, b"\x00")], random)))
    c.watch()


def row_downgrade12(c, ch):
    random = os.urandom(24) + b"DOWNGRD\x01"
    tls12_flight(c, ch, "downgrade", random=random)
    c.watch()


ROWS = {
    "crflood": row_crflood,
    "dh8192": row_dh(8192),
    "dh8193": row_dh(8193),
    "dh60000": row_dh(60000),
    "issuers_long_e": row_issuers(16384),
    "issuers_64_e": row_issuers(64),
    "leaf32768": row_leaf32768,
    "plain16812": row_plain16812,
    "leafkey": row_leafkey,
    "tls12_len": row_tls12_after("len"),
    "tls12_plain": row_tls12_after("plain"),
    "tls13_len": row_tls13_len,
    "sh_status": row_sh12((5, b"")),
    "sh_psk12": row_sh12((41, b"\x00\x00")),
    "sh_psk13": row_sh_psk13,
    "sh_alpn": row_sh12((16, u16(u8(b"h2")))),
    "ee_alpn": row_ee_alpn,
    "warnflood": row_warnflood,
    "emptyflood": row_tls12_after("empty"),
    "ticketflood": row_tls12_after("tickets"),
    "downgrade11": row_downgrade11,
    "downgrade12": row_downgrade12,
    "good12": row_tls12_after("good"),
    "good13": row_good13,
}

OUT_LOCK = threading.Lock()


def serve(sock):
    c = Conn(sock)
    row = None
    try:
        ctype, body = c.read_record()
        c.hs = body
        kind, chbody = c.read_message()
        ch = parse_client_hello(chbody)
        row = sni_row(ch[3])
        c.sni = row
        row = row.split("-")[0]
        ROWS[row](c, ch)
    except (EOFError, OSError, KeyError, IndexError, struct.error) as e:
        if c.other is None and c.alert is None:
            c.other = "error: " + type(e).__name__
    finally:
        sock.close()
    with OUT_LOCK:
        print(json.dumps({"row": row, "alert": c.alert, "other": c.other, "completed": c.completed,
                          "sent": c.sent}), flush=True)


def main():
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
