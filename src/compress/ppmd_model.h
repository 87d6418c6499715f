// PpmdModelT: prediction by partial matching with information inheritance
// and secondary escape estimation over one memory block managed by a unit
// sub-allocator (12-byte units, 32-bit offsets), in two rule sets that share
// the machinery: PpmdTypeRules (the Compression type's stored format) and
// PpmdRev1Rules (variant I revision 1, as ZIP method 98 exchanges it, with
// its cut-off and freeze restoration).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "compress/ppmd_range_coder.h"

namespace varnok {

struct PpmdTypeRules {
  static constexpr bool kRev1 = false;
};
struct PpmdRev1Rules {
  static constexpr bool kRev1 = true;
};

namespace ppmd {

constexpr uint32_t kUnitSize = 12;
constexpr int kNumIndexes = 38;
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kBinScale = 1u << 14;
constexpr uint32_t kEmptyStamp = 0xFFFFFFFFu;
constexpr int kRestart = 0;
constexpr int kCutOff = 1;
constexpr int kFreeze = 2;
// Offset of the text area from the block start, so that offset 0 stays "none".
constexpr uint32_t kAlign = 12;
// Bytes past the block's end, so that a state array read at any unit of a
// damaged model stays inside the allocation.
constexpr uint32_t kSlack = 256 * 6 + 64;

#pragma pack(push, 1)
struct State {
  uint8_t symbol;
  uint8_t freq;
  uint16_t succLo;
  uint16_t succHi;
};
struct Context {
  uint8_t numStats;
  uint8_t flags;
  uint16_t summFreq;
  uint32_t stats;
  uint32_t suffix;
};
struct Node {
  uint32_t stamp;
  uint32_t next;
  uint32_t nu;
};
#pragma pack(pop)
static_assert(sizeof(State) == 6 && sizeof(Context) == 12 && sizeof(Node) == 12);

struct See {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
};

inline uint32_t successor(const State* s) {
  return uint32_t{s->succLo} | (uint32_t{s->succHi} << 16);
}
inline void setSuccessor(State* s, uint32_t v) {
  s->succLo = static_cast<uint16_t>(v);
  s->succHi = static_cast<uint16_t>(v >> 16);
}
inline State* oneState(Context* c) {
  return reinterpret_cast<State*>(&c->summFreq);
}

// The tables both rule sets share, filled once.
struct Tables {
  uint8_t indx2Units[kNumIndexes];
  uint8_t units2Indx[128];
  uint8_t freqQuant[260];
  Tables() {
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
      unsigned step = i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
      k += step;
      indx2Units[i] = static_cast<uint8_t>(k);
    }
    for (unsigned n = 0, i = 0; n < 128; ++n) {
      if (indx2Units[i] < n + 1) ++i;
      units2Indx[n] = static_cast<uint8_t>(i);
    }
    unsigned i = 0;
    for (; i < 5; ++i) freqQuant[i] = static_cast<uint8_t>(i);
    for (unsigned m = 5, left = 1; i < 260; ++i) {
      freqQuant[i] = static_cast<uint8_t>(m);
      if (--left == 0) left = ++m - 4;
    }
  }
};
const Tables& tables();

}  // namespace ppmd

template <class R>
class PpmdModelT {
 public:
  using State = ppmd::State;
  using Context = ppmd::Context;
  static constexpr bool kRev1 = R::kRev1;

  PpmdModelT() : m_t(ppmd::tables()) { fillRuleTables(); }
  PpmdModelT(const PpmdModelT&) = delete;
  PpmdModelT& operator=(const PpmdModelT&) = delete;

  // Holds a block of `bytes` (at least a few kB); false when it cannot be had.
  bool allocate(uint32_t bytes) {
    if (m_block && m_size == bytes) return true;
    release();
    m_block.reset(new (std::nothrow) uint8_t[size_t{bytes} + ppmd::kAlign + ppmd::kSlack]);
    if (!m_block) return false;
    m_base = m_block.get();
    m_size = bytes;
    return true;
  }
  void release() {
    m_block.reset();
    m_base = nullptr;
    m_size = 0;
  }
  bool allocated() const { return m_block != nullptr; }

  void start(int maxOrder, int method) {
    m_maxOrder = maxOrder;
    m_method = method;
    restartModel();
  }

  // Codes a byte (0..255) or, for any other value, the end mark. False when
  // the coder met a total it cannot code.
  bool encodeSymbol(int symbol, PpmdRangeEncoder& rc);
  // A byte, -1 for the end mark, -2 when the data drove the coder out of range.
  int decodeSymbol(PpmdRangeDecoder& rc);

