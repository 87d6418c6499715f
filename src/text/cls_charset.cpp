#include "text/cls_charset.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/memory_data.h"
#include "fileio/output_file.h"
#include "text/charset_names.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"
#include "text/html_charset.h"
#include "text/url_coding.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

constexpr uint32_t kStreamThreshold = 9999999;
constexpr uint32_t kPiece = 128000;
// A piece with no safe place to cut is carried on up to this size, then cut.
constexpr uint32_t kMaxCarry = 4u << 20;

bool isByteOrientedSource(const char* name) {
  std::string s = name ? name : "";
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s.rfind("iso-2022-", 0) == 0 || s.rfind("iso-8859-", 0) == 0 ||
         s.rfind("windows-", 0) == 0 || s == "utf-8" || s == "ascii" || s == "us-ascii";
}

// The even bytes of input that looks like UTF-16LE text of ASCII characters.
void reduceUtf16LeAscii(DataBuffer& data) {
  if (data.looksLikeUtf16LeAscii()) data.keepEvenBytes();
}

bool isIso2022(int cp) {
  return (cp >= 50220 && cp <= 50229) || cp == 52936;
}
bool isUtf16(int cp) {
  return cp == 1200 || cp == 1201;
}
bool isUtf32(int cp) {
  return cp == 12000 || cp == 12001 || cp == 65005 || cp == 65006;
}

// How many bytes of a piece can be converted now without cutting a
// character or an escape run; the rest waits for the next piece. 0 means no
// safe place was found.
uint32_t safeCut(const unsigned char* p, uint32_t n, int cp, bool last) {
  if (last) return n;
  if (isUtf32(cp)) return n / 4 * 4;
  if (isUtf16(cp)) {
    uint32_t k = n / 2 * 2;
    if (k >= 2) {
      unsigned hi = cp == 1200 ? p[k - 1] : p[k - 2];
      if (hi >= 0xD8 && hi <= 0xDB) k -= 2;  // keep a surrogate pair together
    }
    return k;
  }
  if (isIso2022(cp)) {
    // After a line break the text is back in ASCII; just before an escape
    // the next piece states its own designation.
    for (uint32_t k = n; k > 0; --k)
      if (p[k - 1] == '\n') return k;
    for (uint32_t k = n; k > 1; --k)
      if (p[k - 1] == 0x1B) return k - 1;
    return 0;
  }
  if (cp == 65000) {
    // A character outside the base64 set ends any shifted run.
    for (uint32_t k = n; k > 0; --k) {
      unsigned char c = p[k - 1];
      bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
      if (c < 0x80 && !base64) return k;
    }
    return 0;
  }
  // Multi-byte pages (and UTF-8) never use bytes below 0x30 inside a
  // character; single-byte pages can be cut anywhere, and this is as good.
  for (uint32_t k = n; k > 0; --k)
    if (p[k - 1] < 0x30) return k;
  return 0;
}

// The designation in force at the end of an ISO-2022 text, to be put in
// front of the next piece (empty when the text is back in ASCII).
std::string iso2022State(const unsigned char* p, uint32_t n) {
  std::string designation, header;
  bool shifted = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == 0x0E) shifted = true;
    if (p[i] == 0x0F) shifted = false;
    if (p[i] != 0x1B || i + 2 >= n) continue;
    uint32_t len = p[i + 1] == '$' && (p[i + 2] == '(' || p[i + 2] == ')') ? 4 : 3;
    if (i + len > n) continue;
    std::string seq(reinterpret_cast<const char*>(p + i), len);
    if (p[i + 1] == '$' && p[i + 2] == ')') {
      header = seq;  // ISO-2022-KR designates once, then shifts with SO/SI
    } else {
      designation = seq;
    }
  }
  if (designation == "\x1b(B" || designation == "\x1b(J") designation.clear();
  if (shifted) return header + "\x0e";
  return header.empty() ? designation : header + designation;
}

}  // namespace

void appendPreambleForCodePage(int codePage, DataBuffer& out) {
  switch (codePage) {
    case 1200:
      out.append("\xFF\xFE", 2);
      break;
    case 1201:
      out.append("\xFE\xFF", 2);
      break;
    case 12000:
    case 65005:
      out.append("\xFF\xFE\0\0", 4);
      break;
    case 12001:
    case 65006:
      out.append("\0\0\xFE\xFF", 4);
      break;
    case 65001:
      out.append("\xEF\xBB\xBF", 3);
      break;
    default:
      break;
  }
}

