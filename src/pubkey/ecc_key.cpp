// The ECC key object: generation, the public point, and the binary forms
// (SEC 1 ECPrivateKey, PKCS#8, SubjectPublicKeyInfo in the named-curve and
// explicit-parameter forms, PEM).
#include "pubkey/ecc_key.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "crypto/prng.h"
#include "pubkey/asn1.h"
#include "pubkey/asn1_xml.h"
#include "pubkey/ec_engine.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Builds an ECC key from random data, a given scalar, raw bytes or DER, and writes it back as DER
// or PEM. Whatever the source, the result is the same state: a loaded curve, a public point and,
// for a private key, the scalar k. The curve comes first, because both decoding a point and
// deriving one from k depend on it. DER input is sorted by its outer shape and passed to the
// public or private loader; the writers build an ASN.1 tree from the same state, and the PEM
// methods wrap their output.
constexpr const char* kEcPublicKeyOid = "1.2.840.10045.2.1";
constexpr const char* kPrimeFieldOid = "1.2.840.10045.1.1";

// An Asn1 node released unless handed on.
Asn1* seqOf(std::initializer_list<Asn1*> parts) {
  // Takes over the caller's reference to the parts, also on failure: after a null part or a failed
  // append, the remaining parts are released and the result is null. Nested calls can therefore go
  // unchecked. If an inner sequence comes back null, the outer one fails too, and a single test of
  // the outermost node covers the whole tree.
  Asn1* seq = Asn1::newSequence();
  bool ok = seq != nullptr;
  for (Asn1* p : parts) {
    if (ok && p) {
      ok = seq->appendPart(p);
    } else {
      ok = false;
      if (p) p->decRefCount();
    }
  }
  if (!ok && seq) {
    seq->decRefCount();
    return nullptr;
  }
  return seq;
}

Asn1* hexOctets(const char* hex, uint32_t len) {
  StringBuffer sb;
  sb.append(hex);
  DataBuffer db;
  if (!hexDecodeToDb(sb, db)) return nullptr;
  const uint32_t size = db.getSize();
  // Fits the value to exactly len bytes by cutting or zero-filling on the left. A 66-byte value
  // with len 65 loses its first byte; a 30-byte value with len 32 gains two zero bytes in front.
  const uint32_t skip = size > len ? size - len : 0;
  std::vector<uint8_t> buf(len > size ? len - size : 0, 0);
  buf.insert(buf.end(), db.getData() + skip, db.getData() + size);
  return Asn1::newOctetString(buf.data(), static_cast<uint32_t>(buf.size()));
}

Asn1* hexInteger(const char* hex) {
  mp_int v;
  // Text that does not parse gives null, which makes the enclosing seqOf fail instead of writing a
  // wrong number.
  if (!mpIntFromString(v, hex, 16)) return nullptr;
  return Asn1::newIntegerFromMpInt(v);
}

}  // namespace

ec::RandomFn ec::prngRandom(_vnPrng& prng) {
  // The returned function holds a reference to prng, so the generator must outlive it. A short
  // read counts as failure, and out is then left unwritten.
  return [&prng](uint8_t* out, size_t n) {
    DataBuffer buf;
    buf.setSecure(true);
    if (!prng.prngRead(static_cast<uint32_t>(n), buf) || buf.getSize() != n) return false;
    memcpy(out, buf.getData(), n);
    return true;
  };
}

_vnEccKey::~_vnEccKey() { k.wipe(); }

_vnEccKey* _vnEccKey::createNewObject() { return new (std::nothrow) _vnEccKey(); }

void _vnEccKey::clearEccKey() {
  m_curve.clearCurve();
  m_point.clearPoint();
  // clearPoint leaves z at 1, as for a usable affine point. Setting it to 0 marks that this key
  // has no point yet.
  mpIntZero(m_point.z);
  // The wipe removes the old secret, and the zero set next is the value that isZero checks
  // elsewhere take to mean no scalar.
  k.wipe();
  mpIntZero(k);
  // Loaders start from this state and switch to kPrivate themselves, so a load that ends in a
  // clear leaves an empty public key.
  m_keyType = kPublic;
  clearKeyAttributes();
}

