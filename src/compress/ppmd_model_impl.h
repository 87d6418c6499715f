// Member definitions of PpmdModelT (included by ppmd_model.h).
#pragma once

#include <algorithm>

namespace varnok {

namespace ppmd {

constexpr uint8_t kTypeEscape[16] = {51, 43, 18, 12, 11, 9, 8, 7, 6, 5, 4, 3, 3, 2, 2, 2};
constexpr uint8_t kRev1Escape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr int8_t kEscapeCoef[12] = {16, -10, 1, 51, 14, 89, 23, 35, 64, 26, -42, 43};
constexpr uint16_t kBinEscapeInit[8] = {15581, 7999, 22975, 18675, 25761, 23228, 26162, 24657};
// Deepest chain of states a walk collects; context chains are never longer
// than the model order, so this only guards against a damaged model.
constexpr unsigned kMaxWalk = 256;
// Binary contexts above this order without a successor go in a cut-off.
constexpr int kCutOffBound = 9;

}  // namespace ppmd

template <class R>
void PpmdModelT<R>::fillRuleTables() {
  // Steps of 2 leave the lowest bit of the binSumm column free for m_prevSuccess. The limits
  // differ by rule set: numStats 2 gives 4 under rev1 and 2 under the type rules.
  for (unsigned i = 0; i < 256; ++i) {
    unsigned q;
    if (kRev1)
      q = i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6;
    else
      q = i == 0 ? 0 : i <= 2 ? 2 : i <= 28 ? 4 : 6;
    m_suffixQuant[i] = static_cast<uint8_t>(q);
  }
  m_escEstimate = kRev1 ? ppmd::kRev1Escape : ppmd::kTypeEscape;
}

// Lays the block out afresh and leaves one context, order 0 with 256 symbols. Text grows up from
// kAlign towards m_unitsStart; above that, state arrays are taken upwards from m_loUnit and
// contexts downwards from m_hiUnit. A successor's offset therefore tells what it is: below
// m_unitsStart it is text, from there on a context, and 0 is none.
template <class R>
void PpmdModelT<R>::restartModel() {
  clearMask();
  std::memset(m_freeList, 0, sizeof m_freeList);
  std::memset(m_stamps, 0, sizeof m_stamps);
  m_text = ppmd::kAlign;
  m_hiUnit = m_text + m_size;
  // About seven eighths of the block go to units, in a multiple of 12 bytes. With 10 MB, 10485760
  // / 96 = 109226, so units get 9174984 bytes and text the first 1310776.
  m_loUnit = m_unitsStart = m_hiUnit - 84 * (m_size / 96);
  m_glueCount = 0;
  m_glueTimes = 0;
  m_orderFall = m_maxOrder;
  // While this is negative the binSumm column carries 0x20. Order 4 starts at -4 under the type
  // rules, order 8 at -9 under rev1, and update2 returns to the same value.
  m_runLength = m_initRL = kRev1 ? -std::min(m_maxOrder, 12) - 1 : -std::min(m_maxOrder, 13);
  m_prevSuccess = 0;
  m_initEsc = 0;
  m_bSumm = 0;

  m_hiUnit -= ppmd::kUnitSize;
  Context* mc = ctx(m_hiUnit);
  mc->suffix = 0;
  // numStats is the symbol count less one, so 255 means 256 symbols and 0 marks a binary context.
  // The 256 frequencies of 1 leave 1 of the 257 for the escape, which at order 0 codes the end
  // mark.
  mc->numStats = 255;
  mc->flags = 0;
  mc->summFreq = 257;
  mc->stats = m_loUnit;
  State* s = stats(mc);
  m_loUnit += u2b(128);
  for (unsigned i = 0; i < 256; ++i) {
    s[i].symbol = static_cast<uint8_t>(i);
    s[i].freq = 1;
    ppmd::setSuccessor(&s[i], 0);
  }
  m_minContext = m_maxContext = mc;
  m_foundState = s;

  // The escape chance shrinks from row to row as the frequency a row stands for grows. Row 0,
  // column 0 under the type rules: the coefficients sum to 16 + 1 + 14 + 23 + 64 - 42 = 76, esc is
  // 9728, m is 1, and the entry becomes 16384 - 4864 = 11520.
  for (unsigned r = 0, m = 0; r < 25; ++r) {
    while (m_t.freqQuant[m] <= r) ++m;
    for (unsigned k = 0; k < 64; ++k) {
      uint32_t esc;
      if (kRev1) {
        esc = ppmd::kBinEscapeInit[k & 7];
      } else {
        int sum = 0;
        for (unsigned i = 0; i < 6; ++i) sum += ppmd::kEscapeCoef[2 * i + ((k >> i) & 1)];
        esc = static_cast<uint32_t>(std::clamp(sum, 32, 224)) * 128;
      }
      m_binSumm[r][k] = static_cast<uint16_t>(ppmd::kBinScale - esc / (m + 1));
    }
  }
  for (unsigned r = 0, m = 0; r < 24; ++r) {
    unsigned summ;
    if (kRev1) {
      while (m_t.freqQuant[m + 3] <= r + 3) ++m;
      summ = 16 * m + 40;
    } else {
      summ = 64 * r + 40;
    }
    for (ppmd::See& see : m_see[r]) see = {static_cast<uint16_t>(summ), 3, 7};
  }
  m_dummySee = {0, 7, 64};
}

// ---------------------------------------------------------------------------
// Sub-allocator

template <class R>
void PpmdModelT<R>::glueFreeBlocks() {
  // Chains the free blocks, joins physical neighbours and puts the results back on the lists by
  // size. A swallowed block is marked by nu 0: it is skipped if its list is still to be walked,
  // and dropped by the last loop if it was already chained.
  const uint32_t top = ppmd::kAlign + m_size;
  uint32_t head = 0;
  uint32_t* prev = &head;
  std::memset(m_stamps, 0, sizeof m_stamps);
  // The gap between m_loUnit and m_hiUnit is on no list but may still hold an old free stamp;
  // clearing one byte stops the joining at its edge.
  if (m_loUnit != m_hiUnit) *ptr(m_loUnit) = 0;
  for (unsigned i = 0; i < ppmd::kNumIndexes; ++i) {
    uint32_t next = m_freeList[i];
    m_freeList[i] = 0;
    while (next) {
      ppmd::Node* nd = node(next);
      if (nd->nu != 0) {
        *prev = next;
        prev = &nd->next;
        for (;;) {
          uint32_t behind = next + u2b(nd->nu);
          if (behind >= top || node(behind)->stamp != ppmd::kEmptyStamp) break;
          nd->nu += node(behind)->nu;
          node(behind)->nu = 0;
        }
      }
      next = nd->next;
    }
  }
  *prev = 0;
  while (head) {
    uint32_t off = head;
    head = node(off)->next;
    uint32_t nu = node(off)->nu;
    if (nu == 0) continue;
    for (; nu > 128; nu -= 128, off += u2b(128)) insertNode(off, ppmd::kNumIndexes - 1);
    insertRun(off, nu);
  }
}

// Last source of units: lowers m_unitsStart into the unused part of the text area. The strict
// comparison leaves at least one byte between the two, and 0 tells the caller that memory has run
// out.
template <class R>
uint32_t PpmdModelT<R>::takeFromText(unsigned indx) {
  uint32_t bytes = u2b(i2u(indx));
  if (m_unitsStart - m_text > bytes) return m_unitsStart -= bytes;
  return 0;
}

template <class R>
uint32_t PpmdModelT<R>::allocUnitsRare(unsigned indx) {
  if (kRev1 && m_glueCount == 0) {
    glueFreeBlocks();
    m_glueCount = 1u << 13;
    if (m_freeList[indx]) return removeNode(indx);
  }
  for (;;) {
    for (unsigned i = indx + 1; i < ppmd::kNumIndexes; ++i) {
      if (!m_freeList[i]) continue;
      uint32_t off = removeNode(i);
      splitBlock(off, i, indx);
      return off;
    }
    if (!kRev1 && m_glueCount == 0) {
      glueFreeBlocks();
      // The wait between passes doubles: 8192 calls that fall through to the text area, then
      // 16384, up to 1 << 31. Gluing affects when memory runs out, so encoder and decoder must do
      // it at the same moments.
      m_glueCount = 1u << (13 + std::min(m_glueTimes, 18u));
      ++m_glueTimes;
      if (m_freeList[indx]) return removeNode(indx);
      continue;
    }
    --m_glueCount;
    return takeFromText(indx);
  }
}

// The returned offset changes when a free block of the smaller class exists: the states are copied
// there and the larger block is freed whole. Otherwise the tail is split off in place, so 8 units
// cut to 5 keep a 6-unit block and free 2.
template <class R>
uint32_t PpmdModelT<R>::shrinkUnits(uint32_t oldPtr, uint32_t oldNU, uint32_t newNU) {
  unsigned i0 = u2i(oldNU), i1 = u2i(newNU);
  if (i0 == i1) return oldPtr;
  if (m_freeList[i1]) {
    uint32_t p = removeNode(i1);
    std::memcpy(ptr(p), ptr(oldPtr), u2b(newNU));
    insertNode(oldPtr, i0);
    return p;
  }
  splitBlock(oldPtr, i0, i1);
  return oldPtr;
}

// Helps cutOff empty the low end of the unit area so that the text can grow. A block stays if it
// lies over 16 KB above m_unitsStart or above the first free block of its class; an empty list has
// head 0, so it also means no move. A block right at m_unitsStart is given up by raising the
// boundary.
template <class R>
uint32_t PpmdModelT<R>::moveUnitsUp(uint32_t oldPtr, uint32_t nu) {
  unsigned indx = u2i(nu);
  if (oldPtr > m_unitsStart + 16 * 1024 || oldPtr > m_freeList[indx]) return oldPtr;
  uint32_t p = removeNode(indx);
  std::memcpy(ptr(p), ptr(oldPtr), u2b(nu));
  if (oldPtr != m_unitsStart)
    insertNode(oldPtr, indx);
  else
    m_unitsStart += u2b(i2u(indx));
  return p;
}

// Moves m_unitsStart up over the free blocks that begin there. They are first marked with stamp 0
// and counted per class, then unlinked, so that no list points into the text area.
template <class R>
void PpmdModelT<R>::expandTextArea() {
  const uint32_t top = ppmd::kAlign + m_size;
  uint32_t count[ppmd::kNumIndexes] = {};
  if (m_loUnit != m_hiUnit) node(m_loUnit)->stamp = 0;
  uint32_t n = m_unitsStart;
  while (n < top && node(n)->stamp == ppmd::kEmptyStamp && node(n)->nu - 1 < 128) {
    node(n)->stamp = 0;
    ++count[u2i(node(n)->nu)];
    n += u2b(node(n)->nu);
  }
  m_unitsStart = n;
  for (unsigned i = 0; i < ppmd::kNumIndexes; ++i) {
    uint32_t* next = &m_freeList[i];
    while (count[i] && *next) {
      ppmd::Node* nd = node(*next);
      while (nd->stamp == 0) {
        *next = nd->next;
        --m_stamps[i];
        if (--count[i] == 0 || !*next) break;
        nd = node(*next);
      }
      if (!*next) break;
      next = &node(*next)->next;
    }
  }
}

template <class R>
uint32_t PpmdModelT<R>::usedMemory() const {
  uint32_t v = 0;
  for (unsigned i = 0; i < ppmd::kNumIndexes; ++i) v += m_stamps[i] * i2u(i);
  return m_size - (m_hiUnit - m_loUnit) - (m_unitsStart - m_text) - u2b(v);
}

// ---------------------------------------------------------------------------
// Probabilities

template <class R>
inline uint16_t* PpmdModelT<R>::binSumm() {
  Context* mc = m_minContext;
  // A binary frequency stops growing at 196, and freqQuant[195] = 24 is the last row. The column
  // adds 0 to 6 for the suffix, m_prevSuccess as the lowest bit, the flags 0x08 and 0x10, and 0x20
  // for a negative run length.
  unsigned row = std::min<unsigned>(m_t.freqQuant[(ppmd::oneState(mc)->freq - 1) & 255], 24);
  unsigned col = m_suffixQuant[suffix(mc)->numStats] + m_prevSuccess + mc->flags +
                 (m_runLength < 0 ? 0x20 : 0);
  return &m_binSumm[row][col & 63];
}

// Estimates the escape frequency of a partly masked context and returns the entry the caller must
// update. The estimate is taken out of summ here; after another escape the callers add the coded
// total, after a hit it stays out. Summ 56 with shift 3 gives 7 and leaves 49; an escape past a
// sum of 10 makes it 49 + 17 = 66.
template <class R>
inline ppmd::See* PpmdModelT<R>::makeEscFreq(unsigned numMasked, uint32_t* escFreq) {
  Context* mc = m_minContext;
  unsigned ns = mc->numStats;
  if (ns == 255) {
    *escFreq = 1;
    return &m_dummySee;
  }
  unsigned more = 2 * ns < unsigned{suffix(mc)->numStats} + numMasked;
  ppmd::See* see;
  if (kRev1)
    see = &m_see[m_t.freqQuant[ns + 2] - 3]
                [((mc->summFreq > 11 * (ns + 1)) + 2 * more + mc->flags) & 31];
  else
    see = &m_see[m_t.freqQuant[ns + 3] - 4]
                [((mc->summFreq > 10 * (ns + 1)) + 2 * more + mc->flags) & 31];
  uint32_t r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  *escFreq = r + (r == 0);
  return see;
}

// Called after a hit to change how fast an entry adapts. summ is scaled along with shift, so the
// estimate keeps its size. Under rev1 shift only grows: a fresh entry goes from 3 to 4 after 7
// hits and next changes 24 hits later.
template <class R>
inline void PpmdModelT<R>::seeUpdate(ppmd::See* see) {
  if (kRev1) {
    if (see->shift < 7 && --see->count == 0) {
      see->summ = static_cast<uint16_t>(see->summ << 1);
      see->count = static_cast<uint8_t>(3 << see->shift++);
    }
    return;
  }
  if (--see->count != 0) return;
  unsigned m = see->summ >> see->shift;
  unsigned t = 7 - (m > 40) - (m > 280) - (m > 1020);
  if (t < see->shift) {
    see->summ = static_cast<uint16_t>(see->summ >> 1);
    --see->shift;
  } else if (t > see->shift) {
    see->summ = static_cast<uint16_t>(see->summ << 1);
    ++see->shift;
  }
  see->count = static_cast<uint8_t>(6u << see->shift);
}

// ---------------------------------------------------------------------------
// Statistics updates

template <class R>
void PpmdModelT<R>::rescale() {
  // Halves the frequencies of the current context. The found state goes to the front first, the
  // others are kept in falling order as they are halved, and what the total holds beyond the
  // symbols is halved as the escape share. m_foundState changes, so callers must read what they
  // need from it beforehand.
  Context* mc = m_minContext;
  State* st = stats(mc);
  State* s = m_foundState;
  {
    State tmp = *s;
    for (; s != st; --s) s[0] = s[-1];
    *s = tmp;
  }
  uint32_t escFreq;
  unsigned adder;
  const uint32_t oldSumm = mc->summFreq;
  const uint8_t oldFlags = mc->flags;
  if (kRev1) {
    escFreq = mc->summFreq - s->freq;
    s->freq = static_cast<uint8_t>(s->freq + 4);
    // With adder 1 a frequency of 1 stays 1; with 0, at full order, it becomes 0 and the symbol is
    // dropped below.
    adder = m_orderFall != 0 || m_method > ppmd::kFreeze;
  } else {
    mc->flags &= 0x14;
    escFreq = oldSumm - s->freq;
    adder = m_orderFall != 0;
  }
  const uint32_t f0 = s->freq;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  uint32_t sumFreq = s->freq;
  for (unsigned i = mc->numStats; i; --i) {
    ++s;
    escFreq -= s->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sumFreq += s->freq;
    if (!kRev1 && s->freq != 0 && s->symbol >= 0x40) mc->flags |= 0x08;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      State tmp = *s1;
      do s1[0] = s1[-1];
      while (--s1 != st && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  }
  if (s->freq == 0) {
    unsigned numStats = mc->numStats;
    unsigned removed = 0;
    do ++removed;
    while ((--s)->freq == 0);
    escFreq += removed;
    mc->numStats = static_cast<uint8_t>(mc->numStats - removed);
    if (mc->numStats == 0) {
      // Copied first because insertNode overwrites the first 12 bytes of the array, which are two
      // states.
      State tmp = *st;
      tmp.freq = static_cast<uint8_t>(std::min<uint32_t>((2 * tmp.freq + escFreq - 1) / escFreq,
                                                         ppmd::kMaxFreq / 3));
      insertNode(ref(st), u2i((numStats + 2) >> 1));
      if (kRev1)
        mc->flags = static_cast<uint8_t>((mc->flags & 0x10) + 0x08 * (tmp.symbol >= 0x40));
      else
        mc->flags &= 0x18;
      *(m_foundState = ppmd::oneState(mc)) = tmp;
      return;
    }
    uint32_t n0 = (numStats + 2) >> 1, n1 = (mc->numStats + 2) >> 1;
    if (n0 != n1) mc->stats = shrinkUnits(mc->stats, n0, n1);
    if (kRev1) {
      mc->flags &= ~0x08;
      State* p = stats(mc);
      for (unsigned i = 0; i <= mc->numStats; ++i) mc->flags |= 0x08 * (p[i].symbol >= 0x40);
    }
  }
  mc->summFreq = static_cast<uint16_t>(sumFreq + ((escFreq + 1) >> 1));
  State* first = stats(mc);
  if (!kRev1) {
    uint32_t b;
    // d is what the other symbols had before halving, and b restores the first symbol's share. Say
    // it had f0 = 128 of 200 and the escape 10: halving leaves 64 in a total of 105, num = 13440 -
    // 12800 + 71 = 711, b = 711 / 72 = 9, and 73 of 114 is again 64 percent.
    uint32_t d = oldSumm - escFreq - f0;
    if ((m_orderFall == 0 && (oldFlags & 0x04)) || d == 0) {
      b = 2;
    } else {
      uint32_t num = mc->summFreq * f0 - first->freq * (oldSumm - escFreq) + d - 1;
      b = std::clamp<uint32_t>(num / d, 2, 44);
    }
    first->freq = static_cast<uint8_t>(first->freq + b);
    mc->summFreq = static_cast<uint16_t>(mc->summFreq + b);
  }
  mc->flags |= 0x04;
  m_foundState = first;
}

template <class R>
inline void PpmdModelT<R>::update1First() {
  Context* mc = m_minContext;
  if (kRev1) {
    m_prevSuccess = 2u * m_foundState->freq >= mc->summFreq;
    m_runLength += static_cast<int32_t>(m_prevSuccess);
  } else {
    m_prevSuccess = 2u * m_foundState->freq > mc->summFreq;
  }
  addToFound();
  nextContext();
}

// Needs a found state that is not the first, since it looks at s[-1]. The limit is checked only
// after a swap: without one the frequency is no higher than its neighbour's.
template <class R>
inline void PpmdModelT<R>::update1() {
  State* s = m_foundState;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  m_minContext->summFreq = static_cast<uint16_t>(m_minContext->summFreq + 4);
  if (s[0].freq > s[-1].freq) {
    swapStates(&s[0], &s[-1]);
    m_foundState = --s;
    if (s->freq > ppmd::kMaxFreq) rescale();
  }
  nextContext();
}

template <class R>
inline void PpmdModelT<R>::updateBin() {
  m_foundState->freq = static_cast<uint8_t>(m_foundState->freq + (m_foundState->freq < 196));
  m_prevSuccess = 1;
  m_runLength = static_cast<int32_t>(static_cast<uint32_t>(m_runLength) + 1);
  nextContext();
}

template <class R>
inline void PpmdModelT<R>::addToFound() {
  m_minContext->summFreq = static_cast<uint16_t>(m_minContext->summFreq + 4);
  m_foundState->freq = static_cast<uint8_t>(m_foundState->freq + 4);
  if (m_foundState->freq > ppmd::kMaxFreq) rescale();
}

template <class R>
inline void PpmdModelT<R>::update2() {
  addToFound();
  m_runLength = m_initRL;
  // Outdates the marks in m_charMask without clearing them. After 255 the byte wraps to 0, the
  // value of unmarked entries, so nextContext must clear the mask; an escape leaves m_orderFall
  // above 0, which takes it past the early return to that check.
  ++m_escCount;
  nextContext();
}

template <class R>
inline void PpmdModelT<R>::nextContext() {
  uint32_t succ = ppmd::successor(m_foundState);
  if (m_orderFall == 0 && succ >= m_unitsStart && succ < hiEnd()) {
    m_minContext = m_maxContext = ctx(succ);
    return;
  }
  updateModel();
  if (m_escCount == 0) clearMask();
  m_minContext = m_maxContext;
}

// ---------------------------------------------------------------------------
// Model growth

template <class R>
typename PpmdModelT<R>::Context* PpmdModelT<R>::createSuccessors(bool skip, State* s1,
                                                                 Context* c) {
  // Builds real contexts where the found symbol's successor is still a text offset. It collects
  // the suffix states with that same offset until one leads to a real context, then creates a
  // binary context for each, shortest first, so that each can name the one before as its suffix.
  // skip leaves the found state to the caller; s1 saves the first search. Null means growth
  // failed.
  const uint32_t upBranch = ppmd::successor(m_foundState);
  const uint8_t fSymbol = m_foundState->symbol;
  State* ps[ppmd::kMaxWalk];
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = m_foundState;
  while (c->suffix) {
    c = suffix(c);
    State* s;
    if (s1) {
      s = s1;
      s1 = nullptr;
    } else if (c->numStats != 0) {
      s = findState(c, fSymbol);
      if (!s) return nullptr;
      if (s->freq < (kRev1 ? 115 : ppmd::kMaxFreq)) {
        ++s->freq;
        ++c->summFreq;
      }
    } else {
      s = ppmd::oneState(c);
      unsigned limit = kRev1 ? 24 : 11;
      s->freq = static_cast<uint8_t>(s->freq + (suffix(c)->numStats == 0 && s->freq < limit));
    }
    uint32_t succ = ppmd::successor(s);
    if (succ != upBranch) {
      if (succ < m_unitsStart || succ >= hiEnd()) return nullptr;
      c = ctx(succ);
      break;
    }
    if (numPs == ppmd::kMaxWalk) return nullptr;
    ps[numPs++] = s;
  }
  if (numPs == 0) return c;
  if (upBranch >= m_unitsStart) return nullptr;

  State up;
  // The byte at the text offset is the symbol that followed last time, so it becomes the single
  // prediction, with the next text byte as its successor.
  up.symbol = *ptr(upBranch);
  ppmd::setSuccessor(&up, upBranch + 1);
  const uint8_t flags =
      static_cast<uint8_t>(0x10 * (fSymbol >= 0x40) + 0x08 * (up.symbol >= 0x40));
  if (c->numStats == 0) {
    up.freq = ppmd::oneState(c)->freq;
  } else {
    State* s = findState(c, up.symbol);
    if (!s) return nullptr;
    // Frequency 20 in a context with numStats 3 and total 30 gives cf = 19 and s0 = 8, so both
    // rule sets start the new contexts at 5.
    uint32_t cf = s->freq - 1u;
    uint32_t s0 = c->summFreq - c->numStats - cf;
    uint32_t d = s0 ? s0 : 1;
    uint32_t f;
    if (kRev1)
      f = 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / d));
    else
      f = std::min<uint32_t>((2 * cf > s0) ? 1 + (cf + 2 * s0) / d : 1 + (12 * cf > s0), 7);
    up.freq = static_cast<uint8_t>(f);
  }
  do {
    uint32_t off = allocContext();
    if (!off) return nullptr;
    Context* c1 = ctx(off);
    c1->numStats = 0;
    c1->flags = flags;
    *ppmd::oneState(c1) = up;
    c1->suffix = ref(c);
    ppmd::setSuccessor(ps[--numPs], off);
    c = c1;
  } while (numPs != 0);
  return c;
}

