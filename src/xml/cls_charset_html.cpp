// The HTML members of the Charset type, on the HTML text operations of this
// folder: the declared charset, page conversion and reference decoding.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/output_file.h"
#include "platform/code_pages.h"
#include "text/cls_charset.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"
#include "xml/html_help.h"

namespace varnok {

// Works on a private copy of the page, so the conversion in place never touches the caller's
// input. The output is emptied first and filled only on success, so after a failure it is empty.
bool ClsCharset::ConvertHtml(DataBuffer& in, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertHtml");
  out.clear();
  if (unknownCharsetFails()) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logData("toCharset", m_toCharsetName.getString());
  DataBuffer page;
  page.appendDb(in);
  reduceUtf16LeAscii(page);
  resetLast();
  // The remembered input is the page after the reduction above, not the caller's raw bytes.
  // resetLast has to come first, since it would otherwise discard what is stored here.
  keepLastInput(page);
  StringBuffer used;
  bool ok = _vnHtmlHelp::convertHtml(page, m_toCharsetName.getString(), m_fromCharsetName.getString(), used,
                            m_log);
  if (ok) {
    // The result is remembered before its data is handed over to out; after the handover page can
    // no longer be relied on to hold it.
    keepLastOutput(page);
    out.takeData(page);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::GetHtmlCharset(DataBuffer& in, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHtmlCharset");
  StringBuffer html;
  html.appendN(in.getData(), in.getSize());
  // The copy may come out shorter than the input, so it is padded with spaces to the full size: 10
  // input bytes of which 6 arrived get 4 spaces. An empty input adds nothing.
  for (uint32_t i = html.length(); i < in.getSize(); ++i) html.appendChar(' ');
  char* p = const_cast<char*>(html.getString());
  // NUL bytes become spaces in place, so that a search treating the page as a C string does not
  // stop at the first one. The length stays the same.
  for (uint32_t i = 0; i < html.length(); ++i)
    if (p[i] == 0) p[i] = ' ';
  StringBuffer cs;
  _vnHtmlHelp::getCharset(html, cs);
  out.setFromSbUtf8(cs);
  // A page that declares no charset counts as a failure, and out is then the empty string.
  bool ok = cs.length() > 0;
  logSuccessFailure(ok);
  return ok;
}

// Decodes in two passes over a copy: first decodeHtmlEntities, then the numeric references. The
// second pass is asked for UTF-8 because its bytes are appended to out as UTF-8, with an explicit
// length. There is no failure path, so the result is true for any text.
bool ClsCharset::HtmlDecodeToStr(XString& text, XString& out) {
  LogContextExitor ctx(this, "HtmlDecodeToStr");
  StringBuffer sb;
  sb.appendSb(text.getUtf8Sb());
  decodeHtmlEntities(sb);
  DataBuffer utf8;
  _vnHtmlHelp::decodeNumericEntities(sb, utf8, kCodePageUtf8, m_log);
  out.clear();
  out.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  m_log.logInfo("Success.");
  return true;
}

bool ClsCharset::HtmlEntityDecode(DataBuffer& in, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "HtmlEntityDecode");
  DataBuffer data;
  data.appendDb(in);
  // The reduction applies only when the source charset is byte oriented; for other sources the
  // bytes go on unchanged.
  if (isByteOrientedSource(m_fromCharsetName.getString())) reduceUtf16LeAscii(data);
  resetLast();
  keepLastInput(data);
  StringBuffer sb;
  sb.appendN(data.getData(), data.getSize());
  decodeHtmlEntitiesCp1252(sb);
  // The numeric pass takes UTF-8 text, as in HtmlDecodeToStr, so the ANSI bytes left by the first
  // pass must be converted before it runs. Only that last pass produces the target code page.
  convertFromAnsiTo(sb, kCodePageUtf8);
  // Cleared only here, after the input has been copied, so one buffer can serve as both input and
  // output.
  out.clear();
  _vnHtmlHelp::decodeNumericEntities(sb, out, m_toCodePage, m_log);
  keepLastOutput(out);
  m_log.logInfo("Success.");
  return true;
}

// Nothing is saved until the page has been loaded, found non-empty and converted, so each earlier
// failure returns before the write.
bool ClsCharset::ConvertHtmlFile(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertHtmlFile");
  m_log.logData("inFilename", inPath.getUtf8());
  m_log.logData("outFilename", outPath.getUtf8());
  // The output goes where its path reached when the call began, however
  // long the input takes to read.
  const TargetStart start = OutputFile::lookAtStart(outPath.getUtf8());
  if (unknownCharsetFails()) {
    logSuccessFailure(false);
    return false;
  }
  DataBuffer page;
  if (!loadFileUtf8(page, inPath.getUtf8(), &m_log)) {
    m_log.logError("Failed to load input file");
    return false;
  }
  if (page.getSize() == 0) {
    m_log.logError("HTML file is empty.");
    m_log.logData("html_file", inPath.getUtf8());
    return false;
  }
  reduceUtf16LeAscii(page);
  resetLast();
  keepLastInput(page);
  m_log.logData("toCharset", m_toCharsetName.getString());
  StringBuffer used;
  bool ok = _vnHtmlHelp::convertHtml(page, m_toCharsetName.getString(), m_fromCharsetName.getString(), used,
                            m_log);
  // Logged before the result is checked, so that a failed conversion also shows which source
  // charset was used.
  m_log.logData("fromCharset", used.getString());
  if (!ok) {
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logData("filename", inPath.getUtf8());
    m_log.logError("ConvertHtmlFile method failed.");
    return false;
  }
  // Remembered before the write, so the converted page stays available when saving fails.
  keepLastOutput(page);
  if (!saveToFileUtf8(page, outPath.getUtf8(), &m_log, &start)) {
    m_log.logData("filename", outPath.getUtf8());
    m_log.logError("Failed to write output file");
    return false;
  }
  m_log.logInfo("Success.");
  return true;
}

bool ClsCharset::GetHtmlFileCharset(XString& path, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHtmlFileCharset");
  out.clear();
  DataBuffer page;
  if (!loadFileUtf8(page, path.getUtf8(), &m_log)) {
    m_log.logError("Failed to read HTML file");
    logSuccessFailure(false);
    return false;
  }
  // Done on the raw bytes before they are copied into html, so the copy meets no NUL and needs no
  // padding as in GetHtmlCharset.
  page.replaceChar(0, ' ');
  StringBuffer html, cs;
  html.appendN(page.getData(), page.getSize());
  _vnHtmlHelp::getCharset(html, cs);
  m_log.logData("charset", cs.getString());
  out.setFromSbUtf8(cs);
  bool ok = cs.length() > 0;
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::HtmlEntityDecodeFile(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "HtmlEntityDecodeFile");
  // The output goes where its path reached when the call began, however
  // long the input takes to read.
  const TargetStart start = OutputFile::lookAtStart(outPath.getUtf8());
  bool sized = false;
  // Only the flag matters here: the size itself is ignored, and a file whose size cannot be found
  // ends the call before anything is loaded.
  FileSys::fileSize32Utf8(inPath.getUtf8(), &m_log, &sized);
  if (!sized) {
    m_log.logError("Failed to get file size.");
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataInt("toCodePage", m_toCodePage);
  DataBuffer preamble;
  appendPreambleForCodePage(m_toCodePage, preamble);
  DataBuffer data;
  if (!loadFileUtf8(data, inPath.getUtf8(), &m_log)) {
    m_log.logError("Failed to load input file");
    logSuccessFailure(false);
    return false;
  }
  resetLast();
  keepLastInput(data);
  StringBuffer text, declared;
  text.appendN(data.getData(), data.getSize());
  _vnHtmlHelp::getCharset(text, declared);
  // The configured source code page is only the fallback; a charset declared in the page replaces
  // it.
  int fromCp = m_fromCodePage;
  if (declared.length()) {
    m_log.logData("HtmlCharset", declared.getString());
    _vnCharset cs;
    cs.setByName(declared.getString());
    fromCp = cs.getCodePage();
  } else {
    m_log.logInfo("No charset META tag found in HTML. Using FromCharset");
    m_log.logDataInt("fromCodePage", m_fromCodePage);
  }
  // Code page 0 and UTF-8 both skip the conversion, and the bytes are then treated as UTF-8 by the
  // decoding that follows.
  if (fromCp && fromCp != kCodePageUtf8) convertEncoding(text, fromCp, kCodePageUtf8, m_log);
  decodeHtmlEntities(text);
  DataBuffer out;
  _vnHtmlHelp::decodeNumericEntities(text, out, m_toCodePage, m_log);
  // The remembered output is the decoded text alone. The preamble goes only into the file, in
  // front of that text.
  keepLastOutput(out);
  DataBuffer file;
  file.appendDb(preamble);
  file.appendDb(out);
  bool ok = saveToFileUtf8(file, outPath.getUtf8(), &m_log, &start);
  if (!ok) m_log.logError("Failed to write output file");
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
