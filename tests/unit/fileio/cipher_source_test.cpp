// Encryption from a data source to an output gives the bytes of the one-shot
// form in every mode, for sources smaller and larger than one piece.
#include <gtest/gtest.h>

#include "../crypto/cipher_test_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/sym_settings.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace cipher_test;
using namespace varnok;

namespace {

// The one-shot run and the source run of a case are both configured from the same entry, so they
// can differ only in the way the data is fed.
struct SourceRun {
  int id, bits, mode;
};

// Clearing the key first keeps a second call from appending to the old one. The callers pass 32
// key bytes even for a 128-bit run; r.bits alone sets the key length.
void configure(_vnSymSettings& s, const SourceRun& r, const Bytes& key, const Bytes& iv) {
  s.m_cipherMode = r.mode;
  s.m_keyLength = r.bits;
  s.m_key.clear();
  s.m_key.append(key.data(), static_cast<uint32_t>(key.size()));
  s.setIvBytes(iv.data(), static_cast<uint32_t>(iv.size()));
}

// The tag pointer works in both directions: encryption fills it, decryption reads it, and null
// leaves the tag out altogether.
bool viaSource(const SourceRun& r, const Bytes& key, const Bytes& iv, const Bytes& data,
               bool encrypt, DataBuffer& result, Bytes* tag) {
  auto crypt = _vnCrypt::createCrypt(r.id);
  _vnSymSettings s;
  configure(s, r, key, iv);
  // The expected tag has to be in the settings before the decrypt call, which gets it from nowhere
  // else.
  if (tag != nullptr && !encrypt)
    s.m_authTag.append(tag->data(), static_cast<uint32_t>(tag->size()));
  _vnMemoryDataSource src;
  src.borrowData(data.data(), static_cast<uint32_t>(data.size()));
  OutputDataBuffer out(result);
  _vnIoParams io(nullptr);
  LogNull log;
  const bool ok = encrypt ? crypt->encryptSourceToOutput(s, src, -1, out, io, log)
                          : crypt->decryptSourceToOutput(s, src, -1, out, io, log);
  // The settings are local to this call, so the tag is copied out before they go.
  if (tag != nullptr && encrypt)
    tag->assign(s.m_authTag.getData(), s.m_authTag.getData() + s.m_authTag.getSize());
  return ok;
}

}  // namespace

TEST(CipherSource, SourceToOutputMatchesOneShot) {
  // A fixed seed gives the same keys and data on each run, so a failure can be repeated.
  std::mt19937_64 rng(64000);
  const SourceRun runs[] = {{kCipherAes, 256, kModeCbc}, {kCipherAes, 128, kModeCtr},
                            {kCipherAes, 128, kModeGcm}, {kCipherDes, 168, kModeCbc},
                            {kCipherRc4, 128, kModeCbc}, {kCipherChaCha, 256, kModeCtr}};
  for (const auto& r : runs) {
    for (size_t n : {size_t(0), size_t(1000), size_t(64000), size_t(64001), size_t(200000)}) {
      const Bytes key = randomBytes(rng, 32), iv = randomBytes(rng, 16);
      const Bytes data = randomBytes(rng, n);
      auto crypt = _vnCrypt::createCrypt(r.id);
      _vnSymSettings s;
      configure(s, r, key, iv);
      DataBuffer in, whole;
      in.append(data.data(), static_cast<uint32_t>(n));
      LogNull log;
      ASSERT_TRUE(crypt->encryptAll(s, in, whole, log));
      Bytes tag;
      DataBuffer streamed;
      ASSERT_TRUE(viaSource(r, key, iv, data, true, streamed, &tag));
      if (n == 0) {
        EXPECT_EQ(streamed.getSize(), 0u);  // an empty source gives no output
        continue;
      }
      EXPECT_TRUE(streamed.equals(whole)) << "id " << r.id << " mode " << r.mode << " n " << n;
      // Tags are compared in GCM runs only, against the one that encryptAll left in s.
      if (r.mode == kModeGcm) {
        EXPECT_EQ(toHex(tag), toHex(s.m_authTag.getData(), s.m_authTag.getSize()));
      }
      DataBuffer back;
      // Decryption starts from the one-shot ciphertext but takes the tag of the streamed run, so
      // each form has to accept what the other made.
      const Bytes ct(whole.getData(), whole.getData() + whole.getSize());
      ASSERT_TRUE(viaSource(r, key, iv, ct, false, back, &tag));
      EXPECT_EQ(toHex(back.getData(), back.getSize()), toHex(data)) << "id " << r.id << " n " << n;
    }
  }
}
