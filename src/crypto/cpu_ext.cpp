/*
 * Detects the CPU features once and answers later queries from that stored result. detect() checks
 * the environment override first and then fills the flags from CPUID, and features() keeps the
 * outcome for the accessors below. On builds for other processors than x86 the feature flags stay
 * false.
 */
#include "crypto/cpu_ext.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace varnok::cpu {
namespace {

struct Features {
  bool allowed = true;
  bool shaNi = false;
  bool pclmul = false;
  bool aesNi = false;
  bool avx = false;
  bool avx2 = false;
  bool bmi1 = false;
  bool bmi2 = false;
  bool adx = false;
};

#if defined(__x86_64__) || defined(__i386__)
// SHA extensions: CPUID leaf 7, EBX bit 29. Read directly because not every
// compiler's __builtin_cpu_supports knows the "sha" feature name.
bool cpuidHasSha() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // The call returns 0 when the CPU has no leaf 7, which counts as the feature being absent.
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 29)) != 0;
}

// ADX (ADCX/ADOX): CPUID leaf 7, EBX bit 19.
bool cpuidHasAdx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 19)) != 0;
}
#endif

Features detect() {
  Features f;
  const char* env = std::getenv("VARNOK_NO_CPU_EXT");
  f.allowed = env == nullptr || env[0] == '\0' || std::strcmp(env, "0") == 0;
  // Returning here leaves the feature flags at false, so the accessors need no check of the
  // override themselves.
  if (!f.allowed) return f;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // The code behind the next three flags also uses SSSE3 and SSE4.1, so none of them is set
  // without both.
  const bool base = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  f.shaNi = base && cpuidHasSha();
  f.pclmul = base && __builtin_cpu_supports("pclmul");
  f.aesNi = base && __builtin_cpu_supports("aes");
  f.avx = __builtin_cpu_supports("avx");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.bmi1 = __builtin_cpu_supports("bmi");
  f.bmi2 = __builtin_cpu_supports("bmi2");
  f.adx = cpuidHasAdx();
#endif
  return f;
}

const Features& features() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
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
bool hasAvx() {
  return features().avx;
}
bool hasAvx2() {
  return features().avx2;
}
bool hasBmi1() {
  return features().bmi1;
}
bool hasBmi2() {
  return features().bmi2;
}
bool hasAdx() {
  return features().adx;
}

}  // namespace varnok::cpu
