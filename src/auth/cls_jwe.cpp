#include "auth/cls_jwe.h"

#include <cstring>

#include "auth/jose_util.h"
#include "compress/varnok_deflate.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/aes.h"
#include "crypto/aes_helpers.h"
#include "crypto/hash_ids.h"
#include "crypto/hmac.h"
#include "crypto/key_wrap.h"
#include "crypto/pbkdf.h"
#include "crypto/random.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

struct EncInfo {
  bool known = false;
  bool gcm = false;
  uint32_t cekLen = 16;
  uint32_t ivLen = 16;
  int hashId = 0;  // CBC-HS only
};

EncInfo encInfo(const char* e) {
  EncInfo r;
  struct Row {
    const char* name;
    bool gcm;
    uint32_t cek;
    int hash;
  };
  static const Row rows[] = {{"A128CBC-HS256", false, 32, kHashSha256}, {"A192CBC-HS384", false, 48, kHashSha384},
                             {"A256CBC-HS512", false, 64, kHashSha512}, {"A128GCM", true, 16, 0},
                             {"A192GCM", true, 24, 0},                  {"A256GCM", true, 32, 0}};
  for (const Row& row : rows) {
    if (std::strcmp(e, row.name)) continue;
    r.known = true;
    r.gcm = row.gcm;
    r.cekLen = row.cek;
    r.ivLen = row.gcm ? 12 : 16;
    r.hashId = row.hash;
  }
  return r;
}

void trimmed(const StringBuffer& in, StringBuffer& out) {
  out.setSb(in);
  out.trimWhitespace();
}

bool endsWith(const StringBuffer& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.length() >= n && !std::memcmp(s.getString() + s.length() - n, suffix, n);
}
bool beginsWith(const StringBuffer& s, const char* prefix) {
  return !std::strncmp(s.getString(), prefix, std::strlen(prefix));
}

// AES key sizes of the two wrap families.
uint32_t wrapKeyLen(const StringBuffer& alg) {
  if (alg.equals("A192KW") || alg.equals("A192GCMKW")) return 24;
  if (alg.equals("A256KW") || alg.equals("A256GCMKW")) return 32;
  return 16;
}

bool rsaParams(const StringBuffer& alg, int& padding, int& hashId, LogBase& log) {
  padding = 2;
  if (alg.equals("RSA1_5")) padding = 1, hashId = kHashSha1;
  else if (alg.equals("RSA-OAEP")) hashId = kHashSha1;
  else if (alg.equals("RSA-OAEP-256")) hashId = kHashSha256;
  else if (alg.equals("RSA-OAEP-384")) hashId = kHashSha384;
  else if (alg.equals("RSA-OAEP-512")) hashId = kHashSha512;
  else {
    log.logDataSb("unsupportedAlg", alg);
    return false;
  }
  return true;
}

// The AL block and tag of AES-CBC with HMAC (RFC 7518 section 5.2.2.1).
bool cbcTag(const EncInfo& e, const DataBuffer& cek, const StringBuffer& aad, const DataBuffer& iv,
            const DataBuffer& ct, DataBuffer& tag) {
  HmacState h;
  uint32_t half = e.cekLen / 2;
  if (!h.init(e.hashId, cek.getData(), half)) return false;
  h.update(aad.getString(), aad.length());
  h.update(iv.getData(), iv.getSize());
  h.update(ct.getData(), ct.getSize());
  uint8_t al[8];
  uint64_t bits = static_cast<uint64_t>(aad.length()) * 8;
  for (int i = 7; i >= 0; --i, bits >>= 8) al[i] = static_cast<uint8_t>(bits);
  h.update(al, 8);
  uint8_t mac[64];
  if (!h.final(mac)) return false;
  tag.clear();
  return tag.append(mac, half);
}

bool encryptContent(const EncInfo& e, const DataBuffer& cek, const DataBuffer& iv,
                    const StringBuffer& aad, const DataBuffer& plain, DataBuffer& ct,
                    DataBuffer& tag, LogBase& log) {
  LogContextExitor ctx(log, "encryptContent");
  if (cek.getSize() != e.cekLen) {
    log.logError("The content encryption key does not have the length of the enc.");
    log.logDataUint32("cekSize", cek.getSize());
    return false;
  }
  if (e.gcm) {
    DataBuffer a;
    a.append(aad.getString(), aad.length());
    return aesGcmEncrypt(cek, iv, a, plain, ct, tag, log);
  }
  AesKey key;
  uint32_t half = e.cekLen / 2;
  if (!key.setKey(cek.getData() + half, half)) return false;
  uint32_t padLen = 16 - plain.getSize() % 16;
  ct.clear();
  ct.append(plain.getData(), plain.getSize());
  ct.appendCharN(static_cast<unsigned char>(padLen), padLen);
  uint8_t chain[16];
  std::memcpy(chain, iv.getData(), 16);
  key.encryptCbc(chain, ct.getData(), ct.getData(), ct.getSize() / 16);
  return cbcTag(e, cek, aad, iv, ct, tag);
}

const char kTagOrPadding[] = "The HMAC auth tag does not match.";

