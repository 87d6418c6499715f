// The XML tree, parser and writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "xml/tree_node.h"

using namespace varnok;

namespace {

// Parses text; the document is deleted with the holder.
struct Parsed {
  explicit Parsed(const std::string& text, bool autoTrim = true) {
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
    root = TreeNode::parseXmlSb(sb, nullptr, autoTrim, false, false);
  }
  ~Parsed() {
    if (root) deleteTreeInfo(root->getDocument());
  }
  std::string content(TreeNode* n) const {
    StringBuffer sb;
    n->copyRawContent(sb);
    return sb.getString();
  }
  std::string xml(bool compact) const {
    StringBuffer sb;
    root->emitXml(compact, sb, 0, 0, false);
    return sb.getString();
  }
  TreeNode* root = nullptr;
};

std::string attr(TreeNode* n, const char* name) {
  StringBuffer sb;
  n->getAttributeValueByName(name, sb);
  return sb.getString();
}

}  // namespace

TEST(XmlParser, EdgeCasesOfTheForgivingPass) {
  struct Case {
    const char* text;
    const char* rootTag;
    int children;
    const char* content;
  } cases[] = {
      {"<a>x</a>", "a", 0, "x"},
      {"no element at all", "empty", 0, ""},
      {"<a/><b/>", "a", 0, ""},
      {"<a><b></c></a>", "a", 1, ""},
      {"<a>&lt;x&gt;</a>", "a", 0, "&lt;x&gt;"},
      {"\xEF\xBB\xBF junk <r>t</r>", "r", 0, "t"},
      {"<a><!-- unterminated", "a", 0, ""},
      {"<a><![CDATA[1<2]]>tail</a>", "a", 0, "1<2tail"},  // the text after it is kept
      {"<a><![CDATA[x]]]></a>", "a", 0, "x]"},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    ASSERT_NE(p.root, nullptr) << c.text;
    EXPECT_STREQ(p.root->getTag(), c.rootTag) << c.text;
    EXPECT_EQ(p.root->getNumChildren(), c.children) << c.text;
    EXPECT_EQ(p.content(p.root), c.content) << c.text;
  }
  StringBuffer empty;
  EXPECT_EQ(TreeNode::parseXmlSb(empty, nullptr, true, false, false), nullptr);
  DataBuffer emptyDb;
  TreeNode* e = TreeNode::parseXmlDb(emptyDb, nullptr, true, false, false);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getTag(), "empty");
  deleteTreeInfo(e->getDocument());
}

TEST(XmlParser, MixedContentWithAndWithoutAutoTrim) {
  Parsed trimmed("<p>Hello <b>big</b> world</p>", true);
  EXPECT_EQ(trimmed.content(trimmed.root), "Hello world");
  Parsed kept("<p>Hello <b>big</b> world</p>", false);
  EXPECT_EQ(kept.content(kept.root), "Hello  world");
  Parsed leaf("<r>\n  <b>  x  </b>\n</r>", false);
  EXPECT_FALSE(leaf.root->hasContentBuffer());
  EXPECT_EQ(leaf.content(leaf.root->getChild(0)), "  x  ");
}

TEST(XmlParser, TextAndCdataSectionsStayWholeAndInOrder) {
  struct Case {
    const char* text;
    bool autoTrim;
    const char* content;  // the content as the tree holds it (raw with CDATA)
    bool cdata;
  } cases[] = {
      {"<t>before <![CDATA[in]]> after</t>", true, "before in after", true},
      {"<t>before <![CDATA[in]]> after</t>", false, "before in after", true},
      {"<t> lead<![CDATA[x]]>trail </t>", true, "leadxtrail", true},
      {"<t> lead<![CDATA[x]]>trail </t>", false, " leadxtrail ", true},
      // References in the text are decoded as it joins the raw CDATA content.
      {"<t>a &amp; &#233;<![CDATA[ <b>&amp;</b> ]]>&lt;z&gt;</t>", true,
       "a & \xC3\xA9 <b>&amp;</b> <z>", true},
      {"<t><![CDATA[a]]> <![CDATA[b]]></t>", true, "a b", true},
      {"<t><![CDATA[  spaced  ]]></t>", true, "  spaced  ", true},
      // Runs on both sides of a child element are joined as before.
      {"<t>x <![CDATA[y]]><c/> z &amp; w</t>", true, "x y z & w", true},
      {"<t>plain &amp; <c/>text</t>", true, "plain &amp; text", false},
  };
  for (const Case& c : cases) {
    Parsed p(c.text, c.autoTrim);
    ASSERT_NE(p.root, nullptr) << c.text;
    EXPECT_EQ(p.content(p.root), c.content) << c.text << " autoTrim " << c.autoTrim;
    EXPECT_EQ(p.root->getCdata(), c.cdata) << c.text;
  }
}

