// Reading header text into a MimeHeader: where the header ends, continuation
// lines, and how each field's raw 8-bit bytes are taken (by the field's own
// bytes and the header's declared charset, never by another field).
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_bytes.h"
#include "mime/content_type.h"
#include "mime/email_address.h"
#include "mime/header_text.h"
#include "mime/mime_field.h"
#include "mime/mime_header.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"
#include "text/unicode_primitives.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// dst = src, NULs at its end included.
void setAllBytes(StringBuffer& dst, const StringBuffer& src) {
  if (&dst == &src) return;
  dst.clear();
  appendAllBytes(dst, src.getString(), src.length());
}

const char* findIn(const char* s, uint32_t n, const char* pat) {
  size_t m = strlen(pat);
  if (!m || m > n) return nullptr;
  return static_cast<const char*>(memmem(s, n, pat, m));
}

// CRLF to LF, then every LF and lone CR to CRLF.
void normalizeLineEnds(const char* s, uint32_t n, StringBuffer& out) {
  out.clear();
  out.ensureCapacity(n + n / 16 + 8);
  for (uint32_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < n && s[i + 1] == '\n') ++i;
      out.append2Chars('\r', '\n');
    } else if (c == '\n') {
      out.append2Chars('\r', '\n');
    } else {
      out.appendChar(c);
    }
  }
}

// The bytes of text taken in the code page, as UTF-8; false (out untouched)
// when a byte sequence is not of the code page.
bool convertClean(int cp, const StringBuffer& text, StringBuffer& out) {
  EncodingConvert conv;
  LogNull quiet;
  DataBuffer utf8;
  if (!conv.EncConvert(cp, 65001, reinterpret_cast<const unsigned char*>(text.getString()),
                       text.length(), utf8, quiet) ||
      conv.hadErrors())
    return false;
  out.clear();
  appendAllBytes(out, utf8.getData(), utf8.getSize());
  return true;
}

// convertClean, and the UTF-8 gives back the very bytes in the code page: a
// converter that passes over a byte it has no character for (as US-ASCII's
// does with 8-bit bytes) reads no text in it.
bool convertLossless(int cp, const StringBuffer& text, StringBuffer& out) {
  StringBuffer utf8;
  if (!convertClean(cp, text, utf8)) return false;
  EncodingConvert conv;
  LogNull quiet;
  DataBuffer back;
  if (!conv.EncConvert(65001, cp, reinterpret_cast<const unsigned char*>(utf8.getString()),
                       utf8.length(), back, quiet) ||
      back.getSize() != text.length() ||
      memcmp(back.getData(), text.getString(), text.length()) != 0)
    return false;
  setAllBytes(out, utf8);
  return true;
}

// Code pages in which a 7-bit byte can stand for something other than itself
// (UTF-7, the UTF-16 and UTF-32 forms, the ISO-2022 forms, HZ): raw header
// text is never read in them, else ordinary text such as a "+...-" run in a
// local part would turn into other characters.
bool shiftsSevenBitBytes(int cp) {
  switch (cp) {
    case 65000:
    case 65001:
    case 1200:
    case 1201:
    case 12000:
    case 12001:
    case 52936:
      return true;
    default:
      return cp >= 50220 && cp <= 50229;
  }
}

// Calls f(field) for each field of the header text, its lines joined without
// their line ends, top to bottom: a line that starts with a blank continues
// the field above it (or starts one when there is none), an mbox "From " line
// is skipped. Stops when f returns false; f may change the buffer.
template <class F>
void eachJoinedField(const StringBuffer& h, F f) {
  StringBuffer pending;
  const char* s = h.getString();
  uint32_t len = h.length();
  uint32_t i = 0;
  while (i <= len) {
    uint32_t e = i;
    while (e < len && s[e] != '\r' && s[e] != '\n') ++e;
    const char* line = s + i;
    uint32_t lineLen = e - i;
    HeaderLineKind kind = headerLineKind(line, lineLen);
    if (kind == HeaderLineKind::kField) {
      if (pending.length() && !f(pending)) return;
      pending.clear();
    }
    if (kind != HeaderLineKind::kMbox) appendAllBytes(pending, line, lineLen);
    if (e >= len) break;
    i = e + ((s[e] == '\r' && e + 1 < len && s[e + 1] == '\n') ? 2 : 1);
  }
  if (pending.length()) f(pending);
}