bool decryptContent(const EncInfo& e, const DataBuffer& cek, const DataBuffer& iv,
                    const StringBuffer& aad, const DataBuffer& ct, const DataBuffer& tag,
                    DataBuffer& plain, LogBase& log) {
  LogContextExitor ctx(log, "decryptContent");
  if (cek.getSize() != e.cekLen) {
    log.logError("The content encryption key does not have the length of the enc.");
    log.logDataUint32("cekSize", cek.getSize());
    return false;
  }
  if (iv.getSize() != e.ivLen) {
    log.logError("The JWE iv has the wrong length.");
    return false;
  }
  if (e.gcm) {
    if (tag.getSize() != 16) {
      log.logError("The AES GCM tag must be 16 bytes.");
      return false;
    }
    DataBuffer a;
    a.append(aad.getString(), aad.length());
    return aesGcmDecrypt(cek, iv, a, ct, tag, plain, log);
  }
  // The tag is checked first, in constant time; tag and padding failures
  // give one message, so the JWE is no padding oracle.
  DataBuffer mine;
  if (!cbcTag(e, cek, aad, iv, ct, mine)) return false;
  if (!jose::ctEqual(mine.getData(), mine.getSize(), tag.getData(), tag.getSize()) ||
      ct.getSize() == 0 || ct.getSize() % 16) {
    log.logError(kTagOrPadding);
    return false;
  }
  AesKey key;
  uint32_t half = e.cekLen / 2;
  if (!key.setKey(cek.getData() + half, half)) return false;
  DataBuffer out;
  out.setSecure(true);
  out.append(ct.getData(), ct.getSize());
  uint8_t chain[16];
  std::memcpy(chain, iv.getData(), 16);
  key.decryptCbc(chain, out.getData(), out.getData(), out.getSize() / 16);
  uint32_t pad = out.getData()[out.getSize() - 1];
  bool bad = pad == 0 || pad > 16;
  for (uint32_t i = 0; !bad && i < pad; ++i) bad = out.getData()[out.getSize() - 1 - i] != pad;
  if (bad) {
    log.logError(kTagOrPadding);
    return false;
  }
  plain.clear();
  return plain.append(out.getData(), out.getSize() - pad);
}

// A sink that refuses to grow past a limit (the inflation bound of "zip").
class BoundedOutput : public _vnOutput {
 public:
  BoundedOutput(DataBuffer& target, uint64_t limit) : m_target(target), m_limit(limit) {}
  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase*) override {
    if (m_target.getSize() + static_cast<uint64_t>(n) > m_limit) {
      m_exceeded = true;
      return false;
    }
    return m_target.append(data, n);
  }
  bool exceeded() const { return m_exceeded; }

 private:
  DataBuffer& m_target;
  uint64_t m_limit;
  bool m_exceeded = false;
};

constexpr uint64_t kMaxInflated = 256ull << 20;

bool inflateBounded(const DataBuffer& in, uint64_t ciphertextLen, DataBuffer& out, LogBase& log) {
  uint64_t limit = ciphertextLen * 100;
  if (limit > kMaxInflated) limit = kMaxInflated;
  _vnMemoryDataSource src;
  src.borrowData(in.getData(), in.getSize());
  BoundedOutput sink(out, limit);
  _vnIoParams io(nullptr);
  bool ok = VarnokDeflate::inflateFromSource(false, src, sink, false, io, 0, log);
  if (sink.exceeded()) log.logError("The inflated content is too large.");
  if (!ok || sink.exceeded()) {
    log.logError("Failed to zip inflate the data.");
    out.clear();
    return false;
  }
  return true;
}

bool b64uDb(const DataBuffer& db, StringBuffer& out) { return jose::b64uEncode(db.getData(), db.getSize(), out); }

}  // namespace

ClsJwe* ClsJwe::createNewCls() { return new (std::nothrow) ClsJwe(); }

ClsJwe::~ClsJwe() {
  setHeader(m_protected, nullptr);
  setHeader(m_unprotected, nullptr);
  setHeader(m_loaded, nullptr);
}

void ClsJwe::setHeader(ClsJsonObject*& slot, ClsJsonObject* copy) {
  if (slot) slot->decRefCount();
  slot = copy;
}

int ClsJwe::recipientCount() const {
  int n = m_wrapKeys.count();
  if (m_publicKeys.count() > n) n = m_publicKeys.count();
  if (m_passwords.count() > n) n = m_passwords.count();
  return n < 1 ? 1 : n;
}

int ClsJwe::get_NumRecipients() {
  CritSecExitor lock(this);
  return m_loaded ? m_loadedCount : recipientCount();
}

bool ClsJwe::sharedParam(const char* name, StringBuffer& out, LogBase& log) {
  out.clear();
  for (ClsJsonObject* h : {m_protected, m_unprotected})
    if (h && h->hasMember(name, log)) return h->valueTextOfPath(name, out, log);
  return false;
}

bool ClsJwe::recipientParam(int index, const char* name, StringBuffer& out, LogBase& log) {
  out.clear();
  ClsJsonObject* h = m_recipientHeaders.at(index);
  if (h && h->hasMember(name, log)) return h->valueTextOfPath(name, out, log);
  if (index == 0 && !std::strcmp(name, "tag") && m_protected && m_protected->hasMember(name, log))
    return m_protected->valueTextOfPath(name, out, log);
  return false;
}

