/*
 * Generates and loads DSA keys, signs hashes with them, verifies signatures, and writes a key as
 * an SSH fingerprint or as XML. One core makes r and s, which two wrappers store as DER or as
 * padded bytes; likewise two verifiers parse their own format and pass r and s to one raw check.
 * The return value tells whether the work could be done, while the verifiers give their verdict in
 * a separate flag, so a caller must read both. Keys live in dsa_key, whose p, q and g must be set
 * before they are used.
 */
#include "pubkey/dsa.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "pubkey/asn1.h"
#include "pubkey/dsa_key.h"
#include "pubkey/mp_int.h"
#include "pubkey/rsa2.h"

namespace varnok {

namespace {

constexpr int kPrimeRounds = 8;

// x uniform in 1..q-1 and y = g^x mod p.
bool makePrivateValue(dsa_key& key, LogBase& log) {
  if (!mpIntRandomBelow(key.q, key.x)) {
    log.logError("Failed to generate the private value.");
    return false;
  }
  return mpIntExptMod(key.g, key.x, key.p, key.y);
}

// The hash as a number, cut to the bit length of q.
void hashToNumber(const unsigned char* hash, uint32_t hashLen, const mp_int& q, mp_int& h) {
  mpIntFromUnsignedBytes(h, hash, hashLen);
  uint32_t qBits = mpIntBitCount(q);
  // A 32-byte hash with a 160-bit q is shifted right by 256 - 160 = 96 bits. The result can still
  // be q or more; the modular multiplications that use it reduce it.
  if (hashLen * 8 > qBits) mpIntShiftRight(h, hashLen * 8 - qBits, h);
}

// The return value says only whether the test ran; the answer is in prime, so callers look at
// both.
bool isPrime(const mp_int& v, bool& prime) {
  return mpIntIsPrime(v, kPrimeRounds, prime);
}

}  // namespace

bool dsaMakeKey(int groupSize, int modulusSize, dsa_key& key, LogBase& log) {
  // Sizes are in bytes: 20 and 128 aim at a 160-bit q and a 1024-bit p, with 108 random bytes for
  // m.
  if (groupSize < 16 || groupSize > 511 || groupSize >= modulusSize || modulusSize - groupSize >= 512) {
    log.logError("Invalid group size / modulus size");
    log.logDataInt("GroupSize", groupSize);
    log.logDataInt("ModulusSize", modulusSize);
    return false;
  }
  key.clear();
  if (!Rsa2::makeRandomPrime(key.q, groupSize, log)) {
    log.logError("Failed to generate prime (Q)");
    return false;
  }
  mp_int twoQ, m;
  if (!mpIntMul2(key.q, twoQ)) {
    log.logError("MP Error 1");
    return false;
  }
  DataBuffer rb;
  int mLen = modulusSize - groupSize;
  if (!appendRandomBytes(mLen, rb)) {
    log.logError("Failure in random number generation.");
    return false;
  }
  // The top bits keep m at its full length. Clearing the lowest bit makes m even, so that p = q *
  // m + 1 is odd.
  rb.getData()[0] |= 0xC0;
  rb.getData()[mLen - 1] &= 0xFE;
  mpIntFromUnsignedBytes(m, rb.getData(), rb.getSize());
  if (!mpIntMul(key.q, m, key.p) || !mpIntAddDigit(key.p, 1, key.p)) {
    log.logError("MP Error 2");
    return false;
  }
  // Each step adds 2q to p and 2 to m, which keeps p = q * m + 1 and p odd. With q = 7 and m = 2,
  // p = 15 is not prime; next come p = 29 and m = 4. If m fell behind, the exponent for g below
  // would be wrong.
  while (true) {
    bool prime = false;
    if (!isPrime(key.p, prime)) return false;
    if (prime) break;
    mpIntAdd(key.p, twoQ, key.p);
    mpIntAddDigit(m, 2, m);
  }
  mp_int h;
  // m is (p - 1) / q, so g^q = h^(p - 1) = 1; as q is prime, a g other than 1 has order exactly q.
  // For p = 29 and m = 4 the first try gives 2^4 = 16.
  for (uint32_t hv = 2;; ++hv) {
    mpIntSetInt(h, hv);
    mpIntExptMod(h, m, key.p, key.g);
    if (mpIntCompareDigit(key.g, 1) != 0) break;
  }
  if (!makePrivateValue(key, log)) return false;
  key.m_keyType = dsa_key::kPrivate;
  key.m_groupSize = groupSize;
  return true;
}

bool DsaDerToKeyParams(DataBuffer& der, dsa_key& key, LogBase& log) {
  LogContextExitor ctx(log, "DsaDerToKeyParams");
  der.setSecure(true);
  uint32_t used = 0;
  Asn1Ref node(Asn1::decode(der.getData(), der.getSize(), used, log));
  if (!node || !node->isSequence()) {
    log.logError("Invalid ASN.1 for DSA key params");
    return false;
  }
  if (node->numChildren() == 0) {
    log.logError("Invalid ASN.1 for DSA key params.");
    return false;
  }
  if (node->numChildren() != 3) {
    log.logError("Invalid ASN.1 for DSA key params..");
    return false;
  }
  // The values are told apart by position alone. Reading stops at the first failure, so key may
  // then be partly filled.
  return node->getChild(0)->integerToMpInt(key.p) && node->getChild(1)->integerToMpInt(key.q) &&
         node->getChild(2)->integerToMpInt(key.g);
}

bool dsaGenKeyFromParams(DataBuffer& paramsDer, int groupSize, dsa_key& key, LogBase& log) {
  if (!DsaDerToKeyParams(paramsDer, key, log) || !makePrivateValue(key, log)) return false;
  key.m_keyType = dsa_key::kPrivate;
  key.m_groupSize = groupSize;
  return true;
}

namespace {

// p, q, g and the fourth value (x or y) from hexadecimal text.
void setFromHex(dsa_key& key, const char* pHex, const char* qHex, const char* gHex, const char* vHex, mp_int& v,
                int keyType, int groupSize) {
  // v refers to a field of this same key, so clearing must come before the values are read in.
  key.clear();
  mpIntFromString(key.p, pHex, 16);
  mpIntFromString(key.q, qHex, 16);
  mpIntFromString(key.g, gHex, 16);
  mpIntFromString(v, vHex, 16);
  key.m_keyType = keyType;
  key.m_groupSize = groupSize;
}

}  // namespace

bool dsaSetKeyExplicit(int groupSize, const char* pHex, const char* qHex, const char* gHex, const char* xHex,
                       dsa_key& key, LogBase& log) {
  setFromHex(key, pHex, qHex, gHex, xHex, key.x, dsa_key::kPrivate, groupSize);
  // y is computed from x, not supplied. The zero test comes first because p is the modulus.
  if (key.p.isZero() || !mpIntExptMod(key.g, key.x, key.p, key.y)) {
    log.logError("Invalid DSA key values.");
    return false;
  }
  return dsaVerifyKey(key, log);
}

bool dsaSetPubKeyExplicit(int groupSize, const char* pHex, const char* qHex, const char* gHex, const char* yHex,
                          dsa_key& key, LogBase& log) {
  setFromHex(key, pHex, qHex, gHex, yHex, key.y, dsa_key::kPublic, groupSize);
  return dsaVerifyKey(key, log);
}

bool dsaVerifyKey(const dsa_key& key, LogBase& log) {
  if (!key.isPrivate()) return true;
  log.logInfo("Verifying key...");
  bool prime = false;
  if (!isPrime(key.q, prime) || !prime) {
    log.logError("q is not prime");
    return false;
  }
  log.logInfo("Good, Q is prime as expected.");
  if (!isPrime(key.p, prime) || !prime) {
    log.logError("p is not prime");
    return false;
  }
  log.logInfo("Good, P is prime as expected.");
  if (mpIntCompareDigit(key.g, 1) <= 0) {
    // The number tells which test failed: 1 for g too small, 2 for g too large, 4 when q does not
    // divide p - 1, 5 when g^q is not 1.
    log.logDataInt("TestFailed", 1);
    return false;
  }
  mp_int pm1, r;
  mpIntSubDigit(key.p, 1, pm1);
  if (mpIntCompare(key.g, pm1) >= 0) {
    log.logDataInt("TestFailed", 2);
    return false;
  }
  log.logInfo("Good, G is not -1, 0, or 1, and is less than P");
  mpIntMod(pm1, key.q, r);
  if (!r.isZero()) {
    log.logDataInt("TestFailed", 4);
    return false;
  }
  log.logInfo("Good, P-1/Q has 0 remainder.");
  // With q prime and g not 1, this proves that g has order q. For p = 29, q = 7 and g = 16, 16^7
  // mod 29 = 1.
  mpIntExptMod(key.g, key.q, key.p, r);
  if (mpIntCompareDigit(r, 1) != 0) {
    log.logDataInt("TestFailed", 5);
    return false;
  }
  log.logInfo("Good, G^Q = 1");
  log.logInfo("Key is valid.");
  return true;
}

// ---- Signing ----

bool dsaSignHashRaw(const unsigned char* hash, uint32_t hashLen, mp_int& r, mp_int& s, dsa_key& key, LogBase& log) {
  if (!hash || hashLen == 0) {
    log.logError("null input for DSA sign hash raw");
    return false;
  }
  if (!key.isPrivate()) {
    log.logError("Must use a private key to create DSA signature.");
    return false;
  }
  if (key.m_groupSize >= 512) {
    log.logError("DSA group order size out of range");
    return false;
  }
  if (key.m_groupSize < 16) key.m_groupSize = 20;
  if (mpIntCompareDigit(key.q, 2) <= 0 || key.p.isZero()) {
    log.logError("Invalid DSA key parameters.");
    return false;
  }
  mp_int h, k, kInv, qm2, t;
  hashToNumber(hash, hashLen, key.q, h);
  mpIntSubDigit(key.q, 2, qm2);
  // A zero r or s calls for a fresh k; the limit ends the loop if the key's values keep giving
  // zero.
  for (int tries = 0; tries < 1000; ++tries) {
    // k uniform in 1..q-1; its inverse by Fermat's little theorem, which runs
    // in constant time for exponents of this size.
    if (!mpIntRandomBelow(key.q, k)) {
      log.logError("Failed to generate random k");
      return false;
    }
    mpIntExptMod(key.g, k, key.p, r);
    // r = (g^k mod p) mod q. With p = 29, q = 7 and g = 16, k = 3 gives 7 mod 7 = 0 and another
    // try, while k = 2 gives 24 mod 7 = 3.
    mpIntMod(r, key.q, r);
    if (r.isZero()) continue;
    mpIntExptMod(k, qm2, key.q, kInv);
    mpIntMulMod(key.x, r, key.q, t);
    // s = (h + x * r) / k mod q; the sum may pass q, as the next step reduces it. Going on with k
    // = 2, x = 3, r = 3 and h = 4: kInv = 4, t = 2 + 4 = 6 and s = 24 mod 7 = 3.
    mpIntAdd(t, h, t);
    mpIntMulMod(kInv, t, key.q, s);
    if (!s.isZero()) return true;
  }
  log.logError("Failed to make a DSA signature.");
  return false;
}

bool dsaSignHashAsn(const unsigned char* hash, uint32_t hashLen, dsa_key& key, DataBuffer& out, LogBase& log) {
  out.clear();
  mp_int r, s;
  if (!dsaSignHashRaw(hash, hashLen, r, s, key, log)) return false;
  Asn1Ref seq(Asn1::newSequence());
  return seq && seq->appendPart(Asn1::newIntegerFromMpInt(r)) && seq->appendPart(Asn1::newIntegerFromMpInt(s)) &&
         seq->encodeToDer(out);
}

bool dsaSignHashFixed(const unsigned char* hash, uint32_t hashLen, dsa_key& key, DataBuffer& out, LogBase& log) {
  out.clear();
  mp_int r, s;
  if (!dsaSignHashRaw(hash, hashLen, r, s, key, log)) return false;
  for (const mp_int* v : {&r, &s}) {
    uint32_t n = mpIntByteCount(*v);
    // A 19-byte value gets one leading zero. With a 160-bit q this makes the 40 bytes that
    // dssVerifySig splits in the middle.
    if (n < 20) out.appendCharN(0, 20 - n);
    mpIntToUnsignedBytes(*v, out);
  }
  return true;
}

// ---- Verification ----

bool dsaVerifyRaw(const mp_int& r, const mp_int& s, const unsigned char* hash, uint32_t hashLen, const dsa_key& key,
                  bool& valid, LogBase& log) {
  valid = false;
  if (!hash || hashLen == 0) {
    log.logError("null hash input in DSA verify");
    return false;
  }
  // Both must lie in 1..q-1: signing never yields zero, and r + q or s + q would be a second form
  // of the same signature.
  if (r.isZero() || s.isZero() || r.isNegative() || s.isNegative() || mpIntCompare(r, key.q) >= 0 ||
      mpIntCompare(s, key.q) >= 0) {
    log.logError("Invalid r/s in DSA signature validation");
    return false;
  }
  mp_int w, h, u1, u2, v;
  if (!mpIntInvMod(s, key.q, w)) {
    log.logError("Invalid r/s in DSA signature validation");
    return false;
  }
  hashToNumber(hash, hashLen, key.q, h);
  // u1 = h / s and u2 = r / s, so g^u1 * y^u2 = g^((h + x * r) / s) = g^k, from which signing took
  // r.
  mpIntMulMod(h, w, key.q, u1);
  mpIntMulMod(r, w, key.q, u2);
  // v = g^u1 * y^u2 mod p in one pass (the exponents are public).
  mp_mont mont;
  if (!mont.init(key.p) || !mont.exptMod2Public(key.g, u1, key.y, u2, v)) {
    log.logError("Invalid DSA key parameters.");
    return false;
  }
  mpIntMod(v, key.q, v);
  // With the numbers traced in signing, y = 7, u1 = 6 and u2 = 1 give 20 * 7 mod 29 = 24, and 24
  // mod 7 = 3 = r. A mismatch is a verdict and not an error, so the function still returns true.
  valid = mpIntCompare(v, r) == 0;
  return true;
}

bool dsaVerifyHashAsn(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                      const dsa_key& key, bool& valid, LogBase& log) {
  valid = false;
  if (!sig || !sigLen || !hash || !hashLen) {
    log.logError("null input to DSA verify");
    return false;
  }
  uint32_t used = 0;
  Asn1Ref seq(Asn1::decode(sig, sigLen, used, log));
  if (!seq) {
    log.logError("Failed to ASN.1 decode DSA signature");
    return false;
  }
  Asn1* c0 = seq->getChild(0);
  Asn1* c1 = seq->getChild(1);
  if (!c0) return log.logError("ASN.1 structure is invalid (1)"), false;
  if (!c0->isInteger()) return log.logError("ASN.1 structure is invalid (2)"), false;
  if (!c1) return log.logError("ASN.1 structure is invalid (3)"), false;
  if (!c1->isInteger()) return log.logError("ASN.1 structure is invalid (4)"), false;
  // A signature is exactly one SEQUENCE of two minimal INTEGERs; anything
  // else is a different byte string and not this signature.
  mp_int r, s;
  DataBuffer again;
  Asn1Ref canon(Asn1::newSequence());
  bool parsed = c0->integerToMpInt(r) && c1->integerToMpInt(s);
  // A set top bit marks a negative INTEGER. If a step before the encoding fails, again stays empty
  // and cannot match sigLen, which is not zero here.
  if (parsed && !(c0->content()[0] & 0x80) && !(c1->content()[0] & 0x80) && canon &&
      canon->appendPart(Asn1::newIntegerFromMpInt(r)) && canon->appendPart(Asn1::newIntegerFromMpInt(s)))
    canon->encodeToDer(again);
  // Returns true with valid still false: another encoding counts as a wrong signature, not as a
  // failed check. Sizes are compared before memcmp reads the bytes.
  if (!parsed || seq->numChildren() != 2 || used != sigLen || again.getSize() != sigLen ||
      std::memcmp(again.getData(), sig, sigLen) != 0) {
    return true;
  }
  return dsaVerifyRaw(r, s, hash, hashLen, key, valid, log);
}

bool dssVerifySig(const dsa_key& key, const unsigned char* sig, uint32_t sigLen, bool dataIsHash,
                  const unsigned char* data, uint32_t dataLen, bool& valid, LogBase& log) {
  LogContextExitor ctx(log, "dssVerifySig");
  valid = false;
  if (log.verbose()) {
    log.logDataUint32("siglen", sigLen);
    log.logDataUint32("datalen", dataLen);
  }
  uint32_t pos = 0;
  auto u32 = [&](uint32_t at) {
    return static_cast<uint32_t>(sig[at]) << 24 | static_cast<uint32_t>(sig[at + 1]) << 16 |
           static_cast<uint32_t>(sig[at + 2]) << 8 | sig[at + 3];
  };
  // Exactly 40 bytes are taken as bare r and s. Otherwise an SSH blob is expected: a length of 7,
  // the name, and a four-byte length that is skipped, so r starts at 4 + 7 + 4 = 15.
  if (sigLen != 40) {
    if (!sig || sigLen < 11 || u32(0) != 7 || std::memcmp(sig + 4, "ssh-dss", 7) != 0) {
      log.logError("Expected ssh-dss");
      return false;
    }
    pos = 11 + 4;
  }
  // sigLen < pos is tested before the subtraction, which would wrap for lengths 11 to 14.
  if (!sig || sigLen < pos || sigLen - pos < 40) {
    log.logError("Failed to get r/s");
    return false;
  }
  mp_int r, s;
  if (!mpIntFromUnsignedBytes(r, sig + pos, 20) || !mpIntFromUnsignedBytes(s, sig + pos + 20, 20)) {
    log.logError("Failed to parse r/s");
    return false;
  }
  DataBuffer h;
  if (dataIsHash)
    h.append(data, dataLen);
  else
    hashBytesToDb(data ? data : reinterpret_cast<const unsigned char*>(""), dataLen, kHashSha1, h);
  if (!dsaVerifyRaw(r, s, h.getData(), h.getSize(), key, valid, log)) {
    log.logError("Failed to verify DSS signature hash.");
    return false;
  }
  if (log.verbose()) log.logDataBool("dsaSigValid", valid);
  return true;
}

bool sshDssFingerprint(const dsa_key& key, StringBuffer& out, LogBase& log) {
  out.clear();
  DataBuffer blob;
  // The blob follows the SSH public key format; the digest covers these bytes, so order and length
  // prefixes matter.
  blob.appendUint32Be(7);
  blob.append("ssh-dss", 7);
  for (const mp_int* v : {&key.p, &key.q, &key.g, &key.y}) Rsa2::appendSshMpInt(*v, blob, log);
  return sshMd5FingerprintLine("ssh-dss", mpIntBitCount(key.p), blob, out);
}

bool dsaToXml(const dsa_key& key, bool publicOnly, StringBuffer& out, LogBase&) {
  out.clear();
  if (!publicOnly) out.setSecure(true);
  struct Item {
    const char* tag;
    const mp_int* v;
  } items[] = {{"P", &key.p}, {"Q", &key.q}, {"G", &key.g}, {"Y", &key.y}, {"X", &key.x}};
  out.append("<DSAKeyValue>");
  // X is last in items, so a public export leaves it out by stopping after four.
  for (int i = 0; i < (publicOnly ? 4 : 5); ++i) {
    out.append("<");
    out.append(items[i].tag);
    out.append(">");
    if (!mpIntToBase64(*items[i].v, 0, false, out)) {
      // A failed export leaves no half-written document behind.
      out.clear();
      return false;
    }
    out.append("</");
    out.append(items[i].tag);
    out.append(">");
  }
  return out.append("</DSAKeyValue>");
}

}  // namespace varnok