bool _vnEccKey::copyFrom(const _vnEccKey& o) {
  if (&o == this) return true;
  m_keyType = o.m_keyType;
  k = o.k;
  m_curve.copyCurve(o.m_curve);
  m_point.copyPoint(o.m_point);
  copyKeyAttributes(o);
  return true;
}

// Counts whole bytes of the field, so secp521r1 with its 66-byte field gives 528. The bit length
// of the group order comes from orderBits.
int _vnEccKey::getCurveBits() const { return static_cast<int>(m_curve.m_fieldSize * 8); }

bool _vnEccKey::getCurveOid(StringBuffer& out) const {
  out.clear();
  return out.append(m_curve.m_oid.getString());
}

bool _vnEccKey::getPublicPointX963(DataBuffer& out) const {
  LogNull nolog;
  return exportEccPoint(m_point, m_curve.m_fieldSize, out, nolog);
}

// Derives the public point as k times the curve's generator. The curve must be loaded and k set
// beforehand; m_point is replaced only after the multiplication has succeeded.
bool _vnEccKey::genPubKey(LogBase& log) {
  LogContextExitor ctx(log, "genPubKey");
  const ec::CurveOps* ops = ec::curveOps(m_curve.m_index);
  if (!ops) {
    log.logError("Big integer calculations failed.");
    return false;
  }
  mp_int n;
  if (!mpIntFromString(n, m_curve.m_n.getString(), 16)) {
    log.logError("Big integer calculations failed.");
    return false;
  }
  // A scalar not below n is replaced by its residue.
  if (mpIntCompare(k, n) >= 0) {
    mp_int r;
    if (!mpIntMod(k, n, r)) {
      log.logError("Big integer calculations failed.");
      return false;
    }
    // The stored k itself changes, so later exports write the reduced scalar: n + 5 becomes 5. The
    // point is the same for both values, because multiples of n add nothing.
    k = r;
    r.wipe();
  }
  const uint32_t fs = ops->fieldSize();
  std::vector<uint8_t> kb(fs), xy(2 * fs);
  // The engine reads a scalar of exactly fs bytes, so a small k has to be written at full width,
  // not at its natural length.
  bool ok = mpIntToFixedBytes(k, fs, kb.data()) && ops->mulBase(kb.data(), xy.data());
  secureZero(kb.data(), kb.size());
  if (!ok) {
    log.logError("point multiply failed.");
    return false;
  }
  m_point.clearPoint();
  mpIntFromUnsignedBytes(m_point.x, xy.data(), fs);
  mpIntFromUnsignedBytes(m_point.y, xy.data() + fs, fs);
  return true;
}

bool _vnEccKey::generateNewKey_ecc(const char* curveName, _vnPrng& prng, LogBase& log) {
  LogContextExitor ctx(log, "generateNewKey_ecc");
  clearEccKey();
  m_keyType = kPrivate;
  if (!m_curve.loadCurveByName(curveName, log)) {
    log.logError("Failed to load curve by name.");
    return false;
  }
  const ec::CurveOps* ops = ec::curveOps(m_curve.m_index);
  // The lookup above relies on the successful load having set m_index; ops is used from here on
  // without a null test.
  std::vector<uint8_t> kb(ops->fieldSize());
  if (!ops->randomScalar(ec::prngRandom(prng), kb.data())) {
    log.logError("Failed to generate random private key.");
    return false;
  }
  mpIntFromUnsignedBytes(k, kb.data(), static_cast<uint32_t>(kb.size()));
  // k now holds the scalar, so the temporary copy is wiped before the point is computed.
  secureZero(kb.data(), kb.size());
  return genPubKey(log);
}

// Takes the scalar as text, read as hex when no encoding is given. Null or empty text fails, and
// so does zero. A value of n or more is accepted and reduced by genPubKey, unlike in
// loadEccPrivateDer, which refuses it.
bool _vnEccKey::generateNewKey2_ecc(const char* curveName, const char* kText, const char* encoding, LogBase& log) {
  LogContextExitor ctx(log, "generateNewKey2_ecc");
  clearEccKey();
  m_keyType = kPrivate;
  if (!m_curve.loadCurveByName(curveName, log)) {
    log.logError("Failed to load curve by name.");
    return false;
  }
  StringBuffer text;
  text.append(kText ? kText : "");
  DataBuffer kb;
  kb.setSecure(true);
  if (!decodeBinaryByName(text, encoding ? encoding : "hex", kb, log) || kb.getSize() == 0 ||
      !mpIntFromUnsignedBytes(k, kb.getData(), kb.getSize())) {
    log.logError("Failed to decode K.");
    return false;
  }
  if (k.isZero()) {
    log.logError("Failed to decode K.");
    return false;
  }
  return genPubKey(log);
}