bool ClsJwe::recipientAlg(int index, StringBuffer& alg, LogBase& log) {
  StringBuffer raw;
  recipientParam(index, "alg", raw, log);
  trimmed(raw, alg);
  if (alg.length() == 0) {
    sharedParam("alg", raw, log);
    trimmed(raw, alg);
  }
  if (alg.length() == 0) {
    log.logError("No alg specified for recipient");
    log.logDataInt("recipientIndex", index);
    return false;
  }
  return true;
}

// A base64url parameter of recipient index, else of the shared headers.
bool ClsJwe::paramBytes(int index, const char* name, DataBuffer& out, LogBase& log) {
  StringBuffer text;
  if (!recipientParam(index, name, text, log) && !sharedParam(name, text, log)) return false;
  out.clear();
  if (!jose::b64uDecode(text.getString(), text.length(), out)) {
    log.logError("Failed to base64url decode a header parameter.");
    log.logData("paramName", name);
    return false;
  }
  return true;
}

bool ClsJwe::pbes2Key(int index, const StringBuffer& alg, bool encrypting, DataBuffer& kek, LogBase& log) {
  const char* a = alg.getString();
  const char* hash = std::strstr(a, "HS256") ? "sha256" : std::strstr(a, "HS384") ? "sha384"
                     : std::strstr(a, "HS512") ? "sha512" : nullptr;
  int keyLen = std::strstr(a, "A128KW") ? 16 : std::strstr(a, "A192KW") ? 24 : std::strstr(a, "A256KW") ? 32 : 0;
  if (!hash || !keyLen) {
    log.logDataSb("unsupportedAlg", alg);
    return false;
  }
  const DataBuffer* pw = m_passwords.at(index);
  if (!pw) {
    log.logError("PBES2 password missing for recipient.");
    log.logDataInt("recipientIndex", index);
    return false;
  }
  DataBuffer p2s;
  if (!paramBytes(index, "p2s", p2s, log)) {
    log.logError("The p2s header parameter is missing.  (The p2s parameter specifies the salt for PBES2 key encryption.)");
    return false;
  }
  if (encrypting && p2s.getSize() < 8) {
    log.logError("The PBES2 salt must be at least 8 bytes.");
    return false;
  }
  StringBuffer p2c;
  if (!recipientParam(index, "p2c", p2c, log) && !sharedParam("p2c", p2c, log)) {
    log.logError("The p2c header parameter is missing.  (The p2c parameter specifies the iteration count for PBES2 key encryption.)");
    return false;
  }
  char* end = nullptr;
  long count = std::strtol(p2c.getString(), &end, 10);
  if (!end || *end || p2c.length() == 0 || count < 1 || count > 999000) {
    log.logError("The iteration count is not a reasonable value.");
    log.logDataSb("iterationCount", p2c);
    return false;
  }
  if (encrypting && log.verbose()) {
    log.logData("hashAlg", hash);
    log.logDataInt("keyLength", keyLen * 8);
  }
  DataBuffer salt;
  salt.append(alg.getString(), alg.length());
  salt.appendChar(0);
  salt.appendDb(p2s);
  kek.setSecure(true);
  return pbes2DeriveKey(*pw, hash, salt, static_cast<int>(count), keyLen, kek, log);
}

bool ClsJwe::encryptCek(int index, const StringBuffer& alg, const DataBuffer& cek, DataBuffer& out,
                        bool tagInProtected, LogBase& log) {
  out.clear();
  if (beginsWith(alg, "PBES2")) {
    DataBuffer kek;
    return pbes2Key(index, alg, true, kek, log) && aesKeyWrap(kek, cek, out, log);
  }
  if (beginsWith(alg, "RSA")) {
    int padding = 0, hashId = 0;
    if (!rsaParams(alg, padding, hashId, log)) return false;
    const _vnPublicKey* k = m_publicKeys.at(index);
    if (!k) {
      log.logError("RSA public key missing for recipient.");
      log.logDataInt("recipientIndex", index);
      return false;
    }
    if (!k->isRsa()) {
      log.logError("Not an RSA key.");
      return false;
    }
    if (k->getBitLength() < 2048) {
      log.logError("RSA keys under 2048 bits are refused for encryption.");
      log.logDataInt("rsaKeySizeInBits", k->getBitLength());
      return false;
    }
    return Rsa2::padAndEncrypt(cek.getData(), cek.getSize(), nullptr, 0, hashId, hashId, padding,
                               *k->rsa(), 0, true, out, log);
  }
  if (alg.equals("dir")) return true;
  bool gcm = endsWith(alg, "GCMKW");
  if (gcm || (beginsWith(alg, "A") && endsWith(alg, "KW"))) {
    const DataBuffer* kek = m_wrapKeys.at(index);
    if (!kek) {
      log.logError(gcm ? "AES GCM wrap key missing for recipient." : "AES wrap key missing for recipient.");
      log.logDataInt("recipientIndex", index);
      return false;
    }
    if (kek->getSize() != wrapKeyLen(alg)) {
      log.logError(gcm ? "Content encryption AES GCM wrap key size does not match the alg."
                       : "Content encryption AES wrap key size does not match the alg.");
      log.logDataInt("recipientIndex", index);
      log.logDataUint32("wrapKeySize", kek->getSize() * 8);
      log.logDataSb("alg", alg);
      return false;
    }
    if (!gcm) return aesKeyWrap(*kek, cek, out, log);
    DataBuffer iv, tag, none;
    if (!paramBytes(index, "iv", iv, log)) {
      log.logError("The iv header parameter is missing.  (The iv parameter specifies the IV for AES GCM key encryption.)");
      return false;
    }
    if (iv.getSize() != 12) {
      log.logError("The AES GCM iv header parameter must be exactly 12 bytes (96 bits)");
      log.logDataUint32("ivLen", iv.getSize());
      return false;
    }
    if (!aesGcmEncrypt(*kek, iv, none, cek, out, tag, log)) return false;
    StringBuffer tag64;
    b64uDb(tag, tag64);
    ClsJsonObject* target = tagInProtected ? m_protected : m_recipientHeaders.at(index);
    if (!target) {
      target = ClsJsonObject::createNewCls();
      if (!target || !target->loadJson("{}", 2)) {
        log.logError("Failed to add AES GCM tag to recipient header.");
        return false;
      }
      target->put_EmitCompact(true);
      m_recipientHeaders.put(index, target);
    }
    if (!target->updateString("tag", tag64.getString(), log)) {
      log.logError("Failed to add AES GCM tag to recipient header.");
      return false;
    }
    return true;
  }
  log.logError("Unsupported alg");
  log.logDataSb("alg", alg);
  return false;
}