// The code page reads every printable ASCII byte as that character (EBCDIC
// and the national 7-bit forms do not): only such a code page may read raw
// header text, whose ASCII bytes are the words and the shape of a field.
bool readsAsciiAsItself(int cp) {
  StringBuffer ascii, utf8;
  for (char c = 0x20; c < 0x7f; ++c) ascii.appendChar(c);
  return convertClean(cp, ascii, utf8) && utf8.length() == ascii.length() &&
         memcmp(utf8.getString(), ascii.getString(), ascii.length()) == 0;
}

// The bytes that give an address list or a parameter list its shape, in order.
// skipEscapes leaves out the bytes of ISO-2022 escape sequences (ESC, its
// intermediate bytes and its final byte), as a parameter list's reader takes
// them inside a quoted value; an address list's counts them, as a reader of
// the bytes takes the '(' of ESC ( B for the start of a comment.
std::string shapeOf(const StringBuffer& text, bool skipEscapes = false) {
  static constexpr std::string_view kShapeBytes = "()<>[]:;@\\,.\"/?=";
  std::string out;
  for (uint32_t i = 0; i < text.length(); ++i) {
    char c = static_cast<char>(text.charAt(i));
    if (c == 0x1b && skipEscapes) {
      while (i + 1 < text.length() && text.charAt(i + 1) >= 0x20 && text.charAt(i + 1) <= 0x2f) ++i;
      if (i + 1 < text.length() && text.charAt(i + 1) >= 0x30 && text.charAt(i + 1) <= 0x7e) ++i;
      continue;
    }
    if (kShapeBytes.find(c) != std::string_view::npos) out.push_back(c);
  }
  return out;
}

// A line of the text starts with the name (folding case).
bool hasLineStarting(const StringBuffer& h, const char* name) {
  size_t m = strlen(name);
  const char* p = h.getString();
  const char* end = p + h.length();
  while (p < end) {
    if (static_cast<size_t>(end - p) >= m && strncasecmp(p, name, m) == 0) return true;
    const void* lf = memchr(p, '\n', static_cast<size_t>(end - p));
    if (!lf) break;
    p = static_cast<const char*>(lf) + 1;
  }
  return false;
}

// The code page of the charset the header's own Content-Type declares, 0 when
// none usable for raw text. The first Content-Type with a value counts, as for
// the part itself.
int declaredCodePage(const StringBuffer& h) {
  int cp = 0;
  if (!hasLineStarting(h, "content-type")) return cp;
  eachJoinedField(h, [&](StringBuffer& field) {
    const char* s = field.getString();
    const char* colon = static_cast<const char*>(memchr(s, ':', field.length()));
    if (!colon) return true;
    StringBuffer name;
    name.appendN(s, static_cast<uint32_t>(colon - s));
    name.trimWhitespace();
    if (!name.equalsNoCase("content-type")) return true;
    std::string_view value(colon + 1, static_cast<size_t>(s + field.length() - colon - 1));
    if (value.find_first_not_of(" \t") == std::string_view::npos) return true;
    _vnContentType ct;
    _vnCharset cs;
    LogNull quiet;
    ct.loadFromHeaderValue(value, cs, quiet);
    int named = cs.getCodePage();
    cp = named > 0 && !shiftsSevenBitBytes(named) && readsAsciiAsItself(named) ? named : 0;
    return false;
  });
  return cp;
}

// Each byte as the code point of its value (ISO 8859-1, C1 controls
// included), so no byte is lost or read as another.
bool latin1ToUtf8(const StringBuffer& text, StringBuffer& out) {
  out.clear();
  out.ensureCapacity(text.length() * 2);
  for (uint32_t i = 0; i < text.length(); ++i) {
    unsigned char c = text.charAt(i);
    if (c < 0x80)
      out.appendChar(static_cast<char>(c));
    else
      out.append2Chars(static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)));
  }
  return true;
}

// Well-formed UTF-8 throughout: no over-long form (an over-long '<' or '@'
// read by a lenient decoder is another address), no surrogate.
bool isWellFormedUtf8(const StringBuffer& v) {
  auto p = reinterpret_cast<const unsigned char*>(v.getString());
  return utf8ValidPrefix(p, v.length()) == v.length();
}