bool _vnEccKey::loadEccPrivateRaw(const unsigned char* p, uint32_t n, bool secp256k1, LogBase& log) {
  LogContextExitor ctx(log, "loadEccPrivateRaw");
  clearEccKey();
  if (!p || n == 0 || !mpIntFromUnsignedBytes(k, p, n)) {
    log.logError("Failed to parse K");
    return false;
  }
  const char* oid = nullptr;
  // The curve is inferred from the byte count alone, so the scalar must come at full field width:
  // 31 bytes, say from a dropped leading zero, are refused. The secp256k1 flag matters only for 32
  // bytes, where two curves share the length.
  if (n == 32) oid = secp256k1 ? "1.3.132.0.10" : "1.2.840.10045.3.1.7";
  if (n == 48) oid = "1.3.132.0.34";
  if (n == 66) oid = "1.3.132.0.35";
  if (!oid) {
    log.logError("Invalid ECC key size.");
    clearEccKey();
    return false;
  }
  // The order matters: genPubKey needs the curve loaded by the first test, and a zero scalar has
  // to be stopped before it is multiplied.
  if (!m_curve.loadCurveByOid(oid, log) || k.isZero() || !genPubKey(log)) {
    log.logError("Failed to generate EC public key from private.");
    clearEccKey();
    return false;
  }
  m_keyType = kPrivate;
  return true;
}

bool _vnEccKey::_loadEccPublicRaw(const unsigned char* p, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "_loadEccPublicRaw");
  clearEccKey();
  if (!p || n == 0) return false;
  log.logDataUint32("szRawPublicKey", n);
  if (p[0] != 4) {
    log.logError("Not a raw ECC public key.");
    return false;
  }
  // An uncompressed point is 1 + 2 * field size bytes: 65 for 32, 97 for 48 and 133 for 66. A
  // secp256k1 point also has 65 bytes, but this path reads that length as secp256r1.
  const char* oid = n == 65 ? "1.2.840.10045.3.1.7" : n == 97 ? "1.3.132.0.34" : n == 133 ? "1.3.132.0.35" : nullptr;
  if (!oid) {
    log.logError("Invalid ECC public key size.");
    return false;
  }
  if (!m_curve.loadCurveByOid(oid, log)) return false;
  if (!m_point.loadEccPoint(p, n, m_curve, log)) {
    log.logError("Failed to load ECC point.");
    clearEccKey();
    return false;
  }
  return true;
}

bool _vnEccKey::loadSshPubKey(const char* curveNameOrOid, const unsigned char* point, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "loadSshPubKey");
  clearEccKey();
  // loadCurveByName falls back to an OID lookup, so either form of identifier works here.
  if (!m_curve.loadCurveByName(curveNameOrOid, log)) return false;
  if (!m_point.loadEccPoint(point, n, m_curve, log)) {
    log.logError("Failed to load ECC point.");
    clearEccKey();
    return false;
  }
  return true;
}

bool _vnEccKey::loadEccPublicAsn(Asn1* bitString, const char* curveOid, LogBase& log) {
  LogContextExitor ctx(log, "loadEccPublicAsn");
  clearEccKey();
  if (!bitString) {
    log.logError("No bitstring for ECC public key.");
    return false;
  }
  if (log.verbose()) log.logData("curveOid", curveOid ? curveOid : "");
  if (!m_curve.loadCurveByOid(curveOid, log)) return false;
  DataBuffer bits;
  if (!bitString->getContentBytes(bits)) {
    log.logError("No bitstring for ECC public key.");
    clearEccKey();
    return false;
  }
  if (log.verbose()) log.logDataUint32("dbPubKeySize", bits.getSize());
  // The content bytes may still start with the BIT STRING's unused-bits octet; loadEccPoint drops
  // it. The key type stays kPublic, as clearEccKey set it.
  if (!m_point.loadEccPoint(bits.getData(), bits.getSize(), m_curve, log)) {
    log.logError("Failed to load ECC point.");
    clearEccKey();
    return false;
  }
  return true;
}

