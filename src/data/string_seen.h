// StringSeen: the hashed set behind StringArray's Unique and Contains. It
// keeps, for every stored string, its two 32-bit hashes and a pointer to the
// stored buffer; a lookup whose hashes match compares the strings too, so a
// hash collision never makes two different strings equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/varnok_object.h"

namespace varnok {

class StringBuffer;

class StringSeen : public NonRefCountedObj {
 public:
  static StringSeen* createNewObject(uint32_t bucketCount);
  explicit StringSeen(uint32_t bucketCount);
  ~StringSeen() override = default;

  struct HashPair {
    uint32_t h1;
    uint32_t h2;
  };
  // djb2 over the signed bytes; h2 over at most the last 256 bytes, taken
  // from the last back to the first.
  static HashPair hashPair(const char* s, uint32_t n);

  // Records a stored buffer (its current content).
  bool addSb(const StringBuffer* sb);
  // Room for `more` entries beyond those recorded (a hint: false only
  // when memory ran out).
  bool reserveMore(size_t more);
  // The same with its hashes already worked out.
  bool addSb(const StringBuffer* sb, HashPair hp);
  bool containsN(HashPair hp, const char* s, uint32_t n) const;
  // Forgets a stored buffer; call before its content changes.
  void removeSb(const StringBuffer* sb);
  bool containsSb(const StringBuffer& sb) const;
  bool containsStr(const char* s) const;
  bool containsN(const char* s, uint32_t n) const;
  uint32_t bucketCount() const { return static_cast<uint32_t>(m_heads.size()); }

 private:
  // The entries of all buckets live in one array, chained by index, so a
  // new string costs no allocation of its own; removed entries are reused.
  struct Entry {
    HashPair pair;
    const StringBuffer* sb;
    int32_t next;
  };
  std::vector<int32_t> m_heads;  // first entry of each bucket, -1 when empty
  std::vector<Entry> m_entries;
  int32_t m_free = -1;  // chain of removed entries
};

}  // namespace varnok
