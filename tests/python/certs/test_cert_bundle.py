"""Cert against python3-cryptography and openssl over every certificate of
Debian's ca-certificates bundle, and the certificate input forms."""
import base64
import email.utils
import hashlib
import os
import subprocess

import pytest
import varnok2
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.oid import NameOID

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def bundle_pems():
    text = open(BUNDLE).read()
    parts = text.split("-----END CERTIFICATE-----")
    return [p[p.index("-----BEGIN CERTIFICATE-----"):] + "-----END CERTIFICATE-----\n"
            for p in parts if "-----BEGIN CERTIFICATE-----" in p]


PEMS = bundle_pems()


def first_attr(name, oid):
    attrs = name.get_attributes_for_oid(oid)
    return attrs[0].value if attrs else ""


def as_naive_utc(rfc822):
    return email.utils.parsedate_to_datetime(rfc822).replace(tzinfo=None)


def test_bundle_is_not_empty():
    assert len(PEMS) > 100


def test_every_bundle_cert_matches_cryptography():
    for pem in PEMS:
        ref = x509.load_pem_x509_certificate(pem.encode())
        c = varnok2.Cert()
        assert c.LoadPem(pem), c.LastErrorText
        der = ref.public_bytes(serialization.Encoding.DER)
        assert c.Sha1Thumbprint == hashlib.sha1(der).hexdigest().upper()
        assert int(c.SerialNumber, 16) == ref.serial_number
        assert c.SerialDecimal == str(ref.serial_number)
        for ours, oid in ((c.SubjectCN, NameOID.COMMON_NAME), (c.SubjectO, NameOID.ORGANIZATION_NAME),
                          (c.SubjectOU, NameOID.ORGANIZATIONAL_UNIT_NAME), (c.SubjectC, NameOID.COUNTRY_NAME),
                          (c.SubjectL, NameOID.LOCALITY_NAME), (c.SubjectS, NameOID.STATE_OR_PROVINCE_NAME)):
            assert ours == first_attr(ref.subject, oid), (pem[:80], oid)
        assert c.IssuerCN == first_attr(ref.issuer, NameOID.COMMON_NAME)
        assert c.IssuerO == first_attr(ref.issuer, NameOID.ORGANIZATION_NAME)
        assert as_naive_utc(c.ValidFromStr) == ref.not_valid_before
        assert as_naive_utc(c.ValidToStr) == ref.not_valid_after
        spki = ref.public_key().public_bytes(serialization.Encoding.DER,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)
        assert c.GetSpkiFingerprint("sha256", "base64") == base64.b64encode(hashlib.sha256(spki).digest()).decode()
        assert c.ExportCertDer() == der
        assert c.CertVersion == ref.version.value + 1
        try:
            san = ref.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
        except x509.ExtensionNotFound:
            san = None
        if san is not None and san and isinstance(list(san)[0], x509.DNSName):
            assert c.Rfc822Name == ",".join(san.get_values_for_type(x509.DNSName))
        elif san is None:
            assert c.Rfc822Name == ""


def test_bundle_cert_facts_match_openssl(tmp_path):
    # A spread of the bundle (every seventh certificate) against openssl x509.
    for pem in PEMS[::7]:
        path = tmp_path / "c.pem"
        path.write_text(pem)
        out = subprocess.run(["openssl", "x509", "-in", str(path), "-noout", "-fingerprint", "-sha1", "-serial",
                              "-startdate", "-enddate"], capture_output=True, text=True, check=True).stdout
        facts = {k.lower(): v for k, v in (line.split("=", 1) for line in out.splitlines())}
        c = varnok2.Cert()
        assert c.LoadFromFile(str(path))
        assert c.Sha1Thumbprint == facts["sha1 fingerprint"].replace(":", "")
        assert int(c.SerialNumber, 16) == int(facts["serial"], 16)
        assert email.utils.parsedate_to_datetime(c.ValidFromStr) == \
            email.utils.parsedate_to_datetime(facts["notbefore"].replace(" GMT", " +0000"))


def test_bundle_roots_verify_and_are_trusted_through_the_system_bundle():
    tr = varnok2.TrustedRoots()
    assert tr.TrustSystemCaRoots is True
    checked = 0
    for pem in PEMS:
        c = varnok2.Cert()
        assert c.LoadPem(pem)
        if not c.SelfSigned or c.Expired:
            continue
        checked += 1
        assert c.VerifySignature(), c.LastErrorText
        assert c.TrustedRoot
    assert checked > 100


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """One bundle certificate that has a subject key identifier, in every input form."""
    d = tmp_path_factory.mktemp("forms")
    pem = next(p for p in PEMS if "ISRG Root X1" in x509.load_pem_x509_certificate(p.encode()).subject.rfc4514_string())
    ref = x509.load_pem_x509_certificate(pem.encode())
    der = ref.public_bytes(serialization.Encoding.DER)
    (d / "c.pem").write_text(pem)
    (d / "c.der").write_bytes(der)
    b64 = base64.b64encode(der)
    (d / "c.b64").write_bytes(b64)
    (d / "c.u16").write_bytes(b64.decode().encode("utf-16"))
    (d / "c.pempem").write_bytes(base64.b64encode(pem.encode()))
    subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", str(d / "c.pem"), "-out", str(d / "c.p7b"),
                    "-outform", "DER"], check=True)
    subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", str(d / "c.pem"), "-out", str(d / "c.p7.pem")],
                   check=True)
    return d, ref


