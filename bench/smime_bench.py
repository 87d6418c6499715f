#!/usr/bin/env python3
"""S/MIME through the Mime type: AddDetachedSignature of a 1 KiB part beside
python3-cryptography's PKCS7SignatureBuilder (Encoding.SMIME, detached), and
signing, verifying, encrypting and decrypting a 10 MiB message beside `openssl
smime`. Alternating in one process; ratios are the anchor's time / ours (above 1:
ours is faster). The Mime rows load the message from bytes and write it back, as
a user of the module does.

Run:  /usr/bin/python3 bench/smime_bench.py [build-dir] [--quick] [--mib N]
"""
import os
import subprocess
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.serialization import pkcs7  # noqa: E402

PAIRS = 3 if benchlib.QUICK else 7
MIB = benchlib.option("--mib", 2 if benchlib.QUICK else 10)
mv = memoryview


def run(*args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True)


def make_signer(d):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "k.pem", "-out", "c.pem",
        "-subj", "/CN=Bench SMIME", "-days", "30", cwd=d)
    run("openssl", "pkcs12", "-export", "-in", "c.pem", "-inkey", "k.pem", "-out", "k.pfx", "-passout",
        "pass:pw", cwd=d)
    return [os.path.join(d, n) for n in ("c.pem", "k.pem", "k.pfx")]


def signer_cert(pem, key):
    c = varnok2.Cert()
    k = varnok2.PrivateKey()
    if not c.LoadFromFile(pem) or not k.LoadPem(open(key).read()) or not c.SetPrivateKey(k):
        raise SystemExit("signer: " + c.LastErrorText)
    return c


def entity(size):
    body = (b"0123456789abcdef" * 4 + b"\r\n") * (size // 66 + 1)
    return b"Content-Type: text/plain\r\n\r\n" + body[:size]


def small_rows(d, pem, key):
    raw = entity(1024)
    cert = signer_cert(pem, key)
    ccert = x509.load_pem_x509_certificate(open(pem, "rb").read())
    ckey = serialization.load_pem_private_key(open(key, "rb").read(), None)
    opts = [pkcs7.PKCS7Options.DetachedSignature]

    # One Mime object signs message after message, as the anchor reuses its loaded key.
    m = varnok2.Mime()
    m.SigningHashAlg = "sha256"

    def ours():
        for _ in range(20):
            m.LoadMimeBytes(mv(raw))
            m.AddDetachedSignature(cert)
            m.GetMimeBytes()

    def anchor():
        for _ in range(20):
            pkcs7.PKCS7SignatureBuilder().set_data(raw).add_signer(ccert, ckey, hashes.SHA256()).sign(
                serialization.Encoding.SMIME, opts)

    o, a = benchlib.pairs(ours, anchor, PAIRS)
    yield ("AddDetachedSignature x20", "1 KiB", o, a)


def large_rows(d, pem, key, pfx):
    raw = entity(MIB << 20)
    src = os.path.join(d, "big.eml")
    open(src, "wb").write(raw)
    cert = signer_cert(pem, key)
    signed_o, signed_a = os.path.join(d, "so.eml"), os.path.join(d, "sa.eml")
    env_a = os.path.join(d, "ea.eml")

    def sign_ours():
        m = varnok2.Mime()
        m.LoadMimeBytes(mv(raw))
        m.SigningHashAlg = "sha256"
        m.AddDetachedSignature(cert)
        open(signed_o, "wb").write(bytes(m.GetMimeBytes()))

    sign_cmd = ["openssl", "smime", "-sign", "-binary", "-md", "sha256", "-in", src, "-signer", pem,
                "-inkey", key, "-out", signed_a]
    o, a = benchlib.pairs(sign_ours, lambda: run(*sign_cmd), PAIRS)
    yield ("sign (detached)", "%d MiB" % MIB, o, a)

    signed = open(signed_a, "rb").read()

    def verify_ours():
        m = varnok2.Mime()
        m.LoadMimeBytes(mv(signed))
        if not m.Verify():
            raise SystemExit("Verify: " + m.LastErrorText)

    verify_cmd = ["openssl", "smime", "-verify", "-noverify", "-binary", "-in", signed_a, "-out", os.devnull]
    o, a = benchlib.pairs(verify_ours, lambda: run(*verify_cmd), PAIRS)
    yield ("verify", "%d MiB" % MIB, o, a)

    def encrypt_ours():
        m = varnok2.Mime()
        m.LoadMimeBytes(mv(raw))
        m.Pkcs7CryptAlg = "aes"
        m.Pkcs7KeyLength = 256
        m.Encrypt(cert)
        m.GetMimeBytes()

    enc_cmd = ["openssl", "smime", "-encrypt", "-aes256", "-binary", "-in", src, "-out", env_a, pem]
    o, a = benchlib.pairs(encrypt_ours, lambda: run(*enc_cmd), PAIRS)
    yield ("encrypt aes-256", "%d MiB" % MIB, o, a)

    enveloped = open(env_a, "rb").read()

    def decrypt_ours():
        m = varnok2.Mime()
        m.LoadMimeBytes(mv(enveloped))
        if not m.DecryptUsingPfxFile(pfx, "pw"):
            raise SystemExit("Decrypt: " + m.LastErrorText)

    dec_cmd = ["openssl", "smime", "-decrypt", "-binary", "-in", env_a, "-recip", pem, "-inkey", key,
               "-out", os.devnull]
    o, a = benchlib.pairs(decrypt_ours, lambda: run(*dec_cmd), PAIRS)
    yield ("decrypt aes-256", "%d MiB" % MIB, o, a)


def rows():
    with tempfile.TemporaryDirectory() as d:
        pem, key, pfx = make_signer(d)
        yield from small_rows(d, pem, key)
        yield from large_rows(d, pem, key, pfx)


if __name__ == "__main__":
    benchlib.main("smime", rows)
