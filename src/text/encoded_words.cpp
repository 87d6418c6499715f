// MIME header codings: the Q encoding, RFC 2047 encoded words in both
// directions, and RFC 2231 extended parameter values.
#include <strings.h>

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "core/string_bytes.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/codec_loops.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes the Q encoding writes as they are: "!" to "<", ">", "@" to "^" and
// "`" to "~" (everything printable but "=", "?" and "_").
bool isQPlain(unsigned char b, bool phrase) {
  if (phrase && b == ',') return false;
  return (b >= 33 && b <= 60) || b == 62 || (b >= 64 && b <= 94) || (b >= 96 && b <= 126);
}

char* qEncodeAlloc(const void* data, uint32_t n, uint32_t* outLen, bool phrase) {
  if (outLen) *outLen = 0;
  if (!data) n = 0;
  uint64_t room = 3 * uint64_t{n} + 1;
  if (room > 0xFFFFFFFFu) return nullptr;
  auto* out = static_cast<char*>(allocBytes(static_cast<uint32_t>(room)));
  if (!out) return nullptr;
  auto p = static_cast<const unsigned char*>(data);
  char* o = out;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b = p[i];
    if (isQPlain(b, phrase)) {
      *o++ = static_cast<char>(b);
    } else if (b == ' ') {
      *o++ = '_';
    } else {
      o[0] = '=';
      o[1] = kHexDigits[b >> 4];
      o[2] = kHexDigits[b & 15];
      o += 3;
    }
  }
  *o = '\0';
  if (outLen) *outLen = static_cast<uint32_t>(o - out);
  return out;
}

bool isBlankRun(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\t') return false;
  return true;
}

// White space between encoded words, folding line breaks included (a folded
// header may reach the decoder before it is unfolded).
bool isLinearWhiteSpace(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return false;
  return true;
}

// One encoded word found in a header value.
struct EncodedWord {
  size_t start = 0;  // of "=?"
  size_t end = 0;    // after "?="
  std::string charset;
  bool base64 = false;
  const char* text = nullptr;
  size_t textLen = 0;
};

// Parses the word that begins with "=?" at pos; false when it is malformed
// (no "?" after the charset, no "?" after the coding letter, or no "?=").
bool parseWord(const char* s, size_t len, size_t pos, EncodedWord& w) {
  const char* end = s + len;
  const char* cs = s + pos + 2;
  auto q1 = static_cast<const char*>(std::memchr(cs, '?', end - cs));
  if (!q1 || q1 + 2 >= end || q1[2] != '?') return false;
  const char* text = q1 + 3;
  const char* close = nullptr;
  for (const char* q = text; q + 1 < end; ++q)
    if (q[0] == '?' && q[1] == '=') {
      close = q;
      break;
    }
  if (!close) return false;
  w.start = pos;
  w.end = static_cast<size_t>(close + 2 - s);
  w.charset.assign(cs, q1);
  if (strcasecmp(w.charset.c_str(), "8bit") == 0) w.charset = "utf-8";
  w.base64 = q1[1] == 'B' || q1[1] == 'b';
  w.text = text;
  w.textLen = static_cast<size_t>(close - text);
  return true;
}

// The decoded bytes of one word's text.
bool wordBytes(const EncodedWord& w, DataBuffer& out) {
  if (w.textLen == 0) return true;
  if (w.base64) {
    DataBuffer tmp;
    return decodeBase64(w.text, static_cast<uint32_t>(w.textLen), tmp) && out.appendDb(tmp);
  }
  uint32_t n = 0;
  unsigned char* bytes = decodeQ(w.text, static_cast<uint32_t>(w.textLen), &n);
  if (!bytes) return false;
  bool ok = out.append(bytes, n);
  freeBytes(bytes);
  return ok;
}

// Finds the next well-formed encoded word at or after pos. A malformed "=?"
// is passed over and stays part of the ordinary text before the next word.
bool nextWord(const char* s, size_t len, size_t pos, EncodedWord& w) {
  while (pos + 1 < len) {
    auto p = static_cast<const char*>(::memmem(s + pos, len - pos, "=?", 2));
    if (!p) return false;
    size_t at = static_cast<size_t>(p - s);
    if (parseWord(s, len, at, w)) return true;
    pos = at + 2;
  }
  return false;
}

