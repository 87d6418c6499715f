// UnwrapInfo: what one walk over the S/MIME layers of a part tree found: how
// many signed and enveloped layers, whether every signature verified and
// every layer decrypted, and the certificates involved. The Mime type keeps
// one per object; the e-mail object reads it after reading a message.
#pragma once

#include <string>
#include <vector>

#include "certs/certificate.h"

namespace varnok {

class UnwrapInfo {
 public:
  virtual ~UnwrapInfo() = default;

  // While set, a plain multipart/mixed part ends the search at that part.
  bool m_stopAtMixed = true;
  bool m_skipEncrypted = false;
  bool m_skipSigned = false;
  bool m_layerFound = false;
  bool m_signaturesValid = true;
  bool m_decrypted = true;
  int m_numSigned = 0;
  int m_numEncrypted = 0;
  std::vector<CertPtr> m_signerCerts;
  // One text per signer certificate: its signing time, empty when it has none.
  std::vector<std::string> m_signingTimes;
  std::vector<CertPtr> m_decryptCerts;

  // Layer flag and counts to 0, both result flags to 1; lists kept.
  void resetResults() {
    m_layerFound = false;
    m_signaturesValid = true;
    m_decrypted = true;
    m_numSigned = 0;
    m_numEncrypted = 0;
  }
  void clearLists() {
    m_signerCerts.clear();
    m_signingTimes.clear();
    m_decryptCerts.clear();
  }
};

}  // namespace varnok