ClsCharset* ClsCharset::createNewCls() {
  return new (std::nothrow) ClsCharset();
}

ClsCharset::ClsCharset() : m_toCharsetName("utf-8"), m_fromCharsetName("utf-8") {}

ClsCharset::~ClsCharset() = default;

// ---- Entry and settings ----

void ClsCharset::shortEntry(const char* name) {
  m_log.clearLog();
  m_log.enterContext(name, true);
  logVersion(m_log);
}

void ClsCharset::configure(EncodingConvert& conv) const {
  conv.setErrorAction(m_errorAction);
  conv.setAltToCodePage(m_altToCodePage);
  uint32_t n = m_errorBytes.getSize() < 100 ? m_errorBytes.getSize() : 100;
  conv.setReplacementBytes(m_errorBytes.getData(), static_cast<int>(n));
}

void ClsCharset::resetLast() {
  m_lastInput.clear();
  m_lastOutput.clear();
}

void ClsCharset::keepLastInput(const DataBuffer& in) {
  if (m_saveLast) m_lastInput.appendDb(in);
}

void ClsCharset::keepLastOutput(const DataBuffer& out) {
  if (m_saveLast) m_lastOutput.appendDb(out);
}

void ClsCharset::get_AltToCharset(XString& out) {
  StringBuffer name;
  if (m_altToCodePage) codePageToCharsetName(m_altToCodePage, name);
  out.setFromSbUtf8(name);
}

void ClsCharset::put_AltToCharset(XString& name) {
  int cp = charsetToCodePageStr(name.getUtf8());
  if (cp) m_altToCodePage = cp;
}

void ClsCharset::get_FromCharset(XString& out) {
  out.setFromSbUtf8(m_fromCharsetName);
}

void ClsCharset::put_FromCharset(XString& name) {
  int cp = charsetToCodePageStr(name.getUtf8());
  if (!cp) return;
  m_fromCharsetName.setString(name.getUtf8());
  m_fromCodePage = cp;
}

void ClsCharset::get_ToCharset(XString& out) {
  out.setFromSbUtf8(m_toCharsetName);
}

void ClsCharset::put_ToCharset(XString& name) {
  int cp = charsetToCodePageStr(name.getUtf8());
  if (!cp) return;
  m_toCharsetName.setString(name.getUtf8());
  m_toCodePage = cp;
}

namespace {

void setHexDump(const DataBuffer& db, XString& out) {
  StringBuffer sb;
  sb.appendHexDump(db.getData(), db.getSize());
  out.setFromSbUtf8(sb);
}

// Quoted-printable in one long line.
void setQp(const DataBuffer& db, XString& out) {
  ContentCoding cc;
  cc.setMaxLineLength(9999999);
  StringBuffer sb;
  cc.encodeQuotedPrintable(db.getData(), db.getSize(), sb);
  out.setFromSbUtf8(sb);
}

}  // namespace

void ClsCharset::get_LastInputAsHex(XString& out) {
  setHexDump(m_lastInput, out);
}
void ClsCharset::get_LastOutputAsHex(XString& out) {
  setHexDump(m_lastOutput, out);
}
void ClsCharset::get_LastInputAsQP(XString& out) {
  setQp(m_lastInput, out);
}
void ClsCharset::get_LastOutputAsQP(XString& out) {
  setQp(m_lastOutput, out);
}

// ---- Names ----

int ClsCharset::CharsetToCodePage(XString& name) {
  StringBuffer sb(name.getUtf8());
  sb.trimWhitespace();
  return charsetNameToCodePage(sb);
}

bool ClsCharset::CodePageToCharset(int codePage, XString& out) {
  StringBuffer name;
  bool ok = codePageToCharsetName(codePage, name);
  out.setFromSbUtf8(name);
  return ok;
}

// ---- Conversions ----