// Appends the bytes of a word converted to UTF-8 from its charset.
void appendWordUtf8(const EncodedWord& w, StringBuffer& out, LogBase& log) {
  DataBuffer bytes;
  if (!wordBytes(w, bytes)) return;
  if (strcasecmp(w.charset.c_str(), "utf-8") == 0 || !isKnownCharsetStr(w.charset.c_str())) {
    out.appendN(bytes.getData(), bytes.getSize());
    return;
  }
  DataBuffer utf8;
  EncodingConvert conv;
  int cp = charsetToCodePageStr(w.charset.c_str());
  if (!conv.EncConvert(cp, kCodePageUtf8, bytes.getData(), bytes.getSize(), utf8, log)) {
    log.logError("Errors in decoding from the specified charset.");
    log.logData("charset", w.charset.c_str());
  }
  out.appendN(utf8.getData(), utf8.getSize());
}

bool appendWords(const void* text, uint32_t n, const char* charset, bool base64,
                 ContentCoding& coding, StringBuffer& out) {
  return base64 ? coding.encodeBWord(text, n, charset, out)
                : coding.encodeQWord(text, n, charset, out);
}

// Cuts a value into words through a fixed-width form (UTF-32LE or UTF-16LE)
// so that no character is split, each piece converted back to the code page.
bool encodeSplitWords(const void* text, uint32_t n, int codePage, const char* charset, bool base64,
                      ContentCoding& coding, StringBuffer& out, LogBase& log) {
  const int wideCp = base64 ? kCodePageUtf32Le : kCodePageUtf16Le;
  const uint32_t piece = base64 ? 72 : 100;
  EncodingConvert conv;
  DataBuffer wide;
  conv.EncConvert(codePage, wideCp, static_cast<const unsigned char*>(text), n, wide, log);
  for (uint32_t off = 0; off < wide.getSize(); off += piece) {
    uint32_t k = wide.getSize() - off < piece ? wide.getSize() - off : piece;
    DataBuffer part;
    conv.EncConvert(wideCp, codePage, wide.getData() + off, k, part, log);
    if (off && !out.append3("\r\n", " ", "")) return false;
    if (!appendWords(part.getData(), part.getSize(), charset, base64, coding, out)) return false;
  }
  return true;
}

// Whether a header value can be written as it is.
bool needsNoEncoding(const unsigned char* p, uint32_t n, int codePage) {
  bool iso2022 = codePage >= 50220 && codePage <= 50225;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b = p[i];
    if (b >= 0x80) return false;
    if (iso2022 && (b == 0x1B || b == '$' || b == '[')) return false;
    if (!iso2022 && (b == '\r' || b == '\n')) return false;
  }
  return true;
}

}  // namespace

char* encodeQ(const void* data, uint32_t n, uint32_t* outLen) {
  return qEncodeAlloc(data, n, outLen, false);
}

char* encodeQPhrase(const void* data, uint32_t n, uint32_t* outLen) {
  return qEncodeAlloc(data, n, outLen, true);
}

unsigned char* decodeQ(const char* text, uint32_t n, uint32_t* outLen) {
  if (outLen) *outLen = 0;
  if (!text) return nullptr;
  if (n == 0) n = static_cast<uint32_t>(std::strlen(text));
  auto* out = static_cast<unsigned char*>(allocBytes(n + 1));
  if (!out) return nullptr;
  auto p = reinterpret_cast<const unsigned char*>(text);
  unsigned char* o = out;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c == '_') {
      *o++ = ' ';
    } else if (c == '=') {
      int hi = n - i >= 3 ? hexDigitValue(p[i + 1]) : -1;
      int lo = hi >= 0 ? hexDigitValue(p[i + 2]) : -1;
      if (lo >= 0) {
        *o++ = static_cast<unsigned char>((hi << 4) | lo);
        i += 2;
      } else {
        *o++ = '=';
      }
    } else if (c < 32 || c == '?' || c == 127 || (c >= 0x80 && c <= 0x9F)) {
      continue;
    } else {
      *o++ = c;
    }
  }
  *o = 0;
  if (outLen) *outLen = static_cast<uint32_t>(o - out);
  return out;
}

bool ContentCoding::encodeBWord(const void* data, uint32_t n, const char* charset,
                                StringBuffer& out) {
  if (!data || n == 0 || !charset) return true;
  return out.append3("=?", charset, "?B?") && encodeBase64NoCrLf(data, n, out) && out.append("?=");
}

bool ContentCoding::encodeQWord(const void* data, uint32_t n, const char* charset,
                                StringBuffer& out) {
  if (!data || n == 0) return true;
  if (!charset || !*charset) charset = "utf-8";
  uint32_t len = 0;
  char* q = m_encodeCommas ? encodeQPhrase(data, n, &len) : encodeQ(data, n, &len);
  if (!q) return false;
  bool ok = out.append3("=?", charset, "?Q?") && out.appendN(q, len) && out.append("?=");
  freeBytes(q);
  return ok;
}

