// CertMgr: the engine of the XML certificate vault. It holds the vault's
// certificates (imported one by one, or as the certificates of a container)
// with the private keys it stores for them, indexes them by subject DN,
// certificate key (serial ":" issuer CN), subject key identifier and e-mail
// address, and reads and writes the vault document:
//   <vault><certFiles><cert>...</cert></certFiles>
//          <pfxFiles><pfx><encryptedPassword/><certs><cert>...</cert></certs></pfx></pfxFiles>
//   </vault>
// Private keys and container passwords are encrypted under the master
// password (AES-256-CBC, key MD5(pw) || MD5(base64(pw)), zero IV). There is
// no built-in master password: until one is set the vault keeps
// certificates and refuses private keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "certs/certificate.h"
#include "core/data_buffer.h"

namespace varnok {

class LogBase;

struct VaultCert {
  std::string subjectDN;
  std::string issuerDN;
  std::string email;  // lower case, empty when none
  std::string key;    // serial hex (even digits) ":" issuer CN
  std::string skiKey;  // "SubjectKeyId:" and the identifier, empty when none
  DataBuffer der;
  std::string encryptedPrivKey;  // base64, empty when no key is stored
};

class CertMgr {
 public:
  CertMgr() { m_master.setSecure(true); }
  CertMgr(const CertMgr&) = delete;
  CertMgr& operator=(const CertMgr&) = delete;
  ~CertMgr() { m_master.secureClear(); }

  void setMasterPassword(const char* utf8);
  void getMasterPassword(std::string& out);
  bool hasMasterPassword();

  // A certificate with its in-memory private key (when it has one).
  bool importCertificate(const Certificate& cert, LogBase& log);
  // The certificates of a container (with the keys it attached to them)
  // under one pfx entry, its password encrypted under the master password.
  bool importCerts(const std::vector<CertPtr>& certs, const std::string& password, LogBase& log);

  bool loadXml(const std::string& xml, LogBase& log);
  bool loadXmlFile(const char* path, LogBase& log);
  bool saveXml(const char* path, LogBase& log);
  void getXml(std::string& out);

  int getNumCerts();
  // The n-th certificate (vault order) with its private key attached when
  // stored and opened under the master password; null when out of range.
  CertPtr getNthCert(int index, LogBase& log);
  // Every certificate in vault order, with keys where they open.
  void allCerts(std::vector<CertPtr>& out, LogBase& log);

 private:
  // Enters one certificate under a container (-1: certFiles); false when it
  // was not entered.
  bool enter(int pfxIndex, const Certificate& cert, const DataBuffer* keyDer, LogBase& log);
  bool index(std::unique_ptr<VaultCert> vc, int pfxIndex, LogBase& log);
  bool encryptUnderMaster(const DataBuffer& plain, std::string& b64, LogBase& log);
  bool decryptUnderMaster(const std::string& b64, DataBuffer& plain, LogBase& log);
  bool privateKeyOf(const VaultCert& vc, DataBuffer& keyDer, LogBase& log);
  void certXml(const VaultCert& vc, std::string& out);

  std::recursive_mutex m_lock;
  DataBuffer m_master;
  // The certificates in document order: certFiles first, then each pfx.
  std::vector<std::unique_ptr<VaultCert>> m_certFiles;
  struct Pfx {
    std::string encryptedPassword;
    std::vector<std::unique_ptr<VaultCert>> certs;
  };
  std::vector<Pfx> m_pfxFiles;
  std::vector<std::string> m_subjects;           // vault order
  std::map<std::string, VaultCert*> m_bySubject;  // first entered wins
  std::map<std::string, VaultCert*> m_byKey;      // certificate key and SKI key
  std::map<std::string, VaultCert*> m_byEmail;    // last entered wins
};

using CertMgrPtr = std::shared_ptr<CertMgr>;

}  // namespace varnok