TEST(XmlParser, SourceSpansOfClosedElements) {
  struct Spans : XmlSourceSpans {
    std::vector<std::string> seen;
    void elementClosed(TreeNode* n, const char* outer, size_t outerLen, const char* inner,
                       size_t innerLen) override {
      seen.push_back(std::string(n->getTag()) + "|" + std::string(outer, outerLen) + "|" +
                     std::string(inner, innerLen));
    }
  } spans;
  StringBuffer sb("<?xml version=\"1.0\"?><r a=\"1\">x <b>y</b><e/> z<c><![CDATA[<q>]]></c></r>");
  TreeNode* r = TreeNode::parseXmlSb(sb, nullptr, true, false, false, &spans);
  ASSERT_NE(r, nullptr);
  // Children close first; a self-closed element has no end tag to report.
  std::vector<std::string> want = {"b|<b>y</b>|y", "c|<c><![CDATA[<q>]]></c>|<![CDATA[<q>]]>",
                                   "r|<r a=\"1\">x <b>y</b><e/> z<c><![CDATA[<q>]]></c></r>|x "
                                   "<b>y</b><e/> z<c><![CDATA[<q>]]></c>"};
  EXPECT_EQ(spans.seen, want);
  deleteTreeInfo(r->getDocument());
}

TEST(XmlParser, AttributesDeclarationAndProlog) {
  Parsed p(
      "<?xml version=\"1.0\" encoding='utf-8'?><?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>"
      "<!DOCTYPE r [<!ELEMENT r ANY>]><?pi data?>"
      "<r v=\"a&#xA;b&amp;c\" w=\"&#10;\" b=c d=\"e\" disabled>x</r>");
  TreeInfo* doc = p.root->getDocument();
  StringBuffer v;
  doc->m_declaration.getAttributeValue(0, v);
  EXPECT_EQ(std::string(v.getString()), "1.0");
  doc->m_declaration.getAttributeName(1, v);
  EXPECT_EQ(std::string(v.getString()), "encoding");
  ASSERT_EQ(doc->m_styleSheets.size(), 1u);
  EXPECT_STREQ(doc->m_styleSheets[0]->getString(),
               "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>");
  EXPECT_STREQ(doc->docType().getString(), "<!DOCTYPE r [<!ELEMENT r ANY>]>\n");
  EXPECT_STREQ(doc->instructions().getString(), "<?pi data?>\n");
  EXPECT_EQ(attr(p.root, "v"), "a\nb&c");
  EXPECT_EQ(attr(p.root, "w"), "\n");
  EXPECT_EQ(attr(p.root, "b"), "c d=");
  EXPECT_TRUE(p.root->hasAttribute("e"));
  EXPECT_TRUE(p.root->hasAttribute("disabled"));
  EXPECT_EQ(p.content(p.root), "x");
}

TEST(XmlParser, HtmlAttributeFlagsKeepTheLastOfACaseInsensitiveName) {
  StringBuffer sb("<a HREF=\"1\" href=\"2\">x</a>");
  TreeNode* r = TreeNode::parseXmlSb(sb, nullptr, true, true, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getNumAttributes(), 1);
  EXPECT_EQ(attr(r, "href"), "2");
  deleteTreeInfo(r->getDocument());
}

