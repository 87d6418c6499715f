"""XmlDSigGen: signatures checked by xmlsec1 (RSA-PSS, which xmlsec1 lacks, by python3-cryptography
over lxml's canonical SignedInfo), and XAdES properties checked with openssl."""
import base64
import datetime
import hashlib
import re
import shutil
import subprocess

import pytest
from lxml import etree

import varnok2

pytestmark = pytest.mark.skipif(shutil.which("xmlsec1") is None, reason="needs xmlsec1")

DS = "http://www.w3.org/2000/09/xmldsig#"
XADES = "http://uri.etsi.org/01903/v1.3.2#"
DOC = ('<?xml version="1.0"?>\n<doc xmlns="urn:d" xmlns:x="urn:x">\n  <data Id="d1" x:a="1">hello</data>\n'
       '  <other Id="d2"><x:i>two</x:i></other>\n</doc>\n')
HMAC_KEY = b"0123456789abcdef0123456789abcdef"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=30, **kw)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("genkeys")
    k = {}
    for name, alg in (("rsa", ["-newkey", "rsa:2048"]),
                      ("p256", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]),
                      ("p384", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"])):
        key, crt, pub = d / (name + ".pem"), d / (name + ".crt"), d / (name + ".pub")
        run(["openssl", "req", "-x509", *alg, "-nodes", "-keyout", str(key), "-out", str(crt),
             "-subj", "/C=DE/O=Test Org/CN=" + name, "-days", "2"], check=True)
        run(["openssl", "pkey", "-in", str(key), "-pubout", "-out", str(pub)], check=True)
        k[name] = (str(key), str(crt), str(pub))
    (d / "hmac.key").write_bytes(HMAC_KEY)
    k["hmac"] = str(d / "hmac.key")
    k["dir"] = d
    return k


def gen_for(keys, name, key_info="KeyValue"):
    g = varnok2.XmlDSigGen()
    if name == "hmac":
        assert g.SetHmacKey(HMAC_KEY.decode(), "ascii")
        g.KeyInfoType = "None"
        return g
    pk = varnok2.PrivateKey()
    assert pk.LoadAnyFormatFile(keys[name][0], ""), pk.LastErrorText
    assert g.SetPrivateKey(pk)
    cert = varnok2.Cert()
    assert cert.LoadFromFile(keys[name][1])
    assert g.SetX509Cert(cert, 0)
    g.KeyInfoType = key_info
    return g


def xmlsec_verify(keys, tmp_path, text, name, key_info, extra=()):
    f = tmp_path / "signed.xml"
    f.write_text(text)
    if name == "hmac":
        cred = ["--hmackey", keys["hmac"]]
    elif key_info == "X509Data":
        cred = ["--trusted-pem", keys[name][1]]
    else:
        cred = ["--pubkey-pem", keys[name][2]]
    r = run(["xmlsec1", "--verify", *cred, "--id-attr:Id", "data", "--id-attr:Id", "other", *extra, str(f)])
    return r.returncode == 0, r.stderr.decode()


def add_refs(g, form):
    if form == "enveloped":
        g.SigLocation = "doc"
        g.AddSameDocRef("", "sha256", "EXCL_C14N", "", "")
    elif form == "id":
        g.SigLocation = "doc|other"
        g.SigLocationMod = 1
        g.AddSameDocRef("d1", "sha256", "C14N", "", "")
        g.AddSameDocRef("d2", "sha384", "EXCL_C14N", "x", "")
    elif form == "object":
        g.SigLocation = "doc"
        g.AddObject("obj1", "<x:payload xmlns:x=\"urn:x\">abc</x:payload>", "", "")
        g.AddObjectRef("obj1", "sha256", "EXCL_C14N", "", "")
        g.AddSameDocRef("d1", "sha1", "", "", "")


ROWS = [
    ("rsa", "enveloped", "EXCL_C14N", "KeyValue"),
    ("rsa", "id", "C14N", "X509Data"),
    ("rsa", "object", "EXCL_C14N", "X509Data"),
    ("p256", "enveloped", "C14N", "KeyValue"),
    ("p256", "id", "EXCL_C14N", "X509Data"),
    ("p384", "object", "EXCL_C14N", "X509Data"),
    ("hmac", "enveloped", "EXCL_C14N", None),
    ("hmac", "object", "C14N", None),
]


@pytest.mark.parametrize("name,form,canon,key_info", ROWS)
def test_xmlsec1_verifies_what_we_sign(keys, tmp_path, name, form, canon, key_info):
    g = gen_for(keys, name, key_info or "None")
    g.SignedInfoCanonAlg = canon
    add_refs(g, form)
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    ok, err = xmlsec_verify(keys, tmp_path, out, name, key_info)
    assert ok, err + out
    d = varnok2.XmlDSig()
    assert d.LoadSignature(out)
    if name == "hmac":
        d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    assert d.VerifySignature(1), d.LastErrorText


def test_rsa_pss_checked_by_python_cryptography(keys):
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding
    g = gen_for(keys, "rsa")
    g.SigningAlg = "RSASSA-PSS"
    add_refs(g, "enveloped")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    assert "sha256-rsa-MGF1" in out
    root = etree.fromstring(out.encode())
    si = root.find(".//{%s}SignedInfo" % DS)
    canonical = etree.tostring(si, method="c14n", exclusive=True)
    sig = base64.b64decode(root.find(".//{%s}SignatureValue" % DS).text)
    pub = serialization.load_pem_public_key(open(keys["rsa"][2], "rb").read())
    pub.verify(sig, canonical, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32),
               hashes.SHA256())
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    assert d.VerifySignature(1), d.LastErrorText


