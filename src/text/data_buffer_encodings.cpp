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
#include "text/text_ops.h"

namespace varnok {

namespace {

// Turns encoding names into numeric ids and dispatches on them, in both directions. Output by name
// goes through encodingForName, which matches its own list of names, and then _clsEncode; the
// range and cursor readers only choose which bytes to pass. Input by name asks _clsEncode for an
// id first and falls back to charset names, so one number can mean either a binary-to-text
// encoding or a code page. composeLatinDiacritics stands apart and rewrites UTF-8 text in place.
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
    // "qp-76" sets a line length of 76. With "qp-0" or "qp-x" the length in opts stays as it was,
    // and the name still selects quoted-printable.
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
  // A letter's position in bases selects the byte at the same position in composed, so the two
  // strings must stay the same length and in step. For 'e' with mark 0x81 the position is 7, which
  // gives E9, é.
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
    // strchr also finds the terminating zero, so a zero base byte is refused explicitly. Each mark
    // has a single row, so the search can end here.
    if (!pos || !base) return 0;
    auto v = static_cast<unsigned char>(r.composed[pos - r.bases]);
    return v == 0x01 ? 0x178 : v;  // Y with diaeresis lies outside Latin-1
  }
  return 0;
}

}  // namespace

// An unknown name empties out and returns false. The options filled in by the name lookup must
// reach encodeById, as they carry the line length of a "qp-" name.
bool encodeBytesByName(const char* name, const void* bytes, uint32_t n, StringBuffer& out) {
  EncodeOptions opts;
  bool asIs = false;
  int id = encodingForName(trimmed(name), opts, asIs);
  if (id == 0) {
    out.clearKeepMemory();
    return false;
  }
  // This path copies the bytes as they are and never calls the encoder; null bytes count as
  // success with nothing added.
  if (asIs) return !bytes || out.appendN(bytes, n);
  LogNull log;
  bool ok = _clsEncode::encodeById(id, bytes, n, out, opts, log);
  // For the ids listed here the encoder's result is ignored and the caller gets true; the others
  // pass the result on.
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

bool encodeDB(const DataBuffer& self, const char* name, StringBuffer& out) {
  return encodeBytesByName(name, self.getData(), self.getSize(), out);
}

bool encodeRangeByName(const DataBuffer& self, const char* name, uint32_t offset, uint32_t n,
                       StringBuffer& out) {
  // An offset at or past the end fails without touching out, so an empty buffer fails for every
  // offset.
  if (offset >= self.getSize()) return false;
  // Comparing the remaining size with n avoids adding offset and n, which could wrap in 32 bits.
  // With size 10, offset 8 and n 5, two bytes are encoded.
  uint32_t k = self.getSize() - offset < n ? self.getSize() - offset : n;
  return encodeBytesByName(name, self.getData() + offset, k, out);
}

bool readEncoded(const DataBuffer& self, uint32_t& index, uint32_t n, const char* name,
                 StringBuffer& out) {
  // Unlike encodeRangeByName, this needs all n bytes to be present. The test on index comes first
  // so that the subtraction cannot wrap.
  if (index > self.getSize() || self.getSize() - index < n) return false;
  bool ok = encodeBytesByName(name, self.getData() + index, n, out);
  // The cursor moves past the bytes even when encoding them failed; it stays put only when too few
  // were left.
  index += n;
  return ok;
}

bool appendEncodedById(DataBuffer& self, const char* text, int id) {
  if (!text || !*text) return true;
  StringBuffer sb(text);
  // These ids mean that the text is already in the wanted form, so its bytes are appended without
  // conversion.
  if (id == 0 || id == 6 || id == kCodePageUtf8) return self.append(sb.getString(), sb.length());
  LogNull log;
  if (isDecodedId(id)) return _clsEncode::decodeById(id, sb, self, true, log);
  EncodingConvert conv;
  return conv.EncConvert(kCodePageUtf8, id, reinterpret_cast<const unsigned char*>(sb.getString()),
                         sb.length(), self, log);
}

bool appendEncoded(DataBuffer& self, const char* text, const char* name) {
  if (!text) return true;
  // The order of the tests decides the corner cases: null text succeeds even without a name, while
  // empty text with a null name fails.
  if (!name) return false;
  if (!*text) return true;
  // Encoding names win over charset names. If neither lookup knows the name and the id is still 0,
  // appendEncodedById appends the text unchanged.
  int id = _clsEncode::encodingNameToId(name);
  if (id == 0) {
    std::string lower = trimmed(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    StringBuffer sb(lower.c_str());
    id = charsetNameToCodePage(sb);
  }
  return appendEncodedById(self, text, id);
}

bool appendHexBytes(const void* bytes, uint32_t n, bool colons, StringBuffer& out) {
  return appendHexText(bytes, n, false, colons, out);
}

bool encodeHexUpper(const DataBuffer& self, StringBuffer& out) {
  // When the canary check fails, neither the data nor the size is read and out stays as it was.
  if (!self.checkCanary()) {
    doNothing();
    return false;
  }
  return appendHexBytes(self.getData(), self.getSize(), false, out);
}

void composeLatinDiacritics(DataBuffer& self) {
  if (self.getSize() < 3) return;
  unsigned char* d = self.getData();
  const uint32_t n = self.getSize();
  // Writing starts at 1 because the first byte has no base before it. w never passes r, since a
  // base and its mark take three bytes and the composed letter two, so the rewrite needs no second
  // buffer.
  uint32_t w = 1;
  for (uint32_t r = 1; r < n;) {
    if (d[r] == 0xCC && r + 1 < n) {
      // The base is the last byte written. In a multi-byte character, or after a composition, that
      // byte is 0x80 or above and matches no table letter, so a second mark on the same letter is
      // copied unchanged.
      uint32_t cp = composeLatin(d[w - 1], d[r + 1]);
      if (cp) {
        // Writes the two-byte UTF-8 form. For é, E9, the bytes are C0|3 = C3 and 80|29 = A9, so 65
        // CC 81 becomes C3 A9.
        d[w - 1] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        d[w++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        r += 2;
        continue;
      }
    }
    d[w++] = d[r++];
  }
  self.setSize(w);
}

}  // namespace varnok
