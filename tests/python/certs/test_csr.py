"""Csr: requests checked by `openssl req -verify` and read by
python3-cryptography; openssl-made requests verified, and failing after one
byte changes."""
import base64
import subprocess

import pytest
import varnok2
from cryptography import x509
from cryptography.x509.oid import NameOID


def openssl(*args, **kw):
    return subprocess.run(["openssl", *args], capture_output=True, timeout=60, **kw)


@pytest.fixture(scope="module")
def rsa_key(tmp_path_factory):
    path = tmp_path_factory.mktemp("keys") / "rsa.pem"
    assert openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(path)).returncode == 0
    key = varnok2.PrivateKey()
    assert key.LoadPem(path.read_text()), key.LastErrorText
    return key, path


def new_csr():
    csr = varnok2.Csr()
    csr.CommonName = "host.example"
    csr.Company = "Acme & Co"
    csr.CompanyDivision = "Ops"
    csr.Country = "US"
    csr.State = "Oregon"
    csr.Locality = "Portland"
    csr.EmailAddress = "admin@host.example"
    assert csr.AddSan("dnsname", "host.example")
    assert csr.AddSan("DNSName", "www.host.example")
    assert csr.AddSan(" IPAddress ", "10.0.0.1")
    return csr


@pytest.mark.parametrize("pss,hash_alg", [(False, "SHA256"), (False, "SHA1"), (False, "SHA512"), (True, "SHA256"),
                                          (True, "SHA384")])
def test_rsa_request_passes_openssl_and_cryptography(rsa_key, tmp_path, pss, hash_alg):
    key, _ = rsa_key
    csr = new_csr()
    csr.PssPadding = pss
    csr.HashAlgorithm = hash_alg
    csr.MgfHashAlg = hash_alg
    pem = csr.GenCsrPem(key)
    assert csr.LastMethodSuccess, csr.LastErrorText
    assert pem.startswith("-----BEGIN CERTIFICATE REQUEST-----\r\n")
    assert pem.endswith("\r\n-----END CERTIFICATE REQUEST-----\r\n") and "\r\n\r\n" not in pem
    path = tmp_path / "req.pem"
    path.write_text(pem)
    r = openssl("req", "-in", str(path), "-verify", "-noout", text=True)
    assert r.returncode == 0 and "verify OK" in r.stderr, r.stderr
    ref = x509.load_pem_x509_csr(pem.encode())
    if not pss:
        assert ref.is_signature_valid
    assert ref.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == "host.example"
    assert ref.subject.get_attributes_for_oid(NameOID.ORGANIZATION_NAME)[0].value == "Acme & Co"
    assert ref.subject.get_attributes_for_oid(NameOID.COUNTRY_NAME)[0].value == "US"
    assert ref.subject.get_attributes_for_oid(NameOID.EMAIL_ADDRESS)[0].value == "admin@host.example"
    san = ref.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert san.get_values_for_type(x509.DNSName) == ["host.example", "www.host.example"]
    assert [str(a) for a in san.get_values_for_type(x509.IPAddress)] == ["10.0.0.1"]
    if not pss:
        expected = {"SHA256": "sha256", "SHA1": "sha1", "SHA512": "sha512", "SHA384": "sha384"}[hash_alg]
        assert ref.signature_hash_algorithm.name == expected
    back = varnok2.Csr()
    assert back.LoadCsrPem(pem)
    assert back.VerifyCsr()
    assert back.CommonName == "host.example" and back.Country == "US"


@pytest.mark.parametrize("value", ["10.0.0", "10.0.0.1.5", "256.1.1.1", "10..0.1"])
def test_bad_ipv4_san_fails_the_signing(rsa_key, value):
    key, _ = rsa_key
    csr = varnok2.Csr()
    csr.CommonName = "x"
    csr.AddSan("ipaddress", value)
    assert csr.GenCsrPem(key) == ""
    assert not csr.LastMethodSuccess
    assert "Invalid IPv4 SAN address" in csr.LastErrorText


def test_subject_edits(rsa_key):
    key, _ = rsa_key
    csr = new_csr()
    csr.CommonName = ""
    assert csr.CommonName == ""
    assert csr.SetSubjectField("2.5.4.5", "1234", "PrintableString")
    assert csr.GetSubjectField("2.5.4.5") == "1234"
    pem = csr.GenCsrPem(key)
    ref = x509.load_pem_x509_csr(pem.encode())
    assert not ref.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
    attrs = [a.oid for a in ref.subject]
    assert attrs == [NameOID.ORGANIZATION_NAME, NameOID.ORGANIZATIONAL_UNIT_NAME, NameOID.COUNTRY_NAME,
                     NameOID.STATE_OR_PROVINCE_NAME, NameOID.LOCALITY_NAME, NameOID.EMAIL_ADDRESS,
                     NameOID.SERIAL_NUMBER]
    assert ref.subject.get_attributes_for_oid(NameOID.EMAIL_ADDRESS)[0]._type.name == "IA5String"
    assert ref.subject.get_attributes_for_oid(NameOID.COUNTRY_NAME)[0]._type.name == "PrintableString"