def test_enveloping_signature_of_an_empty_document(keys, tmp_path):
    g = gen_for(keys, "rsa")
    g.AddObject("o1", "plain text object", "text/plain", "")
    g.AddObjectRef("o1", "sha256", "", "", "")
    out = g.CreateXmlDSig("")
    assert g.LastMethodSuccess, g.LastErrorText
    assert out.startswith('<?xml version="1.0" encoding="UTF-8"?>\r\n<ds:Signature')
    ok, err = xmlsec_verify(keys, tmp_path, out, "rsa", "KeyValue")
    assert ok, err


def test_detached_external_references(keys, tmp_path):
    f = tmp_path / "payload.bin"
    f.write_bytes(b"\x00\x01binary payload")
    g = gen_for(keys, "rsa")
    g.SigLocation = "doc"
    g.AddExternalFileRef("payload.bin", str(f), "sha256", "")
    bd = varnok2.BinData()
    bd.AppendEncoded("AAEC", "base64")
    g.AddExternalBinaryRef("bytes.bin", bd, "sha256", "")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    d.ExternalRefDirs = str(tmp_path)
    assert d.VerifyReferenceDigest(0), d.LastErrorText
    assert d.SetRefDataBd(1, bd)
    assert d.VerifySignature(1), d.LastErrorText


@pytest.mark.parametrize("mod,expect", [
    (0, '<other Id="d2"><x:i>two</x:i><ds:Signature'),
    (1, '</other><ds:Signature'),
    (2, '<ds:Signature'),
])
def test_placement_by_location(keys, mod, expect):
    g = gen_for(keys, "hmac")
    g.SigLocation = "doc|other"
    g.SigLocationMod = mod
    g.AddSameDocRef("d1", "sha256", "", "", "")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    assert expect in out
    if mod == 2:
        assert re.search(r'\n  <ds:Signature.*</ds:Signature><other', out, re.S)


def test_placement_into_an_empty_element_and_failures(keys):
    g = gen_for(keys, "hmac")
    g.SigLocation = "a|b"
    g.AddSameDocRef("", "sha256", "", "", "")
    out = g.CreateXmlDSig('<a><b x="1"/></a>')
    assert g.LastMethodSuccess, g.LastErrorText
    assert out.startswith('<a><b x="1"><ds:Signature') and out.endswith("</ds:Signature></b></a>")
    g.SigLocation = "a|c"
    assert g.CreateXmlDSig('<a><b/></a>') == "" and not g.LastMethodSuccess
    assert "location of where to insert" in g.LastErrorText
    g2 = gen_for(keys, "hmac")
    g2.SigLocation = "a"
    g2.AddSameDocRef("nope", "sha256", "", "", "")
    g2.CreateXmlDSig("<a/>")
    assert "Did not find same-document Reference Id" in g2.LastErrorText


def test_property_rules():
    g = varnok2.XmlDSigGen()
    for v, want in ((3, 0), (-1, 0), (2, 2)):
        g.SigLocationMod = v
        assert g.SigLocationMod == want
    g.KeyInfoKeyName = "  name  "
    g.SigLocation = " a|b "
    assert g.KeyInfoKeyName == "name" and g.SigLocation == " a|b "
    assert g.SignedInfoCanonAlg == "EXCL_C14N" and g.SignedInfoDigestMethod == "sha256"
    assert g.KeyInfoType == "KeyValue" and g.SigNamespacePrefix == "ds"


