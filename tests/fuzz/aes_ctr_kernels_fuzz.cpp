// AES counter mode: both AES-NI encodings (AVX and legacy SSE) against the
// portable bitsliced code, with the key, key length, counter form (128-bit
// or 32-bit), starting counter (near a wrap of its low byte, 32 or 64 bits
// when the input asks) and the piece sizes taken from the input; the pieces
// run in place for one encoding and out of place for the other.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_impl.h"
#include "crypto/cpu_ext.h"
#include "fuzz_util.h"

namespace {

using varnok::AesKey;

void ctr(const AesKey& k, int path, bool wide, uint8_t counter[16], const uint8_t* in, uint8_t* out,
         size_t blocks) {
  if (path == 0) {
    if (wide) {
      k.ctr128(counter, in, out, blocks);
    } else {
      k.ctr32(counter, in, out, blocks);
    }
  } else if (path == 1) {
    varnok::aes_detail::niCtr(k.encRoundKeys(), k.rounds(), counter, wide, in, out, blocks);
  } else {
    varnok::aes_detail::niCtrSse(k.encRoundKeys(), k.rounds(), counter, wide, in, out, blocks);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!varnok::cpu::hasAesNi()) return 0;
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const bool wide = (sel & 1) != 0;
  const size_t keyLen = 16 + 8 * ((sel >> 1) % 3);
  const size_t piece = 1 + in.take() % 40;
  if (in.size() < 32 + 16) return 0;
  const uint8_t* key = in.data();
  uint8_t counter0[16];
  std::memcpy(counter0, key + 32, 16);
  // Near the wraps where the eight-block groups hand over to the slow path.
  if (sel & 8) counter0[15] = static_cast<uint8_t>(0xF8 + (counter0[15] & 7));
  if (sel & 16) std::memset(counter0 + 12, 0xFF, 3);
  if (sel & 32) std::memset(counter0 + 8, 0xFF, 7);
  const uint8_t* text = key + 48;
  const size_t blocks = (in.size() - 48) / 16;
  AesKey ni, port;
  if (!ni.setKey(key, keyLen, true) || !port.setKey(key, keyLen, false)) fuzz::fail("key refused");
  std::vector<uint8_t> want(16 * blocks), got(16 * blocks), inPlace(text, text + 16 * blocks);
  uint8_t cw[16], cg[16], ci[16];
  std::memcpy(cw, counter0, 16);
  std::memcpy(cg, counter0, 16);
  std::memcpy(ci, counter0, 16);
  ctr(port, 0, wide, cw, text, want.data(), blocks);
  for (size_t off = 0; off < blocks; off += piece) {
    const size_t n = blocks - off < piece ? blocks - off : piece;
    ctr(ni, 1, wide, cg, text + 16 * off, got.data() + 16 * off, n);
    ctr(ni, 2, wide, ci, inPlace.data() + 16 * off, inPlace.data() + 16 * off, n);
  }
  if (got != want || inPlace != want) fuzz::fail("AES-CTR paths differ");
  if (std::memcmp(cw, cg, 16) != 0 || std::memcmp(cw, ci, 16) != 0) fuzz::fail("counters differ");
  return 0;
}
