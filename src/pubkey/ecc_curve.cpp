// The curve object, point decoding and encoding, and the point operations
// of the key classes, all backed by the fixed-size arithmetic.
#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "pubkey/ec_engine.h"
#include "pubkey/ecc_key.h"

namespace varnok {

// Fills curve records from the engine's table, converts points between their encoded and affine
// forms, and multiplies points for the key classes. A lookup by name or OID sets m_index, and the
// point operations use that index to fetch the engine's CurveOps, so a curve has to be loaded
// before a point is decoded or multiplied. Coordinates pass to and from the engine as fixed-width
// bytes, X followed by Y. A cleared curve has index -1 and field size 0.
void _vnEccCurve::clearCurve() {
  m_fieldSize = 0;
  m_index = -1;
  m_hasA = 0;
  for (StringBuffer* s : {&m_name, &m_oid, &m_p, &m_a, &m_b, &m_n, &m_gx, &m_gy}) s->clear();
}

void _vnEccCurve::copyCurve(const _vnEccCurve& o) {
  if (&o == this) return;
  m_fieldSize = o.m_fieldSize;
  m_index = o.m_index;
  m_hasA = o.m_hasA;
  m_name.setSb(o.m_name);
  m_oid.setSb(o.m_oid);
  m_p.setSb(o.m_p);
  m_a.setSb(o.m_a);
  m_b.setSb(o.m_b);
  m_n.setSb(o.m_n);
  m_gx.setSb(o.m_gx);
  m_gy.setSb(o.m_gy);
}

namespace {

bool loadRow(_vnEccCurve& c, int index) {
  const ec::CurveInfo& info = ec::curveInfo(index);
  // The texts below are appended, so without this a second load would run on from the first
  // curve's digits.
  c.clearCurve();
  c.m_index = index;
  c.m_fieldSize = info.fieldSize;
  c.m_name.append(info.name);
  c.m_oid.append(info.oid);
  c.m_p.append(info.p);
  // The a text is kept only where a is neither p - 3 nor the secp256k1 0.
  c.m_hasA = (!info.aIsMinus3 && strcmp(info.name, "secp256k1") != 0) ? 1 : 0;
  if (c.m_hasA) c.m_a.append(info.a);
  c.m_b.append(info.b);
  c.m_n.append(info.n);
  c.m_gx.append(info.gx);
  c.m_gy.append(info.gy);
  return true;
}

}  // namespace

bool _vnEccCurve::loadCurveByName(const char* name, LogBase& log) {
  LogContextExitor ctx(log, "loadCurveByName");
  if (log.verbose()) log.logData("name", name ? name : "");
  clearCurve();
  StringBuffer lower;
  lower.append(name ? name : "");
  lower.trimWhitespace();
  lower.toLowerCase();
  // Names match after trimming and lowercasing, so " SECP256R1 " is looked up as secp256r1. When
  // no name matches, the caller's text is tried unchanged as an OID, which lets one argument carry
  // either form.
  const int index = ec::curveByName(lower.getString());
  if (index >= 0) return loadRow(*this, index);
  if (loadCurveByOid(name ? name : "", log)) return true;
  log.logError("Unsupported ECC curve..");
  return false;
}

bool _vnEccCurve::loadCurveByOid(const char* oid, LogBase& log) {
  LogContextExitor ctx(log, "loadCurveByOid");
  if (log.verbose()) log.logData("oid", oid ? oid : "");
  clearCurve();
  const int index = ec::curveByOid(oid);
  if (index < 0) {
    log.logError("Unsupported ECC curve.");
    return false;
  }
  return loadRow(*this, index);
}

bool _vnEccCurve::getPpkType(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "getPpkType");
  const int index = ec::curveByOid(m_oid.getString());
  if (index < 0) {
    log.logError("Unsupported ecdsa curve.");
    return false;
  }
  return out.append(ec::curveInfo(index).ppkType);
}

const char* _vnEccCurve::getSshCurveName() const {
  return m_index >= 0 ? ec::curveInfo(m_index).sshName : "nistp256";
}

const char* _vnEccCurve::getJwkCrv() const { return m_index >= 0 ? ec::curveInfo(m_index).jwkCrv : ""; }

uint32_t _vnEccCurve::orderBits() const {
  const ec::CurveOps* ops = ec::curveOps(m_index);
  return ops ? ops->orderBits() : 0;
}

void _vnEccPoint::clearPoint() {
  // Format 4 is the uncompressed form, and z = 1 marks plain affine coordinates. Code that needs a
  // "no point" state sets z to 0 afterwards.
  m_format = 4;
  mpIntZero(x);
  mpIntZero(y);
  mpIntSetInt(z, 1);
}

void _vnEccPoint::copyPoint(const _vnEccPoint& o) {
  if (&o == this) return;
  m_format = o.m_format;
  x = o.x;
  y = o.y;
  z = o.z;
}

namespace {

void logBadPoint(const unsigned char* p, uint32_t n, LogBase& log) {
  log.logDataHex("eccPoint", p, n);
  log.logError("Invalid ANSI X9.63 ECC point.");
}

}  // namespace

