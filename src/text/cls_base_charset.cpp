// The text-to-charset-bytes helpers of ClsBase.
#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/str_utils.h"
#include "core/xstring.h"
#include "platform/code_pages.h"
#include "text/cls_encode.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "text/unicode_primitives.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Values of the charset's own BOM choice, which outranks the caller: the first forces a preamble,
// the second suppresses it even when one is asked for. With another value the caller's flag or the
// "bom:" prefix decides.
constexpr int kBomAlways = 1;
constexpr int kBomNever = 2;

// Lower-cases a charset name and strips a leading "bom:", reporting it.
void normalizeCharsetName(const char* name, StringBuffer& out, bool& bomPrefix) {
  // Appends, so out must come in empty; a null name counts as empty. "BOM:UTF-8" ends as "utf-8"
  // with bomPrefix true.
  out.append(name ? name : "");
  char* s = const_cast<char*>(out.getString());
  toLowerLatin1(s);
  bomPrefix = strNCmpSafe(s, "bom:", 4) == 0;
  if (!bomPrefix) return;
  // The remainder goes through a second buffer because s points into the storage of out, which
  // setSb replaces.
  StringBuffer rest;
  rest.append(s + 4);
  out.setSb(rest);
}

}  // namespace

bool stringToCharsetBytes(_vnCharset& charset, XString& text, DataBuffer& out, bool withBom,
                          bool hint, bool closeContext, LogBase& log) {
  // Both objects are marked secure before any text is converted, and the caller's text and out
  // stay marked afterwards.
  out.setSecure(true);
  text.setSecureX(true);
  const int cp = charset.getCodePage();
  const int bom = charset.getBomChoice();
  bool ok;
  // The preamble case comes first and uses the code page as it is; the Latin-1 substitution
  // applies without a preamble. It lets characters such as the euro sign, 0x80 in Windows-1252, be
  // written.
  if (bom != kBomNever && (withBom || bom == kBomAlways))
    ok = text.getConvertedWithPreambleCp(cp, out);
  else if (cp == kCodePageLatin1)  // ISO-8859-1 is written as its superset Windows-1252
    ok = text.getConvertedCp(kCodePageWindows1252, out);
  else
    ok = text.getConvertedCp(cp, out);
  if (ok) return true;
  log.logError("Character encoding conversion failed.");
  log.logData("Charset", charset.getNameStr());
  log.logDataUint32("ConvertedToNumBytes", out.getSize());
  if (hint) log.logInfo("Set the Charset property equal to an appropriate charset");
  // For a caller that entered a log context and returns at once on failure. On success the context
  // stays open, and the caller has to leave it.
  if (closeContext) {
    log.logError("Failed.");
    log.leaveContext();
  }
  return false;
}

bool stringToCharsetNameBytes(const char* charsetName, XString& text, DataBuffer& out, bool hint,
                              bool closeContext, LogBase& log) {
  StringBuffer name;
  bool withBom = false;
  normalizeCharsetName(charsetName, name, withBom);
  _vnCharset charset;
  charset.setByName(name.getString());
  return stringToCharsetBytes(charset, text, out, withBom, hint, closeContext, log);
}

// Empties out first. A failed conversion is logged in verbose mode alone, so callers must look at
// the result.
bool stringToBytesByCodePage(int codePage, bool withBom, XString& text, DataBuffer& out,
                             LogBase& log) {
  out.clear();
  bool ok;
  if (withBom)
    ok = text.getConvertedWithPreambleCp(codePage, out);
  else
    ok = text.getConvertedCp(codePage == kCodePageLatin1 ? kCodePageWindows1252 : codePage, out);
  if (!ok && log.verbose()) {
    log.logError("Warning: Character encoding conversion not completely successful.");
    log.logDataInt("codePage", codePage);
    log.logDataUint32("szUtf8", text.getSizeUtf8());
    log.logDataUint32("outSize", out.getSize());
  }
  return ok;
}

bool stringToBytesByCharsetName(const char* charsetName, XString& text, DataBuffer& out,
                                LogBase& log) {
  StringBuffer name;
  bool bomPrefix = false;
  normalizeCharsetName(charsetName, name, bomPrefix);
  _vnCharset charset;
  charset.setByName(name.getString());
  const int bom = charset.getBomChoice();
  const bool withBom = bom == kBomAlways || (bomPrefix && bom != kBomNever);
  return stringToBytesByCodePage(charset.getCodePage(), withBom, text, out, log);
}

// Appends the bytes to out as text by one of three routes: encoded text for an encoding id, a
// direct copy for valid UTF-8, and a conversion to UTF-8 for the rest.
bool bytesToStringByCodePage(int codePage, const DataBuffer& bytes, XString& out, LogBase& log) {
  const auto* data = bytes.getData();
  const uint32_t n = bytes.getSize();
  if (codePage >= 1 && codePage <= 99) {
    StringBuffer encoded;
    if (!_clsEncode::encodeById(codePage, data, n, encoded, EncodeOptions(), log)) return false;
    return out.appendSbUtf8(encoded);
  }
  if (codePage == kCodePageUtf8) {
    const uint32_t good = utf8ValidPrefix(data, n);
    // utf8ValidPrefix gives the length of the well-formed start; if that is the whole input, the
    // bytes are appended unchanged.
    if (good == n) return out.appendUtf8N(reinterpret_cast<const char*>(data), n);
    // the text keeps U+FFFD where the bytes were not UTF-8, and the call fails
    log.logError("The bytes are not valid UTF-8; each bad sequence became U+FFFD.");
    log.logDataUint32("offset", good);
    DataBuffer fixed;
    if (!appendUtf8Replacing(data, n, fixed)) return false;
    out.appendUtf8N(reinterpret_cast<const char*>(fixed.getData()), fixed.getSize());
    return false;
  }
  DataBuffer utf8;
  EncodingConvert conv;
  const bool ok = conv.EncConvert(codePage, kCodePageUtf8, data, n, utf8, log);
  // The append stands first so that whatever was converted reaches out even when the conversion
  // failed. With the operands swapped, && would skip it.
  return out.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize()) && ok;
}

bool bytesToStringByCharsetName(const char* charsetName, const DataBuffer& bytes, XString& out,
                                LogBase& log) {
  StringBuffer name;
  bool bomPrefix = false;
  // Strips "bom:" so that the lookup finds the name; the flag has no further use in this
  // direction.
  normalizeCharsetName(charsetName, name, bomPrefix);
  _vnCharset charset;
  charset.setByName(name.getString());
  return bytesToStringByCodePage(charset.getCodePage(), bytes, out, log);
}

}  // namespace varnok
