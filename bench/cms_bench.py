#!/usr/bin/env python3
"""CMS signatures through Crypt2: SignBytes of 1 KiB beside python3-cryptography's
PKCS7SignatureBuilder (RSA-2048 and P-256, SHA-256, detached DER), and CreateP7S and
VerifyP7S of a large file beside `openssl cms -sign` and `openssl cms -verify -binary`.
Alternating in one process; ratios are the anchor's time / ours (above 1: ours is faster).
CMS enveloping ("pki" EncryptBytes, AES-256) and opening (DecryptBytes) of a 100 MB input
beside `openssl cms -encrypt` and `-decrypt`: the peak RSS of each side's process, run once
each in a child, and ours against 2.5 times the input.

Run:  /usr/bin/python3 bench/cms_bench.py [build-dir] [--quick] [--mib N] [--env-mb N]
      [--envelope-only]
"""
import filecmp
import os
import subprocess
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.serialization import pkcs7  # noqa: E402

PAIRS = 3 if benchlib.QUICK else 9
MIB = benchlib.option("--mib", 16 if benchlib.QUICK else 256)
ENV_MB = benchlib.option("--env-mb", 100)


def make_signer(d, name, keyargs):
    def run(*args):
        subprocess.run(args, cwd=d, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", keyargs, "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
        "-subj", "/CN=Bench " + name, "-days", "30")
    return os.path.join(d, name + ".pem"), os.path.join(d, name + ".key")


def crypt2_for(pem, key):
    c = varnok2.Crypt2()
    cert = varnok2.Cert()
    if not cert.LoadFromFile(pem):
        raise SystemExit(cert.LastErrorText)
    k = varnok2.PrivateKey()
    if not k.LoadPem(open(key).read()):
        raise SystemExit(k.LastErrorText)
    if not c.SetSigningCert2(cert, k):
        raise SystemExit(c.LastErrorText)
    c.HashAlgorithm = "sha256"
    c.IncludeCertChain = False
    return c


def sign_rows(d):
    raw = os.urandom(1024)
    data = memoryview(raw)
    for name, keyargs in (("RSA-2048", "rsa:2048"), ("P-256", "ec:" + ec_params(d))):
        pem, key = make_signer(d, name.replace("-", ""), keyargs)
        c = crypt2_for(pem, key)
        cert = x509.load_pem_x509_certificate(open(pem, "rb").read())
        pkey = serialization.load_pem_private_key(open(key, "rb").read(), None)
        opts = [pkcs7.PKCS7Options.DetachedSignature, pkcs7.PKCS7Options.Binary]
        sig = c.SignBytes(data)
        if not sig or not c.VerifyBytes(data, sig):
            raise SystemExit("SignBytes check failed: " + c.LastErrorText)

        def ours():
            for _ in range(20):
                c.SignBytes(data)

        def anchor():
            for _ in range(20):
                pkcs7.PKCS7SignatureBuilder().set_data(raw).add_signer(cert, pkey, hashes.SHA256()).sign(
                    serialization.Encoding.DER, opts)

        o, a = benchlib.pairs(ours, anchor, PAIRS)
        yield ("SignBytes x20 " + name, "1 KiB", o, a)


def ec_params(d):
    path = os.path.join(d, "p256.params")
    if not os.path.exists(path):
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-out", path], check=True)
    return path


def file_rows(d):
    pem, key = make_signer(d, "big", "rsa:2048")
    c = crypt2_for(pem, key)
    path = os.path.join(d, "big.bin")
    with open(path, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(MIB):
            f.write(block)
    ours_sig, anchor_sig = os.path.join(d, "ours.p7s"), os.path.join(d, "anchor.p7s")
    if not c.CreateP7S(path, ours_sig) or not c.VerifyP7S(path, ours_sig):
        raise SystemExit("CreateP7S check failed: " + c.LastErrorText)
    sign_cmd = ["openssl", "cms", "-sign", "-binary", "-in", path, "-signer", pem, "-inkey", key, "-outform", "DER",
                "-out", anchor_sig]
    verify_cmd = ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", anchor_sig, "-content", path,
                  "-noverify", "-out", os.devnull]
    subprocess.run(sign_cmd, check=True, capture_output=True)
    if not c.VerifyP7S(path, anchor_sig):
        raise SystemExit("VerifyP7S of openssl's signature failed: " + c.LastErrorText)
    o, a = benchlib.pairs(lambda: c.CreateP7S(path, ours_sig),
                          lambda: subprocess.run(sign_cmd, check=True, capture_output=True), PAIRS)
    yield ("CreateP7S RSA-2048", "%d MiB" % MIB, o, a)
    o, a = benchlib.pairs(lambda: c.VerifyP7S(path, ours_sig),
                          lambda: subprocess.run(verify_cmd, check=True, capture_output=True), PAIRS)
    yield ("VerifyP7S RSA-2048", "%d MiB" % MIB, o, a)


