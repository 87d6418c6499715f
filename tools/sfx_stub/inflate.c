/* Raw deflate decoder: stored, fixed and dynamic blocks. Codes are decoded
   bit by bit against canonical code counts, which keeps the program small;
   the stub's chunks are at most a megabyte, so speed matters little. */
#include "inflate.h"

enum { kMaxBits = 15, kLitCodes = 288, kDistCodes = 30 };

typedef struct {
  const unsigned char* in;
  size_t inLen, inPos;
  unsigned acc;
  int accBits;
  unsigned char* out;
  size_t outCap, outPos;
  int bad;
} Reader;

typedef struct {
  short count[kMaxBits + 1]; /* codes of each length */
  short symbol[kLitCodes];   /* symbols ordered by code */
} Code;

static unsigned take(Reader* r, int n) {
  while (r->accBits < n) {
    if (r->inPos >= r->inLen) {
      r->bad = 1;
      return 0;
    }
    r->acc |= (unsigned)r->in[r->inPos++] << r->accBits;
    r->accBits += 8;
  }
  unsigned v = r->acc & ((1u << n) - 1u);
  r->acc >>= n;
  r->accBits -= n;
  return v;
}

/* Builds the canonical code for the lengths; -1 when over-subscribed. */
static int build(Code* c, const unsigned char* lengths, int n) {
  short next[kMaxBits + 1];
  for (int i = 0; i <= kMaxBits; i++) c->count[i] = 0;
  for (int i = 0; i < n; i++) c->count[lengths[i]]++;
  c->count[0] = 0;
  int room = 1;
  for (int len = 1; len <= kMaxBits; len++) {
    room = room * 2 - c->count[len];
    if (room < 0) return -1;
  }
  next[1] = 0;
  for (int len = 1; len < kMaxBits; len++) next[len + 1] = (short)(next[len] + c->count[len]);
  for (int i = 0; i < n; i++)
    if (lengths[i]) c->symbol[next[lengths[i]]++] = (short)i;
  return 0;
}

static int decode(Reader* r, const Code* c) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; len++) {
    code |= (int)take(r, 1);
    if (r->bad) return -1;
    int n = c->count[len];
    if (code - first < n) return c->symbol[index + code - first];
    index += n;
    first = (first + n) << 1;
    code <<= 1;
  }
  r->bad = 1;
  return -1;
}

static const short kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const unsigned char kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const unsigned short kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                             17,   25,   33,   49,   65,   97,    129,   193,
                                             257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577};
static const unsigned char kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static int codes(Reader* r, const Code* lit, const Code* dist) {
  for (;;) {
    int sym = decode(r, lit);
    if (sym < 0) return -1;
    if (sym < 256) {
      if (r->outPos >= r->outCap) return -1;
      r->out[r->outPos++] = (unsigned char)sym;
      continue;
    }
    if (sym == 256) return 0;
    sym -= 257;
    if (sym >= 29) return -1;
    size_t len = (size_t)kLenBase[sym] + take(r, kLenExtra[sym]);
    int d = decode(r, dist);
    if (d < 0 || d >= kDistCodes) return -1;
    size_t back = (size_t)kDistBase[d] + take(r, kDistExtra[d]);
    if (r->bad || back > r->outPos || len > r->outCap - r->outPos) return -1;
    for (size_t i = 0; i < len; i++, r->outPos++) r->out[r->outPos] = r->out[r->outPos - back];
  }
}

static int stored(Reader* r) {
  r->acc = 0;
  r->accBits = 0;
  if (r->inLen - r->inPos < 4) return -1;
  const unsigned char* p = r->in + r->inPos;
  unsigned len = p[0] | (unsigned)p[1] << 8;
  unsigned nlen = p[2] | (unsigned)p[3] << 8;
  if ((len ^ 0xffffu) != nlen) return -1;
  r->inPos += 4;
  if (r->inLen - r->inPos < len || r->outCap - r->outPos < len) return -1;
  for (unsigned i = 0; i < len; i++) r->out[r->outPos++] = r->in[r->inPos++];
  return 0;
}

static int fixed(Reader* r) {
  static Code lit, dist;
  static int ready;
  if (!ready) {
    unsigned char l[kLitCodes];
    int i = 0;
    for (; i < 144; i++) l[i] = 8;
    for (; i < 256; i++) l[i] = 9;
    for (; i < 280; i++) l[i] = 7;
    for (; i < kLitCodes; i++) l[i] = 8;
    build(&lit, l, kLitCodes);
    for (i = 0; i < kDistCodes; i++) l[i] = 5;
    build(&dist, l, kDistCodes);
    ready = 1;
  }
  return codes(r, &lit, &dist);
}

static int dynamic(Reader* r) {
  static const unsigned char order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  unsigned char lengths[kLitCodes + kDistCodes];
  Code lit, dist;
  int nlit = (int)take(r, 5) + 257, ndist = (int)take(r, 5) + 1, nclen = (int)take(r, 4) + 4;
  if (r->bad || nlit > 286 || ndist > kDistCodes) return -1;
  for (int i = 0; i < 19; i++) lengths[order[i]] = i < nclen ? (unsigned char)take(r, 3) : 0;
  if (r->bad || build(&lit, lengths, 19) != 0) return -1;
  for (int i = 0; i < nlit + ndist;) {
    int sym = decode(r, &lit);
    if (sym < 0) return -1;
    if (sym < 16) {
      lengths[i++] = (unsigned char)sym;
      continue;
    }
    unsigned char value = 0;
    int repeat;
    if (sym == 16) {
      if (i == 0) return -1;
      value = lengths[i - 1];
      repeat = 3 + (int)take(r, 2);
    } else if (sym == 17) {
      repeat = 3 + (int)take(r, 3);
    } else {
      repeat = 11 + (int)take(r, 7);
    }
    if (r->bad || i + repeat > nlit + ndist) return -1;
    while (repeat--) lengths[i++] = value;
  }
  if (lengths[256] == 0) return -1;
  if (build(&lit, lengths, nlit) != 0 || build(&dist, lengths + nlit, ndist) != 0) return -1;
  return codes(r, &lit, &dist);
}

long sfx_inflate(const unsigned char* in, size_t inLen, unsigned char* out, size_t outCap) {
  Reader r = {in, inLen, 0, 0, 0, out, outCap, 0, 0};
  int last;
  do {
    last = (int)take(&r, 1);
    int type = (int)take(&r, 2);
    if (r.bad) return -1;
    int rc = type == 0 ? stored(&r) : type == 1 ? fixed(&r) : type == 2 ? dynamic(&r) : -1;
    if (rc != 0 || r.bad) return -1;
  } while (!last);
  return (long)r.outPos;
}
