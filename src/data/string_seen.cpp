#include "data/string_seen.h"

#include <cstring>
#include <new>

#include "core/string_buffer.h"

namespace varnok {

StringSeen* StringSeen::createNewObject(uint32_t bucketCount) {
  try {
    return new StringSeen(bucketCount ? bucketCount : 521);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

StringSeen::StringSeen(uint32_t bucketCount) : m_buckets(bucketCount ? bucketCount : 521) {}

StringSeen::HashPair StringSeen::hashPair(const char* s, uint32_t n) {
  const auto* p = reinterpret_cast<const signed char*>(s);
  uint32_t h1 = 5381;
  for (uint32_t i = 0; i < n; ++i) h1 = h1 * 33 + static_cast<uint32_t>(static_cast<int32_t>(p[i]));
  uint32_t h2 = 5381;
  uint32_t m = n < 256 ? n : 256;
  for (uint32_t i = m; i > 0; --i)
    h2 = h2 * 33 + static_cast<uint32_t>(static_cast<int32_t>(p[i - 1]));
  return {h1, h2};
}

bool StringSeen::addSb(const StringBuffer* sb) {
  if (!sb) return false;
  HashPair hp = hashPair(sb->getString(), sb->length());
  try {
    m_buckets[hp.h1 % m_buckets.size()].push_back({hp, sb});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void StringSeen::removeSb(const StringBuffer* sb) {
  if (!sb) return;
  HashPair hp = hashPair(sb->getString(), sb->length());
  std::vector<Entry>& bucket = m_buckets[hp.h1 % m_buckets.size()];
  for (size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i].sb != sb) continue;
    bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

bool StringSeen::containsN(const char* s, uint32_t n) const {
  HashPair hp = hashPair(s, n);
  for (const Entry& e : m_buckets[hp.h1 % m_buckets.size()]) {
    if (e.pair.h1 != hp.h1 || e.pair.h2 != hp.h2) continue;
    if (e.sb->length() == n && std::memcmp(e.sb->getString(), s, n) == 0) return true;
  }
  return false;
}

bool StringSeen::containsSb(const StringBuffer& sb) const {
  return containsN(sb.getString(), sb.length());
}

bool StringSeen::containsStr(const char* s) const {
  return s && containsN(s, static_cast<uint32_t>(std::strlen(s)));
}

}  // namespace varnok
