// DataBuffer encodings: bytes to text by encoding name, text to bytes by
// encoding id or name, hexadecimal and decimal-list output, byte-order-mark
// detection, and two repair passes (composing decomposed Latin letters and
// cleaning terminal output).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/cls_encode.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

std::string trimmed(const char* s) {
  StringBuffer sb(s);
  sb.trimWhitespace();
  return sb.getString();
}

bool eqNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// The encoding id that a name given to encodeBytesByName selects, with the
// options its row needs; 0 when the name is unknown. asIs: the "asc" row.
int encodingForName(const std::string& name, EncodeOptions& opts, bool& asIs) {
  asIs = false;
  if (eqNoCase(name, "base64") || eqNoCase(name, "base-64")) return _clsEncode::kBase64;
  if (eqNoCase(name, "base64_mime")) return _clsEncode::kBase64Mime;
  if (eqNoCase(name, "base58")) return _clsEncode::kBase58;
  if (eqNoCase(name, "modBase64")) return _clsEncode::kModBase64;
  if (eqNoCase(name, "base64url")) return _clsEncode::kBase64Url;
  if (eqNoCase(name, "Base32")) return _clsEncode::kBase32;
  if (eqNoCase(name, "base32hex")) return _clsEncode::kBase32Hex;
  if (strncasecmp(name.c_str(), "qp-", 3) == 0) {
    int len = 0;
    if (std::sscanf(name.c_str() + 3, "%d", &len) == 1 && len != 0) opts.qpLineLength = len;
    return _clsEncode::kQp;
  }
  if (eqNoCase(name, "qp") || eqNoCase(name, "quoted-printable")) return _clsEncode::kQp;
  if (eqNoCase(name, "hex") || eqNoCase(name, "hexidecimal")) return _clsEncode::kHex;
  if (eqNoCase(name, "hexlower") || eqNoCase(name, "hex_lower") || eqNoCase(name, "hex-lower"))
    return _clsEncode::kHexLower;
  if (name.rfind("finger", 0) == 0 || name.rfind("thumb", 0) == 0) return _clsEncode::kFingerprint;
  if (eqNoCase(name, "declist")) return _clsEncode::kDecList;
  if (eqNoCase(name, "asc") || eqNoCase(name, "ascii") || eqNoCase(name, "ansi")) {
    asIs = true;
    return _clsEncode::kAnsi;
  }
  if (eqNoCase(name, "url") || eqNoCase(name, "url_rfc3986") || eqNoCase(name, "url_oauth"))
    return _clsEncode::kUrl;
  if (eqNoCase(name, "url_rfc1738")) return _clsEncode::kUrlRfc1738;
  if (eqNoCase(name, "url_rfc2396")) return _clsEncode::kUrlRfc2396;
  if (eqNoCase(name, "uu")) return _clsEncode::kUu;
  if (eqNoCase(name, "B")) return _clsEncode::kB;
  if (eqNoCase(name, "Q")) return _clsEncode::kQ;
  if (eqNoCase(name, "eda")) return _clsEncode::kEda;
  if (eqNoCase(name, "decimal")) return _clsEncode::kDecimal;
  if (eqNoCase(name, "json")) return _clsEncode::kJson;
  return 0;
}

// Ids that appendEncodedById decodes itself; every other value is a code page.
bool isDecodedId(int id) {
  switch (id) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 10:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
      return true;
    default:
      return false;
  }
}

