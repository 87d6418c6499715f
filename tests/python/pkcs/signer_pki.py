"""Signers for the tests of whom a verified CMS signature names: an openssl CA with signers of
each key usage and extended key usage shape, a forger's self-signed signer, SignedData with two
signers made by openssl cms, and a signer's signature broken in place (what a forger who holds
only the public certificate can write)."""
import contextlib
import os
import subprocess

CA_EXT = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
IDS = "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\nbasicConstraints=CA:FALSE\n"
SIGNING = "keyUsage=critical,digitalSignature,nonRepudiation\n"
# name: the signer's extensions beyond its key identifiers.
SHAPES = {
    "alice": SIGNING + "extendedKeyUsage=emailProtection\nsubjectAltName=email:alice@example.com\n",
    "bob": SIGNING + "extendedKeyUsage=emailProtection\nsubjectAltName=email:bob@example.com\n",
    "ku-absent": "",
    "ku-digital-signature": "keyUsage=critical,digitalSignature\n",
    "ku-non-repudiation": "keyUsage=critical,nonRepudiation\n",
    "ku-key-encipherment": "keyUsage=critical,keyEncipherment\n",
    "ku-key-agreement": "keyUsage=critical,keyAgreement\n",
    "eku-email": SIGNING + "extendedKeyUsage=emailProtection\n",
    "eku-email-and-server": SIGNING + "extendedKeyUsage=serverAuth,emailProtection\n",
    "eku-server": SIGNING + "extendedKeyUsage=serverAuth\n",
    "eku-code-signing": SIGNING + "extendedKeyUsage=codeSigning\n",
    "eku-any": SIGNING + "extendedKeyUsage=anyExtendedKeyUsage\n",
    "eku-document-signing": SIGNING + "extendedKeyUsage=1.3.6.1.5.5.7.3.36\n",
    "eku-adobe-authentic-documents": SIGNING + "extendedKeyUsage=1.2.840.113583.1.1.5\n",
}
ENTITY = b"Content-Type: text/plain; charset=us-ascii\r\n\r\nPay 10 to Bob.\r\n"


def run(*args, cwd=None):
    return subprocess.run(list(args), cwd=cwd, capture_output=True, timeout=120)


def ok(*args, cwd=None):
    r = run(*args, cwd=cwd)
    assert r.returncode == 0, r.stderr
    return r.stdout


class SignerPki:
    def __init__(self, d, rsa=False, shapes=None):
        self.d = d
        alg = ["rsa:2048"] if rsa else ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"]
        self.ca = self.path("ca.pem")
        ca_key = self.path("ca.key")
        ok("openssl", "req", "-x509", "-newkey", *alg, "-nodes", "-keyout", ca_key, "-out", self.ca, "-days", "30",
           "-subj", "/CN=Signer Test CA", "-config", "/dev/null",
           *sum((["-addext", x] for x in CA_EXT.split("\n") if x), []))
        for name in shapes or SHAPES:
            ext = SHAPES[name]
            key, csr, extf = self.path(name + ".key"), self.path(name + ".csr"), self.path(name + ".ext")
            with open(extf, "w") as f:
                f.write(IDS + ext)
            ok("openssl", "req", "-newkey", *alg, "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + name,
               "-config", "/dev/null")
            ok("openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
               "-days", "30", "-extfile", extf, "-out", self.path(name + ".pem"))
        # The forger's own key, self-signed, under the trusted signer's name.
        ok("openssl", "req", "-x509", "-newkey", *alg, "-nodes", "-keyout", self.path("forger.key"), "-out",
           self.path("forger.pem"), "-days", "30", "-subj", "/CN=alice", "-config", "/dev/null", "-addext",
           "basicConstraints=CA:FALSE")

    def path(self, name):
        return os.path.join(self.d, name)

    def sign(self, signers, content=ENTITY, opaque=False, certs=True):
        """openssl cms's SignedData (DER) by the named signers, their SignerInfos in that order;
        without certs, the message carries no certificate."""
        src = self.path("content.bin")
        with open(src, "wb") as f:
            f.write(content)
        args = ["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-in", src]
        if opaque:
            args.append("-nodetach")
        if not certs:
            args.append("-nocerts")
        for s in signers:
            args += ["-signer", self.path(s + ".pem"), "-inkey", self.path(s + ".key")]
        return in_order(ok(*args), [self.path(s + ".pem") for s in signers])

    def openssl_verifies(self, der, content=ENTITY, trust=True, certfile=None):
        """openssl cms -verify: with trust, against the CA alone (the default S/MIME signing
        purpose); without, the signatures only (-noverify). certfile: more certificates the
        signers may be found among."""
        sig, src = self.path("v.p7s"), self.path("v.bin")
        with open(sig, "wb") as f:
            f.write(der)
        with open(src, "wb") as f:
            f.write(content)
        args = ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", src,
                "-out", os.devnull]
        args += ["-CAfile", self.ca, "-no-CApath", "-no-CAstore"] if trust else ["-noverify"]
        if certfile:
            args += ["-certfile", certfile]
        return run(*args).returncode == 0