XADES_OBJ = (
    '<xades:QualifyingProperties xmlns:xades="%s" Target="#sig1"><xades:SignedProperties Id="sp1">'
    '<xades:SignedSignatureProperties><xades:SigningTime>x</xades:SigningTime>'
    '<xades:SigningCertificateV2><xades:Cert><xades:CertDigest>'
    '<ds:DigestMethod xmlns:ds="%s" Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>'
    '<ds:DigestValue xmlns:ds="%s"></ds:DigestValue></xades:CertDigest>'
    '<xades:IssuerSerialV2></xades:IssuerSerialV2></xades:Cert></xades:SigningCertificateV2>'
    '</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>'
    % (XADES, DS, DS))


def test_xades_signing_time_and_certificate(keys, tmp_path):
    g = gen_for(keys, "rsa", "X509Data")
    g.SigId = "sig1"
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "EXCL_C14N", "", "")
    g.AddObject("", XADES_OBJ, "", "")
    g.AddObjectRef("sp1", "sha256", "EXCL_C14N", "", "http://uri.etsi.org/01903#SignedProperties")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    ok, err = xmlsec_verify(keys, tmp_path, out, "rsa", "X509Data",
                            ["--id-attr:Id", XADES + ":SignedProperties"])
    assert ok, err
    root = etree.fromstring(out.encode())
    ns = {"xades": XADES, "ds": DS}
    when = root.find(".//xades:SigningTime", ns).text
    t = datetime.datetime.strptime(when, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - t).total_seconds()) < 60
    der = run(["openssl", "x509", "-in", keys["rsa"][1], "-outform", "DER"], check=True).stdout
    assert root.find(".//xades:CertDigest/ds:DigestValue", ns).text == \
        base64.b64encode(hashlib.sha256(der).digest()).decode()
    isv2 = tmp_path / "isv2.der"
    isv2.write_bytes(base64.b64decode(root.find(".//xades:IssuerSerialV2", ns).text))
    parsed = run(["openssl", "asn1parse", "-inform", "DER", "-in", str(isv2)], check=True).stdout.decode()
    serial = run(["openssl", "x509", "-in", keys["rsa"][1], "-noout", "-serial"], check=True).stdout.decode()
    serial = serial.strip().split("=")[1].lstrip("0")
    assert "Test Org" in parsed and "cont [ 4 ]" in parsed
    assert re.search(r"INTEGER\s+:0*%s\b" % serial, parsed, re.I), parsed
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    assert d.VerifySignature(1), d.LastErrorText


def test_x509data_issuer_serial_subject_and_certificate(keys, tmp_path):
    key, crt = tmp_path / "k.pem", tmp_path / "c.crt"
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(crt),
         "-subj", "/O=Serial Org/CN=serial", "-days", "2", "-set_serial", "500"], check=True)
    g = varnok2.XmlDSigGen()
    pk = varnok2.PrivateKey()
    assert pk.LoadAnyFormatFile(str(key), "")
    cert = varnok2.Cert()
    assert cert.LoadFromFile(str(crt))
    g.SetPrivateKey(pk)
    g.SetX509Cert(cert, 0)
    g.KeyInfoType = "X509Data"
    g.X509Type = "Certificate,SubjectName,IssuerSerial"
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "", "", "")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    x509 = re.search(r"<ds:X509Data>(.*)</ds:X509Data>", out).group(1)
    order = [m.group(1) for m in re.finditer(r"<ds:(X509\w+)>", x509)]
    assert order == ["X509IssuerSerial", "X509IssuerName", "X509SerialNumber", "X509SubjectName",
                     "X509Certificate"]
    assert "<ds:X509SerialNumber>500</ds:X509SerialNumber>" in x509
    assert "serial" in re.search(r"<ds:X509SubjectName>([^<]*)<", x509).group(1)


def test_keys_never_reach_the_log(keys, tmp_path):
    secret = "S3cr3tHmacKeyNeverLogged"
    g = varnok2.XmlDSigGen()
    g.VerboseLogging = True
    g.DebugLogFilePath = str(tmp_path / "debug.log")
    assert g.SetHmacKey(secret, "ascii")
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "", "", "")
    assert g.CreateXmlDSig(DOC)
    d = varnok2.XmlDSig()
    d.VerboseLogging = True
    d.DebugLogFilePath = str(tmp_path / "debug2.log")
    d.SetHmacKey(secret, "ascii")
    forms = (secret, secret.encode().hex(), secret.encode().hex().upper(), base64.b64encode(secret.encode()).decode())
    logs = [g.LastErrorText, d.LastErrorText]
    for name in ("debug.log", "debug2.log"):
        p = tmp_path / name
        if p.exists():
            logs.append(p.read_text(errors="replace"))
    for text in logs:
        for f in forms:
            assert f not in text


