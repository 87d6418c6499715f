// Operations per second of two sides run alternately in time slices; the
// median slice of each counts (five slices of 0.4 s, or three of 0.15 s with
// --quick).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "pair_timing.h"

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
  std::vector<double> rMine, rTheirs;
  const int slices = g_quick ? 3 : 5;
  const double slice = g_quick ? 0.15 : 0.4;
  for (int i = 0; i < slices; ++i) {
    rMine.push_back(rate(mine, slice));
    if (theirs) rTheirs.push_back(rate(theirs, slice));
  }
  const double mineRate = median(rMine), theirRate = theirs ? median(rTheirs) : 0;
  if (theirs)
    std::printf("%-22s ours %9.1f/s  libcrypto %9.1f/s  ours/libcrypto %.2f\n", what, mineRate, theirRate,
                mineRate / theirRate);
  else
    std::printf("%-22s ours %9.1f/s\n", what, mineRate);
}

}  // namespace benchutil