bool ClsJwe::createJwe(const DataBuffer& content, StringBuffer& out, LogBase& log) {
  log.logDataUint32("numContentBytes", content.getSize());
  StringBuffer raw, alg, enc;
  sharedParam("alg", raw, log);
  trimmed(raw, alg);
  if (!sharedParam("enc", raw, log)) {
    log.logError("The enc header param is missing.");
    return false;
  }
  trimmed(raw, enc);
  if (log.verbose()) {
    if (alg.length()) log.logDataSb("alg", alg);
    log.logDataSb("enc", enc);
  }
  dropLoaded();
  EncInfo e = encInfo(enc.getString());
  DataBuffer cek;
  cek.setSecure(true);
  if (alg.equalsNoCase("dir")) {
    const DataBuffer* k = m_wrapKeys.at(0);
    if (!k) {
      log.logError("If using direct AES encryption, the AES content encryption key (CEK) should be set as the 1st wrapping key.");
      return false;
    }
    cek.appendDb(*k);
  } else if (!appendRandomBytes(static_cast<int>(e.cekLen), cek)) {
    log.logError("Failed to generate random CEK.");
    return false;
  }
  int n = recipientCount();
  int headerCount = m_recipientHeaders.count();
  // Two or more recipients, or a recipient header, need a JSON form: the
  // compact form carries one encrypted key and no recipient header.
  bool general = headerCount >= 2 || n >= 2;
  bool compact = !general && !m_unprotected && m_preferCompact && headerCount == 0;
  bool flattened = !general && !compact && m_preferFlattened;
  if (!flattened && !compact) general = true;
  bool tagInProtected = n == 1 && headerCount <= 1 && !m_unprotected && m_preferCompact && m_protected;
  std::vector<DataBuffer> keys(n);
  for (int i = 0; i < n; ++i) {
    StringBuffer ralg;
    if (!recipientAlg(i, ralg, log) || !encryptCek(i, ralg, cek, keys[i], tagInProtected, log)) return false;
  }
  if (!e.known) {
    log.logError("Unsupported enc");
    log.logDataSb("enc", enc);
    return false;
  }
  // A GCM tag may have gone into recipient header 0; the form is chosen again.
  headerCount = m_recipientHeaders.count();
  if (compact && headerCount) compact = false, flattened = m_preferFlattened, general = !flattened;
  DataBuffer iv;
  if (!appendRandomBytes(static_cast<int>(e.ivLen), iv)) return false;
  const DataBuffer* plain = &content;
  DataBuffer zipped;
  StringBuffer zip;
  if (sharedParam("zip", raw, log)) {
    trimmed(raw, zip);
    zip.toUpperCase();
  }
  if (beginsWith(zip, "DEF")) {
    if (log.verbose()) log.logInfo("Zip deflating content...");
    if (!VarnokDeflate::deflateDb(false, content, zipped, 6, nullptr, log)) {
      log.logError("Failed to zip deflate the data.");
      return false;
    }
    log.logDataUint32("numCompressedContentBytes", zipped.getSize());
    plain = &zipped;
  }
  StringBuffer prot64, hdr;
  if (m_protected) {
    if (!jose::emitCompact(*m_protected, hdr, log) || !jose::b64uEncode(hdr.getString(), hdr.length(), prot64))
      return false;
  }
  StringBuffer aadInput, aad64;
  aadInput.appendSb(prot64);
  if (m_aad.getSize()) {
    if (compact) {
      log.logInfo("Warning: AAD is ignored because the compact serialization is being used.");
    } else {
      b64uDb(m_aad, aad64);
      aadInput.appendChar('.');
      aadInput.appendSb(aad64);
    }
  }
  DataBuffer ct, tag;
  if (!encryptContent(e, cek, iv, aadInput, *plain, ct, tag, log)) return false;
  StringBuffer iv64, ct64, tag64;
  b64uDb(iv, iv64);
  b64uDb(ct, ct64);
  b64uDb(tag, tag64);
  StringBuffer body;
  if (compact) {
    if (log.verbose()) log.logInfo("Assembling Compact JWE...");
    body.appendSb(prot64);
    body.appendChar('.');
    b64uDb(keys[0], body);
    body.appendChar('.');
    body.appendSb(iv64);
    body.appendChar('.');
    body.appendSb(ct64);
    body.appendChar('.');
    body.appendSb(tag64);
    return out.appendSb(body);
  }
  if (log.verbose()) log.logInfo(general ? "Assembling General JSON JWE..." : "Assembling Flattened JSON JWE...");
  body.appendChar('{');
  if (prot64.length()) {
    body.append("\"protected\":\"");
    body.appendSb(prot64);
    body.append("\",");
  }
  if (m_unprotected) {
    hdr.clear();
    if (!jose::emitCompact(*m_unprotected, hdr, log)) return false;
    body.append("\"unprotected\":");
    body.appendSb(hdr);
    body.appendChar(',');
  }
  auto recipient = [&](int i) -> bool {
    if (ClsJsonObject* h = m_recipientHeaders.at(i)) {
      hdr.clear();
      if (!jose::emitCompact(*h, hdr, log)) return false;
      body.append("\"header\":");
      body.appendSb(hdr);
      body.appendChar(',');
    }
    body.append("\"encrypted_key\":\"");
    b64uDb(keys[i], body);
    body.appendChar('"');
    return true;
  };
  if (general) {
    body.append("\"recipients\":[");
    for (int i = 0; i < n; ++i) {
      body.append(i ? ",{" : "{");
      if (!recipient(i)) return false;
      body.appendChar('}');
    }
    body.append("],");
  } else {
    if (!recipient(0)) return false;
    body.appendChar(',');
  }
  if (aad64.length()) {
    body.append("\"aad\":\"");
    body.appendSb(aad64);
    body.append("\",");
  }
  body.append("\"iv\":\"");
  body.appendSb(iv64);
  body.append("\",\"ciphertext\":\"");
  body.appendSb(ct64);
  body.append("\",\"tag\":\"");
  body.appendSb(tag64);
  body.append("\"}");
  return out.appendSb(body);
}

