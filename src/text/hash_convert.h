// Conversion tables between 16-bit keys and one- or two-byte values.
//
// HashConvert maps UTF-16 units to code-page bytes (from-Unicode tables) or
// two-byte codes to UTF-16 units (to-Unicode tables of multi-byte code pages,
// whose one-byte codes sit in the 256-entry single-byte table). Most keys live
// in a primary slot chosen by key mod n; colliding keys go to a chain in one
// of m overflow buckets. UnicodeLookup is the plain 256-entry array through
// which single-byte code pages convert to Unicode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace varnok {

// Computes a % d for 32-bit a without a division instruction (the divisor is
// fixed per table, so the reciprocal is computed once).
class FastModulo {
 public:
  FastModulo() = default;
  explicit FastModulo(uint32_t d) : d_(d), m_(d ? UINT64_MAX / d + 1 : 0) {}
  uint32_t mod(uint32_t a) const {
    uint64_t low = m_ * a;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * d_) >> 64);
  }
  uint32_t divisor() const { return d_; }

 private:
  uint32_t d_ = 0;
  uint64_t m_ = 0;
};

// A value found in a table: up to two bytes, length 0 when absent.
struct HashValue {
  uint8_t b0 = 0;
  uint8_t b1 = 0;
  uint8_t length = 0;
};

class HashConvert {
 public:
  HashConvert() = default;
  virtual ~HashConvert();
  HashConvert(const HashConvert&) = delete;
  HashConvert& operator=(const HashConvert&) = delete;

  // Clears the table, then allocates n zeroed primary slots and
  // max(n / 2, 283) overflow buckets. On allocation failure the table is left
  // without slots, so lookups find nothing.
  void init(int n);
  void clear();

  // Stores into the key's primary slot when it is free, else into the chain
  // of the key's bucket. False only when memory fails.
  bool addMapping(uint16_t key, const uint8_t* value, int valueLength);
  void removeMapping(uint16_t key);
  HashValue lookup(uint16_t key) const {
    if (!slots_) return {};
    const uint8_t* s = slots_.get() + 5 * static_cast<size_t>(slotMod_.mod(key));
    uint16_t k = static_cast<uint16_t>(s[0] | s[1] << 8);
    if (k == key && key != 0) return HashValue{s[2], s[3], static_cast<uint8_t>(s[4] ? 1 : 2)};
    if (k == 0 && !holes_) return {};
    return lookupChain(key);
  }
  // One-byte values go to the target's single-byte table (entry v = key),
  // two-byte values become mappings from the value to the key.
  bool invertInto(HashConvert& target) const;

  void setAsciiIdentity(bool b) { asciiIdentity_ = b; }
  bool isAsciiIdentity() const { return asciiIdentity_; }

  // The single-byte table of to-Unicode tables: the UTF-16 unit of a byte
  // that is a whole character, 0 otherwise.
  uint16_t singleByte(uint8_t b) const { return singleByte_[b]; }
  void setSingleByte(uint8_t b, uint16_t unit) { singleByte_[b] = unit; }

  int primarySlotCount() const { return n_; }
  int overflowBucketCount() const { return m_; }

 private:
  HashValue lookupChain(uint16_t key) const;

  bool asciiIdentity_ = false;
  int m_ = 0;
  std::unique_ptr<std::vector<uint8_t>[]> buckets_;
  int n_ = 0;
  std::unique_ptr<uint8_t[]> slots_;
  bool holes_ = false;
  uint16_t singleByte_[256] = {};
  FastModulo slotMod_;
  FastModulo bucketMod_;
};

// 256 UTF-16 units indexed by byte value; 0 means the byte has no character.
class UnicodeLookup {
 public:
  UnicodeLookup() = default;
  virtual ~UnicodeLookup() = default;
  uint16_t units[256] = {};
  bool asciiIdentity = false;  // bytes 0x00 to 0x7F are ASCII
  // The UTF-8 form of each byte's character: up to 3 bytes, the length in
  // the fourth (0 for a byte without a character), so that text converts to
  // UTF-8 in one step.
  uint8_t utf8[256][4] = {};
  // Bytes that stand for several characters (their units entry is 0): byte,
  // count (at most 4), then count units, for each such byte; the page's own
  // static data.
  const uint16_t* sequences = nullptr;
  uint32_t sequencesLen = 0;

  // The units of a byte that stands for several characters; null (count 0)
  // for any other byte.
  const uint16_t* sequenceOf(unsigned char b, uint32_t& count) const;
};

// Factories that report memory failure as null instead of throwing.
std::unique_ptr<HashConvert> newHashConvert(int codePage);
std::unique_ptr<UnicodeLookup> newUnicodeLookup();

}  // namespace varnok
