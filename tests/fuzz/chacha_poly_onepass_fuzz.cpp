// The one-pass ChaCha20-Poly1305 step against its parts. First the kernel
// alone: from an accumulator and r taken from the input (top limb up to its
// bound of 4), avx2BlocksMac must give the key stream of avx2Blocks and the
// Poly1305 state of the C form blocks64 over the same bytes. Then the
// object-level cryptAndMac, in input-chosen pieces after input-chosen
// heads, either direction, in place or not, in TLS's form and in SSH's
// (64-bit counter, the MAC first over bytes before the ciphertext), against
// the portable cipher and authenticator run one after the other.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/chacha20.h"
#include "crypto/cpu_ext.h"
#include "crypto/poly1305.h"
#include "fuzz_util.h"

namespace {

using varnok::ChaCha20;
using varnok::_vnPoly1305;
namespace pd = varnok::poly1305_detail;
namespace cd = varnok::chacha_detail;

uint64_t le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void kernelAlone(const uint8_t* seed, const uint8_t* text, size_t len) {
  const size_t blocks = 8 * (len / 512);
  if (blocks == 0) return;
  uint32_t a[16], b[16];
  std::memcpy(a, seed, 64);
  std::memcpy(b, seed, 64);
  pd::Limbs64 fast, ref;
  fast.h[0] = le64(seed + 64);
  fast.h[1] = le64(seed + 72);
  fast.h[2] = seed[80] % 5;
  fast.r[0] = le64(seed + 81) & 0x0ffffffc0fffffffULL;
  fast.r[1] = le64(seed + 89) & 0x0ffffffc0ffffffcULL;
  fast.r[2] = fast.r[1] + (fast.r[1] >> 2);
  ref = fast;
  std::vector<uint8_t> outFast(512 * (blocks / 8)), outRef(outFast.size());
  cd::avx2BlocksMac(a, text, outFast.data(), blocks, fast, text);
  cd::avx2Blocks(b, text, outRef.data(), blocks, false);
  pd::blocks64(ref, text, 4 * blocks);
  if (outFast != outRef || std::memcmp(a, b, sizeof a) != 0) fuzz::fail("key streams differ");
  if (std::memcmp(fast.h, ref.h, sizeof fast.h) != 0) fuzz::fail("Poly1305 states differ");
}

// The first `lead` bytes of text are the authenticated bytes before the
// ciphertext (SSH's form: the encrypted length; none for TLS's); the cipher
// runs over the rest. wide: the 64-bit counter.
std::vector<uint8_t> run(bool fast, bool encrypting, bool inPlace, bool wide, const uint8_t* key,
                         const uint8_t* nonce, uint64_t counter, size_t macHead, size_t textHead,
                         size_t lead, const uint8_t* text, size_t len, size_t piece,
                         uint8_t tag[16]) {
  ChaCha20 c;
  if (!c.setKey(key, 32, fast)) fuzz::fail("key refused");
  if (wide)
    c.setNonce64(nonce, counter);
  else
    c.setNonce(nonce, static_cast<uint32_t>(counter));
  std::vector<uint8_t> skip(textHead);
  c.crypt(skip.data(), skip.data(), skip.size());
  _vnPoly1305 mac;
  mac.init(key, fast);
  mac.update(text, macHead < len ? macHead : len);
  std::vector<uint8_t> buf(text, text + len), out(buf);
  uint8_t* dst = inPlace ? buf.data() : out.data();
  // The head is taken by the first piece only.
  for (size_t off = lead, first = 1; off < len; off += piece, first = 0) {
    const size_t n = len - off < piece ? len - off : piece;
    const size_t headLen = first ? lead : 0;
    if (fast) {
      c.cryptAndMac(buf.data() + off, dst + off, n, mac, encrypting, headLen);
    } else {
      mac.update((encrypting ? dst : buf.data()) + off - headLen, headLen);
      if (!encrypting) mac.update(buf.data() + off, n);
      c.crypt(buf.data() + off, dst + off, n);
      if (encrypting) mac.update(dst + off, n);
    }
  }
  mac.final(tag);
  return inPlace ? buf : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const size_t macHead = in.take() % 40;
  const size_t textHead = in.take() % 140;
  const size_t piece = 1 + static_cast<size_t>(in.take()) * 64 + in.take();
  const uint8_t leadSel = in.take();
  if (in.size() < 97) return 0;
  const uint8_t* seed = in.data();
  const uint8_t* text = seed + 97;
  const size_t len = in.size() - 97;
  if (varnok::cpu::hasAvx2() && varnok::cpu::hasBmi2()) kernelAlone(seed, text, len);

  const bool encrypting = (sel & 1) != 0, inPlace = (sel & 2) != 0, wide = (sel & 8) != 0;
  // Mostly SSH's 4 bytes, or 68 (the first key-stream block apart), else any
  // up to past the one-pass form's limit of 512.
  size_t lead = leadSel < 96 ? 4 : leadSel < 128 ? 68 : leadSel < 160 ? 0 : leadSel * 37 % 601;
  if (!wide && leadSel >= 96) lead = 0;
  if (lead > len) lead = len;
  uint64_t counter;
  std::memcpy(&counter, seed + 32 + 8, 8);
  if (!wide) counter = static_cast<uint32_t>(counter);
  // The low word near its wrap when the input asks.
  if (sel & 4) counter = (counter & ~0xFFFFFFFFull) | (0xFFFFFFFFu - (counter & 63));
  uint8_t tagFast[16], tagRef[16];
  const auto fast = run(true, encrypting, inPlace, wide, seed, seed + 32, counter, macHead,
                        textHead, lead, text, len, piece, tagFast);
  const auto ref = run(false, encrypting, inPlace, wide, seed, seed + 32, counter, macHead,
                       textHead, lead, text, len, piece, tagRef);
  if (fast != ref) fuzz::fail("one-pass text differs");
  if (std::memcmp(tagFast, tagRef, 16) != 0) fuzz::fail("one-pass tag differs");
  return 0;
}
