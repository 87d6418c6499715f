// The parsed form of one X.509 certificate. The DER is kept exactly as
// loaded and its fields are located once, at load, so every question asked
// of the certificate (names, serial, validity, extensions, key, fingerprints)
// is answered by a short walk over the stored bytes. The object does not
// change after loading and is shared read-only (std::shared_ptr).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certs/der_reader.h"
#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class StringBuffer;
class VarnokSysTime;
class XString;

class VarnokX509 {
 public:
  // The element of the DER at an offset and length (a tag-length-value).
  struct Span {
    uint32_t off = 0;
    uint32_t len = 0;
    bool empty() const { return len == 0; }
  };

  // Loads a certificate, or the first certificate of a PKCS#7 bundle (each
  // certificate of the bundle, the first included, goes to the sink when one
  // is given). Null with the reason in the log.
  static std::shared_ptr<VarnokX509> load(const uint8_t* p, uint32_t n,
                                          const std::function<void(const uint8_t*, uint32_t)>* sink, LogBase& log);
  static std::shared_ptr<VarnokX509> loadDer(const DataBuffer& der, LogBase& log);

  const DataBuffer& der() const { return m_der; }
  DerTlv element(Span s) const;

  // ---- Identity ----
  void getSha1Thumbprint(StringBuffer& out) const;
  // Upper-case hex of the INTEGER content, leading 00 bytes kept.
  bool getSerialNumber(StringBuffer& out) const;
  const uint8_t* serialBytes(uint32_t& n) const;
  // The version field plus one, 0 when the field is absent.
  int getCertVersion() const;
  std::string signatureAlgOid() const;
  std::string keyAlgOid() const;
  // The TBSCertificate bytes, the signature value and the outer algorithm.
  DerTlv tbs() const { return element(m_tbs); }
  DerTlv signatureAlgorithm() const { return element(m_sigAlg); }
  bool getSignatureBytes(DataBuffer& out) const;

  // ---- Names ----
  DerTlv name(bool subject) const { return element(subject ? m_subject : m_issuer); }
  // DN text: RDNs joined by ", ", the first attribute of each, a value with
  // a comma in double quotes. formatType 0 short names, 1 dotted OIDs with
  // hex values for some attributes, 2 "OID." prefixes, 3 as 0 with Title "T".
  bool dnText(bool subject, bool withNames, int formatType, bool reversed, StringBuffer& out) const;
  // The DN value text (values only, stored order), the key of every lookup by name.
  std::string dnValueText(bool subject) const;
  std::string dnWithNames(bool subject) const;
  // The value of the first attribute with the OID; false when absent.
  bool getNamePart(bool subject, const char* oid, StringBuffer& out) const;
  bool isSelfIssued() const;

  // ---- Extensions ----
  // The extnValue of the extension with the OID (critical flag optional).
  bool findExtension(const char* oid, DerTlv& value, bool* critical = nullptr) const;
  bool getExtensionOctets(const char* oid, DataBuffer& out) const;
  bool getExtensionXml(const char* oid, StringBuffer& out, LogBase& log) const;
  // Every extension in order: OID text, critical flag, value.
  void forEachExtension(const std::function<void(const DerTlv& oid, bool critical, const DerTlv& value)>& fn) const;
  bool getSubjectKeyIdBytes(DataBuffer& out) const;
  bool getSubjectKeyIdentifier(StringBuffer& out) const;
  bool getAuthorityKeyIdBytes(DataBuffer& out) const;
  bool getAuthorityKeyIdentifier(StringBuffer& out) const;
  // Basic constraints: false without the extension.
  bool getBasicConstraints(bool& isCa, int& pathLen) const;
  // Key usage bits as a 16-bit value (bit 0x8000 digitalSignature ...,
  // 0x0080 decipherOnly); false without the extension.
  bool getKeyUsage(uint32_t& bits) const;
  bool hasExtendedKeyUsage(const char* oid, bool& extensionPresent) const;
  bool getOcspUrl(StringBuffer& out, LogBase& log) const;
  // E-mail or DNS names of the subject alternative names (see the .cpp).
  bool getRfc822Name(StringBuffer& out, LogBase& log) const;
  bool getEmailAddress(StringBuffer& out, LogBase& log) const;
  // Every dNSName of the subject alternative names.
  void getSanDnsNames(std::vector<std::string>& out) const;

  // ---- Public key ----
  DerTlv spki() const { return element(m_spki); }
  // The SubjectPublicKeyInfo DER for DSA and EC keys, the subjectPublicKey
  // bit string bytes for every other key (PKCS#1 for RSA, 32 raw bytes for Ed25519).
  bool getPublicKey(DataBuffer& out) const;
  // The subjectPublicKey bytes without the unused-bits octet.
  bool getPublicKeyBits(DataBuffer& out) const;
  bool getSpkiFingerprint(const char* hashName, const char* encoding, StringBuffer& out, LogBase& log) const;
  bool matchesPinSet(const char* pinSet, LogBase& log) const;

  // ---- Validity ----
  bool getValidity(bool from, VarnokSysTime& out, LogBase& log) const;
  // Unix times of the two dates; false when a date cannot be read.
  bool validityUnix(int64_t& notBefore, int64_t& notAfter) const;
  // True when now is outside the validity, also when a date cannot be read.
  bool isOutsideValidity(LogBase& log) const;
  bool isOutsideValidityAt(int64_t unixNow) const;

  bool getAsn1Xml(StringBuffer& out, LogBase& log) const;

 private:
  VarnokX509() = default;
  bool parse(LogBase& log);

  DataBuffer m_der;
  Span m_tbs, m_version, m_serial, m_issuer, m_notBefore, m_notAfter, m_subject, m_spki, m_extensions, m_sigAlg,
      m_sigBits;
};

using X509Ptr = std::shared_ptr<VarnokX509>;

// DN text of a Name element (the rules of VarnokX509::dnText); false when
// the element is not a SEQUENCE.
bool nameToDnText(const DerTlv& name, bool withNames, int formatType, bool reversed, StringBuffer& out);

// Unix time of an ASN.1 UTCTime (two-digit year: above 49 is 19YY) or
// GeneralizedTime element; false for any other element or bad digits.
bool derTimeToUnix(const DerTlv& t, int64_t& out);

}  // namespace varnok
