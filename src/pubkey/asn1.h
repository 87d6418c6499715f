// The ASN.1 node tree: BER/DER decoding (also lazy), DER encoding, node
// building and the value readers the key and certificate code use.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace varnok {

class ClsXml;
class DataBuffer;
class LogBase;
class StringBuffer;
class mp_int;

enum Asn1Tag : uint32_t {
  kAsnBoolean = 1,
  kAsnInteger = 2,
  kAsnBitString = 3,
  kAsnOctetString = 4,
  kAsnNull = 5,
  kAsnOid = 6,
  kAsnUtf8String = 12,
  kAsnSequence = 16,
  kAsnSet = 17,
  kAsnPrintableString = 19,
  kAsnT61String = 20,
  kAsnIa5String = 22,
  kAsnUtcTime = 23,
  kAsnGeneralizedTime = 24,
  kAsnBmpString = 30,
};

enum Asn1Class : uint8_t { kAsnUniversal = 0, kAsnApplication = 1, kAsnContext = 2, kAsnPrivate = 3 };

// Nodes are reference counted: a new node has one reference, the caller's;
// a parent owns one reference to each child; releasing the last reference
// releases the subtree.
class Asn1 {
 public:
  static constexpr int kMaxDepth = 64;

  Asn1(const Asn1&) = delete;
  Asn1& operator=(const Asn1&) = delete;

  void incRefCount() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // Releases one reference; the last one deletes the node and its subtree.
  void decRefCount();

  // ---- Building ----
  static Asn1* newSequence();
  static Asn1* newSet();
  static Asn1* newIntegerFromInt(int32_t v);
  // Unsigned big-endian bytes, 0x00 in front when the top bit is set; null for n = 0.
  static Asn1* newIntegerFromBytes(const unsigned char* p, uint32_t n);
  // The same from the magnitude of an mp_int; null for zero.
  static Asn1* newIntegerFromMpInt(const mp_int& v);
  static Asn1* newOctetString(const unsigned char* p, uint32_t n);
  // A BIT STRING with no unused bits.
  static Asn1* newBitString(const unsigned char* p, uint32_t n);
  // Null for text that is not a dotted OID of at least two arcs.
  static Asn1* newOid(const char* dotted);
  static Asn1* newNull();
  // Tags 12 UTF8String, 19 PrintableString, 22 IA5String (any universal
  // string tag is accepted).
  static Asn1* newString(uint32_t tag, const char* text);
  // Constructed context-specific [tag].
  static Asn1* newContextConstructed(uint32_t tag);
  // A primitive node of any class and tag with the given content.
  static Asn1* newPrimitive(uint8_t cls, uint32_t tag, const unsigned char* p, uint32_t n);
  static Asn1* newConstructed(uint8_t cls, uint32_t tag);

  // ---- Tree ----
  // Appends a child, adopting the caller's reference; false for null.
  bool appendPart(Asn1* child);
  int numChildren() const { return static_cast<int>(m_children.size()); }
  int numParts() const { return numChildren(); }
  // Borrowed pointer to a child; null when absent.
  Asn1* getChild(int index) const;
  Asn1* getPart(int index) const { return getChild(index); }
  bool removeChild(int index);

  // ---- Type tests ----
  uint8_t tagClass() const { return m_class; }
  uint32_t tag() const { return m_tag; }
  bool isConstructed() const { return m_constructed; }
  bool isUniversal(uint32_t tag) const { return m_class == kAsnUniversal && m_tag == tag; }
  bool isSequence() const { return isUniversal(kAsnSequence); }
  bool isSet() const { return isUniversal(kAsnSet); }
  bool isOid() const { return isUniversal(kAsnOid); }
  bool isInteger() const { return isUniversal(kAsnInteger); }
  bool isOctetString() const { return isUniversal(kAsnOctetString); }
  bool isOctets() const { return isOctetString(); }
  bool isBitString() const { return isUniversal(kAsnBitString); }
  bool isNull() const { return isUniversal(kAsnNull); }