template <class R>
typename PpmdModelT<R>::Context* PpmdModelT<R>::reduceOrder(State* s1, Context* c) {
  // Runs when the found symbol has no successor. It stores the current text offset in each state
  // it passes and stops at the first suffix state that has a successor, or at order 0. A text
  // offset found there is turned into real contexts; createSuccessors reads m_foundState, hence
  // the swap around that call.
  const bool frozen = kRev1 && m_method > ppmd::kFreeze;
  State* s = nullptr;
  Context* c1 = c;
  const uint32_t upBranch = m_text;
  const uint8_t fSymbol = m_foundState->symbol;
  State* ps[ppmd::kMaxWalk];
  unsigned numPs = 0;
  ps[numPs++] = m_foundState;
  ppmd::setSuccessor(m_foundState, upBranch);
  ++m_orderFall;
  for (;;) {
    if (s1) {
      c = suffix(c);
      s = s1;
      s1 = nullptr;
    } else {
      if (!c->suffix) {
        if (frozen) {
          while (numPs) ppmd::setSuccessor(ps[--numPs], ref(c));
          m_text = ppmd::kAlign + 1;
          m_orderFall = 1;
        }
        return c;
      }
      c = suffix(c);
      if (c->numStats) {
        s = findState(c, fSymbol);
        if (!s) return nullptr;
        if (s->freq < (kRev1 ? 115 : 121)) {
          s->freq = static_cast<uint8_t>(s->freq + 2);
          c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
        }
      } else {
        s = ppmd::oneState(c);
        s->freq = static_cast<uint8_t>(s->freq + (s->freq < (kRev1 ? 32 : 11)));
      }
    }
    if (ppmd::successor(s)) break;
    if (numPs == ppmd::kMaxWalk) return nullptr;
    ps[numPs++] = s;
    ppmd::setSuccessor(s, upBranch);
    ++m_orderFall;
  }
  uint32_t succ = ppmd::successor(s);
  if (succ >= hiEnd()) return nullptr;
  if (frozen) {
    if (succ < m_unitsStart) return nullptr;
    while (numPs) ppmd::setSuccessor(ps[--numPs], succ);
    m_text = ppmd::kAlign + 1;
    m_orderFall = 1;
    return ctx(succ);
  }
  if (succ <= upBranch) {
    State* s2 = m_foundState;
    m_foundState = s;
    Context* made = createSuccessors(false, nullptr, c);
    ppmd::setSuccessor(s, made ? ref(made) : 0);
    m_foundState = s2;
  }
  if (m_orderFall == 1 && c1 == m_maxContext) {
    ppmd::setSuccessor(m_foundState, ppmd::successor(s));
    --m_text;
  }
  succ = ppmd::successor(s);
  return succ ? ctx(succ) : nullptr;
}

