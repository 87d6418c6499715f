/*
 * Stores 16-bit keys with one- or two-byte values in a flat array of primary slots, backed by
 * byte-packed overflow chains. init must succeed before mappings can be added; until then slots_
 * is null and both counts are 0, so every operation finds an empty table. Adding tries the key's
 * slot before its chain, and lookup and removal follow the same order. invertInto walks both
 * stores to build the table for the opposite direction.
 */
#include "text/hash_convert.h"

#include <cstring>
#include <new>

namespace varnok {

namespace {

constexpr int kMinBuckets = 283;
constexpr uint8_t kChainKeyLength = 2;

// Chain entries: key length (2), key low, key high, value length, value bytes.
size_t entrySize(const uint8_t* e) {
  // A two-byte value makes an entry of 1 + 2 + 1 + 2 = 6 bytes, a one-byte value 5. A key length
  // of 0 in this position ends the chain, so callers test for it before asking for a size.
  return 1u + e[0] + 1u + e[1 + e[0]];
}

}  // namespace

HashConvert::~HashConvert() = default;

void HashConvert::clear() {
  buckets_.reset();
  slots_.reset();
  m_ = 0;
  n_ = 0;
  holes_ = false;
  std::memset(singleByte_, 0, sizeof(singleByte_));
  slotMod_ = FastModulo();
  bucketMod_ = FastModulo();
}

void HashConvert::init(int n) {
  clear();
  if (n <= 0) return;
  int m = n / 2 > kMinBuckets ? n / 2 : kMinBuckets;
  std::unique_ptr<uint8_t[]> slots(new (std::nothrow) uint8_t[5 * static_cast<size_t>(n)]());
  std::unique_ptr<std::vector<uint8_t>[]> buckets(new (std::nothrow) std::vector<uint8_t>[m]);
  // Members are set only once both allocations have succeeded, so a failure leaves the cleared
  // state rather than slots without buckets.
  if (!slots || !buckets) return;
  slots_ = std::move(slots);
  buckets_ = std::move(buckets);
  n_ = n;
  m_ = m;
  slotMod_ = FastModulo(static_cast<uint32_t>(n));
  bucketMod_ = FastModulo(static_cast<uint32_t>(m));
}

bool HashConvert::addMapping(uint16_t key, const uint8_t* value, int valueLength) {
  if (!slots_ || !value || valueLength < 1 || valueLength > 2) return false;
  // A slot is five bytes: key low, key high, two value bytes, and 1 if the value has one byte. Key
  // 0x20AC with value 0x80 is stored as AC 20 80 00 01.
  uint8_t* s = slots_.get() + 5 * static_cast<size_t>(slotMod_.mod(key));
  if (key != 0 && s[0] == 0 && s[1] == 0) {
    s[0] = static_cast<uint8_t>(key);
    s[1] = static_cast<uint8_t>(key >> 8);
    s[2] = value[0];
    s[3] = valueLength == 2 ? value[1] : 0;
    s[4] = valueLength == 1 ? 1 : 0;
    return true;
  }
  // No search is made for an existing entry. Adding a key that already holds its slot appends to
  // the chain, and lookup keeps returning the slot's older value, so replacing a value means
  // calling removeMapping first, as invertInto does.
  std::vector<uint8_t>& chain = buckets_[bucketMod_.mod(key)];
  try {
    if (!chain.empty()) chain.pop_back();  // the terminating 0
    chain.push_back(kChainKeyLength);
    chain.push_back(static_cast<uint8_t>(key));
    chain.push_back(static_cast<uint8_t>(key >> 8));
    chain.push_back(static_cast<uint8_t>(valueLength));
    chain.insert(chain.end(), value, value + valueLength);
    chain.push_back(0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void HashConvert::removeMapping(uint16_t key) {
  if (!slots_) return;
  uint8_t* s = slots_.get() + 5 * static_cast<size_t>(slotMod_.mod(key));
  if (key != 0 && static_cast<uint16_t>(s[0] | s[1] << 8) == key) {
    s[0] = s[1] = 0;
    // Other keys that collided with this one may still sit in a chain. Without this flag, lookup
    // would take the zeroed slot as proof that they are absent. It stays set until clear.
    holes_ = true;
    return;
  }
  std::vector<uint8_t>& chain = buckets_[bucketMod_.mod(key)];
  for (size_t i = 0; i < chain.size() && chain[i] != 0; i += entrySize(&chain[i])) {
    const uint8_t* e = &chain[i];
    if (static_cast<uint16_t>(e[1] | e[2] << 8) != key) continue;
    chain.erase(chain.begin() + static_cast<ptrdiff_t>(i),
                chain.begin() + static_cast<ptrdiff_t>(i + entrySize(e)));
    // One byte left is just the terminator, so the chain gives its memory back.
    if (chain.size() <= 1) std::vector<uint8_t>().swap(chain);
    return;
  }
}

HashValue HashConvert::lookupChain(uint16_t key) const {
  const std::vector<uint8_t>& chain = buckets_[bucketMod_.mod(key)];
  for (size_t i = 0; i < chain.size() && chain[i] != 0; i += entrySize(&chain[i])) {
    const uint8_t* e = &chain[i];
    if (static_cast<uint16_t>(e[1] | e[2] << 8) != key) continue;
    const uint8_t* v = e + 1 + e[0];
    return HashValue{v[1], static_cast<uint8_t>(v[0] == 2 ? v[2] : 0), v[0]};
  }
  return {};
}

bool HashConvert::invertInto(HashConvert& target) const {
  // Several keys may share a value; the lowest key wins, whatever the order
  // in which the table stores them.
  auto invert = [&target](uint16_t key, const uint8_t* v, int len) {
    if (len == 1) {
      // 0 marks a byte with no unit yet. If keys 0x5C and 0xA5 both have the value 5C, entry 0x5C
      // ends up as 0x5C in either order.
      uint16_t& slot = target.singleByte_[v[0]];
      if (slot == 0 || key < slot) slot = key;
      return true;
    }
    uint16_t code = static_cast<uint16_t>(v[0] | v[1] << 8);
    HashValue old = target.lookup(code);
    if (old.length) {
      // Keeping the older, lower key is a success, not a failure; false is left for a target that
      // can't take the mapping, such as one without slots.
      if (static_cast<uint16_t>(old.b0 | old.b1 << 8) <= key) return true;
      target.removeMapping(code);
    }
    uint8_t kb[2] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8)};
    return target.addMapping(code, kb, 2);
  };
  for (int i = 0; i < n_; ++i) {
    const uint8_t* s = slots_.get() + 5 * static_cast<size_t>(i);
    uint16_t key = static_cast<uint16_t>(s[0] | s[1] << 8);
    if (key == 0) continue;
    if (!invert(key, s + 2, s[4] ? 1 : 2)) return false;
  }
  for (int b = 0; b < m_; ++b) {
    const std::vector<uint8_t>& chain = buckets_[b];
    for (size_t i = 0; i < chain.size() && chain[i] != 0; i += entrySize(&chain[i])) {
      const uint8_t* e = &chain[i];
      const uint8_t* v = e + 1 + e[0];
      if (!invert(static_cast<uint16_t>(e[1] | e[2] << 8), v + 1, v[0])) return false;
    }
  }
  return true;
}

const uint16_t* UnicodeLookup::sequenceOf(unsigned char b, uint32_t& count) const {
  count = 0;
  // Records vary in length, so each step adds the two header units and the count: a record with
  // count 3 moves i by 5. count is set only after the whole record is known to fit, so a null
  // result comes with 0.
  for (uint32_t i = 0; i + 1 < sequencesLen; i += 2 + sequences[i + 1]) {
    if (sequences[i] != b) continue;
    if (i + 2 + sequences[i + 1] > sequencesLen) return nullptr;
    count = sequences[i + 1];
    return sequences + i + 2;
  }
  return nullptr;
}

// The new table has no slots yet, so addMapping returns false until init has run.
std::unique_ptr<HashConvert> newHashConvert(int /*codePage*/) {
  return std::unique_ptr<HashConvert>(new (std::nothrow) HashConvert());
}

std::unique_ptr<UnicodeLookup> newUnicodeLookup() {
  return std::unique_ptr<UnicodeLookup>(new (std::nothrow) UnicodeLookup());
}

}  // namespace varnok
