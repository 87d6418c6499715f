"""The Xml type: loading, writing, navigation, attributes, paths and searches,
checked against xml.etree.ElementTree and xmllint where they apply."""
import xml.etree.ElementTree as ET

import pytest
import varnok2
from xml_check import xmllint_ok


def load(text, trim=True):
    x = varnok2.Xml()
    assert x.LoadXml2(text, trim)
    return x




EXAMPLE_INDENTED = (
    '<?xml version="1.0" encoding="utf-8"?>\r\n<r>\r\n    <a k="1&amp;2">x</a>\r\n'
    "    <b/>\r\n    <c>\r\n        <d>y</d>\r\n    </c>\r\n</r>\r\n")


def build_example():
    x = varnok2.Xml()
    x.Tag = "r"
    a = x.NewChild("a", "x")
    a.AddAttribute("k", "1&2")
    x.NewChild2("b", "")
    x.NewChild2("c|d", "y")
    return x


def test_new_handle_defaults():
    x = varnok2.Xml()
    assert (x.Tag, x.NumChildren, x.EmitXmlDecl, x.Encoding, x.Standalone) == (
        "unnamed", 0, True, "utf-8", False)
    y = varnok2.Xml()
    assert y.TreeId == x.TreeId + 1
    assert x.LastMethodSuccess is True


def test_writer_layout_indented_and_compact():
    x = build_example()
    assert x.GetXml() == EXAMPLE_INDENTED
    x.EmitCompact = True
    assert x.GetXml() == ('<?xml version="1.0" encoding="utf-8"?>\r\n'
                          '<r><a k="1&amp;2">x</a><b/><c><d>y</d></c></r>')
    assert xmllint_ok(x.GetXml())
    assert xmllint_ok(EXAMPLE_INDENTED)


ROUND_TRIP_DOCS = [
    '<r a="&quot;&amp;&lt;&gt;&apos;" b="x&#10;y">t&amp;&lt;&gt;</r>',
    "<r><![CDATA[a < b & c]]></r>",
    "<r>one<!-- note --><i>two</i></r>",
    '<!DOCTYPE r [<!ELEMENT r ANY>]><r x="1"><s/><s>&#65;&#x42;</s></r>',
    "<r>\u00e9\u4e2d\U0001F600</r>",
    "<?pi go?><r>x</r>",
    '<?xml-stylesheet type="text/xsl" href="s.xsl"?><r a="1"/>',
]


@pytest.mark.parametrize("doc", ROUND_TRIP_DOCS)
def test_round_trip_equal_under_canonicalization(doc):
    x = load(doc)
    out = x.GetXml()
    assert xmllint_ok(out)
    assert ET.canonicalize(out, strip_text=True) == ET.canonicalize(doc, strip_text=True)


@pytest.mark.parametrize("charset", ["iso-8859-1", "shift_jis", "utf-16"])
def test_saving_in_charsets_parses_back(tmp_path, charset):
    text = "caf\u00e9" if charset == "iso-8859-1" else "\u65e5\u672c\u8a9e"
    x = varnok2.Xml()
    x.Tag = "root"
    x.NewChild2("t", text)
    x.Encoding = charset
    path = tmp_path / "out.xml"
    assert x.SaveXml(str(path))
    raw = path.read_bytes()
    # ElementTree's parser reads no multi-byte charset but UTF-8/UTF-16;
    # Python's own codec decodes the others first.
    root = ET.fromstring(raw.decode("shift_jis")) if charset == "shift_jis" else ET.fromstring(raw)
    assert root.find("t").text == text
    back = varnok2.Xml()
    assert back.LoadXmlFile(str(path))
    assert back.GetChildContent("t") == text


PATH_DOCS = [
    "<r><a>1</a><b><a>2</a><c>3</c></b><a>4</a></r>",
    "<r><x><y>1</y><y>2</y></x><x><y>3</y></x></r>",
]


@pytest.mark.parametrize("doc", PATH_DOCS)
def test_paths_agree_with_elementtree(doc):
    root = ET.fromstring(doc)
    x = load(doc)
    for parent in [root] + list(root):
        for tag in {c.tag for c in parent}:
            found = parent.findall(tag)
            for i, el in enumerate(found):
                prefix = ""
                if parent is not root:
                    idx = [c.tag for c in root].index(parent.tag)
                    same = [c for c in root if c.tag == parent.tag]
                    prefix = "%s[%d]|" % (parent.tag, same.index(parent))
                    del idx
                got = x.VarnokPath("%s%s[%d]|*" % (prefix, tag, i))
                assert got == (el.text or "")
    for tag in {c.tag for c in root}:
        assert x.NumChildrenHavingTag(tag) == len(root.findall(tag))
        assert x.GetChildContent(tag) == (root.find(tag).text or "")


