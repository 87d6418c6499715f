"""XPath and XPath Filter 2.0 transforms: the UBL and ebXML forms that XmlDSigGen writes, checked
by xmlsec1 (which evaluates XPath itself), and xmlsec1-signed templates with other forms checked by
XmlDSig; forms that are not evaluated are refused."""
import shutil
import subprocess

import pytest

import varnok2

pytestmark = pytest.mark.skipif(shutil.which("xmlsec1") is None, reason="needs xmlsec1")

DS = "http://www.w3.org/2000/09/xmldsig#"
HMAC_KEY = b"0123456789abcdef0123456789abcdef"
UBL_NS = ('xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" '
          'xmlns:ext="urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2" '
          'xmlns:sig="urn:oasis:names:specification:ubl:schema:xsd:CommonSignatureComponents-2" '
          'xmlns:sac="urn:oasis:names:specification:ubl:schema:xsd:SignatureAggregateComponents-2" '
          'xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"')
UBL_DOC = (f'<?xml version="1.0"?>\n<Invoice {UBL_NS}>\n<ext:UBLExtensions><ext:UBLExtension><ext:ExtensionContent>'
           '<sig:UBLDocumentSignatures><sac:SignatureInformation><cbc:ID>SI-1</cbc:ID></sac:SignatureInformation>'
           '</sig:UBLDocumentSignatures></ext:ExtensionContent></ext:UBLExtension></ext:UBLExtensions>\n'
           '<cbc:ID>INV-1</cbc:ID>\n<cbc:Note>total 10.00</cbc:Note>\n</Invoice>\n')
UBL_LOC = "Invoice|ext:UBLExtensions|ext:UBLExtension|ext:ExtensionContent|sig:UBLDocumentSignatures|sac:SignatureInformation"
SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
EBXML_DOC = (f'<SOAP-ENV:Envelope xmlns:SOAP-ENV="{SOAP}" xmlns:eb="urn:eb">'
             '<SOAP-ENV:Header><eb:MessageHeader>m1</eb:MessageHeader>'
             '<eb:AckRequested SOAP-ENV:actor="urn:oasis:names:tc:ebxml-msg:actor:nextMSH">hop</eb:AckRequested>'
             '<eb:Via SOAP-ENV:actor="http://schemas.xmlsoap.org/soap/actor/next">via</eb:Via>'
             '</SOAP-ENV:Header><SOAP-ENV:Body><eb:Manifest>body</eb:Manifest></SOAP-ENV:Body></SOAP-ENV:Envelope>')


def run(args):
    return subprocess.run(args, capture_output=True, timeout=30)


@pytest.fixture
def hmac_file(tmp_path):
    f = tmp_path / "hmac.key"
    f.write_bytes(HMAC_KEY)
    return str(f)


def xmlsec_ok(tmp_path, hmac_file, text):
    f = tmp_path / "signed.xml"
    f.write_text(text)
    r = run(["xmlsec1", "--verify", "--hmackey", hmac_file, str(f)])
    return r.returncode == 0


def ours_ok(text):
    d = varnok2.XmlDSig()
    assert d.LoadSignature(text), d.LastErrorText
    assert d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    return d.VerifySignature(True), d.LastErrorText


def sign(doc, behaviours, location):
    g = varnok2.XmlDSigGen()
    assert g.SetHmacKey(HMAC_KEY.decode(), "ascii")
    g.KeyInfoType = "None"
    g.SigLocation = location
    g.Behaviors = behaviours
    g.AddSameDocRef("", "sha256", "C14N", "", "")
    out = g.CreateXmlDSig(doc)
    assert g.LastMethodSuccess, g.LastErrorText
    return out


# (behaviours, document, location, text changed inside what the transform leaves out, text changed
# in what it keeps)
WRITTEN = [
    ("UBLDocumentSignatures", UBL_DOC, UBL_LOC, ("SI-1", "SI-2"), ("total 10.00", "total 99.00")),
    ("ebXmlTransform", EBXML_DOC, "SOAP-ENV:Envelope|SOAP-ENV:Header", (">hop<", ">hop2<"), (">m1<", ">m2<")),
    ("ebXmlTransform", EBXML_DOC, "SOAP-ENV:Envelope|SOAP-ENV:Header", (">via<", ">via2<"), (">body<", ">b<")),
]


@pytest.mark.parametrize("behaviours,doc,location,outside,inside", WRITTEN)
def test_written_transforms_are_evaluated_as_xmlsec1_does(tmp_path, hmac_file, behaviours, doc, location, outside,
                                                          inside):
    out = sign(doc, behaviours, location)
    assert "REC-xpath" in out
    if behaviours == "UBLDocumentSignatures":
        assert "enveloped-signature" not in out and "&gt; count(" in out
    else:
        assert "enveloped-signature" in out and "SOAP-ENV:actor=" in out
    assert xmlsec_ok(tmp_path, hmac_file, out)
    ok, err = ours_ok(out)
    assert ok, err
    # What the transform leaves out may change; what it keeps may not.
    changed = out.replace(*outside)
    assert changed != out
    assert xmlsec_ok(tmp_path, hmac_file, changed)
    assert ours_ok(changed)[0]
    changed = out.replace(*inside)
    assert changed != out
    assert not xmlsec_ok(tmp_path, hmac_file, changed)
    assert not ours_ok(changed)[0]