template <class R>
void PpmdModelT<R>::updateModel() {
  // Learns the coded symbol: raises it in the next shorter context, finds or builds the context to
  // continue from, then adds the symbol to the contexts from m_maxContext down to, but not
  // including, m_minContext. A failure goes to restoreModel, which is told how far that loop came
  // so that it can undo the additions.
  State* fs = m_foundState;
  const uint8_t fSymbol = fs->symbol;
  const uint32_t fFreq = fs->freq;
  uint32_t fSuccessor = ppmd::successor(fs);
  if (fSuccessor >= hiEnd()) fSuccessor = 0;
  State* s = nullptr;

  if (m_minContext->suffix && (!kRev1 || fFreq < ppmd::kMaxFreq / 4)) {
    Context* c = suffix(m_minContext);
    if (c->numStats == 0) {
      s = ppmd::oneState(c);
      if (s->freq < (kRev1 ? 32 : 11)) ++s->freq;
    } else {
      s = stats(c);
      if (s->symbol != fSymbol) {
        s = findState(c, fSymbol);
        if (!s) return restoreModel(m_maxContext, nullptr);
        if (s[0].freq >= s[-1].freq) {
          swapStates(&s[0], &s[-1]);
          --s;
        }
      }
      if (kRev1) {
        if (s->freq < ppmd::kMaxFreq - 9) {
          s->freq = static_cast<uint8_t>(s->freq + 2);
          c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
        }
      } else if (s->freq < ppmd::kMaxFreq) {
        unsigned add = fFreq < 32 ? 2 : 1;
        s->freq = static_cast<uint8_t>(s->freq + add);
        c->summFreq = static_cast<uint16_t>(c->summFreq + add);
      }
    }
  }

  Context* c = m_maxContext;
  // A successor seen here is a text offset, because nextContext has already taken real contexts at
  // full order.
  if (m_orderFall == 0 && fSuccessor) {
    Context* cs = createSuccessors(true, s, m_minContext);
    if (!cs) {
      ppmd::setSuccessor(fs, 0);
      return restoreModel(c, ctx(fSuccessor));
    }
    ppmd::setSuccessor(fs, ref(cs));
    m_maxContext = cs;
    return;
  }

  *ptr(m_text++) = fSymbol;
  uint32_t newSuccessor = m_text;
  if (m_text >= m_unitsStart) return restoreModel(c, fSuccessor ? ctx(fSuccessor) : nullptr);

  if (!fSuccessor) {
    Context* cs = reduceOrder(s, m_minContext);
    if (!cs) return restoreModel(c, nullptr);
    fSuccessor = ref(cs);
  } else if (fSuccessor < m_unitsStart) {
    Context* cs = createSuccessors(false, s, m_minContext);
    if (!cs) return restoreModel(c, nullptr);
    fSuccessor = ref(cs);
  }

  // The next context is at full order again, so new states can point straight at it and the text
  // byte is taken back. Without an escape it is left alone here, as reduceOrder may have taken it
  // back already.
  if (--m_orderFall == 0) {
    newSuccessor = fSuccessor;
    m_text -= (m_maxContext != m_minContext);
  } else if (kRev1 && m_method > ppmd::kFreeze) {
    newSuccessor = fSuccessor;
    m_text = ppmd::kAlign;
    m_orderFall = 0;
  }

  const unsigned ns = m_minContext->numStats;
  const uint32_t s0 = kRev1 ? m_minContext->summFreq - ns - fFreq : m_minContext->summFreq - fFreq;
  const uint8_t flag = static_cast<uint8_t>(0x08 * (fSymbol >= 0x40));
  for (; c != m_minContext; c = suffix(c)) {
    unsigned ns1 = c->numStats;
    if (ns1 != 0) {
      // An odd numStats means that the units in use are full. 8 symbols fill 4 units and a ninth
      // needs the next class, so the array moves; 10 symbols use 5 units of a 6-unit block, so the
      // eleventh fits.
      if (ns1 & 1) {
        uint32_t oldNU = (ns1 + 1) >> 1;
        unsigned i = u2i(oldNU);
        if (i != u2i(oldNU + 1)) {
          uint32_t p = allocUnits(i + 1);
          if (!p) return restoreModel(c, ctx(fSuccessor));
          std::memcpy(ptr(p), ptr(c->stats), u2b(oldNU));
          insertNode(c->stats, i);
          c->stats = p;
        }
      }
      if (kRev1)
        c->summFreq = static_cast<uint16_t>(c->summFreq + (3 * ns1 + 1 < ns));
      else
        c->summFreq = static_cast<uint16_t>(c->summFreq + (m_t.freqQuant[ns + 4] >> 3));
    } else {
      uint32_t p = allocUnits(0);
      if (!p) return restoreModel(c, ctx(fSuccessor));
      // The single state lies over summFreq and stats, so it must be copied out before either is
      // written.
      State* s2 = reinterpret_cast<State*>(ptr(p));
      *s2 = *ppmd::oneState(c);
      c->stats = p;
      if (kRev1) {
        s2->freq = static_cast<uint8_t>(s2->freq < ppmd::kMaxFreq / 4 - 1 ? s2->freq * 2
                                                                           : ppmd::kMaxFreq - 4);
        c->summFreq = static_cast<uint16_t>(s2->freq + m_initEsc + (ns > 2));
      } else {
        s2->freq = static_cast<uint8_t>(s2->freq > 41 ? 109 : 2 * s2->freq - 1);
        c->summFreq = static_cast<uint16_t>(
            m_escEstimate[m_t.freqQuant[m_bSumm >> 8] & 15] + (ns > 1) + s2->freq);
      }
    }
    // Sets the new symbol's frequency from its weight in the coding context. Type rules with fFreq
    // 3 and totals 30 there and 20 here: cf = 6 * 24 = 144, sf = 27 + 20 = 47, so it starts at 1 +
    // 1 + 1 = 3. The total gains 4, and the spare 1 goes to the escape.
    uint32_t cf = 2 * fFreq * (c->summFreq + (kRev1 ? 6 : 4));
    uint32_t sf = s0 + c->summFreq;
    if (kRev1) {
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
      } else {
        cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
        c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
      }
    } else if (cf > 6 * sf) {
      cf = 4 + (cf > 8 * sf) + (cf > 10 * sf) + (cf > 13 * sf);
      c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
    } else {
      cf = 1 + (cf > sf) + (cf > 3 * sf);
      c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
    }
    State* added = stats(c) + ns1 + 1;
    ppmd::setSuccessor(added, newSuccessor);
    added->symbol = fSymbol;
    added->freq = static_cast<uint8_t>(cf);
    c->flags |= flag;
    c->numStats = static_cast<uint8_t>(ns1 + 1);
  }
  m_maxContext = ctx(fSuccessor);
}

