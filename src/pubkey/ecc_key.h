// Elliptic-curve keys: the named-curve catalogue, points and their SEC 1
// encodings, the key object with its binary forms (SEC 1 ECPrivateKey,
// PKCS#8, SubjectPublicKeyInfo, PEM), ECDSA in DER, raw r||s and SSH forms,
// and ECDH. Secret scalars are handled by fixed-size, constant-time code.
#pragma once

#include <cstdint>

#include "core/string_buffer.h"
#include "pubkey/key_base.h"
#include "pubkey/mp_int.h"

namespace varnok {

class Asn1;
class DataBuffer;
class LogBase;
class _vnPrng;

// One curve of the catalogue, kept as the hexadecimal texts of its
// published domain parameters.
class _vnEccCurve {
 public:
  _vnEccCurve() = default;
  virtual ~_vnEccCurve() = default;

  void clearCurve();
  void copyCurve(const _vnEccCurve& other);
  bool isLoaded() const { return m_fieldSize != 0; }

  // A canonical or other name (trimmed, any case); falls back to the OID.
  bool loadCurveByName(const char* name, LogBase& log);
  // Exact dotted OID text.
  bool loadCurveByOid(const char* oid, LogBase& log);
  // Appends the PuTTY key type ("ecdsa-sha2-nistp256", ...).
  bool getPpkType(StringBuffer& out, LogBase& log) const;
  // The SSH identifier: "nistp256", "nistp384", "nistp521", "nistp224",
  // "nistk256"; "nistp256" for the other curves.
  const char* getSshCurveName() const;
  // The JWK "crv" value ("P-256", "secp256k1", "brainpoolp256r1", ...);
  // empty when no curve is loaded.
  const char* getJwkCrv() const;
  // Bit length of the group order n (224 for P-224, 521 for P-521).
  uint32_t orderBits() const;
  bool isSecp256k1() const { return m_name.equals("secp256k1"); }

  uint32_t m_fieldSize = 0;  // bytes of a field element; 0 when empty
  StringBuffer m_name;       // canonical lower-case name, "secp256r1"
  StringBuffer m_oid;        // dotted OID
  StringBuffer m_p;
  StringBuffer m_a;          // only for curves whose a is not p - 3
  uint8_t m_hasA = 0;
  StringBuffer m_b;
  StringBuffer m_n;
  StringBuffer m_gx;
  StringBuffer m_gy;
  int m_index = -1;  // row of the catalogue; -1 when empty
};

// An affine point (z = 1 for a stored point).
class _vnEccPoint {
 public:
  _vnEccPoint() { mpIntSetInt(z, 1); }
  virtual ~_vnEccPoint() = default;

  void clearPoint();
  void copyPoint(const _vnEccPoint& other);

  // Decodes 04 X Y (also 06/07 with the right parity of y) and the
  // compressed 02/03 X form for the given curve; one leading 0x00 (a BIT
  // STRING's unused-bits octet) is skipped. Coordinates must be below p and
  // the point must lie on the curve.
  bool loadEccPoint(const unsigned char* p, uint32_t n, const _vnEccCurve& curve, LogBase& log);

  int m_format = 4;
  mp_int x, y, z;
};

// Appends 04 X Y, each coordinate left-padded to fieldSize bytes.
bool exportEccPoint(const _vnEccPoint& pt, uint32_t fieldSize, DataBuffer& out, LogBase& log);

// R = k * G on the curve (G affine), constant-time in k; R affine. False
// (R cleared) when k * G is the point at infinity.
bool pointMultiply(const mp_int& k, const _vnEccPoint& G, _vnEccPoint& R, const _vnEccCurve& curve, LogBase& log);
// V = kA * A + kB * B, affine (public scalars, variable time).
bool shamirMultiplyAdd(const _vnEccPoint& A, const mp_int& kA, const _vnEccPoint& B, const mp_int& kB,
                       _vnEccPoint& V, const _vnEccCurve& curve, LogBase& log);

// r and s from a DER SEQUENCE of two INTEGERs or raw r||s (48, 64, 96, 128,
// 132 bytes).
bool unpackDsaSig(const unsigned char* sig, uint32_t sigLen, mp_int& r, mp_int& s, LogBase& log);

class _vnEccKey : public _vnKeyBase {
 public:
  static constexpr int kPublic = 0;
  static constexpr int kPrivate = 1;

