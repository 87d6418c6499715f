// The item model of ASN.1 used for signatures and algorithm identifiers: a
// small builder and reader over the node tree of asn1.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pubkey/asn1.h"

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;
class mp_int;

class AsnItem {
 public:
  // A new item is an empty SEQUENCE.
  AsnItem();
  AsnItem(const AsnItem&) = delete;
  AsnItem& operator=(const AsnItem&) = delete;
  ~AsnItem();

  // Appends an INTEGER of the magnitude (minimal DER, 0x00 in front when
  // needed; zero is written as one zero byte).
  bool appendInteger(const mp_int& v);
  bool appendOid(const Oid& oid);
  bool appendNull();
  bool appendOctetString(const unsigned char* p, uint32_t n);
  // Adopts the other item's node (the other item is left empty).
  bool appendItem(AsnItem& other);
  bool encodeDer(DataBuffer& out);

  // The first top-level item of the bytes and the count used; log context
  // "decodeAsn"; null on failure. The caller owns the item.
  static AsnItem* decodeAsn(const unsigned char* p, uint32_t n, uint32_t& consumed, LogBase& log);

  bool isConstructed() const;
  int numChildren() const;
  // Borrowed child item; null when absent.
  AsnItem* getChild(int index);
  uint32_t tagNumber() const;
  uint32_t contentLength() const;
  bool getInteger(mp_int& out) const;
  // Dotted text of an OID item, "NOT AN OID" otherwise.
  void getOidText(StringBuffer& out) const;
  // The item as ASN.1-as-XML.
  bool toXml(StringBuffer& out, LogBase& log) const;
  Asn1* node() const { return m_node; }

 private:
  explicit AsnItem(Asn1* adopt);
  void wrapChildren();

  Asn1* m_node = nullptr;
  std::vector<std::unique_ptr<AsnItem>> m_kids;  // wrappers of the children, made on first use
};

}  // namespace varnok