bool ClsJwe::loadedMember(const char* name, DataBuffer& out, LogBase& log) {
  StringBuffer text;
  if (!m_loaded) {
    log.logError("No JWE has been loaded.");
    return false;
  }
  if (!m_loaded->hasMember(name, log) || !m_loaded->stringOfPath(name, text, log)) {
    log.logError("A JWE parameter is missing.");
    log.logData("paramName", name);
    return false;
  }
  out.clear();
  if (!jose::b64uDecode(text.getString(), text.length(), out)) {
    log.logError("Failed to base64url decode a JWE member.");
    log.logData("paramName", name);
    return false;
  }
  return true;
}

bool ClsJwe::encryptedKeyOf(int index, DataBuffer& out, LogBase& log) {
  if (!m_loaded) {
    log.logError("No JWE has been loaded.");
    return false;
  }
  StringBuffer path;
  if (m_loaded->hasMember("recipients", log)) {
    path.append("recipients[");
    path.appendInt(index);
    path.append("].encrypted_key");
  } else {
    path.append("encrypted_key");
  }
  return loadedMember(path.getString(), out, log);
}

bool ClsJwe::decryptCek(int index, const StringBuffer& alg, const StringBuffer& enc, DataBuffer& cek,
                        LogBase& log) {
  cek.clear();
  cek.setSecure(true);
  if (alg.equals("dir")) {
    log.logInfo("Using direct CEK...");
    const DataBuffer* k = m_wrapKeys.at(0);
    if (!k) {
      log.logError("No direct encryption key was set.");
      return false;
    }
    return cek.appendDb(*k);
  }
  bool pbes2 = beginsWith(alg, "PBES2"), rsa = !pbes2 && beginsWith(alg, "RSA");
  bool gcm = !pbes2 && !rsa && endsWith(alg, "GCMKW");
  bool kw = !pbes2 && !rsa && !gcm && beginsWith(alg, "A") && endsWith(alg, "KW");
  if (!pbes2 && !rsa && !gcm && !kw) {
    log.logError("Unsupported alg");
    log.logDataSb("alg", alg);
    return false;
  }
  log.logInfo(pbes2 ? "PBES2 Decrypt CEK..." : rsa ? "RSA Decrypt CEK..." : gcm ? "AES GCM Decrypt CEK..."
                                                                                  : "AES Key Unwrap CEK...");
  DataBuffer ek;
  if (!encryptedKeyOf(index, ek, log)) return false;
  if (pbes2) {
    DataBuffer kek;
    return pbes2Key(index, alg, false, kek, log) && aesKeyUnwrap(kek, ek, cek, log);
  }
  if (rsa) {
    int padding = 0, hashId = 0;
    if (!rsaParams(alg, padding, hashId, log)) return false;
    const _vnPublicKey* k = m_privateKeys.at(index);
    if (!k) {
      log.logError("RSA private key missing for recipient.");
      log.logDataInt("recipientIndex", index);
      return false;
    }
    if (!k->isRsa()) {
      log.logError("Not an RSA key.");
      return false;
    }
    bool spare = false;
    bool ok = Rsa2::decryptAndUnpad(ek.getData(), ek.getSize(), nullptr, 0, hashId, hashId, padding, false,
                                    *k->rsa(), 1, true, spare, cek, log);
    if (padding == 1) {
      // RFC 7516 section 11.5: a failed or wrongly sized RSA1_5 CEK goes on
      // as a random one, so the failure shows only as a failed tag check.
      EncInfo e = encInfo(enc.getString());
      if (!ok || cek.getSize() != e.cekLen) {
        cek.clear();
        return appendRandomBytes(static_cast<int>(e.cekLen), cek);
      }
    }
    return ok;
  }
  const DataBuffer* kek = m_wrapKeys.at(index);
  if (!kek) {
    log.logError("No wrap/unwrap key was provided at the given index.");
    log.logDataInt("index", index);
    return false;
  }
  if (kek->getSize() != wrapKeyLen(alg)) {
    log.logError(gcm ? "Content encryption AES GCM wrap key size does not match the alg."
                     : "Content encryption AES wrap key size does not match the alg.");
    log.logDataInt("recipientIndex", index);
    log.logDataUint32("wrapKeySize", kek->getSize() * 8);
    log.logDataSb("alg", alg);
    return false;
  }
  if (kw) return aesKeyUnwrap(*kek, ek, cek, log);
  DataBuffer iv, tag, none;
  if (!paramBytes(index, "iv", iv, log)) {
    log.logError("The iv header parameter is missing.  (The iv parameter specifies the IV for AES GCM key encryption.)");
    return false;
  }
  if (iv.getSize() != 12) {
    log.logError("The AES GCM iv header parameter must be exactly 12 bytes (96 bits)");
    log.logDataUint32("ivLen", iv.getSize());
    return false;
  }
  StringBuffer tag64;
  if (!recipientParam(index, "tag", tag64, log)) {
    log.logError("The tag header parameter is missing.  (The tag parameter specifies the authenticated tag for AES GCM key encryption/decryption.)");
    return false;
  }
  if (!jose::b64uDecode(tag64.getString(), tag64.length(), tag) || tag.getSize() != 16) {
    log.logError("The AES GCM key-wrap tag must be 16 bytes.");
    return false;
  }
  return aesGcmDecrypt(*kek, iv, none, ek, tag, cek, log);
}

