// SEC 1 point decoding on every named curve: the first byte picks the
// curve, the rest is the encoding. A decoded point must encode and decode
// to the same coordinates, and ECDH with it must not fail in any other way
// than returning false.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pubkey/ec_engine.h"
#include "pubkey/ecc_key.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  LogNull log;
  _vnEccCurve curve;
  const int index = data[0] % ec::curveCount();
  if (!curve.loadCurveByOid(ec::curveInfo(index).oid, log)) abort();
  _vnEccPoint pt;
  if (!pt.loadEccPoint(data + 1, static_cast<uint32_t>(size - 1), curve, log)) return 0;
  DataBuffer enc;
  _vnEccPoint again;
  if (!exportEccPoint(pt, curve.m_fieldSize, enc, log) || !again.loadEccPoint(enc.getData(), enc.getSize(), curve, log))
    abort();
  if (mpIntCompare(pt.x, again.x) != 0 || mpIntCompare(pt.y, again.y) != 0) abort();
  _vnEccKey mine, peer;
  if (!mine.generateNewKey2_ecc(curve.m_name.getString(), "0102030405", "hex", log)) abort();
  peer.m_curve.copyCurve(curve);
  peer.m_point.copyPoint(pt);
  DataBuffer secret;
  mine.sharedSecret(peer, secret, log);
  return 0;
}
