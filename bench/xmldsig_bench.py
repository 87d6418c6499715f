#!/usr/bin/env python3
"""XML canonicalisation and signatures: XmlDSig.CanonicalizeXml beside lxml's c14n (parse and
serialise, as a Python user would call it) over 1 MB and 50 MB documents, and XmlDSigGen /
XmlDSig signing and verifying an enveloped RSA-2048 and P-256 signature over 10 KB and 10 MB
documents beside python3-xmlsec (parse, template, sign, serialise; parse, verify). Signing and
verifying 250, 1,000 and 4,000 same-document references on one document beside xmlsec1 (through
python3-xmlsec), with the growth from 1,000 to 4,000 references against 5x (4x the references
within 5x the time). Alternating in one process; ratios are the anchor's time / ours (above 1:
ours is faster). Peak RSS rows run each side once in a child process.

Run:  /usr/bin/python3 bench/xmldsig_bench.py [build-dir] [--quick] [--refs-only]
"""
import os
import subprocess
import sys
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)
import xmlsec  # noqa: E402
from lxml import etree  # noqa: E402

PAIRS = 3 if benchlib.QUICK else 7
C14N_SIZES = (1 << 20, 5 << 20) if benchlib.QUICK else (1 << 20, 50 << 20)
SIGN_SIZES = (10 << 10, 1 << 20) if benchlib.QUICK else (10 << 10, 10 << 20)


def document(size):
    parts = ['<?xml version="1.0"?>\n<doc xmlns="urn:d" xmlns:x="urn:x">\n']
    n = 0
    i = 0
    while n < size:
        item = ('  <x:item id="i%d" x:kind="k&amp;%d" z="2" a="1"><name>Item %d &lt;text&gt;</name>'
                '<!-- c --><value>%d</value></x:item>\n' % (i, i % 7, i, i * 31))
        parts.append(item)
        n += len(item)
        i += 1
    parts.append("</doc>\n")
    return "".join(parts)


def c14n_rows():
    for size in C14N_SIZES:
        text = document(size)
        raw = text.encode()
        d = varnok2.XmlDSig()

        def ours():
            return d.CanonicalizeXml(text, "C14N", 0)

        def anchor():
            return etree.tostring(etree.fromstring(raw).getroottree(), method="c14n", with_comments=False)

        if ours().encode() != anchor():
            raise SystemExit("canonical forms differ")
        o, a = benchlib.pairs(ours, anchor, PAIRS)
        yield ("CanonicalizeXml C14N vs lxml c14n", len(raw), o, a)


def make_key(d, name, args):
    key, crt = os.path.join(d, name + ".key"), os.path.join(d, name + ".crt")
    subprocess.run(["openssl", "req", "-x509", *args, "-nodes", "-keyout", key, "-out", crt, "-subj", "/CN=" + name,
                    "-days", "2"], check=True, capture_output=True)
    pub = os.path.join(d, name + ".pub")
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], check=True, capture_output=True)
    pk = varnok2.PublicKey()
    pk.LoadFromFile(pub)
    return key, crt, pk


def ours_signer(key, crt=None, ids=None):
    """Our signer: one enveloped reference to the whole document (inclusive), or exclusive
    references to the ids given."""
    g = varnok2.XmlDSigGen()
    pk = varnok2.PrivateKey()
    pk.LoadAnyFormatFile(key, "")
    g.SetPrivateKey(pk)
    g.SigLocation = "doc"
    g.KeyInfoType = "None"
    if ids is None:
        g.SignedInfoCanonAlg = "C14N"
        g.AddSameDocRef("", "sha256", "C14N", "", "")
    for i in ids or ():
        g.AddSameDocRef(i, "sha256", "EXCL_C14N", "", "")
    return g


def xmlsec_sign(raw, key, method, c14n=None, refs=None):
    """Signs with python3-xmlsec: by default one enveloped reference to the whole document,
    or the (uri, transforms) references given, with the Id attributes registered."""
    root = etree.fromstring(raw)
    if refs:
        xmlsec.tree.add_ids(root, ["Id"])
    sig = xmlsec.template.create(root, c14n or xmlsec.Transform.C14N, method)
    root.append(sig)
    for uri, transforms in refs or [("", (xmlsec.Transform.ENVELOPED, xmlsec.Transform.C14N))]:
        ref = xmlsec.template.add_reference(sig, xmlsec.Transform.SHA256, uri=uri)
        for t in transforms:
            xmlsec.template.add_transform(ref, t)
    ctx = xmlsec.SignatureContext()
    ctx.key = key
    ctx.sign(sig)
    return etree.tostring(root)


def xmlsec_verify(raw, key, ids=False):
    root = etree.fromstring(raw)
    if ids:
        xmlsec.tree.add_ids(root, ["Id"])
    sig = root.find(".//{http://www.w3.org/2000/09/xmldsig#}Signature")
    ctx = xmlsec.SignatureContext()
    ctx.key = key
    ctx.verify(sig)
    return True


