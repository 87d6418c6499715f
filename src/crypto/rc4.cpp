/*
 * Implements RC4: setKey shuffles the 256-byte state under the key, and crypt XORs data with the
 * key stream that state yields. The state advances across crypt calls, so a message can be
 * processed in pieces, in order, and the same call encrypts and decrypts.
 */
#include "crypto/rc4.h"

#include "crypto/secure_wipe.h"

namespace varnok {

bool Rc4::setKey(const uint8_t* key, size_t keyLen, size_t drop) {
  clear();
  if (key == nullptr || keyLen == 0 || keyLen > 256) return false;
  for (int i = 0; i < 256; ++i) s_[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s_[i] + key[i % keyLen]);
    const uint8_t t = s_[i];
    s_[i] = s_[j];
    s_[j] = t;
  }
  uint8_t discard[256];
  while (drop > 0) {
    const size_t n = drop < sizeof discard ? drop : sizeof discard;
    crypt(discard, discard, n);
    drop -= n;
  }
  secureWipe(discard, sizeof discard);
  return true;
}

void Rc4::crypt(const uint8_t* in, uint8_t* out, size_t len) {
  uint8_t i = i_, j = j_;
  for (size_t n = 0; n < len; ++n) {
    i = static_cast<uint8_t>(i + 1);
    const uint8_t si = s_[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = s_[j];
    s_[i] = sj;
    s_[j] = si;
    // The index wraps at 256: 200 + 100 selects s_[44].
    out[n] = in[n] ^ s_[static_cast<uint8_t>(si + sj)];
  }
  i_ = i;
  j_ = j;
}

void Rc4::clear() {
  secureWipe(s_, sizeof s_);
  i_ = j_ = 0;
}

}  // namespace varnok