// ---------------------------------------------------------------------------
// Restoration when memory runs out

template <class R>
void PpmdModelT<R>::restoreModel(Context* c1, Context* fSuccessor) {
  // nextContext continues from m_maxContext, so each path here must leave it valid. Setting
  // m_escCount to 0 makes nextContext clear the mask.
  if (!kRev1 || m_method == ppmd::kRestart) {
    m_text = ppmd::kAlign;
    restartModel();
    m_escCount = 0;
    return;
  }
  m_text = ppmd::kAlign;
  Context* c = m_maxContext;
  // These contexts already hold the new symbol as their last state, so dropping that state undoes
  // the addition. numStats is lowered first, which is why the old array size is (numStats + 3) >>
  // 1.
  for (; c != c1; c = suffix(c)) {
    if (--c->numStats == 0) {
      State* s = stats(c);
      c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
      uint32_t off = c->stats;
      *ppmd::oneState(c) = *s;
      specialFreeUnit(off);
      ppmd::oneState(c)->freq = static_cast<uint8_t>((ppmd::oneState(c)->freq + 11) >> 3);
    } else {
      refresh(c, (c->numStats + 3) >> 1, 0);
    }
  }
  for (; c != m_minContext; c = suffix(c)) {
    if (!c->numStats) {
      State* s = ppmd::oneState(c);
      s->freq = static_cast<uint8_t>(s->freq - (s->freq >> 1));
    } else if ((c->summFreq = static_cast<uint16_t>(c->summFreq + 4)) > 128 + 4 * c->numStats) {
      refresh(c, (c->numStats + 2) >> 1, 1);
    }
  }
  if (m_method > ppmd::kFreeze) {
    m_maxContext = fSuccessor ? fSuccessor : rootContext();
    m_glueCount += !(m_stamps[1] & 1);
  } else if (m_method == ppmd::kFreeze) {
    m_maxContext = rootContext();
    removeBinContexts(m_maxContext, 0);
    // The value above kFreeze is the frozen state, in which reduceOrder and updateModel reset the
    // text instead of letting it grow. It lasts until start() sets the method again.
    ++m_method;
    m_glueCount = 0;
    m_orderFall = m_maxOrder;
  } else if (usedMemory() < (m_size >> 1)) {
    restartModel();
    m_escCount = 0;
  } else {
    m_maxContext = rootContext();
    do {
      cutOff(m_maxContext, 0);
      expandTextArea();
    } while (usedMemory() > 3 * (m_size >> 2));
    m_glueCount = 0;
    m_orderFall = m_maxOrder;
  }
}