// The parser never expands entities: a classic external entity and the
// nested "billion laughs" stay as references, and the DOCTYPE is kept as text.
TEST(XmlParser, NeverExpandsEntities) {
  Parsed xxe(
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
      "<r>&xxe;</r>");
  EXPECT_EQ(xxe.content(xxe.root), "&xxe;");
  std::string lol = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    lol += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) lol += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    lol += "\">";
  }
  lol += "]><lolz>&lol9;</lolz>";
  Parsed bomb(lol);
  EXPECT_EQ(bomb.content(bomb.root), "&lol9;");
  EXPECT_LT(bomb.xml(true).size(), lol.size() + 100);
}

TEST(XmlWriter, LayoutIndentedAndCompact) {
  TreeNode* r = TreeNode::createRoot("r");
  TreeNode* a = TreeNode::createChild(r, "a");
  a->setContent("x");
  a->addAttribute("k", 1, "1&2", 3, false, false);
  TreeNode::createChild(r, "b");
  TreeNode* c = TreeNode::createChild(r, "c");
  TreeNode::createChildWithContent(c, "d", "y");
  r->setXmlEncoding("utf-8");
  StringBuffer indented, compact;
  r->emitXml(false, indented, 0, 0, false);
  r->emitXml(true, compact, 0, 0, false);
  EXPECT_STREQ(indented.getString(),
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r>\r\n    <a k=\"1&amp;2\">x</a>\r\n"
               "    <b/>\r\n    <c>\r\n        <d>y</d>\r\n    </c>\r\n</r>\r\n");
  EXPECT_STREQ(compact.getString(),
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r><a k=\"1&amp;2\">x</a><b/><c><d>y</d>"
               "</c></r>");
  StringBuffer second;
  r->getChild(1)->emitXml(false, second, 0, 0, false);
  EXPECT_STREQ(second.getString(), "\r\n<b/>\r\n");
  deleteTreeInfo(r->getDocument());
}

TEST(XmlWriter, EscapesCdataEmptyTagsAndDeclarationOrder) {
  TreeNode* r = TreeNode::createRoot("");
  r->setXmlStandalone("yes");
  r->setXmlEncoding("utf-8");
  TreeNode* c = TreeNode::createChild(r, "c");
  c->setCdata(true);
  c->setContent("a]]>b");
  TreeNode* v = TreeNode::createChild(r, "v");
  v->addAttribute("q", 1, "\"&\t\n'", 5, false, false);
  StringBuffer out;
  r->emitXml(true, out, 0, 0, false);
  EXPECT_STREQ(out.getString(),
               "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
               "<nothing><c><![CDATA[ab]]></c><v q=\"&quot;&amp;&#x9;&#xA;&apos;\"/></nothing>");
  deleteTreeInfo(r->getDocument());
}

// 200,000 levels load, write and free without recursion.
TEST(XmlTree, VeryDeepDocumentsParseEmitAndFree) {
  const int depth = 200000;
  std::string text;
  text.reserve(depth * 8);
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += "x";
  for (int i = 0; i < depth; ++i) text += "</e>";
  Parsed p(text);
  ASSERT_NE(p.root, nullptr);
  TreeNode* n = p.root;
  int levels = 1;
  while (n->getFirstChild()) {
    n = n->getFirstChild();
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  std::string out = p.xml(true);
  EXPECT_EQ(out.size(), text.size() + std::string("<?xml?>\r\n").size());
  TreeNode* copy = p.root->cloneTree();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->sumHandleCounts(), 0);
  deleteTreeInfo(copy->getDocument());
}

TEST(XmlTree, TagsContentAndCdataSwitch) {
  TreeNode* r = TreeNode::createRoot("a<b>c d");
  EXPECT_STREQ(r->getTag(), "abcd");
  r->setTag("123456789012345");
  EXPECT_STREQ(r->getTag(), "123456789012345");
  r->setTag("1234567890123456");
  EXPECT_STREQ(r->getTag(), "1234567890123456");
  r->setContent("a<b & c>");
  EXPECT_STREQ(r->getContentRaw(), "a&lt;b &amp; c&gt;");
  StringBuffer dec;
  r->copyDecodedContent(dec);
  EXPECT_STREQ(dec.getString(), "a<b & c>");
  r->setContent("x &amp; y");
  r->setCdata(true);
  EXPECT_STREQ(r->getContentRaw(), "x &amp; y");
  r->setCdata(false);
  r->setContent(nullptr);
  r->appendContent("x & y");
  r->setCdata(true);
  EXPECT_STREQ(r->getContentRaw(), "x & y");
  r->setCdata(false);
  EXPECT_STREQ(r->getContentRaw(), "x &amp; y");
  deleteTreeInfo(r->getDocument());
}

