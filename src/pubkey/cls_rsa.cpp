#include "pubkey/cls_rsa.h"

#include <algorithm>
#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "pubkey/cls_key_frame.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/rsa2.h"

namespace varnok {

ClsRsa* ClsRsa::createNewCls() { return new (std::nothrow) ClsRsa(); }

void ClsRsa::getText(const StringBuffer& field, XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(field.getString());
}

void ClsRsa::putText(StringBuffer& field, XString& v) {
  CritSecExitor lock(this);
  field.setString(v.getUtf8());
}

void ClsRsa::get_EncodingMode(XString& out) {
  CritSecExitor lock(this);
  _clsEncode::get_EncodingMode(out);
}

void ClsRsa::put_EncodingMode(XString& v) {
  CritSecExitor lock(this);
  _clsEncode::put_EncodingMode(v);
}

bool ClsRsa::ImportPrivateKeyObj(ClsPrivateKey* key) {
  CritSecPairExitor argLock(this, key);
  KeyMethodFrame f(*this, "ImportPrivateKeyObj");
  LogBase& log = f.log();
  if (!key || !key->m_pubKey.isRsa()) {
    log.logError("The private key is not an RSA key.");
    return f.finish(false);
  }
  m_haveKey = key->m_pubKey.copyRsaTo(m_key, log);
  return f.finish(m_haveKey);
}

bool ClsRsa::signHash(const DataBuffer& hash, int hashId, DataBuffer& out, LogBase& log) {
  out.clear();
  bool ok;
  if (m_oaepPadding) {
    int saltLen = m_pssSaltLen >= 0 ? m_pssSaltLen : static_cast<int>(hashOutputLen(hashId));
    ok = Rsa2::signPss(hash.getData(), hash.getSize(), m_key, hashId, saltLen, out, log);
  } else {
    ok = Rsa2::padAndSignHash(hash.getData(), hash.getSize(), 1, hashId, 0, m_key, 1, true, out, log);
  }
  if (ok && m_littleEndian) {
    unsigned char* p = out.getData();
    std::reverse(p, p + out.getSize());
  }
  return ok;
}

bool ClsRsa::hashAndSign(const char* hashAlg, const DataBuffer& data, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "hashAndSign");
  if (!m_haveKey) {
    log.logError("No private key has been imported.");
    return false;
  }
  int hashId = hashIdFromName(hashAlg);
  if (hashId <= 0 || hashOutputLen(hashId) == 0) {
    log.logError("Unsupported hash algorithm.");
    log.logData("hashAlg", hashAlg ? hashAlg : "");
    return false;
  }
  DataBuffer digest;
  if (!hashBytesToDb(data.getData(), data.getSize(), hashId, digest)) return false;
  return signHash(digest, hashId, out, log);
}

bool ClsRsa::SignBytes(DataBuffer& data, XString& hashAlg, DataBuffer& out) {
  KeyMethodFrame f(*this, "SignBytes");
  return f.finish(hashAndSign(hashAlg.getUtf8(), data, out, f.log()));
}

bool ClsRsa::SignStringENC(XString& text, XString& hashAlg, XString& out) {
  KeyMethodFrame f(*this, "SignStringENC");
  LogBase& log = f.log();
  out.clear();
  DataBuffer bytes, sig;
  if (!text.getConvertedDefaultUtf8(m_charset.getString(), bytes)) {
    log.logError("Failed to convert the string to the charset.");
    return f.finish(false);
  }
  if (!hashAndSign(hashAlg.getUtf8(), bytes, sig, log)) return f.finish(false);
  return f.finish(encodeBinary(sig, out, false, log));
}

}  // namespace varnok