// Composition of a Latin base letter with a combining mark (the second byte
// of CC xx), or 0. Only the letters of the table compose.
uint32_t composeLatin(unsigned char base, unsigned char mark) {
  struct Row {
    unsigned char mark;
    const char* bases;
    const char* composed;  // Latin-1 values, same order as bases
  };
  static const Row kRows[] = {
      {0x80, "AEIOUaeiou", "\xC0\xC8\xCC\xD2\xD9\xE0\xE8\xEC\xF2\xF9"},
      {0x81, "AEIOUYaeiouy", "\xC1\xC9\xCD\xD3\xDA\xDD\xE1\xE9\xED\xF3\xFA\xFD"},
      {0x82, "AEIOUaeiou", "\xC2\xCA\xCE\xD4\xDB\xE2\xEA\xEE\xF4\xFB"},
      {0x83, "ANOano", "\xC3\xD1\xD5\xE3\xF1\xF5"},
      {0x88, "AEIOUYaeiouy", "\xC4\xCB\xCF\xD6\xDC\x01\xE4\xEB\xEF\xF6\xFC\xFF"},
      {0x8A, "Aa", "\xC5\xE5"},
      {0xA7, "Cc", "\xC7\xE7"},
  };
  for (const Row& r : kRows) {
    if (r.mark != mark) continue;
    const char* pos = std::strchr(r.bases, base);
    if (!pos || !base) return 0;
    auto v = static_cast<unsigned char>(r.composed[pos - r.bases]);
    return v == 0x01 ? 0x178 : v;  // Y with diaeresis lies outside Latin-1
  }
  return 0;
}

}  // namespace

bool encodeBytesByName(const char* name, const void* bytes, uint32_t n, StringBuffer& out) {
  EncodeOptions opts;
  bool asIs = false;
  int id = encodingForName(trimmed(name), opts, asIs);
  if (id == 0) {
    out.clearKeepMemory();
    return false;
  }
  if (asIs) return !bytes || out.appendN(bytes, n);
  LogNull log;
  bool ok = _clsEncode::encodeById(id, bytes, n, out, opts, log);
  switch (id) {
    case _clsEncode::kHex:
    case _clsEncode::kHexLower:
    case _clsEncode::kFingerprint:
    case _clsEncode::kDecList:
    case _clsEncode::kUrl:
    case _clsEncode::kUrlRfc1738:
    case _clsEncode::kUrlRfc2396:
    case _clsEncode::kUu:
    case _clsEncode::kDecimal:
      return true;
    default:
      return ok;
  }
}

bool DataBuffer::encodeDB(const char* name, StringBuffer& out) const {
  return encodeBytesByName(name, getData(), getSize(), out);
}

bool DataBuffer::encodeRangeByName(const char* name, uint32_t offset, uint32_t n,
                                   StringBuffer& out) const {
  if (offset >= getSize()) return false;
  uint32_t k = getSize() - offset < n ? getSize() - offset : n;
  return encodeBytesByName(name, getData() + offset, k, out);
}

bool DataBuffer::readEncoded(uint32_t& index, uint32_t n, const char* name,
                             StringBuffer& out) const {
  if (index > getSize() || getSize() - index < n) return false;
  bool ok = encodeBytesByName(name, getData() + index, n, out);
  index += n;
  return ok;
}

bool DataBuffer::appendEncodedById(const char* text, int id) {
  if (!text || !*text) return true;
  StringBuffer sb(text);
  if (id == 0 || id == 6 || id == kCodePageUtf8) return append(sb.getString(), sb.length());
  LogNull log;
  if (isDecodedId(id)) return _clsEncode::decodeById(id, sb, *this, true, log);
  EncodingConvert conv;
  return conv.EncConvert(kCodePageUtf8, id, reinterpret_cast<const unsigned char*>(sb.getString()),
                         sb.length(), *this, log);
}

bool DataBuffer::appendEncoded(const char* text, const char* name) {
  if (!text) return true;
  if (!name) return false;
  if (!*text) return true;
  int id = _clsEncode::encodingNameToId(name);
  if (id == 0) {
    std::string lower = trimmed(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    StringBuffer sb(lower.c_str());
    id = charsetNameToCodePage(sb);
  }
  return appendEncodedById(text, id);
}

bool appendHexBytes(const void* bytes, uint32_t n, bool colons, StringBuffer& out) {
  return appendHexText(bytes, n, false, colons, out);
}

bool DataBuffer::encodeHexUpper(StringBuffer& out) const {
  if (!checkCanary()) {
    doNothing();
    return false;
  }
  return appendHexBytes(getData(), getSize(), false, out);
}

bool DataBuffer::appendDecimalList(const char* text) {
  if (!text) return true;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') ++p;
    if (!*p) return true;
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') return false;  // neither a number nor a separator
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      if (v > 255) return false;
    }
    if (!appendChar(static_cast<unsigned char>(v))) return false;
  }
}

