"""The RSA public operation's size bounds, reached the ways a peer reaches them: a TLS server's
leaf key, an XML signature's RSAKeyValue and X509Data, and a CMS signer's certificate. Each key
is a random odd modulus with an exponent of a given length; the verdict is `openssl pkeyutl
-verifyrecover`'s on the same sizes, and a refusal comes before any exponentiation."""
import base64
import datetime
import os
import re
import secrets
import subprocess
import time

import pytest
import varnok2
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

from tls_server import SLOWDOWN, TOOLS_ENV, hostile_tls_server

FX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "pkcs", "cms")
REFUSALS = ("RSA modulus too large", "RSA public exponent too large")

# modulus bits, exponent bits (17: 65537)
SIZES = [(16384, 64), (16392, 17), (16384, 16384), (4096, 128), (4096, 64)]


def odd(bits):
    return secrets.randbits(bits) | (1 << (bits - 1)) | 1


def random_key(modulus_bits, exponent_bits):
    n = odd(modulus_bits)
    e = 65537 if exponent_bits == 17 else odd(exponent_bits)
    return n, (e if e < n else n - 2)


def der_int(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return b"\x02" + der_len(len(b)) + b


def der_len(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def openssl_accepts(tmp_path, modulus_bits, exponent_bits):
    n, e = random_key(modulus_bits, exponent_bits)
    (tmp_path / "pub.der").write_bytes(tlv(0x30, der_int(n) + der_int(e)))
    (tmp_path / "in.bin").write_bytes(secrets.randbits(modulus_bits - 8).to_bytes((modulus_bits + 7) // 8, "big"))
    r = subprocess.run(["openssl", "pkeyutl", "-verifyrecover", "-pubin", "-keyform", "DER", "-inkey", "pub.der",
                        "-pkeyopt", "rsa_padding_mode:none", "-in", "in.bin", "-out", "out.bin"],
                       cwd=tmp_path, capture_output=True, timeout=30, env=TOOLS_ENV)
    if r.returncode:
        assert b"modulus too large" in r.stderr or b"bad e value" in r.stderr, r.stderr
    return r.returncode == 0


def cert_with_key(n, e):
    signer = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.utcnow()
    return (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Big Key")]))
            .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Any Issuer")]))
            .public_key(rsa.RSAPublicNumbers(e, n).public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=9))
            .sign(signer, hashes.SHA256()))


@pytest.fixture(scope="module")
def hostile():
    with hostile_tls_server() as peer:
        yield peer


@pytest.fixture(scope="module")
def signed_xml():
    """An enveloped signature made with a real key, in the KeyValue and X509Data forms."""
    out = {}
    for form in ("KeyValue", "X509Data"):
        g = varnok2.XmlDSigGen()
        pk = varnok2.PrivateKey()
        assert pk.LoadAnyFormat(memoryview(open(os.path.join(FX, "rsa.key.der"), "rb").read()), "")
        assert g.SetPrivateKey(pk)
        c = varnok2.Cert()
        assert c.LoadFromFile(os.path.join(FX, "rsa.crt"))
        assert g.SetX509Cert(c, 0)
        g.KeyInfoType = form
        g.SigLocation = "doc"
        assert g.AddSameDocRef("", "sha256", "EXCL_C14N", "", "")
        out[form] = g.CreateXmlDSig("<doc><a>hello</a></doc>")
        assert g.LastMethodSuccess, g.LastErrorText
    return out


def judged(ok_expected, log, elapsed):
    refused = any(r in log for r in REFUSALS)
    assert refused != ok_expected, log[-2000:]
    if refused:
        assert elapsed < 0.05 * SLOWDOWN, "refused after %.3f s" % elapsed


@pytest.mark.parametrize("modulus_bits,exponent_bits", SIZES)
def test_bounds(tmp_path, hostile, signed_xml, modulus_bits, exponent_bits):
    accepted = openssl_accepts(tmp_path, modulus_bits, exponent_bits)
    assert accepted == (modulus_bits <= 16384 and (modulus_bits <= 3072 or exponent_bits <= 64))

    # TLS: the leaf's key checks the ServerKeyExchange signature (any bytes: it never verifies).
    port, outcome = hostile
    s = varnok2.Socket()
    s.RequireSslCertVerify = False
    s.SniHostname = "leafkey-%d-%d.hostile.test" % (modulus_bits, exponent_bits)
    t0 = time.monotonic()
    assert not s.Connect("127.0.0.1", port, True, 5000)
    elapsed = time.monotonic() - t0  # the whole handshake on loopback, the server's part included
    assert outcome()["alert"] == [2, 51]
    judged(accepted, s.LastErrorText, elapsed)

    n, e = random_key(modulus_bits, exponent_bits)
    # XML-DSig: the RSAKeyValue replaced by the key.
    b64 = lambda v: base64.b64encode(v.to_bytes((v.bit_length() + 7) // 8, "big")).decode()
    doc = re.sub("<ds:Modulus>[^<]*</ds:Modulus>", "<ds:Modulus>%s</ds:Modulus>" % b64(n), signed_xml["KeyValue"])
    doc = re.sub("<ds:Exponent>[^<]*</ds:Exponent>", "<ds:Exponent>%s</ds:Exponent>" % b64(e), doc)
    d = varnok2.XmlDSig()
    assert d.LoadSignature(doc), d.LastErrorText
    t0 = time.monotonic()
    assert not d.VerifySignature(True)
    judged(accepted, d.LastErrorText, time.monotonic() - t0)

    # XML-DSig: the X509Certificate replaced by one that carries the key.
    big = cert_with_key(n, e)
    der = big.public_bytes(serialization.Encoding.DER)
    doc = re.sub("<ds:X509Certificate>[^<]*</ds:X509Certificate>",
                 "<ds:X509Certificate>%s</ds:X509Certificate>" % base64.b64encode(der).decode(),
                 signed_xml["X509Data"])
    d = varnok2.XmlDSig()
    assert d.LoadSignature(doc), d.LastErrorText
    t0 = time.monotonic()
    assert not d.VerifySignature(True)
    judged(accepted, d.LastErrorText, time.monotonic() - t0)

    # CMS: SignedData without signed attributes whose signer certificate holds the key.
    content = b"signed content\n"
    sha256 = tlv(0x30, tlv(0x06, bytes.fromhex("608648016503040201")) + b"\x05\x00")
    rsa_enc = tlv(0x30, tlv(0x06, bytes.fromhex("2a864886f70d010101")) + b"\x05\x00")
    sid = tlv(0x30, big.issuer.public_bytes() + der_int(big.serial_number))
    signer = tlv(0x30, der_int(1) + sid + sha256 + rsa_enc +
                 tlv(0x04, b"\x01" + os.urandom((modulus_bits + 7) // 8 - 1)))
    signed_data = tlv(0x30, der_int(1) + tlv(0x31, sha256) +
                      tlv(0x30, tlv(0x06, bytes.fromhex("2a864886f70d010701")) + tlv(0xA0, tlv(0x04, content))) +
                      tlv(0xA0, der) + tlv(0x31, signer))
    p7m = tlv(0x30, tlv(0x06, bytes.fromhex("2a864886f70d010702")) + tlv(0xA0, signed_data))
    c = varnok2.Crypt2()
    t0 = time.monotonic()
    c.OpaqueVerifyBytes(memoryview(p7m))
    elapsed = time.monotonic() - t0
    assert not c.LastMethodSuccess
    judged(accepted, c.LastErrorText, elapsed)