def test_attribute_sorting_bug_is_emulated_and_recognised(keys, tmp_path):
    doc = '<r xmlns:a="urn:b" xmlns:b="urn:a"><e Id="e1" a:z="1" b:y="2">t</e></r>'
    g = gen_for(keys, "hmac")
    g.Behaviors = "AttributeSortingBug"
    g.SigLocation = "r"
    g.AddSameDocRef("e1", "sha256", "EXCL_C14N", "", "")
    out = g.CreateXmlDSig(doc)
    assert g.LastMethodSuccess, g.LastErrorText
    ok, _ = xmlsec_verify(keys, tmp_path, out, "hmac", None, ["--id-attr:Id", "e"])
    assert not ok  # the attribute order is not the canonical one
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    assert d.VerifySignature(1), d.LastErrorText
    assert "attribute sorting bug" in d.LastErrorText


def test_xades_issuer_entries_and_cert_chain(tmp_path):
    def ossl(*a):
        run(["openssl", *a], check=True, cwd=str(tmp_path))
    ossl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
         "-subj", "/O=Root Org/CN=root", "-days", "2")
    ossl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=leaf")
    ossl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-set_serial", "77",
         "-out", "leaf.crt", "-days", "2")
    tr = varnok2.TrustedRoots()
    root = varnok2.Cert()
    assert root.LoadFromFile(str(tmp_path / "ca.crt"))
    tr.AddCert(root)
    assert tr.Activate()
    try:
        g = varnok2.XmlDSigGen()
        pk = varnok2.PrivateKey()
        assert pk.LoadAnyFormatFile(str(tmp_path / "leaf.key"), "")
        leaf = varnok2.Cert()
        assert leaf.LoadFromFile(str(tmp_path / "leaf.crt"))
        g.SetPrivateKey(pk)
        g.SetX509Cert(leaf, 0)
        g.KeyInfoType = "X509Data"
        g.X509Type = "CertChain"
        g.SigLocation = "doc"
        g.AddSameDocRef("", "sha256", "", "", "")
        cert_xml = ('<xades:Cert><xades:CertDigest><ds:DigestMethod xmlns:ds="%s" Algorithm='
                    '"http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue xmlns:ds="%s"/>'
                    '</xades:CertDigest><xades:IssuerSerialV2/></xades:Cert>' % (DS, DS))
        qp = ('<xades:QualifyingProperties xmlns:xades="%s"><xades:SignedProperties Id="sp">'
              '<xades:SignedSignatureProperties><xades:SigningCertificateV2>%s'
              '</xades:SigningCertificateV2></xades:SignedSignatureProperties></xades:SignedProperties>'
              '</xades:QualifyingProperties>' % (XADES, cert_xml * 3))
        g.AddObject("", qp, "", "")
        g.AddObjectRef("sp", "sha256", "EXCL_C14N", "", "")
        out = g.CreateXmlDSig(DOC)
        assert g.LastMethodSuccess, g.LastErrorText
    finally:
        tr.Deactivate()
    root_xml = etree.fromstring(out.encode())
    ns = {"xades": XADES, "ds": DS}
    digests = [e.text for e in root_xml.findall(".//xades:Cert/xades:CertDigest/ds:DigestValue", ns)]
    ders = [run(["openssl", "x509", "-in", str(tmp_path / n), "-outform", "DER"], check=True).stdout
            for n in ("leaf.crt", "ca.crt", "ca.crt")]
    assert digests == [base64.b64encode(hashlib.sha256(d).digest()).decode() for d in ders]
    chain = [base64.b64decode(e.text) for e in root_xml.findall(".//ds:X509Certificate", ns)]
    assert chain == ders[:2]
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    assert d.VerifySignature(1), d.LastErrorText


