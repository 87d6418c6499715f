// The HTML repair parser over any bytes (with and without the text-formatting
// tags dropped), the writing of its tree as XML, and the HTML-to-text
// renderer; the XML written must read back through the XML parser.
#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fuzz_util.h"
#include "xml/cls_html_to_text.h"
#include "xml/html_help.h"
#include "xml/html_parse.h"
#include "xml/tree_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  varnok::StringBuffer html;
  html.appendN(in.data(), in.size());
  varnok::LogNull log;
  varnok::_vnHtmlParse parser;
  if (sel & 1) parser.undropTextFormattingTags();
  parser.put_Nbsp(sel >> 6);
  varnok::TreeNode* root = parser.parseHtml(html.getString(), 65001, log);
  if (root) {
    varnok::StringBuffer xml;
    root->emitXml(false, xml, 0, 0, false);
    varnok::TreeNode* back = varnok::TreeNode::parseXmlSb(xml, nullptr, true, false, false);
    if (!back || !back->tagEquals("root")) fuzz::fail("HTML as XML does not read back");
    varnok::deleteTreeInfo(back->getDocument());
    varnok::deleteTreeInfo(root->getDocument());
  }
  varnok::StringBuffer charset;
  varnok::_vnHtmlHelp::getCharset(html, charset);
  if (sel & 2) {
    varnok::ClsHtmlToText* t = varnok::ClsHtmlToText::createNewCls();
    varnok::XString src, out;
    src.appendUtf8N(html.getString(), html.length());
    if (t) {
      t->put_RightMargin((sel & 4) ? 0 : 20);
      t->ToText(src, out);
      t->decRefCount();
    }
  }
  return 0;
}