def test_path_language_cases():
    x = load("<r><b>1</b><b>2</b><b>3</b></r>")
    x.I = 2
    assert x.VarnokPath("b[i]|*") == "3"
    assert x.VarnokPath("b[3]|*") == "" and not x.LastMethodSuccess
    assert x.VarnokPath("*") == ""
    assert x.VarnokPath("") == "" and x.LastMethodSuccess
    assert x.VarnokPath("b") == "" and not x.LastMethodSuccess
    y = load("<r><p id='7'><x/></p></r>")
    assert y.VarnokPath("/T/x|..|(id)") == "7"
    assert y.NumChildrenAt("zz") == -1
    z = varnok2.Xml()
    assert z.UpdateAt("a|b|c", True, "v")
    assert z.GetChildContent("a|b|c") == "v"
    assert not z.UpdateAt("q|w", False, "v")
    assert "Failed." in z.LastErrorText
    z.UpdateAttrAt("a", True, "k", "1")
    z.UpdateAttrAt("a", True, "k", "1")
    assert z.GetChild(0).NumAttributes == 1


def test_search_resumes_in_breadth_first_order():
    x = load("<r><a><x>deep</x></a><x>shallow</x></r>")
    hit = x.SearchForTag(x, "x")
    assert hit.Content == "shallow"
    hit2 = x.SearchForTag(hit, "x")
    assert hit2.Content == "deep"
    assert x.SearchForTag(hit2, "x") is None
    stranger = load("<x/>")
    assert x.SearchForTag(stranger, "x") is None
    y = load("<x><x>inner</x></x>")
    assert y.SearchForTag2(y, "x") and y.Content == "inner"


def test_search_over_many_matches_is_linear():
    n = 20000
    doc = "<r>" + "".join("<i n='%d'/>" % k for k in range(n)) + "</r>"
    x = load(doc)
    count = 0
    hit = x.SearchForTag(x, "i")
    while hit is not None:
        assert hit.GetAttrValue("n") == str(count)
        count += 1
        hit = x.SearchForTag(hit, "i")
    assert count == n


def test_attributes_and_tags():
    x = varnok2.Xml()
    assert x.AddAttribute(" 9lives ", "1")
    assert x.GetAttributeName(0) == "A9lives"
    x.AddAttribute("a", "1")
    x.AddAttribute("b", "2")
    x.UpdateAttribute("A9lives", "3")
    assert [x.GetAttributeName(i) for i in range(3)] == ["a", "b", "A9lives"]
    assert x.GetAttributeName(5) == "" and x.LastMethodSuccess
    assert x.GetAttributeValue(5) == "" and not x.LastMethodSuccess
    x.AddToAttribute("a", 3)
    assert x.GetAttrValue("a") == "4"
    x.Tag = "ns:item"
    assert (x.TagUnprefixed, x.TagNsPrefix) == ("item", "ns")
    x.TagNsPrefix = ""
    assert x.Tag == "item"
    y = load("<r><a><b/><b/></a></r>")
    assert y.FindChild("a").GetChild(1).TagPath == "a|b[1]"


def test_handles_share_documents_and_survive_removal():
    x = load("<r><a>1</a><b>2</b></r>")
    a = x.GetChild(0)
    a.Content = "changed"
    assert x.GetChildContent("a") == "changed"
    x.RemoveChildByIndex(0)
    assert a.Content == "changed"
    assert a.GetParent() is None
    assert a.TreeId != x.TreeId
    other = varnok2.Xml()
    other.LoadXml("<o><p/></o>")
    assert x.AddChildTree(other)
    assert other.TreeId == x.TreeId
    assert x.NumChildren == 2


def test_traversal_state_text():
    x = load("<R><A><A1/></A><B/></R>")
    sb = varnok2.StringBuilder()
    seen = []
    while x.NextInTraversal2(sb):
        seen.append((x.Tag, sb.GetAsString()))
    assert seen == [("A", "0|0"), ("A1", "0|0|0"), ("B", "1|0")]
    assert x.Tag == "R" and sb.GetAsString() == ""


