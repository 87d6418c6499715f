#!/usr/bin/env python3
"""Pfx and Pem beside python3-cryptography, alternating in one process:
Pfx.LoadPfxFile of an openssl PFX (default PBES2/AES-256, 2048 iterations)
against pkcs12.load_key_and_certificates of the file's bytes; Pfx.ToBinary
against pkcs12.serialize_key_and_certificates (BestAvailableEncryption);
Pem.LoadPem of Debian's CA bundle against load_pem_x509_certificate of each
of its blocks. Ratios are cryptography's time / ours (above 1: ours is faster),
medians of alternating pairs.

Run:  /usr/bin/python3 bench/pkcs12_bench.py [build-dir] [--quick]
"""
import os
import subprocess
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives.serialization import BestAvailableEncryption, pkcs12  # noqa: E402

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PAIRS = 3 if benchlib.QUICK else 9
PW = "bench password"


def make_pfx(d):
    k, c, p = (os.path.join(d, n) for n in ("k.pem", "c.pem", "b.p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", k,
                    "-out", c, "-subj", "/CN=bench", "-days", "2"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", c, "-inkey", k, "-passout",
                    "pass:" + PW, "-out", p], check=True, capture_output=True)
    return p


def rows():
    d = tempfile.mkdtemp()
    path = make_pfx(d)
    data = open(path, "rb").read()
    pw = PW.encode()

    def ours_load():
        p = varnok2.Pfx()
        if not p.LoadPfxFile(path, PW):
            raise SystemExit(p.LastErrorText)

    def anchor_load():
        pkcs12.load_key_and_certificates(open(path, "rb").read(), pw)

    loaded = varnok2.Pfx()
    loaded.LoadPfxFile(path, PW)
    loaded.AlgorithmId = "pbes2"
    key, cert, extra = pkcs12.load_key_and_certificates(data, pw)

    def ours_write():
        loaded.ToBinary(PW)

    def anchor_write():
        pkcs12.serialize_key_and_certificates(b"bench", key, cert, extra, BestAvailableEncryption(pw))

    text = open(BUNDLE).read()

    def ours_pem():
        p = varnok2.Pem()
        if not p.LoadPem(text, ""):
            raise SystemExit(p.LastErrorText)

    raw = text.encode()
    end = b"-----END CERTIFICATE-----"

    def anchor_pem():
        # cryptography 38 has no bundle loader: each block is loaded on its own.
        for p in raw.split(end):
            if b"-----BEGIN" in p:
                x509.load_pem_x509_certificate(p + end)

    for o, a in ((ours_load, anchor_load), (ours_write, anchor_write), (ours_pem, anchor_pem)):
        o()
        a()
    o, a = benchlib.pairs(ours_load, anchor_load, PAIRS)
    yield ("Pfx.LoadPfxFile (RSA-2048, PBES2)", len(data), o, a)
    o, a = benchlib.pairs(ours_write, anchor_write, PAIRS)
    yield ("Pfx.ToBinary (PBES2 AES-256)", len(data), o, a)
    o, a = benchlib.pairs(ours_pem, anchor_pem, PAIRS)
    yield ("Pem.LoadPem of the CA bundle", len(text), o, a)


if __name__ == "__main__":
    benchlib.main("pkcs12", rows)