def smime_verifies(pki, message, trust=True):
    """openssl smime -verify on an S/MIME message, as openssl_verifies judges."""
    path = pki.path("v.eml")
    with open(path, "wb") as f:
        f.write(message)
    args = ["openssl", "smime", "-verify", "-in", path, "-out", os.devnull]
    args += ["-CAfile", pki.ca, "-no-CApath", "-no-CAstore"] if trust else ["-noverify"]
    return run(*args).returncode == 0


def tlv(b, at):
    """(tag, start of content, end) of the DER element at offset at."""
    tag, n = b[at], b[at + 1]
    at += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[at:at + k], "big")
        at += k
    return tag, at, at + n


def children(b, start, end):
    out = []
    while start < end:
        t, s, e = tlv(b, start)
        out.append((t, s, e))
        start = e
    return out


def serial_of(pem):
    from cryptography import x509
    return x509.load_pem_x509_certificate(open(pem, "rb").read()).serial_number


def signer_infos(b):
    """[(serial number of the signer's certificate, start of the SignerInfo, its content's start,
    end)] of a SignedData, in the message's order."""
    _, s, e = tlv(b, 0)  # ContentInfo
    _, s, e = children(b, s, e)[1]  # [0]
    _, s, e = tlv(b, s)  # SignedData
    _, s, e = children(b, s, e)[-1]  # signerInfos
    out = []
    while s < e:
        _, si, ei = tlv(b, s)
        _, ss, se = children(b, si, ei)[1]  # IssuerAndSerialNumber
        _, vs, ve = children(b, ss, se)[1]
        out.append((int.from_bytes(b[vs:ve], "big"), s, si, ei))
        s = ei
    return out


def in_order(der, pems):
    """The SignedData with its SignerInfos in the order of the certificates pems: openssl writes
    them as DER sorts a SET, whatever order the signers were given in."""
    infos = {serial: (start, end) for serial, start, _, end in signer_infos(der)}
    assert len(infos) == len(pems)
    first, last = min(v[0] for v in infos.values()), max(v[1] for v in infos.values())
    body = b"".join(der[slice(*infos[serial_of(pem)])] for pem in pems)
    return der[:first] + body + der[last:]


def break_signature(der, pem):
    """The SignedData with the signature value of the SignerInfo of the certificate pem changed
    in one byte."""
    b = bytearray(der)
    want = serial_of(pem)
    for serial, _, si, ei in signer_infos(b):
        if serial != want:
            continue
        octets = [c for c in children(b, si, ei) if c[0] == 0x04][-1]
        b[(octets[1] + octets[2]) // 2] ^= 0x01
        return bytes(b)
    raise AssertionError("no SignerInfo of that certificate")


def multipart_signed(der):
    """An S/MIME multipart/signed message around ENTITY with the detached signature der."""
    import base64
    b64 = base64.encodebytes(der).replace(b"\n", b"\r\n")
    return (b"From: alice@example.com\r\nTo: bob@example.com\r\nSubject: signed\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; "
            b"boundary=\"BB\"\r\n\r\n--BB\r\n" + ENTITY + b"\r\n--BB\r\n"
            b"Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + b64 + b"\r\n--BB--\r\n")


def opaque_signed(der):
    """An S/MIME application/pkcs7-mime signed-data message carrying der."""
    import base64
    b64 = base64.encodebytes(der).replace(b"\n", b"\r\n")
    return (b"From: alice@example.com\r\nTo: bob@example.com\r\nSubject: signed\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"smime.p7m\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + b64)


@contextlib.contextmanager
def trusting(ca):
    """The CA the only trusted root while the block runs."""
    import varnok2
    from certs import chain_maker as cm
    cm.activate(ca, system_roots=False)
    try:
        yield
    finally:
        varnok2.TrustedRoots().Deactivate()