def test_sb_and_bd_members_and_signed_info_only(keys):
    g = gen_for(keys, "hmac")
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "", "", "")
    sb = varnok2.StringBuilder()
    sb.Append(DOC)
    canonical = g.ConstructSignedInfo(sb)
    assert g.LastMethodSuccess and canonical.startswith('<ds:SignedInfo xmlns:ds="%s"' % DS)
    assert sb.GetAsString() == DOC
    assert g.CreateXmlDSigSb(sb)
    signed = sb.GetAsString()
    assert "<ds:SignatureValue>" in signed
    bd = varnok2.BinData()
    bd.AppendEncoded(base64.b64encode(b"\xef\xbb\xbf" + signed.encode()).decode(), "base64")
    d = varnok2.XmlDSig()
    assert d.LoadSignatureBd(bd), d.LastErrorText
    d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    d.WithComments = True
    assert d.VerifySignature(1)
    assert not d.VerifyReferenceDigest(7) and d.RefFailReason == 3
    assert d.LastMethodSuccess  # left as the call before it set it
    sb2 = varnok2.StringBuilder()
    sb2.Append(signed)
    d2 = varnok2.XmlDSig()
    assert d2.LoadSignatureSb(sb2) and d2.NumSignatures == 1
    bad = g.CreateXmlDSig("<doc><unclosed></doc>")
    assert bad == "" and not g.LastMethodSuccess


def test_behaviour_keywords(keys, tmp_path):
    doc = '<doc xmlns:ds="%s"><data Id="d1">x</data></doc>' % DS
    g = gen_for(keys, "hmac")
    g.Behaviors = "OmitAlreadyDefinedSigNamespace, IndentedSignature, EmptyTypeAttrs"
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "", "", "")
    out = g.CreateXmlDSig(doc)
    assert g.LastMethodSuccess, g.LastErrorText
    assert "<ds:Signature>" in out and 'Type=""' in out
    assert "\r\n  <ds:SignedInfo>" in out  # a one-line document gets CR LF
    ok, err = xmlsec_verify(keys, tmp_path, out, "hmac", None)
    assert ok, err
    g = gen_for(keys, "rsa", "X509Data")
    g.X509Type = "IssuerSerial"
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "", "", "")
    names = []
    for behaviours in ("", "DnReverseOrder"):
        g.Behaviors = behaviours
        out = g.CreateXmlDSig(DOC)
        names.append(re.search(r"<ds:X509IssuerName>([^<]*)<", out).group(1))
    assert names[0].startswith("CN=rsa") and names[1].startswith("C=DE"), names


