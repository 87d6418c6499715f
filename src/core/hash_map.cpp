/*
 * Keeps string keys in an array of singly linked chains, where an entry holds its own copy of the
 * key and owns its value. The insert, lookup and remove forms come down to insertN, find and
 * removeN, which pick the chain by hashKey modulo the bucket count. Calls that reach the buckets
 * ask isUsable first, since a table without buckets would divide by zero there. The exports and
 * the XML form walk the chains through forEach, and those that read values take them to be
 * StringBuffer objects. HashMapRc wraps its counted objects in holders, so the same table can own
 * them.
 */
#include "core/hash_map.h"

#include <cstring>
#include <new>
#include <string>

#include "core/log_base.h"
#include "core/ptr_array.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "core/string_table.h"

namespace varnok {

// One link of a chain. Deleting it frees the key and the value but not the next entry, so next has
// to be read or relinked first.
struct _vnHashMap::Entry {
  char* key = nullptr;
  uint32_t keyLen = 0;
  // Null for a key stored through insertKey.
  VarnokObject* value = nullptr;
  Entry* next = nullptr;

  ~Entry() {
    freeBytes(key);
    VarnokObject::deleteObject(value);
  }
};

namespace {

// Never gives 0, because the result is the divisor that picks a bucket.
uint32_t effectiveBuckets(uint32_t requested) {
  if (requested == 0) return 521;
  if (requested <= 100) return 101;
  return requested;
}

}  // namespace

_vnHashMap::_vnHashMap(uint32_t bucketCount) : m_bucketCount(effectiveBuckets(bucketCount)) {
  // The trailing () nulls the chain heads, which is where find and forEach stop. If the allocation
  // fails, isUsable refuses the table from then on.
  m_buckets = new (std::nothrow) Entry*[m_bucketCount]();
  if (!m_buckets) m_bucketCount = 0;
}

_vnHashMap::~_vnHashMap() {
  // Has to run before the stamp is cleared, as removeAll does nothing once isUsable fails.
  removeAll();
  delete[] m_buckets;
  m_buckets = nullptr;
  clearStamp(m_bucketCount);
  clearStamp(m_valid);
}

_vnHashMap* _vnHashMap::createNewSized(uint32_t bucketCount) {
  auto* map = new (std::nothrow) _vnHashMap(bucketCount);
  if (map && !map->m_buckets) {
    delete map;
    return nullptr;
  }
  return map;
}

// The sum wraps at 32 bits. For "a" it is 5381 * 33 + 97 = 177670, which is bucket 9 of 521; a
// byte 0xE9 adds -23, not 233. A different hash would also change the order of the exports.
uint32_t _vnHashMap::hashKey(const char* key, uint32_t len) {
  uint32_t h = 5381;
  for (uint32_t i = 0; i < len; ++i)
    h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
  return h;
}

bool _vnHashMap::isUsable() const {
  if (m_valid != kValid) {
    doNothing();
    return false;
  }
  return m_buckets != nullptr;
}

// Needs a usable table. Lengths are compared before bytes, so keys may hold zero bytes and memcmp
// stays inside both. The bucket index is handed back even without a match, which saves insertN a
// second hash.
_vnHashMap::Entry* _vnHashMap::find(const char* key, uint32_t len, uint32_t* bucket) const {
  uint32_t b = hashKey(key, len) % m_bucketCount;
  if (bucket) *bucket = b;
  for (Entry* e = m_buckets[b]; e; e = e->next)
    if (e->keyLen == len && std::memcmp(e->key, key, len) == 0) return e;
  return nullptr;
}

// Takes over the value only when it returns true. After false the value is still the caller's, and
// insertString and HashMapRc::insert clean up on that basis. An empty key is accepted.
bool _vnHashMap::insertN(const char* key, uint32_t len, VarnokObject* value) {
  if (!isUsable() || !key) return false;
  uint32_t b;
  if (Entry* e = find(key, len, &b)) {
    // Storing the same pointer again must not delete the object that stays in the table.
    if (e->value != value) VarnokObject::deleteObject(e->value);
    e->value = value;
    return true;
  }
  auto* e = new (std::nothrow) Entry();
  if (!e) return false;
  e->key = static_cast<char*>(allocBytes(len + 1));
  if (!e->key) {
    // The entry must not carry the value here, or deleting it would destroy an object the caller
    // still owns.
    e->value = nullptr;
    delete e;
    return false;
  }
  std::memcpy(e->key, key, len);
  e->key[len] = '\0';
  e->keyLen = len;
  e->value = value;
  e->next = m_buckets[b];
  m_buckets[b] = e;
  ++m_count;
  // With 101 buckets the 203rd entry is the first above 202, and the table grows to 203 buckets.
  if (static_cast<uint32_t>(m_count) > 2 * m_bucketCount) grow();
  return true;
}

// Doubles the buckets once chains average two entries, so that filling a
// table stays linear; a table that stays small keeps the buckets it was made
// with (and its order). Without memory for more buckets the old ones serve.
void _vnHashMap::grow() {
  const uint32_t count = 2 * m_bucketCount + 1;
  auto* buckets = new (std::nothrow) Entry*[count]();
  if (!buckets) return;
  // Entries are relinked, not copied, so values keep their addresses and nothing can fail past
  // this point.
  for (uint32_t b = 0; b < m_bucketCount; ++b) {
    // oldest first, so that each new chain keeps newest first
    Entry* reversed = nullptr;
    for (Entry* e = m_buckets[b]; e;) {
      Entry* next = e->next;
      e->next = reversed;
      reversed = e;
      e = next;
    }
    for (Entry* e = reversed; e;) {
      Entry* next = e->next;
      const uint32_t nb = hashKey(e->key, e->keyLen) % count;
      e->next = buckets[nb];
      buckets[nb] = e;
      e = next;
    }
  }
  delete[] m_buckets;
  m_buckets = buckets;
  m_bucketCount = count;
}

bool _vnHashMap::insertSb(const StringBuffer& key, VarnokObject* value) {
  return insertN(key.getString(), key.length(), value);
}

bool _vnHashMap::insert(const char* key, VarnokObject* value) {
  return key && insertN(key, static_cast<uint32_t>(std::strlen(key)), value);
}

bool _vnHashMap::insertString(const char* key, const char* value) {
  StringBuffer* sb = StringBuffer::createNewFromStr(value);
  if (!sb) return false;
  if (insert(key, sb)) return true;
  StringBuffer::deleteSb(sb);
  return false;
}

// If the key already has a value, that value is deleted and the key stays with none. lookup then
// gives null, so only contains or containsSb tells it from an absent key.
bool _vnHashMap::insertKey(const char* key) {
  return insert(key, nullptr);
}

VarnokObject* _vnHashMap::lookupSb(const StringBuffer& key) const {
  if (!isUsable()) return nullptr;
  Entry* e = find(key.getString(), key.length(), nullptr);
  return e ? e->value : nullptr;
}

VarnokObject* _vnHashMap::lookup(const char* key) const {
  if (!key || !isUsable()) return nullptr;
  Entry* e = find(key, static_cast<uint32_t>(std::strlen(key)), nullptr);
  return e ? e->value : nullptr;
}

// The cast is unchecked, so this is only for tables whose values are StringBuffer objects. out is
// left empty when the key is absent.
bool _vnHashMap::lookupString(const char* key, StringBuffer& out) const {
  out.clear();
  auto* sb = static_cast<StringBuffer*>(lookup(key));
  return sb && out.appendSb(*sb);
}

bool _vnHashMap::containsSb(const StringBuffer& key) const {
  return isUsable() && find(key.getString(), key.length(), nullptr) != nullptr;
}

bool _vnHashMap::contains(const char* key) const {
  return key && isUsable() &&
         find(key, static_cast<uint32_t>(std::strlen(key)), nullptr) != nullptr;
}

bool _vnHashMap::removeN(const char* key, uint32_t len) {
  if (!isUsable()) return false;
  uint32_t b = hashKey(key, len) % m_bucketCount;
  // link is the pointer that leads to the entry, so the head of a chain and a later entry are
  // unlinked the same way.
  for (Entry** link = &m_buckets[b]; *link; link = &(*link)->next) {
    Entry* e = *link;
    if (e->keyLen != len || std::memcmp(e->key, key, len) != 0) continue;
    *link = e->next;
    delete e;
    --m_count;
    return true;
  }
  return false;
}

bool _vnHashMap::removeSb(const StringBuffer& key) {
  return removeN(key.getString(), key.length());
}

bool _vnHashMap::remove(const char* key) {
  return key && removeN(key, static_cast<uint32_t>(std::strlen(key)));
}

// Keeps the bucket array at its present size, ready for new entries.
void _vnHashMap::removeAll() {
  if (!isUsable()) return;
  for (uint32_t b = 0; b < m_bucketCount; ++b) {
    while (Entry* e = m_buckets[b]) {
      m_buckets[b] = e->next;
      delete e;
    }
  }
  m_count = 0;
}

// The walk reads e->next after f returns, so f must not remove or insert entries. A false from f
// ends the walk and becomes the result.
template <class F>
bool _vnHashMap::forEach(F&& f) const {
  if (!isUsable()) return false;
  for (uint32_t b = 0; b < m_bucketCount; ++b)
    for (Entry* e = m_buckets[b]; e; e = e->next)
      if (!f(*e)) return false;
  return true;
}

// A key without a value ends the export with false; pairs appended before it stay in the array.
bool _vnHashMap::exportPairs(ExtPtrArray& pairs) const {
  return forEach([&](const Entry& e) {
    if (!e.value) return false;
    StringPair* pair =
        StringPair::createNewPair(e.key, static_cast<StringBuffer*>(e.value)->getString());
    return pair && pairs.appendObject(pair);
  });
}

bool _vnHashMap::exportKeysAndValues(ExtPtrArray& keys, ExtPtrArray& values) const {
  return forEach([&](const Entry& e) {
    if (!e.value) return false;
    StringBuffer* k = StringBuffer::createNewFromBytes(e.key, e.keyLen);
    StringBuffer* v = StringBuffer::createNewCopy(*static_cast<StringBuffer*>(e.value));
    if (!k || !v || !keys.appendObject(k)) {
      StringBuffer::deleteSb(k);
      StringBuffer::deleteSb(v);
      return false;
    }
    return values.appendObject(v);
  });
}

// Keys without a value are included here, unlike in the two exports above.
bool _vnHashMap::appendKeysToStringTable(_vnStringTable& table) const {
  return forEach([&](const Entry& e) {
    StringBuffer k;
    return k.appendN(e.key, e.keyLen) && table.appendSb(true, k);
  });
}

// A key without a value gets an empty v element, so loadXmlSb brings it back with an empty string
// instead of null.
bool _vnHashMap::toXmlSb(StringBuffer& out) const {
  if (!isUsable()) return false;
  out.append("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n");
  forEach([&](const Entry& e) {
    StringBuffer k, v;
    k.appendN(e.key, e.keyLen);
    k.encodeHtmlEntitiesCp1252();
    if (e.value) {
      v.appendSb(*static_cast<StringBuffer*>(e.value));
      v.encodeHtmlEntitiesCp1252();
    }
    out.append("<e><k>");
    out.appendSb(k);
    out.append("</k><v>");
    out.appendSb(v);
    out.append("</v></e>\r\n");
    return true;
  });
  return out.append("</hashtable>\r\n");
}

bool HashMapRc::insert(const StringBuffer& key, RefCountedObject* obj) {
  if (!obj) return false;
  RefCountedObjectOwner* holder = RefCountedObjectOwner::createNewObject(obj);
  if (!holder) return false;
  if (m_map.insertSb(key, holder)) return true;
  holder->m_obj = nullptr;  // the reference stays with the caller
  VarnokObject::deleteObject(holder);
  return false;
}

// No reference is added for the caller; the one in the holder keeps the object.
RefCountedObject* HashMapRc::lookup(const StringBuffer& key) const {
  auto* holder = static_cast<RefCountedObjectOwner*>(m_map.lookupSb(key));
  return holder ? holder->m_obj : nullptr;
}

}  // namespace varnok