// Splits an AlgorithmIdentifier into the algorithm OID and a curve OID. It must have exactly two
// children, so one without parameters fails, as does one whose parameters are neither an OID nor a
// sequence. Callers compare algOid themselves.
bool _vnEccKey::parseAldId(Asn1* algId, StringBuffer& algOid, StringBuffer& curveOid, LogBase& log) {
  LogContextExitor ctx(log, "parseAldId");
  algOid.clear();
  curveOid.clear();
  if (!algId || algId->numChildren() != 2) return false;
  Asn1* alg = algId->getChild(0);
  Asn1* params = algId->getChild(1);
  if (!alg->isOid() || !alg->getOidText(algOid)) return false;
  if (!params->isSequence()) return params->isOid() && params->getOidText(curveOid);
  // Explicit parameters: recognised by the generator for the four curves
  // whose explicit form is written.
  Asn1* base = params->getChild(3);
  // Child 3 is the base point, after the version, the field and the curve coefficients;
  // toPublicKeyDer writes it in the same place.
  DataBuffer g;
  if (!base || !base->isOctetString() || !base->getContentBytes(g) || g.getSize() < 20) return false;
  StringBuffer hex;
  appendHexData(hex, g.getData(), g.getSize(), false);
  hex.toUpperCase();
  // Each prefix starts with 04, so only an uncompressed generator matches. The digits are compared
  // in upper case, which is why the text is converted first.
  static const struct {
    const char* prefix;
    const char* oid;
  } kKnown[] = {
      {"046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C2964FE", "1.2.840.10045.3.1.7"},
      {"0400C6858E06B70404E9CD9E3ECB", "1.3.132.0.35"},
      {"04AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859", "1.3.132.0.34"},
      {"0479BE667EF9DCBBAC55A06295CE870B07029BFCD", "1.3.132.0.10"},
  };
  for (const auto& known : kKnown) {
    if (hex.beginsWith(known.prefix)) return curveOid.append(known.oid);
  }
  return false;
}

