// ChaCha20's eight-lane AVX2 code against the one-block portable code, in both
// counter layouts, with keys, nonces, starting counters (near the 32-bit wrap
// when the input asks) and piece sizes taken from the input; Poly1305's vector
// path against its scalar one over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/chacha20.h"
#include "crypto/poly1305.h"
#include "fuzz_util.h"

namespace {

std::vector<uint8_t> run(bool ext, bool wide, size_t keyLen, const uint8_t* key,
                         const uint8_t* nonce, uint64_t counter, const uint8_t* text, size_t len,
                         size_t piece) {
  varnok::ChaCha20 c;
  if (!c.setKey(key, keyLen, ext)) fuzz::fail("key refused");
  if (wide) {
    c.setNonce64(nonce, counter);
  } else {
    c.setNonce(nonce, static_cast<uint32_t>(counter));
  }
  std::vector<uint8_t> out(len);
  for (size_t off = 0; off < len; off += piece) {
    const size_t n = len - off < piece ? len - off : piece;
    c.crypt(text + off, out.data() + off, n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const bool wide = (sel & 1) != 0;
  const size_t keyLen = (sel & 2) ? 16 : 32;
  const size_t piece = 1 + in.take() * 7;
  if (in.size() < 32 + 12 + 8) return 0;
  const uint8_t* key = in.data();
  const uint8_t* nonce = key + 32;
  uint64_t counter;
  std::memcpy(&counter, nonce + 12, 8);
  // Start a few blocks below the low word's wrap, where the vector code hands over.
  if (sel & 4) counter = (counter & 0xFFFFFFFF00000000ULL) | (0xFFFFFFFFu - (counter & 15));
  const uint8_t* text = nonce + 20;
  const size_t len = in.size() - 52;
  const auto fast = run(true, wide, keyLen, key, nonce, counter, text, len, piece);
  if (fast != run(false, wide, keyLen, key, nonce, counter, text, len, piece)) {
    fuzz::fail("ChaCha20 paths differ");
  }
  uint8_t tagFast[16], tagRef[16];
  varnok::_vnPoly1305 a, b;
  a.init(key, true);
  b.init(key, false);
  for (size_t off = 0; off < len; off += piece) {
    const size_t n = len - off < piece ? len - off : piece;
    a.update(text + off, n);
    b.update(text + off, n);
  }
  a.final(tagFast);
  b.final(tagRef);
  if (std::memcmp(tagFast, tagRef, 16) != 0) fuzz::fail("Poly1305 paths differ");
  return 0;
}
