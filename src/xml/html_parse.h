// _vnHtmlParse: the HTML repair parser with its drop settings. It reduces
// each tag to a kind, keeps a stack of the kinds of open elements and
// builds an XML tree rooted at "root" from HTML of any quality. The parse is
// one iterative pass; nesting is bounded to 500 open elements.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class StringBuffer;
class TreeNode;

class _vnHtmlParse {
 public:
  static constexpr int kHtml = 7777;
  static constexpr int kCustom = 8888;
  static constexpr int kMalformed = 9999;
  // Kinds of tag (the "form" of a tag).
  static constexpr int kStartTag = 0;
  static constexpr int kEndTag = 1;
  static constexpr int kSelfClosing = 2;

  _vnHtmlParse();
  virtual ~_vnHtmlParse() = default;

  // The root of a new document (the caller deletes it), or null.
  TreeNode* parseHtml(const char* input, int codePage, LogBase& log);

  static int identifyTag(StringBuffer& tag, int& tagForm, StringBuffer& name);
  static bool isContainer(int kind);
  static bool keepsWhitespace(int kind);

  void dropTagType(const char* name);
  void undropTagType(const char* name);
  void dropTextFormattingTags();
  void undropTextFormattingTags();
  bool isDropped(int kind) const;

  int get_Nbsp() const { return m_nbsp; }
  void put_Nbsp(int mode) { m_nbsp = mode; }
  bool get_DropCustomTags() const { return m_dropCustomTags; }
  void put_DropCustomTags(bool on) { m_dropCustomTags = on; }

  void decodeText(StringBuffer& text, LogBase& log) const;
  static void decodeReferences(StringBuffer& text, LogBase& log);

 private:
  void setDrop(const char* name, bool on);
  void setTextFormatting(bool on);

  bool m_drop[200] = {};
  bool m_dropComments = false;
  int m_nbsp = 0;
  bool m_dropCustomTags = false;
};

}  // namespace varnok
