// The one-pass AES-NI/PCLMULQDQ GCM kernel (either encoding) against the portable counter mode
// and GHASH, on keys, counters (the 32-bit wrap included), hash keys and data
// taken from the input; then the whole GCM run, in pieces the input chooses,
// on both paths. Without AES-NI or PCLMULQDQ only the portable run is made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/aes.h"
#include "crypto/cpu_ext.h"
#include "crypto/gcm.h"
#include "crypto/gcm_impl.h"
#include "crypto/ghash.h"
#include "fuzz_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Kernel = size_t (*)(const uint8_t*, int, const varnok::ghash_detail::U128*,
                          varnok::ghash_detail::U128&, uint8_t*, const uint8_t*, uint8_t*, size_t,
                          bool);

void kernelAgainstPortable(Kernel kernel, size_t keyLen, bool enc, const uint8_t* key,
                           const uint8_t* counter, const uint8_t* h, const uint8_t* data,
                           size_t blocks) {
  varnok::AesKey fastKey, refKey;
  if (!fastKey.setKey(key, keyLen, true) || !refKey.setKey(key, keyLen, false)) {
    fuzz::fail("key refused");
  }
  uint8_t ctrFast[16], ctrRef[16];
  std::memcpy(ctrFast, counter, 16);
  std::memcpy(ctrRef, counter, 16);
  varnok::Ghash gFast, gRef;
  gFast.init(h, true);
  gRef.init(h, false);
  Bytes fast(data, data + 16 * blocks), ref(16 * blocks);
  if (!enc) gRef.blocks(data, blocks);
  refKey.ctr32(ctrRef, data, ref.data(), blocks);
  if (enc) gRef.blocks(ref.data(), blocks);
  const size_t done = kernel(fastKey.encRoundKeys(), fastKey.rounds(), gFast.powers(),
                             gFast.state(), ctrFast, fast.data(), fast.data(), blocks, enc);
  if (done != blocks - blocks % 8) fuzz::fail("groups done");
  // The tail the kernel leaves goes through the separate paths.
  const size_t rest = blocks - done;
  uint8_t* tail = fast.data() + 16 * done;
  if (!enc) gFast.blocks(tail, rest);
  fastKey.ctr32(ctrFast, tail, tail, rest);
  if (enc) gFast.blocks(tail, rest);
  uint8_t dFast[16], dRef[16];
  gFast.digest(dFast);
  gRef.digest(dRef);
  if (fast != ref) fuzz::fail("one-pass output differs");
  if (std::memcmp(ctrFast, ctrRef, 16) != 0) fuzz::fail("one-pass counter differs");
  if (std::memcmp(dFast, dRef, 16) != 0) fuzz::fail("one-pass GHASH differs");
}

Bytes gcmRun(bool ext, size_t keyLen, bool enc, const uint8_t* key, const uint8_t* iv, size_t ivLen,
             const uint8_t* text, size_t len, size_t piece) {
  varnok::AesKey k;
  varnok::GcmCore g;
  if (!k.setKey(key, keyLen, ext) || !g.startAes(k, iv, ivLen, ext)) fuzz::fail("start refused");
  g.aad(iv, ivLen);
  Bytes out(len + 16);
  for (size_t off = 0; off < len; off += piece) {
    const size_t n = len - off < piece ? len - off : piece;
    if (enc) {
      g.encrypt(text + off, out.data() + off, n);
    } else {
      g.decrypt(text + off, out.data() + off, n);
    }
  }
  g.finish(out.data() + len);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const size_t keyLen = 16 + 8 * ((sel & 3) % 3);
  const bool enc = (sel & 4) != 0;
  const size_t piece = 1 + in.take() * 3;
  if (in.size() < keyLen + 32) return 0;
  const uint8_t* key = in.data();
  const uint8_t* counter = key + keyLen;
  const uint8_t* h = counter + 16;
  const uint8_t* text = h + 16;
  const size_t len = in.size() - keyLen - 32;
  const bool fast = varnok::cpu::hasAesNi() && varnok::cpu::hasPclmul();
  if (fast) {
    const Kernel kernel =
        (sel & 16) ? varnok::gcm_detail::aesniClmulGroupsSse : varnok::gcm_detail::aesniClmulGroups;
    kernelAgainstPortable(kernel, keyLen, enc, key, counter, h, text, len / 16);
  }
  // The counter bytes double as an IV: 12 bytes (the usual nonce) or 16 (hashed).
  const size_t ivLen = (sel & 8) ? 16 : 12;
  const Bytes ref = gcmRun(false, keyLen, enc, key, counter, ivLen, text, len, piece);
  if (fast && gcmRun(true, keyLen, enc, key, counter, ivLen, text, len, piece) != ref) {
    fuzz::fail("GCM paths differ");
  }
  return 0;
}
