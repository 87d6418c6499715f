#include "auth/cls_auth_util.h"

#include <ctime>
#include <new>

#include "auth/jose_util.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/random.h"
#include "pubkey/public_key.h"
#include "text/text_ops.h"

namespace varnok {

ClsAuthUtil* ClsAuthUtil::createNewCls() { return new (std::nothrow) ClsAuthUtil(); }

bool ClsAuthUtil::WalmartSignature(XString& requestUrl, XString& consumerId, XString& privateKey,
                                   XString& requestMethod, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "WalmartSignature");
  out.clear();
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  StringBuffer url(requestUrl.getUtf8()), id(consumerId.getUtf8()), method(requestMethod.getUtf8());
  url.trimWhitespace();
  id.trimWhitespace();
  method.trimWhitespace();
  StringBuffer toSign;
  toSign.appendSb(id);
  toSign.appendChar('\n');
  toSign.appendSb(url);
  toSign.appendChar('\n');
  toSign.appendSb(method);
  toSign.appendChar('\n');
  toSign.appendInt64(now);
  toSign.append("000\n");
  _vnPublicKey key;
  if (!key.loadPem(true, privateKey, m_log) || !key.isPrivateKey()) {
    m_log.logError("Invalid private key.");
    logSuccessFailure(false);
    return false;
  }
  if (!key.isRsa()) {
    m_log.logError("Failed to import private key.");
    logSuccessFailure(false);
    return false;
  }
  jose::AlgInfo rs256 = jose::algByExactName("rs256");
  DataBuffer sig;
  if (!jose::pkSign(rs256, key, toSign.getString(), toSign.length(), sig, m_log)) {
    m_log.logError("Failed to RSA sign the string.");
    logSuccessFailure(false);
    return false;
  }
  StringBuffer sig64, corr;
  encodeDB(sig, "base64", sig64);
  DataBuffer rnd;
  if (!appendRandomBytes(8, rnd) || !encodeHexUpper(rnd, corr)) {
    logSuccessFailure(false);
    return false;
  }
  StringBuffer result;
  result.append("{ \"signature\": \"");
  result.appendSb(sig64);
  result.append("\", \"timestamp\": \"");
  result.appendInt64(now);
  result.append("000\", \"correlation_id\": \"");
  result.appendSb(corr);
  result.append("\" }");
  out.setFromSbUtf8(result);
  logSuccessFailure(true);
  return true;
}

}  // namespace varnok
