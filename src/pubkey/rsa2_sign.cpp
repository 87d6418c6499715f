// RSA signatures: PKCS#1 v1.5 and PSS, with the TLS and SSH forms.
//
// PKCS#1 v1.5 verification rebuilds the block a signer must have made for
// the hash (type byte, every padding byte, the DigestInfo with its algorithm,
// nothing after it) and compares it whole with the recovered block, so that
// forged blocks that only parse (low-exponent forgeries) are refused.
// Signatures whose bytes come reversed (CryptoAPI order) are retried.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "pubkey/asn1.h"
#include "pubkey/asn1_xml.h"
#include "pubkey/mp_int.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "pubkey/rsa_padding.h"

namespace varnok {

namespace {

using Bytes = std::basic_string<unsigned char>;

// The hash ids that have a DigestInfo OID.
const char* digestOid(int hashId) {
  // Only these ids may go into a DigestInfo. The null for other ids is what makes rsaDigestInfo
  // refuse them. The listed ids are looked up without a null check, so each one needs an entry in
  // the hash id table.
  switch (hashId) {
    case kHashSha1:
    case kHashSha384:
    case kHashSha512:
    case kHashMd2:
    case kHashMd5:
    case kHashSha256:
    case kHashSha3_224:
    case kHashSha3_256:
    case kHashSha3_384:
    case kHashSha3_512:
      return hashIdInfo(hashId)->oid;
    default:
      return nullptr;
  }
}

// The reverse of digestOid, found by comparing the text with the OID of each listed id. The result
// 0 means no known hash, which checkPkcs15 can never turn into a valid verdict.
int hashIdOfDigestOid(const StringBuffer& oid) {
  // Keep this list in step with the switch in digestOid: an id listed only here would hand a null
  // OID to equals.
  const int ids[] = {kHashSha1,     kHashSha384,   kHashSha512,   kHashMd2,      kHashMd5,
                     kHashSha256,   kHashSha3_224, kHashSha3_256, kHashSha3_384, kHashSha3_512};
  for (int id : ids)
    if (oid.equals(digestOid(id))) return id;
  return 0;
}

// Works on a copy, so the caller's signature stays as it was: 01 02 03 gives 03 02 01.
Bytes reversed(const unsigned char* p, uint32_t n) {
  Bytes b(p, n);
  std::reverse(b.begin(), b.end());
  return b;
}

// The recovered block zero-extended in front to k bytes; false when longer.
bool fullBlock(const DataBuffer& e, uint32_t k, Bytes& out) {
  // The length test must come first, because the subtraction below is unsigned and would wrap for
  // a longer block. A type-1 block starts with 00, so a block recovered without zero extension can
  // be one byte short: with k = 256 and 255 bytes in, one zero goes in front.
  if (e.getSize() > k) return false;
  out.assign(k - e.getSize(), 0);
  out.append(e.getData(), e.getSize());
  return true;
}

// The loop gathers all differing bits in d and does not stop at the first difference, so the time
// taken does not tell where the blocks part. Only the lengths are compared with an early exit.
bool equalConstTime(const Bytes& a, const DataBuffer& b) {
  if (a.size() != b.getSize()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= a[i] ^ b.getData()[i];
  return d == 0;
}

// The difference between the first two matters to the callers: a malformed block makes them return
// false, and in verifyHash may first lead to a try with reversed bytes, while a mismatch is a
// completed check that returns true with valid set to false.
enum class V15 { kMalformed, kMismatch, kValid };

// Examines the recovered block E of a PKCS#1 v1.5 signature over a hash.
// Malformed blocks log their reason; the verdict comes from the whole-block
// comparison.
V15 checkPkcs15(const DataBuffer& e, const unsigned char* hash, uint32_t hashLen, int hashId, const rsa_key& key,
                bool sshForm, LogBase& log) {
  int bits = key.getModulusBitLen();
  // The modulus length in bytes, rounded up: 2048 bits give 256, 2049 bits give 257.
  uint32_t k = (static_cast<uint32_t>(bits) + 7) / 8;
  DataBuffer info;
  bool ok = false, spare = false;
  // The decoded content serves to find the named hash and to explain failures. Success here is not
  // yet a verdict.
  if (!Pkcs1_5_decode(e.getData(), e.getSize(), 1, bits, info, ok, spare, log)) {
    log.logError(sshForm ? "PKCS v1.5 decoding failed." : "PKCS v1.5 decode failed");
    return V15::kMalformed;
  }
  uint32_t used = 0;
  Asn1Ref di(Asn1::decode(info.getData(), info.getSize(), used, log));
  if (!di) {
    log.logError("Failed to ASN.1 decode signature");
    return V15::kMalformed;
  }
  // Bytes after the DigestInfo are refused here as malformed, so they count as a failed decode and
  // not as a wrong hash.
  if (used != info.getSize()) {
    log.logError("ASN.1 has additional data.");
    log.logDataUint32("asnLen", info.getSize());
    log.logDataUint32("consumedLen", used);
    return V15::kMalformed;
  }
  Asn1* alg = di->getChild(0);
  Asn1* oid = alg ? alg->getChild(0) : nullptr;
  // The SSH form skips these two structure checks. A missing or unusable algorithm there is left
  // to the OID lookup and the block comparison further down.
  if (!sshForm && !alg) return log.logError("ASN.1 structure is invalid (1a)"), V15::kMalformed;
  if (!sshForm && (!oid || !oid->isOid())) return log.logError("ASN.1 structure is invalid (1b)"), V15::kMalformed;
  StringBuffer oidText;
  if (oid) oid->getOidText(oidText);
  if (log.verbose()) log.logData("HashOid", oidText.getString());
  Asn1* digest = di->getChild(1);
  if (!digest) return log.logError("ASN.1 structure is invalid (1)"), V15::kMalformed;
  if (!digest->isOctetString()) return log.logError("ASN.1 structure is invalid (2)"), V15::kMalformed;
  // This test also bounds the memcmp and the hex logging below, which read hashLen bytes from the
  // digest content.
  if (digest->content().size() != hashLen) return log.logError("ASN.1 structure is invalid (3)"), V15::kMalformed;
  int signedId = hashIdOfDigestOid(oidText);
  // A hash id from the caller wins over the one named in the signature. If the caller asks for
  // SHA-256 and the block names SHA3-256, both digests have 32 bytes and may even be equal, but
  // the rebuilt block carries the SHA-256 OID, so the result is a mismatch.
  int expectId = hashId ? hashId : signedId;
  DataBuffer expectInfo, expectBlock;
  LogNull quiet;
  Bytes got;
  // Each step runs only if the one before it succeeded. An unknown hash (expectId 0) or a failed
  // encoding leaves built false, which ends as a mismatch. The quiet log keeps errors of this
  // rebuild out of the caller's log.
  bool built = expectId && rsaDigestInfo(hash, hashLen, expectId, expectInfo, quiet) &&
               Pkcs1_5_encode(expectInfo.getData(), expectInfo.getSize(), 1, bits, expectBlock, quiet) &&
               fullBlock(e, k, got);
  if (built && equalConstTime(got, expectBlock)) return V15::kValid;
  // The verdict is already a mismatch at this point. This comparison only picks the message:
  // either the digest itself differs, or the digest is equal and something around it, such as the
  // algorithm, is not.
  if (std::memcmp(digest->content().data(), hash, hashLen) != 0) {
    log.logError(sshForm ? "Hashes do not match." : "Hashes do not match!");
    log.logDataHex("hash", hash, hashLen);
    log.logDataHex("asnHash", digest->content().data(), hashLen);
    if (sshForm) {
      log.logDataUint32("hashLen", hashLen);
      logDerAsXml(info.getData(), info.getSize(), log);
      log.logData("HashAlgorithmOid", oidText.getString());
    }
  } else {
    log.logError("The signature block differs from the encoding of the hash.");
    log.logData("HashAlgorithmOid", oidText.getString());
  }
  return V15::kMismatch;
}

// Returns true when the input is unusable, so callers leave on true. A zero length counts the same
// as a null pointer.
bool nullInput(const unsigned char* a, uint32_t an, const unsigned char* b, uint32_t bn, LogBase& log) {
  if (!a || !an || !b || !bn) {
    log.logError("Null or zero-length input");
    return true;
  }
  return false;
}

// Leading zeros do not change a big-endian number, so this only restores the fixed signature
// length: a 255-byte result under a 256-byte modulus gets one zero. The early return also keeps
// the unsigned subtraction from wrapping.
void padFront(DataBuffer& sig, uint32_t k, LogBase& log) {
  if (sig.getSize() >= k) return;
  uint32_t pad = k - sig.getSize();
  if (log.verbose()) log.logDataUint32("numNullsPrepended", pad);
  Bytes zeros(pad, 0);
  sig.prepend(zeros.data(), pad);
}

// The private operation over an encoded block, zero-extended to k bytes.
bool privateSign(const DataBuffer& em, const rsa_key& key, DataBuffer& out, LogBase& log) {
  // Shared by signSslSig and signPss. Both clear out beforehand, which is needed because exptMod
  // appends and padFront measures the whole buffer.
  if (!key.isPrivate()) {
    log.logError("Private key required, but not provided");
    return false;
  }
  if (!Rsa2::exptMod(em.getData(), em.getSize(), 1, key, true, out, log)) return false;
  padFront(out, mpIntByteCount(key.n), log);
  return true;
}

}  // namespace

// Builds SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING hash }. For SHA-256 the inner sequence
// takes 15 bytes and the octet string 34, so with the outer header the DER is 51 bytes. Signing
// and verification both go through here, which keeps the rebuilt block equal to the signed one
// byte for byte.
bool rsaDigestInfo(const unsigned char* hash, uint32_t hashLen, int hashId, DataBuffer& out, LogBase& log) {
  const char* oid = digestOid(hashId);
  if (!oid) {
    log.logError("No OID available for selected hash algorithm");
    const HashIdInfo* h = hashIdInfo(hashId);
    log.logData("HashAlg", h ? h->canonicalName : "");
    return false;
  }
  if (log.verbose()) log.logData("HashOid", oid);
  Asn1Ref seq(Asn1::newSequence());
  Asn1* alg = Asn1::newSequence();
  if (!seq || !alg || !alg->appendPart(Asn1::newOid(oid)) || !alg->appendPart(Asn1::newNull())) {
    // At this point alg does not yet belong to seq, so releasing seq would not release it and it
    // must be dropped by hand.
    if (alg) alg->decRefCount();
    log.logError("Failed to append OID to ASN.1");
    return false;
  }
  seq->appendPart(alg);
  seq->appendPart(Asn1::newOctetString(hash, hashLen));
  return seq->encodeToDer(out);
}

// The order of the tests matters: the child count is proved to be 2 before the children are
// dereferenced. The algorithm inside the first sequence is not looked at, so a caller that cares
// about the hash type must check it separately.
bool unpackCertVerifyAsn(const DataBuffer& der, DataBuffer& out, LogBase& log) {
  uint32_t used = 0;
  Asn1Ref di(Asn1::decode(der.getData(), der.getSize(), used, log));
  if (!di || used != der.getSize() || !di->isSequence() || di->numChildren() != 2 || !di->getChild(0)->isSequence() ||
      !di->getChild(1)->isOctetString()) {
    log.logError("Not a DigestInfo.");
    return false;
  }
  return di->getChild(1)->getContentBytes(out);
}

// Returns false without a log line when the OID or the parameter sequence is absent, but logs an
// error when the OID names some other algorithm. The outputs are filled only after these checks
// have passed.
bool parseRsaSsaPssParams(Asn1* algId, int& hashId, int& mgfHashId, int& saltLen, LogBase& log) {
  hashId = mgfHashId = saltLen = 0;
  Asn1* oid = algId ? algId->getChild(0) : nullptr;
  StringBuffer text;
  if (!oid || !oid->getOidText(text)) return false;
  if (!text.equals("1.2.840.113549.1.1.10")) {
    log.logError("Expected OID of 1.2.840.113549.1.1.10");
    return false;
  }
  Asn1* params = algId->getChild(1);
  if (!params || !params->isSequence()) return false;
  // Members are [0] hashAlgorithm, [1] maskGenAlgorithm, [2] saltLength.
  Asn1* fields[3] = {};
  for (int i = 0; i < params->numChildren(); ++i) {
    Asn1* c = params->getChild(i);
    // Members are optional, so they are placed by their tag and not by their position. The bound
    // on the tag keeps the index inside the array, and child 0 is the value within the explicit
    // tag. If a tag occurs twice, the later one replaces the earlier.
    if (c->tagClass() == kAsnContext && c->tag() < 3) fields[c->tag()] = c->getChild(0);
  }
  // Falls back to SHA-1 both for an absent member and for an OID without a known id. The OID text
  // is handed back as well, so the log below shows what was actually read even when the fallback
  // was used.
  auto hashOf = [](Asn1* algSeq, StringBuffer& oidText) -> int {
    Asn1* o = algSeq ? algSeq->getChild(0) : nullptr;
    if (!o || !o->getOidText(oidText)) return kHashSha1;
    int id = hashIdFromOid(oidText.getString());
    return id > 0 ? id : static_cast<int>(kHashSha1);
  };
  StringBuffer h, m;
  hashId = hashOf(fields[0], h);
  // The mask generation's parameter is the AlgorithmIdentifier of its hash.
  mgfHashId = hashOf(fields[1] ? fields[1]->getChild(1) : nullptr, m);
  int32_t salt = 32;
  if (fields[2]) fields[2]->getInt(salt);
  saltLen = salt;
  log.logData("rsaSsaPssHashAlgOid", h.getString());
  log.logData("rsaSsaPssMaskGenAlgOid", m.getString());
  log.logDataInt("saltLen", saltLen);
  return true;
}

// The general signing path: hash to encoded block (DigestInfo or PSS), then the RSA operation,
// then padding to the modulus length. Unlike signPss and signSslSig it takes the key half from the
// caller and makes no private key test of its own.
bool Rsa2::padAndSignHash(const unsigned char* hash, uint32_t hashLen, int padding, int hashId, int saltLen,
                          const rsa_key& key, int keyChoice, bool zeroExtend, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "padAndSignHash");
  out.clear();
  if (log.verbose()) {
    log.logData("keyType", keyChoice == 1 ? "Private" : "Public");
    log.logDataUint32("hashInSize", hashLen);
    log.logData("padding", padding == 1 ? "PKCS v1.5" : "PSS");
    if (padding != 1 && hashIdInfo(hashId)) log.logData("pssHashAlg", hashIdInfo(hashId)->canonicalName);
  }
  if (!hash || hashLen == 0) {
    log.logError("Null or empty input");
    return false;
  }
  // Selector 2 is OAEP, which applies to encryption only, so it is refused here along with unknown
  // values.
  if (padding != 1 && padding != 3) {
    log.logError("Invalid padding selection");
    return false;
  }
  int bits = key.getModulusBitLen();
  DataBuffer em;
  if (padding == 3) {
    if (!pss_encode(hash, hashLen, hashId, saltLen, bits, em, log)) {
      log.logError("PSS encoding failed.");
      return false;
    }
  } else {
    DataBuffer info;
    if (!rsaDigestInfo(hash, hashLen, hashId, info, log)) return false;
    if (!Pkcs1_5_encode(info.getData(), info.getSize(), 1, bits, em, log)) {
      log.logError("PKCS_v1_5 failed.");
      return false;
    }
  }
  // The output is cleared again on failure so that the caller never finds a partial signature in
  // it.
  if (!exptMod(em.getData(), em.getSize(), keyChoice, key, zeroExtend, out, log)) {
    log.logError("exptmod failed.");
    out.clear();
    return false;
  }
  // Done whatever zeroExtend was, so the signature has at least the byte length of the modulus.
  padFront(out, mpIntByteCount(key.n), log);
  return true;
}

// The caller's bytes go into the block as they are, so a caller wanting a DigestInfo must pass one
// already encoded. There is no padFront here: the output length is whatever exptMod gives for
// zeroExtend.
bool rsa_pad_and_sign(const unsigned char* data, uint32_t len, const rsa_key& key, int keyChoice, bool zeroExtend,
                      DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "rsa_pad_and_sign");
  out.clear();
  if (log.verbose()) {
    log.logData("KeyType", keyChoice == 1 ? "Private" : "Public");
    log.logDataUint32("HashInSize", len);
  }
  if (!data || len == 0) {
    log.logError("Null or empty input");
    return false;
  }
  int bits = key.getModulusBitLen();
  if (log.verbose()) log.logDataInt("modulusBitlen", bits);
  DataBuffer em;
  if (!Pkcs1_5_encode(data, len, 1, bits, em, log)) return false;
  if (log.verbose()) log.logDataUint32("paddedInSize", em.getSize());
  if (!Rsa2::exptMod(em.getData(), em.getSize(), keyChoice, key, zeroExtend, out, log)) return false;
  if (log.verbose()) log.logDataUint32("sigOutSize", out.getSize());
  return true;
}

