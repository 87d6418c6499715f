#include "pkcs/cms_signing.h"

#include <algorithm>
#include <cctype>

#include "certs/system_certs.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/file_data_source.h"
#include "fileio/memory_data_source.h"
#include "pkcs/cms_sign.h"
#include "pkcs/pkcs7.h"
#include "text/content_coding.h"

namespace varnok {

void cmsStripPkcs7Armour(std::string& text) {
  const std::string begin = "-----BEGIN PKCS7-----", end = "-----END PKCS7-----";
  size_t b = text.find(begin);
  if (b != std::string::npos) text.erase(b, begin.size());
  size_t e = text.find(end);
  if (e != std::string::npos) text.erase(e);
}

namespace {

// The CryptoAPI verification route is not part of this build.
bool msLegacyAsked(LogBase& log) {
  if (!log.hasUncommonOption("MsLegacyVerify")) return false;
  log.logError(
      "The MsLegacyVerify route needs the Windows CryptoAPI message functions, which this build "
      "does not have.");
  return true;
}

}  // namespace

void CmsSigning::setSigningAlg(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  m_pss = lower.find("pss") != std::string::npos;
}

bool CmsSigning::addSigningCert(const CertPtr& cert, LogBase& log) {
  if (!cert) {
    log.logError("No certificate");
    return false;
  }
  log.logData("SubjectDN", cert->x509().dnWithNames(true).c_str());
  StringBuffer serial;
  cert->x509().getSerialNumber(serial);
  log.logData("SerialNumber", serial.getString());
  if (!cert->hasPrivateKey()) log.logError("Certificate may not have a private key.");
  m_signingCerts.push_back(cert);
  return true;
}

bool CmsSigning::signSource(_vnDataSource& src, bool detached, int hashId, SystemCerts* sysCerts,
                            DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, detached ? "createDetachedSignature2" : "createOpaqueSignature");
  out.clear();
  if (m_signingCerts.empty()) {
    log.logError("No signing certificate(s) has been set.");
    return false;
  }
  bool chain = m_includeCertChain && (detached || !signingAttributesMentionIcpBrasil());
  return createPkcs7Signature(src, detached, m_pss, hashId, chain, true, *this, m_signingCerts,
                              sysCerts, out, log, &m_keyCache);
}

bool CmsSigning::signBytes(const void* p, uint32_t n, bool detached, int hashId,
                           SystemCerts* sysCerts, DataBuffer& out, LogBase& log) {
  _vnMemoryDataSource src;
  src.borrowData(p, n);
  return signSource(src, detached, hashId, sysCerts, out, log);
}

bool CmsSigning::signFile(const char* pathUtf8, bool detached, int hashId, SystemCerts* sysCerts,
                          DataBuffer& out, LogBase& log) {
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(pathUtf8, &log)) return false;
  return signSource(src, detached, hashId, sysCerts, out, log);
}

bool CmsSigning::verifyDetached(_vnDataSource& content, const DataBuffer& sig,
                                SystemCerts* sysCerts, LogBase& log) {
  LogContextExitor ctx(log, "verifyDetachedSignature2");
  clearLastSigningCertInfo(log);
  if (sig.getSize() == 0) {
    log.logError("Signature is empty");
    return false;
  }
  if (!sysCerts) return false;
  if (msLegacyAsked(log)) return false;
  Pkcs7 p7;
  if (!p7.loadPkcs7Der(sig.getData(), sig.getSize(), Pkcs7::kSignedData, sysCerts, log)) {
    log.logError("Failed to create PKCS7 from DER.");
    return false;
  }
  bool ok = p7.verifyDetachedSignature(content, *this, *sysCerts, log);
  setLastSigningCertInfo(p7, log);
  return ok;
}

bool CmsSigning::verifyDetachedBytes(const void* p, uint32_t n, const DataBuffer& sig,
                                     SystemCerts* sysCerts, LogBase& log) {
  _vnMemoryDataSource src;
  src.borrowData(p, n);
  return verifyDetached(src, sig, sysCerts, log);
}

bool CmsSigning::verifyDetachedFile(const char* pathUtf8, const DataBuffer& sig,
                                    SystemCerts* sysCerts, LogBase& log) {
  clearLastSigningCertInfo(log);
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(pathUtf8, &log)) return false;
  return verifyDetached(src, sig, sysCerts, log);
}

bool CmsSigning::verifyOpaque(const DataBuffer& msg, SystemCerts* sysCerts, DataBuffer& content,
                              LogBase& log) {
  LogContextExitor ctx(log, "verifyOpaqueSignature");
  clearLastSigningCertInfo(log);
  content.clear();
  if (msg.getSize() == 0) {
    log.logError("No input data to verify");
    return false;
  }
  if (!sysCerts) return false;
  const DataBuffer* der = &msg;
  DataBuffer decoded;
  uint32_t probe = std::min<uint32_t>(msg.getSize(), 20000);
  bool sevenBit = true;
  for (uint32_t i = 0; i < probe && sevenBit; ++i) sevenBit = msg.getData()[i] < 0x80;
  if (sevenBit) {
    log.logInfo("Input file contains only 7bit bytes, perhaps this is Base64 encoded data?");
    std::string text(reinterpret_cast<const char*>(msg.getData()), msg.getSize());
    const std::string begin = "-----BEGIN PKCS7-----", end = "-----END PKCS7-----";
    size_t b = text.find(begin);
    if (b != std::string::npos) text.erase(b, begin.size());
    size_t e = text.find(end);
    if (e != std::string::npos) text.erase(e, end.size());
    decodeBase64(text.data(), static_cast<uint32_t>(text.size()), decoded);
    log.logDataInt("NumBytesAfterBase64Decoding", static_cast<int>(decoded.getSize()));
    der = &decoded;
  }
  if (msLegacyAsked(log)) return false;
  Pkcs7 p7;
  if (!p7.loadPkcs7Der(der->getData(), der->getSize(), Pkcs7::kSignedData, sysCerts, log)) {
    log.logError("Failed to create PKCS7 from DER.");
    return false;
  }
  bool ok = p7.verifyOpaque(*this, *sysCerts, content, log);
  setLastSigningCertInfo(p7, log);
  return ok;
}

bool CmsSigning::extractDigest(int signerIndex, const DataBuffer& msg, SystemCerts* sysCerts,
                               DataBuffer& out, LogBase& log) {
  out.clear();
  Pkcs7 p7;
  if (!p7.loadPkcs7Der(msg.getData(), msg.getSize(), Pkcs7::kSignedData, sysCerts, log))
    return false;
  return p7.getSignatureValue(signerIndex, out) && out.getSize() > 0;
}

}  // namespace varnok