// The addresses of an address list, in order.
std::vector<std::string> addressesOf(const StringBuffer& utf8) {
  std::vector<_vnEmailAddress> list;
  LogNull quiet;
  _vnEmailAddress::parseEmailAddressList(std::string_view(utf8.getString(), utf8.length()), list, 0,
                                         quiet);
  std::vector<std::string> out;
  for (const _vnEmailAddress& a : list)
    out.emplace_back(a.m_address.getString(), a.m_address.length());
  return out;
}

// A field's value as UTF-8, read from its own bytes alone: ASCII as it is
// (ISO-2022-JP text, which is 7-bit with escapes, decoded), valid UTF-8 as it
// is (RFC 6532), other 8-bit bytes in the declared code page when they are
// text of it, else as Latin-1, which maps every byte. A structured value is
// decoded only where the decoding keeps what the bytes give every other
// reader: a multi-byte character may take in a '\\', '"' or '@' (a Shift_JIS
// trail byte, a pair between ISO-2022-JP escapes) and so make another address
// or filename. An address list keeps its addresses (where its bytes give one
// at all), a parameter list each of its shape bytes. True when the value changed.
bool decodeRawValue(StringBuffer& value, int declared, MimeField::Kind kind) {
  auto keepsShape = [&](const StringBuffer& utf8) {
    if (kind == MimeField::kText || shapeOf(utf8) == shapeOf(value, kind == MimeField::kAttributes))
      return true;
    if (kind != MimeField::kAddresses) return false;
    StringBuffer asBytes;
    if (value.is7bit(0))
      asBytes.setSb(value);
    else
      latin1ToUtf8(value, asBytes);
    // An address of the bytes that holds a control byte (an escape) is none
    // any reader takes for one; the others must be the decoded ones.
    std::vector<std::string> was = addressesOf(asBytes);
    was.erase(std::remove_if(was.begin(), was.end(),
                             [](const std::string& a) {
                               return std::any_of(a.begin(), a.end(), [](char c) {
                                 return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                               });
                             }),
              was.end());
    return was == addressesOf(utf8);
  };
  StringBuffer utf8;
  bool converted;
  if (value.is7bit(0))
    converted = (value.contains("\x1b$B") || value.contains("\x1b(B")) &&
                convertClean(50222, value, utf8) && keepsShape(utf8);
  else if (isWellFormedUtf8(value))
    converted = false;
  else
    converted = (declared && convertLossless(declared, value, utf8) && keepsShape(utf8)) ||
                latin1ToUtf8(value, utf8);
  if (converted) setAllBytes(value, utf8);
  return converted;
}

// The charset of the first encoded word, the code page the header is written
// in again (writing falls back to UTF-8 for a value the code page cannot hold;
// UTF-7 is written as UTF-8). It plays no part in reading.
int firstEncodedWordCodePage(const StringBuffer& h) {
  if (!(h.contains("?Q?") || h.contains("?q?") || h.contains("?B?") || h.contains("?b?"))) return 0;
  const char* ew = strstr(h.getString(), "=?");
  const char* q = ew ? strchr(ew + 2, '?') : nullptr;
  if (!q) return 0;
  StringBuffer name;
  name.appendN(ew + 2, static_cast<uint32_t>(q - ew - 2));
  return charsetNameToCodePage(name);
}

// The declared code page that says no field's value needs decoding.
constexpr int kValuesAsTheyAre = -1;

// Decodes the value of a field's text; the name up to its colon keeps its
// bytes, as a verifier of the header reads it.
void decodeFieldValue(StringBuffer& pending, int declaredCp, bool httpMode) {
  const char* text = pending.getString();
  const void* colon = memchr(text, ':', pending.length());
  uint32_t nameLen = colon ? static_cast<uint32_t>(static_cast<const char*>(colon) - text) + 1 : 0;
  MimeField::Kind kind =
      httpMode || !nameLen ? MimeField::kText : MimeField::kindOfName(text, nameLen - 1);
  StringBuffer value;
  appendAllBytes(value, text + nameLen, pending.length() - nameLen);
  if (!decodeRawValue(value, declaredCp, kind)) return;
  StringBuffer field;
  field.appendN(text, nameLen);
  appendAllBytes(field, value.getString(), value.length());
  setAllBytes(pending, field);
}

}  // namespace

