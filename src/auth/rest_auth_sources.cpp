// What the identity objects hand the REST client (the interfaces of
// web/rest_auth.h): tokens, the SAS token, the Azure Storage settings, the
// OAuth 1.0a signature of a request and the AWS settings. Each reads its
// object under the object's lock.
#include "auth/cls_auth_azure_sas.h"
#include "auth/cls_auth_settings.h"
#include "auth/cls_auth_tokens.h"
#include "auth/cls_oauth1.h"
#include "auth/cls_oauth2.h"
#include "core/crit_sec.h"
#include "core/log_base.h"

namespace varnok {

namespace {

std::string text(XString& x) {
  return x.getUtf8();
}

}  // namespace

void ClsAuthAws::restAws(RestAwsSettings& out) {
  CritSecExitor lock(this);
  out.accessKey = text(m_accessKey);
  out.secretKey.setSecure(true);
  out.secretKey.setString(m_secretKey.getUtf8());
  out.region = text(m_region);
  out.service = text(m_serviceName);
  out.precomputedMd5 = text(m_md5);
  out.precomputedSha256 = text(m_sha256);
  out.resourceV2 = text(m_resourceV2);
  out.signatureVersion = m_signatureVersion;
}

std::string ClsAuthAws::restAwsRegion() {
  CritSecExitor lock(this);
  return text(m_region);
}

void ClsAuthAws::restSetAwsRegion(const std::string& region) {
  CritSecExitor lock(this);
  m_region.setFromUtf8(region.c_str());
}

std::string ClsAuthAws::restAwsServiceName() {
  CritSecExitor lock(this);
  return text(m_serviceName);
}

void ClsAuthAws::restSetAwsServiceName(const std::string& name) {
  CritSecExitor lock(this);
  m_serviceName.setFromUtf8(name.c_str());
}

void ClsAuthAzureStorage::restAzureStorage(RestAzureStorageSettings& out) {
  CritSecExitor lock(this);
  out.account = text(m_account);
  out.scheme = text(m_scheme);
  out.service = text(m_service);
  out.xMsVersion = text(m_xMsVersion);
  out.accessKey.setSecure(true);
  out.accessKey.setString(m_accessKey.getUtf8());
}

void ClsAuthAzureAD::restAccessToken(StringBuffer& token, StringBuffer& tokenType) {
  CritSecExitor lock(this);
  token.setString(m_accessToken.getUtf8());
  tokenType.clear();
}

void ClsAuthGoogle::restAccessToken(StringBuffer& token, StringBuffer& tokenType) {
  CritSecExitor lock(this);
  token.setString(m_accessToken.getUtf8());
  tokenType.clear();
}

void ClsOAuth2::restAccessToken(StringBuffer& token, StringBuffer& tokenType) {
  CritSecExitor lock(this);
  token.setSb(m_accessToken);
  tokenType.setSb(m_tokenType);
}

bool ClsOAuth1::restOAuth1Sign(const std::string& verb, const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& params,
                               RestOAuth1Values& out, LogBase& log) {
  CritSecExitor lock(this);
  if (!regenerateNonce(log)) return false;
  m_oauth1.m_httpMethod.setString(verb.c_str());
  m_oauth1.genTimestamp();
  clearExtraParams();
  for (const auto& p : params) addExtraParam(p.first.c_str(), p.second.c_str());
  m_oauth1.m_url.setString(url.c_str());
  if (!generateToLog(log)) return false;
  const OAuth1Params& o = m_oauth1;
  out.realm = o.m_realm.getString();
  out.callback = o.m_callback.getString();
  out.consumerKey = o.m_consumerKey.getString();
  out.nonce = o.m_nonce.getString();
  out.signature = o.m_signature.getString();
  out.signatureMethod = o.m_signatureMethod.getString();
  out.timestamp = o.m_timestamp.getString();
  out.token = o.m_token.getString();
  out.verifier = o.m_verifier.getString();
  out.version = o.m_oauthVersion.getString();
  return true;
}

}  // namespace varnok