  _vnEccKey() = default;
  ~_vnEccKey() override;
  static _vnEccKey* createNewObject();

  bool isPrivate() const { return m_keyType == kPrivate; }
  void clearEccKey();
  bool copyFrom(const _vnEccKey& other);
  // Curve size in bits: field size in bytes times 8 (528 for P-521).
  int getCurveBits() const;
  bool getCurveOid(StringBuffer& out) const;
  // Appends the public point as 04 X Y.
  bool getPublicPointX963(DataBuffer& out) const;

  // Public point from k.
  bool genPubKey(LogBase& log);
  // A new private key on the named curve, k uniform in [1, n - 1].
  bool generateNewKey_ecc(const char* curveName, _vnPrng& prng, LogBase& log);
  // A private key from a given scalar in the named binary encoding.
  bool generateNewKey2_ecc(const char* curveName, const char* kText, const char* encoding, LogBase& log);

  // Loaders: each empties the key first.
  bool loadEccPrivateRaw(const unsigned char* p, uint32_t n, bool secp256k1, LogBase& log);
  bool _loadEccPublicRaw(const unsigned char* p, uint32_t n, LogBase& log);
  bool loadSshPubKey(const char* curveNameOrOid, const unsigned char* point, uint32_t n, LogBase& log);
  bool loadEccPublicAsn(Asn1* bitString, const char* curveOid, LogBase& log);
  bool loadEccPrivateDer(Asn1* ecPrivateKey, const char* callerCurveOid, LogBase& log);
  bool loadAnyEccAsn(Asn1* top, LogBase& log);
  static bool parseAldId(Asn1* algId, StringBuffer& algOid, StringBuffer& curveOid, LogBase& log);
  bool loadEccDer(const unsigned char* p, uint32_t n, LogBase& log);

  // Writers: each empties its output first (the PEM writers append).
  bool toEccPkcs1PrivateKeyDer(DataBuffer& out, LogBase& log) const;
  bool toEccPkcs8PrivateKeyDer(DataBuffer& out, LogBase& log) const;
  // SubjectPublicKeyInfo with the named curve.
  bool toPublicKeyDer_shortFmt(DataBuffer& out, LogBase& log) const;
  // SubjectPublicKeyInfo with explicit parameters (P-256, P-384, P-521,
  // secp256k1 only).
  bool toPublicKeyDer(DataBuffer& out, LogBase& log) const;
  // sec1 selects "EC PRIVATE KEY" (SEC 1), else "PRIVATE KEY" (PKCS#8).
  bool toEccPrivateKeyPem(bool sec1, StringBuffer& out, LogBase& log) const;
  // shortFmt selects the named-curve form, else explicit parameters.
  bool toEccPublicKeyPem(bool shortFmt, StringBuffer& out, LogBase& log) const;

  // ECDSA over a digest (cut to the bit length of n). der selects a DER
  // SEQUENCE, else r||s each left-padded to the field size.
  bool eccSignHash(const unsigned char* digest, uint32_t digestLen, _vnPrng& prng, bool der, DataBuffer& out,
                   LogBase& log);
  bool eccSignHashK(const unsigned char* digest, uint32_t digestLen, _vnPrng& prng, bool der, DataBuffer& out,
                    LogBase& log);
  // Appends r and s as two SSH strings holding mpints.
  bool eccSignHash_forSsh(const unsigned char* digest, uint32_t digestLen, _vnPrng& prng, DataBuffer& out,
                          LogBase& log);
  // True when the check ran; valid tells whether the signature matched.
  // Accepts DER and raw r||s.
  bool eccVerifyHash(const unsigned char* sig, uint32_t sigLen, const unsigned char* digest, uint32_t digestLen,
                     bool& valid, LogBase& log);
  bool eccVerifyHashK(const unsigned char* sig, uint32_t sigLen, const unsigned char* digest, uint32_t digestLen,
                      bool& valid, LogBase& log);
  // ECDH: the affine x of k * peer, left-padded to the field size. The peer
  // must be on the same curve; its point is checked on the curve.
  bool sharedSecret(const _vnEccKey& peer, DataBuffer& out, LogBase& log) const;

  int m_keyType = kPublic;
  _vnEccCurve m_curve;
  _vnEccPoint m_point;
  mp_int k;
};

}  // namespace varnok