template <class R>
void PpmdModelT<R>::refresh(Context* c, uint32_t oldNU, unsigned scale) {
  // Fits the array to the current numStats and recomputes total and flags, halving with rounding
  // up when scale is 1. numStats must be at least 1, because the do loop visits a second state in
  // any case.
  unsigned i = c->numStats;
  c->stats = shrinkUnits(c->stats, oldNU, (i + 2) >> 1);
  State* s = stats(c);
  // A sum this large would wrap its 16 bits: halve as well.
  scale |= c->summFreq >= (1u << 15);
  unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
  uint32_t escFreq = c->summFreq - s->freq;
  uint32_t sumFreq = s->freq = static_cast<uint8_t>((s->freq + scale) >> scale);
  do {
    ++s;
    escFreq -= s->freq;
    sumFreq += s->freq = static_cast<uint8_t>((s->freq + scale) >> scale);
    flags |= 0x08 * (s->symbol >= 0x40);
  } while (--i);
  c->summFreq = static_cast<uint16_t>(sumFreq + ((escFreq + scale) >> scale));
  c->flags = static_cast<uint8_t>(flags);
}

template <class R>
uint32_t PpmdModelT<R>::cutOff(Context* c, int order) {
  // Trims the context tree depth first along the successors and returns the context's offset, or 0
  // once it is freed; the caller stores that as the new successor. A binary context that does not
  // lead to another context is freed at once, while one that loses its successor in this walk is
  // kept up to order 9.
  if (!c->numStats) {
    State* s = ppmd::oneState(c);
    uint32_t succ = ppmd::successor(s);
    if (succ >= m_unitsStart && succ < hiEnd()) {
      if (order < m_maxOrder)
        ppmd::setSuccessor(s, cutOff(ctx(succ), order + 1));
      else
        ppmd::setSuccessor(s, 0);
      if (ppmd::successor(s) || order <= ppmd::kCutOffBound) return ref(c);
    }
    specialFreeUnit(ref(c));
    return 0;
  }
  uint32_t tmp = (c->numStats + 2u) >> 1;
  c->stats = moveUnitsUp(c->stats, tmp);
  int i = c->numStats;
  // Counting down lets a state without a context swap places with the last one still kept, which
  // has been handled already. i ends as the last index kept; order 0 keeps all its symbols
  // regardless.
  for (int k = c->numStats; k >= 0; --k) {
    State* s = stats(c) + k;
    uint32_t succ = ppmd::successor(s);
    if (succ < m_unitsStart || succ >= hiEnd()) {
      State* s2 = stats(c) + (i--);
      ppmd::setSuccessor(s, 0);
      swapStates(s, s2);
    } else if (order < m_maxOrder) {
      ppmd::setSuccessor(s, cutOff(ctx(succ), order + 1));
    } else {
      ppmd::setSuccessor(s, 0);
    }
  }
  if (i != c->numStats && order) {
    c->numStats = static_cast<uint8_t>(i);
    State* s = stats(c);
    if (i < 0) {
      insertNode(c->stats, u2i(tmp));
      specialFreeUnit(ref(c));
      return 0;
    }
    if (i == 0) {
      c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
      uint32_t off = c->stats;
      *ppmd::oneState(c) = *s;
      insertNode(off, u2i(tmp));
      ppmd::oneState(c)->freq = static_cast<uint8_t>((ppmd::oneState(c)->freq + 11u) >> 3);
    } else {
      refresh(c, tmp, c->summFreq > 16 * i);
    }
  }
  return ref(c);
}

