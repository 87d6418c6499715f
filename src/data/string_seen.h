// StringSeen: the hashed set behind StringArray's Unique and Contains. It
// keeps, for every stored string, its two 32-bit hashes and a pointer to the
// stored buffer; a lookup whose hashes match compares the strings too, so a
// hash collision never makes two different strings equal.
#pragma once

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
  // Forgets a stored buffer; call before its content changes.
  void removeSb(const StringBuffer* sb);
  bool containsSb(const StringBuffer& sb) const;
  bool containsStr(const char* s) const;
  bool containsN(const char* s, uint32_t n) const;
  uint32_t bucketCount() const { return static_cast<uint32_t>(m_buckets.size()); }

 private:
  struct Entry {
    HashPair pair;
    const StringBuffer* sb;
  };
  std::vector<std::vector<Entry>> m_buckets;
};

}  // namespace varnok
