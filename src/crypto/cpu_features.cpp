/*
 * Fills a set of CPU feature flags in a constructor and serves them through small accessors. Only
 * the exact value "1" turns detection off.
 */
#include "crypto/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace varnok::cpu {

namespace {

struct Features {
  bool disabled = false;
  bool aesni = false;
  bool pclmul = false;
  bool avx2 = false;

  Features() {
    const char* env = std::getenv("VARNOK_NO_CPU_EXT");
    disabled = env != nullptr && std::strcmp(env, "1") == 0;
    // Leaves the flags false, so an accessor needs no test of disabled.
    if (disabled) return;
    __builtin_cpu_init();
    const bool base = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    aesni = base && __builtin_cpu_supports("aes");
    pclmul = base && __builtin_cpu_supports("pclmul");
    avx2 = __builtin_cpu_supports("avx2");
  }
};

const Features& features() {
  // Built on the first query, with thread-safe initialisation; later changes to the environment
  // have no effect.
  static const Features f;
  return f;
}

}  // namespace

bool extensionsDisabled() {
  return features().disabled;
}
bool hasAesNi() {
  return features().aesni;
}
bool hasPclmul() {
  return features().pclmul;
}
bool hasAvx2() {
  return features().avx2;
}

}  // namespace varnok::cpu
