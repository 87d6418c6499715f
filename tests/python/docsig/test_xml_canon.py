"""CanonicalizeXml and CanonicalizeFragment against lxml's and xmllint's canonical forms."""
import os
import shutil
import subprocess

import pytest
from lxml import etree

import varnok2

_VEC = os.path.join(os.path.dirname(__file__), "..", "..", "vectors", "c14n-20")
_INPUTS = sorted(f for f in os.listdir(_VEC) if f.startswith("in") and f.endswith(".xml"))


def lxml_c14n(text, exclusive, comments, prefixes=None, element_id=None):
    parser = etree.XMLParser(attribute_defaults=True, resolve_entities=True)
    root = etree.fromstring(text.encode("utf-8"), parser)
    node = root.getroottree()
    if element_id is not None:
        node = root.xpath("//*[@Id=$v or @id=$v or @ID=$v]", v=element_id)[0]
    return etree.tostring(node, method="c14n", exclusive=exclusive, with_comments=comments,
                          inclusive_ns_prefixes=prefixes).decode("utf-8")


def ours(text, version, comments):
    dsig = varnok2.XmlDSig()
    out = dsig.CanonicalizeXml(text, version, comments)
    assert dsig.LastMethodSuccess, dsig.LastErrorText
    return out


MODES = [("C14N", False, 0), ("C14N", False, 1), ("excl_c14n", True, 0), ("excl_c14n", True, 1)]


@pytest.mark.parametrize("name", _INPUTS)
def test_c14n20_inputs_match_lxml(name):
    with open(os.path.join(_VEC, name), encoding="utf-8") as f:
        text = f.read()
    if "<!ENTITY" in text and " SYSTEM " in text:
        # An external entity is never fetched: the document is refused.
        dsig = varnok2.XmlDSig()
        dsig.CanonicalizeXml(text, "C14N", 0)
        assert not dsig.LastMethodSuccess
        assert "never fetched" in dsig.LastErrorText
        return
    try:
        lxml_c14n(text, False, False)
    except etree.XMLSyntaxError as e:
        if "xml:id" in str(e):
            pytest.skip("lxml refuses the document: %s" % e)
        # Neither takes a document whose entity is declared only in an external DTD.
        dsig = varnok2.XmlDSig()
        dsig.CanonicalizeXml(text, "C14N", 0)
        assert not dsig.LastMethodSuccess
        return
    for version, exclusive, comments in MODES:
        assert ours(text, version, comments) == lxml_c14n(text, exclusive, comments), (version, comments)


@pytest.mark.parametrize("name", _INPUTS)
def test_c14n20_expected_outputs_where_c14n2_agrees_with_exclusive(name):
    with open(os.path.join(_VEC, name), encoding="utf-8") as f:
        text = f.read()
    expected = os.path.join(_VEC, "out_" + name[:-4] + "_c14nDefault.xml")
    if not os.path.exists(expected):
        pytest.skip("no default output")
    with open(expected, encoding="utf-8") as f:
        want = f.read()
    try:
        root = etree.fromstring(text.encode("utf-8"), etree.XMLParser(attribute_defaults=True))
    except etree.XMLSyntaxError as e:
        pytest.skip("lxml refuses the document: %s" % e)
    c14n2 = etree.tostring(root.getroottree(), method="c14n2", with_comments=False).decode()
    if c14n2 != want or c14n2 != lxml_c14n(text, True, False):
        pytest.skip("C14N 2.0 differs from exclusive C14N 1.0 here")
    assert ours(text, "excl_c14n", 0) == want


GENERATED = [
    # default namespace undeclared, unused and redeclared prefixes
    '<a xmlns="urn:a"><b xmlns=""><c/></b></a>',
    '<a xmlns:p="urn:p" xmlns:q="urn:q"><p:b><c xmlns:p="urn:p"/></p:b></a>',
    '<p:a xmlns:p="urn:p"><p:b xmlns:p="urn:other"/></p:a>',
    '<a xmlns=""><b/></a>',
    # attribute order by namespace
    '<a xmlns:z="urn:a" xmlns:b="urn:z" b:x="1" z:y="2" y="3" a="4" xml:lang="en"/>',
    # character and entity references
    '<a t="&#9;&#10;&#13;&#x20;&quot;&amp;&lt;&gt;" u="x\ty\nz">&#60;&#13;&#62;&amp;&quot;&apos;&gt;</a>',
    '<!DOCTYPE a [<!ENTITY e "x&#38;#38;y"><!ENTITY f "[&e;&e;]">]><a v="&f;">&f;</a>',
    # CDATA
    '<a><![CDATA[x<y&z>]]></a>',
    # DTD default attributes
    '<!DOCTYPE a [<!ATTLIST a d CDATA "dv" n NMTOKENS #IMPLIED>]><a n="  x   y "/>',
    # comments and PIs outside the root
    '<?xml version="1.0"?>\r\n<!--c1-->\r\n<?p  x?>\r\n<a/>\r\n<!--c2-->\r\n<?q?>',
    # CR LF and lone CR
    '<a x="1\r\n2\r3">l1\r\nl2\rl3<!--c\r\nd--></a>',
    '<a>  <b   c = \'1\'   d="2" ></b >  </a>',
    # processing-instruction data and targets without data
    '<?t   d ?><?u   ?><a><?v\r\n w?></a>',
    # two declarations of one attribute and one entity: the first binds
    '<!DOCTYPE a [<!ATTLIST a x CDATA "1"><!ATTLIST a x CDATA "2"><!ENTITY e "one"><!ENTITY e "two">]>'
    '<a>&e;</a>',
    # an ID attribute normalised by its declared type
    '<!DOCTYPE a [<!ATTLIST b id ID #IMPLIED>]><a><b id="  x  "/></a>',
]


