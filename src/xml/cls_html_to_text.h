// ClsHtmlToText: the public class of the Python type HtmlToText. HTML goes to
// XML through the repair parser and is then rendered as plain text with line
// breaks for blocks, indentation for list items and quotations, link targets
// and word wrapping.
#pragma once

#include "core/cls_base.h"

namespace varnok {

class StringBuffer;
class TreeNode;
class XString;

class ClsHtmlToText : public ClsBase {
 public:
  ClsHtmlToText() = default;
  ~ClsHtmlToText() override = default;

  static ClsHtmlToText* createNewCls();

  bool get_SuppressLinks() { return m_suppressLinks; }
  void put_SuppressLinks(bool on) { m_suppressLinks = on; }
  bool get_DecodeHtmlEntities() { return m_decodeEntities; }
  void put_DecodeHtmlEntities(bool on) { m_decodeEntities = on; }
  int get_RightMargin() { return m_rightMargin; }
  void put_RightMargin(int n) { m_rightMargin = n; }

  bool ToText(XString& html, XString& out);
  bool ReadFileToString(XString& path, XString& charset, XString& out);
  bool WriteStringToFile(XString& text, XString& path, XString& charset);

  bool toText(XString& html, StringBuffer& out, LogBase& log);

 private:
  void render(TreeNode* root, StringBuffer& out);
  void writeText(const char* text, int indent, int preDepth, bool join, StringBuffer& out,
                 bool wrap);

  bool m_suppressLinks = false;
  bool m_decodeEntities = true;
  int m_rightMargin = 80;
  bool m_prevEndedWithSpace = false;
};

}  // namespace varnok