TEST(XmlTree, RemovalKeepsHandledSubtreesAsTheirOwnDocuments) {
  TreeNode* r = TreeNode::createRoot("r");
  TreeNode* kept = TreeNode::createChild(r, "kept");
  TreeNode::createChild(kept, "inner");
  TreeNode::createChild(r, "gone");
  r->addHandleRef();
  kept->addHandleRef();
  int oldId = r->getTreeId();
  EXPECT_EQ(r->getDocHandleCount(), 2);
  r->removeChildAt(0);
  EXPECT_EQ(r->getNumChildren(), 1);
  EXPECT_EQ(kept->getParent(), nullptr);
  EXPECT_NE(kept->getTreeId(), oldId);
  EXPECT_EQ(kept->getDocHandleCount(), 1);
  EXPECT_EQ(r->getDocHandleCount(), 1);
  r->removeChildAt(0);
  EXPECT_EQ(r->getNumChildren(), 0);
  EXPECT_EQ(r->detach(true), nullptr);
  deleteTreeInfo(kept->getDocument());
  deleteTreeInfo(r->getDocument());
}

TEST(XmlTree, SortingAndScrubbing) {
  StringBuffer sb("<r><x n=\"10\"/><x n=\"9\"/><x n=\"100\"/></r>");
  TreeNode* r = TreeNode::parseXmlSb(sb, nullptr, true, false, false);
  auto order = [r] {
    std::string s;
    for (TreeNode* c = r->getFirstChild(); c; c = c->getNextSibling()) s += attr(c, "n") + ",";
    return s;
  };
  r->sortByAttribute("n", true, false);
  EXPECT_EQ(order(), "10,100,9,");
  r->sortByAttributeInt("n", true);
  EXPECT_EQ(order(), "100,10,9,");
  r->sortByAttributeInt("n", false);
  EXPECT_EQ(order(), "9,10,100,");
  r->setContent("  a\x07" "b  ");
  r->scrub("ContentTrimEnds,RemoveCtrl,lowercasetags");
  EXPECT_STREQ(r->getContentRaw(), "ab");
  deleteTreeInfo(r->getDocument());
}

TEST(XmlTree, BreadthFirstSearchResumes) {
  StringBuffer sb("<r><b><c>1</c></b><b><c>2</c></b></r>");
  TreeNode* r = TreeNode::parseXmlSb(sb, nullptr, true, false, false);
  TreeNode* c1 = r->searchForTag(nullptr, "c");
  ASSERT_NE(c1, nullptr);
  EXPECT_STREQ(c1->getContentRaw(), "1");
  TreeNode* c2 = r->searchForTag(c1, "c");
  ASSERT_NE(c2, nullptr);
  EXPECT_STREQ(c2->getContentRaw(), "2");
  EXPECT_EQ(r->searchForTag(c2, "c"), nullptr);
  EXPECT_EQ(r->searchForTag(nullptr, "r"), r);
  deleteTreeInfo(r->getDocument());
}

TEST(XmlTree, AccumulatedContentSkipsTheChildrenOfListedTags) {
  StringBuffer sb("<a>x<b>y<c>deep</c></b><c>z</c></a>");
  TreeNode* r = TreeNode::parseXmlSb(sb, nullptr, true, false, false);
  StringBuffer all, skipped;
  r->accumulateTagContent("*", all, nullptr);
  r->accumulateTagContent("*", skipped, "b|q");
  EXPECT_STREQ(all.getString(), "x y z deep");
  EXPECT_STREQ(skipped.getString(), "x y z");
  deleteTreeInfo(r->getDocument());
}

