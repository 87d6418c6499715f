// ECDSA (DER, raw r||s and SSH forms) and ECDH of the ECC key. Digests are
// cut to the bit length of n; nonces are uniform in [1, n - 1].
#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "crypto/prng.h"
#include "pubkey/asn1.h"
#include "pubkey/ec_engine.h"
#include "pubkey/ecc_key.h"

namespace varnok {

namespace {

// The fixed-width halves pass through mp_int, which drops their left padding, because a DER
// INTEGER must be minimal. A value of 00 00 5a in the buffer becomes the single content byte 5a.
bool encodeDerSig(const uint8_t* r, const uint8_t* s, uint32_t fs, DataBuffer& out, LogBase& log) {
  Asn1Ref seq(Asn1::newSequence());
  mp_int rv, sv;
  mpIntFromUnsignedBytes(rv, r, fs);
  mpIntFromUnsignedBytes(sv, s, fs);
  // The chain stops at the first failure, so encodeToDer runs only on a SEQUENCE that holds both
  // INTEGERs, r before s.
  bool ok = seq.get() && seq->appendPart(Asn1::newIntegerFromMpInt(rv)) &&
            seq->appendPart(Asn1::newIntegerFromMpInt(sv)) && seq->encodeToDer(out);
  if (!ok) {
    out.clear();
    log.logError("Failed to encode final ASN.1");
    return false;
  }
  if (log.verbose()) log.logDataUint32("eccAsnSigLen", out.getSize());
  return true;
}

// The first byte of the minimal big-endian form is 0x80 or above.
bool topBitSet(const uint8_t* v, uint32_t n) {
  // Padding zeros are skipped before the test: 00 8f gives true, 00 7f gives false, and an
  // all-zero value gives false.
  for (uint32_t i = 0; i < n; ++i)
    if (v[i]) return v[i] >= 0x80;
  return false;
}

// Writes a four-byte big-endian length and then the mpint body. An mpint is signed, so a 32-byte
// value with its top bit set takes a leading zero byte and the length becomes 00 00 00 21.
void appendSshMpint(const uint8_t* v, uint32_t n, DataBuffer& out) {
  mp_int m;
  mpIntFromUnsignedBytes(m, v, n);
  DataBuffer body;
  mpIntToSshMpint(m, body);
  const uint32_t len = body.getSize();
  const uint8_t hdr[4] = {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                          static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  out.append(hdr, 4);
  out.appendDb(body);
}

// The key's scalar and public point as engine bytes.
struct KeyBytes {
  // The destructor wipes d on every way out of a signing or ECDH method. xy holds public
  // coordinates and is not wiped.
  std::vector<uint8_t> d, xy;
  ~KeyBytes() { secureZero(d.data(), d.size()); }
};

// Lays the point out as X then Y without the 04 prefix, each fs bytes wide, so 64 bytes for a
// 32-byte field. False means a coordinate does not fit in fs bytes.
bool publicBytes(const _vnEccKey& key, uint32_t fs, std::vector<uint8_t>& xy) {
  xy.assign(2 * fs, 0);
  return mpIntToFixedBytes(key.m_point.x, fs, xy.data()) && mpIntToFixedBytes(key.m_point.y, fs, xy.data() + fs);
}

// The checks before signing: a private key, a curve, a digest, a scalar in
// [1, n - 1] (left in kb.d). Null, logged, when one fails.
const ec::CurveOps* signingSetup(const _vnEccKey& key, const unsigned char* digest, uint32_t digestLen, KeyBytes& kb,
                                 LogBase& log) {
  if (!key.isPrivate()) {
    log.logError("Must be a private key.");
    return nullptr;
  }
  // The catalogue row selects the arithmetic, and the field size below comes from it, so the curve
  // must be settled before the scalar is converted.
  const ec::CurveOps* ops = ec::curveOps(key.m_curve.m_index);
  if (!ops) {
    log.logError("Failed to get p");
    return nullptr;
  }
  if (!digest || digestLen == 0) {
    log.logError("Failed to get e");
    return nullptr;
  }
  const uint32_t fs = ops->fieldSize();
  kb.d.assign(fs, 0);
  // The conversion has to come first, since scalarInRange reads the fs bytes that it fills. A zero
  // scalar or one of n or more stops here, before any nonce is drawn.
  if (!mpIntToFixedBytes(key.k, fs, kb.d.data()) || !ops->scalarInRange(kb.d.data())) {
    log.logError("ecc calc error 1");
    return nullptr;
  }
  return ops;
}


// A DER SEQUENCE of two INTEGERs, strictly: definite minimal lengths,
// minimal positive INTEGERs, nothing after the SEQUENCE.
struct DerSig {
  // Both pointers refer to bytes inside the caller's signature, so a DerSig must not outlive that
  // buffer.
  const uint8_t* r = nullptr;
  const uint8_t* s = nullptr;
  uint32_t rLen = 0, sLen = 0;
};

// Reads a tag and a minimal definite length; false when malformed.
bool derHeader(const uint8_t* p, uint32_t n, uint32_t& pos, uint8_t& tag, uint32_t& len) {
  // A header needs at least a tag byte and one length byte.
  if (pos + 2 > n) return false;
  tag = p[pos++];
  uint32_t first = p[pos++];
  if (first < 0x80) {
    len = first;
  } else {
    const uint32_t count = first & 0x7f;
    // A count of 0 is the indefinite form, which DER forbids. At most three length bytes are
    // taken, so len stays below 2^24, and a first length byte of zero is refused as not minimal.
    if (count == 0 || count > 3 || pos + count > n || p[pos] == 0) return false;
    len = 0;
    for (uint32_t i = 0; i < count; ++i) len = (len << 8) | p[pos++];
    // The long form is allowed only where the short one cannot hold the length: 81 90 reads as
    // 144, while 81 46 is refused because 70 fits in one byte.
    if (len < 0x80) return false;
  }
  // The content must lie inside the buffer. pos is at most n here, so the subtraction cannot wrap,
  // and callers may read len bytes from pos.
  return len <= n - pos;
}

// 0 on success, else the index of the message for the failure.
int derInteger(const uint8_t* p, uint32_t n, uint32_t& pos, const uint8_t*& v, uint32_t& vLen, int missing,
               int notInteger) {
  // The caller supplies the codes for an absent value and a wrong type, so r and s report
  // different messages. A malformed header gives 1 for both.
  if (pos >= n) return missing;
  uint8_t tag;
  uint32_t len;
  if (!derHeader(p, n, pos, tag, len)) return 1;
  if (tag != 0x02) return notInteger;
  // Refuses empty, negative and padded values: 00 8f passes because the zero keeps it positive, 00
  // 7f does not. A lone 00 passes as the number zero and is left to the range check during
  // verification. The length tests come first so that no byte beyond the content is read.
  if (len == 0 || (p[pos] & 0x80) || (len > 1 && p[pos] == 0 && !(p[pos + 1] & 0x80))) return notInteger;
  v = p + pos;
  vLen = len;
  pos += len;
  return 0;
}

int parseDerSig(const uint8_t* p, uint32_t n, DerSig& out) {
  uint32_t pos = 0, len = 0;
  uint8_t tag = 0;
  // The outer length must reach exactly to the end of the input. For 70 bytes starting 30 44, pos
  // is 2 and len is 68, which adds up to 70.
  if (!derHeader(p, n, pos, tag, len) || pos + len != n) return 1;
  if (tag != 0x30) return 2;
  int err = derInteger(p, n, pos, out.r, out.rLen, 3, 4);
  if (!err) err = derInteger(p, n, pos, out.s, out.sLen, 5, 6);
  // Bytes left inside the SEQUENCE after s also make the signature malformed.
  if (!err && pos != n) err = 1;
  return err;
}

}  // namespace

bool unpackDsaSig(const unsigned char* sig, uint32_t sigLen, mp_int& r, mp_int& s, LogBase& log) {
  if (log.verbose()) log.logDataUint32("siglen", sigLen);
  mpIntZero(r);
  mpIntZero(s);
  if (!sig || sigLen == 0) {
    log.logError("Failed to ASN.1 decode DSA signature");
    return false;
  }
  DerSig parsed;
  const int err = parseDerSig(sig, sigLen, parsed);
  // A raw size is read as r || s unless the bytes are a complete DER
  // signature (a 48-byte DER form of 160-bit values is not raw P-192).
  const bool rawSize = sigLen == 48 || sigLen == 64 || sigLen == 96 || sigLen == 128 || sigLen == 132;
  // DER is tried first, and raw reading is only the fallback for the listed sizes. A 64-byte input
  // that does not parse is split into two 32-byte halves, r first.
  if (err && rawSize) {
    const uint32_t half = sigLen / 2;
    return mpIntFromUnsignedBytes(r, sig, half) && mpIntFromUnsignedBytes(s, sig + half, half);
  }
  if (err) {
    // Indexed by the code from parseDerSig, so the order here must match the numbers used there.
    // Entry 0 stands for success and is not reached.
    static const char* const kMessages[] = {"",
                                            "Failed to ASN.1 decode DSA signature",
                                            "Top-level ASN.1 item is not a constructed item.",
                                            "ASN.1 structure is invalid (1)",
                                            "ASN.1 structure is invalid (2)",
                                            "ASN.1 structure is invalid (3)",
                                            "ASN.1 structure is invalid (4)"};
    log.logError(kMessages[err]);
    return false;
  }
  // The bytes are read as unsigned, so a sign-keeping zero in front does not change the value: 00
  // 8f is 143.
  return mpIntFromUnsignedBytes(r, parsed.r, parsed.rLen) && mpIntFromUnsignedBytes(s, parsed.s, parsed.sLen);
}

bool _vnEccKey::eccSignHash(const unsigned char* digest, uint32_t digestLen, _vnPrng& prng, bool der, DataBuffer& out,
                            LogBase& log) {
  LogContextExitor ctx(log, "eccSignHash");
  out.clear();
  if (log.verbose()) {
    log.logDataBool("bAsn", der);
    log.logDataUint32("inlen", digestLen);
  }
  // This curve has its own path with a fixed 32-byte digest, taken before the general checks.
  if (m_curve.isSecp256k1()) return eccSignHashK(digest, digestLen, prng, der, out, log);
  KeyBytes kb;
  const ec::CurveOps* ops = signingSetup(*this, digest, digestLen, kb, log);
  if (!ops) return false;
  const uint32_t fs = ops->fieldSize();
  std::vector<uint8_t> r(fs), s(fs);
  const ec::RandomFn rng = ec::prngRandom(prng);
  // r and s are drawn again until neither minimal form starts with a byte of
  // 0x80 or above, so their DER INTEGERs need no leading zero byte.
  for (;;) {
    // Every pass calls sign with the same digest and scalar, and only the random source moves on.
    // On P-256 each value passes the test below about half the time, so roughly four passes are
    // usual.
    if (!ops->sign(kb.d.data(), digest, digestLen, rng, false, r.data(), s.data())) {
      log.logData("curveName", m_curve.m_name.getString());
      log.logError("Failed to generate point on curve.");
      return false;
    }
    if (!topBitSet(r.data(), fs) && !topBitSet(s.data(), fs)) break;
  }
  // The redraw above applies to both output forms. The raw form keeps the padding, so P-256 gives
  // 64 bytes and P-521 gives 132.
  if (der) return encodeDerSig(r.data(), s.data(), fs, out, log);
  out.append(r.data(), fs);
  out.append(s.data(), fs);
  return true;
}

bool _vnEccKey::eccSignHashK(const unsigned char* digest, uint32_t digestLen, _vnPrng& prng, bool der,
                             DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "eccSignHashK");
  out.clear();
  if (!digest) return false;
  if (digestLen != 32) {
    log.logError("secp256k1 must use SHA256");
    return false;
  }
  if (!isPrivate()) {
    log.logError("Must be a private key.");
    return false;
  }
  const ec::CurveOps* ops = ec::curveOps(m_curve.m_index);
  KeyBytes kb;
  kb.d.assign(32, 0);
  if (!ops || !mpIntToFixedBytes(k, 32, kb.d.data())) return false;
  std::vector<uint8_t> r(32), s(32);
  // The buffers are fixed at 32 bytes, the field size of this curve. One call settles r and s,
  // without the redraw of eccSignHash.
  if (!ops->sign(kb.d.data(), digest, 32, ec::prngRandom(prng), true, r.data(), s.data())) {
    log.logError("Failed to generate random nonce.");
    return false;
  }
  if (der) return encodeDerSig(r.data(), s.data(), 32, out, log);
  out.append(r.data(), 32);
  out.append(s.data(), 32);
  return true;
}

// out is appended to and not emptied, unlike in the two methods above, so a caller can write other
// fields first. No redraw is needed, because the mpint form takes care of a high top bit itself.
bool _vnEccKey::eccSignHash_forSsh(const unsigned char* digest, uint32_t digestLen, _vnPrng& prng, DataBuffer& out,
                                   LogBase& log) {
  LogContextExitor ctx(log, "eccSignHash_forSsh");
  KeyBytes kb;
  const ec::CurveOps* ops = signingSetup(*this, digest, digestLen, kb, log);
  if (!ops) return false;
  const uint32_t fs = ops->fieldSize();
  std::vector<uint8_t> r(fs), s(fs);
  if (!ops->sign(kb.d.data(), digest, digestLen, ec::prngRandom(prng), false, r.data(), s.data())) {
    log.logData("curveName", m_curve.m_name.getString());
    log.logError("Failed to generate point on curve.");
    return false;
  }
  appendSshMpint(r.data(), fs, out);
  appendSshMpint(s.data(), fs, out);
  return true;
}

// Callers must look at both results. A malformed signature, r or s out of range, or a bad public
// point returns false; a well-formed signature that does not match returns true with valid left
// false.
bool _vnEccKey::eccVerifyHash(const unsigned char* sig, uint32_t sigLen, const unsigned char* digest,
                              uint32_t digestLen, bool& valid, LogBase& log) {
  LogContextExitor ctx(log, "eccVerifyHash");
  valid = false;
  if (m_curve.isSecp256k1()) return eccVerifyHashK(sig, sigLen, digest, digestLen, valid, log);
  if (!sig || sigLen == 0 || !digest || digestLen == 0) {
    log.logError("null inputs.");
    return false;
  }
  mp_int r, s;
  if (!unpackDsaSig(sig, sigLen, r, s, log)) {
    log.logError("Failed to unpack ASN.1 DSA/ECC signature.");
    return false;
  }
  const ec::CurveOps* ops = ec::curveOps(m_curve.m_index);
  if (!ops) {
    log.logError("Failed to decode curve order.");
    return false;
  }
  const uint32_t fs = ops->fieldSize();
  std::vector<uint8_t> rb(fs), sb(fs), xy;
  if (!mpIntToFixedBytes(r, fs, rb.data()) || !mpIntToFixedBytes(s, fs, sb.data()) ||
      !ops->scalarInRange(rb.data()) || !ops->scalarInRange(sb.data())) {
    log.logDataInt("EccVerifyError", 1);
    return false;
  }
  // m_point can be set directly by other code, so the curve equation is checked again before the
  // point is used.
  if (!publicBytes(*this, fs, xy) || !ops->onCurve(xy.data())) {
    log.logDataInt("EccVerifyError", 8);
    return false;
  }
  valid = ops->verify(xy.data(), digest, digestLen, rb.data(), sb.data());
  return true;
}

// Differs from eccVerifyHash once the signature is unpacked: from there on the method returns
// true, and each later failure shows only as valid being false.
bool _vnEccKey::eccVerifyHashK(const unsigned char* sig, uint32_t sigLen, const unsigned char* digest,
                               uint32_t digestLen, bool& valid, LogBase& log) {
  LogContextExitor ctx(log, "eccVerifyHashK");
  valid = false;
  if (!sig || sigLen == 0 || !digest || digestLen == 0) {
    log.logError("null inputs.");
    return false;
  }
  if (digestLen != 32) {
    log.logError("hash length must be 32");
    return false;
  }
  mp_int r, s;
  if (!unpackDsaSig(sig, sigLen, r, s, log)) {
    log.logError("Failed to unpack ASN.1 DSA/ECC signature.");
    return false;
  }
  const ec::CurveOps* ops = ec::curveOps(m_curve.m_index);
  std::vector<uint8_t> rb(32), sb(32), xy;
  // A value longer than 32 bytes stays zero and is rejected.
  if (!mpIntToFixedBytes(r, 32, rb.data())) memset(rb.data(), 0, 32);
  if (!mpIntToFixedBytes(s, 32, sb.data())) memset(sb.data(), 0, 32);
  // The order matters: ops is tested before it is used, and verify runs only after both
  // coordinates have been written to xy.
  valid = ops && publicBytes(*this, 32, xy) && ops->verify(xy.data(), digest, 32, rb.data(), sb.data());
  log.logDataBool("sigValid", valid);
  return true;
}

bool _vnEccKey::sharedSecret(const _vnEccKey& peer, DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "sharedSecret");
  out.clear();
  if (!isPrivate()) {
    log.logError("Must be a private key.");
    return false;
  }
  // One field size, taken from this key's curve, is used below for both keys, so the curves must
  // agree first.
  if (!m_curve.m_name.equalsSb(peer.m_curve.m_name)) {
    log.logError("ECC curves are different");
    log.logData("privKeyCurve", m_curve.m_name.getString());
    log.logData("pubKeyCurve", peer.m_curve.m_name.getString());
    return false;
  }
  const ec::CurveOps* ops = ec::curveOps(m_curve.m_index);
  if (!ops) {
    log.logError("Failed to decode curve prime.");
    return false;
  }
  const uint32_t fs = ops->fieldSize();
  KeyBytes kb;
  kb.d.assign(fs, 0);
  std::vector<uint8_t> res(2 * fs);
  if (!mpIntToFixedBytes(k, fs, kb.d.data()) || !ops->scalarInRange(kb.d.data())) {
    log.logError("Invalid ECC private key.");
    return false;
  }
  // The peer's point must lie on the curve (not at infinity) before use.
  if (!publicBytes(peer, fs, kb.xy) || !ops->onCurve(kb.xy.data())) {
    log.logError("The peer's ECC point is not on the curve.");
    return false;
  }
  // Gives both coordinates of the product, hence the 2 * fs bytes of res.
  if (!ops->mul(kb.xy.data(), kb.d.data(), res.data())) {
    log.logError("Point multiply failed.");
    return false;
  }
  // The buffer is marked before the secret goes in. Only the first fs bytes, the x coordinate, are
  // returned, and res is wiped whether or not the append worked.
  out.setSecure(true);
  bool ok = out.append(res.data(), fs);
  secureZero(res.data(), res.size());
  return ok;
}

}  // namespace varnok
