// Java key stores in their two binary layouts, JKS (magic 0xFEEDFEED) and
// JCEKS (0xCECECECE): the entry records, the reader and writer, the keyed
// SHA-1 digest that closes every file, the key protection of private-key
// entries, and the sealing of secret keys (a serialised sealed object under
// PBEWithMD5AndTripleDES).
//
// Certificates are kept as their DER and parsed when used, so a bad
// certificate does not fail a load (it fails the use, or a later write).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"

namespace varnok {

class LogBase;

struct JksPrivateKey {
  std::string alias;
  int64_t date = 0;
  std::vector<std::string> chain;  // DER of each certificate, the key's first
  DataBuffer protectedKey;         // EncryptedPrivateKeyInfo DER as stored
};

struct JksTrustedCert {
  std::string alias;
  int64_t date = 0;
  std::string certType;  // "X.509"; empty after a version-1 file
  std::string der;
};

struct JksSecretKey {
  std::string alias;
  int64_t date = 0;
  DataBuffer encodedParams;  // SEQUENCE { OCTET STRING salt, INTEGER count }
  DataBuffer encryptedContent;
  std::string paramsAlg;
  std::string sealAlg;

  // Seals raw key bytes with their algorithm name (trimmed) under the password bytes.
  bool sealKey(const DataBuffer& password, const DataBuffer& key, const std::string& alg,
               LogBase& log);
  bool unsealKey(const DataBuffer& password, DataBuffer& key, std::string& alg,
                 LogBase& log) const;
};

class JksStore {
 public:
  static constexpr uint32_t kMaxEntries = 10000;

  void clear();
  // Reads a store; entries read before a failure stay.
  bool load(const std::string& password, const uint8_t* p, uint32_t n, LogBase& log);
  // Writes the store (JCEKS when it holds secret keys) closed by the keyed digest.
  bool write(const std::string& password, DataBuffer& out, LogBase& log) const;

  int version = 2;
  bool verifyKeyedDigest = true;
  std::vector<std::unique_ptr<JksTrustedCert>> trusted;
  std::vector<std::unique_ptr<JksPrivateKey>> privateKeys;
  std::vector<std::unique_ptr<JksSecretKey>> secretKeys;
};

// The password as UTF-16 big-endian code units (from UTF-8 text).
void jksPasswordUtf16(const std::string& utf8, DataBuffer& out);

// The JKS protection of a PKCS#8 PrivateKeyInfo: an EncryptedPrivateKeyInfo
// (OID 1.3.6.1.4.1.42.2.17.1.1) of salt, masked key and check digest.
bool jksProtectKey(const DataBuffer& pkcs8, const std::string& password, DataBuffer& out,
                   LogBase& log);
// Opens a JKS-protected key, or a JCEKS one (PBEWithMD5AndTripleDES,
// OID 1.3.6.1.4.1.42.2.19.1); the check digest is compared in constant time.
bool jksRecoverKey(const DataBuffer& epki, const std::string& password, DataBuffer& pkcs8,
                   LogBase& log);

// PBEWithMD5AndTripleDES as the Java providers run it (two MD5 chains over
// the salt halves give key and IV; CBC with PKCS#5 padding).
bool pbeMd5TripleDes(bool encrypt, const DataBuffer& password, const uint8_t* salt,
                     uint32_t saltLen, int iterations, const DataBuffer& in, DataBuffer& out,
                     LogBase& log);

}  // namespace varnok
