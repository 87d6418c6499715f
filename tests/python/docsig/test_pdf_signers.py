"""Whom a verified PDF signature vouches for: a CMS message with two signers in every
combination of valid, broken and a forger's self-signed, and signers of each key usage and
extended key usage shape, against openssl cms -verify on the same message and pdfsig on the
same file (pdfsig judges the message's first SignerInfo alone)."""
import os
import shutil
import subprocess

import pytest

import pdf_helpers  # noqa: E402

if pdf_helpers.SANITIZED:
    pytest.skip(pdf_helpers.SKIP_PIKEPDF, allow_module_level=True)
pytest.importorskip("pikepdf")
if not shutil.which("pdfsig") or not shutil.which("certutil"):
    pytest.skip("pdfsig and certutil are needed", allow_module_level=True)

import pdf_helpers as h  # noqa: E402
import pdf_sign as s  # noqa: E402
from pkcs import signer_pki as sp  # noqa: E402


class Setup:
    def __init__(self, d):
        self.pki = sp.SignerPki(d)
        self.db = os.path.join(d, "nss")
        os.mkdir(self.db)
        s.run("certutil", "-N", "-d", "sql:" + self.db, "--empty-password")
        s.run("certutil", "-A", "-d", "sql:" + self.db, "-n", "ca", "-t", "CT,C,C", "-i", self.pki.ca)
        path = os.path.join(d, "plain.pdf")
        h.make_rich_pdf(path)
        self.plain = open(path, "rb").read()
        self.d = d

    def signed(self, signers, broken=()):
        """The PDF signed by the signers (broken: those whose signature is broken), and the CMS
        message with the bytes it covers."""
        seen = {}

        def sign(data):
            der = self.pki.sign(signers, content=data)
            for b in broken:
                der = sp.break_signature(der, self.pki.path(b + ".pem"))
            seen["cms"], seen["data"] = der, data
            return der
        out = s.add_signature(self.plain, sign)
        path = os.path.join(self.d, "-".join(signers) + "-" + "-".join(broken) + ".pdf")
        with open(path, "wb") as f:
            f.write(out)
        return path, seen["cms"], seen["data"]

    def pdfsig(self, path):
        (report,) = s.pdfsig_report(path, self.db)
        return report


@pytest.fixture(scope="module")
def setup(tmp_path_factory):
    return Setup(str(tmp_path_factory.mktemp("pdf-signers")))


@pytest.fixture
def trusted_ca(setup):
    s.activate(setup.pki.ca)
    yield
    s.activate()


PAIRS = {
    "one-valid": (["alice"], []),
    "both-valid": (["alice", "bob"], []),
    "first-broken": (["alice", "bob"], ["alice"]),
    "second-broken": (["alice", "bob"], ["bob"]),
    "trusted-broken-beside-forger": (["alice", "forger"], ["alice"]),
    "forger-beside-trusted-broken": (["forger", "alice"], ["alice"]),
    "trusted-and-forger-valid": (["alice", "forger"], []),
    "forger-alone": (["forger"], []),
}


@pytest.mark.parametrize("row", sorted(PAIRS))
def test_two_signers_every_combination(setup, trusted_ca, row):
    signers, broken = PAIRS[row]
    path, cms, data = setup.signed(signers, broken)
    sigs_good = setup.pki.openssl_verifies(cms, data, trust=False)
    accepted = setup.pki.openssl_verifies(cms, data)
    assert sigs_good == (not broken)
    ok, j, p = s.verify(path)
    assert ok == j.BoolOf("validated") == sigs_good, p.LastErrorText
    # Trust is that of every signer whose signature verified, and none without one.
    assert j.BoolOf("pdfSignature.trust.rootTrusted") == accepted == (sigs_good and "forger" not in signers)
    # A self-signed forger's chain reaches a root: its own.
    assert j.BoolOf("pdfSignature.trust.reachesRoot") == sigs_good
    theirs = setup.pdfsig(path)
    if not theirs["valid"]:
        assert not ok
    if len(signers) == 1:
        assert (theirs["valid"], theirs["trusted"]) == (ok, accepted)


# name: fit for signing a PDF
SHAPE_FIT = {
    "ku-absent": True, "ku-digital-signature": True, "ku-non-repudiation": True,
    "ku-key-encipherment": False, "ku-key-agreement": False, "eku-email": True, "eku-email-and-server": True,
    "eku-server": False, "eku-code-signing": False, "eku-any": True, "eku-document-signing": True,
    "eku-adobe-authentic-documents": True,
}
# pdfsig (NSS's e-mail signer usage) takes emailProtection alone; anyExtendedKeyUsage, RFC 9336
# documentSigning and Adobe's Authentic Documents purpose are the document signers' purposes.
DOCUMENT_PURPOSES = {"eku-any", "eku-document-signing", "eku-adobe-authentic-documents"}


@pytest.mark.parametrize("shape", sorted(SHAPE_FIT))
def test_signer_key_usage_shapes(setup, trusted_ca, shape):
    path, _, _ = setup.signed([shape])
    fit = SHAPE_FIT[shape]
    theirs = setup.pdfsig(path)
    assert theirs["valid"]
    assert theirs["trusted"] == (fit and shape not in DOCUMENT_PURPOSES)
    ok, j, p = s.verify(path)
    assert ok == j.BoolOf("validated") == fit, p.LastErrorText
    assert j.BoolOf("pdfSignature.trust.rootTrusted") == fit
    if not fit:
        assert "signer's" in p.LastErrorText


def test_openssl_verdicts_on_the_message(setup):
    # The message itself: openssl refuses the broken signer wherever it stands.
    for signers, broken in (["alice", "forger"], ["alice"]), (["forger", "alice"], ["alice"]):
        _, cms, data = setup.signed(signers, broken)
        r = subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER"], input=cms,
                           capture_output=True)
        assert r.stdout.count(b"signerInfos") == 1 and r.stdout.count(b"d.issuerAndSerialNumber") == 2
        assert not setup.pki.openssl_verifies(cms, data, trust=False)


RSA_SHAPES = ["eku-email", "eku-document-signing", "eku-server", "ku-key-encipherment"]


@pytest.fixture(scope="module")
def rsa_pki(tmp_path_factory):
    return sp.SignerPki(str(tmp_path_factory.mktemp("pdf-rsa-signers")), rsa=True, shapes=RSA_SHAPES)


@pytest.mark.parametrize("shape,broken", [(shape, False) for shape in RSA_SHAPES] + [("eku-email", True)])
def test_rsa_sha1_signer_shapes(setup, rsa_pki, shape, broken):
    # The /adbe.x509.rsa_sha1 form names its signer in /Cert: fit for signing documents, its
    # signature verified, or neither validated nor trusted.
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    key = serialization.load_pem_private_key(open(rsa_pki.path(shape + ".key"), "rb").read(), None)
    cert = x509.load_pem_x509_certificate(open(rsa_pki.path(shape + ".pem"), "rb").read())
    sign = s.rsa_sha1_signer(key)

    def signer(data):
        out = bytearray(sign(data))
        if broken:
            out[len(out) // 2] ^= 1
        return bytes(out)
    signed = s.add_signature(setup.plain, signer, subfilter=b"/adbe.x509.rsa_sha1",
                             cert=cert.public_bytes(serialization.Encoding.DER))
    s.activate(rsa_pki.ca)
    try:
        ok, j, p = s.verify(signed)
    finally:
        s.activate()
    fit = SHAPE_FIT[shape] and not broken
    assert ok == j.BoolOf("validated") == fit, p.LastErrorText
    assert j.BoolOf("pdfSignature.trust.rootTrusted") == fit
