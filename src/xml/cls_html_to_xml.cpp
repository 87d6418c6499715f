/*
 * Parses HTML into a tree and writes that tree as XML. Strings and raw bytes both end up as UTF-8
 * in m_html, from which toXml works, whereas ConvertFile reads its page straight from disk and
 * leaves m_html alone. A charset set on the object decides the encoding named in the XML; without
 * one the page's own declaration is used, and then a default that differs between the two routes.
 * The parser is a member, so its settings carry over from one conversion to the next.
 */
#include "xml/cls_html_to_xml.h"

#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/output_file.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "xml/html_help.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

int codePageOf(const char* name) {
  // A null name is looked up as the empty string.
  StringBuffer n(name ? name : "");
  return charsetNameToCodePage(n);
}

// Parses HTML in a code page into a document named for `encoding`, writes it
// as indented XML (or compact: indentation grows with the square of the
// nesting depth) and deletes the document.
bool htmlToXmlText(_vnHtmlParse& parser, const char* html, int codePage, const char* encoding,
                   StringBuffer& out, LogBase& log, bool compact = false) {
  TreeNode* root = parser.parseHtml(html, codePage, log);
  if (!root) {
    log.logError("Failed to parse HTML");
    return false;
  }
  // Sets the name of the encoding on the document; ConvertFile applies the encoding to the bytes
  // later, when it saves.
  root->setXmlEncoding(encoding);
  root->emitXml(compact, out, 0, 0, false);
  // Frees the whole document, so nothing may hold on to root or its nodes after this. The text in
  // out is independent of the tree.
  deleteTreeInfo(root->getDocument());
  return true;
}

}  // namespace

ClsHtmlToXml* ClsHtmlToXml::createNewCls() { return new (std::nothrow) ClsHtmlToXml(); }

void ClsHtmlToXml::get_Html(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_html);
}

// Turns an anchor tag without attributes into a closing tag, so a link ended by a second opening
// tag is closed properly. The match is exact: a tag with a space before its bracket stays as it
// is. get_Html returns the altered text.
void ClsHtmlToXml::put_Html(XString& html) {
  CritSecExitor lock(this);
  StringBuffer sb(html.getUtf8());
  sb.replaceAll("<a>", "</a>");
  sb.replaceAll("<A>", "</a>");
  m_html.setFromSbUtf8(sb);
}

void ClsHtmlToXml::get_XmlCharset(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_xmlCharset);
}

void ClsHtmlToXml::put_XmlCharset(XString& charset) {
  CritSecExitor lock(this);
  m_xmlCharset.setString(charset.getUtf8());
}

// Finds the source code page in three steps: an encoding detected from the bytes, then the charset
// the page declares, then iso-8859-1 (28591). The text is stored as UTF-8 whichever step decides.
bool ClsHtmlToXml::setHtmlBytes(const DataBuffer& bytes, LogBase& log) {
  int cp = bytes.detectUnicodeEncoding();
  DataBuffer utf8;
  EncodingConvert conv;
  if (cp > 0) {
    conv.EncConvert(cp, 65001, bytes.getData(), bytes.getSize(), utf8, log);
  } else {
    StringBuffer text;
    text.appendN(bytes.getData(), bytes.getSize());
    StringBuffer charset;
    _vnHtmlHelp::getCharset(text, charset);
    if (charset.length())
      log.logDataSb("detectedCharset", charset);
    else
      log.logInfo("No detected charset, assuming iso-8859-1.");
    int from = charset.length() ? charsetNameToCodePage(charset) : 28591;
    // A charset name without a code page, like UTF-8 itself, leaves the bytes unconverted.
    if (from != 0 && from != 65001)
      conv.EncConvert(from, 65001, bytes.getData(), bytes.getSize(), utf8, log);
    else
      utf8.append(bytes.getData(), bytes.getSize());
  }
  StringBuffer sb;
  sb.appendN(utf8.getData(), utf8.getSize());
  return m_html.setFromSbUtf8(sb);
}

void ClsHtmlToXml::SetHtmlBytes(DataBuffer& bytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetHtmlBytes");
  setHtmlBytes(bytes, m_log);
}

bool ClsHtmlToXml::SetHtmlBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "SetHtmlBd");
  // A null bd gives false and leaves the stored HTML as it was.
  return bd && setHtmlBytes(bd->data, m_log);
}

bool ClsHtmlToXml::SetHtmlFromFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetHtmlFromFile");
  m_log.logData("filepath", path.getUtf8());
  DataBuffer bytes;
  // When loading fails, the conversion is not attempted and the earlier HTML stays in place.
  bool ok = loadFileUtf8(bytes, path.getUtf8(), &m_log) && setHtmlBytes(bytes, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Takes the lock even though ToXml and ToXmlSb already hold it, so the lock must allow the same
// thread to enter again.
bool ClsHtmlToXml::toXml(StringBuffer& out, LogBase& log, bool compact) {
  CritSecExitor lock(this);
  log.logDataInt("HtmlCodePage", 65001);
  StringBuffer encoding;
  if (m_xmlCharset.length()) {
    encoding.setSb(m_xmlCharset);
    log.logDataSb("charset1", encoding);
  } else {
    StringBuffer html(m_html.getUtf8());
    _vnHtmlHelp::getCharset(html, encoding);
    if (encoding.length()) {
      log.logDataSb("charset2", encoding);
    } else {
      encoding.setString("utf-8");
      log.logDataSb("charset3", encoding);
    }
  }
  // The code page is fixed because m_html is handed over as UTF-8, whatever the encoding named in
  // the output.
  return htmlToXmlText(m_parser, m_html.getUtf8(), 65001, encoding.getString(), out, log, compact);
}

bool ClsHtmlToXml::ToXml(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToXml");
  out.clear();
  return toXml(out.getUtf8SbRw(), m_log);
}

bool ClsHtmlToXml::ToXmlSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "ToXmlSb");
  if (!sb) return false;
  // Built in a local buffer, so a failed conversion leaves the caller's string builder unchanged.
  StringBuffer out;
  if (!toXml(out, m_log)) return false;
  sb->text.setFromSbUtf8(out);
  return true;
}