def sign_rows(d):
    for name, args, method in (("RSA-2048", ["-newkey", "rsa:2048"], xmlsec.Transform.RSA_SHA256),
                               ("P-256", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"],
                                xmlsec.Transform.ECDSA_SHA256)):
        key, crt, pub = make_key(d, name.replace("-", ""), args)
        skey = xmlsec.Key.from_file(key, xmlsec.KeyFormat.PEM)
        vkey = xmlsec.Key.from_file(crt, xmlsec.KeyFormat.CERT_PEM)
        for size in SIGN_SIZES:
            text = document(size)
            raw = text.encode()
            g = ours_signer(key, crt)
            signed = g.CreateXmlDSig(text)
            if not g.LastMethodSuccess:
                raise SystemExit(g.LastErrorText)
            xmlsec_verify(signed.encode(), vkey)
            anchor_signed = xmlsec_sign(raw, skey, method)
            v = varnok2.XmlDSig()
            v.SetPublicKey(pub)
            if not (v.LoadSignature(anchor_signed.decode()) and v.VerifySignature(1)):
                raise SystemExit(v.LastErrorText)
            o, a = benchlib.pairs(lambda: g.CreateXmlDSig(text), lambda: xmlsec_sign(raw, skey, method), PAIRS)
            yield ("sign enveloped %s vs python3-xmlsec" % name, len(raw), o, a)

            def ours_verify():
                d2 = varnok2.XmlDSig()
                d2.SetPublicKey(pub)
                d2.LoadSignature(signed)
                return d2.VerifySignature(1)

            sraw = signed.encode()
            o, a = benchlib.pairs(ours_verify, lambda: xmlsec_verify(sraw, vkey), PAIRS)
            yield ("verify enveloped %s vs python3-xmlsec" % name, len(raw), o, a)


REF_COUNTS = (250, 1000, 4000)
REF_PAIRS = 1 if benchlib.QUICK else 3
GROWTH_RUNS = 7


def items_document(n):
    body = "".join('  <item Id="i%d"><name>Item %d</name><value>%d</value></item>\n' % (k, k, k * 31)
                   for k in range(n))
    return '<?xml version="1.0"?>\n<doc xmlns="urn:d">\n%s</doc>\n' % body


def ours_refs_signer(key, n):
    return ours_signer(key, ids=["i%d" % k for k in range(n)])


def xmlsec_refs_sign(raw, key, n):
    refs = [("#i%d" % k, (xmlsec.Transform.EXCL_C14N,)) for k in range(n)]
    return xmlsec_sign(raw, key, xmlsec.Transform.RSA_SHA256, xmlsec.Transform.EXCL_C14N, refs)


def refs_rows(d):
    key, crt, pub = make_key(d, "refs", ["-newkey", "rsa:2048"])
    skey = xmlsec.Key.from_file(key, xmlsec.KeyFormat.PEM)
    vkey = xmlsec.Key.from_file(crt, xmlsec.KeyFormat.CERT_PEM)
    times = {}
    for n in REF_COUNTS:
        text = items_document(n)
        raw = text.encode()
        signed = ours_refs_signer(key, n).CreateXmlDSig(text)
        xmlsec_verify(signed.encode(), vkey, True)
        theirs = xmlsec_refs_sign(raw, skey, n).decode()
        v = varnok2.XmlDSig()
        v.SetPublicKey(pub)
        if not (v.LoadSignature(theirs) and v.VerifySignature(1)):
            raise SystemExit(v.LastErrorText)

        def ours_sign():
            g = ours_refs_signer(key, n)
            if not g.CreateXmlDSig(text):
                raise SystemExit(g.LastErrorText)

        def ours_verify():
            d2 = varnok2.XmlDSig()
            d2.SetPublicKey(pub)
            d2.LoadSignature(signed)
            if not d2.VerifySignature(1):
                raise SystemExit(d2.LastErrorText)

        o, a = benchlib.pairs(ours_sign, lambda: xmlsec_refs_sign(raw, skey, n), REF_PAIRS)
        yield ("sign %d same-document references vs xmlsec1" % n, len(raw), o, a)
        sraw = signed.encode()
        o, a = benchlib.pairs(ours_verify, lambda: xmlsec_verify(sraw, vkey, True), REF_PAIRS)
        yield ("verify %d same-document references vs xmlsec1" % n, len(sraw), o, a)
        # The growth is taken from the best of several runs of ours alone, which a loaded
        # machine disturbs least.
        for what, fn in (("sign", ours_sign), ("verify", ours_verify)):
            times[what, n] = min(benchlib.timed(fn) for _ in range(GROWTH_RUNS))
    lo, hi = REF_COUNTS[-2], REF_COUNTS[-1]
    for what in ("sign", "verify"):
        growth = times[what, hi] / times[what, lo]
        yield ("%s growth %d -> %d references (best of %d) vs the 5x bound" % (what, lo, hi, GROWTH_RUNS), "-",
               growth, 5.0, "x")


CHILD = r'''
import sys
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import xmldsig_bench as b
text = b.document(int(sys.argv[4]))
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1])
before = status("VmRSS:")
if sys.argv[3] == "ours":
    import varnok2
    varnok2.XmlDSig().CanonicalizeXml(text, "C14N", 0)
else:
    from lxml import etree
    etree.tostring(etree.fromstring(text.encode()).getroottree(), method="c14n", with_comments=False)
print(status("VmHWM:") - before)
'''


def rss_rows():
    size = C14N_SIZES[-1]
    here = os.path.dirname(os.path.abspath(__file__))
    peak = {}
    for side in ("ours", "anchor"):
        r = subprocess.run([sys.executable, "-c", CHILD, os.path.join(benchlib.BUILD, "python"), here, side,
                            str(size)], capture_output=True, text=True, check=True)
        peak[side] = int(r.stdout.strip().splitlines()[-1]) / 1024.0
    yield ("peak RSS growth of CanonicalizeXml vs lxml c14n", size, peak["ours"], peak["anchor"], "MiB")


def rows():
    if "--refs-only" in sys.argv:
        with tempfile.TemporaryDirectory() as d:
            yield from refs_rows(d)
        return
    yield from c14n_rows()
    with tempfile.TemporaryDirectory() as d:
        yield from sign_rows(d)
        yield from refs_rows(d)
    yield from rss_rows()


if __name__ == "__main__":
    benchlib.main("xmldsig", rows)
