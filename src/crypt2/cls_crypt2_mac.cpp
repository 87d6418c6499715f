// HMAC and the MAC members (HMAC or Poly1305 by MacAlgorithm) under the one
// MAC key of the object.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/hash_ids.h"
#include "crypto/hmac.h"
#include "crypto/poly1305.h"
#include "data/cls_bin_data.h"
#include "text/text_ops.h"

namespace varnok {

// Computes message authentication codes over bytes, text or BinData content, as raw bytes or
// encoded text. The Hmac members go straight to hmacOf, while the Mac members go through macOf,
// which picks the algorithm and falls back on hmacOf. Both families share m_hmacKey, so a key set
// through either one serves the other and replaces the earlier key. A key must be set before the
// computing members are called for their result to depend on it.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

// out is emptied before any check, so a failure leaves no earlier MAC in it. The key is taken as
// it stands, with no length test.
bool ClsCrypt2::hmacOf(const unsigned char* data, uint32_t n, DataBuffer& out, LogBase& log) {
  out.clear();
  if (!checkHashId(log)) return false;
  if (Hmac::hmacToDb(data, n, m_hmacKey.getData(), m_hmacKey.getSize(), m_hashId, out)) return true;
  log.logError("HMAC is not defined for this hash algorithm.");
  log.logData("hashAlg", hashIdToAlgName(m_hashId));
  return false;
}

// Chooses by m_macAlgId: 3 fails without a log line, 2 is Poly1305, and any other value means HMAC
// under m_hashId.
bool ClsCrypt2::macOf(const unsigned char* data, uint32_t n, DataBuffer& out, LogBase& log) {
  out.clear();
  if (m_macAlgId == 3) return false;  // umac: nothing is computed
  if (m_macAlgId != 2) return hmacOf(data, n, out, log);
  // The length is tested at use because the key setters also serve HMAC and accept any length. A
  // 16-byte key can thus be set without error and fail only here.
  if (m_hmacKey.getSize() != 32) {
    log.logError("Poly1305 mac key must be 32 bytes (256 bits)");
    return false;
  }
  return _vnPoly1305::computeMac(m_hmacKey, data, n, out, log);
}

// Replaces the key rather than adding to it. The argument must not be m_hmacKey itself, since that
// is cleared before the copy.
void ClsCrypt2::setMacKey(const DataBuffer& key) {
  m_hmacKey.secureClear();
  m_hmacKey.setSecure(true);
  m_hmacKey.appendDb(key);
}

bool ClsCrypt2::macKeyFromText(XString& key, DataBuffer& bytes) {
  key.setSecureX(true);
  bytes.setSecure(true);
  return getConvertedByCharset(key, m_charset, bytes);
}

bool ClsCrypt2::macKeyFromEncoded(XString& key, XString& encoding, DataBuffer& bytes) {
  key.setSecureX(true);
  bytes.setSecure(true);
  _clsEncode enc;
  encoderFor(encoding, enc);
  return enc.decodeBinary(key, bytes, false, m_log);
}

void ClsCrypt2::SetHmacKeyBytes(DataBuffer& key) {
  // The macro declares the lock before the log context, so on return the context closes first,
  // while the lock is still held.
  VN_FRAME("SetHmacKeyBytes");
  key.setSecure(true);
  setMacKey(key);
}

void ClsCrypt2::SetHmacKeyString(XString& key) {
  VN_FRAME("SetHmacKeyString");
  DataBuffer bytes;
  // The conversion result is not reported, as the member returns nothing. SetMacKeyString sets the
  // same key and does return it.
  macKeyFromText(key, bytes);
  setMacKey(bytes);
}

void ClsCrypt2::SetHmacKeyEncoded(XString& key, XString& encoding) {
  VN_FRAME("SetHmacKeyEncoded");
  DataBuffer bytes;
  macKeyFromEncoded(key, encoding, bytes);
  setMacKey(bytes);
}

bool ClsCrypt2::SetMacKeyBytes(DataBuffer& key) {
  VN_FRAME("SetMacKeyBytes");
  key.setSecure(true);
  setMacKey(key);
  logSuccessFailure(true);
  return true;
}

bool ClsCrypt2::SetMacKeyString(XString& key) {
  VN_FRAME("SetMacKeyString");
  DataBuffer bytes;
  bool ok = macKeyFromText(key, bytes);
  // The key is replaced whether or not the conversion worked, so after a failure the former key is
  // no longer in force.
  setMacKey(bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SetMacKeyEncoded(XString& key, XString& encoding) {
  VN_FRAME("SetMacKeyEncoded");
  DataBuffer bytes;
  bool ok = macKeyFromEncoded(key, encoding, bytes);
  // As with the text form, a failed decode still replaces the former key.
  setMacKey(bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::HmacBytes(const DataBuffer& data, DataBuffer& out) {
  VN_FRAME("HmacBytes");
  bool ok = hmacOf(data.getData(), data.getSize(), out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::HmacBytesENC(const DataBuffer& data, XString& out) {
  VN_FRAME("HmacBytesENC");
  DataBuffer mac;
  bool ok = hmacOf(data.getData(), data.getSize(), mac, m_log);
  if (ok) encodeBinary(mac, out, false, m_log);
  if (!ok) logSuccessFailure(false);
  return ok;
}

bool ClsCrypt2::HmacString(XString& text, DataBuffer& out) {
  VN_FRAME("HmacString");
  DataBuffer bytes;
  // A text that cannot be converted ends the call before hmacOf, which would have cleared out, so
  // out keeps what it held.
  if (!textToBytes(text, bytes, true)) return false;
  bool ok = hmacOf(bytes.getData(), bytes.getSize(), out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::HmacStringENC(XString& text, XString& out) {
  VN_FRAME("HmacStringENC");
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  m_log.logData("Charset", m_charset.getNameStr());
  XString alg;
  get_HashAlgorithm(alg);
  m_log.logDataX("hashAlg", alg);
  m_log.logDataUint32("hmacKeySize", m_hmacKey.getSize());
  m_log.logDataUint32("numBytesToHash", bytes.getSize());
  DataBuffer mac;
  bool ok = hmacOf(bytes.getData(), bytes.getSize(), mac, m_log);
  if (ok) {
    encodeBinary(mac, out, false, m_log);
    if (m_log.verbose()) logEncodingMode(m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::MacBytes(const DataBuffer& data, DataBuffer& out) {
  VN_FRAME("MacBytes");
  bool ok = macOf(data.getData(), data.getSize(), out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::MacBytesENC(const DataBuffer& data, XString& out) {
  VN_FRAME("MacBytesENC");
  DataBuffer mac;
  // Encoding runs only on a computed MAC, and a failure to encode fails the call.
  bool ok =
      macOf(data.getData(), data.getSize(), mac, m_log) && encodeBinary(mac, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::MacString(XString& text, DataBuffer& out) {
  VN_FRAME("MacString");
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  bool ok = macOf(bytes.getData(), bytes.getSize(), out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::MacStringENC(XString& text, XString& out) {
  VN_FRAME("MacStringENC");
  if (m_log.verbose()) m_log.logData("charset", m_charset.getNameStr());
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  DataBuffer mac;
  bool ok =
      macOf(bytes.getData(), bytes.getSize(), mac, m_log) && encodeBinary(mac, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::MacBdENC(ClsBinData* bd, XString& out) {
  // Both objects are locked before the BinData content is read. VN_FRAME then takes this object's
  // lock a second time, so the lock has to be re-entrant.
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("MacBdENC");
  if (!bd) return false;
  DataBuffer mac;
  bool ok;
  ok = macOf(bd->data.getData(), bd->data.getSize(), mac, m_log);
  ok = ok && encodeBinary(mac, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

#undef VN_FRAME

}  // namespace varnok