bool _vnEccPoint::loadEccPoint(const unsigned char* p, uint32_t n, const _vnEccCurve& curve, LogBase& log) {
  LogContextExitor ctx(log, "loadEccPoint");
  clearPoint();
  // z stays 0 until decoding succeeds, so a failed load can be told from a decoded point, whose z
  // is 1.
  mpIntZero(z);
  if (!p || n == 0) {
    log.logError("dbX963 is empty.");
    return false;
  }
  const unsigned char* in = p;
  uint32_t len = n;
  // The unused-bits octet of a BIT STRING's content.
  if (len % 2 == 0 && in[0] == 0) {
    // With an even field size an encoded point has an odd length: for 32 bytes, 65 uncompressed or
    // 33 compressed. The extra octet turns 65 into 66 with a leading 0, and dropping it restores
    // 65.
    ++in;
    --len;
  }
  // 2 and 3 mark compressed points, 4 uncompressed and 6 and 7 hybrid ones. A lone 0 byte, the
  // point at infinity, is refused here.
  if (in[0] != 2 && in[0] != 3 && in[0] != 4 && in[0] != 6 && in[0] != 7) {
    log.logError("First byte of ECC point is invalid.");
    logBadPoint(p, n, log);
    return false;
  }
  const ec::CurveOps* ops = ec::curveOps(curve.m_index);
  if (!ops) {
    log.logError("No curve for the ECC point.");
    logBadPoint(p, n, log);
    return false;
  }
  std::vector<uint8_t> xy(2 * ops->fieldSize());
  if (!ops->decode(in, len, xy.data())) {
    logBadPoint(p, n, log);
    return false;
  }
  m_format = in[0];
  mpIntFromUnsignedBytes(x, xy.data(), ops->fieldSize());
  mpIntFromUnsignedBytes(y, xy.data() + ops->fieldSize(), ops->fieldSize());
  mpIntSetInt(z, 1);
  return true;
}

bool exportEccPoint(const _vnEccPoint& pt, uint32_t fieldSize, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "exportEccPoint");
  if (fieldSize == 0 || fieldSize > 128) return false;
  // The output is uncompressed whatever m_format says. A 32-byte field gives 1 + 2 * 32 = 65
  // bytes, appended to what out already holds.
  std::vector<uint8_t> buf(1 + 2 * fieldSize);
  buf[0] = 4;
  if (!mpIntToFixedBytes(pt.x, fieldSize, buf.data() + 1) ||
      !mpIntToFixedBytes(pt.y, fieldSize, buf.data() + 1 + fieldSize)) {
    log.logError("ECC point coordinate too long.");
    return false;
  }
  return out.append(buf.data(), static_cast<uint32_t>(buf.size()));
}

namespace {

// The affine coordinates as X || Y of the curve's field size.
bool pointBytes(const _vnEccPoint& pt, uint32_t fs, std::vector<uint8_t>& xy) {
  xy.assign(2 * fs, 0);
  return mpIntToFixedBytes(pt.x, fs, xy.data()) && mpIntToFixedBytes(pt.y, fs, xy.data() + fs);
}

void setPoint(_vnEccPoint& pt, const std::vector<uint8_t>& xy, uint32_t fs) {
  pt.clearPoint();
  mpIntFromUnsignedBytes(pt.x, xy.data(), fs);
  mpIntFromUnsignedBytes(pt.y, xy.data() + fs, fs);
}

// A scalar as field-size bytes; any value that fits is reduced by the engine.
bool scalarBytes(const mp_int& k, uint32_t fs, std::vector<uint8_t>& out) {
  out.assign(fs, 0);
  return mpIntToFixedBytes(k, fs, out.data());
}

}  // namespace

// Reads x and y of G and ignores z, so G must already be affine. R is written after G has been
// read, so both may be the same object. Without a curve R is left untouched; when the
// multiplication fails it is cleared.
bool pointMultiply(const mp_int& k, const _vnEccPoint& G, _vnEccPoint& R, const _vnEccCurve& curve, LogBase& log) {
  LogContextExitor ctx(log, "pointMultiply");
  const ec::CurveOps* ops = ec::curveOps(curve.m_index);
  if (!ops) return false;
  const uint32_t fs = ops->fieldSize();
  std::vector<uint8_t> gxy, kb, out(2 * fs);
  bool ok = pointBytes(G, fs, gxy) && scalarBytes(k, fs, kb) && ops->mul(gxy.data(), kb.data(), out.data());
  // Wiped before the result is examined, so the failure return cannot skip it.
  secureZero(kb.data(), kb.size());
  if (!ok) {
    R.clearPoint();
    return false;
  }
  setPoint(R, out, fs);
  return true;
}

// Computes kA * A + kB * B in one engine call, with the same rules for z, aliasing and failure as
// pointMultiply.
bool shamirMultiplyAdd(const _vnEccPoint& A, const mp_int& kA, const _vnEccPoint& B, const mp_int& kB,
                       _vnEccPoint& V, const _vnEccCurve& curve, LogBase& log) {
  LogContextExitor ctx(log, "shamirMultiplyAdd");
  const ec::CurveOps* ops = ec::curveOps(curve.m_index);
  if (!ops) return false;
  const uint32_t fs = ops->fieldSize();
  std::vector<uint8_t> axy, bxy, ka, kb, out(2 * fs);
  if (!pointBytes(A, fs, axy) || !pointBytes(B, fs, bxy) || !scalarBytes(kA, fs, ka) || !scalarBytes(kB, fs, kb) ||
      !ops->mulAdd(axy.data(), ka.data(), bxy.data(), kb.data(), out.data())) {
    V.clearPoint();
    return false;
  }
  setPoint(V, out, fs);
  return true;
}

}  // namespace varnok