bool ClsJwe::decryptJwe(int index, DataBuffer& out, LogBase& log) {
  if (!jose::checkIndex(index, log)) return false;
  StringBuffer raw, shared, enc;
  sharedParam("alg", raw, log);
  trimmed(raw, shared);
  if (!sharedParam("enc", raw, log)) {
    log.logError("The enc header param is missing.");
    return false;
  }
  trimmed(raw, enc);
  if (!m_loaded) {
    log.logError("No JWE has been loaded.");
    return false;
  }
  if (!jose::critAcceptable(m_protected, log)) return false;
  EncInfo e = encInfo(enc.getString());
  if (!e.known) {
    log.logError("Unsupported enc");
    log.logDataSb("enc", enc);
    return false;
  }
  StringBuffer alg;
  if (!recipientAlg(index, alg, log)) return false;
  if (log.verbose()) log.logDataSb("alg", alg);
  DataBuffer cek;
  {
    LogContextExitor ctx(log, "decryptContentEncryptionKey");
    if (!decryptCek(index, alg, enc, cek, log)) return false;
  }
  DataBuffer tag, iv, ct;
  if (!loadedMember("tag", tag, log) || !loadedMember("iv", iv, log) || !loadedMember("ciphertext", ct, log))
    return false;
  StringBuffer aadInput;
  aadInput.append(m_loadedProtected.c_str());
  if (m_aad.getSize()) {
    aadInput.appendChar('.');
    b64uDb(m_aad, aadInput);
  }
  DataBuffer plain;
  plain.setSecure(true);
  if (!decryptContent(e, cek, iv, aadInput, ct, tag, plain, log)) return false;
  StringBuffer zip;
  if (sharedParam("zip", raw, log)) {
    trimmed(raw, zip);
    zip.toUpperCase();
  }
  if (beginsWith(zip, "DEF")) {
    DataBuffer inflated;
    if (!inflateBounded(plain, ct.getSize(), inflated, log)) return false;
    return out.appendDb(inflated);
  }
  return out.appendDb(plain);
}

void ClsJwe::dropLoaded() {
  setHeader(m_loaded, nullptr);
  m_loadedCount = 0;
}

