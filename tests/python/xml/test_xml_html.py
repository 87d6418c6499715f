"""HtmlToXml and HtmlToText: broken HTML becomes XML that ElementTree and
xmllint read, and the words of the text match BeautifulSoup's get_text()."""
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest
import varnok2
from xml_check import xmllint_ok


def to_xml(html):
    h = varnok2.HtmlToXml()
    h.Html = html
    out = h.ToXml()
    assert h.LastMethodSuccess
    return out




def path_tags(el):
    return [c.tag for c in el]


BROKEN_PAGES = [
    "<p>one<p>two",
    "<ul><li>a<li>b</ul>",
    "<table><td>x</td></table>",
    "<div><span>s</div>t</p></b></i></table>",
    "<div>" * 500 + "deep" + "</div>" * 500,
    "<select><option>a<option>b</select><dl><dt>t<dd>d</dl>",
    "<p>x &amp; y &lt; z &copy; &#65;&#x42; &bogus;</p>",
    "<script>if (a < b && c) x();</script><style>p>a{}</style><!-- c -->",
]


@pytest.mark.parametrize("html", BROKEN_PAGES)
def test_broken_html_gives_wellformed_xml(html):
    out = to_xml(html)
    assert xmllint_ok(out)
    root = ET.fromstring(out.encode())
    assert root.tag == "root"


def test_repairs():
    body = ET.fromstring(to_xml("<body><p>one<p>two</body>").encode()).find("body")
    assert path_tags(body) == ["p", "p"]
    assert [p.find("text").text for p in body] == ["one", "two"]
    ul = ET.fromstring(to_xml("<ul><li>a<li>b</ul>").encode()).find("ul")
    assert path_tags(ul) == ["li", "li"]
    table = ET.fromstring(to_xml("<table><td>x</td></table>").encode()).find("table")
    assert table.find("tr/td/text").text == "x"
    div = ET.fromstring(to_xml("<div><span>s</div>t").encode()).find("div")
    assert path_tags(div) == ["span", "text"]
    deep = ET.fromstring(to_xml("<div>" * 600 + "x" + "</div>" * 600).encode())
    depth, el = 0, deep
    while el.find("div") is not None:
        el = el.find("div")
        depth += 1
    assert depth <= 501


def test_texts_references_and_kinds():
    root = ET.fromstring(to_xml(
        "Lost<p>Hello <b>big</b> world</p><!doctype html><input disabled><1x>").encode())
    assert root.find("p/text").text == "Hello big world"
    assert root.find("doctype").text == "html"
    assert root.find("input").attrib == {"disabled": ""}
    assert root.find("A1x") is not None
    refs = ET.fromstring(to_xml("<p>&#65;&#x41;&#x0041;&#X41;&eacute;&Eacute;&EACUTE;&euro;"
                                "&bdquo;&hellip;&apos;&amp;lt;&#x;</p>").encode())
    assert refs.find("p/text").text == "AAA&#X41;\u00e9\u00c9&EACUTE;\u20ac\u201e&hellip;&apos;&lt;&#x;"
    nb = varnok2.HtmlToXml()
    for mode, want in [(0, "a b"), (1, "a\u00a0b"), (2, "ab"), (3, "a&nbsp;b")]:
        nb.Nbsp = mode
        nb.Html = "<p>a&nbsp;b</p>"
        assert ET.fromstring(nb.ToXml().encode()).find("p/text").text == want


def test_new_object_and_declared_charset():
    h = varnok2.HtmlToXml()
    root = ET.fromstring(h.ToXml().encode())
    assert path_tags(root) == ["text"]
    page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'
            "</head><body><p>caf\u00e9 \u20ac</p></body></html>")
    h.SetHtmlBytes(memoryview(page.encode("windows-1252")))
    out = h.ToXml()
    assert 'encoding="windows-1252"' in out.splitlines()[0]
    assert xmllint_ok(out.replace('encoding="windows-1252"', 'encoding="utf-8"'))
    root = ET.fromstring(out.replace('encoding="windows-1252"', 'encoding="utf-8"').encode())
    assert root.find("html/body/p/text").text == "caf\u00e9 \u20ac"
    h.Html = "x<a>y"
    assert h.Html == "x</a>y"


