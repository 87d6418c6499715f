#include "compress/implode.h"

#include <algorithm>
#include <new>

#include "compress/expand_sink.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

namespace varnok {

// Bits taken least significant first, with the end flag set by a read that finds
// too few bits and no input byte left.
class ImplodeBitReader {
 public:
  ImplodeBitReader(const unsigned char* p, uint32_t n) : m_p(p), m_end(p + n) {}

  bool ended() const { return m_ended; }
  int available() {
    refill();
    return m_count;
  }
  // The next `n` bits (n at most 16) without taking them; missing bits read as 0.
  uint32_t peek(int n) {
    refill();
    return static_cast<uint32_t>(m_bits & ((1u << n) - 1));
  }
  void skip(int n) {
    m_bits >>= n;
    m_count -= n;
  }
  // Takes n bits (n at most 8); when fewer remain, takes them all and sets the end flag.
  uint32_t read(int n) {
    refill();
    if (m_count < n) {
      m_ended = true;
      n = m_count;
    }
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }

 private:
  void refill() {
    while (m_count <= 56 && m_p < m_end) {
      m_bits |= static_cast<uint64_t>(*m_p++) << m_count;
      m_count += 8;
    }
  }

  const unsigned char* m_p;
  const unsigned char* m_end;
  uint64_t m_bits = 0;
  int m_count = 0;
  bool m_ended = false;
};

bool ShannonFanoTree::allocate() {
  m_table.reset(new (std::nothrow) uint16_t[1u << kMaxBits]);
  return m_table != nullptr;
}

void ShannonFanoTree::clear() {
  for (int i = 0; i < kMaxEntries; ++i) m_entries[i] = Entry{0, static_cast<uint8_t>(i), 0};
  m_count = 0;
  m_maxBits = 0;
}

bool ShannonFanoTree::read(ImplodeBitReader& bits, int count, LogBase& log) {
  clear();
  m_count = count;
  const int bytes = static_cast<int>(bits.read(8)) + 1;
  int next = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint32_t b = bits.read(8);
    const int length = static_cast<int>(b & 15) + 1;
    const int run = static_cast<int>(b >> 4) + 1;
    if (bits.ended() || next + run > kMaxEntries) {
      log.logError("(Implode) ReadLengths failed.");
      return false;
    }
    for (int k = 0; k < run; ++k) m_entries[next++].bitLength = static_cast<uint8_t>(length);
  }
  sortEntries();
  assignCodes();
  buildTable();
  return true;
}

void ShannonFanoTree::sortEntries() {
  // Values are unique, so ordering by bit length then value is a stable sort by length.
  std::stable_sort(m_entries, m_entries + m_count,
                   [](const Entry& a, const Entry& b) { return a.bitLength < b.bitLength; });
}

// Codes grow from the longest lengths to the shortest, each taking the top bits
// of a 16-bit counter; they are then mirrored to the order the bits are read in.
void ShannonFanoTree::assignCodes() {
  uint16_t code = 0;
  uint16_t increment = 0;
  int last = 0;
  for (int i = m_count - 1; i >= 0; --i) {
    code = static_cast<uint16_t>(code + increment);
    if (m_entries[i].bitLength != last) {
      last = m_entries[i].bitLength;
      increment = static_cast<uint16_t>(1u << (16 - last));
    }
    uint16_t mirrored = 0;
    for (int b = 0; b < 16; ++b)
      mirrored = static_cast<uint16_t>(mirrored | (((code >> b) & 1) << (15 - b)));
    m_entries[i].code = mirrored;
  }
}

// A code matches where its bits start the input; shorter codes win, then the
// earlier entry of the same length. An entry whose slot is already taken is
// hidden entirely by a shorter or earlier code, so each slot is written once.
void ShannonFanoTree::buildTable() {
  m_maxBits = 0;
  for (int i = 0; i < m_count; ++i) m_maxBits = std::max<int>(m_maxBits, m_entries[i].bitLength);
  const uint32_t size = 1u << m_maxBits;
  std::fill(m_table.get(), m_table.get() + size, 0);
  for (int i = 0; i < m_count; ++i) {
    const Entry& e = m_entries[i];
    if (e.bitLength == 0) continue;
    const uint32_t first = e.code & ((1u << e.bitLength) - 1);
    if (m_table[first] != 0) continue;
    const uint16_t slot = static_cast<uint16_t>(e.bitLength << 8 | e.value);
    for (uint32_t s = first; s < size; s += 1u << e.bitLength) m_table[s] = slot;
  }
}

