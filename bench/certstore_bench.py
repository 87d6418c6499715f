#!/usr/bin/env python3
"""CertStore beside python3-cryptography, alternating in one process: loading
Debian's CA bundle into a store, then 1,000 lookups by SHA-1 thumbprint and
1,000 by subject CN. The anchor is what a cryptography user writes instead:
load each PEM block, then scan the list of certificates. Ratios are
cryptography's time / ours (above 1: ours is faster), medians of alternating
pairs.

Run:  /usr/bin/python3 bench/certstore_bench.py [build-dir] [--quick]
"""
import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.x509.oid import NameOID  # noqa: E402

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PAIRS = 3 if benchlib.QUICK else 7
LOOKUPS = 1000


def anchor_load():
    """Each PEM block loaded, kept with its thumbprint and CN so that a scan compares texts only."""
    text = open(BUNDLE, "rb").read()
    end = b"-----END CERTIFICATE-----"
    out = []
    for p in text.split(end):
        if b"-----BEGIN" in p:
            c = x509.load_pem_x509_certificate(p + end)
            out.append((c.fingerprint(hashes.SHA1()).hex(), cn_of(c), c))
    return out


def cn_of(c):
    v = c.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
    return v[0].value if v else None


def rows():
    certs = anchor_load()
    thumbs = [t for t, _, _ in certs]
    cns = [n for _, n, _ in certs if n]
    want_thumbs = [thumbs[(i * 7919) % len(thumbs)] for i in range(LOOKUPS)]
    want_cns = [cns[(i * 7919) % len(cns)] for i in range(LOOKUPS)]

    def ours_all():
        s = varnok2.CertStore()
        if not s.LoadPemFile(BUNDLE):
            raise SystemExit(s.LastErrorText)
        for t in want_thumbs:
            if s.FindCertBySha1Thumbprint(t) is None:
                raise SystemExit("thumbprint not found: " + t)
        for n in want_cns:
            if s.FindCertBySubjectCN(n) is None:
                raise SystemExit("CN not found: " + n)

    def anchor_all():
        lst = anchor_load()
        for t in want_thumbs:
            next(c for th, _, c in lst if th == t)
        for n in want_cns:
            next(c for _, cn, c in lst if cn == n)

    def ours_load():
        varnok2.CertStore().LoadPemFile(BUNDLE)

    store = varnok2.CertStore()
    store.LoadPemFile(BUNDLE)
    lst = anchor_load()

    def ours_thumb():
        for t in want_thumbs:
            store.FindCertBySha1Thumbprint(t)

    def anchor_thumb():
        for t in want_thumbs:
            next(c for th, _, c in lst if th == t)

    def ours_cn():
        for n in want_cns:
            store.FindCertBySubjectCN(n)

    def anchor_cn():
        for n in want_cns:
            next(c for _, cn, c in lst if cn == n)

    size = len(open(BUNDLE, "rb").read())
    for o, a in ((ours_all, anchor_all), (ours_load, anchor_load), (ours_thumb, anchor_thumb),
                 (ours_cn, anchor_cn)):
        o()
        a()
    o, a = benchlib.pairs(ours_all, anchor_all, PAIRS)
    yield ("CA bundle: LoadPemFile + 1000 thumbprint + 1000 CN lookups", size, o, a)
    o, a = benchlib.pairs(ours_load, anchor_load, PAIRS)
    yield ("CA bundle: LoadPemFile (%d certificates)" % len(certs), size, o, a)
    o, a = benchlib.pairs(ours_thumb, anchor_thumb, PAIRS)
    yield ("1000 FindCertBySha1Thumbprint", "-", o, a)
    o, a = benchlib.pairs(ours_cn, anchor_cn, PAIRS)
    yield ("1000 FindCertBySubjectCN", "-", o, a)


if __name__ == "__main__":
    benchlib.main("certstore", rows)
