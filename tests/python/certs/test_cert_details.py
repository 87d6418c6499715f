"""Names, dates, extensions and pin sets of certificates built with
python3-cryptography to show one detail each."""
import base64
import datetime
import hashlib

import pytest
import varnok2
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

KEY = ec.generate_private_key(ec.SECP256R1())


def build(subject, *, not_before=datetime.datetime(2020, 1, 1), not_after=datetime.datetime(2040, 1, 1),
          extensions=(), serial=0x1234, key=KEY, public=None):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
         .public_key(public or key.public_key()).serial_number(serial)
         .not_valid_before(not_before).not_valid_after(not_after))
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    algorithm = None if isinstance(key, ed25519.Ed25519PrivateKey) else hashes.SHA256()
    return b.sign(key, algorithm)


def load(cert):
    c = varnok2.Cert()
    assert c.LoadFromBinary(memoryview(cert.public_bytes(serialization.Encoding.DER))), c.LastErrorText
    return c


def name(*attrs):
    return x509.Name([x509.NameAttribute(oid, value) for oid, value in attrs])


def test_dn_text_quotes_commas_and_keeps_order():
    c = load(build(name((NameOID.COUNTRY_NAME, "US"), (NameOID.ORGANIZATION_NAME, "Example, Inc."),
                        (NameOID.COMMON_NAME, 'a "quoted" + = name'), (NameOID.EMAIL_ADDRESS, "x@example.com"),
                        (NameOID.TITLE, "Boss"))))
    assert c.SubjectDN == 'C=US, O="Example, Inc.", CN=a "quoted" + = name, E=x@example.com, Title=Boss'
    assert c.SubjectO == "Example, Inc."
    assert c.SubjectE == "x@example.com"


def test_two_cns_multi_valued_rdn_and_bmp_string():
    subject = x509.Name([
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "First"),
                                        x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "Second")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, "Grüße €", _ASN1Type.BMPString)]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, "second cn")]),
    ])
    c = load(build(subject))
    assert c.SubjectCN == "Grüße €"
    assert c.SubjectOU == "Second"
    dn = c.SubjectDN
    assert dn.endswith("CN=Grüße €, CN=second cn")
    assert dn.count("=") == 3  # only the first attribute of the multi-valued RDN is shown


@pytest.mark.parametrize("year", [1950, 2049, 2050, 2100])
def test_utc_and_generalized_times(year):
    start = datetime.datetime(year, 3, 4, 5, 6, 7)
    c = load(build(name((NameOID.COMMON_NAME, "t")), not_before=start, not_after=start + datetime.timedelta(days=1)))
    dt = c.GetValidFromDt()
    assert dt is not None
    assert c.ValidFromStr.split()[3] == str(year)
    assert c.Expired == (not (start <= datetime.datetime.utcnow() <= start + datetime.timedelta(days=1)))


def test_not_yet_valid_counts_as_expired():
    c = load(build(name((NameOID.COMMON_NAME, "future")), not_before=datetime.datetime(2090, 1, 1),
                   not_after=datetime.datetime(2091, 1, 1)))
    assert c.Expired


@pytest.mark.parametrize("serial,decimal,hexa", [(0xFF, "255", "00FF"), (0x80, "128", "0080"), (5, "5", "05"),
                                                 (2**159 - 1, str(2**159 - 1), "7F" + "FF" * 19)])
def test_serial_forms(serial, decimal, hexa):
    c = load(build(name((NameOID.COMMON_NAME, "s")), serial=serial))
    assert c.SerialDecimal == decimal
    assert c.SerialNumber == hexa


def test_extensions_key_usage_and_secure_email():
    ext = [(x509.KeyUsage(True, False, True, False, False, False, False, False, False), True),
           (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), False),
           (x509.SubjectAlternativeName([x509.RFC822Name("mail@example.com"), x509.DNSName("d.example")]), False),
           (x509.AuthorityInformationAccess([x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.OCSP,
                                                                    x509.UniformResourceIdentifier(
                                                                        "http://ocsp.example/"))]), False)]
    c = load(build(name((NameOID.COMMON_NAME, "e"), (NameOID.EMAIL_ADDRESS, "someone@example.com")), extensions=ext))
    assert c.IntendedKeyUsage == 0xA0
    assert c.ForCodeSigning and not c.ForServerAuthentication and not c.ForTimeStamping
    # The extension withholds emailProtection: an address in the subject's E grants it not.
    assert not c.ForSecureEmail
    assert c.Rfc822Name == "mail@example.com"
    assert c.OcspUrl == "http://ocsp.example/"
    xml = c.GetExtensionAsXml("2.5.29.37")
    assert "1.3.6.1.5.5.7.3.3" in xml
    assert c.GetExtensionAsXml("1.2.3.4") == "" and not c.LastMethodSuccess
    plain = load(build(name((NameOID.COMMON_NAME, "p"), (NameOID.EMAIL_ADDRESS, "someone@example.com"))))
    assert not plain.ForSecureEmail and not plain.ForServerAuthentication
    assert plain.IntendedKeyUsage == 0 and plain.SubjectKeyId == "" and plain.OcspUrl == ""


