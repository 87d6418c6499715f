// Huffman code building for the deflate encoder: length-limited code
// lengths, canonical codes, the run-coded tree header of a dynamic block,
// and the bit writer the blocks are emitted through.
#pragma once

#include <cstdint>
#include <cstring>

namespace varnok::huffman {

// Gathers bits least significant first in 64 bits and stores whole bytes;
// the target needs 8 bytes of slack past the last byte written.
class BitWriter {
 public:
  void reset(unsigned char* p) {
    m_out = p;
    m_bits = 0;
    m_count = 0;
  }
  void put(uint64_t value, uint32_t n) {
    m_bits |= value << m_count;
    m_count += n;
  }
  // Stores the whole bytes held; at most 56 bits may be put between calls.
  void store() {
    memcpy(m_out, &m_bits, 8);
    uint32_t bytes = m_count >> 3;
    m_out += bytes;
    if (bytes) m_bits >>= bytes * 8;
    m_count &= 7;
  }
  void alignToByte() {
    m_count = (m_count + 7) & ~7u;
    store();
  }
  // Continues at another address (the held bits stay held).
  void moveTo(unsigned char* p) { m_out = p; }
  unsigned char* ptr() const { return m_out; }
  uint32_t bitCount() const { return m_count; }

 private:
  unsigned char* m_out = nullptr;
  uint64_t m_bits = 0;
  uint32_t m_count = 0;
};

// Code lengths of at most maxLen bits for n symbols; every tree gets at
// least two codes so that the code is complete.
void buildLengths(const uint32_t* freq, int n, int maxLen, uint8_t* lens);
// Canonical codes, stored bit-reversed for sending least significant first.
void assignCodes(const uint8_t* lens, int n, uint16_t* codes);

struct DynamicBlock {
  uint8_t litLen[286];
  uint16_t litCode[286];
  uint8_t distLen[30];
  uint16_t distCode[30];
  uint8_t clLen[19];
  uint16_t clCode[19];
  int hlit = 257, hdist = 1, hclen = 4;
  uint8_t rleSym[286 + 30];
  uint8_t rleExtra[286 + 30];
  int rleCount = 0;

  void build(const uint32_t* litFreq, const uint32_t* distFreq);
  // Bits of the tree header and the coded symbols (without the 3 block-header bits).
  uint64_t totalBits(const uint32_t* litFreq, const uint32_t* distFreq) const;
  void sendHeader(BitWriter& w) const;

 private:
  void runCode(const uint8_t* lens, int n);
};

}  // namespace varnok::huffman