 private:
  // ---- memory ----
  uint8_t* ptr(uint32_t off) const { return m_base + off; }
  uint32_t ref(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - m_base);
  }
  Context* ctx(uint32_t off) const { return reinterpret_cast<Context*>(m_base + off); }
  State* stats(const Context* c) const { return reinterpret_cast<State*>(m_base + c->stats); }
  Context* suffix(const Context* c) const { return ctx(c->suffix); }
  ppmd::Node* node(uint32_t off) const { return reinterpret_cast<ppmd::Node*>(m_base + off); }
  uint32_t hiEnd() const { return ppmd::kAlign + m_size; }
  Context* rootContext() const {
    Context* c = m_maxContext;
    while (c->suffix) c = suffix(c);
    return c;
  }
  State* findState(Context* c, uint8_t symbol) const {
    State* s = stats(c);
    for (unsigned i = 0; i <= c->numStats; ++i)
      if (s[i].symbol == symbol) return &s[i];
    return nullptr;
  }
  uint32_t i2u(unsigned indx) const { return m_t.indx2Units[indx]; }
  unsigned u2i(uint32_t nu) const { return m_t.units2Indx[nu - 1]; }
  static uint32_t u2b(uint32_t nu) { return nu * ppmd::kUnitSize; }

  void insertNode(uint32_t off, unsigned indx) {
    ppmd::Node* n = node(off);
    n->stamp = ppmd::kEmptyStamp;
    n->next = m_freeList[indx];
    n->nu = i2u(indx);
    m_freeList[indx] = off;
    ++m_stamps[indx];
  }
  uint32_t removeNode(unsigned indx) {
    uint32_t off = m_freeList[indx];
    m_freeList[indx] = node(off)->next;
    --m_stamps[indx];
    return off;
  }
  // Puts the tail of a block of class oldIndx, beyond class newIndx, on the lists.
  void splitBlock(uint32_t off, unsigned oldIndx, unsigned newIndx) {
    uint32_t nu = i2u(oldIndx) - i2u(newIndx);
    off += u2b(i2u(newIndx));
    insertRun(off, nu);
  }
  // Puts a run of nu (1..128) units on the lists: an exact class, or the next
  // smaller class followed by its exact rest.
  void insertRun(uint32_t off, uint32_t nu) {
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      uint32_t k = i2u(--i);
      insertNode(off + u2b(k), nu - k - 1);
    }
    insertNode(off, i);
  }
  void glueFreeBlocks();
  uint32_t allocUnitsRare(unsigned indx);
  uint32_t takeFromText(unsigned indx);
  uint32_t allocUnits(unsigned indx) {
    if (m_freeList[indx]) return removeNode(indx);
    uint32_t bytes = u2b(i2u(indx));
    if (bytes <= m_hiUnit - m_loUnit) {
      uint32_t r = m_loUnit;
      m_loUnit += bytes;
      return r;
    }
    return allocUnitsRare(indx);
  }
  uint32_t allocContext() {
    if (m_hiUnit != m_loUnit) return m_hiUnit -= ppmd::kUnitSize;
    if (m_freeList[0]) return removeNode(0);
    return allocUnitsRare(0);
  }
  uint32_t shrinkUnits(uint32_t oldPtr, uint32_t oldNU, uint32_t newNU);
  void specialFreeUnit(uint32_t off) {
    if (off != m_unitsStart) {
      insertNode(off, 0);
    } else {
      node(off)->stamp = ppmd::kEmptyStamp;
      m_unitsStart += ppmd::kUnitSize;
    }
  }
  uint32_t moveUnitsUp(uint32_t oldPtr, uint32_t nu);
  void expandTextArea();
  uint32_t usedMemory() const;

  // ---- model ----
  void fillRuleTables();
  void restartModel();
  void clearMask() {
    std::memset(m_charMask, 0, sizeof m_charMask);
    m_escCount = 1;
  }
  uint16_t* binSumm();
  // Moves to the next shorter context with symbols beyond the masked ones
  // (binary contexts hold no new symbol); false when order 0 was escaped.
  bool toUnmaskedSuffix(unsigned numMasked);
  ppmd::See* makeEscFreq(unsigned numMasked, uint32_t* escFreq);
  void seeUpdate(ppmd::See* see);
  void rescale();
  // The found state and its context's total gain 4; past the limit the context is rescaled.
  void addToFound();
  void update1();
  void update1First();
  void updateBin();
  void update2();
  void nextContext();
  void updateModel();
  Context* createSuccessors(bool skip, State* s1, Context* c);
  Context* reduceOrder(State* s1, Context* c);
  void restoreModel(Context* c1, Context* fSuccessor);
  void refresh(Context* c, uint32_t oldNU, unsigned scale);
  uint32_t cutOff(Context* c, int order);
  uint32_t removeBinContexts(Context* c, int order);
  void swapStates(State* a, State* b) {
    State t = *a;
    *a = *b;
    *b = t;
  }

  const ppmd::Tables& m_t;
  uint8_t m_suffixQuant[256];
  const uint8_t* m_escEstimate = nullptr;

  std::unique_ptr<uint8_t[]> m_block;
  uint8_t* m_base = nullptr;
  uint32_t m_size = 0;
  uint32_t m_text = 0, m_unitsStart = 0, m_loUnit = 0, m_hiUnit = 0;
  uint32_t m_glueCount = 0, m_glueTimes = 0;
  uint32_t m_freeList[ppmd::kNumIndexes] = {};
  uint32_t m_stamps[ppmd::kNumIndexes] = {};

  Context* m_minContext = nullptr;
  Context* m_maxContext = nullptr;
  State* m_foundState = nullptr;
  int m_orderFall = 0, m_maxOrder = 4, m_method = 0;
  int32_t m_runLength = 0, m_initRL = 0;
  unsigned m_prevSuccess = 0, m_initEsc = 0, m_bSumm = 0;
  uint8_t m_charMask[256] = {};
  uint8_t m_escCount = 1;
  uint16_t m_binSumm[25][64] = {};
  ppmd::See m_see[24][32] = {};
  ppmd::See m_dummySee = {};
};

}  // namespace varnok

#include "compress/ppmd_model_impl.h"
