// Ed25519 sign and verify, X25519, ECDSA P-256 sign and verify over a
// SHA-256 digest and ECDH P-256 per second, beside OpenSSL's libcrypto on
// the same keys in the same run.
#include <cstdio>
#include <cstring>
#include <vector>

#include "pubkey/curve25519.h"
#include "pubkey/p256.h"
#include "rate_util.h"

#if VARNOK_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/x509.h>
#endif

using namespace varnok;
using benchutil::report;

int main() {
  uint8_t seed[32], pub[32], copy[32], sig[64], peer[32], shared[32];
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  ed25519PublicFromSeed(seed, pub, copy);
  x25519PublicKey(seed, peer, copy);
  const uint8_t msg[64] = {1, 2, 3};
  ed25519SignDetached(sig, msg, sizeof msg, seed, pub);

  auto mySign = [&] { return ed25519SignDetached(sig, msg, sizeof msg, seed, pub); };
  auto myVerify = [&] { return ed25519VerifyDetached(sig, msg, sizeof msg, pub); };
  auto myX = [&] { return x25519SharedSecret(seed, peer, shared); };

  uint8_t ecPriv[32], ecPub[65], digest[32], ecSig[64];
  for (int i = 0; i < 32; ++i) {
    ecPriv[i] = static_cast<uint8_t>(i * 13 + 5);
    digest[i] = static_cast<uint8_t>(i);
  }
  p256::encodePoint(ecPub, p256::baseMult(ecPriv));
  p256::Point ecPoint;
  p256::decodePoint(ecPoint, ecPub, sizeof ecPub);
  p256::ecdsaSign(ecSig, digest, 32, ecPriv);
  auto myEcSign = [&] { return p256::ecdsaSign(ecSig, digest, 32, ecPriv); };
  auto myEcVerify = [&] {
    p256::Point q;
    return p256::decodePoint(q, ecPub, sizeof ecPub) && p256::ecdsaVerify(digest, 32, ecSig, ecSig + 32, q);
  };
  auto myEcdh = [&] { return p256::ecdh(shared, ecPriv, ecPub, sizeof ecPub); };
#if VARNOK_HAVE_OPENSSL
  EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  EVP_PKEY* edPub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32);
  EVP_PKEY* xk = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, seed, 32);
  EVP_PKEY* xp = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
  uint8_t osig[64];
  auto theirSign = [&] {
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
    size_t n = sizeof shared;
    bool ok = EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_derive_set_peer(c, xp) == 1 &&
              EVP_PKEY_derive(c, shared, &n) == 1;
    EVP_PKEY_CTX_free(c);
    return ok;
  };
  // SEC 1 ECPrivateKey with the P-256 OID and the public point.
  std::vector<uint8_t> sec1 = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  sec1.insert(sec1.end(), ecPriv, ecPriv + 32);
  const uint8_t mid[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                         0xa1, 0x44, 0x03, 0x42, 0x00};
  sec1.insert(sec1.end(), mid, mid + sizeof mid);
  sec1.insert(sec1.end(), ecPub, ecPub + 65);
  const unsigned char* sp = sec1.data();
  EVP_PKEY* ec = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &sp, static_cast<long>(sec1.size()));
  std::vector<uint8_t> der(80);
  size_t derLen = der.size();
  auto theirEcSign = [&] {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(ec, nullptr);
    derLen = der.size();
    bool ok = EVP_PKEY_sign_init(c) == 1 && EVP_PKEY_sign(c, der.data(), &derLen, digest, 32) == 1;
    EVP_PKEY_CTX_free(c);
    return ok;
  };
  theirEcSign();
  auto theirEcVerify = [&] {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(ec, nullptr);
    bool ok = EVP_PKEY_verify_init(c) == 1 && EVP_PKEY_verify(c, der.data(), derLen, digest, 32) == 1;
    EVP_PKEY_CTX_free(c);
    return ok;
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
  report("ECDSA P-256 sign", myEcSign, theirEcSign);
  report("ECDSA P-256 verify", myEcVerify, theirEcVerify);
  report("ECDH P-256", myEcdh, theirEcdh);
  EVP_PKEY_free(ec);
  EVP_PKEY_free(ed);
  EVP_PKEY_free(edPub);
  EVP_PKEY_free(xk);
  EVP_PKEY_free(xp);
#else
  report("Ed25519 sign", mySign, nullptr);
  report("Ed25519 verify", myVerify, nullptr);
  report("X25519", myX, nullptr);
  report("ECDSA P-256 sign", myEcSign, nullptr);
  report("ECDSA P-256 verify", myEcVerify, nullptr);
  report("ECDH P-256", myEcdh, nullptr);
#endif
  return 0;
}