template <class R>
uint32_t PpmdModelT<R>::removeBinContexts(Context* c, int order) {
  // Frees binary contexts that have no successor and whose suffix is binary too. A suffix freed
  // earlier in the walk also counts: insertNode stamped it with 0xFFFFFFFF, so its flags byte
  // reads 0xFF, a value that live contexts do not have.
  if (!c->numStats) {
    State* s = ppmd::oneState(c);
    uint32_t succ = ppmd::successor(s);
    if (succ >= m_unitsStart && succ < hiEnd() && order < m_maxOrder)
      ppmd::setSuccessor(s, removeBinContexts(ctx(succ), order + 1));
    else
      ppmd::setSuccessor(s, 0);
    Context* sfx = suffix(c);
    if (!ppmd::successor(s) && (!sfx->numStats || sfx->flags == 0xFF)) {
      insertNode(ref(c), 0);
      return 0;
    }
    return ref(c);
  }
  for (int k = c->numStats; k >= 0; --k) {
    State* s = stats(c) + k;
    uint32_t succ = ppmd::successor(s);
    if (succ >= m_unitsStart && succ < hiEnd() && order < m_maxOrder)
      ppmd::setSuccessor(s, removeBinContexts(ctx(succ), order + 1));
    else
      ppmd::setSuccessor(s, 0);
  }
  return ref(c);
}

