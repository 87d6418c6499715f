// The two ZIP entry encryptions as byte stages on a data source (reading) or
// an output (writing): PwdProtect, the traditional PKWARE stream cipher with
// its 12-byte header, and WinZipAes, AES in counter mode with PBKDF2-HMAC-SHA1
// keys and an HMAC-SHA1 authentication code (AE-1/AE-2).
#pragma once

#include <cstdint>

#include "crypto/aes.h"
#include "crypto/hmac.h"
#include "fileio/data_transform.h"

namespace varnok {

class DataBuffer;
class LogBase;
class _vnOutput;
class _vnIoParams;

class PwdProtect : public DataTransform {
 public:
  PwdProtect() = default;
  ~PwdProtect() override;

  // Keys from the password bytes (already in the chosen charset).
  void initKeys(const unsigned char* pwd, uint32_t n);
  void encryptBytes(unsigned char* p, uint32_t n);
  void decryptBytes(unsigned char* p, uint32_t n);
  // The encrypted 12-byte header: ten random bytes, then the two high bytes
  // of the CRC-32.
  void makeHeader(const unsigned char* pwd, uint32_t n, uint32_t crc, unsigned char out[12]);
  // Decrypts a stored header (advancing the keys) and compares its check byte
  // with the high byte of the DOS time (data descriptor) or of the CRC-32.
  bool checkHeader(const unsigned char in[12], uint16_t dosTime, uint32_t crc,
                   bool dataDescriptor);

  bool decodeInPlace(unsigned char* data, uint32_t n, LogBase* log) override;
  bool encodeInPlace(unsigned char* data, uint32_t n, LogBase* log) override;

 private:
  void updateKeys(unsigned char plain);
  unsigned char streamByte() const;
  uint32_t m_k0 = 0, m_k1 = 0, m_k2 = 0;
};

class WinZipAes : public DataTransform {
 public:
  WinZipAes() = default;
  ~WinZipAes() override;

  static int strengthOf(int keyBits) { return keyBits == 192 ? 2 : keyBits == 256 ? 3 : 1; }
  static uint32_t saltLen(int strength) { return strength == 2 ? 12 : strength == 3 ? 16 : 8; }

  // Derives the keys (PBKDF2-HMAC-SHA1, 1000 iterations) and readies the
  // cipher; the 2-byte verifier goes to `verifier`. False for a password of
  // more than 128 bytes.
  bool init(int strength, const unsigned char* pwd, uint32_t pwdLen, const unsigned char* salt,
            unsigned char verifier[2], LogBase& log);
  // The first 10 bytes of the authentication code so far.
  void mac(unsigned char out[10]);
  bool checkMac(const unsigned char stored[10], LogBase& log);

  bool decodeInPlace(unsigned char* data, uint32_t n, LogBase* log) override;
  bool encodeInPlace(unsigned char* data, uint32_t n, LogBase* log) override;

 private:
  void crypt(unsigned char* p, uint32_t n);
  AesKey m_aes;
  HmacState m_hmac;
  unsigned char m_counter[16] = {};
  unsigned char m_stream[16] = {};
  uint32_t m_pos = 16;
};

}  // namespace varnok
