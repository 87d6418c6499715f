// The round structure that SHA-256 and SHA-512 share. The including file
// supplies its word type, sigma functions and round constants.
#pragma once

#define SHA2_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))

// The whole message schedule of one block, with the round constants added,
// ahead of the rounds: the rounds then keep fewer values live.
#define SHA2_SCHEDULE_BLOCK(wk, rounds, LOAD, K, SSIG0, SSIG1)             \
  for (int i = 0; i < 16; ++i) wk[i] = LOAD(i);                            \
  for (int i = 16; i < (rounds); ++i) {                                    \
    wk[i] = SSIG1(wk[i - 2]) + wk[i - 7] + SSIG0(wk[i - 15]) + wk[i - 16]; \
  }                                                                        \
  for (int i = 0; i < (rounds); ++i) wk[i] += K[i];

// Rounds reading a precomputed schedule `wk` (constants included).
#define SHA2_NO_W(i) 0

// Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b, and the b ^ c of a round is the
// a ^ b of the round before: the caller keeps it in `bc`, set to b ^ c
// before the first round of each block.
#define SHA2_ROUND(T, BSIG0, BSIG1, K, a, b, c, d, e, f, g, h, i, W) \
  {                                                                  \
    const T t1 = h + BSIG1(e) + SHA2_CH(e, f, g) + K[i] + (W);       \
    const T ab = a ^ b;                                              \
    d += t1;                                                         \
    h = t1 + BSIG0(a) + ((ab & bc) ^ b);                             \
    bc = ab;                                                         \
  }

// Eight rounds; the names rotate instead of the values.
#define SHA2_EIGHT(R, WF, i)                      \
  R(a, b, c, d, e, f, g, h, (i), WF(i))           \
  R(h, a, b, c, d, e, f, g, (i) + 1, WF((i) + 1)) \
  R(g, h, a, b, c, d, e, f, (i) + 2, WF((i) + 2)) \
  R(f, g, h, a, b, c, d, e, (i) + 3, WF((i) + 3)) \
  R(e, f, g, h, a, b, c, d, (i) + 4, WF((i) + 4)) \
  R(d, e, f, g, h, a, b, c, (i) + 5, WF((i) + 5)) \
  R(c, d, e, f, g, h, a, b, (i) + 6, WF((i) + 6)) \
  R(b, c, d, e, f, g, h, a, (i) + 7, WF((i) + 7))
