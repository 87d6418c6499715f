// Reading header text into a MimeHeader: where the header ends, continuation
// lines, and the one code page in which its 8-bit bytes are taken.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_bytes.h"
#include "mime/header_text.h"
#include "mime/mime_header.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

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

bool trialConvert(int cp, const StringBuffer& text, LogBase&) {
  if (cp <= 0) return false;
  EncodingConvert conv;
  LogNull quiet;
  DataBuffer out;
  return conv.EncConvert(cp, 65001, reinterpret_cast<const unsigned char*>(text.getString()),
                         text.length(), out, quiet) &&
         !conv.hadErrors();
}

bool convertToUtf8(int cp, StringBuffer& text) {
  EncodingConvert conv;
  LogNull quiet;
  DataBuffer out;
  conv.EncConvert(cp, 65001, reinterpret_cast<const unsigned char*>(text.getString()),
                  text.length(), out, quiet);
  text.clear();
  text.appendN(out.getData(), out.getSize());
  return true;
}

bool hasUtf8LeadPair(const StringBuffer& h) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(h.getString());
  for (uint32_t i = 0; i + 1 < h.length(); ++i)
    if ((p[i] == 0xC3 || p[i] == 0xC2) && p[i + 1] >= 0x80) return true;
  return false;
}

bool isImprobableAnsi(unsigned char c) {
  return c == 0x81 || c == 0x83 || (c >= 0x85 && c <= 0x8C) || (c >= 0xA4 && c <= 0xA8) ||
         (c >= 0xAA && c <= 0xAD) || (c >= 0xAF && c <= 0xBF);
}

void detectCharsetByName(const StringBuffer& text, const StringBuffer& header, const char* name,
                         int cp, int& result, LogBase& log) {
  if (result || !text.containsNoCase(name)) return;
  if (trialConvert(cp, header, log)) result = cp;
}

int detectEightBitCodePage(const StringBuffer& h, const StringBuffer& text, int hint,
                           const StringBuffer& clue, LogBase& log) {
  int cp = hint;
  if (!cp && h.isValidUtf8()) cp = 65001;
  if (cp) return cp;

  if (const char* w = strcasestr(h.getString(), "windows-125")) {
    char d = w[11];
    if (d >= '0' && d <= '8' && trialConvert(1250 + (d - '0'), h, log)) cp = 1250 + (d - '0');
  } else if (const char* iso = strcasestr(h.getString(), "iso-8859-")) {
    char d = iso[9];
    if (d >= '1' && d <= '8' && trialConvert(28590 + (d - '0'), h, log)) cp = 28590 + (d - '0');
  } else if (h.containsNoCase("koi8-r")) {
    if (trialConvert(20866, h, log)) cp = 20866;
  } else if (h.containsNoCase("koi8-u")) {
    if (trialConvert(21866, h, log)) cp = 21866;
  }
  if (cp) return cp;

  static const struct {
    const char* name;
    int cp;
  } kNames[] = {{"GB2312", 936}, {"shift_jis", 932},     {"Windows-31J", 932},
                {"ks_c_5601-1987", 949}, {"windows-874", 874}, {"big5", 950},
                {"gbk", 936},    {"euc-kr", 51949}};
  for (const auto& n : kNames) detectCharsetByName(text, h, n.name, n.cp, cp, log);
  if (text.containsNoCase("iso-8859-")) {
    for (int d = 2; d <= 9; ++d) {
      char name[16];
      snprintf(name, sizeof name, "iso-8859-%d", d);
      detectCharsetByName(text, h, name, 28590 + d, cp, log);
    }
  }
  bool koi = text.containsNoCase("koi8-");
  if (text.containsNoCase("windows-125")) {
    for (int d = 0; d <= 7; ++d) {
      char name[16];
      snprintf(name, sizeof name, "windows-125%d", d);
      detectCharsetByName(text, h, name, 1250 + d, cp, log);
    }
  }
  if (koi) {
    detectCharsetByName(text, h, "koi8-r", 20866, cp, log);
    detectCharsetByName(text, h, "koi8-u", 21866, cp, log);
  }
  if (cp) return cp;

  if (clue.length()) {
    _vnCharset cs;
    cs.setByName(clue.getString());
    cp = cs.getCodePage();
    log.logData("usingCharsetClue", clue.getString());
    if (cp) return cp;
  }
  if (hasUtf8LeadPair(h)) return 65001;

  int ansi = static_cast<int>(platform::ansiCodePage());
  if (trialConvert(ansi, h, log)) {
    uint32_t e = 0, imp = 0;
    for (uint32_t i = 0; i < h.length(); ++i) {
      unsigned char c = h.charAt(i);
      if (c < 0x80) continue;
      ++e;
      if (isImprobableAnsi(c)) ++imp;
    }
    if ((e <= 3 && imp >= 1) || (e <= 10 && imp >= 3) || imp >= 4) return 65001;
    return ansi;
  }
  if (trialConvert(28591, h, log)) return 28591;
  if (trialConvert(28592, h, log)) return 28592;
  return 0;
}

}  // namespace

