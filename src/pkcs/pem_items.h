// The items of one PEM text (private keys, public keys, certificates, CSRs
// and CRLs) with their "Bag Attributes" and "Key Attributes": reading PEM
// text and P7B bundles into the lists, and writing them back as PEM.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certs/certificate.h"
#include "pkcs/pkcs12.h"
#include "pubkey/public_key.h"

namespace varnok {

class LogBase;
class StringBuffer;
class XString;

struct PemKey {
  std::unique_ptr<_vnPublicKey> key;
  Pkcs12Attrs attrs;
};

struct PemItems {
  std::vector<PemKey> privateKeys;
  std::vector<std::unique_ptr<_vnPublicKey>> publicKeys;
  std::vector<Pkcs12Cert> certs;
  std::vector<std::string> csrs;  // base64 bodies
  std::vector<std::string> crls;
  bool privateKeyPkcs1 = false;
  bool publicKeyPkcs1 = false;

  void clear();
  // Adds the blocks of a PEM text. A block whose END line is missing fails
  // the load; the items read before it stay.
  bool loadPem(const char* text, XString& password, LogBase& log);
  // Adds the certificates of a PKCS#7 certificate bundle (DER).
  bool loadP7b(const uint8_t* p, uint32_t n, LogBase& log);
  bool toPem(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
             XString& password, StringBuffer& out, LogBase& log) const;
  // The certificate of the private key at index, then its issuers among the
  // held certificates; empty when no certificate has the key's public key.
  std::vector<CertPtr> chainForKey(int index, LogBase& log) const;

 private:
  bool addItem(const std::string& label, const std::string& body, const char* bagAttrs,
               const char* keyAttrs, XString& password, LogBase& log);
};

void writePemBagAttributes(const Pkcs12Attrs& attrs, StringBuffer& out);
// The slash form of a distinguished name ("C=US, O=X, CN=Y" -> "C=US/O=X/CN=Y").
std::string dnSlashForm(const std::string& dn);

}  // namespace varnok
