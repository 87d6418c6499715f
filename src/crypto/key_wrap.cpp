#include "crypto/key_wrap.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/aes.h"
#include "crypto/crypt.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

constexpr uint8_t kDefaultIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

bool keyKek(const DataBuffer& kek, AesKey& aes, LogBase& log) {
  if (aes.setKey(kek.getData(), kek.getSize())) return true;
  log.logError("KEK must be 16, 24 or 32 bytes.");
  log.logDataInt("kekLen", static_cast<int>(kek.getSize()));
  return false;
}

bool checkLength(uint32_t n, uint32_t minimum, LogBase& log) {
  if (n >= minimum && n % 8 == 0) return true;
  log.logError("Key data must be a multiple of 8 bytes in length.");
  log.logDataInt("keyDataLen", static_cast<int>(n));
  return false;
}

void xorCounter(uint8_t a[8], uint64_t t) {
  for (int i = 7; i >= 0; --i, t >>= 8) a[i] ^= static_cast<uint8_t>(t);
}

bool checkOutput(const DataBuffer& out, uint32_t start, uint32_t expected, LogBase& log) {
  if (out.getSize() - start == expected) return true;
  log.logError("Output is not the expected size.");
  log.logDataInt("outNumBytes", static_cast<int>(out.getSize() - start));
  return false;
}

}  // namespace

bool aesKeyWrap(const DataBuffer& kek, const DataBuffer& keyData, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "aesKeyWrap");
  const uint32_t len = keyData.getSize();
  if (!checkLength(len, 8, log)) return false;
  AesKey aes;
  if (!keyKek(kek, aes, log)) return false;
  const uint32_t start = out.getSize();
  uint8_t* c = out.getAppendPtr(len + 8);
  if (c == nullptr) return checkOutput(out, start, len + 8, log);
  const uint64_t n = len / 8;
  uint8_t a[8];
  std::memcpy(a, kDefaultIv, 8);
  std::memcpy(c + 8, keyData.getData(), len);
  uint8_t b[16];
  if (n == 1) {
    // A single block is one encryption of IV || key (RFC 5649, section 4.1).
    std::memcpy(c, a, 8);
    aes.encryptBlock(c, c);
    out.addToSize(len + 8);
    return checkOutput(out, start, len + 8, log);
  }
  for (uint64_t j = 0; j < 6; ++j) {
    for (uint64_t i = 1; i <= n; ++i) {
      uint8_t* r = c + 8 * i;
      std::memcpy(b, a, 8);
      std::memcpy(b + 8, r, 8);
      aes.encryptBlock(b, b);
      std::memcpy(a, b, 8);
      xorCounter(a, n * j + i);
      std::memcpy(r, b + 8, 8);
    }
  }
  std::memcpy(c, a, 8);
  secureWipe(b, sizeof b);
  out.addToSize(len + 8);
  return checkOutput(out, start, len + 8, log);
}

bool aesKeyUnwrap(const DataBuffer& kek, const DataBuffer& wrapped, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "aesKeyUnwrap");
  const uint32_t len = wrapped.getSize();
  if (!checkLength(len, 16, log)) return false;
  AesKey aes;
  if (!keyKek(kek, aes, log)) return false;
  DataBuffer r;
  r.setSecure(true);
  if (!r.append(wrapped.getData() + 8, len - 8)) return false;
  const uint64_t n = (len - 8) / 8;
  uint8_t a[8], b[16];
  std::memcpy(a, wrapped.getData(), 8);
  if (n == 1) {
    std::memcpy(b, wrapped.getData(), 16);
    aes.decryptBlock(b, b);
    std::memcpy(a, b, 8);
    std::memcpy(r.getData(), b + 8, 8);
  }
  for (uint64_t j = n == 1 ? 0 : 6; j-- > 0;) {
    for (uint64_t i = n; i >= 1; --i) {
      uint8_t* ri = r.getData() + 8 * (i - 1);
      xorCounter(a, n * j + i);
      std::memcpy(b, a, 8);
      std::memcpy(b + 8, ri, 8);
      aes.decryptBlock(b, b);
      std::memcpy(a, b, 8);
      std::memcpy(ri, b + 8, 8);
    }
  }
  secureWipe(b, sizeof b);
  if (!constantTimeEquals(a, kDefaultIv, 8)) {
    log.logError("KEK is not the correct key.");
    return false;
  }
  const uint32_t start = out.getSize();
  out.setSecure(true);
  out.appendDb(r);
  return checkOutput(out, start, len - 8, log);
}

}  // namespace varnok