bool ClsHtmlToXml::ConvertFile(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertFile");
  m_log.logData("inputFile", inPath.getUtf8());
  m_log.logData("outputFile", outPath.getUtf8());
  // The output goes where its path reached when the call began, however
  // long the input takes to read.
  const TargetStart start = OutputFile::lookAtStart(outPath.getUtf8());
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, inPath.getUtf8(), &m_log)) return false;
  // Zero bytes among the first 16 reveal UTF-16: ASCII characters in that form have one each,
  // about 8 in the sample, while ordinary 8-bit text has none. Shorter files are sampled in full,
  // and more than 4 zeros decide it.
  uint32_t probe = bytes.getSize() < 16 ? bytes.getSize() : 16;
  uint32_t zeros = 0;
  for (uint32_t i = 0; i < probe; ++i) zeros += bytes.getData()[i] == 0;
  StringBuffer text;
  int cp;
  StringBuffer declared;
  if (zeros > 4) {
    DataBuffer utf8;
    EncodingConvert conv;
    // UTF-16 little-endian comes in pairs of bytes, so an odd last byte is dropped: 101 bytes are
    // converted as 100.
    conv.EncConvert(1200, 65001, bytes.getData(), bytes.getSize() & ~1u, utf8, m_log);
    text.appendN(utf8.getData(), utf8.getSize());
    // A byte order mark at the start has become its UTF-8 form by now and is removed, so the
    // parser does not see it as text.
    if (text.beginsWith("\xEF\xBB\xBF")) text.removeChunk(0, 3);
    // Makes utf-8 the output encoding on this path, where no declaration is looked up. The setting
    // stays on the object after the call.
    m_xmlCharset.setString("utf-8");
    cp = 65001;
  } else {
    text.appendN(bytes.getData(), bytes.getSize());
    // For reading, the page's own declaration wins over the charset set on the object. For
    // writing, the order below is the reverse. A page declared as windows-1252 with XmlCharset
    // utf-8 is thus read as the former and written as the latter.
    _vnHtmlHelp::getCharset(text, declared);
    if (declared.length())
      cp = charsetNameToCodePage(declared);
    else if (m_xmlCharset.length())
      cp = codePageOf(m_xmlCharset.getString());
    else
      cp = 28591;
  }
  // This points into m_xmlCharset or declared, so neither may change before the file is saved.
  const char* encoding = m_xmlCharset.length() ? m_xmlCharset.getString()
                         : declared.length()   ? declared.getString()
                                               : "iso-8859-1";
  StringBuffer xml;
  if (!htmlToXmlText(m_parser, text.getString(), cp, encoding, xml, m_log)) return false;
  XString xs;
  xs.setFromSbUtf8(xml);
  int outCp = codePageOf(encoding);
  // A byte order mark is requested for UTF-8 and for both byte orders of UTF-16, and for no other
  // encoding.
  bool bom = outCp == 65001 || outCp == 1200 || outCp == 1201;
  bool ok = saveToFile(xs, outPath.getUtf8(), encoding, bom, &start);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHtmlToXml::ReadFile(XString& path, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadFile");
  out.clear();
  // The bytes are returned as loaded, with no charset detection or conversion.
  if (loadFileUtf8(out, path.getUtf8(), &m_log)) return true;
  m_log.logError("Failed to read file");
  return false;
}

bool ClsHtmlToXml::WriteFile(XString& path, DataBuffer& bytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "WriteFile");
  return FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log);
}

// Needs no object, so ClsHtmlToText can call it as well. Unlike ConvertFile, it asks for no byte
// order mark, whatever the charset.
bool ClsHtmlToXml::writeStringToFile(XString& text, XString& path, XString& charset,
                                     LogBase&) {
  return saveToFile(text, path.getUtf8(), charset.getUtf8(), false);
}

bool ClsHtmlToXml::readFileToString(XString& path, XString& charset, XString& out,
                                    LogBase& log) {
  out.clear();
  bool ok = loadFromFile(out, path.getUtf8(), charset.getUtf8(), log);
  // The outcome goes to the log passed in, because a static helper has no object log of its own.
  logSuccessFailureToLog(ok, log);
  return ok;
}

bool ClsHtmlToXml::WriteStringToFile(XString& text, XString& path, XString& charset) {
  LogContextExitor ctx(this, "WriteStringToFile");
  return writeStringToFile(text, path, charset, m_log);
}

bool ClsHtmlToXml::ReadFileToString(XString& path, XString& charset, XString& out) {
  LogContextExitor ctx(this, "ReadFileToString");
  return readFileToString(path, charset, out, m_log);
}

}  // namespace varnok