bool ClsJwe::loadText(const char* text, size_t n, LogBase& log) {
  dropLoaded();
  m_loadedProtected.clear();
  setHeader(m_protected, nullptr);
  setHeader(m_unprotected, nullptr);
  m_recipientHeaders.clear();
  m_aad.clear();
  while (n && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')) ++text, --n;
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  StringBuffer built;
  if (!n || *text != '{') {
    LogContextExitor ctx(log, "loadCompactJwe");
    const char* parts[5];
    size_t lens[5];
    int count = 0;
    const char* p = text;
    const char* end = text + n;
    while (true) {
      const char* dot = static_cast<const char*>(std::memchr(p, '.', end - p));
      if (count < 5) {
        parts[count] = p;
        lens[count] = (dot ? dot : end) - p;
      }
      ++count;
      if (!dot) break;
      p = dot + 1;
    }
    if (count != 5) {
      log.logError("Invalid JWE compact serialization.");
      return false;
    }
    static const char* const names[] = {"protected", "encrypted_key", "iv", "ciphertext", "tag"};
    built.appendChar('{');
    for (int i = 0; i < 5; ++i) {
      for (size_t j = 0; j < lens[i]; ++j) {
        char c = parts[i][j];
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
          log.logError("Invalid JWE compact serialization.");
          return false;
        }
      }
      built.append(i ? ",\"" : "\"");
      built.append(names[i]);
      built.append("\":\"");
      built.appendN(parts[i], static_cast<uint32_t>(lens[i]));
      built.appendChar('"');
    }
    built.appendChar('}');
    if (log.verbose()) log.logDataSb("sbJwe", built);
    text = built.getString();
    n = built.length();
  }
  ClsJsonObject* doc = ClsJsonObject::createNewCls();
  if (!doc) return false;
  if (!jose::parseObject(text, n, *doc, log)) {
    doc->decRefCount();
    return false;
  }
  m_loaded = doc;
  LogContextExitor ctx(log, "setHeadersAfterLoading");
  StringBuffer sb;
  if (doc->hasMember("protected", log)) {
    doc->stringOfPath("protected", sb, log);
    m_loadedProtected.assign(sb.getString(), sb.length());
    ClsJsonObject* hdr = ClsJsonObject::createNewCls();
    if (!hdr) return false;
    hdr->put_EmitCompact(true);
    setHeader(m_protected, hdr);
    if (!jose::loadB64uJson(sb.getString(), sb.length(), *hdr, log)) {
      dropLoaded();
      return false;
    }
  }
  if (doc->hasMember("aad", log)) {
    doc->stringOfPath("aad", sb, log);
    if (!jose::b64uDecode(sb.getString(), sb.length(), m_aad)) {
      log.logError("Failed to base64url decode the aad.");
      dropLoaded();
      return false;
    }
  }
  if (doc->hasMember("unprotected", log)) {
    ClsJsonObject* view = doc->objectOf("unprotected", log);
    if (view) {
      setHeader(m_unprotected, jose::copyJson(view, log));
      view->decRefCount();
    }
  }
  if (doc->hasMember("recipients", log)) {
    m_loadedCount = doc->sizeOfArray("recipients", log);
    for (int i = 0; i < m_loadedCount && i <= jose::kMaxIndex; ++i) {
      StringBuffer path;
      path.append("recipients[");
      path.appendInt(i);
      path.append("].header");
      if (!doc->hasMember(path.getString(), log)) continue;
      ClsJsonObject* view = doc->objectOf(path.getString(), log);
      if (!view) continue;
      m_recipientHeaders.put(i, jose::copyJson(view, log));
      view->decRefCount();
    }
    return true;
  }
  m_loadedCount = 1;
  if (doc->hasMember("header", log)) {
    ClsJsonObject* view = doc->objectOf("header", log);
    if (!view) {
      log.logError("The JWE \"header\" member is not an object.");
      dropLoaded();
      return false;
    }
    m_recipientHeaders.put(0, jose::copyJson(view, log));
    view->decRefCount();
  }
  return true;
}

// ---- public members ----

bool ClsJwe::Encrypt(XString& content, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Encrypt");
  out.clear();
  DataBuffer bytes;
  if (!content.getConvertedByName(charset.getUtf8(), false, bytes)) {
    m_log.logError("Failed to convert input string to charset");
    m_log.logDataX("charset", charset);
    logSuccessFailure(false);
    return false;
  }
  StringBuffer sb;
  bool ok = createJwe(bytes, sb, m_log) && out.setFromSbUtf8(sb);
  logSuccessFailure(ok);
  return ok;
}

// The content is copied under its own lock alone, before this object's lock;
// the result is appended to `out` under its lock alone, after.
bool ClsJwe::EncryptBd(ClsBinData* content, ClsStringBuilder* out) {
  DataBuffer bytes;
  copyBytesOf(content, bytes);
  return encryptTo(bytes, out, "EncryptBd");
}

bool ClsJwe::encryptTo(const DataBuffer& bytes, ClsStringBuilder* out, const char* name) {
  XString jwe;
  bool ok;
  {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, name);
    StringBuffer sb;
    ok = createJwe(bytes, sb, m_log) && jwe.takeUtf8Sb(sb);
    logSuccessFailure(ok);
  }
  if (ok) giveTextTo(out, jwe, true);
  return ok;
}

bool ClsJwe::EncryptSb(ClsStringBuilder* content, XString& charset, ClsStringBuilder* out) {
  XString text;
  copyTextOf(content, text);
  DataBuffer bytes;
  if (!text.getConvertedByName(charset.getUtf8(), false, bytes)) {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "EncryptSb");
    m_log.logError("Failed to convert input string to charset");
    logSuccessFailure(false);
    return false;
  }
  return encryptTo(bytes, out, "EncryptSb");
}

