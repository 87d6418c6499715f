// The certificate object passed around the library: the parsed X.509
// certificate and what belongs to it beyond the certificate (an in-memory
// private key). Shared by std::shared_ptr; creation from every external form
// (DER, PEM, PKCS#7 in DER or PEM, base64, UTF-16LE base64, files) with the
// format detection between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "certs/varnok_x509.h"
#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class StringBuffer;

// Where a certificate's private key is held by a key provider (a key
// container of the store stand-in) instead of in memory.
struct KeyProvInfo {
  std::string container;
  std::string provider;
  bool machineKeyset = false;
  bool silent = false;
  // A key on the smart-card token, found by this CKA_ID; it never leaves it.
  bool onToken = false;
  std::vector<uint8_t> tokenKeyId;
};

class Certificate {
 public:
  explicit Certificate(X509Ptr x509) : m_x509(std::move(x509)) { m_privKey.setSecure(true); }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  const VarnokX509& x509() const { return *m_x509; }
  const X509Ptr& x509Ptr() const { return m_x509; }

  // The private key as DER (PKCS#8 or PKCS#1), kept in a wiped buffer.
  bool hasPrivateKey() const;
  void setPrivateKeyDer(const DataBuffer& der);
  void clearPrivateKey();
  bool getPrivateKeyDer(DataBuffer& out) const;

  // The key-provider facts of a certificate taken from a store, or null.
  std::shared_ptr<const KeyProvInfo> keyProvInfo() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_provInfo;
  }
  void setKeyProvInfo(std::shared_ptr<const KeyProvInfo> info) {
    std::lock_guard<std::mutex> g(m_lock);
    m_provInfo = std::move(info);
  }

  // The DER in base64 with CRLF after every 64 characters.
  bool getDerBase64(StringBuffer& out) const;
  // PEM armour of the DER, appended (a CRLF first when the output does not end in one).
  bool appendPem(StringBuffer& out) const;

 private:
  X509Ptr m_x509;
  mutable std::mutex m_lock;
  DataBuffer m_privKey;
  std::shared_ptr<const KeyProvInfo> m_provInfo;
};

using CertPtr = std::shared_ptr<Certificate>;
// Receives every certificate of a PKCS#7 bundle as it is read.
using CertDerSink = std::function<void(const uint8_t*, uint32_t)>;

CertPtr certCreateFromDer(const uint8_t* p, uint32_t n, const CertDerSink* sink, LogBase& log);
CertPtr createFromPemCertificate(const char* text, uint32_t n, const CertDerSink* sink, LogBase& log);
CertPtr createFromPkcs7Pem(const char* text, uint32_t n, const CertDerSink* sink, LogBase& log);
// PEM, PKCS#7 PEM, else base64 of any form.
CertPtr createFromText(const char* text, uint32_t n, const CertDerSink* sink, LogBase& log);
// PEM, PKCS#7 PEM, base64 text, UTF-16LE base64 text, else DER.
CertPtr createFromBinary(const uint8_t* p, uint32_t n, const CertDerSink* sink, LogBase& log);
CertPtr createFromFile(const char* pathUtf8, const CertDerSink* sink, LogBase& log);

}  // namespace varnok
