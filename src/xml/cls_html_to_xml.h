// ClsHtmlToXml: the public class of the Python type HtmlToXml. It holds one
// HTML text (UTF-8) and writes it out as XML through the HTML repair parser.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"
#include "xml/html_parse.h"

namespace varnok {

class ClsBinData;
class ClsStringBuilder;
class DataBuffer;
class StringBuffer;

class ClsHtmlToXml : public ClsBase {
 public:
  // Its members only compute on its own fields: the frame takes its lock around each (the
  // parser's settings are written by inline members).
  static constexpr bool kFrameLocksMembers = true;
  ClsHtmlToXml() = default;
  ~ClsHtmlToXml() override = default;

  static ClsHtmlToXml* createNewCls();

  void get_Html(XString& out);
  void put_Html(XString& html);
  void get_XmlCharset(XString& out);
  void put_XmlCharset(XString& charset);
  int get_Nbsp() { return m_parser.get_Nbsp(); }
  void put_Nbsp(int mode) { m_parser.put_Nbsp(mode); }
  bool get_DropCustomTags() { return m_parser.get_DropCustomTags(); }
  void put_DropCustomTags(bool on) { m_parser.put_DropCustomTags(on); }

  void SetHtmlBytes(DataBuffer& bytes);
  bool SetHtmlBd(ClsBinData* bd);
  bool SetHtmlFromFile(XString& path);
  bool ToXml(XString& out);
  bool ToXmlSb(ClsStringBuilder* sb);
  bool ConvertFile(XString& inPath, XString& outPath);
  void DropTagType(XString& name) { m_parser.dropTagType(name.getUtf8()); }
  void UndropTagType(XString& name) { m_parser.undropTagType(name.getUtf8()); }
  void DropTextFormattingTags() { m_parser.dropTextFormattingTags(); }
  void UndropTextFormattingTags() { m_parser.undropTextFormattingTags(); }
  bool ReadFile(XString& path, DataBuffer& out);
  bool WriteFile(XString& path, DataBuffer& bytes);
  bool WriteStringToFile(XString& text, XString& path, XString& charset);
  bool ReadFileToString(XString& path, XString& charset, XString& out);

  // The conversion of ToXml, appending to `out`.
  bool toXml(StringBuffer& out, LogBase& log, bool compact = false);
  _vnHtmlParse& parser() { return m_parser; }

  // Shared with HtmlToText.
  static bool writeStringToFile(XString& text, XString& path, XString& charset, LogBase& log);
  static bool readFileToString(XString& path, XString& charset, XString& out, LogBase& log);

 private:
  bool setHtmlBytes(const DataBuffer& bytes, LogBase& log);

  _vnHtmlParse m_parser;
  StringBuffer m_xmlCharset;
  XString m_html;
};

}  // namespace varnok