def test_sorting_members():
    x = load("<r><b/><A/><c/></r>")
    x.SortByTag(True)
    assert [x.GetChildTag(i) for i in range(3)] == ["A", "b", "c"]
    x.SortByTag(False)
    assert [x.GetChildTag(i) for i in range(3)] == ["c", "b", "A"]
    y = load("<r><i><p>30</p></i><i><p>5</p></i><i><p>12</p></i></r>")
    y.SortRecordsByContentInt("p", True)
    assert [y.GetChild(i).GetChildContent("p") for i in range(3)] == ["5", "12", "30"]


def test_content_kinds():
    x = varnok2.Xml()
    x.Content = "a<b&c"
    assert x.Content == "a<b&c"
    assert "a&lt;b&amp;c" in x.GetXml()
    x.Cdata = True
    assert "<![CDATA[a<b&c]]>" in x.GetXml()
    x.Cdata = False
    x.Content = " 42abc"
    assert x.ContentInt == 42
    x.Content = "abc"
    x.AddToContent(5)
    assert x.Content == "5"
    assert x.SetBinaryContent(memoryview(b"\x00\x01\x02"), False, False, "")
    assert x.Content == "AAEC"
    assert bytes(x.GetBinaryContent(False, False, "")) == b"\x00\x01\x02"
    x.Content = "secret text"
    assert x.EncryptContent("pw")
    assert x.Content != "secret text"
    assert x.DecryptContent("pw")
    assert x.Content == "secret text"
    big = bytes(range(256)) * 2
    assert x.SetBinaryContent(memoryview(big), False, True, "k")
    assert bytes(x.GetBinaryContent(False, True, "k")) == big
    assert "\r\n" in x.Content
    x.Content = "QUJD\r\nRA=="
    assert x.IsBase64
    x.Content = "QU=JD"
    assert not x.IsBase64


def test_encrypted_content_matches_an_independent_aes():
    cryptography = pytest.importorskip("cryptography.hazmat.primitives.ciphers")
    import base64
    import hashlib
    from cryptography.hazmat.primitives import padding
    x = varnok2.Xml()
    x.Content = "hello world"
    x.EncryptContent("pw")
    key = hashlib.md5(b"pw").digest()
    c = cryptography.Cipher(cryptography.algorithms.AES(key), cryptography.modes.CBC(bytes(16)))
    d = c.decryptor()
    raw = d.update(base64.b64decode(x.Content)) + d.finalize()
    u = padding.PKCS7(128).unpadder()
    assert u.update(raw) + u.finalize() == b"hello world"


def test_deep_document_through_python():
    depth = 200000
    doc = "<e>" * depth + "x" + "</e>" * depth
    x = load(doc)
    out = x.GetXml()
    assert out.count("<e>") == depth
    x2 = varnok2.Xml()
    x2.EmitCompact = True
    assert x2.LoadXml(doc)
    assert x2.GetXml().endswith("</e>" * 3)


def test_xxe_and_billion_laughs_are_not_expanded(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("TOPSECRET")
    x = load('<!DOCTYPE r [<!ENTITY x SYSTEM "file://%s">]><r>&x;</r>' % secret)
    assert x.Content == "&x;"
    assert "TOPSECRET" not in x.GetXml()
    ents = '<!ENTITY a "aaaaaaaaaa">' + "".join(
        '<!ENTITY %s "%s">' % (chr(98 + i), ("&%s;" % chr(97 + i)) * 10) for i in range(8))
    bomb = "<!DOCTYPE r [%s]><r>&i;</r>" % ents
    y = load(bomb)
    assert y.Content == "&i;"
    assert len(y.GetXml()) < len(bomb) + 100


def test_python_binding_rules():
    x = load("<r><a/></r>")
    assert x.GetChild(5) is None and not x.LastMethodSuccess
    assert x.GetChild(0) is not None and x.LastMethodSuccess
    x.LastMethodSuccess = True
    assert x.GetRoot2() is None and x.LastMethodSuccess
    assert x.GetParent2() is False and not x.LastMethodSuccess
    with pytest.raises(TypeError, match="memoryview type required"):
        x.SetBinaryContent("abc", False, False, "")
    with pytest.raises(TypeError, match="string type required"):
        x.Tag = 5
    with pytest.raises(TypeError, match="null object"):
        del x.Tag
    with pytest.raises(AttributeError):
        x.TreeId = 3
    assert x.UpdateAt("a", False, "v") is True
    assert x.SortByTag(True) is None


def test_str_results_are_valid_utf8():
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview('<?xml version="1.0" encoding="iso-8859-1"?><r>caf\u00e9</r>'.encode("latin-1")))
    x = varnok2.Xml()
    assert x.LoadBd(bd, True)
    assert x.Content == "caf\ufffd"
    h = varnok2.HtmlToXml()
    h.Html = "<p>&#65\u00e9</p>"
    assert "\ufffd" in h.ToXml() or "A" in h.ToXml()


