/*
 * Reads DER one element at a time without copying, and writes DER by appending to a buffer.
 * DerReader::next() checks each header and length against the bytes left, and the other read
 * methods are built on it. A DerTlv points into the caller's bytes, so it is usable only while
 * they stay in place. When writing, the length comes before the content, so nested elements are
 * built from the inside out with derAppendTlv().
 */
#include "certs/der_reader.h"

#include <cstring>
#include <vector>

#include "core/string_buffer.h"
#include "pubkey/asn1.h"

namespace varnok {

// The position and out change only on success. For an element that starts 30 82 01 0A, the length
// takes two octets, giving len 266 and tlvLen 270.
bool DerReader::next(DerTlv& out) {
  if (m_cur >= m_end) return false;
  const uint8_t* q = m_cur;
  uint8_t tag = *q++;
  if ((tag & 0x1F) == 0x1F) return false;
  if (q >= m_end) return false;
  uint32_t len = *q++;
  if (len & 0x80) {
    uint32_t nLen = len & 0x7F;
    // A count of 0 is the indefinite form, and more than four octets would not fit in len.
    if (nLen == 0 || nLen > 4 || static_cast<uint32_t>(m_end - q) < nLen) return false;
    len = 0;
    for (uint32_t i = 0; i < nLen; ++i) len = (len << 8) | *q++;
  }
  if (static_cast<uint64_t>(m_end - q) < len) return false;
  out.tag = tag;
  out.tlv = m_cur;
  out.p = q;
  out.len = len;
  out.tlvLen = static_cast<uint32_t>(q - m_cur) + len;
  m_cur = q + len;
  return true;
}

// On a wrong tag the position goes back, but out already holds the element that was found.
bool DerReader::expect(uint8_t tag, DerTlv& out) {
  DerReader saved = *this;
  if (!next(out)) return false;
  if (out.tag == tag) return true;
  *this = saved;
  return false;
}

// When the tag differs, out stays untouched, so an absent optional field leaves a fresh DerTlv
// with valid() false.
bool DerReader::nextIf(uint8_t tag, DerTlv& out) {
  if (peekTag() != tag) return false;
  return next(out);
}

bool derParseWhole(const uint8_t* p, uint32_t n, DerTlv& out) {
  DerReader r(p, n);
  return r.next(out) && r.atEnd();
}

bool derOidToText(const uint8_t* p, uint32_t n, StringBuffer& out) {
  return oidContentToText(p, n, out);
}

std::string derOidText(const DerTlv& oid) {
  StringBuffer sb;
  if (oid.tag != kDerOid || !derOidToText(oid.p, oid.len, sb)) return std::string();
  return std::string(sb.getString(), sb.length());
}

bool derOidEquals(const DerTlv& oid, const char* dotted) {
  if (oid.tag != kDerOid) return false;
  std::vector<unsigned char> content;
  if (!oidTextToContent(dotted, content)) return false;
  return content.size() == oid.len && std::memcmp(content.data(), oid.p, oid.len) == 0;
}

namespace {

void appendCodePoint(uint32_t c, StringBuffer& out) {
  char b[4];
  if (c < 0x80) {
    out.appendChar(static_cast<char>(c));
    return;
  }
  if (c < 0x800) {
    b[0] = static_cast<char>(0xC0 | (c >> 6));
    b[1] = static_cast<char>(0x80 | (c & 0x3F));
    out.appendN(b, 2);
    return;
  }
  // Surrogates and values above 0x10FFFF become U+FFFD. This comes before the next size test, so
  // that the replacement takes the three-byte form, EF BF BD.
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (c >> 12));
    b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (c & 0x3F));
    out.appendN(b, 3);
    return;
  }
  b[0] = static_cast<char>(0xF0 | (c >> 18));
  b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  b[3] = static_cast<char>(0x80 | (c & 0x3F));
  out.appendN(b, 4);
}

