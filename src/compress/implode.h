// Implode: the decoder of ZIP method 6 ("imploding"): a 4 KB or 8 KB sliding
// dictionary whose lengths, distances and (optionally) literals are coded by
// Shannon-Fano trees stored at the start of the data.
#pragma once

#include <cstdint>
#include <memory>

namespace varnok {

class DataBuffer;
class ImplodeBitReader;
class LogBase;

// One Shannon-Fano tree: per value its bit length and its code (bits in the
// order they are read), and a decoding table built from them.
class ShannonFanoTree {
 public:
  static constexpr int kMaxEntries = 256;
  static constexpr int kMaxBits = 16;

  // Takes the decoding table; false when it cannot be allocated.
  bool allocate();
  void clear();
  // Reads the run-length coded bit lengths of `count` values and builds the codes.
  // False (with the logged reason) when the list names a value beyond 255.
  bool read(ImplodeBitReader& bits, int count, LogBase& log);
  // The value whose code starts the next bits; -1 when no code matches, -2
  // when the input ends before a code is complete.
  int decode(ImplodeBitReader& bits) const;

 private:
  void sortEntries();
  void assignCodes();
  void buildTable();

  struct Entry {
    uint16_t code = 0;
    uint8_t value = 0;
    uint8_t bitLength = 0;
  };
  Entry m_entries[kMaxEntries];
  int m_count = 0;
  int m_maxBits = 0;
  // Indexed by the next m_maxBits input bits: bit length << 8 | value, 0 for no code.
  std::unique_ptr<uint16_t[]> m_table;
};

class Implode {
 public:
  static constexpr uint64_t kNoLimit = ~static_cast<uint64_t>(0);

  Implode();
  virtual ~Implode();
  Implode(const Implode&) = delete;
  Implode& operator=(const Implode&) = delete;

  // The compressed bytes, held by the caller while expand runs.
  void setInput(const unsigned char* data, uint32_t size);
  // Stops expanding once `limit` bytes were produced; the ZIP reader passes the
  // entry's declared uncompressed size.
  void setOutputLimit(uint64_t limit) { m_limit = limit; }

  // `dictionary8k` is bit 1 and `literalTree` bit 2 of the entry's general-purpose
  // flags. Appends the expanded bytes to `output`; true when the input has been used
  // up (or the limit reached), false with a logged reason when a tree cannot be
  // read or a code matches no tree entry (the output keeps what came before).
  bool expand(bool dictionary8k, bool literalTree, LogBase& log, DataBuffer& output);

 private:
  bool readTrees(ImplodeBitReader& bits, bool literalTree, LogBase& log);
  static bool outOfMemory(LogBase& log);

  const unsigned char* m_input = nullptr;
  uint32_t m_inputSize = 0;
  uint64_t m_limit = kNoLimit;
  std::unique_ptr<ShannonFanoTree> m_litTree;
  std::unique_ptr<ShannonFanoTree> m_lengthTree;
  std::unique_ptr<ShannonFanoTree> m_distanceTree;
};

}  // namespace varnok
