"""Whom a verified XML signature names when no key is set: the key a document carries proves
nothing until its certificate is judged. GetCerts lists the certificate whose key verified first;
judged against the trusted CA it gives xmlsec1 --trusted-pem's verdict on the same document.
With a trusted key set, only that key verifies."""
import shutil
import subprocess

import pytest
import varnok2

from pkcs import signer_pki as sp

pytestmark = pytest.mark.skipif(shutil.which("xmlsec1") is None, reason="needs xmlsec1")

TEMPLATE = (
    '<?xml version="1.0"?>\n<doc><data>pay 10</data><Signature xmlns="http://www.w3.org/2000/09/xmldsig#">'
    '<SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
    '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><Reference URI="">'
    '<Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></Transforms>'
    '<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo>'
    '<SignatureValue/><KeyInfo>%s</KeyInfo></Signature></doc>\n')


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return sp.SignerPki(str(tmp_path_factory.mktemp("xml-signers")), rsa=True, shapes=["alice"])


@pytest.fixture
def trusted_ca(pki):
    with sp.trusting(pki.ca):
        yield


def b64cert(pki, name):
    return "".join(line for line in open(pki.path(name + ".pem")).read().splitlines() if "-----" not in line)


def xmlsec_sign(pki, signer, keyinfo, extra_certs=()):
    """xmlsec1's signature by signer with the KeyInfo template; extra_certs are put into
    X509Data afterwards (KeyInfo is not signed)."""
    src, out = pki.path("tmpl.xml"), pki.path("signed.xml")
    with open(src, "w") as f:
        f.write(TEMPLATE % keyinfo)
    sp.ok("xmlsec1", "--sign", "--privkey-pem", "%s,%s" % (pki.path(signer + ".key"), pki.path(signer + ".pem")),
          "--output", out, src)
    text = open(out).read()
    for name in extra_certs:
        cert = "<X509Certificate>%s</X509Certificate>" % b64cert(pki, name)
        text = text.replace("<X509Data>", "<X509Data>" + cert, 1) if "<X509Data>" in text else \
            text.replace("</KeyInfo>", "<X509Data>%s</X509Data></KeyInfo>" % cert, 1)
    return text


def xmlsec_accepts(pki, text, vault=()):
    """xmlsec1's verdict with the CA trusted; vault: certificates it may find the signer among."""
    path = pki.path("check.xml")
    with open(path, "w") as f:
        f.write(text)
    untrusted = sum((["--untrusted-pem", pki.path(n + ".pem")] for n in vault), [])
    return subprocess.run(["xmlsec1", "--verify", "--trusted-pem", pki.ca, *untrusted, path], capture_output=True,
                          timeout=30).returncode == 0


def ours(text, key_pem=None, vault=()):
    """(verified, the certificates GetCerts lists)."""
    d = varnok2.XmlDSig()
    assert d.LoadSignature(text), d.LastErrorText
    if vault:
        v = varnok2.XmlCertVault()
        for n in vault:
            assert v.AddCertFile(n), v.LastErrorText
        assert d.UseCertVault(v), d.LastErrorText
    if key_pem:
        c = varnok2.Cert()
        assert c.LoadFromFile(key_pem)
        assert d.SetPublicKey(c.ExportPublicKey())
    ok = d.VerifySignature(True)
    sa = varnok2.StringArray()
    d.GetCerts(sa)
    return ok, [sa.GetString(i) for i in range(sa.Count)]


def judged(b64):
    """The certificate judged with the trusted roots."""
    c = varnok2.Cert()
    assert c.LoadFromBase64(b64), c.LastErrorText
    return c.VerifySignature()