// Reads the SEC 1 form: version 1, the scalar octets, then optional tagged parts holding a curve
// OID and a public point. callerCurveOid, which may be null or empty, serves when no curve has
// been read from the key. Each failure leaves the do block by break, so one place clears the
// partly filled key.
bool _vnEccKey::loadEccPrivateDer(Asn1* node, const char* callerCurveOid, LogBase& log) {
  LogContextExitor ctx(log, "loadEccPrivateDer");
  clearEccKey();
  bool ok = false;
  bool havePoint = false;
  do {
    int32_t version = -1;
    Asn1* octets = node && node->isSequence() ? node->getChild(1) : nullptr;
    Asn1* first = node && node->isSequence() ? node->getChild(0) : nullptr;
    if (!first || !first->isInteger() || !first->getInt(version) || version != 1 || !octets ||
        !octets->isOctetString()) {
      log.logError("Did not get octets for K");
      break;
    }
    DataBuffer kb;
    kb.setSecure(true);
    if (!octets->getContentBytes(kb) || kb.getSize() == 0) {
      log.logError("Failed to get K bytes");
      break;
    }
    if (!mpIntFromUnsignedBytes(k, kb.getData(), kb.getSize())) {
      log.logError("Failed to parse K");
      break;
    }
    bool walkOk = true;
    for (int i = 2; i < node->numChildren() && walkOk; ++i) {
      // The optional parts are tagged wrappers, so the value of interest is their first child.
      // They are told apart by the type of that child, not by the tag number.
      Asn1* inner = node->getChild(i)->getChild(0);
      if (!inner) {
        walkOk = false;
        break;
      }
      // The first curve loaded is kept, so a curve OID inside the key takes precedence over the
      // caller's unless the point came first and had to use the caller's.
      if (inner->isOid() && !m_curve.isLoaded()) {
        StringBuffer oid;
        inner->getOidText(oid);
        if (log.verbose()) log.logData("curveOid", oid.getString());
        if (!m_curve.loadCurveByOid(oid.getString(), log)) {
          log.logError("Failed to load curve by OID.");
          walkOk = false;
        }
      } else if (inner->isBitString() && !havePoint) {
        // The point needs the curve; it is decoded once the curve is known.
        DataBuffer bits;
        inner->getContentBytes(bits);
        if (!m_curve.isLoaded() && callerCurveOid && *callerCurveOid) {
          m_curve.loadCurveByOid(callerCurveOid, log);
        }
        if (!m_point.loadEccPoint(bits.getData(), bits.getSize(), m_curve, log)) {
          log.logError("Failed to load ECC point.");
          walkOk = false;
        } else {
          havePoint = true;
        }
      }
      if (m_curve.isLoaded() && havePoint) break;
    }
    if (!walkOk) break;
    if (!havePoint && log.verbose()) log.logInfo("No public key bits found (this is not an error)");
    if (!m_curve.isLoaded()) {
      if (!callerCurveOid || !*callerCurveOid) {
        log.logError("curve OID not found.");
        break;
      }
      log.logData("passedInCurveOid", callerCurveOid);
      if (!m_curve.loadCurveByOid(callerCurveOid, log)) {
        log.logData("oidNotFound", callerCurveOid);
        log.logError("curve OID not found.");
        break;
      }
    }
    // A stored scalar must lie in [1, n - 1]; one outside would be written
    // back as a different key.
    mp_int n;
    // This has to come before genPubKey, which would quietly turn n + 5 into 5 instead of refusing
    // it. It also covers keys that bring their own point and never reach genPubKey.
    if (k.isZero() || !mpIntFromString(n, m_curve.m_n.getString(), 16) || mpIntCompare(k, n) >= 0) {
      log.logError("The ECC private key is not in the range 1 to n - 1.");
      break;
    }
    if (!havePoint) {
      if (log.verbose()) log.logInfo("computing the public key...");
      if (!genPubKey(log)) break;
    }
    if (log.verbose()) log.logInfo("ECC parsing success.");
    ok = true;
  } while (false);
  if (!ok) {
    clearEccKey();
    log.logError("Invalid ASN.1 for ECC private key.");
    return false;
  }
  m_keyType = kPrivate;
  return true;
}

// Tells the layouts apart by their first two children. A sequence first means a public key; a
// sequence second means PKCS#8, where a version precedes the algorithm; anything else with two
// children is tried as SEC 1. A bit string in first place is refused, since nothing there names
// the curve.
bool _vnEccKey::loadAnyEccAsn(Asn1* top, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyEccAsn");
  Asn1* first = top ? top->getChild(0) : nullptr;
  if (!first) {
    log.logError("Invalid ASN.1 for ECC key.");
    return false;
  }
  StringBuffer algOid, curveOid;
  if (first->isSequence()) {
    if (!parseAldId(first, algOid, curveOid, log)) {
      log.logError("Failed to parse AlgorithmIdentifier");
      log.logError("Invalid ASN.1 for ECC key.");
      return false;
    }
    if (!algOid.equals(kEcPublicKeyOid)) {
      log.logError("Not an ECC key.");
      return false;
    }
    Asn1* bits = top->getChild(1);
    if (!bits) {
      log.logError("Invalid ASN.1 for ECC key.");
      return false;
    }
    if (!bits->isBitString()) {
      log.logError("Expected an ASN.1 bitstring.");
      return false;
    }
    return loadEccPublicAsn(bits, curveOid.getString(), log);
  }
  if (first->isBitString()) {
    log.logError("The ECC curve OID is unknown.");
    return false;
  }
  Asn1* second = top->getChild(1);
  if (!second) {
    log.logError("Invalid ASN.1 for ECC key.");
    return false;
  }
  // No curve is known from outside here, so a bare SEC 1 key has to name its own.
  if (!second->isSequence()) return loadEccPrivateDer(top, "", log);
  if (!parseAldId(second, algOid, curveOid, log)) {
    log.logError("Invalid ASN.1 for ECC key.");
    return false;
  }
  if (!algOid.equals(kEcPublicKeyOid)) {
    log.logError("Not an ECC key.");
    return false;
  }
  Asn1* octets = top->getChild(2);
  if (!octets || !octets->isOctetString()) {
    log.logError("Invalid ASN.1 for ECC key.");
    return false;
  }
  DataBuffer inner;
  inner.setSecure(true);
  octets->getContentBytes(inner);
  uint32_t used = 0;
  Asn1Ref innerAsn(DecodeToAsn(inner.getData(), inner.getSize(), used, log));
  if (!innerAsn.get()) {
    log.logError("Failed to decode ECC key ASN.1");
    return false;
  }
  // The octets hold a complete SEC 1 structure. Passing the outer curve OID along lets keys load
  // whose inner structure leaves the curve out.
  return loadEccPrivateDer(innerAsn.get(), curveOid.getString(), log);
}

