// Loads arbitrary bytes as a JKS or JCEKS key store (with and without the
// keyed-digest check), opens every private key and secret key with a fixed
// password, and writes the store back.
#include <cstddef>
#include <cstdint>

#include "certs/der_reader.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pkcs/jks_store.h"

namespace {

// True when the bytes hold no INTEGER above a few thousand: the fuzzer skips
// the password derivations whose iteration counts would only cost time.
bool cheapCounts(const uint8_t* p, uint32_t n, int depth = 0) {
  varnok::DerReader r(p, n);
  varnok::DerTlv t;
  while (r.next(t)) {
    if (t.tag == varnok::kDerInteger && t.len > 2) return false;
    if (t.isConstructed() && depth < 8 && !cheapCounts(t.p, t.len, depth + 1)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size > (1u << 20)) return 0;
  LogNull log;
  JksStore store;
  store.verifyKeyedDigest = (size & 1) != 0;
  store.load("changeit", data, static_cast<uint32_t>(size), log);
  DataBuffer pw;
  pw.append("changeit", 8);
  for (const auto& e : store.privateKeys) {
    DataBuffer pkcs8;
    if (!cheapCounts(e->protectedKey.getData(), e->protectedKey.getSize())) continue;
    jksRecoverKey(e->protectedKey, "changeit", pkcs8, log);
  }
  for (const auto& e : store.secretKeys) {
    DataBuffer key;
    std::string alg;
    if (!cheapCounts(e->encodedParams.getData(), e->encodedParams.getSize())) continue;
    e->unsealKey(pw, key, alg, log);
  }
  DataBuffer out;
  store.write("changeit", out, log);
  return 0;
}
