// Decodes arbitrary bytes as BER/DER (eagerly, lazily with every node
// expanded, and through the item model) and encodes what loaded again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/asn1.h"
#include "pubkey/asn_item.h"

namespace {

// Children are walked before the node's own accessors run. The accessors are called whatever the
// node's type, so each reader also meets content it was not meant for, and their results are
// dropped. Recursion stops at a node that will not expand, or once depth passes kMaxDepth + 2,
// which bounds the stack on deeply nested input.
void expandAll(varnok::Asn1& n, varnok::LogBase& log, int depth) {
  if (depth > varnok::Asn1::kMaxDepth + 2 || !n.expand(log)) return;
  for (int i = 0; i < n.numChildren(); ++i) expandAll(*n.getChild(i), log, depth + 1);
  varnok::StringBuffer sb;
  varnok::DataBuffer db;
  n.getOidText(sb);
  int32_t v = 0;
  n.getInt(v);
  n.integerToBase64(sb);
  n.integerToBase64Padded(40, sb);
  n.bitStringIntegerToBase64(sb);
  n.getBitStringContent(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  uint32_t n = static_cast<uint32_t>(size), used = 0;
  varnok::Asn1Ref tree(varnok::DecodeToAsn(data, n, used, log));
  if (tree) {
    varnok::DataBuffer der;
    tree->encodeToDer(der);
  }
  varnok::Asn1Ref lazy(varnok::Asn1::decodeLazy(data, n, log));
  if (lazy) {
    expandAll(*lazy, log, 0);
    // Encoding comes after expandAll, so it writes from nodes that were expanded on demand, unlike
    // the eager tree above.
    varnok::DataBuffer der;
    lazy->encodeToDer(der);
  }
  std::unique_ptr<varnok::AsnItem> item(varnok::AsnItem::decodeAsn(data, n, used, log));
  if (item) {
    varnok::StringBuffer xml;
    item->toXml(xml, log);
    for (int i = 0; i < item->numChildren(); ++i) item->getChild(i)->contentLength();
  }
  return 0;
}
