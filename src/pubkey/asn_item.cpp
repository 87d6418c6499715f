#include "pubkey/asn_item.h"

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/asn1_xml.h"
#include "pubkey/mp_int.h"

namespace varnok {

AsnItem::AsnItem() : m_node(Asn1::newSequence()) {}

AsnItem::AsnItem(Asn1* adopt) : m_node(adopt) {}

AsnItem::~AsnItem() {
  m_kids.clear();
  if (m_node) m_node->decRefCount();
}

bool AsnItem::appendInteger(const mp_int& v) {
  if (!m_node) return false;
  if (v.isZero()) {
    unsigned char zero = 0;
    return m_node->appendPart(Asn1::newPrimitive(kAsnUniversal, kAsnInteger, &zero, 1));
  }
  return m_node->appendPart(Asn1::newIntegerFromMpInt(v));
}

bool AsnItem::appendOid(const Oid& oid) {
  StringBuffer sb;
  oid.toString(sb);
  return m_node && m_node->appendPart(Asn1::newOid(sb.getString()));
}

bool AsnItem::appendNull() {
  return m_node && m_node->appendPart(Asn1::newNull());
}

bool AsnItem::appendOctetString(const unsigned char* p, uint32_t n) {
  return m_node && m_node->appendPart(Asn1::newOctetString(p, n));
}

bool AsnItem::appendItem(AsnItem& other) {
  if (!m_node || !other.m_node || &other == this) return false;
  other.m_kids.clear();
  bool ok = m_node->appendPart(other.m_node);
  other.m_node = nullptr;
  m_kids.clear();
  return ok;
}

bool AsnItem::encodeDer(DataBuffer& out) {
  return m_node && m_node->encodeToDer(out);
}

AsnItem* AsnItem::decodeAsn(const unsigned char* p, uint32_t n, uint32_t& consumed, LogBase& log) {
  LogContextExitor ctx(log, "decodeAsn");
  Asn1* node = Asn1::decode(p, n, consumed, log);
  if (!node) return nullptr;
  return new (std::nothrow) AsnItem(node);
}

bool AsnItem::isConstructed() const {
  return m_node && m_node->isConstructed();
}

int AsnItem::numChildren() const {
  return m_node ? m_node->numChildren() : 0;
}

void AsnItem::wrapChildren() {
  if (!m_node || static_cast<int>(m_kids.size()) == m_node->numChildren()) return;
  m_kids.clear();
  for (int i = 0; i < m_node->numChildren(); ++i) {
    Asn1* c = m_node->getChild(i);
    c->incRefCount();
    m_kids.emplace_back(new AsnItem(c));
  }
}

AsnItem* AsnItem::getChild(int index) {
  wrapChildren();
  if (index < 0 || index >= static_cast<int>(m_kids.size())) return nullptr;
  return m_kids[index].get();
}

uint32_t AsnItem::tagNumber() const {
  return m_node ? m_node->tag() : 0;
}

uint32_t AsnItem::contentLength() const {
  if (!m_node) return 0;
  if (!m_node->isConstructed()) return static_cast<uint32_t>(m_node->content().size());
  DataBuffer body;
  for (int i = 0; i < m_node->numChildren(); ++i) m_node->getChild(i)->encodeToDer(body);
  return body.getSize();
}

bool AsnItem::getInteger(mp_int& out) const {
  return m_node && m_node->isInteger() && m_node->integerToMpInt(out);
}

void AsnItem::getOidText(StringBuffer& out) const {
  if (!m_node || !m_node->getOidText(out)) out.append("NOT AN OID");
}

bool AsnItem::toXml(StringBuffer& out, LogBase& log) const {
  return m_node && asn1ToXml(*m_node, out, log);
}

}  // namespace varnok
