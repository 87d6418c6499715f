"""National signature formats the verifier recognises: DTE documents of the Chilean tax authority
(each DTE signed on its own, then put in an envelope that declares more namespaces) and DigiDoc
containers (SignedInfo canonicalised without namespace declarations)."""
import base64
import hashlib
import hmac
import re
import shutil
import subprocess

import pytest
from lxml import etree

import varnok2

DS = "http://www.w3.org/2000/09/xmldsig#"
HMAC_KEY = b"0123456789abcdef0123456789abcdef"
C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
SIG_TMPL = ('<Signature xmlns="%s"><SignedInfo><CanonicalizationMethod Algorithm="%s"/>'
            '<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#hmac-sha1"/>'
            '<Reference URI="#F1T33"><DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/>'
            '<DigestValue/></Reference></SignedInfo><SignatureValue/></Signature>') % (DS, C14N)


def verify(text):
    d = varnok2.XmlDSig()
    assert d.LoadSignature(text), d.LastErrorText
    assert d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    return d.VerifySignature(True), d.LastErrorText


@pytest.mark.skipif(shutil.which("xmlsec1") is None, reason="needs xmlsec1")
@pytest.mark.parametrize("ns,verifies", [("http://www.sii.cl/SiiDte", True), ("urn:example:dte", False)])
def test_dte_signed_alone_verifies_inside_its_envelope(tmp_path, ns, verifies):
    key = tmp_path / "k"
    key.write_bytes(HMAC_KEY)
    alone = ('<DTE xmlns="%s" version="1.0"><Documento ID="F1T33"><Encabezado><Folio>33</Folio></Encabezado>'
             '</Documento>%s</DTE>') % (ns, SIG_TMPL)
    src = tmp_path / "dte.xml"
    src.write_text(alone)
    out = tmp_path / "signed.xml"
    r = subprocess.run(["xmlsec1", "--sign", "--hmackey", str(key), "--id-attr:ID", "Documento", "--output",
                        str(out), str(src)], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr.decode()
    signed = re.sub(r"^<\?xml[^>]*>\s*", "", out.read_text())
    assert verify(signed)[0]
    # The envelope declares a namespace that the DTE's inclusive canonical form would otherwise take in.
    envelope = ('<?xml version="1.0"?>\n<EnvioDTE xmlns="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                'version="1.0"><SetDTE ID="SetDoc">%s</SetDTE></EnvioDTE>') % (ns, signed)
    ok, err = verify(envelope)
    assert ok is verifies, err
    if verifies:
        assert not verify(envelope.replace("<Folio>33<", "<Folio>34<"))[0]


def digidoc(fmt):
    doc = ('<SignedDoc xmlns="http://www.sk.ee/DigiDoc/v1.3.0#" format="%s" version="1.3">'
           '<DataFile ContentType="EMBEDDED_BASE64" Filename="a.txt" Id="D0">aGVsbG8=</DataFile>'
           '<Signature xmlns="%s" Id="S0"><SignedInfo><CanonicalizationMethod Algorithm="%s"/>'
           '<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#hmac-sha1"/>'
           '<Reference URI="#D0"><DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/>'
           '<DigestValue>@D@</DigestValue></Reference></SignedInfo><SignatureValue>@S@</SignatureValue>'
           '</Signature></SignedDoc>') % (fmt, DS, C14N)
    root = etree.fromstring(doc.encode())
    data = root.find("{http://www.sk.ee/DigiDoc/v1.3.0#}DataFile")
    digest = base64.b64encode(hashlib.sha1(etree.tostring(data, method="c14n")).digest()).decode()
    doc = doc.replace("@D@", digest)
    si = etree.fromstring(doc.encode()).find("{%s}Signature/{%s}SignedInfo" % (DS, DS))
    # The container's signers canonicalise SignedInfo with no namespace declarations at all.
    canon = re.sub(rb' xmlns(:\w+)?="[^"]*"', b"", etree.tostring(si, method="c14n"))
    value = base64.b64encode(hmac.new(HMAC_KEY, canon, hashlib.sha1).digest()).decode()
    return doc.replace("@S@", value)


def test_digidoc_signed_info_without_namespaces():
    ok, err = verify(digidoc("SK-XML"))
    assert ok, err
    # The same bytes in a document that is not such a container do not verify.
    assert not verify(digidoc("OTHER-XML"))[0]


@pytest.mark.skipif(shutil.which("xmlsec1") is None, reason="needs xmlsec1")
@pytest.mark.parametrize("profile,title", [("urn:sunat:names:specification:ubl:peru:schema:xsd:Invoice-2", "T=Boss"),
                                           ("urn:example:invoice", "Title=Boss")])
def test_peruvian_ubl_is_signed_inclusively_with_short_titles(tmp_path, profile, title):
    key, crt = tmp_path / "k.pem", tmp_path / "c.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(crt),
                    "-subj", "/C=PE/title=Boss/CN=peru", "-days", "2"], check=True, capture_output=True, timeout=60)
    doc = ('<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:x="urn:x">'
           '<x:Profile>%s</x:Profile><x:ID>F001-1</x:ID></Invoice>') % profile
    g = varnok2.XmlDSigGen()
    pk = varnok2.PrivateKey()
    assert pk.LoadAnyFormatFile(str(key), ""), pk.LastErrorText
    assert g.SetPrivateKey(pk)
    cert = varnok2.Cert()
    assert cert.LoadFromFile(str(crt))
    assert g.SetX509Cert(cert, 0)
    g.KeyInfoType = "X509Data"
    g.X509Type = "Certificate,SubjectName"
    g.SignedInfoCanonAlg = "EXCL_C14N"
    g.SigLocation = "Invoice"
    g.AddSameDocRef("", "sha256", "EXCL_C14N", "", "")
    out = g.CreateXmlDSig(doc)
    assert g.LastMethodSuccess, g.LastErrorText
    peru = "sunat" in profile
    assert ("xml-exc-c14n" in out) is not peru
    assert re.search(r"<(?:ds:)?X509SubjectName>([^<]*)<", out).group(1).find(title) >= 0
    f = tmp_path / "signed.xml"
    f.write_text(out)
    r = subprocess.run(["xmlsec1", "--verify", "--trusted-pem", str(crt), str(f)], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr.decode()