def test_handles_of_one_document_on_several_threads():
    import threading
    x = load("<r>" + "<i>0</i>" * 50 + "</r>")
    errors = []

    def work(k):
        try:
            for n in range(200):
                c = x.GetChild((k * 7 + n) % 50)
                c.Content = str(n)
                c.UpdateAttribute("t", str(k))
                x.NewChild2("t%d" % k, "v")
                x.RemoveChild("t%d" % k)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert x.NumChildren == 50
    assert xmllint_ok(x.GetXml())


def test_paths_used_by_other_readers():
    x = load("<r><sequence><oid>1.2.840.113549.1.7.1</oid><contextSpecific><octets>QUJD</octets>"
             "</contextSpecific></sequence></r>")
    assert x.VarnokPath("sequence|oid{1.2.840.113549.1.7.1}|..|contextSpecific|octets|*") == "QUJD"
    y = load('<s><x:Cert><x:CertDigest><ds:DigestMethod Algorithm="sha256"/></x:CertDigest></x:Cert>'
             '<x:Cert><x:CertDigest><ds:DigestMethod Algorithm="sha1"/></x:CertDigest></x:Cert></s>')
    y.I = 1
    assert y.VarnokPath("*:Cert[i]|*:CertDigest|*:DigestMethod|(Algorithm)") == "sha1"
    assert y.VarnokPath("/A/*:DigestMethod,Algorithm,sha2*|(Algorithm)") == "sha256"
    assert y.VarnokPath("/A/x,y|*") == "" and not y.LastMethodSuccess


def test_load_xml_takes_a_short_file_name(tmp_path):
    path = tmp_path / "DOC.XML"
    path.write_text("<r><a>1</a></r>")
    x = varnok2.Xml()
    assert x.LoadXml("  " + str(path))
    assert x.GetChildContent("a") == "1"
    assert x.LoadXml(str(path) + " ") and x.Tag == "empty"
    x.EmitCompact = True
    x.EmitXmlDecl = False
    assert not x.LoadXml("")
    assert x.LoadXml("<q/>") and x.EmitCompact and not x.EmitXmlDecl
    assert x.GetXml() == "<q/>"


def test_search_without_an_after_element():
    x = load("<x><a><x>inner</x></a></x>")
    assert x.SearchForTag(None, "x").Tag == "x" and x.LastMethodSuccess
    hit = x.SearchForTag(None, "x")
    assert hit.NumChildren == 1
    assert x.SearchForTag(hit, "x").Content == "inner"
    assert x.SearchForAttribute(None, "*", "nope", "*") is None
    with pytest.raises(TypeError):
        x.SearchForTag("x", "x")


@pytest.mark.parametrize("text", [
    "<r>pay 1<!--x-->0</r>", "<r>pay 1 <!-- x --> 0</r>", "<r><!--x-->pay 10</r>", "<r>pay 10<!--x--></r>",
    "<r>a<!--1-->b<!--2-->c</r>", "<r>1<!--x--><![CDATA[0]]></r>", "<r><![CDATA[1]]><!--x-->0</r>",
    "<r>&lt;1<!--x-->0&gt;</r>", "<r>1<!--a<b>-->0</r>", "<r><c>pay 1<!--x-->0</c></r>",
    # A comment at either end of the text: trimming takes the joined text's ends.
    "<r>pay 10 <!--x--></r>", "<r> <!--x--> pay 10</r>", "<r>\n  10\n  <!-- EUR -->\n</r>",
    "<r>pay 10 <!--x--> </r>", "<r>a <!--x--> <![CDATA[b]]> <!--y--> </r>", "<r> <!--x--> <!--y-->1 </r>"])
@pytest.mark.parametrize("trim", [True, False])
def test_text_split_by_a_comment_reads_as_element_tree_reads_it(text, trim):
    want = ET.fromstring(text)
    x = load(text, trim)
    if len(want):
        want = want[0]
        x = x.FirstChild()
    assert x.Content == (want.text.strip(" \t\r\n") if trim else want.text)
