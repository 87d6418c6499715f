"""Signing helpers of the PDF signature tests: an openssl CA with RSA and EC leaves, an NSS
database for pdfsig, pdfsig's report, and incremental updates that add a signature made by
any signer function."""
import os
import re
import subprocess
import zlib

from pdf_helpers import CLEAN_ENV

CNF = """[req]
distinguished_name=dn
[dn]
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, env=CLEAN_ENV, **kw)


class Pki:
    def __init__(self, d):
        self.d = d
        cnf = os.path.join(d, "ca.cnf")
        with open(cnf, "w") as f:
            f.write(CNF)
        self.ca, self.ca_key = os.path.join(d, "ca.pem"), os.path.join(d, "ca.key")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.ca_key, "-out", self.ca,
            "-days", "3650", "-subj", "/CN=Test PDF CA", "-config", cnf, "-extensions", "ca")
        self.leaves = {}
        for name, alg in [("rsa", ["-newkey", "rsa:2048"]), ("p256", ["-newkey", "ec", "-pkeyopt",
                                                                      "ec_paramgen_curve:P-256"]),
                          ("p384", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"])]:
            key, csr, pem = (os.path.join(d, f"{name}.{e}") for e in ("key", "csr", "pem"))
            run("openssl", "req", *alg, "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN=PDF Signer {name}")
            run("openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key, "-CAcreateserial",
                "-out", pem, "-days", "3650", "-extfile", cnf, "-extensions", "leaf")
            self.leaves[name] = (pem, key)
        # Two NSS databases: one trusting the CA, one that does not know it.
        p12 = os.path.join(d, "rsa.p12")
        run("openssl", "pkcs12", "-export", "-in", self.leaves["rsa"][0], "-inkey", self.leaves["rsa"][1],
            "-out", p12, "-passout", "pass:pw", "-name", "signer")
        self.db_trusted, self.db_plain = os.path.join(d, "nss-trusted"), os.path.join(d, "nss-plain")
        for db in (self.db_trusted, self.db_plain):
            os.mkdir(db)
            run("certutil", "-N", "-d", "sql:" + db, "--empty-password")
            run("pk12util", "-i", p12, "-d", "sql:" + db, "-W", "pw")
        run("certutil", "-A", "-d", "sql:" + self.db_trusted, "-n", "ca", "-t", "CT,C,C", "-i", self.ca)

    def pdfsig_add(self, src, out, upw=None):
        cmd = ["pdfsig", "-add-signature", "-nssdir", "sql:" + self.db_plain, "-nick", "signer"]
        if upw:
            cmd += ["-upw", upw]
        r = subprocess.run(cmd + [src, out], capture_output=True, text=True, env=CLEAN_ENV)
        assert r.returncode == 0, r.stderr  # "NSS_Shutdown failed" on stderr is harmless

    def key(self, name):
        from cryptography.hazmat.primitives import serialization
        from cryptography import x509
        pem, key = self.leaves[name]
        with open(key, "rb") as f:
            k = serialization.load_pem_private_key(f.read(), None)
        with open(pem, "rb") as f:
            c = x509.load_pem_x509_certificate(f.read())
        return k, c


def pdfsig_report(path, db, upw=None):
    """pdfsig's verdicts, one dict per signature."""
    cmd = ["pdfsig", "-nssdir", "sql:" + db]
    if upw:
        cmd += ["-upw", upw]
    out = subprocess.run(cmd + [path], capture_output=True, text=True, env=CLEAN_ENV).stdout
    sigs = []
    for block in re.split(r"Signature #\d+:", out)[1:]:
        ranges = [(int(a), int(b)) for a, b in re.findall(r"\[(\d+) - (\d+)\]", block)]
        sigs.append({
            "valid": "Signature is Valid." in block,
            "trusted": "Certificate is Trusted." in block,
            "total": "Total document signed" in block and "Not total document signed" not in block,
            "ranges": ranges,
        })
    return sigs


CONTENTS_HEX = 16384


