// The PKCS#12 (PFX) container of RFC 7292: certificates and private keys with
// their bag attributes, read from and written to PFX DER with the integrity
// MAC, the AuthenticatedSafe and password-encrypted SafeContents.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certs/certificate.h"
#include "core/data_buffer.h"
#include "pubkey/safe_bag_attributes.h"

namespace varnok {

class SystemCerts;

class LogBase;
class XString;

// The attributes of a bag: the three the library names, and the DER of each
// further attribute (kept so that they are written back unchanged).
struct Pkcs12Attrs {
  SafeBagAttributes named;
  std::vector<std::vector<uint8_t>> others;  // the DER of one SEQUENCE { OID, SET } each

  Pkcs12Attrs() = default;
  Pkcs12Attrs(const Pkcs12Attrs& o) { *this = o; }
  Pkcs12Attrs& operator=(const Pkcs12Attrs& o) {
    if (this != &o) {
      named.copyFrom(o.named);
      others = o.others;
    }
    return *this;
  }
};

struct Pkcs12Cert {
  CertPtr cert;
  Pkcs12Attrs attrs;
};

struct Pkcs12Key {
  DataBuffer pkcs8;  // PrivateKeyInfo DER (secure)
  Pkcs12Attrs attrs;
  std::string keyIdText;  // the public-key identification text
  Pkcs12Key() { pkcs8.setSecure(true); }
};

class Pkcs12 {
 public:
  Pkcs12() = default;
  Pkcs12(const Pkcs12&) = delete;
  Pkcs12& operator=(const Pkcs12&) = delete;

  // Replaces the content. password null: none given, so no MAC check.
  bool pkcs12FromDb(const DataBuffer& pfx, const char* password, LogBase& log);
  // The whole content as PFX DER under the password (UTF-8).
  bool pkcs12ToDb(const char* password, bool legacyOrder, DataBuffer& out, LogBase& log) const;

  void clear();
  int numCerts() const { return static_cast<int>(m_certs.size()); }
  int numPrivateKeys() const { return static_cast<int>(m_keys.size()); }
  Pkcs12Cert* cert(int i) { return i >= 0 && i < numCerts() ? m_certs[i].get() : nullptr; }
  Pkcs12Key* key(int i) { return i >= 0 && i < numPrivateKeys() ? m_keys[i].get() : nullptr; }
  const std::vector<std::unique_ptr<Pkcs12Cert>>& certs() const { return m_certs; }

  // Adds a key (PKCS#8 or any key DER) unless an equal key is held; false
  // when the key does not load. A key without a local key id gets the MD5 of
  // its public key. The chain's first certificate takes the key's local key
  // id and is always added; the others when their subject is not held yet.
  bool addKeyWithChain(const DataBuffer& keyDer, const Pkcs12Attrs* attrs,
                       const std::vector<CertPtr>& chain, LogBase& log);
  bool addCert(const CertPtr& cert, const Pkcs12Attrs* attrs);
  Pkcs12Cert* findCertByLocalKeyId(const DataBuffer& id);
  // The first certificate holding a private key, else the first; null when empty.
  CertPtr primaryCert() const;

  bool truncatePassword64 = false;
  std::string algorithmId = "pbeWithSHAAnd3_KeyTripleDES_CBC";
  std::string pbes2CryptAlg = "aes256-cbc";
  std::string pbes2HmacAlg = "hmacWithSha256";

 private:
  struct LoadState;
  static void readPasswordObject(LoadState& st);
  bool loadInner(const DataBuffer& pfx, LoadState& st, LogBase& log);
  bool processSafeContents(const DataBuffer& der, LoadState& st, LogBase& log);
  bool addLoadedKey(const DataBuffer& pkcs8, const Pkcs12Attrs& attrs, LogBase& log);
  void populateWithKeys(LogBase& log);

  std::vector<std::unique_ptr<Pkcs12Cert>> m_certs;
  std::vector<std::unique_ptr<Pkcs12Key>> m_keys;
};

// Adds every certificate (with its private key) of PFX bytes to a set of
// sources; false with "Failed to load and parse PCKS12." when they do not load.
bool addPfxSource(SystemCerts& sources, const DataBuffer& pfx, const char* password, LogBase& log);
// The same from a PFX file (its path logged as "path"); false when it cannot be read.
bool addPfxSourceFile(SystemCerts& sources, XString& path, const char* password, LogBase& log);

// Registers the PFX reader and writer with the certificates layer.
void registerPkcs12Hooks();

}  // namespace varnok
