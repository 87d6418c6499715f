// The --quick flag of the bench programs: fewer pairs, shorter slices and
// smaller inputs, so that a whole run of the benchmarks stays short.
#pragma once

#include <cstring>

namespace benchutil {

inline bool g_quick = false;

// Takes --quick out of the arguments, wherever it stands, and remembers it.
inline void takeQuickFlag(int& argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      g_quick = true;
    else
      argv[out++] = argv[i];
  }
  argc = out;
}

}  // namespace benchutil
