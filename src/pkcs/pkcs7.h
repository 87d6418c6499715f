// Pkcs7: one PKCS#7/CMS ContentInfo in memory. Loading reads DER or BER
// (indefinite lengths, constructed octets) into the SignedData model:
// digest algorithms, the encapsulated content, the certificates and each
// SignerInfo with the DER of its signed and unsigned attributes. Other
// content types are recognised by their OID and refused with their own
// message. Verification (cms_verify.cpp) checks each signer's content
// digest, signed attributes and signature, not the trust in its certificate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certs/cert_signature.h"
#include "certs/varnok_x509.h"
#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class SystemCerts;
class _clsCades;
class _vnDataSource;

struct CmsSignerInfo {
  int version = 0;
  DataBuffer issuerDer;  // the issuer Name element (issuer-and-serial form)
  DataBuffer serial;     // serial INTEGER content
  std::string serialHex;
  std::string issuerCN;
  std::string issuerDN;
  DataBuffer subjectKeyId;  // subject-key-identifier form
  std::string digestOid;
  int digestHashId = 0;
  DataBuffer sigAlgDer;  // the signatureAlgorithm element
  std::string sigAlgOid;
  DataBuffer signature;
  bool hasSignedAttrs = false;
  DataBuffer signedAttrs;    // re-tagged as SET (0x31), the signature input
  DataBuffer unsignedAttrs;  // re-tagged as SET, empty when none
  bool hasContentType = false;
  bool hasMessageDigest = false;
  std::string contentType;
  std::string signingTime;  // the UTCTime or GeneralizedTime text
  DataBuffer messageDigest;
  // RSASSA-PSS parameters, when the signature algorithm is PSS.
  std::string pssHashOid, pssMgfOid, pssMgfHashOid;
  int pssSaltLen = 0;
};

class Pkcs7 {
 public:
  enum Type {
    kNone = 0,
    kData = 1,
    kSignedData = 2,
    kEnveloped = 3,
    kSignedEnveloped = 4,
    kDigested = 5,
    kEncrypted = 6
  };

  void clear();
  int type() const { return m_type; }

  // Loads a message. Bare content (a structure starting with INTEGER, no
  // ContentInfo) is taken as defaultType. The certificates of a SignedData
  // go into sysCerts when one is given.
  bool loadPkcs7Der(const uint8_t* p, uint32_t n, int defaultType, SystemCerts* sysCerts,
                    LogBase& log);

  // ---- SignedData ----
  const std::vector<std::unique_ptr<CmsSignerInfo>>& signers() const { return m_signers; }
  const std::vector<X509Ptr>& certs() const { return m_certs; }
  const DataBuffer& content() const { return m_content; }
  void takeContent(DataBuffer& out) { out.takeData(m_content); }
  bool isDetached() const { return !m_hasContent; }
  const std::string& eContentType() const { return m_eContentType; }
  bool getSignatureValue(int index, DataBuffer& out) const;

  // Verification against content read from a source (detached) or against
  // the encapsulated content (opaque; the content is handed back whatever
  // the result). Results in LastJsonData under "pkcs7.verify.".
  bool verifyDetachedSignature(_vnDataSource& src, const _clsCades& cades, SystemCerts& sysCerts,
                               LogBase& log);
  bool verifyOpaque(const _clsCades& cades, SystemCerts& sysCerts, DataBuffer& contentOut,
                    LogBase& log);
  // The opaque check of a nested message (a time-stamp token), reported under prefix.
  bool verifyEncapsulated(const _clsCades& cades, SystemCerts& sysCerts, const std::string& prefix,
                          int depth, LogBase& log);

  // What every signer's certificate must be fit for (S/MIME signing unless set).
  void setSignerPurpose(SignerPurpose p) { m_signerPurpose = p; }

  // The signers of the last verification whose signatures verified: their
  // certificates and signing times.
  int numSignerCerts() const { return static_cast<int>(m_lastSignerCerts.size()); }
  X509Ptr getSignerCert(int index) const;
  bool getSigningTime(int index, std::string& out) const;

  // The certificate of a signer: the message's own, then the sources.
  X509Ptr findSignerCert(const CmsSignerInfo& si, SystemCerts* sysCerts, LogBase& log) const;

 private:
  // content is the encapsulated content or null; src the detached content.
  bool verifySignature(const DataBuffer* content, _vnDataSource* src, const _clsCades& cades,
                       SystemCerts& sysCerts, const std::string& prefix, int depth, LogBase& log);
  bool verifySigner(const CmsSignerInfo& si, const X509Ptr& cert, const DataBuffer& contentDigest,
                    LogBase& log);
  void reportSigner(int i, const CmsSignerInfo& si, const std::string& prefix, LogBase& log) const;
  void reportAttrs(int i, const DataBuffer& attrs, bool signedAttrs, const std::string& prefix,
                   LogBase& log) const;
  // The time-stamp tokens among a signer's unsigned attributes; false when one fails.
  bool checkTokens(int i, const CmsSignerInfo& si, const _clsCades& cades, SystemCerts& sysCerts,
                   const std::string& prefix, int depth, LogBase& log) const;
  bool loadSignedData(const DerTlv& sd, LogBase& log);
  bool loadSignerInfo(const DerTlv& tlv, CmsSignerInfo& si, LogBase& log);

  int m_type = kNone;
  DataBuffer m_der;  // the message as DER; the elements below point into it while loading
  std::vector<int> m_digestHashIds;
  std::vector<std::string> m_digestOids;
  bool m_hasContent = false;
  bool m_constructedOctets = false;
  std::string m_eContentType;
  DataBuffer m_content;
  DataBuffer m_tstImprint;  // the messageImprint of an encapsulated TSTInfo
  int m_tstImprintHashId = 0;
  std::vector<X509Ptr> m_certs;
  std::vector<std::unique_ptr<CmsSignerInfo>> m_signers;
  std::vector<X509Ptr> m_lastSignerCerts;
  std::vector<std::string> m_lastSigningTimes;
  SignerPurpose m_signerPurpose = SignerPurpose::kSecureEmail;
};

// The first CN of a Name, and its DN text.
void cmsNameParts(const DerTlv& name, std::string& cn, std::string& dn);

// The text of a signingTime value: UTCTime or GeneralizedTime; false for other tags.
bool cmsTimeText(const DerTlv& t, std::string& out);
// Calls fn for each Attribute of a SET of attributes with its type OID and
// its first value (an invalid DerTlv when the values SET is empty).
void cmsForEachAttribute(const DerTlv& set,
                         const std::function<void(const DerTlv& oid, const DerTlv& value)>& fn);
// The attribute name of an OID in verification reports (empty when none).
const char* cmsAttributeName(const std::string& oid);

}  // namespace varnok
