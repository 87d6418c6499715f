// Two sides timed alternately in one process: `pairs` runs of each, ours
// first, and the medians of the times and of the ratios theirs / ours
// (above 1: ours is faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace benchutil {

inline double seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct PairTimes {
  double ours;
  double theirs;
  double ratio;
};

inline PairTimes timePairs(int pairs, const std::function<void()>& ours,
                           const std::function<void()>& theirs) {
  std::vector<double> ratio, tOurs, tTheirs;
  for (int i = 0; i < pairs; ++i) {
    double a = seconds(ours);
    double b = seconds(theirs);
    tOurs.push_back(a);
    tTheirs.push_back(b);
    ratio.push_back(b / a);
  }
  std::sort(ratio.begin(), ratio.end());
  std::sort(tOurs.begin(), tOurs.end());
  std::sort(tTheirs.begin(), tTheirs.end());
  size_t mid = tOurs.size() / 2;
  return {tOurs[mid], tTheirs[mid], ratio[mid]};
}

}  // namespace benchutil
