"""Test certificates made by openssl: a CA, RSA and EC leaves it signs for
localhost and 127.0.0.1, and a few faulty ones for the verification table."""
import os
import subprocess


def _run(*argv, cwd):
    subprocess.run(["openssl", *argv], cwd=cwd, check=True, capture_output=True, timeout=60)


class CertSet:
    def __init__(self, d):
        self.dir = str(d)

    def path(self, name):
        return os.path.join(self.dir, name)

    def text(self, name):
        with open(self.path(name)) as f:
            return f.read()


def _ext(d, name, text):
    with open(os.path.join(d, name), "w") as f:
        f.write(text)


LEAF_EXT = """basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage={eku}
subjectAltName={san}
"""

CA_EXT = """basicConstraints=critical,CA:TRUE
keyUsage=keyCertSign,cRLSign
subjectKeyIdentifier=hash
"""


def _key(d, name, kind):
    if kind == "ec":
        _run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name, cwd=d)
    else:
        _run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + kind, "-out", name, cwd=d)


def _leaf(d, name, kind="2048", cn="localhost", san="DNS:localhost,IP:127.0.0.1",
          eku="serverAuth", days="30", issuer="ca"):
    _key(d, name + ".key", kind)
    _run("req", "-new", "-key", name + ".key", "-subj", "/CN=" + cn, "-out", name + ".csr", cwd=d)
    _ext(d, name + ".ext", LEAF_EXT.format(eku=eku, san=san))
    argv = ["x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-extfile", name + ".ext", "-out", name + ".pem", "-sha256"]
    argv += ["-days", days]
    _run(*argv, cwd=d)


def make_cert_set(d):
    d = str(d)
    _key(d, "ca.key", "2048")
    _ext(d, "ca.ext", CA_EXT)
    _run("req", "-new", "-x509", "-key", "ca.key", "-subj", "/CN=Varnok Test CA", "-days", "30",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign",
         "-out", "ca.pem", cwd=d)
    _leaf(d, "rsa")
    _leaf(d, "ec", kind="ec")
    return CertSet(d)


def make_expired_leaf(cs, name="expired"):
    """A leaf signed by the CA whose validity ended a month ago (python3-cryptography)."""
    import datetime
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    ca_key = serialization.load_pem_private_key(open(cs.path("ca.key"), "rb").read(), None)
    ca = x509.load_pem_x509_certificate(open(cs.path("ca.pem"), "rb").read())
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
            .issuer_name(ca.subject).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=60))
            .not_valid_after(now - datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           False)
            .sign(ca_key, hashes.SHA256()))
    with open(cs.path(name + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(cs.path(name + ".key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def make_faulty_set(cs):
    """The leaves of the verification table."""
    d = cs.dir
    _leaf(d, "clientonly", eku="clientAuth")
    _leaf(d, "weak", kind="1024")
    _leaf(d, "otherhost", cn="other.test", san="DNS:other.test")
    _leaf(d, "wild", cn="wild", san="DNS:*.localhost.test")
    # A leaf signed by another leaf: the issuer is no CA.
    _leaf(d, "bynonca", issuer="rsa")
    make_expired_leaf(cs)


def make_client_leaf(cs, name, kind):
    """A client-authentication leaf signed by the CA."""
    _leaf(cs.dir, name, kind=kind, cn=name, san="DNS:" + name.replace("_", "-") + ".test",
          eku="clientAuth")


class ChainBuilder:
    """Certificate paths made in the test with python3-cryptography: a root, intermediates and
    a leaf, each with the extensions, hash, key and dates a table row asks for. Keys are made
    once per size and shared, so a table of paths costs a few key generations."""

    def __init__(self, d):
        import datetime
        from cryptography.hazmat.primitives.asymmetric import ec
        self.dir = str(d)
        self.now = datetime.datetime.utcnow()
        self._rsa = {}
        self.ec_key = ec.generate_private_key(ec.SECP256R1())

    def rsa_key(self, bits, tag=""):
        from cryptography.hazmat.primitives.asymmetric import rsa
        if (bits, tag) not in self._rsa:
            self._rsa[(bits, tag)] = rsa.generate_private_key(65537, bits)
        return self._rsa[(bits, tag)]

    def cert(self, cn, key, issuer=None, ca=False, pathlen=None, key_usage="default", eku=None,
             san=None, extra=(), hash_name="sha256", days=(-1, 30), cn_raw=None):
        """One certificate; issuer is (certificate, key) or None for a self-signed one.
        extra: (extension, critical) pairs; san: x509 GeneralName list."""
        import datetime
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes
        from cryptography.x509.oid import NameOID
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn_raw or cn)])
        icert, ikey = issuer if issuer else (None, key)
        b = (x509.CertificateBuilder().subject_name(name)
             .issuer_name(icert.subject if icert else name).public_key(key.public_key())
             .serial_number(x509.random_serial_number())
             .not_valid_before(self.now + datetime.timedelta(days=days[0]))
             .not_valid_after(self.now + datetime.timedelta(days=days[1]))
             .add_extension(x509.BasicConstraints(ca, pathlen if ca else None), True)
             .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False))
        if icert is not None:
            b = b.add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ikey.public_key()), False)
        if key_usage == "default":
            key_usage = ["key_cert_sign", "crl_sign"] if ca else ["digital_signature", "key_encipherment"]
        if key_usage:
            flags = {f: f in key_usage for f in (
                "digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
                "key_agreement", "key_cert_sign", "crl_sign", "encipher_only", "decipher_only")}
            flags["encipher_only"] = flags["decipher_only"] = False
            b = b.add_extension(x509.KeyUsage(**flags), True)
        if eku:
            b = b.add_extension(x509.ExtendedKeyUsage(eku), False)
        if san:
            b = b.add_extension(x509.SubjectAlternativeName(san), False)
        for ext, critical in extra:
            b = b.add_extension(ext, critical)
        algorithm = {"sha256": hashes.SHA256(), "sha1": hashes.SHA1(), "md5": hashes.MD5()}[hash_name]
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return b.sign(ikey, algorithm)

    def write(self, name, leaf, leaf_key, intermediates, root):
        """Files of one path under name/: leaf.pem and leaf.key, inter.pem (what the peer sends
        beside the leaf), chain.pem (leaf and inter.pem), root.pem (the trust anchor),
        bundle.p7b (leaf and intermediates, the form that hands a Cert its chain)."""
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.serialization import pkcs7
        d = os.path.join(self.dir, name)
        os.makedirs(d, exist_ok=True)
        pem = lambda c: c.public_bytes(serialization.Encoding.PEM)
        files = {
            "leaf.pem": pem(leaf),
            "leaf.key": leaf_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()),
            "inter.pem": b"".join(pem(c) for c in intermediates),
            "chain.pem": pem(leaf) + b"".join(pem(c) for c in intermediates),
            "root.pem": pem(root),
            "bundle.p7b": pkcs7.serialize_certificates([leaf, *intermediates], serialization.Encoding.DER),
        }
        for f, data in files.items():
            with open(os.path.join(d, f), "wb") as out:
                out.write(data)
        return CertSet(d)
