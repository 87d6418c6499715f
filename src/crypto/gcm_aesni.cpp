// GCM over AES-NI and PCLMULQDQ in one pass: the AES rounds of eight counter
// blocks are interleaved with the carry-less multiplies of eight ciphertext
// blocks (the previous group when encrypting, the current one when
// decrypting), so the AES and multiply units work side by side. The eight
// products are summed before one reduction, and each uses three multiplies
// (Karatsuba) in place of four.
#include <immintrin.h>

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/gcm_impl.h"

#define VN_UNROLL8 _Pragma("GCC unroll 8")

namespace varnok::gcm_detail {

using ghash_detail::U128;

namespace sse_form {
#define VN_GCMNI __attribute__((target("aes,pclmul,sse4.1,ssse3")))
#include "crypto/gcm_aesni_body.h"
#undef VN_GCMNI
}  // namespace sse_form

namespace avx_form {
#define VN_GCMNI __attribute__((target("avx,aes,pclmul,sse4.1,ssse3")))
#include "crypto/gcm_aesni_body.h"
#undef VN_GCMNI
}  // namespace avx_form

size_t aesniClmulGroupsSse(const uint8_t* rk, int rounds, const U128 powers[8], U128& y,
                           uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks,
                           bool encrypting) {
  return sse_form::groups(rk, rounds, powers, y, counter, in, out, blocks, encrypting);
}

size_t aesniClmulGroups(const uint8_t* rk, int rounds, const U128 powers[8], U128& y,
                        uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks,
                        bool encrypting) {
  if (cpu::hasAvx()) {
    return avx_form::groups(rk, rounds, powers, y, counter, in, out, blocks, encrypting);
  }
  return aesniClmulGroupsSse(rk, rounds, powers, y, counter, in, out, blocks, encrypting);
}

}  // namespace varnok::gcm_detail