// ---------------------------------------------------------------------------
// Coding

template <class R>
inline bool PpmdModelT<R>::toUnmaskedSuffix(unsigned numMasked) {
  // A shorter context holds the symbols of the longer ones, so an equal numStats means that it has
  // nothing unmasked to offer and is passed over without coding an escape.
  do {
    ++m_orderFall;
    if (!m_minContext->suffix) return false;
    m_minContext = suffix(m_minContext);
  } while (m_minContext->numStats == numMasked || m_minContext->numStats == 0);
  return true;
}

// Codes the symbol in the current context, or escapes to shorter ones until one knows it. Symbols
// passed on the way are masked and left out of later totals. decodeSymbol must make the same model
// changes in the same order, or the two models drift apart.
template <class R>
bool PpmdModelT<R>::encodeSymbol(int symbol, PpmdRangeEncoder& rc) {
  Context* mc = m_minContext;
  unsigned numMasked;
  if (mc->numStats != 0) {
    State* s = stats(mc);
    if (s->symbol == symbol) {
      if (!rc.encode(0, s->freq, mc->summFreq)) return false;
      m_foundState = s;
      update1First();
      return true;
    }
    m_prevSuccess = 0;
    uint32_t sum = s->freq;
    for (unsigned i = mc->numStats; i; --i) {
      ++s;
      if (s->symbol == symbol) {
        if (!rc.encode(sum, s->freq, mc->summFreq)) return false;
        m_foundState = s;
        update1();
        return true;
      }
      sum += s->freq;
    }
    if (mc->summFreq <= sum || !rc.encode(sum, mc->summFreq - sum, mc->summFreq)) return false;
    State* p = stats(mc);
    for (unsigned i = 0; i <= mc->numStats; ++i) m_charMask[p[i].symbol] = m_escCount;
    numMasked = mc->numStats;
  } else {
    uint16_t* prob = binSumm();
    State* s = ppmd::oneState(mc);
    uint32_t p = *prob;
    if (!kRev1) m_bSumm = p;
    // Moves the probability by about 1/128. Type rules with p = 11520: (11520 + 16) >> 7 = 90, so
    // a miss gives 11430 and a hit 11558. The value stays strictly between 0 and 16384, so neither
    // outcome gets a zero share.
    uint32_t updated = p - ((p + (kRev1 ? 32 : 16)) >> 7);
    if (s->symbol == symbol) {
      rc.encodeBit(p, false);
      *prob = static_cast<uint16_t>(updated + 128);
      m_foundState = s;
      updateBin();
      return true;
    }
    rc.encodeBit(p, true);
    *prob = static_cast<uint16_t>(updated);
    if (kRev1) m_initEsc = m_escEstimate[updated >> 10];
    m_charMask[s->symbol] = m_escCount;
    numMasked = 0;
    m_prevSuccess = 0;
  }
  for (;;) {
    // Escaping from order 0 is the end mark; a byte always stops before.
    if (!toUnmaskedSuffix(numMasked)) return symbol < 0 || symbol > 255;
    mc = m_minContext;
    uint32_t escFreq;
    ppmd::See* see = makeEscFreq(numMasked, &escFreq);
    State* s = stats(mc);
    State* found = nullptr;
    uint32_t sum = 0, low = 0;
    const uint8_t esc = m_escCount;
    for (unsigned i = 0; i <= mc->numStats; ++i, ++s) {
      // Masked states add nothing; counted without a branch on the mask.
      uint8_t sym = s->symbol;
      uint32_t keep = 0u - static_cast<uint32_t>(m_charMask[sym] != esc);
      if (sym == symbol) {
        low = sum;
        found = s;
      }
      sum += s->freq & keep;
      m_charMask[sym] = esc;
    }
    if (found) {
      if (!rc.encode(low, found->freq, sum + escFreq)) return false;
      seeUpdate(see);
      m_foundState = found;
      update2();
      return true;
    }
    if (!rc.encode(sum, escFreq, sum + escFreq)) return false;
    see->summ = static_cast<uint16_t>(see->summ + sum + escFreq);
    numMasked = mc->numStats;
  }
}

