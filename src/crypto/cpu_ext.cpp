#include "crypto/cpu_ext.h"

#include <cstdlib>
#include <cstring>

namespace varnok::cpu {
namespace {

struct Features {
  bool allowed = true;
  bool shaNi = false;
  bool pclmul = false;
  bool aesNi = false;
  bool avx2 = false;
  bool bmi2 = false;
};

Features detect() {
  Features f;
  const char* env = std::getenv("VARNOK_NO_CPU_EXT");
  f.allowed = env == nullptr || env[0] == '\0' || std::strcmp(env, "0") == 0;
  if (!f.allowed) return f;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const bool base = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  f.shaNi = base && __builtin_cpu_supports("sha");
  f.pclmul = base && __builtin_cpu_supports("pclmul");
  f.aesNi = base && __builtin_cpu_supports("aes");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.bmi2 = __builtin_cpu_supports("bmi2");
#endif
  return f;
}

const Features& features() {
  static const Features f = detect();
  return f;
}

}  // namespace

bool extensionsAllowed() {
  return features().allowed;
}
bool hasShaNi() {
  return features().shaNi;
}
bool hasPclmul() {
  return features().pclmul;
}
bool hasAesNi() {
  return features().aesNi;
}
bool hasAvx2() {
  return features().avx2;
}
bool hasBmi2() {
  return features().bmi2;
}

}  // namespace varnok::cpu
