// Ed25519 sign and verify, X25519, ECDSA P-256 and P-384 sign and verify
// over a digest of the curve's size and ECDH P-256 per second, beside
// OpenSSL's libcrypto on the same keys in the same run. The ECDSA and ECDH
// rows run the named-curve engine that the ECC key object calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pubkey/curve25519.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/prng.h"
#include "pubkey/ec_engine.h"
#include "pubkey/ecc_key.h"
#include "rate_util.h"

#if VARNOK_HAVE_OPENSSL
// The EC_KEY calls build libcrypto keys from our raw scalar and point.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#endif

using namespace varnok;
using benchutil::report;

// Times one closure per operation for the engine and, when libcrypto is built in, a matching
// closure on the same key material, and passes both to report. The keys, points, digests and a
// first set of signatures are prepared up front from fixed byte patterns. The closures share
// buffers by reference: the signing closures overwrite the signature that the verifying ones read.
// A valid signature from the right curve must therefore be in place before a verify row runs.
int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  uint8_t seed[32], pub[32], copy[32], sig[64], peer[32], shared[32];
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  ed25519PublicFromSeed(seed, pub, copy);
  x25519PublicKey(seed, peer, copy);
  const uint8_t msg[64] = {1, 2, 3};
  // Both Ed25519 verify closures check this signature. Ed25519 is deterministic, so mySign later
  // rewrites sig with the same bytes.
  ed25519SignDetached(sig, msg, sizeof msg, seed, pub);

  auto mySign = [&] { return ed25519SignDetached(sig, msg, sizeof msg, seed, pub); };
  auto myVerify = [&] { return ed25519VerifyDetached(sig, msg, sizeof msg, pub); };
  // The peer key is derived from the same seed, so this is an exchange of a key with itself.
  // theirX repeats it with the same inputs and output buffer.
  auto myX = [&] { return x25519SharedSecret(seed, peer, shared); };

  // Curve operations with a fixed key: d, the X || Y point, a digest.
  struct EcCase {
    const ec::CurveOps* ops;
    int nid;
    uint32_t fs;
    // Field size in bytes, which sizes the buffers below: 32 for P-256, so xy and out take 64
    // bytes, and 48 for P-384, so they take 96.
    std::vector<uint8_t> d, xy, digest, r, s, out;
  };
  auto makeCase = [](const char* name, int nid) {
    EcCase c;
    c.ops = ec::curveOps(ec::curveByName(name));
    c.nid = nid;
    c.fs = c.ops->fieldSize();
    c.d.resize(c.fs);
    c.xy.resize(2 * c.fs);
    c.digest.resize(c.fs);
    c.r.resize(c.fs);
    c.s.resize(c.fs);
    c.out.resize(2 * c.fs);
    for (uint32_t i = 0; i < c.fs; ++i) {
      // The cast wraps at 256: i = 19 gives 252, i = 20 gives 265 - 256 = 9. The leading byte is 5
      // and both group orders start with 0xff, so d, read big-endian, is nonzero and below the
      // order.
      c.d[i] = static_cast<uint8_t>(i * 13 + 5);
      c.digest[i] = static_cast<uint8_t>(i);
    }
    // Derives the public point from d, so it has to follow the loop that fills d.
    c.ops->mulBase(c.d.data(), c.xy.data());
    return c;
  };
  const ec::RandomFn rng = [](uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rand());
    return true;
  };
  // 415 and 715: libcrypto's ids of P-256 and P-384.
  EcCase p256 = makeCase("secp256r1", 415), p384 = makeCase("secp384r1", 715);
  // Leaves a valid r and s in each case, which the verify closures need whatever order they run
  // in.
  for (EcCase* c : {&p256, &p384})
    c->ops->sign(c->d.data(), c->digest.data(), c->fs, rng, false, c->r.data(), c->s.data());
  auto mySignOf = [&](EcCase& c) {
    // This closure outlives the call that makes it, but c refers to an EcCase in main, so the
    // captured reference stays valid. Each run replaces r and s, and verify then checks the latest
    // pair.
    return [&] { return c.ops->sign(c.d.data(), c.digest.data(), c.fs, rng, false, c.r.data(), c.s.data()); };
  };
  auto myVerifyOf = [&](EcCase& c) {
    return [&] { return c.ops->verify(c.xy.data(), c.digest.data(), c.fs, c.r.data(), c.s.data()); };
  };
  // Multiplies the case's own public point by its own scalar, the same self-agreement theirEcdh
  // performs.
  auto myEcdh = [&] { return p256.ops->mul(p256.xy.data(), p256.d.data(), p256.out.data()); };
  // The key object's DER signature: it also draws again while r or s would
  // need a leading zero byte in DER (about four signings per signature).
  _vnEccKey keyObj;
  _vnPrngR250 prng;
  LogNull nolog;
  // Same scalar as the P-256 case, so this row can be read against the plain P-256 sign row.
  keyObj.loadEccPrivateRaw(p256.d.data(), 32, false, nolog);
  DataBuffer keySig;
  auto myKeySign = [&] { return keyObj.eccSignHash(p256.digest.data(), 32, prng, true, keySig, nolog); };
