// CMS EnvelopedData with RSA key transport (PKCS#1 v1.5 or RSAES-OAEP):
// writing for a list of recipient certificates, reading, and opening with a
// given key or with the keys a SystemCerts holds.
//
// A PKCS#1 v1.5 key block that does not decode is not reported: a random key
// of the expected length goes on to the content decryption, which then fails
// like a wrong key does, in the same time and with the same message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "certs/certificate.h"
#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class SystemCerts;

struct CmsRecipientInfo {
  int version = 0;
  std::string serialHex;  // even number of digits, upper case
  std::string issuerCN;
  std::string issuerDN;
  DataBuffer subjectKeyId;  // the [0] rid of a version 2 RecipientInfo
  std::string keyEncOid;
  int oaepHashId = 1;  // SHA-1 unless the parameters say otherwise
  int mgfHashId = 1;
  DataBuffer oaepLabel;
  DataBuffer encryptedKey;
};

// Writes a DER ContentInfo of type envelopedData: one KeyTransRecipientInfo
// (issuer and serial) per certificate in list order, the content under a
// fresh key in CBC. Cipher ids: 2 AES (128/192/256 by keyBits), 7 DES or
// triple DES (keyBits 40 single DES, else triple), 8 RC2, 9 RC4.
bool createPkcs7Enveloped(const DataBuffer& content, int cipherId, int keyBits,
                          const std::vector<CertPtr>& recipients, int oaepHashId, int mgfHashId,
                          bool pkcs15, DataBuffer& out, LogBase& log);

class CmsEnvelopedData {
 public:
  // A ContentInfo of type envelopedData, or a bare EnvelopedData; BER is
  // accepted. False with the reason logged. DER input is read where it is,
  // not copied: the bytes must outlive this object.
  bool load(const uint8_t* p, uint32_t n, LogBase& log);
  // True when the bytes start as a ContentInfo of another content type.
  static bool isOtherContentType(const uint8_t* p, uint32_t n);

  const std::vector<std::unique_ptr<CmsRecipientInfo>>& recipients() const { return m_recipients; }
  const std::string& contentEncOid() const { return m_contentOid; }

  // The recipient of a serial (hex, one leading "00" ignored, any case) and
  // an issuer CN (exact); null when none.
  const CmsRecipientInfo* findMatchingRecipientInfo(const std::string& serialHex,
                                                    const std::string& issuerCN,
                                                    LogBase& log) const;
  // Opens with the key of the matching recipient, else the last recipient.
  bool unEnvelopeWithKey(const std::string& serialHex, const std::string& issuerCN,
                         const DataBuffer& keyDer, DataBuffer& out, LogBase& log) const;
  // Opens with the first recipient whose certificate and key the sources
  // hold; matched receives that certificate.
  bool unEnvelopeEncrypted(SystemCerts& sources, DataBuffer& out, CertPtr& matched,
                           LogBase& log) const;
  // The content key of one recipient unwrapped with a private key DER, and
  // the content decrypted under it.
  bool decryptFor(const CmsRecipientInfo& ri, const DataBuffer& keyDer, DataBuffer& out,
                  LogBase& log) const;
  void logRecipientInfos(LogBase& log) const;

 private:
  bool loadEnvelopedData(const uint8_t* p, uint32_t n, LogBase& log);
  bool loadContentAlg(const uint8_t* p, uint32_t n, LogBase& log);
  // The content-key length the content algorithm expects (0: any).
  uint32_t expectedKeyLen() const;
  bool symmetricDecrypt(const DataBuffer& key, DataBuffer& out, LogBase& log) const;

  std::vector<std::unique_ptr<CmsRecipientInfo>> m_recipients;
  std::string m_contentOid;
  int m_cipherId = 0;
  int m_keyBits = 0;  // fixed by the OID; 0 when the key length decides
  int m_rc2Bits = 0;
  DataBuffer m_iv;
  DataBuffer m_der;        // the message: the caller's bytes, or BER made DER
  DataBuffer m_encrypted;  // inside m_der, or gathered from a constructed form
};

}  // namespace varnok