@pytest.mark.parametrize("name", ["c.pem", "c.der", "c.b64", "c.u16", "c.pempem", "c.p7b", "c.p7.pem"])
def test_every_input_form_loads(sample, name):
    d, ref = sample
    c = varnok2.Cert()
    assert c.LoadFromFile(str(d / name)), c.LastErrorText
    assert c.Sha1Thumbprint == ref.fingerprint(hashes.SHA1()).hex().upper()
    c2 = varnok2.Cert()
    assert c2.LoadFromBinary(memoryview((d / name).read_bytes()))
    assert c2.SubjectCN == "ISRG Root X1"


def test_base64_and_encoded_text(sample):
    d, ref = sample
    text = (d / "c.b64").read_text()
    c = varnok2.Cert()
    assert c.LoadFromBase64(text)
    assert c.SetFromEncoded(c.GetEncoded())
    assert c.SubjectDN == "C=US, O=Internet Security Research Group, CN=ISRG Root X1"
    pem = c.ExportCertPem()
    assert pem.startswith("-----BEGIN CERTIFICATE-----\r\n") and pem.endswith("\r\n-----END CERTIFICATE-----\r\n")
    assert pem[len("-----BEGIN CERTIFICATE-----\r\n"):-len("\r\n-----END CERTIFICATE-----\r\n")] + "\r\n" \
        == c.GetEncoded()
    path = base64.b64decode(c.X509PKIPathv1())
    assert path[0] == 0x30 and path.endswith((d / "c.der").read_bytes())
    bad = varnok2.Cert()
    assert not bad.SetFromEncoded("not a certificate at all")
    assert bad.SubjectDN == "" and "No certificate" in bad.LastErrorText


def test_garbage_fails_with_a_reason():
    c = varnok2.Cert()
    for data in (b"", b"\x30\x03\x02\x01", b"-----BEGIN CERTIFICATE-----\n!!!\n", os.urandom(64)):
        assert not c.LoadFromBinary(memoryview(data))
        assert c.LastMethodSuccess is False


def test_pem_file_to_der_file(sample, tmp_path):
    d, ref = sample
    c = varnok2.Cert()
    assert c.PemFileToDerFile(str(d / "c.pem"), str(tmp_path / "out.der"))
    assert (tmp_path / "out.der").read_bytes() == (d / "c.der").read_bytes()
    headers = "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: X\n\nAAEC\n-----END RSA PRIVATE KEY-----\n"
    (tmp_path / "h.pem").write_text(headers)
    assert c.PemFileToDerFile(str(tmp_path / "h.pem"), str(tmp_path / "h.der"))
    assert (tmp_path / "h.der").read_bytes() == b"\x00\x01\x02"
    # A file that is not PEM writes nothing, and the call says so.
    (tmp_path / "plain.txt").write_text("hello")
    assert not c.PemFileToDerFile(str(tmp_path / "plain.txt"), str(tmp_path / "plain.der"))
    assert not (tmp_path / "plain.der").exists()


def test_revoked_is_not_determined(sample):
    d, ref = sample
    c = varnok2.Cert()
    assert c.LoadFromFile(str(d / "c.pem"))
    assert c.Revoked is False
    assert "not determined" in c.LastErrorText
    assert c.CheckRevoked() == -1


def test_loads_by_name_serial_and_thumbprint_search_the_system_bundle(sample):
    d, ref = sample
    c = varnok2.Cert()
    assert c.LoadByCommonName("ISRG Root X1"), c.LastErrorText
    assert c.Sha1Thumbprint == ref.fingerprint(hashes.SHA1()).hex().upper()
    thumb = c.Sha1Thumbprint
    t = varnok2.Cert()
    assert t.LoadByThumbprint(thumb.lower(), "hex") and t.SubjectCN == "ISRG Root X1"
    assert t.LoadByThumbprint(ref.fingerprint(hashes.MD5()).hex(), "hex") and t.SubjectCN == "ISRG Root X1"
    s = varnok2.Cert()
    assert s.LoadByIssuerAndSerialNumber("ISRG Root X1", "%X" % ref.serial_number)
    assert s.Sha1Thumbprint == thumb
    # A hash of the wrong size changes nothing.
    assert not s.LoadByThumbprint("00" * 19, "hex")
    assert "Hash must be 16 bytes (md5) or 20 bytes (sha1)" in s.LastErrorText
    assert s.Sha1Thumbprint == thumb
    assert not s.LoadByCommonName("No Such Root Anywhere")
    assert "Failed to find certificate." in s.LastErrorText
    assert s.SubjectDN == ""


def test_empty_pkcs7_bundle_fails(tmp_path):
    out = tmp_path / "empty.p7b"
    subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-outform", "DER", "-out", str(out)], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    c = varnok2.Cert()
    assert not c.LoadFromFile(str(out))
    assert c.LastMethodSuccess is False


def test_threads_verify_roots_side_by_side():
    import threading
    errors = []

    def work(offset):
        for pem in PEMS[offset::8]:
            c = varnok2.Cert()
            if not c.LoadPem(pem):
                errors.append("load")
            elif c.SelfSigned and not c.Expired and not c.VerifySignature():
                errors.append(c.SubjectDN)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
