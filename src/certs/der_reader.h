// A bounds-checked walker over DER bytes: one tag-length-value at a time,
// without building a tree. Certificates, OCSP replies and requests are read
// through it, so a field lookup is a few pointer steps.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class DataBuffer;
class StringBuffer;

struct DerTlv {
  uint8_t tag = 0;               // the identifier octet (class, constructed bit, number)
  const uint8_t* tlv = nullptr;  // the first identifier octet
  const uint8_t* p = nullptr;    // the content
  uint32_t len = 0;              // content length
  uint32_t tlvLen = 0;           // header plus content

  bool valid() const { return tlv != nullptr; }
  bool isConstructed() const { return (tag & 0x20) != 0; }
  bool isContext(uint8_t number) const { return (tag & 0xC0) == 0x80 && (tag & 0x1F) == number; }
  uint8_t contextNumber() const { return tag & 0x1F; }
};

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerNull = 0x05;
constexpr uint8_t kDerOid = 0x06;
constexpr uint8_t kDerEnumerated = 0x0A;
constexpr uint8_t kDerUtf8 = 0x0C;
constexpr uint8_t kDerPrintable = 0x13;
constexpr uint8_t kDerT61 = 0x14;
constexpr uint8_t kDerIa5 = 0x16;
constexpr uint8_t kDerUtcTime = 0x17;
constexpr uint8_t kDerGeneralizedTime = 0x18;
constexpr uint8_t kDerBmp = 0x1E;
constexpr uint8_t kDerUniversalString = 0x1C;
constexpr uint8_t kDerBoolean = 0x01;
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;

class DerReader {
 public:
  DerReader() = default;
  DerReader(const uint8_t* p, uint32_t n) : m_cur(p), m_end(p + n) {}
  explicit DerReader(const DerTlv& constructed) : DerReader(constructed.p, constructed.len) {}

  bool atEnd() const { return m_cur >= m_end; }
  // Reads the next element; false (nothing consumed) at the end or when the
  // header is malformed or runs past the data. Only single-octet tags and
  // definite lengths of up to four octets are read.
  bool next(DerTlv& out);
  // Reads the next element and checks its identifier octet.
  bool expect(uint8_t tag, DerTlv& out);
  // Reads the next element when its identifier octet is the given one.
  bool nextIf(uint8_t tag, DerTlv& out);
  // The identifier octet of the next element, or -1 at the end.
  int peekTag() const { return atEnd() ? -1 : *m_cur; }

 private:
  const uint8_t* m_cur = nullptr;
  const uint8_t* m_end = nullptr;
};

// The single element that makes up all of the bytes; false when there are
// trailing bytes or the element is malformed.
bool derParseWhole(const uint8_t* p, uint32_t n, DerTlv& out);

// Dotted text of OID content (appended); false for malformed content.
bool derOidToText(const uint8_t* p, uint32_t n, StringBuffer& out);
std::string derOidText(const DerTlv& oid);
// True when an OID element's content equals the DER content of the dotted text.
bool derOidEquals(const DerTlv& oid, const char* dotted);

// The text of a directory string: UTF8, Printable, IA5, Visible and Numeric
// as they are; T61 bytes as Latin-1 unless they are UTF-8; BMP as UTF-16BE;
// UniversalString as UTF-32BE. False for any other tag.
bool derStringToUtf8(const DerTlv& value, StringBuffer& out);

// Upper-case hexadecimal of bytes, appended.
void derAppendHex(const uint8_t* p, uint32_t n, StringBuffer& out);

}  // namespace varnok

namespace varnok {

// ---- Writing DER (appended to the output) ----
void derAppendHeader(uint8_t tag, uint32_t len, DataBuffer& out);
void derAppendTlv(uint8_t tag, const void* p, uint32_t n, DataBuffer& out);
void derAppendTlv(uint8_t tag, const DataBuffer& content, DataBuffer& out);
// The children of a constructed OCTET STRING (tag 0x24): primitive OCTET
// STRINGs of pieceLen bytes each, the last one shorter; none for no bytes.
void derAppendOctetPieces(const uint8_t* p, uint32_t n, uint32_t pieceLen, DataBuffer& out);
// False for text that is not a dotted OID.
bool derAppendOid(const char* dotted, DataBuffer& out);
// An INTEGER from unsigned big-endian bytes (leading zeros dropped, 0x00 put
// in front when the top bit is set).
void derAppendUnsigned(const uint8_t* p, uint32_t n, DataBuffer& out);

}  // namespace varnok