def test_drop_settings():
    h = varnok2.HtmlToXml()
    h.UndropTextFormattingTags()
    h.Html = "<p>a <b>b</b></p>"
    assert ET.fromstring(h.ToXml().encode()).find("p/b") is not None
    h.DropTagType("td")
    h.Html = "<table><td>x</td></table>"
    root = ET.fromstring(h.ToXml().encode())
    assert root.find("table/tr") is not None and root.find("table/tr/td") is None
    h.DropTagType("comment")
    h.Html = "<p>x<!-- c --></p>"
    assert ET.fromstring(h.ToXml().encode()).find("p/comment") is None


SOUP_PAGES = [
    "<html><body><h1>Title here</h1><p>First paragraph with <b>bold</b> words.</p>"
    "<ul><li>one</li><li>two three</li></ul><div>Closing&nbsp;words &amp; more</div></body></html>",
    "<p>Unclosed para<p>Another one<table><tr><td>cell a<td>cell b</table>",
    "<div>nested <span>inner <em>text</em></span> end</div>",
]


@pytest.mark.parametrize("page", SOUP_PAGES)
def test_text_words_match_beautifulsoup(page):
    bs4 = pytest.importorskip("bs4")
    t = varnok2.HtmlToText()
    t.SuppressLinks = True
    ours = t.ToText(page)
    assert t.LastMethodSuccess
    theirs = bs4.BeautifulSoup(page, "html.parser").get_text(" ")
    assert ours.split() == theirs.split()


def test_text_layout_rules():
    t = varnok2.HtmlToText()
    assert t.ToText("just text") == "just text"
    assert t.ToText("<p>para</p>").startswith("\r\n\r\npara")
    t.RightMargin = 0
    assert t.ToText('<p>see <a href="http://x.test/">here</a> now</p>').strip() == \
        "see here <http://x.test/> now"
    assert "<" not in t.ToText('<a href="http://x.test/">http://x.test/</a>')
    assert t.ToText('<a href="mailto:a@b.test">mail</a>').strip() == "mail <a@b.test>"
    t.RightMargin = 80
    assert t.ToText("<ul><li>one<li>two</ul>") == "\r\n    one\r\n    two\r\n"
    assert t.ToText("a&nbsp;&nbsp;b") == "a  b"
    wrapped = t.ToText("x" * 100)
    assert wrapped.split("\r\n")[0] == "x" * 81
    t.DecodeHtmlEntities = False
    assert t.ToText("a &apos; &lt;") == "a &apos; <"
    t.DecodeHtmlEntities = True
    assert t.ToText("a &apos; &lt;") == "a ' <"


def test_html_binding_rules():
    h = varnok2.HtmlToXml()
    h.LastMethodSuccess = True
    assert h.DropTagType("b") is None and h.SetHtmlBytes(memoryview(b"<p>x")) is None
    assert h.LastMethodSuccess
    t = varnok2.HtmlToText()
    with pytest.raises(TypeError):
        t.RightMargin = "x"
    assert t.RightMargin == 80


def test_convert_file_of_a_windows_1252_page(tmp_path):
    page = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252">'
            "</head><body><p>caf\u00e9 \u20ac 1<p>2<table><td>x</table></body></html>")
    src, dst = tmp_path / "in.html", tmp_path / "out.xml"
    src.write_bytes(page.encode("windows-1252"))
    h = varnok2.HtmlToXml()
    assert h.ConvertFile(str(src), str(dst))
    tool = shutil.which("xmllint")
    assert subprocess.run([tool, "--noout", str(dst)], capture_output=True).returncode == 0
    root = ET.parse(str(dst)).getroot()
    assert root.find("html/body/p/text").text == "caf\u00e9 \u20ac 1"
    assert root.find("html/body/p/table/tr/td/text").text == "x"


def test_convert_file_of_a_utf16_page(tmp_path):
    src, dst = tmp_path / "in.html", tmp_path / "out.xml"
    src.write_bytes("<p>\u65e5\u672c</p>".encode("utf-16"))
    h = varnok2.HtmlToXml()
    assert h.ConvertFile(str(src), str(dst))
    assert dst.read_bytes().startswith(b"\xef\xbb\xbf")
    assert h.XmlCharset == "utf-8"
    assert ET.parse(str(dst)).getroot().find("p/text").text == "\u65e5\u672c"