def add_signature(data, signer, subfilter=b"/adbe.pkcs7.detached", extra=b"", byte_range=None,
                  cert=None, in_object_stream=False):
    """Appends an incremental update with a signature field and its signature dictionary.
    signer(signed_bytes) -> the /Contents bytes. byte_range replaces the /ByteRange text after
    signing (same width). Returns the new file."""
    import pikepdf
    import io
    with pikepdf.open(io.BytesIO(data)) as pdf:
        root_num = pdf.Root.objgen[0]
        size = int(pdf.trailer.Size)
        root = pdf.Root
        root_body = b"<<" + b"".join(
            b"/" + k[1:].encode() + b" " + root[k].unparse() for k in root.keys() if k != "/AcroForm")
        page_ref = b"%d %d R" % pdf.pages[0].objgen
        old_fields = b""
        if "/AcroForm" in root and "/Fields" in root.AcroForm:
            old_fields = b" ".join(b"%d %d R" % f.objgen for f in root.AcroForm.Fields)
    prev = int(data.rsplit(b"startxref", 1)[1].split()[0])
    sig_num, field_num = size, size + 1
    br_placeholder = b"[0 0000000000 0000000000 0000000000]"
    sig = (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter " + subfilter + b" /Name (Test Signer) "
           b"/M (D:20240101120000Z)" + extra)
    if cert is not None:
        sig += b" /Cert <" + cert.hex().encode() + b">"
    sig += b" /ByteRange " + br_placeholder + b" /Contents <" + b"0" * CONTENTS_HEX + b"> >>"
    out = bytearray(data)
    if not out.endswith(b"\n"):
        out += b"\n"
    offsets = {}
    if not in_object_stream:
        offsets[sig_num] = len(out)
        out += b"%d 0 obj\n" % sig_num + sig + b"\nendobj\n"
    offsets[field_num] = len(out)
    out += (b"%d 0 obj\n<< /FT /Sig /T (Sig%d) /V %d 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] "
            b"/P %s >>\nendobj\n" % (field_num, field_num, sig_num, page_ref))
    offsets[root_num] = len(out)
    out += (b"%d 0 obj\n" % root_num + root_body + b"/AcroForm << /Fields [" + old_fields + b" %d 0 R] "
            b"/SigFlags 3 >> >>\nendobj\n" % field_num)
    if in_object_stream:
        stm_num = size + 2
        head = b"%d 0 " % sig_num
        objstm = head + sig  # stored unfiltered, so that the placeholders can be filled in
        offsets[stm_num] = len(out)
        out += (b"%d 0 obj\n<< /Type /ObjStm /N 1 /First %d /Length %d >>\nstream\n"
                % (stm_num, len(head), len(objstm)) + objstm + b"\nendstream\nendobj\n")
        xs_num = size + 3
        entries = [(2, stm_num, 0)] + [(1, offsets[field_num], 0)] + [(1, offsets[stm_num], 0)]
        xs_at = len(out)
        rows = [(sig_num, 2, stm_num, 0), (field_num, 1, offsets[field_num], 0),
                (stm_num, 1, offsets[stm_num], 0), (root_num, 1, offsets[root_num], 0),
                (xs_num, 1, xs_at, 0)]
        rows.sort()
        raw = b"".join(bytes([t]) + a.to_bytes(4, "big") + g.to_bytes(2, "big") for _, t, a, g in rows)
        index = b" ".join(b"%d 1" % n for n, *_ in rows)
        zs = zlib.compress(raw)
        out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Root %d 0 R /Prev %d "
                b"/Filter /FlateDecode /Length %d >>\nstream\n" % (xs_num, xs_num + 1, index, root_num, prev, len(zs))
                + zs + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xs_at)
        del entries
    else:
        xref_at = len(out)
        out += b"xref\n"
        for num in sorted(offsets):
            out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
        out += b"trailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            max(size, field_num + 1), root_num, prev, xref_at)
    out = bytes(out)
    c_at = out.rindex(b"/Contents <") + 10
    c_end = c_at + CONTENTS_HEX + 2
    ranges = b"[0 %010d %010d %010d]" % (c_at, c_end, len(out) - c_end)
    br_at = out.rindex(br_placeholder)
    out = out[:br_at] + ranges + out[br_at + len(ranges):]
    signed = out[:c_at] + out[c_end:]
    value = signer(signed).hex().encode()
    assert len(value) <= CONTENTS_HEX
    out = out[:c_at + 1] + value + out[c_at + 1 + len(value):]
    if byte_range is not None:
        assert len(byte_range) <= len(ranges)
        out = out[:br_at] + byte_range.ljust(len(ranges)) + out[br_at + len(ranges):]
    return out


def cms_signer(key, cert, hash_name):
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.serialization import pkcs7
    h = {"sha256": hashes.SHA256(), "sha384": hashes.SHA384(), "sha512": hashes.SHA512()}[hash_name]

    def sign(data):
        return (pkcs7.PKCS7SignatureBuilder().set_data(data).add_signer(cert, key, h)
                .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.DetachedSignature,
                                                   pkcs7.PKCS7Options.Binary]))
    return sign


def openssl_cades_signer(pem, key, tmp, certfile=None, cades=True):
    """openssl cms's detached signature (CAdES unless cades is false), with the certificates of
    certfile added to the message."""
    def sign(data):
        src = os.path.join(tmp, "signed.bin")
        with open(src, "wb") as f:
            f.write(data)
        extra = (["-cades"] if cades else []) + (["-certfile", certfile] if certfile else [])
        return run("openssl", "cms", "-sign", "-binary", *extra, "-outform", "DER", "-in", src, "-signer", pem,
                   "-inkey", key, "-md", "sha256").stdout
    return sign


