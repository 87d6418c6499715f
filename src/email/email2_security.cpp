// The S/MIME step of reading an e-mail: the layers of a message that is not
// multipart/mixed are verified or decrypted and replaced by their content,
// and what was found is merged into the e-mail's shared state.
#include <mutex>

#include "certs/system_certs.h"
#include "core/log_base.h"
#include "email/email2.h"
#include "mime/mime_message.h"
#include "mime/mime_unwrap_info.h"
#include "pkcs/cms_cades.h"

namespace varnok {

// Called by createFromMimeObject on the bare tree, before the tree is adjusted and adopted as an
// e-mail. The layers are replaced inside root itself. With a null common the layers are still
// unwrapped, but the findings go only to the log.
void Email2::unwrapSecurity(MimeMessage2& root, _vnEmailCommon* common, SystemCerts* certs,
                            LogBase& log) {
  // A mixed message carries its signed or encrypted parts as attachments.
  if (root.getContentType().equalsNoCase("multipart/mixed")) return;
  if (!root.isMultipartSigned(log) && !root.isEnvelopedData(log) && !root.isSignedData(log) &&
      !root.containsSignedParts(log) && !root.containsEncryptedParts(log))
    return;
  LogContextExitor ctx(log, "unwrapSecurity");
  if (log.verbose()) {
    StringBuffer v;
    root.header().getFieldValue("From", v);
    log.logData("FromHeader", v.getString());
    v.clear();
    root.header().getFieldValue("To", v);
    log.logData("ToHeader", v.getString());
  }
  // An empty set stands in when the caller passes no certificates, because the unwrapping takes a
  // reference.
  SystemCerts none;
  _clsCades cades;
  UnwrapInfo info;
  root.unwrapSecurityLayers(info, cades, certs ? *certs : none, log);
  if (!info.m_layerFound) return;
  if (common) {
    std::lock_guard<std::mutex> g(common->mutex());
    if (info.m_numSigned > 0) {
      // The flag starts out false in the shared state, so the first signed layers have to set it;
      // after that it can only be lowered. Two valid layers give true, a later invalid one gives
      // false, and a valid one after that leaves it false, since the layer count is no longer 0.
      if (common->m_signedLayers == 0) common->m_signaturesValid = info.m_signaturesValid;
      if (!info.m_signaturesValid) common->m_signaturesValid = false;
    }
    if (info.m_numEncrypted > 0) {
      if (common->m_encryptedLayers == 0) common->m_decrypted = info.m_decrypted;
      if (!info.m_decrypted) common->m_decrypted = false;
    }
    // The totals grow only after the flags are merged, as the tests for 0 above need the old
    // counts.
    common->m_signedLayers += info.m_numSigned;
    common->m_encryptedLayers += info.m_numEncrypted;
    for (const CertPtr& c : info.m_signerCerts) common->m_signerCerts.push_back(c);
    for (const CertPtr& c : info.m_decryptCerts) common->m_decryptCerts.push_back(c);
  }
  bool s = info.m_numSigned > 0, e = info.m_numEncrypted > 0;
  if (s && e)
    log.logInfo("A signed and encrypted email was received");
  else if (e)
    log.logInfo("An encrypted email was received");
  else if (s)
    log.logInfo("A digitally signed email was received");
  if (s) {
    if (!info.m_signaturesValid)
      log.logError("Not all signatures were valid");
    else
      log.logInfo("All signatures are valid");
  }
  if (e) {
    if (!info.m_decrypted)
      log.logError("Not all data was decrypted");
    else
      log.logInfo("All data successfully decrypted");
  }
  if (s) log.logDataInt("num_parts_signed", info.m_numSigned);
  if (e) log.logDataInt("num_parts_encrypted", info.m_numEncrypted);
}

}  // namespace varnok