// Pads the data without a DigestInfo, as TLS before 1.2 does with its 36 bytes of joined MD5 and
// SHA-1 digests. verifySslSig is the matching check, and verifyHash would reject such a block
// because it expects a DigestInfo.
bool Rsa2::signSslSig(const unsigned char* data, uint32_t len, const rsa_key& key, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "signSslSig");
  out.clear();
  if (!data || len == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  DataBuffer em;
  if (!Pkcs1_5_encode(data, len, 1, key.getModulusBitLen(), em, log)) return false;
  return privateSign(em, key, out, log);
}

// The hash must already be computed, and hashId names the hash used by the PSS encoding.
// privateSign refuses a key without its private half and brings the result to the modulus length.
bool Rsa2::signPss(const unsigned char* hash, uint32_t hashLen, const rsa_key& key, int hashId, int saltLen,
                   DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "signPss");
  out.clear();
  if (!hash || hashLen == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  DataBuffer em;
  if (!pss_encode(hash, hashLen, hashId, saltLen, key.getModulusBitLen(), em, log)) return false;
  return privateSign(em, key, out, log);
}

// The return value and valid answer different questions: false means no verdict was reached, true
// with valid false means the signature was examined and is wrong. With tellCaller set, a decode
// that fails is not retried here. Instead retryWanted is set and false is returned, leaving the
// next try to the caller.
bool Rsa2::verifyHash(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                      int hashId, int padding, int mgfHashId, bool& valid, const rsa_key& key, int keyChoice,
                      bool tellCaller, bool& retryWanted, LogBase& log) {
  LogContextExitor ctx(log, "verifyHash");
  valid = false;
  retryWanted = false;
  if (log.verbose()) {
    log.logData("keyType", keyChoice == 1 ? "Private" : "Public");
    log.logDataUint32("hashInSize", hashLen);
    log.logData("padding", padding == 1 ? "PKCS v1.5" : "PSS");
  }
  if (nullInput(sig, sigLen, hash, hashLen, log)) return false;
  if (padding != 1 && padding != 3) {
    log.logError("Invalid padding selector");
    return false;
  }
  DataBuffer e;
  bool wasReversed = false;
  // Zero extension is off, so the block may lack its leading zero. wasReversed records that the
  // reversed order has already been used, which rules out a further reversal below.
  if (!exptModTryReversed(sig, sigLen, key, keyChoice, false, e, wasReversed, log)) return false;
  if (e.getSize() == 0) return false;
  int bits = key.getModulusBitLen();
  Bytes rev = reversed(sig, sigLen);

  if (padding == 3) {
    bool reversalTried = wasReversed;
    // Runs at most twice: once on the block at hand and once after reversing. The second pass
    // starts only with reversalTried set and a 0xBC trailer, so it ends in one of the returns.
    while (true) {
      // A PSS block ends in 0xBC, which makes a cheap test for the byte order. It is not proof: a
      // block from the wrong order ends so by chance about once in 256 times, and therefore a
      // failed decode after a matching trailer still leads to the reversed try.
      if (e.lastByte() == 0xBC) {
        if (pss_verify_any_mgf(hash, hashLen, hashId, e.getData(), e.getSize(), mgfHashId, bits, valid, log))
          return true;
        if (tellCaller) {
          retryWanted = true;
          return false;
        }
        if (reversalTried) {
          log.logError("PSS decode failed");
          return false;
        }
      } else if (tellCaller) {
        retryWanted = true;
        return false;
      } else if (reversalTried) {
        log.logError("Unexpected signature content (A)");
        log.logDataUint32("decodedSigLen", e.getSize());
        if (log.verbose()) log.logDataHexDb("decodedSig", e);
        return false;
      }
      log.logInfo("Reversing signature bytes...");
      bool r2 = false;
      if (!exptModTryReversed(rev.data(), sigLen, key, keyChoice, false, e, r2, log)) return false;
      reversalTried = true;
      if (e.lastByte() != 0xBC) {
        log.logError("Unexpected signature content (A)");
        log.logDataUint32("decodedSigLen", e.getSize());
        if (log.verbose()) log.logDataHexDb("decodedSig", e);
        return false;
      }
    }
  }

  // PKCS#1 v1.5: the byte order that decoded first, then the reverse.
  V15 r;
  if (wasReversed) {
    // No other byte order is left to try, so the reasons go straight to the caller's log.
    r = checkPkcs15(e, hash, hashLen, hashId, key, false, log);
  } else {
    // The first check is silent because a malformed block may only mean reversed bytes. Once the
    // outcome is settled, the check is repeated with the real log to record the reasons.
    LogNull quiet;
    r = checkPkcs15(e, hash, hashLen, hashId, key, false, quiet);
    // Only a malformed block is retried. A mismatch has parsed as a DigestInfo, which shows the
    // byte order was right.
    if (r == V15::kMalformed) {
      if (tellCaller) {
        retryWanted = true;
        return false;
      }
      log.logError("Retry with reversed bytes to handle CryptoAPI produced signatures. (2)");
      // The second result gets its own buffer because e is still needed to report why the forward
      // order failed.
      DataBuffer e2;
      if (!exptMod(rev.data(), sigLen, keyChoice, key, false, e2, log)) {
        // Neither order decodes: report the forward order's reasons.
        checkPkcs15(e, hash, hashLen, hashId, key, false, log);
        log.logError("Modular exponentiation failed after reversing bytes");
        return false;
      }
      r = checkPkcs15(e2, hash, hashLen, hashId, key, false, quiet);
      if (r == V15::kMalformed) {
        checkPkcs15(e, hash, hashLen, hashId, key, false, log);
        log.logError("PKCS v1.5 decoding failed after reversing bytes");
        return false;
      }
      if (r == V15::kMismatch) checkPkcs15(e2, hash, hashLen, hashId, key, false, log);
    } else if (r == V15::kMismatch) {
      checkPkcs15(e, hash, hashLen, hashId, key, false, log);
    }
  }
  // Only the branch that began with reversed bytes can arrive here malformed, since the other one
  // has already returned in that case.
  if (r == V15::kMalformed) return false;
  valid = r == V15::kValid;
  return true;
}