void MimeHeader::flushPending(StringBuffer& pending, bool& outOfMemory, LogBase& log) {
  if (!pending.length()) return;
  MimeField* f = MimeField::createNew();
  if (!f) {
    log.logError(outOfMemory ? "Out-of-memory for MimeField" : "Out of memory allocating MimeField.");
    outOfMemory = true;
    pending.clear();
    return;
  }
  // The code page is the value's: the name up to its colon keeps its bytes,
  // as a verifier of the header reads it.
  const char* text = pending.getString();
  const void* colon = memchr(text, ':', pending.length());
  uint32_t nameLen = colon ? static_cast<uint32_t>(static_cast<const char*>(colon) - text) + 1 : 0;
  StringBuffer value;
  appendAllBytes(value, text + nameLen, pending.length() - nameLen);
  if (!value.is7bit(0) && m_codePage != 65001) {
    if (value.contains("\xEF\xBB\xBF")) {
      value.replaceAll("\xEF\xBB\xBF", "");
    } else {
      convertToUtf8(m_codePage ? m_codePage : static_cast<int>(platform::ansiCodePage()), value);
    }
    StringBuffer field;
    field.appendN(text, nameLen);
    appendAllBytes(field, value.getString(), value.length());
    pending.clear();
    appendAllBytes(pending, field.getString(), field.length());
  }
  if (f->mfSetContentsSb(pending, m_control, log))
    addParsedField(f, log);
  else
    delete f;
  pending.clear();
}

void MimeHeader::loadMimeHeaderText(const char* text, const char* terminator, int hint,
                                    const StringBuffer& clue, LogBase& log) {
  loadMimeHeaderText(text, text ? static_cast<uint32_t>(strlen(text)) : 0, terminator, hint, clue,
                     log);
}

// The text is taken by its length: a NUL is a byte of a field's value, and the
// header ends only where a terminator or the end of the text says.
void MimeHeader::loadMimeHeaderText(const char* text, uint32_t n, const char* terminator, int hint,
                                    const StringBuffer& clue, LogBase& log) {
  LogContextExitor ctx(log, "loadMimeHeaderText");
  m_fields.clear();
  m_codePage = 0;
  if (!text) return;
  const char* term = terminator ? terminator : "\r\n\r\n";

  StringBuffer h;
  const char* whole = text;
  uint32_t wholeLen = n;
  StringBuffer converted;
  if (const char* t = findIn(text, n, term)) {
    appendAllBytes(h, text, static_cast<uint32_t>(t - text));
    if (!findIn(h.getString(), h.length(), "\r\n")) {
      StringBuffer tmp;
      normalizeLineEnds(h.getString(), h.length(), tmp);
      h.clear();
      appendAllBytes(h, tmp.getString(), tmp.length());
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
      if (!converted.contains(term)) appendAllBytes(h, converted.getString(), converted.length());
      whole = converted.getString();
      wholeLen = converted.length();
    }
  }

  bool sevenBitPath = false;
  if (h.contains("?Q?") || h.contains("?q?") || h.contains("?B?") || h.contains("?b?")) {
    const char* ew = strstr(h.getString(), "=?");
    const char* q = ew ? strchr(ew + 2, '?') : nullptr;
    if (q) {
      StringBuffer name;
      name.appendN(ew + 2, static_cast<uint32_t>(q - ew - 2));
      m_codePage = charsetNameToCodePage(name);
    }
  } else if (h.is7bit(0)) {
    sevenBitPath = true;
  } else {
    StringBuffer all;
    all.appendN(whole, wholeLen);
    m_codePage = detectEightBitCodePage(h, all, hint, clue, log);
  }

  if ((sevenBitPath || m_codePage == 50220) &&
      (h.contains("\x1b$B") || h.contains("\x1b(B"))) {
    convertEncoding(h, 50222, 65001, log);
    m_codePage = 65001;
  }

  StringBuffer pending;
  bool outOfMemory = false;
  const char* s = h.getString();
  uint32_t len = h.length();
  uint32_t i = 0;
  while (i <= len && !outOfMemory) {
    uint32_t e = i;
    while (e < len && s[e] != '\r' && s[e] != '\n') ++e;
    const char* line = s + i;
    uint32_t lineLen = e - i;
    HeaderLineKind kind = headerLineKind(line, lineLen);
    if (kind == HeaderLineKind::kMbox) {
      // an mbox separator line
    } else if (kind == HeaderLineKind::kContinuation) {
      appendAllBytes(pending, line, lineLen);
    } else {
      flushPending(pending, outOfMemory, log);
      appendAllBytes(pending, line, lineLen);
    }
    if (e >= len) break;
    i = e + ((s[e] == '\r' && e + 1 < len && s[e + 1] == '\n') ? 2 : 1);
  }
  flushPending(pending, outOfMemory, log);
}

}  // namespace varnok
