"""Signatures with thousands of same-document references, both ways with xmlsec1: the items sit
at several depths under namespaces and xml:lang, so each reference's canonical form carries what
its ancestors declare (inclusive and exclusive canonicalisation alternate)."""
import shutil
import subprocess

import pytest

import varnok2

pytestmark = pytest.mark.skipif(shutil.which("xmlsec1") is None, reason="needs xmlsec1")

N = 4000
DS = "http://www.w3.org/2000/09/xmldsig#"
C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
EXC = "http://www.w3.org/2001/10/xml-exc-c14n#"
SHA256 = "http://www.w3.org/2001/04/xmlenc#sha256"
RSA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"


def run(args):
    return subprocess.run(args, capture_output=True, timeout=240)


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    d = tmp_path_factory.mktemp("refkeys")
    k, pub = d / "k.pem", d / "pub.pem"
    assert run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                "-out", str(k)]).returncode == 0
    assert run(["openssl", "pkey", "-in", str(k), "-pubout", "-out", str(pub)]).returncode == 0
    return str(k), str(pub)


def document(signature=""):
    groups = []
    for g in range(N // 100):
        items = "".join('<item Id="i%d" n="%d"><v>%d &amp; more</v></item>' % (k, k % 7, k * 31)
                        for k in range(g * 100, g * 100 + 100))
        inner = '<p:sub xml:space="preserve">%s</p:sub>' % items if g % 2 else items
        groups.append('\n  <p:group k="%d">%s</p:group>' % (g, inner))
    return ('<?xml version="1.0"?>\n<doc xmlns="urn:d" xmlns:p="urn:p" xml:lang="en">%s%s\n</doc>\n'
            % ("".join(groups), signature))


def canon_of(k):
    return "C14N" if k % 2 else "EXCL_C14N"


def test_xmlsec1_verifies_our_signature(key, tmp_path):
    g = varnok2.XmlDSigGen()
    pk = varnok2.PrivateKey()
    assert pk.LoadAnyFormatFile(key[0], "")
    assert g.SetPrivateKey(pk)
    g.SigLocation = "doc"
    g.KeyInfoType = "None"
    for k in range(N):
        g.AddSameDocRef("i%d" % k, "sha256", canon_of(k), "", "")
    signed = g.CreateXmlDSig(document())
    assert g.LastMethodSuccess, g.LastErrorText
    assert signed.count("<ds:Reference ") == N
    f = tmp_path / "ours.xml"
    f.write_text(signed)
    r = run(["xmlsec1", "--verify", "--pubkey-pem", key[1], "--id-attr:Id", "item", str(f)])
    assert r.returncode == 0, r.stderr.decode()[-2000:]
    assert ("References (ok/all): %d/%d" % (N, N)).encode() in r.stderr


def test_we_verify_xmlsec1_signature(key, tmp_path):
    refs = "".join('<Reference URI="#i%d"><Transforms><Transform Algorithm="%s"/></Transforms>'
                   '<DigestMethod Algorithm="%s"/><DigestValue/></Reference>'
                   % (k, C14N if k % 2 else EXC, SHA256) for k in range(N))
    sig = ('<Signature xmlns="%s"><SignedInfo><CanonicalizationMethod Algorithm="%s"/>'
           '<SignatureMethod Algorithm="%s"/>%s</SignedInfo><SignatureValue/></Signature>'
           % (DS, EXC, RSA256, refs))
    tmpl, out = tmp_path / "tmpl.xml", tmp_path / "theirs.xml"
    tmpl.write_text(document(sig))
    r = run(["xmlsec1", "--sign", "--privkey-pem", key[0], "--id-attr:Id", "item", "--output", str(out),
             str(tmpl)])
    assert r.returncode == 0, r.stderr.decode()[-2000:]
    theirs = out.read_text()
    pub = varnok2.PublicKey()
    assert pub.LoadFromFile(key[1])
    d = varnok2.XmlDSig()
    assert d.LoadSignature(theirs)
    assert d.SetPublicKey(pub)
    assert d.NumReferences == N
    assert d.VerifySignature(1), d.LastErrorText[-2000:]
    # One changed item fails its own reference and no other.
    bad = varnok2.XmlDSig()
    assert bad.LoadSignature(theirs.replace('<v>%d &amp; more' % (1234 * 31), '<v>%d &amp; mor' % (1234 * 31)))
    assert bad.SetPublicKey(pub)
    assert not bad.VerifySignature(1)
    for i in (0, 1233, 1234, 1235, N - 1):
        assert bad.VerifyReferenceDigest(i) == (i != 1234)
        assert bad.RefFailReason == (1 if i == 1234 else 0)