bool ClsCharset::ConvertData(DataBuffer& in, DataBuffer& out) {
  CritSecExitor lock(this);
  shortEntry("ConvertData");
  m_log.logDataInt("fromCodePage", m_fromCodePage);
  m_log.logDataInt("toCodePage", m_toCodePage);
  DataBuffer data;
  data.appendDb(in);
  if (isByteOrientedSource(m_fromCharsetName.getString())) reduceUtf16LeAscii(data);
  if (m_log.verbose()) m_log.logDataQPBytes("incomingBytesQP", data.getData(), data.getSize());
  m_log.logDataUint32("numBytes", data.getSize());
  resetLast();
  keepLastInput(data);
  EncodingConvert conv;
  configure(conv);
  m_log.logDataInt("errorAction", m_errorAction);
  m_log.logDataInt("altToCodePage", m_altToCodePage);
  if (m_errorBytes.getSize())
    m_log.logDataQPBytes("defaultBytesQP", m_errorBytes.getData(), m_errorBytes.getSize());
  else
    m_log.logInfo("No default bytes");
  bool ok =
      conv.EncConvert(m_fromCodePage, m_toCodePage, data.getData(), data.getSize(), out, m_log);
  keepLastOutput(out);
  if (m_log.verbose()) m_log.logDataQPBytes("outputBytesQP", out.getData(), out.getSize());
  m_log.logDataUint32("outSizeInBytes", out.getSize());
  if (!ok) {
    m_log.logData("from_charset", m_fromCharsetName.getString());
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logError("Non-convertable characters may have been dropped or substituted");
  }
  m_log.leaveContext();
  return ok;
}