bool ContentCoding::encodeBWords(const void* text, uint32_t n, bool split, int codePage,
                                 const char* charset, StringBuffer& out, LogBase& log) {
  if (codePage == 0 || !charset) {
    codePage = kCodePageUtf8;
    charset = "utf-8";
  }
  auto p = static_cast<const unsigned char*>(text);
  if (!p || n == 0) return true;
  if (isBlankRun(reinterpret_cast<const char*>(p), n) || needsNoEncoding(p, n, codePage))
    return out.appendN(p, n);
  if (!split || n < 61) return encodeBWord(p, n, charset, out);
  return encodeSplitWords(p, n, codePage, charset, true, *this, out, log);
}

bool ContentCoding::encodeQWords(const void* text, uint32_t n, bool split, int codePage,
                                 const char* charset, StringBuffer& out) {
  if (codePage == 0 || !charset) {
    codePage = kCodePageUtf8;
    charset = "utf-8";
  }
  auto p = static_cast<const unsigned char*>(text);
  if (!p || n == 0) return true;
  if (isBlankRun(reinterpret_cast<const char*>(p), n)) return out.appendN(p, n);
  if (!split || n < 61) return encodeQWord(p, n, charset, out);
  LogNull quiet;
  return encodeSplitWords(p, n, codePage, charset, false, *this, out, quiet);
}

bool QB_DecodeToUtf8(StringBuffer& value, LogBase& log) {
  const char* s = value.getString();
  const size_t len = value.length();
  StringBuffer result;
  size_t pos = 0;
  EncodedWord w;
  while (nextWord(s, len, pos, w)) {
    // Ordinary text before the word (a malformed "=?" included) is kept
    // unless it is only blanks, so blanks between words vanish.
    if (!isLinearWhiteSpace(s + pos, w.start - pos))
      result.appendN(s + pos, static_cast<uint32_t>(w.start - pos));
    appendWordUtf8(w, result, log);
    pos = w.end;
  }
  if (!isLinearWhiteSpace(s + pos, len - pos))
    result.appendN(s + pos, static_cast<uint32_t>(len - pos));
  value.moveFrom(result);
  return true;
}

bool decodeEncodedWordsRaw(const StringBuffer& value, DataBuffer& out) {
  const char* s = value.getString();
  const size_t len = value.length();
  size_t pos = 0;
  EncodedWord w;
  auto plain = [&](size_t from, size_t to) {
    while (from < to && (s[from] == ' ' || s[from] == '\t')) ++from;
    return out.append(s + from, static_cast<uint32_t>(to - from));
  };
  while (nextWord(s, len, pos, w)) {
    if (!plain(pos, w.start) || !wordBytes(w, out)) return false;
    pos = w.end;
  }
  return plain(pos, len);
}

bool decodeStarEncoded(const StringBuffer& value, const char* defaultCharset, StringBuffer& out,
                       StringBuffer& charsetOut, LogBase& log) {
  LogContextExitor ctx(log, "decodeStarEncoded");
  charsetOut.clear();
  // By length: a NUL is a byte of the value.
  const char* s = value.getString();
  const char* end = s + value.length();
  // charset'language'text: the language may be empty ("utf-8''...") or set
  // ("utf-8'de'..."); the text is in the charset either way.
  const char* first = static_cast<const char*>(std::memchr(s, '\'', value.length()));
  const char* second =
      first ? static_cast<const char*>(std::memchr(first + 1, '\'', end - first - 1)) : nullptr;
  const char* from = s;
  int codePage = 0;
  if (second) {
    for (const char* p = s; p < first; ++p)
      charsetOut.appendChar(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p));
    codePage = charsetToCodePageStr(charsetOut.getString());
    if (codePage == 0) codePage = kCodePageUtf8;
    from = second + 1;
  } else {
    codePage = charsetToCodePageStr(defaultCharset ? defaultCharset : "utf-8");
  }
  // RFC 2231 escapes bytes as %XX only: a '+' is itself (no form encoding),
  // and a '%' without two hex digits stays as it is.
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string text;
  for (const char* p = from; p < end; ++p) {
    if (*p == '%' && end - p >= 3 && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
      text.push_back(static_cast<char>(hex(p[1]) << 4 | hex(p[2])));
      p += 2;
    } else {
      text.push_back(*p);
    }
  }
  if (codePage == 0 || codePage == kCodePageUtf8)
    return appendAllBytes(out, text.data(), static_cast<uint32_t>(text.size()));
  EncodingConvert conv;
  DataBuffer utf8;
  conv.EncConvert(codePage, kCodePageUtf8, reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<uint32_t>(text.size()), utf8, log);
  return appendAllBytes(out, utf8.getData(), utf8.getSize());
}

}  // namespace varnok