// Passes tellCaller as false, so verifyHash does the reversed try itself. The retry flag is then
// never set and can be dropped.
bool Rsa2::verifyHashAutoRetry(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash,
                               uint32_t hashLen, int hashId, int padding, int mgfHashId, bool& valid,
                               const rsa_key& key, int keyChoice, LogBase& log) {
  bool retry = false;
  return verifyHash(sig, sigLen, hash, hashLen, hashId, padding, mgfHashId, valid, key, keyChoice, false, retry, log);
}

// Checks the block made by signSslSig. A recovered length other than dataLen returns false, while
// equal length with different content returns true with valid false.
bool Rsa2::verifySslSig(const unsigned char* sig, uint32_t sigLen, const unsigned char* data, uint32_t dataLen,
                        bool& valid, const rsa_key& key, LogBase& log) {
  LogContextExitor ctx(log, "verifySslSig");
  valid = false;
  if (nullInput(sig, sigLen, data, dataLen, log)) return false;
  DataBuffer e, decoded, expect;
  bool rev = false, ok = false, spare = false;
  if (!exptModTryReversed(sig, sigLen, key, 0, false, e, rev, log)) return false;
  int bits = key.getModulusBitLen();
  if (!Pkcs1_5_decode(e.getData(), e.getSize(), 1, bits, decoded, ok, spare, log)) {
    log.logError("PKCS v1.5 decoding failed");
    return false;
  }
  if (decoded.getSize() != dataLen) {
    log.logError("Decoded length is incorrect.");
    log.logDataUint32("decodedLength", decoded.getSize());
    log.logDataUint32("originalLength", dataLen);
    log.logDataHexDb("decodedData", decoded);
    log.logDataHex("origData", data, dataLen);
    return false;
  }
  LogNull quiet;
  Bytes got;
  uint32_t k = (static_cast<uint32_t>(bits) + 7) / 8;
  // The decoded data alone does not settle the result: the full expected block is rebuilt so that
  // the type byte and every padding byte count too.
  if (Pkcs1_5_encode(data, dataLen, 1, bits, expect, quiet) && fullBlock(e, k, got) && equalConstTime(got, expect)) {
    valid = true;
    return true;
  }
  log.logDataHex("originalData", data, dataLen);
  log.logDataHexDb("decoded", decoded);
  log.logError("Decoded result does not match!");
  return true;
}