# name: (signer, KeyInfo template, certificates added to X509Data, verifies here, listed first)
ROWS = {
    "trusted-certificate": ("alice", "<X509Data/>", (), True, "alice"),
    "forger-self-signed-certificate": ("forger", "<X509Data/>", (), True, "forger"),
    "forger-lists-the-trusted-certificate-too": ("forger", "<X509Data/>", ("alice",), True, "forger"),
    "trusted-signer-lists-the-forger-too": ("alice", "<X509Data/>", ("forger",), True, "alice"),
    # A bare key: nothing to judge (xmlsec1 takes it without a trust step).
    "forger-key-value": ("forger", "<KeyValue/>", (), True, None),
    # A bare key beside someone else's certificate is not used (xmlsec1 takes the key).
    "forger-key-value-beside-the-trusted-certificate": ("forger", "<KeyValue/>", ("alice",), False, "alice"),
    "trusted-key-value-beside-its-certificate": ("alice", "<KeyValue/>", ("alice",), True, "alice"),
}


@pytest.mark.parametrize("row", sorted(ROWS))
def test_embedded_keys_are_judged_by_their_certificate(pki, trusted_ca, row):
    signer, keyinfo, extra, verifies, first = ROWS[row]
    text = xmlsec_sign(pki, signer, keyinfo, extra)
    ok, certs = ours(text)
    assert ok == verifies
    if first is None:
        assert certs == []
    else:
        assert certs[0] == b64cert(pki, first)
        assert sorted(certs) == sorted({b64cert(pki, n) for n in ((signer,) if "X509" in keyinfo else ()) + extra})
    theirs = xmlsec_accepts(pki, text)
    if "key-value" not in row:
        # Verified, and the certificate of the key that verified trusted: xmlsec1's verdict.
        assert (ok and judged(certs[0])) == theirs


def issuer_serial(pki, name):
    """An X509Data naming the certificate by its issuer and serial number."""
    from cryptography import x509
    c = x509.load_pem_x509_certificate(open(pki.path(name + ".pem"), "rb").read())
    return ("<X509Data><X509IssuerSerial><X509IssuerName>%s</X509IssuerName><X509SerialNumber>%d"
            "</X509SerialNumber></X509IssuerSerial></X509Data>" % (c.issuer.rfc4514_string(), c.serial_number))


# name: (signer, KeyInfo template, certificates added to X509Data, X509Data naming a certificate
# by issuer and serial added to KeyInfo, the vault's certificates, verifies here, listed first)
VAULT_ROWS = {
    "trusted-signer-named-by-issuer-serial": ("alice", "<X509Data><X509IssuerSerial/></X509Data>", (), None,
                                              ("alice",), True, "alice"),
    # The vault's certificate signed: it is the one to judge, not the certificate KeyInfo carries.
    "vault-signer-beside-the-trusted-certificate": ("forger", "<X509Data><X509IssuerSerial/></X509Data>",
                                                    ("alice",), None, ("forger",), True, "forger"),
    # A bare key beside a certificate KeyInfo names in the vault is not used, as beside one it carries.
    "forger-key-value-beside-a-trusted-issuer-serial": ("forger", "<KeyValue/>", (), "alice", ("alice",), False,
                                                        "alice"),
}


@pytest.mark.parametrize("row", sorted(VAULT_ROWS))
def test_vault_certificates_are_judged_as_the_ones_keyinfo_carries(pki, trusted_ca, row):
    signer, keyinfo, extra, named, vault, verifies, first = VAULT_ROWS[row]
    text = xmlsec_sign(pki, signer, keyinfo, extra)
    if named:
        text = text.replace("</KeyInfo>", issuer_serial(pki, named) + "</KeyInfo>", 1)
    ok, certs = ours(text, vault=[pki.path(n + ".pem") for n in vault])
    assert ok == verifies
    assert certs and certs[0] == b64cert(pki, first)
    if "key-value" not in row:
        assert (ok and judged(certs[0])) == xmlsec_accepts(pki, text, vault)


@pytest.mark.parametrize("signer", ["alice", "forger"])
def test_a_trusted_key_set_verifies_only_its_signer(pki, signer):
    text = xmlsec_sign(pki, signer, "<X509Data/>")
    ok, _ = ours(text, key_pem=pki.path("alice.pem"))
    assert ok == (signer == "alice")
    assert xmlsec_accepts(pki, text) == (signer == "alice")
