#include "ssh/cls_ssh_key.h"

#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/prng.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "fileio/file_sys.h"
#include "pubkey/curve25519.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ecc_key.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "pubkey/ssh_wire.h"
#include "pubkey/traditional_pem.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_host_key.h"
#include "ssh/ssh_ppk.h"
#include "ssh/ssh_wire_io.h"
#include "text/text_ops.h"

namespace varnok {

ClsSshKey* ClsSshKey::createNewCls() { return new (std::nothrow) ClsSshKey(); }

ClsSshKey::ClsSshKey() = default;

ClsSshKey::~ClsSshKey() {
  CritSecExitor lock(this);
  m_password.secureClear();
}

void ClsSshKey::get_Comment(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_comment.getUtf8());
}
void ClsSshKey::put_Comment(XString& v) {
  CritSecExitor lock(this);
  m_comment.setFromUtf8(v.getUtf8());
}
bool ClsSshKey::get_IsDsaKey() { return m_key.isDsa(); }
bool ClsSshKey::get_IsPrivateKey() { return !m_key.isEmpty() && m_key.isPrivateKey(); }
bool ClsSshKey::get_IsRsaKey() { return m_key.isRsa(); }
void ClsSshKey::get_KeyType(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_key.isRsa()       ? "rsa"
                  : m_key.isEcc()     ? "ecdsa"
                  : m_key.isEd25519() ? "ed25519"
                  : m_key.isDsa()     ? "dsa"
                                      : "none");
}
void ClsSshKey::get_Password(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_password.getUtf8());
}
void ClsSshKey::put_Password(XString& v) {
  CritSecExitor lock(this);
  m_password.secureClear();
  m_password.setFromUtf8(v.getUtf8());
}

// A PuTTY key file or any private key text the key loaders read.
bool ClsSshKey::loadPrivateText(XString& text) {
  m_key.clear();
  bool ok;
  if (std::strstr(text.getUtf8(), "PuTTY-User-Key-File-")) {
    std::string comment;
    ok = ppkLoad(text.getUtf8(), m_password.getUtf8(), m_key, comment, m_log);
    if (ok) m_comment.setFromUtf8(comment.c_str());
  } else {
    ok = m_key.loadAnyStringPw(true, text, m_password, m_log) && m_key.isPrivateKey();
    if (ok) m_comment.setFromUtf8(m_key.m_comment.getString());
  }
  if (!ok) {
    m_log.logError("Failed to load the private key.");
    m_key.clear();
  }
  return ok;
}