bool _vnEccKey::loadEccDer(const unsigned char* p, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "loadEccDer");
  // Cleared up front because loadAnyEccAsn can return false before any loader has run; the
  // previous key must not survive such a failure.
  clearEccKey();
  uint32_t used = 0;
  Asn1Ref top(p && n ? DecodeToAsn(p, n, used, log) : nullptr);
  if (!top.get()) {
    log.logError("Failed to decode ECC key ASN.1");
    return false;
  }
  if (loadAnyEccAsn(top.get(), log)) return true;
  StringBuffer xml;
  LogNull nolog;
  if (der_to_xml(p, n, 0, xml, nolog)) log.logDataSb("der_xml", xml);
  return false;
}

bool _vnEccKey::toEccPkcs1PrivateKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toAzwPboj8FrehkhxSfqJek");
  out.secureClear();
  out.setSecure(true);
  if (k.isZero()) {
    log.logError("k is empty");
    return false;
  }
  DataBuffer kb;
  kb.setSecure(true);
  mpIntToUnsignedBytes(k, kb);
  // The curve OID goes into the context tag 0 wrapper. No public point is written, so
  // loadEccPrivateDer computes it again from k when reading this form.
  Asn1* params = Asn1::newContextConstructed(0);
  if (params && !params->appendPart(Asn1::newOid(m_curve.m_oid.getString()))) {
    params->decRefCount();
    // A null here makes seqOf release the other parts and return null, so a key without its curve
    // is never written.
    params = nullptr;
  }
  Asn1Ref seq(seqOf({Asn1::newIntegerFromInt(1), Asn1::newOctetString(kb.getData(), kb.getSize()), params}));
  return finishKeyDer(seq, seq.get() != nullptr, out);
}

bool _vnEccKey::toEccPkcs8PrivateKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toDnhJrqb6TjsmpswJzvBfz");
  out.secureClear();
  out.setSecure(true);
  if (!isPrivate()) {
    log.logError("Not a private key.");
    return false;
  }
  // toEccPkcs1PrivateKeyDer marks this buffer as secure itself, so it is not set here.
  DataBuffer sec1;
  if (!toEccPkcs1PrivateKeyDer(sec1, log)) return false;
  Asn1Ref seq(seqOf({Asn1::newIntegerFromInt(0),
                     seqOf({Asn1::newOid(kEcPublicKeyOid), Asn1::newOid(m_curve.m_oid.getString())}),
                     Asn1::newOctetString(sec1.getData(), sec1.getSize())}));
  // Attributes follow the three fixed parts, so they are added once the sequence exists. The left
  // test guards the dereference on the right.
  bool ok = seq.get() && appendKeyAttributesAsn(*seq.get(), log);
  return finishKeyDer(seq, ok, out);
}

bool _vnEccKey::toPublicKeyDer_shortFmt(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPublicKeyDer_shortFmt");
  out.clear();
  DataBuffer point;
  if (!exportEccPoint(m_point, m_curve.m_fieldSize, point, log)) return false;
  Asn1Ref seq(seqOf({seqOf({Asn1::newOid(kEcPublicKeyOid), Asn1::newOid(m_curve.m_oid.getString())}),
                     Asn1::newBitString(point.getData(), point.getSize())}));
  bool ok = seq.get() && seq->encodeToDer(out);
  // A failed encoding leaves out empty, not partly written.
  if (!ok) out.clear();
  return ok;
}