bool ClsCharset::ConvertFile(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertFile");
  bool ok = convertFileImpl(inPath, outPath, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::ConvertFileNoPreamble(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertFileNoPreamble");
  bool ok = convertFileImpl(inPath, outPath, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::convertFileImpl(XString& inPath, XString& outPath, bool withPreamble) {
  m_log.logDataInt("FromCodePage", m_fromCodePage);
  m_log.logDataInt("ToCodePage", m_toCodePage);
  bool sized = false;
  uint32_t size = FileSys::fileSize32Utf8(inPath.getUtf8(), &m_log, &sized);
  if (!sized) {
    m_log.logError("Failed to get file size.");
    return false;
  }
  m_log.logDataUint32("FileSize", size);
  DataBuffer preamble;
  if (withPreamble) appendPreambleForCodePage(m_toCodePage, preamble);
  if (size > kStreamThreshold) return streamFile(inPath.getUtf8(), outPath.getUtf8(), preamble);
  DataBuffer data;
  if (!data.loadFileUtf8(inPath.getUtf8(), &m_log)) {
    m_log.logError("Failed to load input file");
    return false;
  }
  resetLast();
  keepLastInput(data);
  EncodingConvert conv;
  configure(conv);
  DataBuffer out;
  out.appendDb(preamble);
  bool converted =
      conv.EncConvert(m_fromCodePage, m_toCodePage, data.getData(), data.getSize(), out, m_log);
  if (m_saveLast)
    m_lastOutput.append(out.getData() + preamble.getSize(), out.getSize() - preamble.getSize());
  if (!converted) {
    m_log.logData("from_charset", m_fromCharsetName.getString());
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logData("filename", inPath.getUtf8());
    m_log.logError("Non-convertable characters may have been dropped or substituted");
  }
  if (!FileSys::writeEntireFileUtf8(outPath.getUtf8(), out, &m_log)) {
    m_log.logError("Failed to write output file");
    return false;
  }
  return true;
}

// Large files go through in pieces with one converter. A piece is cut only
// where no character or escape run spans the cut; the rest of it is carried
// into the next piece, and an ISO-2022 designation still in force is put in
// front of it, so the result equals the conversion of the whole file.
bool ClsCharset::streamFile(const char* inPath, const char* outPath, const DataBuffer& preamble) {
  m_log.logError("Streaming file...");
  MemoryData in;
  if (!in.setDataFromFile(inPath, &m_log)) {
    m_log.logError("Failed to open input file");
    return false;
  }
  bool created = false;
  int reason = 0;
  OutputFile out(outPath, 1, &created, &reason, &m_log);
  if (!created) {
    m_log.logError("Failed to create output file");
    return false;
  }
  bool writeOk = out.writeDbPM(preamble, nullptr, &m_log);
  EncodingConvert conv;
  configure(conv);
  const uint64_t total = in.getDataLength64();
  DataBuffer pending;  // carried bytes, then the new piece
  std::string prefix;  // ISO-2022 state for the next piece
  bool converted = true;
  for (uint64_t offset = 0; offset < total && writeOk;) {
    uint32_t k = total - offset < kPiece ? static_cast<uint32_t>(total - offset) : kPiece;
    const unsigned char* p = in.getBytesAt(offset, k, &m_log);
    if (!p) {
      m_log.logError("Failed to read complete file");
      return false;
    }
    pending.append(p, k);
    offset += k;
    const bool last = offset >= total;
    uint32_t cut = safeCut(pending.getData(), pending.getSize(), m_fromCodePage, last);
    if (cut == 0 && pending.getSize() < kMaxCarry) continue;
    if (cut == 0) cut = pending.getSize();
    DataBuffer piece;
    piece.append(prefix.data(), static_cast<uint32_t>(prefix.size()));
    piece.append(pending.getData(), cut);
    if (isIso2022(m_fromCodePage)) prefix = iso2022State(piece.getData(), piece.getSize());
    DataBuffer result;
    converted = conv.EncConvert(m_fromCodePage, m_toCodePage, piece.getData(), piece.getSize(),
                                result, m_log) &&
                converted;
    writeOk = out.writeDbPM(result, nullptr, &m_log);
    pending.removeHead(cut);
  }
  out.closeOutputFile();
  if (!converted) {
    m_log.logData("from_charset", m_fromCharsetName.getString());
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logData("filename", inPath);
    m_log.logError("Non-convertable characters may have been dropped or substituted");
  }
  if (!writeOk) {
    m_log.logError("Failed to write output file");
    return false;
  }
  return true;
}

bool ClsCharset::unicodeConversion(const char* name, UnicodeSide side, DataBuffer& in,
                                   DataBuffer& out) {
  CritSecExitor lock(this);
  shortEntry(name);
  resetLast();
  keepLastInput(in);
  const unsigned char* p = in.getData();
  uint32_t n = in.getSize();
  int fromCp = side == kFromUtf16 ? 1200 : m_fromCodePage;
  int toCp = side == kToUtf16 ? 1200 : side == kToUtf8 ? 65001 : m_toCodePage;
  if (fromCp == 1200 && n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    fromCp = 1201;  // the byte-order mark says big-endian
  } else if (side != kFromUtf16 && fromCp == 1200 && n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    p += 2;
    n -= 2;
  }
  if (m_log.verbose()) m_log.logDataQPBytes("incomingBytesQP", p, n);
  EncodingConvert conv;
  configure(conv);
  bool ok = conv.EncConvert(fromCp, toCp, p, n, out, m_log);
  keepLastOutput(out);
  if (m_log.verbose()) {
    m_log.logDataQPBytes("outputBytesQP", out.getData(), out.getSize());
    if (side == kFromUtf16) m_log.logDataInt("toCodePage", m_toCodePage);
  }
  if (!ok) m_log.logError("Non-convertable characters may have been dropped or substituted");
  logSuccessFailure(ok);
  m_log.leaveContext();
  return ok;
}

bool ClsCharset::ConvertToUtf16(DataBuffer& in, DataBuffer& out) {
  return unicodeConversion("ConvertToUtf16", kToUtf16, in, out);
}

// The text goes straight to UTF-8, so a lone surrogate in UTF-16 input meets
// the error action instead of reaching the string.
bool ClsCharset::ConvertToUnicode(DataBuffer& in, XString& out) {
  DataBuffer utf8;
  bool ok = unicodeConversion("ConvertToUnicode", kToUtf8, in, utf8);
  out.clear();
  out.takeUtf8Db(utf8);
  return ok;
}

bool ClsCharset::ConvertFromUtf16(DataBuffer& in, DataBuffer& out) {
  return unicodeConversion("ConvertFromUtf16", kFromUtf16, in, out);
}

bool ClsCharset::ConvertFromUnicode(XString& text, DataBuffer& out) {
  DataBuffer utf16;
  text.getUtf16LeBytes(false, utf16);
  return unicodeConversion("ConvertFromUnicode", kFromUtf16, utf16, out);
}

// ---- HTML ----

bool ClsCharset::ConvertHtml(DataBuffer& in, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertHtml");
  out.clear();
  m_log.logData("toCharset", m_toCharsetName.getString());
  DataBuffer page;
  page.appendDb(in);
  reduceUtf16LeAscii(page);
  resetLast();
  keepLastInput(page);
  StringBuffer used;
  bool ok = convertHtmlPage(page, m_toCharsetName.getString(), m_fromCharsetName.getString(), used,
                            m_log);
  if (ok) {
    keepLastOutput(page);
    out.takeData(page);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::ConvertHtmlFile(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertHtmlFile");
  m_log.logData("inFilename", inPath.getUtf8());
  m_log.logData("outFilename", outPath.getUtf8());
  DataBuffer page;
  if (!page.loadFileUtf8(inPath.getUtf8(), &m_log)) {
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
  bool ok = convertHtmlPage(page, m_toCharsetName.getString(), m_fromCharsetName.getString(), used,
                            m_log);
  m_log.logData("fromCharset", used.getString());
  if (!ok) {
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logData("filename", inPath.getUtf8());
    m_log.logError("ConvertHtmlFile method failed.");
    return false;
  }
  keepLastOutput(page);
  if (!FileSys::writeEntireFileUtf8(outPath.getUtf8(), page, &m_log)) {
    m_log.logData("filename", outPath.getUtf8());
    m_log.logError("Failed to write output file");
    return false;
  }
  m_log.logInfo("Success.");
  return true;
}

bool ClsCharset::GetHtmlCharset(DataBuffer& in, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHtmlCharset");
  StringBuffer html;
  html.appendN(in.getData(), in.getSize());
  for (uint32_t i = html.length(); i < in.getSize(); ++i) html.appendChar(' ');
  char* p = const_cast<char*>(html.getString());
  for (uint32_t i = 0; i < html.length(); ++i)
    if (p[i] == 0) p[i] = ' ';
  StringBuffer cs;
  htmlDeclaredCharset(html, cs);
  out.setFromSbUtf8(cs);
  bool ok = cs.length() > 0;
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::GetHtmlFileCharset(XString& path, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHtmlFileCharset");
  out.clear();
  DataBuffer page;
  if (!page.loadFileUtf8(path.getUtf8(), &m_log)) {
    m_log.logError("Failed to read HTML file");
    logSuccessFailure(false);
    return false;
  }
  page.replaceChar(0, ' ');
  StringBuffer html, cs;
  html.appendN(page.getData(), page.getSize());
  htmlDeclaredCharset(html, cs);
  m_log.logData("charset", cs.getString());
  out.setFromSbUtf8(cs);
  bool ok = cs.length() > 0;
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::HtmlDecodeToStr(XString& text, XString& out) {
  LogContextExitor ctx(this, "HtmlDecodeToStr");
  StringBuffer sb;
  sb.appendSb(text.getUtf8Sb());
  sb.decodeHtmlEntities();
  DataBuffer utf8;
  decodeNumericCharRefs(sb, utf8, 65001, m_log);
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
  if (isByteOrientedSource(m_fromCharsetName.getString())) reduceUtf16LeAscii(data);
  resetLast();
  keepLastInput(data);
  StringBuffer sb;
  sb.appendN(data.getData(), data.getSize());
  sb.decodeHtmlEntitiesCp1252();
  sb.convertFromAnsiTo(65001);
  out.clear();
  decodeNumericCharRefs(sb, out, m_toCodePage, m_log);
  keepLastOutput(out);
  m_log.logInfo("Success.");
  return true;
}

bool ClsCharset::HtmlEntityDecodeFile(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "HtmlEntityDecodeFile");
  bool sized = false;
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
  if (!data.loadFileUtf8(inPath.getUtf8(), &m_log)) {
    m_log.logError("Failed to load input file");
    logSuccessFailure(false);
    return false;
  }
  resetLast();
  keepLastInput(data);
  StringBuffer text, declared;
  text.appendN(data.getData(), data.getSize());
  htmlDeclaredCharset(text, declared);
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
  if (fromCp && fromCp != 65001) text.convertEncoding(fromCp, 65001, m_log);
  text.decodeHtmlEntities();
  DataBuffer out;
  decodeNumericCharRefs(text, out, m_toCodePage, m_log);
  keepLastOutput(out);
  DataBuffer file;
  file.appendDb(preamble);
  file.appendDb(out);
  bool ok = FileSys::writeEntireFileUtf8(outPath.getUtf8(), file, &m_log);
  if (!ok) m_log.logError("Failed to write output file");
  logSuccessFailure(ok);
  return ok;
}

// One numeric reference per character of 0x80 or more (a surrogate pair is
// one character, so the reference names its code point).
void ClsCharset::entityEncode(XString& text, XString& out, bool hex) {
  const uint32_t* cps = text.getUtf32();
  StringBuffer sb;
  char buf[16];
  for (; cps && *cps; ++cps) {
    uint32_t c = *cps;
    if (c < 0x80) {
      sb.appendChar(static_cast<char>(c));
      continue;
    }
    std::snprintf(buf, sizeof buf, hex ? "&#x%x;" : "&#%u;", c);
    sb.append(buf);
  }
  out.clear();
  out.appendSbUtf8(sb);
}

bool ClsCharset::EntityEncodeDec(XString& text, XString& out) {
  entityEncode(text, out, false);
  return true;
}

bool ClsCharset::EntityEncodeHex(XString& text, XString& out) {
  entityEncode(text, out, true);
  return true;
}

bool ClsCharset::LowerCase(XString& text, XString& out) {
  out.copyFromX(text);
  out.toLowerCase();
  return true;
}

bool ClsCharset::UpperCase(XString& text, XString& out) {
  out.copyFromX(text);
  out.toUpperCase();
  return true;
}

bool ClsCharset::UrlDecodeStr(XString& text, XString& out) {
  DataBuffer bytes;
  urlDecode(text.getAnsi(), bytes);
  out.clear();
  out.appendAnsiN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return true;
}

// ---- Files ----

bool ClsCharset::ReadFile(XString& path, DataBuffer& out) {
  LogContextExitor ctx(this, "ReadFile");
  bool ok = out.loadFileUtf8(path.getUtf8(), &m_log);
  if (!ok) m_log.logError("Failed to read file");
  return ok;
}

bool ClsCharset::ReadFileToString(XString& path, XString& charset, XString& out) {
  LogContextExitor ctx(this, "ReadFileToString");
  out.clear();
  bool ok = out.loadFromFile(path.getUtf8(), charset.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::WriteFile(XString& path, DataBuffer& data) {
  LogContextExitor ctx(this, "WriteFile");
  return FileSys::writeEntireFileUtf8(path.getUtf8(), data, &m_log);
}

bool ClsCharset::WriteStringToFile(XString& text, XString& path, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "WriteStringToFile");
  m_log.logData("path", path.getUtf8());
  m_log.logData("charset", charset.getUtf8());
  DataBuffer bytes;
  text.getConvertedByName(charset.getUtf8(), false, bytes);
  bool ok = FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log);
  logSuccessFailure(ok);
  return ok;
}

void ClsCharset::SetErrorBytes(DataBuffer& bytes) {
  m_errorBytes.clear();
  m_errorBytes.appendDb(bytes);
}

void ClsCharset::SetErrorString(XString& text, XString& charset) {
  DataBuffer utf16;
  text.getUtf16LeBytes(false, utf16);
  m_errorBytes.clear();
  EncodingConvert conv;
  LogNull log;
  conv.EncConvert(1200, charsetToCodePageStr(charset.getUtf8()), utf16.getData(), utf16.getSize(),
                  m_errorBytes, log);
}

// ---- Verification ----

bool ClsCharset::verifyBytes(const char* charset, const DataBuffer& data, bool isFile) {
  EncodingConvert conv;
  configure(conv);
  DataBuffer utf16;
  bool ok = conv.EncConvert(charsetToCodePageStr(charset), 1200, data.getData(), data.getSize(),
                            utf16, m_log) &&
            !conv.hadErrors();
  if (!ok) {
    m_log.logError("Data does not conform to charset");
    if (isFile) m_log.logData("charset", charset);
  }
  return ok;
}

bool ClsCharset::VerifyData(XString& charset, DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyData");
  m_log.logData("charset", charset.getUtf8());
  m_lastInput.clear();
  keepLastInput(data);
  m_log.logDataHex("hexSample", data.getData(), data.getSize() < 16 ? data.getSize() : 16);
  if (!isKnownCharsetStr(charset.getUtf8())) {
    m_log.logError("Invalid charset name");
    return false;
  }
  bool ok = verifyBytes(charset.getUtf8(), data, false);
  if (ok) m_log.logInfo("Success.");
  return ok;
}

bool ClsCharset::VerifyFile(XString& charset, XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyFile");
  m_lastInput.clear();
  if (!isKnownCharsetStr(charset.getUtf8())) {
    m_log.logError("Invalid charset name");
    m_log.logData("charset", charset.getUtf8());
    return false;
  }
  DataBuffer data;
  if (!data.loadFileUtf8(path.getUtf8(), &m_log)) return false;
  keepLastInput(data);
  bool ok = verifyBytes(charset.getUtf8(), data, true);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