bool ClsSshKey::FromOpenSshPrivateKey(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FromOpenSshPrivateKey");
  const bool ok = loadPrivateText(text);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::FromPuttyPrivateKey(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FromPuttyPrivateKey");
  const bool ok = loadPrivateText(text);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::ToPuttyPrivateKey(bool encrypt, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToPuttyPrivateKey");
  out.clear();
  std::string text;
  const bool ok = ppkWrite(m_key, m_comment.getUtf8(), m_password.getUtf8(), encrypt, text, m_log);
  if (ok) out.setFromUtf8(text.c_str());
  secureWipe(text.data(), text.size());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::FromOpenSshPublicKey(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FromOpenSshPublicKey");
  m_key.clear();
  XString comment;
  const bool ok = m_key.loadOpenSshPublicKey(text, comment, m_log);
  if (ok) m_comment.setFromUtf8(comment.getUtf8());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::FromRfc4716PublicKey(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FromRfc4716PublicKey");
  m_key.clear();
  XString comment;
  const bool ok = m_key.loadRfc4716PublicKey(text, comment, m_log);
  if (ok) m_comment.setFromUtf8(comment.getUtf8());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::GenerateEd25519Key() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenerateEd25519Key");
  uint8_t seed[32], pub[32], priv[32];
  bool ok = randomFill(32, seed) && ed25519PublicFromSeed(seed, pub, priv);
  if (ok) {
    m_key.clear();
    ok = m_key.setEd25519Private(pub, priv, m_comment.getUtf8());
  }
  secureWipe(seed, 32);
  secureWipe(priv, 32);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::GenFingerprint(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenFingerprint");
  out.clear();
  std::string blob, alg;
  bool ok = sshPublicBlob(blob, alg, m_log);
  if (ok) {
    std::string fp = sshKeyBlobFingerprint(blob);
    // An Ed25519 key shows no bit count.
    if (m_key.isEd25519()) fp = "ssh-ed25519  " + fp.substr(fp.rfind(' ') + 1);
    ok = !fp.empty();
    out.setFromUtf8(fp.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::ToOpenSshPublicKey(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToOpenSshPublicKey");
  out.clear();
  std::string blob, alg;
  bool ok = sshPublicBlob(blob, alg, m_log);
  if (ok) {
    SshReader r(blob);
    StringBuffer line;
    line.append(std::string(r.str()).c_str());
    line.append(" ");
    appendBase64(line, blob.data(), uint32_t(blob.size()));
    if (!m_comment.isEmpty()) {
      line.append(" ");
      line.append(m_comment.getUtf8());
    }
    line.append("\r\n");
    out.setFromSbUtf8(line);
  }
  logSuccessFailure(ok);
  return ok;
}

namespace {

// A PEM block: base64 lines of 64 characters, CR LF line ends (LF alone
// where the reader of the form wants it).
void appendPem(const char* label, const void* der, uint32_t n, StringBuffer& out, const char* eol = "\r\n") {
  StringBuffer b64;
  appendBase64(b64, der, n);
  out.append("-----BEGIN ");
  out.append(label);
  out.append("-----");
  out.append(eol);
  const char* p = b64.getString();
  for (uint32_t i = 0; i < b64.getSize(); i += 64) {
    const uint32_t k = b64.getSize() - i < 64 ? b64.getSize() - i : 64;
    out.appendN(p + i, k);
    out.append(eol);
  }
  out.append("-----END ");
  out.append(label);
  out.append("-----");
  out.append(eol);
}

}  // namespace

bool ClsSshKey::ToOpenSshPrivateKey(bool encrypt, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToOpenSshPrivateKey");
  out.clear();
  bool ok = m_key.isPrivateKey();
  if (!ok) m_log.logError("No private key is loaded.");
  StringBuffer pem;
  if (ok && m_key.isEd25519()) {
    // Ed25519 keys have only the openssh-key-v1 form.
    DataBuffer v1;
    StringBuffer cipher;
    cipher.append(encrypt ? "aes256-ctr" : "none");
    m_key.m_comment.setString(m_comment.getUtf8());
    ok = m_key.toOpenSshKeyV1(v1, cipher, m_password, m_log);
    // ssh-keygen refuses this form with CR LF line ends.
    if (ok) appendPem("OPENSSH PRIVATE KEY", v1.getData(), v1.getSize(), pem, "\n");
  } else if (ok) {
    DataBuffer der;
    const char* kind = m_key.isRsa() ? "RSA" : m_key.isEcc() ? "EC" : "DSA";
    ok = m_key.toPrivKeyDer(true, der, m_log);
    if (ok && encrypt) {
      // AES-128-CBC; "DES-EDE3-CBC" in UncommonOptions chooses 3DES.
      XString opts;
      get_UncommonOptions(opts);
      const char* cipher =
          opts.containsSubstringNoCaseUtf8("DES-EDE3-CBC") ? "DES-EDE3-CBC" : "AES-128-CBC";
      ok = writeTraditionalEncryptedPem(kind, der, m_password, pem, m_log, cipher);
    } else if (ok) {
      const std::string label = std::string(kind) + " PRIVATE KEY";
      appendPem(label.c_str(), der.getData(), der.getSize(), pem);
    }
    secureWipe(const_cast<unsigned char*>(der.getData()), der.getSize());
  }
  if (ok) out.setFromSbUtf8(pem);
  pem.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::ToRfc4716PublicKey(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToRfc4716PublicKey");
  out.clear();
  std::string blob, alg;
  bool ok = sshPublicBlob(blob, alg, m_log);
  if (ok) {
    StringBuffer text, b64;
    text.append("---- BEGIN SSH2 PUBLIC KEY ----\r\n");
    if (!m_comment.isEmpty()) {
      text.append("Comment: \"");
      text.append(m_comment.getUtf8());
      text.append("\"\r\n");
    }
    appendBase64(b64, blob.data(), uint32_t(blob.size()));
    for (uint32_t i = 0; i < b64.getSize(); i += 64) {
      text.appendN(b64.getString() + i, b64.getSize() - i < 64 ? b64.getSize() - i : 64);
      text.append("\r\n");
    }
    text.append("---- END SSH2 PUBLIC KEY ----\r\n");
    out.setFromSbUtf8(text);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::ToXml(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToXml");
  out.clear();
  StringBuffer xml;
  bool ok = !m_key.isEmpty() && m_key.toKeyXml(xml, m_log);
  if (ok) out.setFromSbUtf8(xml);
  xml.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::FromXml(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FromXml");
  m_key.clear();
  StringBuffer xml;
  xml.append(text.getUtf8());
  bool ok = m_key.loadAnyXml(xml, m_log);
  if (!ok) ok = m_key.loadAnyStringPw(false, text, m_password, m_log);
  xml.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::GenerateEcdsaKey(XString& curveName) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenerateEcdsaKey");
  m_key.clear();
  _vnPrngR250 prng;
  bool ok = m_key.newKeyOfType(3, m_log) && m_key.ecc()->generateNewKey_ecc(curveName.getUtf8(), prng, m_log);
  if (!ok) m_key.clear();
  logSuccessFailure(ok);
  return ok;
}

// The public exponent is always 65537; the second argument is only logged.
bool ClsSshKey::GenerateRsaKey(int numBits, int exponent) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenerateRsaKey");
  m_log.logDataInt("numBits", numBits);
  m_log.logDataInt("e", exponent);
  m_key.clear();
  const int modulusBytes = numBits > 0 ? (numBits + 7) / 8 : 0;
  bool ok = modulusBytes >= 64 && modulusBytes <= 1024;
  if (!ok) m_log.logError("invalid modulus size");
  ok = ok && m_key.newKeyOfType(kKeyRsa, m_log) && Rsa2::makeKey(modulusBytes, 65537, *m_key.rsa(), m_log);
  if (!ok) m_key.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::GenerateDsaKey(int numBits) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenerateDsaKey");
  m_log.logDataInt("numBits", numBits);
  m_key.clear();
  const int modulusBytes = numBits > 0 ? (numBits + 7) / 8 : 0;
  bool ok = m_key.newKeyOfType(kKeyDsa, m_log) && dsaMakeKey(20, modulusBytes, *m_key.dsa(), m_log);
  if (!ok) m_key.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::LoadText(XString& path, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadText");
  out.clear();
  std::ifstream f(path.getUtf8(), std::ios::binary);
  std::stringstream ss;
  if (f) ss << f.rdbuf();
  const bool ok = bool(f);
  if (!ok) m_log.logError("Failed to read the file.");
  else out.setFromUtf8(ss.str().c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSshKey::SaveText(XString& text, XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveText");
  // Written beside the file and renamed once closed: a failure leaves the
  // file that stood there as it was, and nothing under a new name.
  const char* bytes = text.getUtf8();
  const bool ok = FileSys::writeEntireFileUtf8(
      path.getUtf8(), bytes, static_cast<uint32_t>(std::strlen(bytes)), &m_log);
  if (!ok) m_log.logError("Failed to write the file.");
  logSuccessFailure(ok);
  return ok;
}

namespace {
struct KeySigner {
  ClsSshKey* key;
  std::string alg;
};
bool signWith(void* ctx, const std::string& data, std::string& sig, LogBase& log) {
  auto* s = static_cast<KeySigner*>(ctx);
  return s->key->sshSign(s->alg, data, sig, log);
}
}  // namespace

bool sshAuthenticateWithKey(SshClient& client, const std::string& login, ClsSshKey& key,
                            int& failReason, SocketParams& sp, LogBase& log,
                            const std::string* password, bool keyOrPassword) {
  std::string blob;
  KeySigner signer{&key, {}};
  if (!key.sshPublicBlob(blob, signer.alg, log) || !key.get_IsPrivateKey()) {
    log.logError("The key has no private part.");
    failReason = kAuthBadKey;
    return false;
  }
  const bool rsa = signer.alg == "rsa-sha2-512";
  // RSA signs with the first of rsa-sha2-512, rsa-sha2-256 and ssh-rsa that
  // the server's server-sig-algs names (RFC 8332 section 3.3); the list comes
  // with the first messages after the key exchange, read by the service request.
  if (rsa && !client.authenticated() && !client.ensureUserauthService(sp, log)) {
    failReason = kAuthIo;
    return false;
  }
  if (rsa && client.hasServerSigAlgs()) {
    const std::string& algs = client.serverSigAlgs();
    signer.alg = sshNameListHas(algs, "rsa-sha2-512")   ? "rsa-sha2-512"
                 : sshNameListHas(algs, "rsa-sha2-256") ? "rsa-sha2-256"
                                                        : "ssh-rsa";
  }
  log.logData("signatureAlg", signer.alg.c_str());
  if (client.authPublicKey(login, signer.alg, blob, &signWith, &signer, failReason, sp, log,
                           password, keyOrPassword))
    return true;
  // Without the list, a server that refused rsa-sha2-512 gets ssh-rsa once.
  if (!rsa || client.hasServerSigAlgs() || !client.lastKeyRefused() || !client.isConnected())
    return false;
  signer.alg = "ssh-rsa";
  log.logInfo("Retrying the RSA key with the ssh-rsa signature algorithm.");
  log.logData("signatureAlg", signer.alg.c_str());
  return client.authPublicKey(login, signer.alg, blob, &signWith, &signer, failReason, sp, log,
                              password, keyOrPassword);
}

// The SSH client's steps over a key take its lock for each step only, so an
// authentication never holds the key across the server's replies.
bool ClsSshKey::sshPublicBlob(std::string& blob, std::string& alg, LogBase& log) {
  CritSecExitor lock(this);
  if (m_key.isEmpty()) {
    log.logError("No key is loaded.");
    return false;
  }
  DataBuffer db;
  if (!keyToPublicKeyBlob(m_key, db, log)) return false;
  blob.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
  SshReader r(blob);
  alg = std::string(r.str());
  if (alg == "ssh-rsa") alg = "rsa-sha2-512";
  return true;
}

bool ClsSshKey::sshSign(const std::string& alg, const std::string& data, std::string& sigBlob, LogBase& log) {
  CritSecExitor lock(this);
  if (!m_key.isPrivateKey()) {
    log.logError("The key has no private part.");
    return false;
  }
  SshWriter w;
  w.str(alg);
  if (_vnEd25519* ed = m_key.ed25519()) {
    uint8_t sig[64];
    if (!ed25519SignDetached(sig, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             ed->privateKey.getData(), ed->publicKey.getData()))
      return false;
    w.str(sig, 64);
  } else if (rsa_key* rsa = m_key.rsa()) {
    // rsa-sha2-512, rsa-sha2-256 (RFC 8332), or ssh-rsa with SHA-1.
    const int hashId = alg == "rsa-sha2-512" ? kHashSha512
                       : alg == "ssh-rsa"    ? kHashSha1
                                             : kHashSha256;
    uint8_t digest[64];
    HashState hs;
    hs.init(hashId);
    hs.update(data.data(), data.size());
    hs.final(digest);
    DataBuffer sig;
    if (!Rsa2::padAndSignHash(digest, uint32_t(hs.digestLen()), 1, hashId, 0, *rsa, 1, true, sig,
                              log))
      return false;
    w.str(sig.getData(), sig.getSize());
  } else if (_vnEccKey* ecc = m_key.ecc()) {
    // The hash follows the curve: SHA-256, SHA-384 or SHA-512 (RFC 5656).
    uint8_t digest[64];
    HashState hs;
    hs.init(alg == "ecdsa-sha2-nistp521" ? kHashSha512 : alg == "ecdsa-sha2-nistp384" ? kHashSha384 : kHashSha256);
    hs.update(data.data(), data.size());
    hs.final(digest);
    const size_t dl = hs.digestLen();
    _vnPrngR250 prng;
    DataBuffer rs;
    if (!ecc->eccSignHash_forSsh(digest, uint32_t(dl), prng, rs, log)) return false;
    w.str(rs.getData(), rs.getSize());
  } else if (dsa_key* dsa = m_key.dsa()) {
    // ssh-dss: SHA-1, then r and s of 20 bytes each.
    uint8_t digest[20];
    HashState hs;
    hs.init(kHashSha1);
    hs.update(data.data(), data.size());
    hs.final(digest);
    DataBuffer rs;
    if (!dsaSignHashFixed(digest, 20, *dsa, rs, log) || rs.getSize() != 40) {
      log.logError("Failed to create DSA signature.");
      return false;
    }
    w.str(rs.getData(), rs.getSize());
  } else {
    log.logError("This key type cannot sign.");
    return false;
  }
  sigBlob = w.b;
  return true;
}

}  // namespace varnok