int ShannonFanoTree::decode(ImplodeBitReader& bits) const {
  if (m_maxBits == 0) return -1;
  const int have = bits.available();
  const uint16_t slot = m_table[bits.peek(m_maxBits)];
  if (slot == 0) return have < m_maxBits ? -2 : -1;
  const int length = slot >> 8;
  if (length > have) return -2;
  bits.skip(length);
  return slot & 0xFF;
}

Implode::Implode()
    : m_litTree(new (std::nothrow) ShannonFanoTree),
      m_lengthTree(new (std::nothrow) ShannonFanoTree),
      m_distanceTree(new (std::nothrow) ShannonFanoTree) {
  for (ShannonFanoTree* t : {m_litTree.get(), m_lengthTree.get(), m_distanceTree.get()})
    if (t && !t->allocate()) {
      m_litTree.reset();
      break;
    }
}

Implode::~Implode() = default;

void Implode::setInput(const unsigned char* data, uint32_t size) {
  m_input = data;
  m_inputSize = data ? size : 0;
}

bool Implode::readTrees(ImplodeBitReader& bits, bool literalTree, LogBase& log) {
  if (literalTree && !m_litTree->read(bits, 256, log)) {
    log.logError("(Implode) Loading of LitTree failed.");
    return false;
  }
  if (!m_lengthTree->read(bits, 64, log)) {
    log.logError("(Implode) Loading of LengthTree failed.");
    return false;
  }
  if (!m_distanceTree->read(bits, 64, log)) {
    log.logError("(Implode) Loading of DistanceTree failed.");
    return false;
  }
  return true;
}

bool Implode::expand(bool dictionary8k, bool literalTree, LogBase& log, DataBuffer& output) {
  if (!m_litTree || !m_lengthTree || !m_distanceTree) {
    log.logError("(Implode) Out of memory.");
    return false;
  }
  if (!m_input || m_inputSize == 0) return true;
  ImplodeBitReader bits(m_input, m_inputSize);
  if (!readTrees(bits, literalTree, log)) return false;
  const uint32_t minMatch = literalTree ? 3 : 2;
  const int lowBits = dictionary8k ? 7 : 6;
  ExpandSink sink(output, m_limit);
  while (!sink.full()) {
    const uint32_t isLiteral = bits.read(1);
    if (bits.ended()) break;
    if (isLiteral) {
      int lit = literalTree ? m_litTree->decode(bits) : static_cast<int>(bits.read(8));
      if (lit == -1) {
        log.logError("Failed to read shannon-fano tree (1)");
        return false;
      }
      if (lit == -2 || bits.ended()) break;
      if (!sink.put(static_cast<unsigned char>(lit))) return outOfMemory(log);
      continue;
    }
    const uint32_t low = bits.read(lowBits);
    if (bits.ended()) break;
    const int high = m_distanceTree->decode(bits);
    if (high == -1) {
      log.logError("Failed to read shannon-fano tree (2)");
      return false;
    }
    if (high == -2) break;
    const int len = m_lengthTree->decode(bits);
    if (len == -1) {
      log.logError("Failed to read shannon-fano tree (3)");
      return false;
    }
    if (len == -2) break;
    uint32_t length = static_cast<uint32_t>(len) + minMatch;
    if (len == 63) {
      length += bits.read(8);
      if (bits.ended()) break;
    }
    const uint32_t distance = ((static_cast<uint32_t>(high) << lowBits) | low) + 1;
    if (!sink.copyMatch(distance, length)) return outOfMemory(log);
  }
  return true;
}

bool Implode::outOfMemory(LogBase& log) {
  log.logError("(Implode) Out of memory.");
  return false;
}

}  // namespace varnok