def rsa_sha1_signer(key):
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding

    def sign(data):
        s = key.sign(data, padding.PKCS1v15(), hashes.SHA1())
        assert len(s) < 128 or len(s) < 65536
        return b"\x04\x82" + len(s).to_bytes(2, "big") + s
    return sign


def verify(path_or_bytes, index=0, upw=None):
    """Pdf's verdict on signature index of a file or of bytes: (result, report, Pdf)."""
    import varnok2
    p = varnok2.Pdf()
    if upw:
        p.LoadUserPassword = upw
    if isinstance(path_or_bytes, bytes):
        bd = varnok2.BinData()
        bd.AppendBinary(memoryview(path_or_bytes))
        assert p.LoadBd(bd), p.LastErrorText
    else:
        assert p.LoadFile(path_or_bytes), p.LastErrorText
    j = varnok2.JsonObject()
    ok = p.VerifySignature(index, j)
    return ok, j, p


def activate(*roots_pem):
    """Makes the given PEM files the only trusted roots (the system CA bundle off)."""
    from certs import chain_maker as cm
    cm.activate(*roots_pem, system_roots=False)


KEY_IDS = "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
SIGNER_USAGE = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
# The extensions of each intermediate and signer: one chain rule broken each.
TRUST_EXTS = {
    "ca": "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n" + KEY_IDS,
    "not_ca": "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,keyCertSign,digitalSignature\n" + KEY_IDS,
    "no_keycertsign": "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,cRLSign\n" + KEY_IDS,
    "constrained": "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                   "nameConstraints=critical,permitted;DNS:example.com\n" + KEY_IDS,
    "leaf": SIGNER_USAGE + "subjectAltName=DNS:signer.example.com\n" + KEY_IDS,
    "leaf_no_aki": SIGNER_USAGE + "subjectAltName=DNS:signer.example.com\n",
    "leaf_outside": SIGNER_USAGE + "subjectAltName=DNS:signer.evil.test\n" + KEY_IDS,
    "leaf_critical": SIGNER_USAGE + "1.3.6.1.4.1.55555.1=critical,ASN1:NULL\n" + KEY_IDS,
}


class TrustPki:
    """openssl-made CAs and signers for chain verdicts (P-256 keys, to be quick): a CA, a rogue
    CA of the same name with another key, intermediates that break one chain rule each, and
    their signers."""

    def __init__(self, d):
        from certs import chain_maker as cm
        self.d = d
        self.files = {}
        for name, subj, pathlen in [("ca", "/CN=Test PDF CA", None), ("rogue", "/CN=Test PDF CA", None),
                                    ("other", "/CN=Other CA", None), ("pathlen0", "/CN=Test PDF CA PL0", 0)]:
            self.files[name] = cm.make_root(d, name, "p256", subj, pathlen)
        for name, issuer, ext in [("inter", "ca", "ca"), ("inter_not_ca", "ca", "not_ca"),
                                  ("inter_no_kcs", "ca", "no_keycertsign"), ("inter_pl", "pathlen0", "ca"),
                                  ("inter_nc", "ca", "constrained"),
                                  ("leaf", "ca", "leaf"), ("leaf_no_aki", "ca", "leaf_no_aki"),
                                  ("leaf_rogue", "rogue", "leaf"), ("leaf_rogue_no_aki", "rogue", "leaf_no_aki"),
                                  ("leaf_inter", "inter", "leaf"), ("leaf_not_ca", "inter_not_ca", "leaf"),
                                  ("leaf_no_kcs", "inter_no_kcs", "leaf"), ("leaf_pl", "inter_pl", "leaf"),
                                  ("leaf_nc", "inter_nc", "leaf_outside"), ("leaf_critical", "ca", "leaf_critical")]:
            self.files[name] = cm.make_cert(d, name, "p256", "/CN=PDF Signer " + name, *self.files[issuer], "p256",
                                            TRUST_EXTS[ext], days=3650)

    def paths(self, name):
        """(certificate PEM, key PEM)."""
        return self.files[name]

    def bundle(self, names):
        """A PEM file of the named certificates (None for none)."""
        if not names:
            return None
        path = os.path.join(self.d, "bundle-" + "-".join(names) + ".pem")
        with open(path, "w") as out:
            for n in names:
                out.write(open(self.files[n][0]).read())
        return path

    def openssl_verifies(self, leaf, bag, roots):
        """openssl verify -purpose any: the leaf with the bag as untrusted certificates, against
        exactly the roots."""
        cmd = ["openssl", "verify", "-purpose", "any", "-no-CApath", "-no-CAstore", "-CAfile", self.bundle(roots)]
        if bag:
            cmd += ["-untrusted", self.bundle(bag)]
        r = subprocess.run(cmd + [self.files[leaf][0]], capture_output=True, text=True, env=CLEAN_ENV)
        return r.returncode == 0
