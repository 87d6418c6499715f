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