bool _vnEccKey::toPublicKeyDer(DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toPublicKeyDer");
  out.clear();
  const int index = m_curve.m_index;
  if (index < 0) return false;
  const ec::CurveInfo& info = ec::curveInfo(index);
  const bool k1 = strcmp(info.name, "secp256k1") == 0;
  // These are the four curves whose generator parseAldId recognises, so what is written here can
  // be read back by this class. Other curves return false and leave out empty.
  if (!k1 && strcmp(info.name, "secp256r1") != 0 && strcmp(info.name, "secp384r1") != 0 &&
      strcmp(info.name, "secp521r1") != 0)
    return false;
  const uint32_t fs = info.fieldSize;
  DataBuffer point, g;
  if (!exportEccPoint(m_point, fs, point, log)) return false;
  StringBuffer gHex;
  // The 04 prefix makes this the uncompressed generator, the form the prefixes in parseAldId
  // expect.
  gHex.append("04");
  gHex.append(info.gx);
  gHex.append(info.gy);
  hexDecodeToDb(gHex, g);
  Asn1* curve;
  if (k1) {
    // secp256k1 has a = 0 and b = 7, each written as a single byte and without a seed.
    const uint8_t a0 = 0, b7 = 7;
    curve = seqOf({Asn1::newOctetString(&a0, 1), Asn1::newOctetString(&b7, 1)});
  } else {
    mp_int p, a;
    mpIntFromString(p, info.p, 16);
    // The other three curves have a = p - 3, so a is computed from p and then written at full
    // field width.
    mpIntSubDigit(p, 3, a);
    std::vector<uint8_t> ab(fs);
    mpIntToFixedBytes(a, fs, ab.data());
    // P-521's b is written without its leading zero byte.
    const uint32_t bLen = strcmp(info.name, "secp521r1") == 0 ? fs - 1 : fs;
    StringBuffer seedHex;
    seedHex.append(info.seed);
    DataBuffer seed;
    hexDecodeToDb(seedHex, seed);
    curve = seqOf({Asn1::newOctetString(ab.data(), fs), hexOctets(info.b, bLen),
                   Asn1::newBitString(seed.getData(), seed.getSize())});
  }
  // The order of the parts is fixed: version, field, coefficients, generator, order and cofactor
  // 1. The generator has to stay fourth, since parseAldId looks for it at child 3. A null curve
  // from either branch makes the whole domain null.
  Asn1* domain = seqOf({Asn1::newIntegerFromInt(1), seqOf({Asn1::newOid(kPrimeFieldOid), hexInteger(info.p)}), curve,
                        Asn1::newOctetString(g.getData(), g.getSize()), hexInteger(info.n),
                        Asn1::newIntegerFromInt(1)});
  Asn1Ref seq(
      seqOf({seqOf({Asn1::newOid(kEcPublicKeyOid), domain}), Asn1::newBitString(point.getData(), point.getSize())}));
  bool ok = seq.get() && seq->encodeToDer(out);
  if (!ok) out.clear();
  return ok;
}

bool _vnEccKey::toEccPrivateKeyPem(bool sec1, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toEccPrivateKeyPem");
  DataBuffer der;
  der.setSecure(true);
  if (!(sec1 ? toEccPkcs1PrivateKeyDer(der, log) : toEccPkcs8PrivateKeyDer(der, log))) return false;
  // The label has to match the body chosen above: the SEC 1 structure goes under EC PRIVATE KEY,
  // PKCS#8 under PRIVATE KEY.
  return pemEncode(sec1 ? "EC PRIVATE KEY" : "PRIVATE KEY", der, out);
}

bool _vnEccKey::toEccPublicKeyPem(bool shortFmt, StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "toEccPublicKeyPem");
  DataBuffer der;
  // Both layouts share one PEM label, because the named or explicit curve form shows only inside
  // the DER. The explicit form fails for curves that toPublicKeyDer does not write.
  if (!(shortFmt ? toPublicKeyDer_shortFmt(der, log) : toPublicKeyDer(der, log))) return false;
  return pemEncode("PUBLIC KEY", der, out);
}

}  // namespace varnok
