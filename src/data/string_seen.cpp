/*
 * Tells whether a string of the same bytes has been recorded, using a hash table chained by
 * indexes into one entry array. h1 picks the bucket, and both hashes must match before bytes are
 * compared. Entries point at the caller's buffers, so removeSb has to run while a buffer still
 * exists with the content it was added with.
 */
#include "data/string_seen.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "core/string_buffer.h"

namespace varnok {

StringSeen* StringSeen::createNewObject(uint32_t bucketCount) {
  try {
    return new StringSeen(bucketCount ? bucketCount : 521);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

StringSeen::StringSeen(uint32_t bucketCount) : m_heads(bucketCount ? bucketCount : 521, -1) {}

StringSeen::HashPair StringSeen::hashPair(const char* s, uint32_t n) {
  const auto* p = reinterpret_cast<const signed char*>(s);
  // Bytes are sign-extended: 0xE9 counts as -23, not 233.
  auto v = [p](uint32_t i) { return static_cast<uint32_t>(static_cast<int32_t>(p[i])); };
  uint32_t h1 = 5381;
  uint32_t h2 = 5381;
  // For 300 bytes, h2 runs from byte 255 down to 0 while h1 covers all 300.
  uint32_t m = n < 256 ? n : 256;
  // The two chains side by side over the first m bytes, h2 from the back.
  for (uint32_t i = 0; i < m; ++i) {
    h1 = h1 * 33 + v(i);
    h2 = h2 * 33 + v(m - 1 - i);
  }
  for (uint32_t i = m; i < n; ++i) h1 = h1 * 33 + v(i);
  return {h1, h2};
}

bool StringSeen::addSb(const StringBuffer* sb) {
  if (!sb) return false;
  return addSb(sb, hashPair(sb->getString(), sb->length()));
}

bool StringSeen::addSb(const StringBuffer* sb, HashPair hp) {
  if (!sb) return false;
  int32_t& head = m_heads[hp.h1 % m_heads.size()];
  int32_t i = m_free;
  if (i >= 0) {
    // The free chain runs through next, so it is read before the entry is overwritten.
    m_free = m_entries[static_cast<size_t>(i)].next;
    m_entries[static_cast<size_t>(i)] = {hp, sb, head};
  } else {
    if (m_entries.size() >= 0x7FFFFFFF) return false;
    try {
      m_entries.push_back({hp, sb, head});
    } catch (const std::bad_alloc&) {
      return false;
    }
    i = static_cast<int32_t>(m_entries.size() - 1);
  }
  // New entries go to the front. Equal strings get an entry each, so removing one buffer leaves
  // the other findable.
  head = i;
  return true;
}

bool StringSeen::reserveMore(size_t more) {
  try {
    m_entries.reserve(m_entries.size() + more);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void StringSeen::removeSb(const StringBuffer* sb) {
  if (!sb) return;
  HashPair hp = hashPair(sb->getString(), sb->length());
  // link is the place that holds the index, a bucket head or a next field, so unlinking works the
  // same for both.
  for (int32_t* link = &m_heads[hp.h1 % m_heads.size()]; *link >= 0;
       link = &m_entries[static_cast<size_t>(*link)].next) {
    Entry& e = m_entries[static_cast<size_t>(*link)];
    // Matches the buffer itself, not its text.
    if (e.sb != sb) continue;
    int32_t i = *link;
    *link = e.next;
    e.sb = nullptr;
    e.next = m_free;
    m_free = i;
    return;
  }
}

bool StringSeen::containsN(const char* s, uint32_t n) const {
  return containsN(hashPair(s, n), s, n);
}

bool StringSeen::containsN(HashPair hp, const char* s, uint32_t n) const {
  for (int32_t i = m_heads[hp.h1 % m_heads.size()]; i >= 0;
       i = m_entries[static_cast<size_t>(i)].next) {
    const Entry& e = m_entries[static_cast<size_t>(i)];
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