// The two paddings report differently. For PKCS#1 v1.5 the recovered bytes go to out and the hash
// is not looked at, so true means only that the block decoded and the caller must compare. For PSS
// out stays empty and the return value is the verdict on the hash.
bool Rsa2::unsignSslSig(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                        const rsa_key& key, int padding, int pssHashId, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "unsignSslSig");
  out.clear();
  if (!sig || sigLen == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  if (padding != 1) return verifyRsaPss(sig, sigLen, hash, hashLen, pssHashId, pssHashId, key, log);
  DataBuffer e;
  if (!exptMod(sig, sigLen, 0, key, true, e, log)) {
    log.logError("exptmod failed.");
    return false;
  }
  bool ok = false, spare = false;
  if (!Pkcs1_5_decode(e.getData(), e.getSize(), 1, key.getModulusBitLen(), out, ok, spare, log)) {
    log.logError("Failed to PKCS 1.5 decode.");
    log.logDataHexDb("exptmod_out", e);
    return false;
  }
  return true;
}

// One result covers everything: false stands for a failed operation, a bad encoding and a wrong
// hash alike. There is no try with reversed bytes as in verifyHash.
bool Rsa2::verifyRsaPss(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                        int hashId, int mgfHashId, const rsa_key& key, LogBase& log) {
  LogContextExitor ctx(log, "verifyRsaPss");
  if (!sig || sigLen == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  DataBuffer e;
  if (!exptMod(sig, sigLen, 0, key, true, e, log)) {
    log.logError("exptmod failed.");
    return false;
  }
  // The size test guards the look at the last byte.
  if (e.getSize() == 0 || e.lastByte() != 0xBC) {
    log.logError("Invalid PSS padding.");
    return false;
  }
  bool valid = false;
  if (!pss_verify_any_mgf(hash, hashLen, hashId, e.getData(), e.getSize(), mgfHashId, key.getModulusBitLen(), valid,
                          log)) {
    log.logError("PSS decode failed");
    return false;
  }
  return valid;
}

bool Rsa2::verifyHashSsh(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                         bool& valid, const rsa_key& key, LogBase& log) {
  LogContextExitor ctx(log, "verifyHashSsh");
  valid = false;
  if (nullInput(sig, sigLen, hash, hashLen, log)) return false;
  DataBuffer e;
  if (!exptMod(sig, sigLen, 0, key, false, e, log)) {
    log.logError("exptMod failed.");
    return false;
  }
  // Hash id 0 accepts the algorithm named in the block, provided its digest has hashLen bytes. The
  // signature is taken in the given byte order only.
  V15 r = checkPkcs15(e, hash, hashLen, 0, key, true, log);
  if (r == V15::kMalformed) return false;
  valid = r == V15::kValid;
  return true;
}

// Recovers content without judging it: true means that a type-1 block was found, and comparing out
// with the expected data is left to the caller.
bool rsa_unsign(const unsigned char* sig, uint32_t sigLen, DataBuffer& out, const rsa_key& key, int keyChoice,
                LogBase& log) {
  LogContextExitor ctx(log, "rsa_unsign");
  out.clear();
  log.logData("KeyType", keyChoice == 1 ? "Private" : "Public");
  if (!sig || sigLen == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  DataBuffer e;
  bool rev = false, ok = false, spare = false;
  if (!Rsa2::exptModTryReversed(sig, sigLen, key, keyChoice, false, e, rev, log)) return false;
  uint32_t k = mpIntByteCount(key.n);
  int bits = key.getModulusBitLen();
  // Restores the leading 00 lost without zero extension. With k = 256, a 255-byte block starting
  // 01 FF becomes 00 01 FF, so the block type stands at index 1, where the test below looks for
  // it.
  if (e.getSize() + 1 == k && e.firstByte() == 0x01) e.prepend("\0", 1);
  if (rev) {
    if (!Pkcs1_5_decode(e.getData(), e.getSize(), 1, bits, out, ok, spare, log)) {
      log.logError("PKCS v1.5 decode failed");
      return false;
    }
    return true;
  }
  LogNull quiet;
  // Silent, because failure here may only mean the other byte order. The last attempt below logs
  // for real.
  if (e.byteAt(1) == 0x01 && Pkcs1_5_decode(e.getData(), e.getSize(), 1, bits, out, ok, spare, quiet)) return true;
  // Removes anything the failed decode may have left before the second one writes to the same
  // buffer.
  out.clear();
  log.logError(e.byteAt(1) == 0x01 ? "Retry with reversed bytes to handle CryptoAPI produced signatures. (4)"
                                   : "Retry with reversed bytes to handle CryptoAPI produced signatures. (3)");
  Bytes r = reversed(sig, sigLen);
  DataBuffer e2;
  if (!Rsa2::exptMod(r.data(), sigLen, keyChoice, key, false, e2, log)) {
    log.logError("Modular exponentiation failed after reversing bytes");
    return false;
  }
  if (!Pkcs1_5_decode(e2.getData(), e2.getSize(), 1, bits, out, ok, spare, log)) {
    log.logError("PKCS v1.5 decoding failed after reversing bytes");
    return false;
  }
  return true;
}

}  // namespace varnok
