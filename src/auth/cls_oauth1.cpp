/*
 * Collects the inputs of an OAuth 1.0 signature in m_oauth1 and exposes what its generate step
 * produced. Property setters only store text, so the output properties reflect new inputs after
 * the next Generate. Extra request parameters live apart in m_extraParams and are copied over at
 * each generation. Nonce, timestamp and, for RSA signing, the key have to be set before that call.
 * Each access takes the object lock, which lets other library code use the non-property methods at
 * the end as well.
 */
#include "auth/cls_oauth1.h"

#include <new>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_frame.h"
#include "pubkey/cls_private_key.h"

namespace varnok {

ClsOAuth1* ClsOAuth1::createNewCls() { return new (std::nothrow) ClsOAuth1(); }

// A new object is set for a GET request signed with HMAC-SHA1 until the caller says otherwise.
ClsOAuth1::ClsOAuth1() {
  m_oauth1.m_signatureMethod.setString("HMAC-SHA1");
  m_oauth1.m_httpMethod.setString("GET");
  m_oauth1.m_oauthVersion.setString("1.0");
}

// Defines a getter and a setter from one field, with the property name turned into text for the
// log frame. The setter does not validate, so a wrong method name is stored as given.
#define VARNOK_OAUTH1_TEXT(Name, field)                \
  void ClsOAuth1::get_##Name(XString& out) {           \
    ClsShortFrame frame(this, "get_" #Name);           \
    out.setFromSbUtf8(m_oauth1.field);                 \
  }                                                    \
  void ClsOAuth1::put_##Name(XString& v) {             \
    ClsShortFrame frame(this, "put_" #Name);           \
    m_oauth1.field.setSb(v.getUtf8Sb());               \
  }
// This line yields get_ConsumerKey and put_ConsumerKey, both working on m_oauth1.m_consumerKey.
VARNOK_OAUTH1_TEXT(ConsumerKey, m_consumerKey)
VARNOK_OAUTH1_TEXT(ConsumerSecret, m_consumerSecret)
VARNOK_OAUTH1_TEXT(Nonce, m_nonce)
VARNOK_OAUTH1_TEXT(OauthMethod, m_httpMethod)
VARNOK_OAUTH1_TEXT(OauthUrl, m_url)
VARNOK_OAUTH1_TEXT(OauthVersion, m_oauthVersion)
VARNOK_OAUTH1_TEXT(SignatureMethod, m_signatureMethod)
VARNOK_OAUTH1_TEXT(Timestamp, m_timestamp)
VARNOK_OAUTH1_TEXT(Token, m_token)
VARNOK_OAUTH1_TEXT(TokenSecret, m_tokenSecret)
#undef VARNOK_OAUTH1_TEXT

#define VARNOK_OAUTH1_OUT(Name, field)       \
  void ClsOAuth1::get_##Name(XString& out) { \
    ClsShortFrame frame(this, "get_" #Name); \
    out.setFromSbUtf8(m_oauth1.field);       \
  }
VARNOK_OAUTH1_OUT(AuthorizationHeader, m_authorizationHeader)
VARNOK_OAUTH1_OUT(BaseString, m_baseString)
VARNOK_OAUTH1_OUT(EncodedSignature, m_encodedSignature)
VARNOK_OAUTH1_OUT(GeneratedUrl, m_generatedUrl)
VARNOK_OAUTH1_OUT(HmacKey, m_hmacKey)
VARNOK_OAUTH1_OUT(QueryString, m_normalizedParams)
VARNOK_OAUTH1_OUT(Signature, m_signature)
#undef VARNOK_OAUTH1_OUT

void ClsOAuth1::get_Realm(XString& out) {
  // The realm accessors take just the lock and open no log frame, unlike the generated ones.
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_oauth1.m_realm);
}

void ClsOAuth1::put_Realm(XString& v) {
  CritSecExitor lock(this);
  m_oauth1.m_realm.setSb(v.getUtf8Sb());
}

bool ClsOAuth1::AddParam(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddParam");
  // Storing by name keeps one value per parameter: adding a=1 and then a=2 leaves a=2.
  m_extraParams[name.getUtf8()] = value.getUtf8();
  logSuccessFailure(true);
  return true;
}

bool ClsOAuth1::RemoveParam(XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveParam");
  // erase returns the number removed, so an unknown name is reported as failure.
  bool ok = m_extraParams.erase(name.getUtf8()) != 0;
  logSuccessFailure(ok);
  return ok;
}

// Rebuilds the engine's list from scratch; without the clear, a second Generate would sign each
// parameter twice. The caller must hold the lock.
void ClsOAuth1::copyParams() {
  m_oauth1.m_params.clear();
  for (const auto& p : m_extraParams) m_oauth1.m_params.emplace_back(p.first, p.second);
}

bool ClsOAuth1::Generate() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Generate");
  copyParams();
  bool ok = m_oauth1.oauth1_generate(m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsOAuth1::GenNonce(int numBytes) {
  ClsShortFrame frame(this, "GenNonce");
  return m_oauth1.genNonce(numBytes, frame.log());
}

bool ClsOAuth1::GenTimestamp() {
  ClsShortFrame frame(this, "GenTimestamp");
  return m_oauth1.genTimestamp();
}

bool ClsOAuth1::SetRsaKey(ClsPrivateKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetRsaKey");
  // The old key is wiped before the new one is exported, so a failed call does not bring it back.
  m_oauth1.m_rsaKeyDer.secureClear();
  bool ok;
  ok = key->getPkcs1Der(m_oauth1.m_rsaKeyDer, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Does the work of Generate but writes to the caller's log, leaving this object's own log alone.
bool ClsOAuth1::generateToLog(LogBase& log) {
  CritSecExitor lock(this);
  copyParams();
  return m_oauth1.oauth1_generate(log);
}

bool ClsOAuth1::regenerateNonce(LogBase& log) {
  CritSecExitor lock(this);
  // The length has to be read before the clear. Halving assumes two characters per byte, so a
  // 40-character nonce asks for 20 new bytes, and an empty or one-character nonce asks for 32.
  uint32_t n = m_oauth1.m_nonce.length();
  m_oauth1.m_nonce.clear();
  return m_oauth1.genNonce(n >= 2 ? static_cast<int>(n / 2) : 32, log);
}

void ClsOAuth1::clearExtraParams() {
  CritSecExitor lock(this);
  m_extraParams.clear();
}

bool ClsOAuth1::addExtraParam(const char* name, const char* value) {
  // A null name cannot become a map key and is refused, while a null value is stored as empty
  // text.
  if (!name) return false;
  CritSecExitor lock(this);
  m_extraParams[name] = value ? value : "";
  return true;
}

}  // namespace varnok
