// Converts a UTF-8 text file to a code page and back with the engine and
// prints the throughput of each direction in MB/s of UTF-8 text.
// Usage: convert_bench <utf8-file> <code page> [repetitions]
// bench/convert_bench.py runs it beside Python's codecs on the same texts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "text/encoding_convert.h"

using namespace varnok;

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <utf8-file> <code page> [repetitions]\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  int cp = std::atoi(argv[2]);
  int reps = argc > 3 ? std::atoi(argv[3]) : 3;
  double mb = static_cast<double>(text.size()) / 1e6;
  double bestTo = 1e9, bestFrom = 1e9;
  bool same = false;
  for (int r = 0; r < reps; ++r) {
    LogNull log;
    DataBuffer encoded, decoded;
    EncodingConvert to, from;
    auto t0 = std::chrono::steady_clock::now();
    bool ok1 = to.EncConvert(65001, cp, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<uint32_t>(text.size()), encoded, log);
    auto t1 = std::chrono::steady_clock::now();
    bool ok2 = from.EncConvert(cp, 65001, encoded.getData(), encoded.getSize(), decoded, log);
    auto t2 = std::chrono::steady_clock::now();
    if (!ok1 || !ok2) {
      std::fprintf(stderr, "conversion failed\n");
      return 1;
    }
    bestTo = std::min(bestTo, seconds(t0, t1));
    bestFrom = std::min(bestFrom, seconds(t1, t2));
    same = decoded.getSize() == text.size() &&
           std::equal(text.begin(), text.end(), reinterpret_cast<const char*>(decoded.getData()));
  }
  std::printf("%d utf8->cp %.1f MB/s  cp->utf8 %.1f MB/s  round-trip %s\n", cp, mb / bestTo,
              mb / bestFrom, same ? "exact" : "DIFFERS");
  return same ? 0 : 1;
}
