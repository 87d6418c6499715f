#include "pubkey/ssh_wire.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/mp_int.h"
#include "pubkey/public_key.h"
#include "pubkey/public_key_ecc.h"
#include "pubkey/rsa_key.h"

namespace varnok {

namespace {

constexpr uint32_t kMaxBinaryString = 99000000;
constexpr uint32_t kMaxTextString = 65000;

bool readMpInts(const DataBuffer& in, uint32_t& pos, std::initializer_list<mp_int*> values,
                LogBase& log) {
  for (mp_int* v : values) {
    if (!sshReadMpInt(in, pos, *v, log)) return false;
  }
  return true;
}

bool appendMpInts(DataBuffer& out, std::initializer_list<const mp_int*> values) {
  for (const mp_int* v : values) {
    if (!sshAppendMpInt(*v, out)) return false;
  }
  return true;
}

// d mod (p-1) and d mod (q-1), which the OpenSSH form leaves out.
bool completeRsaCrt(rsa_key& k) {
  mp_int pm1, qm1;
  return mpIntSubDigit(k.p, 1, pm1) && mpIntSubDigit(k.q, 1, qm1) && mpIntMod(k.d, pm1, k.dP) &&
         mpIntMod(k.d, qm1, k.dQ);
}

bool readRsaPrivate(const DataBuffer& in, uint32_t& pos, _vnPublicKey& key, LogBase& log) {
  if (!key.newKeyOfType(kKeyRsa, log)) return false;
  rsa_key& k = *key.rsa();
  if (!readMpInts(in, pos, {&k.n, &k.e, &k.d, &k.qInv, &k.p, &k.q}, log) || !completeRsaCrt(k)) {
    log.logError("Failed to parse the RSA private key fields.");
    return false;
  }
  k.m_keyType = rsa_key::kPrivate;
  return k.checkLoadedValues(log);
}

bool readDsa(const DataBuffer& in, uint32_t& pos, bool withPrivate, _vnPublicKey& key,
             LogBase& log) {
  if (!key.newKeyOfType(kKeyDsa, log)) return false;
  dsa_key& k = *key.dsa();
  if (!readMpInts(in, pos, {&k.p, &k.q, &k.g, &k.y}, log) ||
      (withPrivate && !sshReadMpInt(in, pos, k.x, log))) {
    log.logError("Failed to parse the DSA key fields.");
    return false;
  }
  k.m_keyType = withPrivate ? dsa_key::kPrivate : dsa_key::kPublic;
  k.m_groupSize = static_cast<int>(mpIntByteCount(k.q));
  return k.checkDomain(log);
}

bool readEd25519Private(const DataBuffer& in, uint32_t& pos, _vnPublicKey& key, LogBase& log) {
  DataBuffer pub, both;
  both.setSecure(true);
  if (!sshReadBinaryString(in, pos, pub, log) || !sshReadBinaryString(in, pos, both, log))
    return false;
  if (pub.getSize() != 32 || both.getSize() != 64) {
    log.logError("Unexpected ssh-ed25519 key sizes.");
    return false;
  }
  if (!key.newKeyOfType(kKeyEd25519, log)) return false;
  _vnEd25519& k = *key.ed25519();
  if (!k.setSeed(both.getData())) return false;
  if (!k.publicKey.equals(pub) || std::memcmp(both.getData() + 32, pub.getData(), 32) != 0) {
    log.logError("The Ed25519 public key does not belong to the private key.");
    key.clear();
    return false;
  }
  return true;
}

bool readEccPrivate(const DataBuffer& in, uint32_t start, uint32_t& pos, _vnPublicKey& key,
                    LogBase& log) {
  StringBuffer curve;
  DataBuffer point, scalar;
  scalar.setSecure(true);
  if (!sshReadString(in, pos, curve, log) || !sshReadBinaryString(in, pos, point, log) ||
      !sshReadBinaryString(in, pos, scalar, log))
    return false;
  if (!key.newKeyOfType(kKeyEcc, log)) return false;
  DataBuffer section;
  section.setSecure(true);
  section.append(in.getData() + start, pos - start);
  return ecckey::loadSshPrivate(*key.ecc(), curve.getString(), point, section,
                                ecckey::SshPrivateForm::OpenSshSection, log);
}

}  // namespace

bool sshAppendString(const void* p, uint32_t n, DataBuffer& out) {
  return out.appendUint32Be(n) && (n == 0 || out.append(p, n));
}

bool sshAppendString(const DataBuffer& s, DataBuffer& out) {
  return sshAppendString(s.getData(), s.getSize(), out);
}

bool sshAppendString(const char* s, DataBuffer& out) {
  return sshAppendString(s, static_cast<uint32_t>(std::strlen(s)), out);
}

bool sshAppendMpInt(const mp_int& v, DataBuffer& out) {
  DataBuffer body;
  body.setSecure(true);
  mpIntToSshMpint(v, body);
  return sshAppendString(body, out);
}

bool sshReadUint32(const DataBuffer& in, uint32_t& pos, uint32_t& out) {
  return in.parseUint32(pos, false, out);
}

bool sshReadBinaryString(const DataBuffer& in, uint32_t& pos, DataBuffer& out, LogBase& log) {
  out.clear();
  if (pos >= in.getSize()) {
    log.logError("Error 1 parsing binary string");
    return false;
  }
  uint32_t len = 0;
  if (!sshReadUint32(in, pos, len)) {
    log.logError("Error 2 parsing binary string");
    return false;
  }
  if (len > kMaxBinaryString || len > in.getSize() - pos) {
    log.logError("Error 3 parsing binary string");
    return false;
  }
  out.append(in.getData() + pos, len);
  pos += len;
  return true;
}

bool sshReadString(const DataBuffer& in, uint32_t& pos, StringBuffer& out, LogBase&) {
  out.clear();
  uint32_t len = 0;
  if (!sshReadUint32(in, pos, len)) return false;
  if (len > kMaxTextString || len > in.getSize() - pos) return false;
  out.appendN(in.getData() + pos, len);
  pos += len;
  return true;
}

bool sshReadMpInt(const DataBuffer& in, uint32_t& pos, mp_int& out, LogBase& log) {
  DataBuffer body;
  body.setSecure(true);
  if (!sshReadBinaryString(in, pos, body, log)) return false;
  mpIntZero(out);
  return body.getSize() == 0 || mpIntFromUnsignedBytes(out, body.getData(), body.getSize());
}

bool keyToPublicKeyBlob(const _vnPublicKey& key, DataBuffer& out, LogBase& log) {
  out.clear();
  if (const rsa_key* k = key.rsa())
    return sshAppendString("ssh-rsa", out) && appendMpInts(out, {&k->e, &k->n});
  if (const dsa_key* k = key.dsa())
    return sshAppendString("ssh-dss", out) && appendMpInts(out, {&k->p, &k->q, &k->g, &k->y});
  if (const _vnEccKey* k = key.ecc()) return ecckey::sshPublicBlob(*k, out, log);
  if (const _vnEd25519* k = key.ed25519())
    return k->publicKey.getSize() == 32 && k->toSshPublicKeyBlob(out);
  log.logError("No public key.");
  return false;
}

bool openSshKeyToPrivateKeyBlob(const _vnPublicKey& key, DataBuffer& out, LogBase& log) {
  out.setSecure(true);
  if (!key.isPrivateKey()) {
    log.logError("Not a private key.");
    return false;
  }
  if (const rsa_key* k = key.rsa())
    return sshAppendString("ssh-rsa", out) &&
           appendMpInts(out, {&k->n, &k->e, &k->d, &k->qInv, &k->p, &k->q});
  if (const dsa_key* k = key.dsa())
    return sshAppendString("ssh-dss", out) &&
           appendMpInts(out, {&k->p, &k->q, &k->g, &k->y, &k->x});
  if (const _vnEccKey* k = key.ecc()) {
    StringBuffer type;
    return ecckey::sshTypeName(*k, type) && sshAppendString(type.getString(), out) &&
           ecckey::sshPrivateFields(*k, out, log);
  }
  const _vnEd25519* k = key.ed25519();
  if (!k || k->privateKey.getSize() != 32 || k->publicKey.getSize() != 32) return false;
  DataBuffer both;
  both.setSecure(true);
  both.appendDb(k->privateKey);
  both.appendDb(k->publicKey);
  return sshAppendString("ssh-ed25519", out) && sshAppendString(k->publicKey, out) &&
         sshAppendString(both, out);
}

bool openSShPrivKeyBlobToKey(const DataBuffer& bytes, _vnPublicKey& key, LogBase& log,
                             uint32_t* endPos) {
  key.clear();
  uint32_t pos = 0;
  StringBuffer type;
  if (!sshReadString(bytes, pos, type, log)) {
    log.logError("no private key type");
    return false;
  }
  log.logDataSb("keyType", type);
  bool ok = false;
  if (type.equals("ssh-rsa"))
    ok = readRsaPrivate(bytes, pos, key, log);
  else if (type.equals("ssh-dss"))
    ok = readDsa(bytes, pos, true, key, log);
  else if (type.equals("ssh-ed25519"))
    ok = readEd25519Private(bytes, pos, key, log);
  else if (type.beginsWith("ecdsa-sha2-"))
    ok = readEccPrivate(bytes, 0, pos, key, log);
  else
    log.logError("Unsupported SSH key type.");
  if (ok && endPos) *endPos = pos;
  return ok;
}

bool puttyKeyBlobsToKey(const DataBuffer& pubBlob, const DataBuffer& privBlob, bool,
                        _vnPublicKey& key, LogBase& log) {
  key.clear();
  uint32_t pos = 0;
  StringBuffer type;
  if (!sshReadString(pubBlob, pos, type, log)) {
    log.logError("Failed to read the SSH key type.");
    return false;
  }
  log.logDataSb("keyType", type);
  if (type.equals("ssh-rsa")) {
    if (!key.newKeyOfType(kKeyRsa, log)) return false;
    rsa_key& k = *key.rsa();
    if (!readMpInts(pubBlob, pos, {&k.e, &k.n}, log)) return false;
    if (privBlob.getSize() == 0) return k.checkLoadedValues(log);
    uint32_t p2 = 0;
    if (!readMpInts(privBlob, p2, {&k.d, &k.p, &k.q, &k.qInv}, log) || !completeRsaCrt(k))
      return false;
    k.m_keyType = rsa_key::kPrivate;
    return k.checkLoadedValues(log);
  }
  if (type.equals("ssh-dss")) {
    if (!readDsa(pubBlob, pos, false, key, log)) return false;
    if (privBlob.getSize() == 0) return true;
    uint32_t p2 = 0;
    if (!sshReadMpInt(privBlob, p2, key.dsa()->x, log)) return false;
    key.dsa()->m_keyType = dsa_key::kPrivate;
    return true;
  }
  if (type.equals("ssh-ed25519")) {
    DataBuffer pub, seed;
    seed.setSecure(true);
    if (!sshReadBinaryString(pubBlob, pos, pub, log) || pub.getSize() != 32) {
      log.logError("ed25519 public key is not 32 bytes.");
      return false;
    }
    if (privBlob.getSize() == 0) return key.setEd25519Public(pub.getData(), nullptr);
    uint32_t p2 = 0;
    if (!sshReadBinaryString(privBlob, p2, seed, log) || seed.getSize() != 32) return false;
    if (!key.newKeyOfType(kKeyEd25519, log) || !key.ed25519()->setSeed(seed.getData()))
      return false;
    if (!key.ed25519()->publicKey.equals(pub)) {
      log.logError("The Ed25519 public key does not belong to the private key.");
      key.clear();
      return false;
    }
    return true;
  }
  if (type.beginsWith("ecdsa-sha2-")) {
    StringBuffer curve;
    DataBuffer point;
    if (!sshReadString(pubBlob, pos, curve, log) || !sshReadBinaryString(pubBlob, pos, point, log))
      return false;
    if (!key.newKeyOfType(kKeyEcc, log)) return false;
    return ecckey::loadSshPrivate(*key.ecc(), curve.getString(), point, privBlob,
                                  ecckey::SshPrivateForm::PuttyMpint, log);
  }
  log.logError("Unsupported SSH key type.");
  log.logDataSb("keyType", type);
  return false;
}

}  // namespace varnok