void utf16BeToUtf8(const uint8_t* p, uint32_t n, StringBuffer& out) {
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    uint32_t c = (static_cast<uint32_t>(p[i]) << 8) | p[i + 1];
    // A high half counts only with a low half after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. A lone half goes on to appendCodePoint() and becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
      uint32_t lo = (static_cast<uint32_t>(p[i + 2]) << 8) | p[i + 3];
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    appendCodePoint(c, out);
  }
}

bool isUtf8(const uint8_t* p, uint32_t n) {
  StringBuffer probe;
  probe.appendN(p, n);
  return probe.isValidUtf8();
}

}  // namespace

bool derStringToUtf8(const DerTlv& v, StringBuffer& out) {
  switch (v.tag) {
    case kDerUtf8:
    case kDerPrintable:
    case kDerIa5:
    case 0x1A:  // VisibleString
    case 0x12:  // NumericString
      return out.appendN(v.p, v.len);
    case kDerT61:
      if (isUtf8(v.p, v.len)) return out.appendN(v.p, v.len);
      // Each byte is its own code point here, so a lone E9 comes out as C3 A9.
      for (uint32_t i = 0; i < v.len; ++i) appendCodePoint(v.p[i], out);
      return true;
    case kDerBmp:
      utf16BeToUtf8(v.p, v.len, out);
      return true;
    case kDerUniversalString:
      for (uint32_t i = 0; i + 3 < v.len; i += 4)
        appendCodePoint((static_cast<uint32_t>(v.p[i]) << 24) | (static_cast<uint32_t>(v.p[i + 1]) << 16) |
                            (static_cast<uint32_t>(v.p[i + 2]) << 8) | v.p[i + 3],
                        out);
      return true;
    default:
      return false;
  }
}

void derAppendHex(const uint8_t* p, uint32_t n, StringBuffer& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < n; ++i) {
    char two[2] = {kHex[p[i] >> 4], kHex[p[i] & 15]};
    out.appendN(two, 2);
  }
}

}  // namespace varnok

#include "core/data_buffer.h"

namespace varnok {

void derAppendHeader(uint8_t tag, uint32_t len, DataBuffer& out) {
  out.appendChar(tag);
  if (len < 0x80) {
    out.appendChar(static_cast<unsigned char>(len));
    return;
  }
  unsigned char bytes[4];
  int n = 0;
  // The length octets are collected lowest first and written back to front: 266 is stored as 0A 01
  // and comes out as 82 01 0A.
  for (uint32_t v = len; v; v >>= 8) bytes[n++] = static_cast<unsigned char>(v & 0xFF);
  out.appendChar(static_cast<unsigned char>(0x80 | n));
  while (n--) out.appendChar(bytes[n]);
}

void derAppendTlv(uint8_t tag, const void* p, uint32_t n, DataBuffer& out) {
  derAppendHeader(tag, n, out);
  if (n) out.append(p, n);
}

void derAppendTlv(uint8_t tag, const DataBuffer& content, DataBuffer& out) {
  derAppendTlv(tag, content.getData(), content.getSize(), out);
}

void derAppendOctetPieces(const uint8_t* p, uint32_t n, uint32_t pieceLen, DataBuffer& out) {
  // With a pieceLen of zero the loop would never advance.
  if (!pieceLen) return;
  for (uint32_t off = 0; off < n; off += pieceLen)
    derAppendTlv(kDerOctetString, p + off, n - off < pieceLen ? n - off : pieceLen, out);
}

bool derAppendOid(const char* dotted, DataBuffer& out) {
  std::vector<unsigned char> content;
  if (!oidTextToContent(dotted, content)) return false;
  derAppendTlv(kDerOid, content.data(), static_cast<uint32_t>(content.size()), out);
  return true;
}

void derAppendUnsigned(const uint8_t* p, uint32_t n, DataBuffer& out) {
  while (n > 1 && *p == 0) {
    ++p;
    --n;
  }
  DataBuffer content;
  // An INTEGER is signed, so 8F alone would read as negative and is written as 02 02 00 8F. No
  // bytes at all give zero, 02 01 00.
  if (n == 0 || (p[0] & 0x80)) content.appendChar(0);
  if (n) content.append(p, n);
  derAppendTlv(kDerInteger, content, out);
}

}  // namespace varnok