int DataBuffer::detectUnicodeEncoding() const {
  if (!checkCanary() || !getData()) return -1;
  const unsigned char* d = getData();
  const uint32_t n = getSize();
  if (n >= 4 && std::memcmp(d, "\xFF\xFE\0\0", 4) == 0) return kCodePageUtf32Le;
  if (n >= 4 && std::memcmp(d, "\0\0\xFE\xFF", 4) == 0) return kCodePageUtf32Be;
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) return kCodePageUtf16Le;
  if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) return kCodePageUtf16Be;
  if (n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) return kCodePageUtf8;
  const uint32_t threshold = n > 7 ? n / 8 : 1;
  for (uint32_t start : {1u, 0u}) {
    uint32_t zeros = 0;
    for (uint32_t i = start; i < n; i += 2) {
      if (d[i]) continue;
      if (++zeros > 32) return start ? kCodePageUtf16Le : kCodePageUtf16Be;
    }
    if (zeros >= threshold) return start ? kCodePageUtf16Le : kCodePageUtf16Be;
  }
  return -1;
}

void DataBuffer::composeLatinDiacritics() {
  if (getSize() < 3) return;
  unsigned char* d = getData();
  const uint32_t n = getSize();
  uint32_t w = 1;
  for (uint32_t r = 1; r < n;) {
    if (d[r] == 0xCC && r + 1 < n) {
      uint32_t cp = composeLatin(d[w - 1], d[r + 1]);
      if (cp) {
        d[w - 1] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        d[w++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        r += 2;
        continue;
      }
    }
    d[w++] = d[r++];
  }
  setSize(w);
}

void DataBuffer::stripTerminalEscapes() {
  if (!checkCanary()) {
    doNothing();
    return;
  }
  static const unsigned char kSizeQuery[21] = {0x1B, 0x37, 0x1B, 0x5B, 0x72, 0x1B, 0x5B,
                                               0x39, 0x39, 0x39, 0x3B, 0x39, 0x39, 0x39,
                                               0x48, 0x1B, 0x5B, 0x36, 0x6E, 0x1B, 0x38};
  unsigned char* d = getData();
  const uint32_t n = getSize();
  uint32_t w = 0;
  for (uint32_t r = 0; r < n;) {
    if (d[r] != 0x1B) {
      d[w++] = d[r++];
      continue;
    }
    if (n - r >= 21 && std::memcmp(d + r, kSizeQuery, 21) == 0) {
      r += 21;
      continue;
    }
    if (r + 1 < n && d[r + 1] == '[') {
      const uint32_t limit = n - r < 16 ? n - r : 16;
      const void* m = std::memchr(d + r + 2, 'm', limit > 2 ? limit - 2 : 0);
      if (m) {
        r = static_cast<uint32_t>(static_cast<const unsigned char*>(m) - d) + 1;
        continue;
      }
    }
    d[w++] = d[r++];
  }
  setSize(w);
}

bool DataBuffer::getXmlEncodingName(StringBuffer& out) const {
  out.clear();
  if (getSize() == 0) return false;
  std::string text(reinterpret_cast<const char*>(getData()), getSize());
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  size_t at = lower.find("encoding");
  if (at == std::string::npos) return false;
  size_t eq = text.find('=', at);
  if (eq == std::string::npos) return false;
  size_t p = eq + 1;
  while (p < text.size() && std::strchr("\t\n\r ", text[p]) && text[p]) ++p;
  if (p < text.size() && text[p] == '"') ++p;
  if (p < text.size() && text[p] == '\'') ++p;
  size_t end = text.find_first_of("\"'", p);
  if (end == std::string::npos || end == p) return false;
  return out.appendN(text.data() + p, static_cast<uint32_t>(end - p));
}

}  // namespace varnok