def test_spki_fingerprint_and_pin_sets():
    cert = build(name((NameOID.COMMON_NAME, "pin")))
    c = load(cert)
    spki = cert.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    hexpin = hashlib.sha256(spki).hexdigest()
    b64pin = base64.b64encode(hashlib.sha256(spki).digest()).decode()
    assert c.GetSpkiFingerprint("sha256", "hex") == hexpin.upper()
    assert c.GetSpkiFingerprint("sha256", "base64") == b64pin
    assert c.HashOf("SubjectPublicKey", "sha1", "hex").lower() == \
        hashlib.sha1(cert.public_key().public_bytes(serialization.Encoding.X962,
                                                     serialization.PublicFormat.UncompressedPoint)).hexdigest()
    assert c.HashOf("subjectdn", "sha1", "hex").lower() == hashlib.sha1(cert.subject.public_bytes()).hexdigest()


def test_ed25519_certificate_verifies_as_a_trusted_root():
    key = ed25519.Ed25519PrivateKey.generate()
    cert = build(name((NameOID.COMMON_NAME, "ed root")), key=key,
                 extensions=[(x509.BasicConstraints(True, None), True)])
    c = load(cert)
    tr = varnok2.TrustedRoots()
    assert tr.AddCert(c) and tr.Activate()
    try:
        assert c.VerifySignature(), c.LastErrorText
        pub = c.ExportPublicKey()
        assert pub is not None
    finally:
        tr.Deactivate()


def test_trusted_roots_object():
    a = load(build(name((NameOID.COMMON_NAME, "root a"))))
    b = load(build(name((NameOID.COMMON_NAME, "root a")), key=ec.generate_private_key(ec.SECP256R1())))
    tr = varnok2.TrustedRoots()
    assert tr.AddCert(a) and tr.AddCert(b)
    assert tr.NumCerts == 1  # the same DN value text is kept once, the first wins
    got = tr.GetCert(0)
    assert got.Sha1Thumbprint == a.Sha1Thumbprint
    assert tr.GetCert(1) is None
    other = varnok2.TrustedRoots()
    other.TrustSystemCaRoots = False
    try:
        assert tr.TrustSystemCaRoots is False
    finally:
        other.TrustSystemCaRoots = True
    assert not other.RejectSelfSignedCerts


def test_load_ca_certs_pem(tmp_path):
    pems = [build(name((NameOID.COMMON_NAME, "r%d" % i))).public_bytes(serialization.Encoding.PEM).decode()
            for i in range(3)]
    (tmp_path / "cas.pem").write_text("".join(pems) + pems[0].split("-----END")[0])
    tr = varnok2.TrustedRoots()
    assert tr.LoadCaCertsPem(str(tmp_path / "cas.pem"))
    assert tr.NumCerts == 3
    assert "without a matching end marker" in tr.LastErrorText
    assert not tr.LoadCaCertsPem(str(tmp_path / "missing.pem"))


def test_cert_chain_from_x5c():
    root = build(name((NameOID.COMMON_NAME, "x5c root")), extensions=[(x509.BasicConstraints(True, None), True)])
    der = root.public_bytes(serialization.Encoding.DER)
    j = varnok2.JsonObject()
    assert j.Load('{"x5c": ["%s", "%s"]}' % (base64.b64encode(der).decode(), base64.b64encode(der).decode()))
    chain = varnok2.CertChain()
    assert chain.LoadX5C(j)
    assert chain.NumCerts == 2 and chain.ReachesRoot and chain.NumExpiredCerts == 0
    assert chain.GetCert(0).SubjectCN == "x5c root"
    assert chain.GetCert(5) is None
    bad = varnok2.JsonObject()
    assert bad.Load('{"x5c": ["%s", 5]}' % base64.b64encode(der).decode())
    assert not chain.LoadX5C(bad)
    assert "Failed to get cert at index." in chain.LastErrorText
    assert chain.NumCerts == 3
    empty = varnok2.JsonObject()
    assert empty.Load("{}")
    assert chain.LoadX5C(empty) and chain.NumCerts == 3
    assert not varnok2.CertChain().VerifyCertSignatures()


def der_len(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def test_rsa_digest_info_must_name_the_signature_algorithms_hash():
    from cryptography.hazmat.primitives.asymmetric import padding, rsa
    from cryptography.hazmat.primitives.asymmetric.utils import Prehashed
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    cert = build(name((NameOID.COMMON_NAME, "digest info")), key=key,
                 extensions=[(x509.BasicConstraints(True, None), True)])
    der = cert.public_bytes(serialization.Encoding.DER)
    tbs = cert.tbs_certificate_bytes
    sig_alg = der[4 + len(tbs):]
    sig_alg = sig_alg[:sig_alg.index(b"\x03\x82")]  # the AlgorithmIdentifier (sha256WithRSAEncryption)

    def with_signature(sig):
        bits = b"\x03" + der_len(len(sig) + 1) + b"\x00" + sig
        body = tbs + sig_alg + bits
        return b"\x30" + der_len(len(body)) + body

    digest = hashes.Hash(hashes.SHA1())
    digest.update(tbs)
    sha1_sig = key.sign(digest.finalize(), padding.PKCS1v15(), Prehashed(hashes.SHA1()))
    good = varnok2.Cert()
    assert good.LoadFromBinary(memoryview(with_signature(cert.signature)))
    swapped = varnok2.Cert()
    assert swapped.LoadFromBinary(memoryview(with_signature(sha1_sig)))
    tr = varnok2.TrustedRoots()
    assert tr.AddCert(good) and tr.Activate()
    try:
        assert good.VerifySignature(), good.LastErrorText
        assert not swapped.VerifySignature()
        assert "The DigestInfo hash does not match the signature algorithm." in swapped.LastErrorText
    finally:
        tr.Deactivate()