// Content that a CDATA section makes raw is flagged raw, also when the section
// is cut off, and text before the section keeps its meaning.
TEST(XmlParser, CdataTurnsTheWholeContentRaw) {
  Parsed cut("<a>x<![CDATA[1<b>2");
  EXPECT_TRUE(cut.root->getCdata());
  EXPECT_EQ(cut.content(cut.root), "x1<b>2");
  EXPECT_EQ(cut.xml(true), "<?xml?>\r\n<a><![CDATA[x1<b>2]]></a>");
  Parsed before("<a>x&amp;y<![CDATA[<z>]]></a>");
  StringBuffer dec;
  before.root->copyDecodedContent(dec);
  EXPECT_STREQ(dec.getString(), "x&y<z>");
}

TEST(XmlParser, DeclarationNamesKeepOnlyNameBytes) {
  Parsed p("<?xml <a//b=\"1\" version=\"1.0\"?><r/>");
  StringBuffer name;
  p.root->getDocument()->m_declaration.getAttributeName(0, name);
  EXPECT_STREQ(name.getString(), "ab");
  p.root->getDocument()->m_declaration.getAttributeName(1, name);
  EXPECT_STREQ(name.getString(), "version");
}

TEST(XmlTree, SwapTreeMovesChildListsAndHandleCounts) {
  StringBuffer a("<a><x>1</x></a>"), b("<b><y>2</y><z>3</z></b>");
  TreeNode* ra = TreeNode::parseXmlSb(a, nullptr, true, false, false);
  TreeNode* rb = TreeNode::parseXmlSb(b, nullptr, true, false, false);
  ra->getChild(0)->addHandleRef();
  ASSERT_TRUE(ra->swapTree(*rb));
  EXPECT_STREQ(ra->getTag(), "b");
  EXPECT_EQ(ra->getNumChildren(), 2);
  EXPECT_EQ(rb->getNumChildren(), 1);
  EXPECT_STREQ(rb->getChild(0)->getTag(), "x");
  EXPECT_EQ(rb->getChild(0)->getParent(), rb);
  EXPECT_EQ(rb->getDocHandleCount(), 1);
  EXPECT_EQ(ra->getDocHandleCount(), 0);
  TreeNode::createChild(rb, "w");
  EXPECT_EQ(rb->getNumChildren(), 2);
  StringBuffer out;
  rb->emitXml(true, out, 0, 0, true);
  EXPECT_STREQ(out.getString(), "<a><x>1</x><w/></a>");
  deleteTreeInfo(ra->getDocument());
  deleteTreeInfo(rb->getDocument());
}

TEST(XmlTree, TagsNeverBeginWithAnExclamationMark) {
  Parsed p("<r><<!--x a='1'/></r>");
  ASSERT_EQ(p.root->getNumChildren(), 1);
  EXPECT_STREQ(p.root->getChild(0)->getTag(), "--x");
  TreeNode* r = TreeNode::createRoot("!!DOCTYPE");
  EXPECT_STREQ(r->getTag(), "DOCTYPE");
  deleteTreeInfo(r->getDocument());
}

// Parsed nodes share storage; a subtree taken out of its document outlives
// the document it was parsed into.
TEST(XmlTree, ParsedNodesOutliveTheirDocument) {
  std::string text = "<r>";
  for (int i = 0; i < 3000; ++i) text += "<i>" + std::to_string(i) + "</i>";
  text += "</r>";
  Parsed* p = new Parsed(text);
  TreeNode* kept = p->root->getChild(1500);
  kept->addHandleRef();
  p->root->removeChildAt(1500);
  delete p;
  EXPECT_STREQ(kept->getContentRaw(), "1500");
  TreeNode* child = TreeNode::createChild(kept, "more");
  ASSERT_NE(child, nullptr);
  StringBuffer out;
  kept->emitXml(true, out, 0, 0, true);
  EXPECT_STREQ(out.getString(), "<i>1500<more/></i>");
  deleteTreeInfo(kept->getDocument());
}

TEST(XmlWriter, CdataMarkersThatRemovalJoinsAreRemovedToo) {
  TreeNode* r = TreeNode::createRoot("c");
  r->setCdata(true);
  r->setContent("a]]<!<![CDATA[[CDATA[>b");
  StringBuffer out;
  r->emitXml(true, out, 0, 0, true);
  EXPECT_STREQ(out.getString(), "<c><![CDATA[ab]]></c>");
  deleteTreeInfo(r->getDocument());
}
