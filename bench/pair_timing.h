// Two sides timed alternately in one process: `pairs` runs of each, ours
// first; the median time of each side and their ratio theirs / ours (above 1:
// ours is faster), as every row of the benchmark table gives it. With
// --quick, at most three pairs.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "quick_flag.h"

namespace benchutil {

inline double seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct PairTimes {
  double ours;
  double theirs;
  double ratio;
};

inline PairTimes timePairs(int pairs, const std::function<void()>& ours,
                           const std::function<void()>& theirs) {
  if (g_quick) pairs = std::min(pairs, 3);
  std::vector<double> tOurs, tTheirs;
  for (int i = 0; i < pairs; ++i) {
    tOurs.push_back(seconds(ours));
    tTheirs.push_back(seconds(theirs));
  }
  const double o = median(tOurs), t = median(tTheirs);
  return {o, t, t / o};
}

}  // namespace benchutil
