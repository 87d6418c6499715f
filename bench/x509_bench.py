#!/usr/bin/env python3
"""Certificates through the module beside python3-cryptography, alternating
in one process: loading every certificate of Debian's ca-certificates
bundle and verifying each root's own signature, and loading and verifying a
3-deep RSA chain made with openssl. Ratios are cryptography's time / ours
(above 1: ours is faster), medians of alternating pairs.

Run:  /usr/bin/python3 bench/x509_bench.py [build-dir] [--quick]
"""
import datetime
import os
import subprocess
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa  # noqa: E402

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PAIRS = 3 if benchlib.QUICK else 7


def bundle_pems():
    text = open(BUNDLE).read()
    return [p[p.index("-----BEGIN CERTIFICATE-----"):] + "-----END CERTIFICATE-----\n"
            for p in text.split("-----END CERTIFICATE-----") if "-----BEGIN CERTIFICATE-----" in p]


def verify_with(issuer_key, cert):
    """The signature check a cryptography user writes by hand (its verifier API came later)."""
    if isinstance(issuer_key, rsa.RSAPublicKey):
        issuer_key.verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                          cert.signature_hash_algorithm)
    elif isinstance(issuer_key, ec.EllipticCurvePublicKey):
        issuer_key.verify(cert.signature, cert.tbs_certificate_bytes, ec.ECDSA(cert.signature_hash_algorithm))
    else:
        issuer_key.verify(cert.signature, cert.tbs_certificate_bytes)


def supported(pem):
    # Unexpired roots both sides can check: RSA with PKCS#1 v1.5, and ECDSA.
    c = x509.load_pem_x509_certificate(pem.encode())
    if c.not_valid_after < datetime.datetime.utcnow():
        return False
    key = c.public_key()
    if isinstance(key, rsa.RSAPublicKey):
        return c.signature_algorithm_oid.dotted_string != "1.2.840.113549.1.1.10"
    return isinstance(key, ec.EllipticCurvePublicKey)


def bench_bundle():
    pems = [p for p in bundle_pems() if supported(p)]
    encoded = [p.encode() for p in pems]

    def ours():
        for p in pems:
            c = varnok2.Cert()
            c.LoadPem(p)
            c.SubjectDN
            if not c.VerifySignature():
                raise SystemExit("verification failed: " + c.SubjectDN)

    def anchor():
        for p in encoded:
            c = x509.load_pem_x509_certificate(p)
            c.subject.rfc4514_string()
            verify_with(c.public_key(), c)

    o, a = benchlib.pairs(ours, anchor, PAIRS)
    return ("bundle: load + subject + verify each root", "%d certs" % len(pems), o, a)


def make_chain(d):
    def run(*args):
        subprocess.run(args, cwd=d, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
        "-subj", "/CN=Bench Root", "-days", "30", "-config", "/dev/null", "-addext",
        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign", "-addext",
        "subjectKeyIdentifier=hash")
    with open(os.path.join(d, "ca.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\nsubjectKeyIdentifier=hash\n"
                "authorityKeyIdentifier=keyid\n")
    with open(os.path.join(d, "leaf.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    for name, issuer, ext in (("inter", "root", "ca.ext"), ("leaf", "inter", "leaf.ext")):
        run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
            name + ".csr", "-subj", "/CN=Bench " + name, "-config", "/dev/null")
        run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-days", "30", "-extfile", ext, "-out", name + ".pem")
    run("openssl", "crl2pkcs7", "-nocrl", "-certfile", "leaf.pem", "-certfile", "inter.pem", "-outform", "DER",
        "-out", "chain.p7b")


def bench_chain():
    with tempfile.TemporaryDirectory() as d:
        make_chain(d)
        p7b = memoryview(open(os.path.join(d, "chain.p7b"), "rb").read())
        pems = [open(os.path.join(d, n + ".pem"), "rb").read() for n in ("leaf", "inter", "root")]
        root = varnok2.Cert()
        root.LoadFromFile(os.path.join(d, "root.pem"))
        tr = varnok2.TrustedRoots()
        tr.AddCert(root)
        tr.Activate()
        n = 50 if benchlib.QUICK else 200

        def ours():
            for _ in range(n):
                c = varnok2.Cert()
                c.LoadFromBinary(p7b)
                if not c.VerifySignature():
                    raise SystemExit("chain failed: " + c.LastErrorText)

        def anchor():
            for _ in range(n):
                leaf, inter, top = (x509.load_pem_x509_certificate(p) for p in pems)
                verify_with(inter.public_key(), leaf)
                verify_with(top.public_key(), inter)
                verify_with(top.public_key(), top)

        ours()
        anchor()
        o, a = benchlib.pairs(ours, anchor, PAIRS)
        tr.Deactivate()
        return ("3-deep RSA chain: load + verify, %d times" % n, len(p7b), o, a)


def rows():
    yield bench_bundle()
    yield bench_chain()


if __name__ == "__main__":
    benchlib.main("certs", rows)
