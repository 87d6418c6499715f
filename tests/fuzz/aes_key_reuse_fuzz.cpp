// One AES cipher object kept over a run of one-shot calls (which keeps the key
// schedule and the GCM hash key while the key stays the same) against a fresh
// object per call. The input chooses each call's key (one of two keys that
// differ in one byte, or a prefix of either), key length, mode (GCM or CBC),
// direction and text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/sym_settings.h"
#include "fuzz_util.h"

namespace {

using namespace varnok;

void configure(_vnSymSettings& s, const uint8_t* key, uint32_t keyLen, int bits, int mode,
               const uint8_t iv[12]) {
  s.m_cipherMode = mode;
  s.m_paddingScheme = 0;
  s.m_keyLength = bits;
  s.m_key.append(key, keyLen);
  s.setIvBytes(iv, 12);
}

bool same(const DataBuffer& a, const DataBuffer& b) {
  return a.getSize() == b.getSize() &&
         (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  if (in.size() < 32 + 12) return 0;
  uint8_t keys[2][32];
  std::memcpy(keys[0], in.data(), 32);
  std::memcpy(keys[1], in.data(), 32);
  uint8_t iv[12];
  std::memcpy(iv, in.data() + 32, 12);
  for (int i = 0; i < 44; ++i) in.take();
  keys[1][in.take() % 32] ^= static_cast<uint8_t>(1 | in.take());
  auto kept = _vnCrypt::createCrypt(kCipherAes);
  LogNull log;
  static const int kBits[] = {128, 192, 256};
  for (int call = 0; call < 8 && in.size() > 0; ++call) {
    const uint8_t sel = in.take();
    const uint8_t* key = keys[sel & 1];
    const int bits = kBits[(sel >> 1) % 3];
    const uint32_t keyLen = (sel & 8) ? 1 + in.take() % 32 : static_cast<uint32_t>(bits / 8);
    const int mode = (sel & 16) ? kModeCbc : kModeGcm;
    const bool enc = (sel & 32) != 0 || mode == kModeGcm;
    const uint32_t textLen = in.take() * 4u;
    const uint32_t n = textLen < in.size() ? textLen : in.size();
    DataBuffer text;
    text.append(in.data(), n);
    for (uint32_t i = 0; i < n; ++i) in.take();
    _vnSymSettings a, b;
    configure(a, key, keyLen, bits, mode, iv);
    configure(b, key, keyLen, bits, mode, iv);
    auto fresh = _vnCrypt::createCrypt(kCipherAes);
    DataBuffer outKept, outFresh;
    const bool okKept =
        enc ? kept->encryptAll(a, text, outKept, log) : kept->decryptAll(a, text, outKept, log);
    const bool okFresh =
        enc ? fresh->encryptAll(b, text, outFresh, log) : fresh->decryptAll(b, text, outFresh, log);
    if (okKept != okFresh) fuzz::fail("kept and fresh objects disagree on success");
    if (!same(outKept, outFresh)) fuzz::fail("kept and fresh objects give different output");
    if (!same(a.m_authTag, b.m_authTag)) fuzz::fail("kept and fresh objects give different tags");
    if (mode == kModeGcm && okKept) {
      // The kept object decrypts what it made, under the tag it gave.
      DataBuffer back;
      if (!kept->decryptAll(a, outKept, back, log) || !same(back, text)) {
        fuzz::fail("kept object does not decrypt its own GCM output");
      }
    }
  }
  return 0;
}