def test_ubl_xpath_is_in_the_signature_namespace_with_a_prefix(tmp_path, hmac_file):
    g = varnok2.XmlDSigGen()
    assert g.SetHmacKey(HMAC_KEY.decode(), "ascii")
    g.KeyInfoType = "None"
    g.SigNamespacePrefix = "ds"
    g.SigLocation = UBL_LOC
    g.Behaviors = "UBLDocumentSignatures"
    g.AddSameDocRef("", "sha256", "C14N", "", "")
    out = g.CreateXmlDSig(UBL_DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    assert "<ds:XPath>count(" in out
    assert xmlsec_ok(tmp_path, hmac_file, out)
    assert ours_ok(out)[0]


def test_ubl_transform_needs_the_signature_inside_the_document():
    g = varnok2.XmlDSigGen()
    assert g.SetHmacKey(HMAC_KEY.decode(), "ascii")
    g.KeyInfoType = "None"
    g.Behaviors = "UBLDocumentSignatures"
    g.SigLocation = "Invoice"
    g.SigLocationMod = 2  # before the document element: no UBL container around it
    g.AddSameDocRef("", "sha256", "C14N", "", "")
    g.CreateXmlDSig(UBL_DOC)
    assert not g.LastMethodSuccess


TEMPLATE = ('<d:doc xmlns:d="urn:d"><d:keep>k1</d:keep><d:skip>s1</d:skip><d:box><d:skip>s2</d:skip></d:box>'
            '<ds:Signature xmlns:ds="{ds}"><ds:SignedInfo>'
            '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
            '<ds:SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#hmac-sha1"/>'
            '<ds:Reference URI=""><ds:Transforms>{transforms}</ds:Transforms>'
            '<ds:DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><ds:DigestValue/></ds:Reference>'
            '</ds:SignedInfo><ds:SignatureValue/></ds:Signature></d:doc>')
XP1 = '<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116"><ds:XPath>{}</ds:XPath></ds:Transform>'
F2 = "http://www.w3.org/2002/06/xmldsig-filter2"
XP2 = '<ds:Transform Algorithm="' + F2 + '">{}</ds:Transform>'
F2X = '<f:XPath xmlns:f="' + F2 + '" Filter="{}">{}</f:XPath>'

# (transforms, whether each skip element is left out: s1, s2)
EVALUATED = [
    (XP1.format("not(ancestor-or-self::ds:Signature)"), False, False),
    (XP1.format("not(ancestor-or-self::ds:Signature | ancestor-or-self::d:skip)"), True, True),
    (XP1.format("not(ancestor-or-self::ds:Signature | ancestor-or-self::d:box)"), False, True),
    (XP1.format("not(ancestor-or-self::node()[@d:gone='y'] | ancestor-or-self::ds:Signature)"), False, False),
    (XP2.format(F2X.format("subtract", "/descendant::ds:Signature")), False, False),
    (XP2.format(F2X.format("subtract", "here()/ancestor::ds:Signature[1]")), False, False),
    (XP2.format(F2X.format("subtract", "/descendant::ds:Signature | //d:box/d:skip")), False, True),
    (XP2.format(F2X.format("subtract", "/descendant::ds:Signature") + F2X.format("subtract", "/d:doc/child::d:skip")),
     True, False),
]


@pytest.mark.parametrize("transforms,s1_out,s2_out", EVALUATED)
def test_xmlsec1_signed_xpath_forms_verify(tmp_path, hmac_file, transforms, s1_out, s2_out):
    tmpl = tmp_path / "tmpl.xml"
    tmpl.write_text(TEMPLATE.format(ds=DS, transforms=transforms))
    signed = tmp_path / "out.xml"
    r = run(["xmlsec1", "--sign", "--hmackey", hmac_file, "--output", str(signed), str(tmpl)])
    assert r.returncode == 0, r.stderr.decode()
    text = signed.read_text()
    ok, err = ours_ok(text)
    assert ok, err
    assert ours_ok(text.replace(">k1<", ">k2<"))[0] is False
    assert ours_ok(text.replace(">s1<", ">s9<"))[0] is s1_out
    assert ours_ok(text.replace(">s2<", ">s9<"))[0] is s2_out


REFUSED = [
    XP1.format("ancestor-or-self::d:keep"),
    XP1.format("not(ancestor-or-self::ds:Signature) and not(self::text())"),
    XP1.format("not(ancestor-or-self::undeclared:Signature)"),
    XP2.format(F2X.format("intersect", "/")),
    XP2.format(F2X.format("subtract", "/descendant::ds:Signature[position()=1]")),
    XP2.format(F2X.format("subtract", "id('x')")),
]


@pytest.mark.parametrize("transforms", REFUSED)
def test_forms_that_are_not_evaluated_are_refused(tmp_path, hmac_file, transforms):
    tmpl = tmp_path / "tmpl.xml"
    tmpl.write_text(TEMPLATE.format(ds=DS, transforms=transforms))
    signed = tmp_path / "out.xml"
    r = run(["xmlsec1", "--sign", "--hmackey", hmac_file, "--output", str(signed), str(tmpl)])
    text = signed.read_text() if r.returncode == 0 else TEMPLATE.format(ds=DS, transforms=transforms)
    ok, err = ours_ok(text)
    assert not ok
    assert "Unsupported transform." in err