@pytest.mark.parametrize("text", GENERATED)
def test_generated_documents_match_lxml(text):
    for version, exclusive, comments in MODES:
        assert ours(text, version, comments) == lxml_c14n(text, exclusive, comments), (version, comments)


@pytest.mark.skipif(shutil.which("xmllint") is None, reason="needs xmllint")
@pytest.mark.parametrize("text", GENERATED)
def test_generated_documents_with_comments_match_xmllint(text, tmp_path):
    src = tmp_path / "in.xml"
    src.write_text(text, encoding="utf-8")
    for flag, version in (("--c14n", "C14N"), ("--exc-c14n", "excl_c14n")):
        want = subprocess.run(["xmllint", flag, str(src)], capture_output=True, timeout=30).stdout
        assert ours(text, version, 1) == want.decode("utf-8"), flag


FRAGMENT_DOC = (
    '<r xmlns="urn:d" xmlns:p="urn:p" xmlns:q="urn:q" xml:lang="en" xml:space="preserve">'
    '<w xml:lang="fr"><p:e Id="x1" a="1"><q:i/><j/></p:e></w></r>')


@pytest.mark.parametrize("prefixes", [None, ["q"], ["p", "q"]])
def test_fragment_exclusive_with_prefix_list_matches_lxml(prefixes):
    dsig = varnok2.XmlDSig()
    plist = " ".join(prefixes or [])
    got = dsig.CanonicalizeFragment(FRAGMENT_DOC, "x1", "excl_c14n", plist, 0)
    assert dsig.LastMethodSuccess, dsig.LastErrorText
    assert got == lxml_c14n(FRAGMENT_DOC, True, False, prefixes, "x1")


@pytest.mark.parametrize("plist,want", [
    # "#default" in the list renders the default namespace in scope on the apex, as the
    # inclusive rule does (lxml does not honour "#default" here).
    ("#default", '<p:e xmlns="urn:d" xmlns:p="urn:p" Id="x1" a="1"><q:i xmlns:q="urn:q"></q:i><j></j></p:e>'),
    ('q "#default"',
     '<p:e xmlns="urn:d" xmlns:p="urn:p" xmlns:q="urn:q" Id="x1" a="1"><q:i></q:i><j></j></p:e>'),
])
def test_fragment_exclusive_with_default_in_prefix_list(plist, want):
    dsig = varnok2.XmlDSig()
    assert dsig.CanonicalizeFragment(FRAGMENT_DOC, "x1", "excl_c14n", plist, 0) == want


def test_inclusive_fragment_carries_ancestors_xml_attributes():
    dsig = varnok2.XmlDSig()
    got = dsig.CanonicalizeFragment(FRAGMENT_DOC, "x1", "C14N", "", 0)
    assert got == ('<p:e xmlns="urn:d" xmlns:p="urn:p" xmlns:q="urn:q" Id="x1" a="1" xml:lang="fr" '
                   'xml:space="preserve"><q:i></q:i><j></j></p:e>')


@pytest.mark.parametrize("doc,fid,reason", [
    ('<a><b Id="x"/><c Id="x"/></a>', "x", "more than one element"),
    ('<a><b Id="x"/></a>', "y", "Fragment Id was not found."),
    ('<a>&undefined;</a>', "", "No entity definition found"),
    ('<!DOCTYPE a [<!ENTITY e "&e;">]><a>&e;</a>', "", "Recursive entity reference."),
    ('<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a>&x;</a>', "", "never fetched"),
    ('<a><b></a>', "", "does not match"),
    ('<p:a/>', "", "not declared"),
])
def test_bad_input_fails_with_reason(doc, fid, reason):
    dsig = varnok2.XmlDSig()
    dsig.CanonicalizeFragment(doc, fid, "C14N", "", 0)
    assert not dsig.LastMethodSuccess
    assert reason in dsig.LastErrorText


def test_entity_expansion_is_bounded():
    ents = '<!ENTITY e0 "%s">' % ("x" * 1000)
    for i in range(1, 8):
        ents += '<!ENTITY e%d "%s">' % (i, ("&e%d;" % (i - 1)) * 10)
    doc = "<!DOCTYPE a [%s]><a>&e7;</a>" % ents
    dsig = varnok2.XmlDSig()
    dsig.CanonicalizeXml(doc, "C14N", 0)
    assert not dsig.LastMethodSuccess
    assert "limit" in dsig.LastErrorText


def test_version_text_is_trimmed_and_lowercased():
    doc = '<a xmlns:u="urn:u"><b/></a>'
    dsig = varnok2.XmlDSig()
    assert dsig.CanonicalizeXml(doc, "  EXCL_C14N ", 0) == "<a><b></b></a>"
    assert dsig.CanonicalizeXml(doc, "C14N11", 0) == '<a xmlns:u="urn:u"><b></b></a>'
