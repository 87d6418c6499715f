/*
 * Builds, holds and reads ASN.1 nodes, and converts object identifiers between dotted text and
 * their encoded bytes. A node carries either raw content bytes or a list of children, and the
 * value getters refuse a constructed node. Nodes are reference counted: a parent takes over the
 * reference of each child appended to it and drops it on removal or destruction, while lookups by
 * index or path hand out borrowed pointers. Integers are kept as big-endian content bytes, from
 * which the mp_int and base64 forms are made. Getters that fill a buffer append to what it already
 * holds.
 */
#include "pubkey/asn1.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/mp_int.h"
#include "text/codec_loops.h"

namespace varnok {

// ---- Lifetime ----

Asn1::~Asn1() {
  for (Asn1* c : m_children) c->decRefCount();
  if (!m_content.empty()) {
    // Volatile keeps the compiler from dropping these writes, which it could otherwise do because
    // the buffer is freed straight after.
    volatile unsigned char* v = m_content.data();
    for (size_t i = 0; i < m_content.size(); ++i) v[i] = 0;
  }
}

void Asn1::decRefCount() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes writes by other owners visible before the delete. The caller must
  // not use the pointer afterwards.
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---- Building ----

Asn1* Asn1::newConstructed(uint8_t cls, uint32_t tag) {
  Asn1* a = new (std::nothrow) Asn1();
  if (!a) return nullptr;
  a->m_class = cls;
  a->m_tag = tag;
  a->m_constructed = true;
  return a;
}

Asn1* Asn1::newPrimitive(uint8_t cls, uint32_t tag, const unsigned char* p, uint32_t n) {
  Asn1* a = new (std::nothrow) Asn1();
  if (!a) return nullptr;
  a->m_class = cls;
  a->m_tag = tag;
  // With n of 0, p is not read and may be null.
  if (n) a->m_content.assign(p, p + n);
  return a;
}

Asn1* Asn1::newSequence() {
  return newConstructed(kAsnUniversal, kAsnSequence);
}

Asn1* Asn1::newSet() {
  return newConstructed(kAsnUniversal, kAsnSet);
}

Asn1* Asn1::newContextConstructed(uint32_t tag) {
  return newConstructed(kAsnContext, tag);
}

Asn1* Asn1::newIntegerFromInt(int32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
  // Minimal two's complement: drop a leading byte that only repeats the sign.
  int start = 0;
  // 128 starts as 00 00 00 80 and becomes 00 80, since dropping the last zero would make it
  // negative; -129 becomes FF 7F. Stopping at index 3 keeps one byte, so 0 is stored as 00.
  while (start < 3 && ((b[start] == 0 && !(b[start + 1] & 0x80)) || (b[start] == 0xFF && (b[start + 1] & 0x80))))
    ++start;
  return newPrimitive(kAsnUniversal, kAsnInteger, b + start, 4 - start);
}

Asn1* Asn1::newIntegerFromBytes(const unsigned char* p, uint32_t n) {
  if (!p || n == 0) return nullptr;
  Asn1* a = newPrimitive(kAsnUniversal, kAsnInteger, nullptr, 0);
  if (!a) return nullptr;
  // The input is an unsigned big-endian number, but INTEGER content is signed: 80 is stored as 00
  // 80, or it would read as -128.
  if (p[0] & 0x80) a->m_content.push_back(0);
  a->m_content.insert(a->m_content.end(), p, p + n);
  return a;
}

Asn1* Asn1::newIntegerFromMpInt(const mp_int& v) {
  DataBuffer db;
  db.setSecure(true);
  // Zero gives null, just as a failed conversion does; newIntegerFromInt(0) is the way to get an
  // INTEGER of value 0.
  if (v.isZero() || !mpIntToUnsignedBytes(v, db)) return nullptr;
  return newIntegerFromBytes(db.getData(), db.getSize());
}

Asn1* Asn1::newOctetString(const unsigned char* p, uint32_t n) {
  return newPrimitive(kAsnUniversal, kAsnOctetString, p, n);
}

Asn1* Asn1::newBitString(const unsigned char* p, uint32_t n) {
  Asn1* a = newPrimitive(kAsnUniversal, kAsnBitString, nullptr, 0);
  if (!a) return nullptr;
  // The first content byte of a BIT STRING counts the unused bits in its last byte. It is 0
  // because only whole bytes are taken.
  a->m_content.push_back(0);
  if (n) a->m_content.insert(a->m_content.end(), p, p + n);
  return a;
}

Asn1* Asn1::newOid(const char* dotted) {
  std::vector<unsigned char> c;
  // Text that is not a valid OID gives null, so the result has to be checked.
  if (!oidTextToContent(dotted, c)) return nullptr;
  return newPrimitive(kAsnUniversal, kAsnOid, c.data(), static_cast<uint32_t>(c.size()));
}

Asn1* Asn1::newNull() {
  return newPrimitive(kAsnUniversal, kAsnNull, nullptr, 0);
}

Asn1* Asn1::newString(uint32_t tag, const char* text) {
  const char* t = text ? text : "";
  // The text ends at its first zero byte and is stored as it is; choosing a tag that suits its
  // characters is up to the caller.
  return newPrimitive(kAsnUniversal, tag, reinterpret_cast<const unsigned char*>(t), static_cast<uint32_t>(strlen(t)));
}

// ---- Tree ----

bool Asn1::appendPart(Asn1* child) {
  // Refusing null lets the result of a factory be passed straight in, with its failure showing up
  // here.
  if (!child) return false;
  // From here on getters such as getInt() and getContentBytes() refuse this node, even if it was
  // created as a primitive.
  m_constructed = true;
  // The count is not raised: the caller's reference passes to this node, so the caller must not
  // release it as well.
  m_children.push_back(child);
  return true;
}

Asn1* Asn1::getChild(int index) const {
  if (index < 0 || index >= numChildren()) return nullptr;
  // Borrowed: the pointer is good only while this node keeps the child, unless the caller takes a
  // reference of its own.
  return m_children[index];
}

bool Asn1::removeChild(int index) {
  if (index < 0 || index >= numChildren()) return false;
  // This may delete the child, so pointers obtained earlier from getChild() can dangle. Later
  // children move down by one index.
  m_children[index]->decRefCount();
  m_children.erase(m_children.begin() + index);
  return true;
}

// ---- Values ----

bool Asn1::getOidText(StringBuffer& out) const {
  if (!isOid()) return false;
  return oidContentToText(m_content.data(), static_cast<uint32_t>(m_content.size()), out);
}

bool Asn1::getInt(int32_t& out) const {
  if (m_content.empty() || m_constructed) return false;
  // Starting from all ones carries the sign into short content: FF 7F gives FFFFFF7F, which is
  // -129. Content over four bytes keeps its low 32 bits. The tag is not checked.
  uint32_t v = (m_content[0] & 0x80) ? 0xFFFFFFFFu : 0;
  size_t start = m_content.size() > 4 ? m_content.size() - 4 : 0;
  for (size_t i = start; i < m_content.size(); ++i) v = (v << 8) | m_content[i];
  out = static_cast<int32_t>(v);
  return true;
}

bool Asn1::getContentBytes(DataBuffer& out) const {
  if (m_constructed) return false;
  // Empty content is a success that appends nothing.
  return m_content.empty() || out.append(m_content.data(), static_cast<uint32_t>(m_content.size()));
}

bool Asn1::getBitStringContent(DataBuffer& out) const {
  if (!isBitString() || m_constructed || m_content.empty()) return false;
  // The leading unused-bits byte is left out, so content of that byte alone is an empty but valid
  // bit string.
  return m_content.size() == 1 || out.append(m_content.data() + 1, static_cast<uint32_t>(m_content.size() - 1));
}

bool Asn1::integerToMpInt(mp_int& out) const {
  if (m_content.empty() || m_constructed) return false;
  // The bytes are read as unsigned, so the 00 put in front of a high first byte does not change
  // the value.
  return mpIntFromUnsignedBytes(out, m_content.data(), static_cast<uint32_t>(m_content.size()));
}

bool Asn1::octetsToMpInt(mp_int& out, LogBase& log) const {
  if (!isOctetString() || m_constructed) {
    log.logError("Failed to get octet string from ASN.1");
    return false;
  }
  if (m_content.empty()) {
    log.logError("ASN.1 is empty.");
    return false;
  }
  return mpIntFromUnsignedBytes(out, m_content.data(), static_cast<uint32_t>(m_content.size()));
}

bool Asn1::bitStringIntegerToMpInt(mp_int& out, LogBase& log) const {
  DataBuffer inner;
  inner.setSecure(true);
  if (!getBitStringContent(inner)) {
    log.logError("Failed to get bit string from ASN.1");
    return false;
  }
  if (inner.getSize() == 0) {
    log.logError("ASN.1 is empty.");
    return false;
  }
  uint32_t used = 0;
  // The bit string wraps a complete encoded INTEGER, so its bytes are decoded as a node of their
  // own before the number is read.
  Asn1Ref node(decode(inner.getData(), inner.getSize(), used, log));
  return node && node->integerToMpInt(out);
}

namespace {

bool appendB64(const unsigned char* p, size_t n, bool url, StringBuffer& out) {
  std::string t(base64RawEncodedLen(n), '\0');
  size_t k = base64EncodeRaw(p, n, t.data(), url, !url);
  return out.appendN(t.data(), static_cast<uint32_t>(k));
}

}  // namespace

bool Asn1::integerToBase64(StringBuffer& out) const {
  if (m_content.empty() || m_constructed) return false;
  // A leading zero normally stays in the output: 00 C3 10 is encoded whole. It is dropped only
  // before FF and a byte of at least 80, so 00 FF 90 is encoded as FF 90.
  size_t skip = m_content.size() >= 3 && m_content[0] == 0 && m_content[1] == 0xFF && m_content[2] >= 0x80 ? 1 : 0;
  return appendB64(m_content.data() + skip, m_content.size() - skip, false, out);
}

namespace {

// Zero-extended in front to minLen, then a first zero byte of an odd length
// above 2 dropped; base64 or base64url.
bool paddedB64(const std::vector<unsigned char>& c, uint32_t minLen, bool url, StringBuffer& out) {
  std::vector<unsigned char> v;
  if (c.size() < minLen) v.assign(minLen - c.size(), 0);
  v.insert(v.end(), c.begin(), c.end());
  // A 33-byte value with a leading zero goes out as 32 bytes, while 01 00 01 stays whole. The drop
  // comes after the padding, so 05 with a minLen of 3 becomes 00 00 05 and goes out as 00 05.
  size_t skip = v.size() > 2 && v.size() % 2 == 1 && v[0] == 0 ? 1 : 0;
  bool ok = appendB64(v.data() + skip, v.size() - skip, url, out);
  std::fill(v.begin(), v.end(), 0);
  return ok;
}

}  // namespace

bool Asn1::integerToBase64Padded(uint32_t minLen, StringBuffer& out) const {
  if (m_content.empty() || m_constructed) return false;
  return paddedB64(m_content, minLen, false, out);
}

bool Asn1::integerToBase64Ex(bool url, StringBuffer& out) const {
  if (m_content.empty() || m_constructed) return false;
  return paddedB64(m_content, 0, url, out);
}

bool Asn1::bitStringIntegerToBase64(StringBuffer& out) const {
  LogNull nolog;
  DataBuffer inner;
  inner.setSecure(true);
  if (!getBitStringContent(inner) || inner.getSize() == 0) return false;
  uint32_t used = 0;
  Asn1Ref node(decode(inner.getData(), inner.getSize(), used, nolog));
  return node && node->integerToBase64(out);
}

bool Asn1::getPartContent(int index, DataBuffer& out) const {
  Asn1* c = getChild(index);
  return c && c->getContentBytes(out);
}

bool Asn1::getPartInt(int index, int32_t& out) const {
  Asn1* c = getChild(index);
  return c && c->getInt(out);
}

Asn1* Asn1::nodeAtPath(const char* path) const {
  const Asn1* cur = this;
  for (const char* p = path ? path : ""; *p && cur; ++p) {
    // Each character is a child position counted from 1, so "21" means the first child of the
    // second child, and only the first nine children can be reached. A null or empty path gives
    // this node itself.
    if (*p < '1' || *p > '9') return nullptr;
    cur = cur->getChild(*p - '1');
  }
  return const_cast<Asn1*>(cur);
}

bool Asn1::getOidTextAtPath(const char* path, StringBuffer& out) const {
  Asn1* n = nodeAtPath(path);
  return n && n->getOidText(out);
}

bool Asn1::getOctetsAtPath(const char* path, DataBuffer& out) const {
  Asn1* n = nodeAtPath(path);
  return n && n->isOctetString() && n->getContentBytes(out);
}

// ---- OIDs ----

namespace {

// Arcs up to 2^56 are read and written (both ways the same limit, so every
// OID that renders as text reads back).
constexpr uint64_t kMaxOidArc = 1ull << 56;

}  // namespace

bool oidTextToContent(const char* dotted, std::vector<unsigned char>& out) {
  // Bytes are added only after the whole text has passed its checks, so out is empty after a
  // failure.
  out.clear();
  if (!dotted || !*dotted) return false;
  std::vector<uint64_t> arcs;
  const char* p = dotted;
  while (true) {
    // Every arc needs a digit first, which rejects "1..2" and a trailing dot.
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      // Testing after each digit keeps v small enough that the next multiplication by 10 cannot
      // overflow 64 bits.
      if (v > kMaxOidArc) return false;
      ++p;
    }
    arcs.push_back(v);
    if (*p == 0) break;
    if (*p != '.') return false;
    ++p;
  }
  // The first two arcs share one number, 40 * first + second, so the second must stay below 40
  // unless the first is 2. The margin of 80 keeps that sum within kMaxOidArc.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39) || arcs[1] > kMaxOidArc - 80) return false;
  // Splits the arc into 7-bit groups, lowest first, then writes them in reverse with the high bit
  // set on all but the last: 840 becomes 86 48.
  auto put = [&](uint64_t v) {
    unsigned char tmp[10];
    int k = 0;
    do {
      tmp[k++] = static_cast<unsigned char>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (k-- > 0) out.push_back(static_cast<unsigned char>(tmp[k] | (k ? 0x80 : 0)));
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return true;
}

bool oidContentToText(const unsigned char* p, uint32_t n, StringBuffer& out) {
  // A high bit on the last byte promises another byte, so the final arc would be cut short.
  if (!p || n == 0 || (p[n - 1] & 0x80)) return false;
  std::string text;
  uint64_t v = 0;
  bool first = true;
  for (uint32_t i = 0; i < n; ++i) {
    if (v == 0 && p[i] == 0x80) return false;  // non-minimal arc
    v = (v << 7) | (p[i] & 0x7F);
    // With v held to 2^56, the next shift by 7 still fits in 64 bits.
    if (v > kMaxOidArc) return false;
    if (p[i] & 0x80) continue;
    if (first) {
      // Undoes the packing of the first two arcs: 42 gives 1.2, and 180 gives 2.100, because
      // values from 80 up belong to first arc 2.
      uint64_t a = v < 80 ? v / 40 : 2;
      text += std::to_string(a) + "." + std::to_string(v - 40 * a);
      first = false;
    } else {
      text += "." + std::to_string(v);
    }
    v = 0;
  }
  // The text is appended only once all bytes have been read, so bad content leaves out unchanged.
  return out.append(text.c_str());
}

void Oid::set(const uint32_t* arcs, int count) {
  // Arguments out of range leave the earlier value in place.
  if (!arcs || count <= 0 || count > kMaxArcs) return;
  for (int i = 0; i < count; ++i) m_arcs[i] = arcs[i];
  m_count = count;
}

bool Oid::setFromText(const char* dotted) {
  // Parsed into a local array first, so text that is refused does not disturb the stored arcs.
  uint32_t arcs[kMaxArcs];
  int count = 0;
  const char* p = dotted ? dotted : "";
  while (*p) {
    if (count == kMaxArcs || *p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint64_t>(*p++ - '0');
      // Arcs are stored in 32 bits here, a tighter limit than the 2^56 of oidTextToContent().
      if (v > 0xFFFFFFFFull) return false;
    }
    arcs[count++] = static_cast<uint32_t>(v);
    if (*p == '.') ++p;
    else if (*p) return false;
  }
  if (count < 2) return false;
  set(arcs, count);
  return true;
}

void Oid::toString(StringBuffer& out) const {
  for (int i = 0; i < m_count; ++i) {
    if (i) out.appendChar('.');
    out.append(std::to_string(m_arcs[i]).c_str());
  }
}

}  // namespace varnok