bool ClsJwe::Decrypt(int index, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Decrypt");
  out.clear();
  DataBuffer plain;
  bool ok = decryptJwe(index, plain, m_log);
  if (ok && !setFromBytesInCharset(out, charset.getUtf8(), plain, &m_log)) {
    m_log.logError("Decrypted bytes did not concur with the charset.");
    m_log.logDataX("charset", charset);
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsJwe::DecryptBd(int index, ClsBinData* out) {
  CritSecPairExitor lock(this, out);
  LogContextExitor ctx(this, "DecryptBd");
  DataBuffer plain;
  bool ok = decryptJwe(index, plain, m_log) && out->data.appendDb(plain);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJwe::DecryptSb(int index, XString& charset, ClsStringBuilder* out) {
  CritSecPairExitor lock(this, out);
  LogContextExitor ctx(this, "DecryptSb");
  DataBuffer plain;
  XString text;
  bool ok = decryptJwe(index, plain, m_log);
  if (ok && !setFromBytesInCharset(text, charset.getUtf8(), plain, &m_log)) {
    m_log.logError("Decrypted bytes did not concur with the charset.");
    ok = false;
  }
  if (ok) out->text.appendX(text);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJwe::LoadJwe(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadJwe");
  const StringBuffer& sb = text.getUtf8Sb();
  bool ok = loadText(sb.getString(), sb.length(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJwe::LoadJweSb(ClsStringBuilder* sb) {
  XString copy;
  copyTextOf(sb, copy);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadJweSb");
  const StringBuffer& utf8 = copy.getUtf8Sb();
  bool ok = loadText(utf8.getString(), utf8.length(), m_log);
  logSuccessFailure(ok);
  return ok;
}

int ClsJwe::FindRecipient(XString& name, XString& value, bool caseSensitive) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FindRecipient");
  int n = m_recipientHeaders.count();
  int found = -1;
  for (int i = 0; i < n && found < 0; ++i) {
    ClsJsonObject* h = m_recipientHeaders.at(i);
    StringBuffer v;
    if (!h || !h->hasMember(name.getUtf8(), m_log) || !h->stringOfPath(name.getUtf8(), v, m_log)) continue;
    if (caseSensitive ? v.equals(value.getUtf8()) : v.equalsNoCase(value.getUtf8())) found = i;
  }
  m_log.logDataInt("retval", found);
  return found;
}

bool ClsJwe::SetAad(XString& aad, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAad");
  m_aad.clear();
  return aad.getConvertedByName(charset.getUtf8(), false, m_aad);
}

bool ClsJwe::SetAadBd(ClsBinData* aad) {
  CritSecPairExitor lock(this, aad);
  LogContextExitor ctx(this, "SetAadBd");
  m_aad.clear();
  return m_aad.appendDb(aad->data);
}

bool ClsJwe::SetProtectedHeader(ClsJsonObject* json) {
  CritSecPairExitor lock(this, json);
  LogContextExitor ctx(this, "SetProtectedHeader");
  ClsJsonObject* copy = jose::copyJson(json, m_log);
  if (copy) setHeader(m_protected, copy);
  return copy != nullptr;
}

bool ClsJwe::SetUnprotectedHeader(ClsJsonObject* json) {
  CritSecPairExitor lock(this, json);
  LogContextExitor ctx(this, "SetUnprotectedHeader");
  ClsJsonObject* copy = jose::copyJson(json, m_log);
  if (copy) setHeader(m_unprotected, copy);
  return copy != nullptr;
}

bool ClsJwe::SetRecipientHeader(int index, ClsJsonObject* json) {
  CritSecPairExitor lock(this, json);
  LogContextExitor ctx(this, "SetRecipientHeader");
  if (!jose::checkIndex(index, m_log)) return false;
  ClsJsonObject* copy = jose::copyJson(json, m_log);
  if (copy) m_recipientHeaders.put(index, copy);
  return copy != nullptr;
}

bool ClsJwe::SetPublicKey(int index, ClsPublicKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetPublicKey");
  bool ok = jose::putKeyCopy(m_publicKeys, index, key, key->m_pubKey, "Failed to clone public key", m_log);
  if (ok) logSuccessFailure(true);
  return ok;
}

bool ClsJwe::SetPrivateKey(int index, ClsPrivateKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetPrivateKey");
  bool ok = jose::putKeyCopy(m_privateKeys, index, key, key->m_pubKey, "Failed to clone private key", m_log);
  if (ok) logSuccessFailure(true);
  return ok;
}

bool ClsJwe::SetWrappingKey(int index, XString& key, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetWrappingKey");
  if (!jose::checkIndex(index, m_log)) return false;
  DataBuffer bytes;
  bytes.setSecure(true);
  if (!appendEncoded(bytes, key.getUtf8(), encoding.getUtf8())) {
    m_log.logError("Failed to decode the key.");
    return false;
  }
  m_wrapKeys.put(index, jose::secretCopy(bytes));
  return true;
}

bool ClsJwe::SetPassword(int index, XString& password) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetPassword");
  if (!jose::checkIndex(index, m_log)) return false;
  DataBuffer bytes;
  bytes.setSecure(true);
  bytes.appendSb(password.getUtf8Sb());
  m_passwords.put(index, jose::secretCopy(bytes));
  return true;
}

}  // namespace varnok
