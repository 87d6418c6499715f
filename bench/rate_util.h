// Operations per second of two sides run alternately in time slices; the
// best slice of each counts.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace benchutil {

inline double rate(const std::function<bool()>& op, double slice) {
  int n = 0;
  auto t0 = std::chrono::steady_clock::now();
  double el = 0;
  do {
    if (!op()) return 0;
    ++n;
    el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  } while (el < slice);
  return n / el;
}

inline void report(const char* what, const std::function<bool()>& mine, const std::function<bool()>& theirs) {
  double bestMine = 0, bestTheirs = 0;
  for (int i = 0; i < 5; ++i) {
    bestMine = std::max(bestMine, rate(mine, 0.4));
    if (theirs) bestTheirs = std::max(bestTheirs, rate(theirs, 0.4));
  }
  if (theirs)
    std::printf("%-22s ours %9.1f/s  libcrypto %9.1f/s  ours/libcrypto %.2f\n", what, bestMine, bestTheirs,
                bestMine / bestTheirs);
  else
    std::printf("%-22s ours %9.1f/s\n", what, bestMine);
}

}  // namespace benchutil