template <class R>
int PpmdModelT<R>::decodeSymbol(PpmdRangeDecoder& rc) {
  Context* mc = m_minContext;
  unsigned numMasked;
  if (mc->numStats != 0) {
    State* s = stats(mc);
    uint32_t count;
    if (!rc.threshold(mc->summFreq, &count)) return -2;
    uint32_t hi = s->freq;
    if (count < hi) {
      rc.decode(0, hi);
      m_foundState = s;
      // Read before the update, because a rescale or a model restart can leave another symbol at
      // s.
      int sym = s->symbol;
      update1First();
      return sym;
    }
    m_prevSuccess = 0;
    for (unsigned i = mc->numStats; i; --i) {
      ++s;
      hi += s->freq;
      if (hi > count) {
        rc.decode(hi - s->freq, s->freq);
        m_foundState = s;
        int sym = s->symbol;
        update1();
        return sym;
      }
    }
    if (mc->summFreq <= hi) return -2;
    rc.decode(hi, mc->summFreq - hi);
    State* p = stats(mc);
    for (unsigned i = 0; i <= mc->numStats; ++i) m_charMask[p[i].symbol] = m_escCount;
    numMasked = mc->numStats;
  } else {
    uint16_t* prob = binSumm();
    uint32_t p = *prob;
    if (!kRev1) m_bSumm = p;
    uint32_t updated = p - ((p + (kRev1 ? 32 : 16)) >> 7);
    if (!rc.decodeBit(p)) {
      *prob = static_cast<uint16_t>(updated + 128);
      m_foundState = ppmd::oneState(mc);
      int sym = m_foundState->symbol;
      updateBin();
      return sym;
    }
    *prob = static_cast<uint16_t>(updated);
    if (kRev1) m_initEsc = m_escEstimate[updated >> 10];
    m_charMask[ppmd::oneState(mc)->symbol] = m_escCount;
    numMasked = 0;
    m_prevSuccess = 0;
  }
  State* ps[256];
  for (;;) {
    if (!toUnmaskedSuffix(numMasked)) return -1;
    mc = m_minContext;
    uint32_t escFreq;
    ppmd::See* see = makeEscFreq(numMasked, &escFreq);
    State* s = stats(mc);
    unsigned n = 0;
    uint32_t sum = 0;
    const uint8_t esc = m_escCount;
    for (unsigned i = 0; i <= mc->numStats; ++i, ++s) {
      uint8_t sym = s->symbol;
      unsigned keep = m_charMask[sym] != esc;
      sum += s->freq & (0u - keep);
      // Stored in any case, but n advances only for an unmasked state, so a masked one is
      // overwritten by the next.
      ps[n] = s;
      n += keep;
      m_charMask[sym] = esc;
    }
    uint32_t count;
    if (!rc.threshold(sum + escFreq, &count)) return -2;
    if (count < sum) {
      uint32_t hi = 0;
      unsigned k = 0;
      while ((hi += ps[k]->freq) <= count) ++k;
      s = ps[k];
      rc.decode(hi - s->freq, s->freq);
      seeUpdate(see);
      m_foundState = s;
      int sym = s->symbol;
      update2();
      return sym;
    }
    rc.decode(sum, escFreq);
    see->summ = static_cast<uint16_t>(see->summ + sum + escFreq);
    numMasked = mc->numStats;
  }
}

}  // namespace varnok
