// The arithmetic behind the named curves: fixed-size Montgomery fields of
// 3 to 9 64-bit limbs, complete projective addition (no special cases, so
// the same operations run for every input), constant-time windows for
// secret scalars. Values cross this interface as unsigned big-endian bytes
// of the curve's field size; points as X || Y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace varnok {

class _vnPrng;

namespace ec {

// One row of the curve catalogue.
struct CurveInfo {
  const char* name;      // canonical, lower case
  const char* aliases;   // other accepted names, '|' separated, or ""
  const char* oid;
  uint32_t fieldSize;    // bytes
  const char* p;
  const char* a;         // hex; a = p - 3 when aIsMinus3
  bool aIsMinus3;
  const char* b;
  const char* n;
  const char* gx;
  const char* gy;
  const char* seed;      // SEC 2 seed, "" when none
  const char* ppkType;
  const char* sshName;
  const char* jwkCrv;
};

int curveCount();
const CurveInfo& curveInfo(int index);
// Canonical or other name (already trimmed and lower-cased); -1 when none.
int curveByName(const char* lowerName);
int curveByOid(const char* oid);

// Fills n random bytes; false when the source fails.
using RandomFn = std::function<bool(uint8_t* out, size_t n)>;
// A RandomFn drawing from a key-generation source.
RandomFn prngRandom(_vnPrng& prng);

class CurveOps {
 public:
  virtual ~CurveOps() = default;
  uint32_t fieldSize() const { return m_fs; }
  uint32_t orderBits() const { return m_nBits; }

  // SEC 1 point (04/06/07 X Y or 02/03 X) to affine X || Y; coordinates
  // below p, point on the curve.
  virtual bool decode(const uint8_t* in, size_t n, uint8_t* xy) const = 0;
  virtual bool onCurve(const uint8_t* xy) const = 0;
  // k (fieldSize bytes, any value; it is reduced modulo n first) times G,
  // constant-time in k. False at infinity.
  virtual bool mulBase(const uint8_t* k, uint8_t* xy) const = 0;
  // k * P for an affine point on the curve, constant-time in k.
  virtual bool mul(const uint8_t* pxy, const uint8_t* k, uint8_t* xy) const = 0;
  // kA * A + kB * B for public scalars (variable time).
  virtual bool mulAdd(const uint8_t* axy, const uint8_t* kA, const uint8_t* bxy, const uint8_t* kB,
                      uint8_t* xy) const = 0;
  // Scalar d (fieldSize bytes, in [1, n - 1]) signs a digest (cut to the
  // bit length of n); the nonce is uniform in [1, n - 1]. r and s are
  // fieldSize bytes each. lowS replaces s by n - s when that is smaller.
  virtual bool sign(const uint8_t* d, const uint8_t* digest, size_t digestLen, const RandomFn& rng, bool lowS,
                    uint8_t* r, uint8_t* s) const = 0;
  // The same with a given nonce (fieldSize bytes; false when not in [1, n - 1]).
  virtual bool signWithNonce(const uint8_t* d, const uint8_t* digest, size_t digestLen, const uint8_t* nonce,
                             bool lowS, uint8_t* r, uint8_t* s) const = 0;
  // r and s (fieldSize bytes each) against the affine public point.
  virtual bool verify(const uint8_t* pubXy, const uint8_t* digest, size_t digestLen, const uint8_t* r,
                      const uint8_t* s) const = 0;
  // A uniform scalar in [1, n - 1].
  virtual bool randomScalar(const RandomFn& rng, uint8_t* k) const = 0;
  // True when 0 < k < n.
  virtual bool scalarInRange(const uint8_t* k) const = 0;

 protected:
  uint32_t m_fs = 0;
  uint32_t m_nBits = 0;
};

// The operations of a catalogue row, built on first use; null for a bad index.
const CurveOps* curveOps(int index);

}  // namespace ec
}  // namespace varnok