int MimeHeader::rawTextCodePage(const StringBuffer& header) {
  return declaredCodePage(header);
}

bool MimeHeader::readsByDeclaredCharset(const StringBuffer& field, int cp) {
  if (cp <= 0 || field.is7bit(0)) return false;
  bool differs = false;
  eachJoinedField(field, [&](StringBuffer& joined) {
    StringBuffer declared, none;
    declared.setSb(joined);
    none.setSb(joined);
    decodeFieldValue(declared, cp, false);
    decodeFieldValue(none, 0, false);
    differs = differs || declared.length() != none.length() ||
              memcmp(declared.getString(), none.getString(), none.length()) != 0;
    return true;
  });
  return differs;
}

// declaredCp is kValuesAsTheyAre when no value needs decoding.
void MimeHeader::flushPending(StringBuffer& pending, int declaredCp, bool& outOfMemory,
                              LogBase& log) {
  if (!pending.length()) return;
  MimeField* f = MimeField::createNew();
  if (!f) {
    log.logError(outOfMemory ? "Out-of-memory for MimeField"
                             : "Out of memory allocating MimeField.");
    outOfMemory = true;
    pending.clear();
    return;
  }
  if (declaredCp != kValuesAsTheyAre) decodeFieldValue(pending, declaredCp, m_control.m_httpMode);
  if (f->mfSetContentsSb(pending, m_control, log))
    addParsedField(f, log);
  else
    delete f;
  pending.clear();
}

void MimeHeader::loadMimeHeaderText(const char* text, const char* terminator, LogBase& log) {
  loadMimeHeaderText(text, text ? static_cast<uint32_t>(strlen(text)) : 0, terminator, log);
}

// The text is taken by its length: a NUL is a byte of a field's value, and the
// header ends only where a terminator or the end of the text says.
void MimeHeader::loadMimeHeaderText(const char* text, uint32_t n, const char* terminator,
                                    LogBase& log) {
  LogContextExitor ctx(log, "loadMimeHeaderText");
  m_fields.clear();
  m_codePage = 0;
  if (!text) return;
  const char* term = terminator ? terminator : "\r\n\r\n";

  StringBuffer h;
  StringBuffer converted;
  if (const char* t = findIn(text, n, term)) {
    appendAllBytes(h, text, static_cast<uint32_t>(t - text));
    if (!findIn(h.getString(), h.length(), "\r\n")) {
      StringBuffer tmp;
      normalizeLineEnds(h.getString(), h.length(), tmp);
      setAllBytes(h, tmp);
    }
  } else {
    const char* lflf = findIn(text, n, "\n\n");
    const char* end = nullptr;
    if (const char* a = findIn(text, n, "\n\r\n")) {
      log.logInfo("Found LFCRLF to terminate MIME header, but not CRLFCRLF.");
      end = lflf && lflf < a ? lflf : a;
    } else if (const char* b = findIn(text, n, "\r\n\r")) {
      log.logInfo("Found CRLFCR to terminate MIME header, but not CRLFCRLF.");
      end = lflf && lflf < b ? lflf : b;
    } else if (lflf) {
      log.logInfo("Found LFLF to terminate MIME header, but not CRLFCRLF.");
      end = lflf;
    }
    if (end) {
      normalizeLineEnds(text, static_cast<uint32_t>(end - text), h);
    } else {
      normalizeLineEnds(text, n, converted);
      if (!converted.contains(term)) setAllBytes(h, converted);
    }
  }

  // A header of well-formed UTF-8 without an escape byte is taken as it is;
  // otherwise each field's value by its own bytes.
  bool sevenBit = h.is7bit(0);
  bool utf8 = sevenBit || isWellFormedUtf8(h);
  bool decode = !utf8 || memchr(h.getString(), 0x1b, h.length()) != nullptr;
  int declared = !decode ? kValuesAsTheyAre : utf8 ? 0 : declaredCodePage(h);
  m_codePage = firstEncodedWordCodePage(h);
  if (!m_codePage && !sevenBit) m_codePage = utf8 ? 65001 : declared > 0 ? declared : 28591;
  bool outOfMemory = false;
  eachJoinedField(h, [&](StringBuffer& field) {
    flushPending(field, declared, outOfMemory, log);
    return !outOfMemory;
  });
}

}  // namespace varnok