ENVELOPE_CHILD = r'''
import sys
sys.path.insert(0, sys.argv[1])
import varnok2
what, cert_path, key_path, src, dst = sys.argv[2:7]
c = varnok2.Crypt2()
c.CryptAlgorithm = "pki"
cert = varnok2.Cert()
assert cert.LoadFromFile(cert_path)
data = memoryview(open(src, "rb").read())
if what == "encrypt":
    c.Pkcs7CryptAlg = "aes"
    c.KeyLength = 256
    assert c.SetEncryptCert(cert)
    out = c.EncryptBytes(data)
else:
    k = varnok2.PrivateKey()
    assert k.LoadPem(open(key_path).read())
    assert c.SetDecryptCert2(cert, k)
    out = c.DecryptBytes(data)
if not c.LastMethodSuccess:
    raise SystemExit(c.LastErrorText)
with open(dst, "wb") as f:
    f.write(out)
'''


def peak_mib(args):
    """Runs one child and returns its peak resident set in MiB."""
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit("%s failed: %s" % (args[0], p.stderr.read().decode()[-2000:]))
    p.stderr.close()
    return usage.ru_maxrss / 1024.0


def envelope_rows(d):
    pem, key = make_signer(d, "recip", "rsa:2048")
    size = ENV_MB * 1000 * 1000
    src = os.path.join(d, "plain.bin")
    with open(src, "wb") as f:
        block = os.urandom(1 << 20)
        left = size
        while left:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))
    ours_env, anchor_env = os.path.join(d, "ours.env"), os.path.join(d, "anchor.env")
    ours_plain, anchor_plain = os.path.join(d, "ours.plain"), os.path.join(d, "anchor.plain")
    child = [sys.executable, "-c", ENVELOPE_CHILD, os.path.join(benchlib.BUILD, "python")]
    ours = peak_mib(child + ["encrypt", pem, key, src, ours_env])
    anchor = peak_mib(["openssl", "cms", "-encrypt", "-binary", "-aes256", "-in", src, "-outform", "DER",
                       "-out", anchor_env, pem])
    yield ("peak RSS of EncryptBytes pki vs openssl cms -encrypt", size, ours, anchor, "MiB")
    yield ("peak RSS of EncryptBytes pki vs 2.5x the input", size, ours, 2.5 * size / (1 << 20), "MiB")
    # Each side opens the other's envelope.
    ours = peak_mib(child + ["decrypt", pem, key, anchor_env, ours_plain])
    anchor = peak_mib(["openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in", ours_env, "-recip", pem,
                       "-inkey", key, "-out", anchor_plain])
    for path in (ours_plain, anchor_plain):
        if os.path.getsize(path) != size or not filecmp.cmp(path, src, shallow=False):
            raise SystemExit("an envelope did not open to its content")
    yield ("peak RSS of DecryptBytes pki vs openssl cms -decrypt", size, ours, anchor, "MiB")
    yield ("peak RSS of DecryptBytes pki vs 2.5x the input", size, ours, 2.5 * size / (1 << 20), "MiB")


def rows():
    with tempfile.TemporaryDirectory() as d:
        if "--envelope-only" not in sys.argv:
            yield from sign_rows(d)
            yield from file_rows(d)
        yield from envelope_rows(d)


if __name__ == "__main__":
    benchlib.main("cms", rows)