#if VARNOK_HAVE_OPENSSL
  EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  EVP_PKEY* edPub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32);
  EVP_PKEY* xk = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, seed, 32);
  EVP_PKEY* xp = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
  // Kept apart from sig, so libcrypto's signing never replaces the signature that both verify
  // closures read.
  uint8_t osig[64];
  auto theirSign = [&] {
    // A new context is made and freed on each call, so its cost is part of the measured time.
    // Ed25519 takes no separate digest, hence the null digest argument.
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    size_t n = sizeof osig;
    bool ok = EVP_DigestSignInit(c, nullptr, nullptr, nullptr, ed) == 1 &&
              EVP_DigestSign(c, osig, &n, msg, sizeof msg) == 1;
    EVP_MD_CTX_free(c);
    return ok;
  };
  auto theirVerify = [&] {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(c, nullptr, nullptr, nullptr, edPub) == 1 &&
              EVP_DigestVerify(c, sig, 64, msg, sizeof msg) == 1;
    EVP_MD_CTX_free(c);
    return ok;
  };
  auto theirX = [&] {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(xk, nullptr);
    // Capacity on entry and written length on return, so it is set afresh on each call.
    size_t n = sizeof shared;
    bool ok = EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_derive_set_peer(c, xp) == 1 &&
              EVP_PKEY_derive(c, shared, &n) == 1;
    EVP_PKEY_CTX_free(c);
    return ok;
  };
  // The same keys as libcrypto EC keys (private scalar and public point).
  auto opensslKey = [](EcCase& c) {
    EC_KEY* k = EC_KEY_new_by_curve_name(c.nid);
    // BN_bin2bn reads d as big-endian. EC_KEY_set_private_key stores a copy, so d remains ours to
    // free below.
    BIGNUM* d = BN_bin2bn(c.d.data(), static_cast<int>(c.fs), nullptr);
    EC_KEY_set_private_key(k, d);
    // Uncompressed point encoding: the byte 4, then X and Y. For P-256 that is 1 + 64 = 65 bytes.
    std::vector<uint8_t> enc(1 + 2 * c.fs);
    enc[0] = 4;
    memcpy(enc.data() + 1, c.xy.data(), 2 * c.fs);
    EC_POINT* pt = EC_POINT_new(EC_KEY_get0_group(k));
    EC_POINT_oct2point(EC_KEY_get0_group(k), pt, enc.data(), enc.size(), nullptr);
    EC_KEY_set_public_key(k, pt);
    EC_POINT_free(pt);
    BN_free(d);
    EVP_PKEY* p = EVP_PKEY_new();
    // Hands ownership of k to p, so freeing the EVP_PKEY later also frees the EC_KEY; k must not
    // be freed separately.
    EVP_PKEY_assign_EC_KEY(p, k);
    return p;
  };
  EVP_PKEY* ec = opensslKey(p256);
  EVP_PKEY* ec384 = opensslKey(p384);
  // Ample for either curve: a P-384 signature in DER takes at most 104 bytes, two integers of up
  // to 51 bytes and a 2-byte header.
  std::vector<uint8_t> der(160);
  size_t derLen = der.size();
  auto theirSignOf = [&](EVP_PKEY* key, EcCase& c) {
    // key is captured by copy because it is a by-value parameter that ends with the outer call,
    // while c refers to an object in main.
    return [&, key] {
      EVP_PKEY_CTX* x = EVP_PKEY_CTX_new(key, nullptr);
      // EVP_PKEY_sign reads this as the buffer's capacity and replaces it with the signature's
      // length. DER lengths vary, so without the reset a short signature would leave too little
      // room for a longer one.
      derLen = der.size();
      bool ok = EVP_PKEY_sign_init(x) == 1 && EVP_PKEY_sign(x, der.data(), &derLen, c.digest.data(), c.fs) == 1;
      EVP_PKEY_CTX_free(x);
      return ok;
    };
  };
  auto theirVerifyOf = [&](EVP_PKEY* key, EcCase& c) {
    return [&, key] {
      EVP_PKEY_CTX* x = EVP_PKEY_CTX_new(key, nullptr);
      // Checks whatever signature der holds, so the last one written must come from this key and
      // digest.
      bool ok = EVP_PKEY_verify_init(x) == 1 && EVP_PKEY_verify(x, der.data(), derLen, c.digest.data(), c.fs) == 1;
      EVP_PKEY_CTX_free(x);
      return ok;
    };
  };
  auto theirEcdh = [&] {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(ec, nullptr);
    size_t n = sizeof shared;
    bool ok = EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_derive_set_peer(c, ec) == 1 &&
              EVP_PKEY_derive(c, shared, &n) == 1;
    EVP_PKEY_CTX_free(c);
    return ok;
  };
  report("Ed25519 sign", mySign, theirSign);
  report("Ed25519 verify", myVerify, theirVerify);
  report("X25519", myX, theirX);
  // Fills der with a P-256 signature, so theirVerifyOf has valid input however report runs its
  // closures.
  theirSignOf(ec, p256)();
  report("ECDSA P-256 sign", mySignOf(p256), theirSignOf(ec, p256));
  report("ECDSA P-256 verify", myVerifyOf(p256), theirVerifyOf(ec, p256));
  report("ECDSA P-256 sign, key object DER", myKeySign, theirSignOf(ec, p256));
  // der still holds a P-256 signature from the rows above; it must be replaced before the P-384
  // verify row reads it.
  theirSignOf(ec384, p384)();
  report("ECDSA P-384 sign", mySignOf(p384), theirSignOf(ec384, p384));
  report("ECDSA P-384 verify", myVerifyOf(p384), theirVerifyOf(ec384, p384));
  report("ECDH P-256", myEcdh, theirEcdh);
  EVP_PKEY_free(ec);
  EVP_PKEY_free(ec384);
  EVP_PKEY_free(ed);
  EVP_PKEY_free(edPub);
  EVP_PKEY_free(xk);
  EVP_PKEY_free(xp);
#else
  // The same nine rows in the same order, with a null counterpart in place of each libcrypto
  // closure.
  report("Ed25519 sign", mySign, nullptr);
  report("Ed25519 verify", myVerify, nullptr);
  report("X25519", myX, nullptr);
  report("ECDSA P-256 sign", mySignOf(p256), nullptr);
  report("ECDSA P-256 verify", myVerifyOf(p256), nullptr);
  report("ECDSA P-256 sign, key object DER", myKeySign, nullptr);
  report("ECDSA P-384 sign", mySignOf(p384), nullptr);
  report("ECDSA P-384 verify", myVerifyOf(p384), nullptr);
  report("ECDH P-256", myEcdh, nullptr);
#endif
  return 0;
}