def test_openssl_request_verifies_and_fails_after_one_byte_changes(rsa_key, tmp_path):
    _, key_path = rsa_key
    req = tmp_path / "o.pem"
    r = openssl("req", "-new", "-key", str(key_path), "-subj", "/C=DE/O=Example/CN=openssl.example", "-config",
                "/dev/null", "-addext", "subjectAltName=DNS:a.example,DNS:b.example", "-out", str(req))
    assert r.returncode == 0, r.stderr
    pem = req.read_text()
    csr = varnok2.Csr()
    assert csr.LoadCsrPem(pem), csr.LastErrorText
    assert csr.VerifyCsr()
    assert csr.CommonName == "openssl.example" and csr.Country == "DE"
    assert csr.GetSubjectField("2.5.29.17") == "a.example,b.example"
    pub = varnok2.PublicKey()
    assert csr.GetPublicKey(pub)
    lines = pem.strip().splitlines()
    der = bytearray(base64.b64decode("".join(lines[1:-1])))
    der[40] ^= 0x01  # inside the subject Name
    bad = "-----BEGIN CERTIFICATE REQUEST-----\n" + base64.encodebytes(bytes(der)).decode() + \
          "-----END CERTIFICATE REQUEST-----\n"
    tampered = varnok2.Csr()
    assert tampered.LoadCsrPem(bad)
    assert not tampered.VerifyCsr()


def test_keys_that_cannot_sign_and_empty_objects(tmp_path):
    path = tmp_path / "ed.pem"
    assert openssl("genpkey", "-algorithm", "ED25519", "-out", str(path)).returncode == 0
    key = varnok2.PrivateKey()
    assert key.LoadPem(path.read_text())
    csr = varnok2.Csr()
    assert csr.GenCsrPem(key) == ""
    assert "Private key must be an RSA or ECC private key." in csr.LastErrorText
    assert not varnok2.Csr().VerifyCsr()
    assert not varnok2.Csr().LoadCsrPem("not pem")


def test_cert_private_key_members(rsa_key, tmp_path):
    key, key_path = rsa_key
    cert_path = tmp_path / "self.pem"
    r = openssl("req", "-x509", "-new", "-key", str(key_path), "-subj", "/CN=self", "-days", "2", "-config",
                "/dev/null", "-out", str(cert_path))
    assert r.returncode == 0
    cert = varnok2.Cert()
    assert cert.LoadFromFile(str(cert_path))
    assert not cert.HasPrivateKey()
    assert cert.ExportPrivateKey() is None
    assert cert.SetPrivateKey(key)
    assert cert.HasPrivateKey() and cert.PrivateKeyExportable
    exported = cert.ExportPrivateKey()
    assert exported is not None and exported.GetPkcs8() == key.GetPkcs8()
    assert "RSA PRIVATE KEY" in cert.GetPrivateKeyPem()
    pub = cert.ExportPublicKey()
    assert pub is not None and pub.GetDer(True) == key.GetPublicKey().GetDer(True)
    other_path = tmp_path / "other.pem"
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", str(other_path))
    other = varnok2.PrivateKey()
    assert other.LoadPem(other_path.read_text())
    assert not cert.SetPrivateKey(other)
    assert "This is not the private key for this certificate." in cert.LastErrorText
    assert not cert.SetPrivateKeyPem("")
    assert not cert.HasPrivateKey()
    assert cert.SetPrivateKeyPem(key_path.read_text())
    assert cert.HasPrivateKey()


@pytest.mark.parametrize("curve,hash_alg,expected", [("P-256", "SHA256", "sha256"), ("P-256", "SHA1", "sha256"),
                                                     ("P-384", "SHA384", "sha384")])
def test_ecc_request_passes_openssl_and_cryptography(tmp_path, curve, hash_alg, expected):
    path = tmp_path / "ec.pem"
    assert openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve, "-out",
                   str(path)).returncode == 0
    key = varnok2.PrivateKey()
    assert key.LoadPem(path.read_text()), key.LastErrorText
    csr = new_csr()
    csr.HashAlgorithm = hash_alg
    pem = csr.GenCsrPem(key)
    assert csr.LastMethodSuccess, csr.LastErrorText
    (tmp_path / "req.pem").write_text(pem)
    r = openssl("req", "-in", str(tmp_path / "req.pem"), "-verify", "-noout", text=True)
    assert r.returncode == 0 and "verify OK" in r.stderr, r.stderr
    ref = x509.load_pem_x509_csr(pem.encode())
    assert ref.is_signature_valid
    assert ref.signature_hash_algorithm.name == expected
    assert ref.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value == "host.example"
    san = ref.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert san.get_values_for_type(x509.DNSName) == ["host.example", "www.host.example"]
    back = varnok2.Csr()
    assert back.LoadCsrPem(pem) and back.VerifyCsr()
    pub = varnok2.PublicKey()
    assert back.GetPublicKey(pub)
