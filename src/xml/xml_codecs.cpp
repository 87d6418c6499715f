/*
 * Encrypts and decrypts content in whole 16-byte blocks, both directions deriving the key through
 * one helper. Encryption pads a temporary copy first; decryption works directly in the output,
 * then cuts the padding off.
 */
#include "xml/xml_codecs.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/aes.h"
#include "crypto/md5.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

void contentKey(const char* password, AesKey& key) {
  uint8_t digest[16];
  _vnMd5 md5;
  md5.digestString(password ? password : "", digest);
  key.setKey(digest, 16);
  secureWipe(digest, sizeof digest);
}

}  // namespace

bool xmlEncryptContent(const DataBuffer& in, const char* password, DataBuffer& out) {
  AesKey key;
  contentKey(password, key);
  uint32_t n = in.getSize();
  // Ranges from 1 to 16: 20 bytes gain 12, while 16 bytes gain a full block, so the last byte is
  // always a pad count.
  uint32_t pad = 16 - n % 16;
  DataBuffer padded;
  if (!padded.append(in.getData(), n) || !padded.appendCharN(static_cast<unsigned char>(pad), pad))
    return false;
  out.clear();
  unsigned char* dst = out.getAppendPtr(padded.getSize());
  if (!dst) return false;
  uint8_t iv[16] = {};
  key.encryptCbc(iv, padded.getData(), dst, padded.getSize() / 16);
  out.addToSize(padded.getSize());
  padded.secureClear();
  return true;
}

bool xmlDecryptContent(const DataBuffer& in, const char* password, DataBuffer& out) {
  uint32_t n = in.getSize();
  // Clearing comes before the input is read, so `in` must be a different buffer.
  out.clear();
  if (n == 0 || n % 16) return false;
  AesKey key;
  contentKey(password, key);
  unsigned char* dst = out.getAppendPtr(n);
  if (!dst) return false;
  uint8_t iv[16] = {};
  key.decryptCbc(iv, in.getData(), dst, n / 16);
  out.addToSize(n);
  uint32_t pad = dst[n - 1];
  bool padOk = pad >= 1 && pad <= 16;
  for (uint32_t i = 0; padOk && i < pad; ++i) padOk = dst[n - 1 - i] == pad;
  // Malformed padding leaves all n bytes in place, and the result is still true.
  if (padOk) out.shorten(pad);
  return true;
}

}  // namespace varnok
