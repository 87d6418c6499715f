// LzmaEncoder: compresses a data source into a raw LZMA stream (five
// property bytes, then the range-coded packets, no end marker). A binary-tree
// match finder over 2-, 3- and 4-byte hashes feeds an optimal parser that
// weighs every choice by its price in the current probability model.
#pragma once

#include <cstdint>
#include <memory>

namespace varnok {

class _vnDataSource;
class _vnOutput;

class LzmaEncoder {
 public:
  struct Settings {
    uint32_t lc = 3;
    uint32_t lp = 0;
    uint32_t pb = 2;
    uint32_t dictSize = 1u << 24;
    uint32_t fastBytes = 32;
    uint32_t cutValue = 32;
  };

  LzmaEncoder();
  explicit LzmaEncoder(const Settings& settings);
  ~LzmaEncoder();
  LzmaEncoder(const LzmaEncoder&) = delete;
  LzmaEncoder& operator=(const LzmaEncoder&) = delete;

  // Writes the property bytes and the stream of every byte from the source's
  // position to its end; a result code (0 on success, 2 memory, 5 settings,
  // 8 read failure, 9 write failure).
  int encode(_vnDataSource& src, _vnOutput& out);

  // The dictionary size the property bytes carry for a requested size.
  static uint32_t roundDictSize(uint32_t size);

 private:
  class Impl;
  Settings m_settings;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace varnok