@pytest.mark.parametrize("behaviours,pattern", [
    ("", r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"),
    ("LocalSigningTime", r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$"),
    ("FullLocalSigningTime", r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$"),
    ("KeepSigningTime", r"^x$"),
])
def test_signing_time_forms(keys, behaviours, pattern):
    g = gen_for(keys, "rsa", "X509Data")
    g.Behaviors = behaviours
    g.SigLocation = "doc"
    g.AddObject("", XADES_OBJ, "", "")
    g.AddObjectRef("sp1", "sha256", "EXCL_C14N", "", "")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    assert re.match(pattern, re.search(r"<xades:SigningTime>([^<]*)<", out).group(1))


@pytest.mark.parametrize("behaviours", ["TransformSignatureXPath", "TransformSubtractSignature"])
def test_signature_excluding_xpath_transforms(keys, tmp_path, behaviours):
    old = gen_for(keys, "hmac")
    old.SigLocation = "doc|data"
    old.AddSameDocRef("d1", "sha256", "", "", "")
    first = old.CreateXmlDSig(DOC)
    assert old.LastMethodSuccess
    g = gen_for(keys, "hmac")
    g.Behaviors = behaviours
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "C14N", "", "")
    out = g.CreateXmlDSig(first)
    assert g.LastMethodSuccess, g.LastErrorText
    assert ("REC-xpath" if behaviours.endswith("XPath") else "xmldsig-filter2") in out
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    assert d.NumSignatures == 2
    for given, kept in ((5, 1), (-3, 0), (1, 1)):
        d.Selector = given
        assert d.Selector == kept
    assert d.VerifySignature(1), d.LastErrorText
    # xmlsec1 evaluates the transform itself on a document with one signature.
    g.Behaviors = behaviours
    single = g.CreateXmlDSig(DOC)
    ok, err = xmlsec_verify(keys, tmp_path, single, "hmac", None)
    assert ok, err


C14N11_DOC = '<doc xmlns="urn:d" xml:lang="en" xml:id="root1"><data Id="d1">hi</data></doc>'


def test_c14n11_both_ways_with_xmlsec1(keys, tmp_path):
    g = gen_for(keys, "hmac")
    g.SignedInfoCanonAlg = "C14N_11"
    g.SigLocation = "doc"
    g.AddSameDocRef("d1", "sha256", "C14N_11", "", "")
    out = g.CreateXmlDSig(C14N11_DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    assert out.count("http://www.w3.org/2006/12/xml-c14n11") == 2
    ok, err = xmlsec_verify(keys, tmp_path, out, "hmac", None)
    assert ok, err
    c11 = "http://www.w3.org/2006/12/xml-c14n11"
    tmpl = C14N11_DOC.replace("</doc>", (
        '<Signature xmlns="%s"><SignedInfo><CanonicalizationMethod Algorithm="%s"/>'
        '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#hmac-sha256"/>'
        '<Reference URI="#d1"><Transforms><Transform Algorithm="%s"/></Transforms>'
        '<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference>'
        '</SignedInfo><SignatureValue/></Signature></doc>') % (DS, c11, c11))
    src = tmp_path / "t11.xml"
    src.write_text(tmpl)
    signed = tmp_path / "s11.xml"
    run(["xmlsec1", "--sign", "--hmackey", keys["hmac"], "--id-attr:Id", "data", "--output", str(signed),
         str(src)], check=True)
    d = varnok2.XmlDSig()
    d.LoadSignature(signed.read_text())
    d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    assert d.VerifySignature(1), d.LastErrorText


# xml:base on the ancestors of the signed subset (outer, middle) and on the subset itself.
XML_BASES = [
    ("http://example.org/a/", None, None),
    ("http://example.org/a/b/", "c/", "d.xml"),
    ("http://example.org/a/b/", "../x/", None),
    ("http://example.org/a/b/", "./y/../z/", "q?k=v#f"),
    ("one/", "two/", "three.xml"),
    ("http://example.org/a/", "//other.example/p/", None),
    ("http://example.org/a/", None, "urn:x:y"),
]


@pytest.mark.parametrize("outer,middle,own", XML_BASES)
def test_c14n11_joins_the_xml_base_of_omitted_ancestors(keys, tmp_path, outer, middle, own):
    base = lambda v: "" if v is None else ' xml:base="%s"' % v
    doc = ('<doc xmlns="urn:d"%s><mid%s><data Id="d1"%s>hi<in xml:base="deeper/">x</in></data></mid></doc>'
           % (base(outer), base(middle), base(own)))
    g = gen_for(keys, "hmac")
    g.SigLocation = "doc"
    g.AddSameDocRef("d1", "sha256", "C14N_11", "", "")
    out = g.CreateXmlDSig(doc)
    assert g.LastMethodSuccess, g.LastErrorText
    ok, err = xmlsec_verify(keys, tmp_path, out, "hmac", None)
    assert ok, err
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    d.SetHmacKey(HMAC_KEY.decode(), "ascii")
    assert d.VerifySignature(1), d.LastErrorText


def test_compact_signed_xml(keys, tmp_path):
    g = gen_for(keys, "hmac")
    g.Behaviors = "CompactSignedXml,IndentedSignature"
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "", "", "")
    g.AddObject("o1", "<a>\n  <b> keep </b>\n</a>", "", "")
    g.AddObjectRef("o1", "sha256", "", "", "")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    assert '<doc xmlns="urn:d" xmlns:x="urn:x"><data Id="d1" x:a="1">hello</data><other' in out
    assert "<a><b> keep </b></a>" in out and "\n  <ds:" not in out
    ok, err = xmlsec_verify(keys, tmp_path, out, "hmac", None)
    assert ok, err


@pytest.mark.parametrize("x509_type", ["IssuerSerial", "SKI", "SubjectName"])
def test_cert_vault_supplies_the_key_that_keyinfo_names(keys, x509_type):
    g = gen_for(keys, "rsa", "X509Data")
    g.X509Type = x509_type
    g.SigLocation = "doc"
    g.AddSameDocRef("", "sha256", "", "", "")
    out = g.CreateXmlDSig(DOC)
    assert g.LastMethodSuccess, g.LastErrorText
    assert "X509Certificate" not in out
    d = varnok2.XmlDSig()
    d.LoadSignature(out)
    assert not d.VerifySignature(1)
    vault = varnok2.XmlCertVault()
    other = varnok2.XmlCertVault()
    assert vault.AddCertFile(keys["rsa"][1]) and other.AddCertFile(keys["p256"][1])
    assert d.UseCertVault(other) and not d.VerifySignature(1)
    assert d.UseCertVault(vault)
    assert d.VerifySignature(1), d.LastErrorText