  // ---- Values ----
  const std::vector<unsigned char>& content() const { return m_content; }
  // Dotted text appended; false when not an OID.
  bool getOidText(StringBuffer& out) const;
  // The INTEGER as a signed 32-bit value (its last four content bytes); false when empty.
  bool getInt(int32_t& out) const;
  // Appends the content octets of a primitive node (a BIT STRING with its
  // unused-bits octet).
  bool getContentBytes(DataBuffer& out) const;
  // BIT STRING content without the unused-bits octet; false when not a BIT STRING.
  bool getBitStringContent(DataBuffer& out) const;
  // Content as an unsigned number; false for empty content.
  bool integerToMpInt(mp_int& out) const;
  bool octetsToMpInt(mp_int& out, LogBase& log) const;
  // The BIT STRING content DER-decoded, its INTEGER as unsigned.
  bool bitStringIntegerToMpInt(mp_int& out, LogBase& log) const;
  // Content octets in base64; the first byte is dropped only for content of
  // three or more bytes beginning 00 FF followed by a byte of 0x80 or more.
  bool integerToBase64(StringBuffer& out) const;
  // Zero-extended in front to minLen, then a first zero byte dropped when
  // the length is odd and above 2.
  bool integerToBase64Padded(uint32_t minLen, StringBuffer& out) const;
  // As integerToBase64Padded(0), base64url without "=" when url is set.
  bool integerToBase64Ex(bool url, StringBuffer& out) const;
  bool bitStringIntegerToBase64(StringBuffer& out) const;
  bool getPartContent(int index, DataBuffer& out) const;
  bool getPartInt(int index, int32_t& out) const;
  // Paths are strings of decimal digits, each a 1-based child index.
  Asn1* nodeAtPath(const char* path) const;
  bool getOidTextAtPath(const char* path, StringBuffer& out) const;
  bool getOctetsAtPath(const char* path, DataBuffer& out) const;

  // ---- Encoding and decoding ----
  // Appends the DER of the node and its subtree (lazy parts are expanded).
  bool encodeToDer(DataBuffer& out);
  // The first node of BER/DER bytes (the caller's reference) and the bytes
  // it used; null on failure with the reason in the log.
  static Asn1* decode(const unsigned char* p, uint32_t n, uint32_t& consumed, LogBase& log);
  // As decode, leaving constructed contents undecoded until expand().
  static Asn1* decodeLazy(const unsigned char* p, uint32_t n, LogBase& log);
  // The first node of DER bytes (the caller's reference) or null.
  static Asn1* parseDer(const DataBuffer& der);
  // The ASN.1-as-XML subtree at an XML handle as a node tree (the caller's
  // reference); null on failure.
  static Asn1* fromXml(ClsXml& xml, LogBase& log);
  // Decodes the children of a lazily decoded node (each again lazy).
  bool expand(LogBase& log);
  bool isLazy() const { return m_lazy; }

 private:
  Asn1() = default;
  ~Asn1();
  friend struct Asn1Decoder;

  std::atomic<int> m_refs{1};
  uint8_t m_class = kAsnUniversal;
  bool m_constructed = false;
  bool m_lazy = false;  // constructed content kept raw in m_content
  uint16_t m_depth = 0;  // nesting level where it was decoded (bounds expand())
  uint32_t m_tag = 0;
  std::vector<unsigned char> m_content;
  std::vector<Asn1*> m_children;
};

// Holds one reference for a scope.
class Asn1Ref {
 public:
  Asn1Ref() = default;
  explicit Asn1Ref(Asn1* adopt) : m_p(adopt) {}
  Asn1Ref(const Asn1Ref&) = delete;
  Asn1Ref& operator=(const Asn1Ref&) = delete;
  ~Asn1Ref() { reset(); }
  void reset(Asn1* adopt = nullptr) {
    if (m_p) m_p->decRefCount();
    m_p = adopt;
  }
  Asn1* release() {
    Asn1* p = m_p;
    m_p = nullptr;
    return p;
  }
  Asn1* get() const { return m_p; }
  Asn1* operator->() const { return m_p; }
  Asn1& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  Asn1* m_p = nullptr;
};

// The first node of BER/DER bytes with a reference for the caller; null on failure.
Asn1* DecodeToAsn(const unsigned char* p, uint32_t n, uint32_t& consumed, LogBase& log);
Asn1* DecodeToAsn(const unsigned char* p, uint32_t n, uint32_t& consumed);

// ---- OIDs ----
// Dotted text to the DER content of an OID; false for bad text.
bool oidTextToContent(const char* dotted, std::vector<unsigned char>& out);
// DER content of an OID to dotted text (appended); false for bad content.
bool oidContentToText(const unsigned char* p, uint32_t n, StringBuffer& out);

// Up to 10 arcs of an object identifier.
class Oid {
 public:
  static constexpr int kMaxArcs = 10;
  Oid() = default;
  virtual ~Oid() = default;
  // Ignored when count is 0 or above 10.
  void set(const uint32_t* arcs, int count);
  // Dotted text; false (unchanged) for bad text or more than 10 arcs.
  bool setFromText(const char* dotted);
  void toString(StringBuffer& out) const;
  int getCount() const { return m_count; }
  uint32_t arc(int i) const { return i >= 0 && i < m_count ? m_arcs[i] : 0; }

 private:
  uint32_t m_arcs[kMaxArcs] = {};
  int m_count = 0;
};

}  // namespace varnok
