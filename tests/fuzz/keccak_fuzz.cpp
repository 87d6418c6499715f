// The Keccak-f[1600] builds (BMI and portable) against a reference written
// from the step mappings theta, rho, pi, chi and iota with loops, on states
// taken from the input; both builds' multi-block absorb at a rate taken from
// the input; and SHA3 over the input fed in pieces against the reference sponge.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/sha3.h"
#include "fuzz_util.h"

namespace {

uint64_t rotl(uint64_t v, unsigned n) {
  n %= 64;
  return n == 0 ? v : (v << n) | (v >> (64 - n));
}

// Round constant bit j of round i from the degree-8 LFSR.
uint64_t roundConstant(int round) {
  uint64_t rc = 0;
  for (int j = 0; j <= 6; ++j) {
    int t = j + 7 * round;
    uint8_t r = 1;
    for (int k = 0; k < t % 255; ++k) {
      r = static_cast<uint8_t>((r << 1) ^ ((r & 0x80) ? 0x71 : 0));
    }
    if (r & 1) rc |= 1ULL << ((1 << j) - 1);
  }
  return rc;
}

void reference(uint64_t s[25]) {
  auto at = [&](int x, int y) -> uint64_t& { return s[x + 5 * y]; };
  for (int round = 0; round < 24; ++round) {
    uint64_t c[5], d[5];
    for (int x = 0; x < 5; ++x) c[x] = at(x, 0) ^ at(x, 1) ^ at(x, 2) ^ at(x, 3) ^ at(x, 4);
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
    for (int i = 0; i < 25; ++i) s[i] ^= d[i % 5];
    // rho: offsets from walking (x, y) -> (y, 2x + 3y).
    int x = 1, y = 0;
    for (int t = 0; t < 24; ++t) {
      at(x, y) = rotl(at(x, y), static_cast<unsigned>((t + 1) * (t + 2) / 2));
      const int nx = y, ny = (2 * x + 3 * y) % 5;
      x = nx;
      y = ny;
    }
    uint64_t b[25];
    for (int i = 0; i < 25; ++i) {
      const int px = i % 5, py = i / 5;
      // pi: A'[x, y] = A[x + 3y, x]
      b[i] = s[(px + 3 * py) % 5 + 5 * px];
    }
    for (int yy = 0; yy < 5; ++yy) {
      for (int xx = 0; xx < 5; ++xx) {
        s[xx + 5 * yy] = b[xx + 5 * yy] ^ (~b[(xx + 1) % 5 + 5 * yy] & b[(xx + 2) % 5 + 5 * yy]);
      }
    }
    s[0] ^= roundConstant(round);
  }
}

void referenceSha3(size_t digestLen, const uint8_t* data, size_t len, uint8_t* out) {
  const size_t rate = 200 - 2 * digestLen;
  uint64_t s[25] = {};
  uint8_t block[200];
  size_t off = 0;
  for (bool last = false; !last;) {
    const size_t take = len - off < rate ? len - off : rate;
    std::memset(block, 0, rate);
    std::memcpy(block, data + off, take);
    off += take;
    if (take < rate) {
      block[take] = 0x06;
      block[rate - 1] |= 0x80;
      last = true;
    }
    for (size_t i = 0; i < rate / 8; ++i) {
      uint64_t lane = 0;
      for (int k = 7; k >= 0; --k) lane = (lane << 8) | block[8 * i + k];
      s[i] ^= lane;
    }
    reference(s);
  }
  for (size_t i = 0; i < digestLen; ++i) out[i] = static_cast<uint8_t>(s[i / 8] >> (8 * (i % 8)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const size_t piece = 1 + in.take() * 5;
  uint64_t a[25] = {}, b[25], c[25];
  std::memcpy(a, in.data(), in.size() < sizeof a ? in.size() : sizeof a);
  std::memcpy(b, a, sizeof a);
  std::memcpy(c, a, sizeof a);
  reference(a);
  varnok::sha3_detail::permutePortable(b);
  if (std::memcmp(a, b, sizeof a) != 0) fuzz::fail("portable permutation differs");
  if (varnok::cpu::hasBmi1() && varnok::cpu::hasBmi2()) {
    varnok::sha3_detail::permuteBmi(c);
    if (std::memcmp(a, c, sizeof a) != 0) fuzz::fail("BMI permutation differs");
  }
  // Absorb: the rest of the input as whole blocks of 1..25 lanes.
  const size_t rateLanes = 1 + (sel >> 2) % 25;
  const size_t blocks = in.size() / (8 * rateLanes);
  uint64_t want[25], got[25];
  std::memcpy(want, a, sizeof a);
  for (size_t k = 0; k < blocks; ++k) {
    for (size_t i = 0; i < rateLanes; ++i) {
      uint64_t lane = 0;
      for (int j = 7; j >= 0; --j) lane = (lane << 8) | in.data()[8 * (k * rateLanes + i) + j];
      want[i] ^= lane;
    }
    reference(want);
  }
  std::memcpy(got, a, sizeof a);
  varnok::sha3_detail::absorbPortable(got, in.data(), blocks, rateLanes);
  if (std::memcmp(want, got, sizeof want) != 0) fuzz::fail("portable absorb differs");
  if (varnok::cpu::hasBmi1() && varnok::cpu::hasBmi2()) {
    std::memcpy(got, a, sizeof a);
    varnok::sha3_detail::absorbBmi(got, in.data(), blocks, rateLanes);
    if (std::memcmp(want, got, sizeof want) != 0) fuzz::fail("BMI absorb differs");
  }
  const size_t lens[4] = {28, 32, 48, 64};
  const size_t digestLen = lens[sel & 3];
  varnok::_vnSha3 h(digestLen);
  for (size_t off = 0; off < in.size(); off += piece) {
    h.update(in.data() + off, in.size() - off < piece ? in.size() - off : piece);
  }
  uint8_t digest[64], expected[64];
  h.final(digest);
  referenceSha3(digestLen, in.data(), in.size(), expected);
  if (std::memcmp(digest, expected, digestLen) != 0)
    fuzz::fail("SHA3 differs from the reference sponge");
  return 0;
}
