// The probability model that the LZMA encoder and decoder share: 11-bit
// probabilities for the match/literal decisions, the repeat-match choices,
// the length coders, the distance slots and their footers, and the state
// machine over the last few packet kinds.
#pragma once

#include <cstdint>

#define VN_LZMA_INLINE inline __attribute__((always_inline))

namespace varnok::lzma {

constexpr uint32_t kTopValue = 1u << 24;
constexpr int kNumBitModelTotalBits = 11;
constexpr uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
constexpr int kNumMoveBits = 5;
constexpr uint16_t kProbInit = kBitModelTotal / 2;

constexpr int kNumStates = 12;
constexpr int kNumLitStates = 7;
constexpr int kNumPosBitsMax = 4;
constexpr int kNumReps = 4;

constexpr uint32_t kMatchMinLen = 2;
constexpr uint32_t kMatchMaxLen = 273;
constexpr int kLenLowBits = 3;
constexpr int kLenMidBits = 3;
constexpr int kLenHighBits = 8;
constexpr uint32_t kLenLowSymbols = 1u << kLenLowBits;
constexpr uint32_t kLenMidSymbols = 1u << kLenMidBits;
constexpr uint32_t kLenSymbolsTotal = kLenLowSymbols + kLenMidSymbols + (1u << kLenHighBits);

constexpr int kNumLenToPosStates = 4;
constexpr int kNumPosSlotBits = 6;
constexpr uint32_t kStartPosModelIndex = 4;
constexpr uint32_t kEndPosModelIndex = 14;
constexpr uint32_t kNumFullDistances = 1u << (kEndPosModelIndex >> 1);
constexpr int kNumAlignBits = 4;
constexpr uint32_t kAlignTableSize = 1u << kNumAlignBits;
constexpr uint32_t kAlignMask = kAlignTableSize - 1;

constexpr uint32_t kLiteralCoderSize = 0x300;
// A distance field of all ones marks the end of the stream.
constexpr uint32_t kEndMarkerDistance = 0xFFFFFFFFu;

struct LenProbs {
  uint16_t choice;
  uint16_t choice2;
  uint16_t low[1 << kNumPosBitsMax][kLenLowSymbols];
  uint16_t mid[1 << kNumPosBitsMax][kLenMidSymbols];
  uint16_t high[1 << kLenHighBits];
};

// Every probability except the literal coders (1846 entries).
struct Model {
  uint16_t isMatch[kNumStates][1 << kNumPosBitsMax];
  uint16_t isRep[kNumStates];
  uint16_t isRepG0[kNumStates];
  uint16_t isRepG1[kNumStates];
  uint16_t isRepG2[kNumStates];
  uint16_t isRep0Long[kNumStates][1 << kNumPosBitsMax];
  uint16_t posSlot[kNumLenToPosStates][1 << kNumPosSlotBits];
  // Footer bits of the slots 4 to 13, reverse bit trees side by side.
  uint16_t specPos[kNumFullDistances - kEndPosModelIndex];
  uint16_t align[kAlignTableSize];
  LenProbs len;
  LenProbs repLen;

  void reset() {
    uint16_t* p = &isMatch[0][0];
    for (size_t i = 0; i < sizeof(Model) / sizeof(uint16_t); ++i) p[i] = kProbInit;
  }
};
static_assert(sizeof(Model) == 1846 * sizeof(uint16_t), "model layout");

// The next state after a literal, a match, a repeat match and a one-byte
// repeat of the last distance.
constexpr uint8_t kLiteralNextStates[kNumStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint8_t kMatchNextStates[kNumStates] = {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
constexpr uint8_t kRepNextStates[kNumStates] = {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11};
constexpr uint8_t kShortRepNextStates[kNumStates] = {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11};

VN_LZMA_INLINE bool isLiteralState(uint32_t state) {
  return state < kNumLitStates;
}

// The length (minus 2) picks one of four distance-slot coders.
VN_LZMA_INLINE uint32_t lenToPosState(uint32_t len) {
  return len < kNumLenToPosStates ? len : kNumLenToPosStates - 1;
}

// Slot of a distance: its top two bits and its bit length.
VN_LZMA_INLINE uint32_t posSlotOf(uint32_t dist) {
  if (dist < 4) return dist;
  uint32_t n = 31u - static_cast<uint32_t>(__builtin_clz(dist));
  return (n << 1) | ((dist >> (n - 1)) & 1u);
}

// Properties byte and dictionary size of a stream.
struct LzmaProps {
  uint32_t lc = 3;
  uint32_t lp = 0;
  uint32_t pb = 2;
  uint32_t dictSize = 1u << 24;

  // False for a first byte of 225 or more.
  bool decode(const unsigned char bytes[5]);
  void encode(unsigned char bytes[5]) const;
};

inline bool LzmaProps::decode(const unsigned char bytes[5]) {
  uint32_t d = bytes[0];
  if (d >= 9 * 5 * 5) return false;
  lc = d % 9;
  d /= 9;
  lp = d % 5;
  pb = d / 5;
  dictSize = static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
             static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
  return true;
}

inline void LzmaProps::encode(unsigned char bytes[5]) const {
  bytes[0] = static_cast<unsigned char>((pb * 5 + lp) * 9 + lc);
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<unsigned char>(dictSize >> (8 * i));
}

}  // namespace varnok::lzma
