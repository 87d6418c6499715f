// _vnHtmlHelp: stateless operations on HTML source text (tag normalisation,
// title, base URL and meta values, the declared charset, charset meta tag
// rewriting, page conversion, tag stripping, numeric references).
#pragma once

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;

class _vnHtmlHelp {
 public:
  virtual ~_vnHtmlHelp() = default;

  // Normalises the tag at or after `cursor` into `out` (the cursor moves).
  static void cleanTag(const char*& cursor, StringBuffer& out, LogBase* log);
  static void cleanTagText(const char* tag, StringBuffer& out, LogBase* log);
  static void getAttrValue(const char* tag, const char* name, StringBuffer& out);
  static void getSpacedAttrValue(const char* tag, const char* name, StringBuffer& out);
  static void findCharset(const StringBuffer& html, StringBuffer& out, bool& utf16);
  static void getCharset(const StringBuffer& html, StringBuffer& out);
  static bool ensureHtmlHeadBody(StringBuffer& html);
  static bool addCharsetMetaTag(StringBuffer& html, const char* charset, LogBase& log);
  static void removeContentTypeMetaTags(StringBuffer& html, LogBase& log);
  static bool convertHtml(DataBuffer& html, const char* toCharset, const char* defaultFrom,
                          StringBuffer& fromCharset, LogBase& log);
  static void getTitle(const StringBuffer& html, StringBuffer& out);
  static bool getBaseHref(const StringBuffer& html, StringBuffer& out);
  static void getMetaContent(const StringBuffer& html, const char* name, StringBuffer& out);
  static void getDescription(const StringBuffer& html, StringBuffer& out);
  static void getKeywords(const StringBuffer& html, StringBuffer& out);
  static bool findMetaRefreshUrl(const StringBuffer& html, StringBuffer& out);
  static void stripTags(StringBuffer& text);
  static bool decodeNumericEntities(const StringBuffer& utf8, DataBuffer& out, int codePage,
                                    LogBase& log);
};

}  // namespace varnok
