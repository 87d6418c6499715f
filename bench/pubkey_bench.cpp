// RSA-2048 and RSA-4096 sign and verify (PKCS#1 v1.5 over a SHA-256
// digest) and DSA-2048 sign and verify, per second, beside OpenSSL's
// libcrypto on the same keys in the same run. Each side runs alternately for
// a fixed time slice, five slices each (three shorter ones with --quick);
// the median rate counts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rate_util.h"

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"

#if VARNOK_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#endif

using namespace varnok;

namespace {

using benchutil::report;

#if VARNOK_HAVE_OPENSSL
// The key comes back in its DER form, so that another library can load the same key. With a null
// pointer going in, i2d_PrivateKey allocates the buffer itself, which is why OPENSSL_free has to
// release it; a negative length becomes an empty string.
std::string derOf(EVP_PKEY* k) {
  unsigned char* p = nullptr;
  int n = i2d_PrivateKey(k, &p);
  std::string s(reinterpret_cast<char*>(p), n > 0 ? n : 0);
  OPENSSL_free(p);
  return s;
}

// The size sig has on entry is the room offered to libcrypto, so callers must size it beforehand:
// 2048 / 8 = 256 bytes for RSA-2048. On return it is cut to the length really written.
bool osslSign(EVP_PKEY* k, const unsigned char* h, size_t hl, std::vector<unsigned char>& sig, bool rsa) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(k, nullptr);
  size_t len = sig.size();
  // The chain stops at the first step that fails. The padding call is made for RSA keys only,
  // since a DSA context has no such setting.
  bool ok = EVP_PKEY_sign_init(c) == 1 && (!rsa || EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1) &&
            EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) == 1 && EVP_PKEY_sign(c, sig.data(), &len, h, hl) == 1;
  EVP_PKEY_CTX_free(c);
  sig.resize(len);
  return ok;
}

bool osslVerify(EVP_PKEY* k, const unsigned char* h, size_t hl, const std::vector<unsigned char>& sig, bool rsa) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(k, nullptr);
  bool ok = EVP_PKEY_verify_init(c) == 1 && (!rsa || EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1) &&
            EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) == 1 &&
            EVP_PKEY_verify(c, sig.data(), sig.size(), h, hl) == 1;
  EVP_PKEY_CTX_free(c);
  return ok;
}
#endif

// main fills this digest before the first benchmark; both sides sign and verify these same 32
// bytes.
unsigned char g_hash[32];

void benchRsa(int bits) {
  LogNull log;
  rsa_key key;
  std::function<bool()> theirSign, theirVerify;
#if VARNOK_HAVE_OPENSSL
  // libcrypto makes the key and our side loads it from DER, so both time the same numbers.
  EVP_PKEY* ok = EVP_RSA_gen(bits);
  std::string der = derOf(ok);
  key.loadRsaDer(reinterpret_cast<const unsigned char*>(der.data()), static_cast<uint32_t>(der.size()), log);
  // std::function copies its lambda, so the signature sits behind a shared_ptr that the copies
  // share.
  auto osig = std::make_shared<std::vector<unsigned char>>(bits / 8);
  osslSign(ok, g_hash, 32, *osig, true);
  theirSign = [ok, bits] {
    std::vector<unsigned char> s(bits / 8);
    return osslSign(ok, g_hash, 32, s, true);
  };
  theirVerify = [ok, osig] { return osslVerify(ok, g_hash, 32, *osig, true); };
#else
  Rsa2::makeKey(bits / 8, 65537, key, log);
#endif
  DataBuffer sig;
  Rsa2::padAndSignHash(g_hash, 32, 1, 7, -1, key, 1, true, sig, log);
  std::string name = "RSA-" + std::to_string(bits);
  // Without OpenSSL theirSign stays empty, and report then prints our rate alone.
  report((name + " sign").c_str(), [&] {
    DataBuffer s;
    return Rsa2::padAndSignHash(g_hash, 32, 1, 7, -1, key, 1, true, s, log);
  }, theirSign);
  report((name + " verify").c_str(), [&] {
    bool valid = false;
    // A call that succeeds but finds the signature invalid counts as a failure too: rate then
    // gives 0.
    return Rsa2::verifyHashAutoRetry(sig.getData(), sig.getSize(), g_hash, 32, 7, 1, 7, valid, key, 0, log) && valid;
  }, theirVerify);
}

// Here the key travels the other way: ours is generated and libcrypto parses its DER.
void benchDsa() {
  LogNull log;
  dsa_key key;
  if (!dsaMakeKey(32, 256, key, log)) return;
  std::function<bool()> theirSign, theirVerify;
#if VARNOK_HAVE_OPENSSL
  DataBuffer der;
  key.toDsaPkcs1PrivateKeyDer(der, log);
  // d2i_PrivateKey moves the pointer it is given, so it gets this copy.
  const unsigned char* p = der.getData();
  EVP_PKEY* ok = d2i_PrivateKey(EVP_PKEY_DSA, nullptr, &p, der.getSize());
  if (ok) {
    auto osig = std::make_shared<std::vector<unsigned char>>(80);
    osslSign(ok, g_hash, 32, *osig, false);
    theirSign = [ok] {
      // A DER signature with a 256-bit q needs at most 72 bytes, so 80 are enough.
      std::vector<unsigned char> s(80);
      return osslSign(ok, g_hash, 32, s, false);
    };
    theirVerify = [ok, osig] { return osslVerify(ok, g_hash, 32, *osig, false); };
  }
#endif
  DataBuffer sig;
  dsaSignHashAsn(g_hash, 32, key, sig, log);
  report("DSA-2048 sign", [&] {
    DataBuffer s;
    return dsaSignHashAsn(g_hash, 32, key, s, log);
  }, theirSign);
  report("DSA-2048 verify", [&] {
    bool valid = false;
    return dsaVerifyHashAsn(sig.getData(), sig.getSize(), g_hash, 32, key, valid, log) && valid;
  }, theirVerify);
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  for (int i = 0; i < 32; ++i) g_hash[i] = static_cast<unsigned char>(i * 7 + 1);
  benchRsa(2048);
  benchRsa(4096);
  benchDsa();
  return 0;
}
