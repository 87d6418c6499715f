"""XmlDSig verification of signatures made by xmlsec1, and the signature-wrapping table."""
import base64
import hashlib
import hmac
import os
import re
import shutil
import subprocess

import pytest
from lxml import etree

import varnok2

pytestmark = pytest.mark.skipif(shutil.which("xmlsec1") is None, reason="needs xmlsec1")

DS = "http://www.w3.org/2000/09/xmldsig#"
C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
EXC = "http://www.w3.org/2001/10/xml-exc-c14n#"
ENVELOPED = DS + "enveloped-signature"
SHA256 = "http://www.w3.org/2001/04/xmlenc#sha256"
RSA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
ECDSA256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"
HMAC256 = "http://www.w3.org/2001/04/xmldsig-more#hmac-sha256"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=30, check=True, **kw)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    d = tmp_path_factory.mktemp("keys")
    k = {}
    for name, alg in (("rsa", ["-newkey", "rsa:2048"]), ("evil", ["-newkey", "rsa:2048"]),
                      ("ec", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"])):
        key, crt, pub = d / (name + ".pem"), d / (name + ".crt"), d / (name + ".pub")
        run(["openssl", "req", "-x509", *alg, "-nodes", "-keyout", str(key), "-out", str(crt),
             "-subj", "/CN=" + name, "-days", "2"])
        run(["openssl", "pkey", "-in", str(key), "-pubout", "-out", str(pub)])
        k[name] = (str(key), str(crt), str(pub))
    hk = d / "hmac.key"
    hk.write_bytes(b"0123456789abcdef0123456789abcdef")
    k["hmac"] = str(hk)
    k["dir"] = d
    return k


def reference(uri, transforms=(), prefixes=None):
    t = ""
    for alg in transforms:
        inner = ""
        if alg == EXC and prefixes is not None:
            inner = '<ec:InclusiveNamespaces xmlns:ec="%s" PrefixList="%s"/>' % (EXC, prefixes)
        t += '<Transform Algorithm="%s">%s</Transform>' % (alg, inner) if inner else \
            '<Transform Algorithm="%s"/>' % alg
    t = "<Transforms>%s</Transforms>" % t if t else ""
    return ('<Reference URI="%s">%s<DigestMethod Algorithm="%s"/><DigestValue/></Reference>'
            % (uri, t, SHA256))


def template(refs, method=RSA256, c14n=C14N, c14n_prefixes=None, keyinfo="<X509Data/>"):
    cm = '<CanonicalizationMethod Algorithm="%s"/>' % c14n
    if c14n_prefixes is not None:
        cm = ('<CanonicalizationMethod Algorithm="%s"><ec:InclusiveNamespaces xmlns:ec="%s" '
              'PrefixList="%s"/></CanonicalizationMethod>' % (c14n, EXC, c14n_prefixes))
    ki = "<KeyInfo>%s</KeyInfo>" % keyinfo if keyinfo else ""
    sig = ('<Signature xmlns="%s"><SignedInfo>%s<SignatureMethod Algorithm="%s"/>%s</SignedInfo>'
           '<SignatureValue/>%s</Signature>' % (DS, cm, method, "".join(refs), ki))
    return ('<?xml version="1.0"?>\n<doc xmlns="urn:d" xmlns:x="urn:x">\n  <data Id="d1" x:a="1">hello</data>\n'
            '  <other Id="d2"><x:i>two</x:i></other>\n  %s\n</doc>\n' % sig)


def sign(keys, tmp_path, xml, key="rsa"):
    src = tmp_path / "tmpl.xml"
    src.write_text(xml)
    out = tmp_path / "signed.xml"
    if key == "hmac":
        cred = ["--hmackey", keys["hmac"]]
    else:
        cred = ["--privkey-pem", "%s,%s" % (keys[key][0], keys[key][1])]
    run(["xmlsec1", "--sign", *cred, "--id-attr:Id", "data", "--id-attr:Id", "other",
         "--output", str(out), str(src)])
    return out.read_text()


ROWS = {
    "enveloped": ([reference("", [ENVELOPED])], {}),
    "exclusive_prefixlist": ([reference("#d1", [EXC], "x")], {"c14n": EXC, "c14n_prefixes": "x"}),
    "id": ([reference("#d2")], {}),
    "several": ([reference("#d1"), reference("#d2", [EXC]), reference("", [ENVELOPED, EXC])], {}),
    "ecdsa": ([reference("", [ENVELOPED])], {"method": ECDSA256, "_key": "ec"}),
    "hmac": ([reference("#d1"), reference("", [ENVELOPED])],
             {"method": HMAC256, "keyinfo": None, "_key": "hmac"}),
}


def signed_row(keys, tmp_path, name):
    refs, opts = ROWS[name]
    opts = dict(opts)
    key = opts.pop("_key", "rsa")
    return sign(keys, tmp_path, template(refs, **opts), key), key


def verifier(keys, text, key, explicit=False):
    d = varnok2.XmlDSig()
    assert d.LoadSignature(text), d.LastErrorText
    if key == "hmac":
        assert d.SetHmacKey(open(keys["hmac"]).read(), "ascii")
    elif explicit:
        pk = varnok2.PublicKey()
        assert pk.LoadFromFile(keys[key][2])
        assert d.SetPublicKey(pk)
    return d


@pytest.mark.parametrize("name", sorted(ROWS))
def test_xmlsec1_signatures_verify(keys, tmp_path, name):
    text, key = signed_row(keys, tmp_path, name)
    for explicit in (False, True):
        d = verifier(keys, text, key, explicit)
        assert d.NumSignatures == 1
        assert d.VerifySignature(1), d.LastErrorText
        for i in range(d.NumReferences):
            assert d.VerifyReferenceDigest(i)
            assert d.RefFailReason == 0


@pytest.mark.parametrize("name", sorted(ROWS))
def test_one_changed_character_fails(keys, tmp_path, name):
    text, key = signed_row(keys, tmp_path, name)
    target = "hello" if "d1" in ROWS[name][0][0] or "URI=\"\"" in ROWS[name][0][0] else "two"
    forged = text.replace(">%s<" % target, ">%s<" % (target[:-1] + "X"), 1)
    d = verifier(keys, forged, key)
    assert not d.VerifySignature(1)
    assert d.RefFailReason == 1
    sv = re.search(r"<SignatureValue>([^<]+)</SignatureValue>", text).group(1)
    flipped = ("B" if sv[5] == "A" else "A").join([sv[:5], sv[6:]])
    d = verifier(keys, text.replace(sv, flipped), key)
    assert not d.VerifySignature(1)
    assert d.VerifySignature(0) is False


def test_members_of_a_loaded_signature(keys, tmp_path):
    text, _ = signed_row(keys, tmp_path, "several")
    d = verifier(keys, text, "rsa")
    assert d.NumReferences == 3
    assert d.ReferenceUri(1) == "#d2" and d.LastMethodSuccess
    assert not d.IsReferenceExternal(0)
    d.Selector = 5
    assert d.Selector == 0
    sa = varnok2.StringArray()
    assert d.GetCerts(sa) and sa.Count == 1
    der = base64.b64decode(sa.GetString(0))
    want = run(["openssl", "x509", "-in", keys["rsa"][1], "-outform", "DER"]).stdout
    assert der == want
    assert d.GetPublicKey() is not None
    ki = d.GetKeyInfo()
    assert ki is not None and "X509Data" in ki.GetXml()


# ---- signature wrapping and other forgeries: each must fail ----

def test_duplicate_id_fails(keys, tmp_path):
    text, _ = signed_row(keys, tmp_path, "id")
    forged = text.replace("<doc ", '<doc ', 1).replace(
        '<other Id="d2">', '<other Id="d2"><x:i>evil</x:i></other><wrap><other Id="d2">', 1).replace(
        "</other>\n", "</other></wrap>\n", 1)
    d = verifier(keys, forged, "rsa")
    assert not d.VerifySignature(1)
    assert "More than one element" in d.LastErrorText, d.LastErrorText


def test_signed_element_moved_into_object_fails(keys, tmp_path):
    text, _ = signed_row(keys, tmp_path, "id")
    original = re.search(r'<other Id="d2">.*?</other>', text).group(0)
    forged = text.replace(original, '<other Id="d2"><x:i>evil</x:i></other>', 1)
    forged = forged.replace("</Signature>", "<Object>%s</Object></Signature>" % original, 1)
    d = verifier(keys, forged, "rsa")
    assert not d.VerifySignature(1)


def test_copy_of_valid_signature_beside_forged_content_fails(keys, tmp_path):
    text, _ = signed_row(keys, tmp_path, "enveloped")
    sig = re.search(r"<Signature .*</Signature>", text, re.S).group(0)
    forged = '<?xml version="1.0"?>\n<doc xmlns="urn:d"><data Id="d1">pay evil</data>%s</doc>' % sig
    d = verifier(keys, forged, "rsa")
    assert not d.VerifySignature(1)


def test_attackers_keyinfo_is_not_tried_under_explicit_key(keys, tmp_path):
    refs, _ = ROWS["enveloped"]
    text = sign(keys, tmp_path, template(refs), "evil")
    d = verifier(keys, text, "evil")
    assert d.VerifySignature(1)  # valid under the key it carries
    d = verifier(keys, text, "rsa", explicit=True)
    assert not d.VerifySignature(1)


def test_unknown_algorithm_fails(keys, tmp_path):
    text, _ = signed_row(keys, tmp_path, "enveloped")
    for old, new in ((RSA256, RSA256 + "x"), (SHA256, SHA256.replace("sha256", "sha257"))):
        d = verifier(keys, text.replace(old, new), "rsa")
        assert not d.VerifySignature(1)
        assert "Unsupported" in d.LastErrorText


def signed_info_mac(text, bits):
    root = etree.fromstring(text.encode())
    si = root.find(".//{%s}SignedInfo" % DS)
    # The subset's canonical form, through a standalone copy that carries the namespaces in
    # scope (lxml's own subset form adds a stray xmlns="" here).
    copy = etree.fromstring(etree.tostring(si)).getroottree()
    mac = hmac.new(open_key_bytes, etree.tostring(copy, method="c14n"), hashlib.sha256).digest()
    return base64.b64encode(mac[:bits // 8]).decode()


open_key_bytes = b"0123456789abcdef0123456789abcdef"


@pytest.mark.parametrize("bits,ok", [(256, True), (128, True), (120, False), (80, False), (8, False)])
def test_truncated_hmac_below_the_limit_fails(keys, tmp_path, bits, ok):
    text, _ = signed_row(keys, tmp_path, "hmac")
    text = text.replace('<SignatureMethod Algorithm="%s"/>' % HMAC256,
                        '<SignatureMethod Algorithm="%s"><HMACOutputLength>%d</HMACOutputLength>'
                        '</SignatureMethod>' % (HMAC256, bits))
    sv = re.search(r"<SignatureValue>([^<]+)</SignatureValue>", text).group(1)
    text = text.replace(sv, signed_info_mac(text, bits))
    d = verifier(keys, text, "hmac")
    assert d.VerifySignature(1) is ok, d.LastErrorText


def test_external_reference_outside_its_directory_fails(keys, tmp_path):
    sub = tmp_path / "sub"
    sub.mkdir()
    (tmp_path / "secret.txt").write_bytes(b"secret")
    (sub / "inside.txt").write_bytes(b"inside")
    digest = base64.b64encode(hashlib.sha256(b"secret").digest()).decode()
    good = base64.b64encode(hashlib.sha256(b"inside").digest()).decode()
    for uri, dv, reason in (("../secret.txt", digest, '".."'), ("inside.txt", good, None)):
        ref = ('<Reference URI="%s"><DigestMethod Algorithm="%s"/><DigestValue>%s</DigestValue>'
               '</Reference>' % (uri, SHA256, dv))
        d = varnok2.XmlDSig()
        d.LoadSignature(template([ref]))
        d.ExternalRefDirs = str(sub)
        assert d.IsReferenceExternal(0)
        assert d.VerifyReferenceDigest(0) is (reason is None), d.LastErrorText
        if reason:
            assert reason in d.LastErrorText
    os.symlink(str(tmp_path / "secret.txt"), str(sub / "link.txt"))
    ref = ('<Reference URI="link.txt"><DigestMethod Algorithm="%s"/><DigestValue>%s</DigestValue>'
           '</Reference>' % (SHA256, digest))
    d = varnok2.XmlDSig()
    d.LoadSignature(template([ref]))
    d.ExternalRefDirs = str(sub)
    assert not d.VerifyReferenceDigest(0)
    assert "outside its directory" in d.LastErrorText


def test_external_reference_fifo_is_refused(keys, tmp_path):
    os.mkfifo(str(tmp_path / "pipe"))
    ref = ('<Reference URI="pipe"><DigestMethod Algorithm="%s"/><DigestValue>AAAA</DigestValue>'
           '</Reference>' % SHA256)
    d = varnok2.XmlDSig()
    d.LoadSignature(template([ref]))
    d.ExternalRefDirs = str(tmp_path)
    assert not d.VerifyReferenceDigest(0)
    assert "not a regular file" in d.LastErrorText


def test_remote_reference_is_not_fetched(keys):
    ref = ('<Reference URI="http://127.0.0.1:9/x"><DigestMethod Algorithm="%s"/><DigestValue>AAAA'
           '</DigestValue></Reference>' % SHA256)
    d = varnok2.XmlDSig()
    d.LoadSignature(template([ref]))
    assert not d.VerifyReferenceDigest(0)
    assert d.RefFailReason == 2
    assert "Remote references are not fetched" in d.LastErrorText
