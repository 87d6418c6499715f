// _clsCades: the CMS signing options every signing object carries: the CAdES
// switches and policy, the SigningAttributes JSON text (read at each
// signature), the CmsOptions JSON and the time-stamp authority settings.
#pragma once

#include <string>

namespace varnok {

class LogBase;

class _clsCades {
 public:
  _clsCades() = default;
  virtual ~_clsCades() = default;

  bool m_cadesEnabled = false;
  std::string m_policyId;
  std::string m_policyUri;
  std::string m_policyHash;  // base64
  std::string m_signingAttributes = "{\"contentType\":1,\"signingTime\":1,\"messageDigest\":1}";
  std::string m_cmsOptions;  // JSON text, empty for none
  bool m_icpBrasil = false;
  // The object that posts time-stamp requests (the Http object that signs
  // them); null means the process-wide poster of cms_timestamp.h.
  void* m_tsaHttp = nullptr;

  void setPolicyUri(const std::string& uri) {
    m_policyUri = uri;
    m_icpBrasil = uri.find("icpbrasil") != std::string::npos;
  }
  bool hasLegacyPolicy() const {
    return m_cadesEnabled && !m_policyUri.empty() && !m_policyId.empty();
  }
  bool signingAttributesMentionIcpBrasil() const {
    return m_signingAttributes.find("icpbrasil") != std::string::npos;
  }
  // Whether digest and RSA signature identifiers carry NULL parameters.
  bool includeAlgIdNull(LogBase& log) const;
  bool validateTimestampTokens() const;
  // A boolean member of the CmsOptions JSON ("true" ignoring case).
  bool cmsOptionTrue(const char* name) const;
};

}  // namespace varnok
