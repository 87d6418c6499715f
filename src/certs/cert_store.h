// One open certificate store over the file-backed stand-in of
// platform/cert_store_dir.h: a system store (one directory per location and
// store name), a registry store (a directory under Registry/), a file store
// (a PKCS#7 certificates-only DER file), or a memory store. Searches run in
// the store's own order and stop at the first certificate that qualifies.
// Certificates that leave the store carry the store's key-provider facts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class LogBase;
class StringBuffer;

// Reads the certificates of a PKCS#7 SignedData (certificates-only or not)
// in DER: each certificate's DER is appended to `out`. An empty input is an
// empty list. False (with the reason in `why`) for anything else.
bool readPkcs7CertsDer(const uint8_t* p, uint32_t n, std::vector<std::vector<uint8_t>>& out,
                       std::string& why);
// The certificates-only PKCS#7 SignedData that holds the certificates.
void writePkcs7CertsDer(const std::vector<CertPtr>& certs, std::vector<uint8_t>& out);
// Key-provider facts from a sidecar's JSON text; false when the text is not
// a flat JSON object or names no key container.
bool parseKeyProvSidecar(const std::string& json, KeyProvInfo& out);

class CertificateStore {
 public:
  enum class Kind { System, Registry, File, Memory };

  // ---- Opening (null on failure, the reason logged) ----
  static std::unique_ptr<CertificateStore> openCertStore(bool localMachine, const std::string& name,
                                                         bool readOnly, LogBase& log);
  static std::unique_ptr<CertificateStore> openRegistryStore(bool localMachine,
                                                             const std::string& path, bool readOnly,
                                                             bool create, LogBase& log);
  static std::unique_ptr<CertificateStore> openFileStore(const std::string& path, bool readOnly,
                                                         bool createNew, LogBase& log);
  static std::unique_ptr<CertificateStore> createMemoryStore();
  static std::unique_ptr<CertificateStore> openVarnokStore(bool readOnly, LogBase& log);
  // The certificates of the smart-card token, behind the named provider
  // (read-only; their keys stay on the token).
  static std::unique_ptr<CertificateStore> openSmartcardStore(const std::string& provider,
                                                              LogBase& log);

  // ---- Enumeration ----
  size_t numCertificates() const { return m_entries.size(); }
  CertPtr getCertificateAt(int index) const;
  void logCertificates(LogBase& log) const;

  // ---- Searches (null when nothing qualifies) ----
  CertPtr findCertBySerial(const std::string& serialHex) const;
  CertPtr findCertBySha1Thumbprint(const std::string& thumbprint, LogBase& log) const;
  CertPtr findCertByKeyContainer(const std::string& name) const;
  CertPtr findCertBySubjectAttr(const char* part, const std::string& value, bool expiredPass,
                                bool secureEmailOnly, LogBase& log) const;
  CertPtr findCertByPart(const char* part, const std::string& value, LogBase& log) const;
  CertPtr findCertByRfc822Name(const std::string& address, bool expiredPass,
                               bool secureEmailOnly) const;
  CertPtr findCertByEmail(const std::string& address, LogBase& log) const;
  CertPtr findCertForSecureEmail(const std::string& address, LogBase& log) const;
  CertPtr findCertBySubject(const std::string& value, LogBase& log) const;
  // 16 bytes MD5, 20 bytes SHA-1; any other length logs the length error.
  CertPtr msFindCertByHash(const uint8_t* hash, uint32_t n, LogBase& log) const;
  // The e-mail certificate at `index`; with -1 only `count` is set.
  CertPtr getEmailCert(int index, int& count) const;
  CertPtr findFirst(const std::function<bool(const VarnokX509&)>& accept) const;

  // ---- Changes ----
  bool addCertificateToMsStore(const CertPtr& cert, LogBase& log);
  bool removeCertificate(const CertPtr& cert, LogBase& log);
  bool saveCertStore(LogBase& log);

  Kind kind() const { return m_kind; }

 private:
  struct Entry {
    CertPtr cert;
    std::string sha1Hex;    // upper case
    std::string subjectDn;  // X.500 text, ", ST=" for the state
    std::string serialHex;  // lower case
    std::string base;       // file name in a directory store; empty for read-only extras
  };
  CertificateStore(Kind kind, std::string where, bool readOnly)
      : m_kind(kind), m_where(std::move(where)), m_readOnly(readOnly) {}
  static std::unique_ptr<CertificateStore> openDir(Kind kind, std::string dir, bool readOnly,
                                                   LogBase& log);
  void addEntry(const CertPtr& cert, std::string base);
  bool writeDirEntry(const Entry& e, LogBase& log);

  Kind m_kind;
  std::string m_where;  // directory or file path
  bool m_readOnly;
  std::vector<Entry> m_entries;
};

// Issuer and root lookups over the stand-in system stores: the ROOT and CA
// stores of both locations (LocalMachine ROOT without the CA bundle, which
// has its own lookups).
void standInStoresBySubject(const std::string& dnValueText, std::vector<X509Ptr>& out);
void standInStoresBySubjectKeyId(const DataBuffer& ski, std::vector<X509Ptr>& out);
bool isInStandInRootStore(const VarnokX509& cert);
// The first certificate of the stand-in stores searched by the Cert loads
// (MY, ADDRESSBOOK, CA, ROOT of the current user, then of the local
// machine) that the predicate accepts.
CertPtr standInStoresFind(const std::function<bool(const VarnokX509&)>& accept);

// The stand-in provider's key for a container: its PKCS#8 DER and the export
// policy. False with the reason logged when there is no such key.
bool readProviderKey(const KeyProvInfo& info, DataBuffer& der, bool& exportable, LogBase& log);
bool providerKeyExists(const KeyProvInfo& info);

// The default smart-card providers of the two provider interfaces.
constexpr const char* kSmartCardKsp = "Microsoft Smart Card Key Storage Provider";
constexpr const char* kSmartCardCsp = "Microsoft Base Smart Card Crypto Provider";

}  // namespace varnok
