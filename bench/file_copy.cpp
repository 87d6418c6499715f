// Copies a 1 GiB file through a file data source and a file output, and
// beside it with Python's shutil.copyfile, in the same run on the same file
// (page cache warm for both). Prints the times and the ratio.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fileio/file_data_source.h"
#include "fileio/output_file.h"

using namespace varnok;

namespace {

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool makeInput(const std::string& path, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<unsigned char> block(1 << 20);
  uint32_t x = 12345;
  for (auto& b : block) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  for (size_t done = 0; done < size; done += block.size()) {
    block[0] = static_cast<unsigned char>(done >> 20);
    std::fwrite(block.data(), 1, block.size(), f);
  }
  return std::fclose(f) == 0;
}

double engineCopy(const std::string& from, const std::string& to) {
  auto t0 = std::chrono::steady_clock::now();
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(from.c_str(), nullptr)) return -1;
  bool ok = false;
  OutputFile out(to.c_str(), 1, &ok, nullptr, nullptr);
  uint64_t n = 0;
  if (!ok || !src.copyToOutputPM(out, &n, nullptr, nullptr)) return -1;
  out.closeOutputFile();
  return seconds(t0);
}

double shutilCopy(const std::string& from, const std::string& to) {
  std::string cmd =
      "/usr/bin/python3 -c \"import shutil,time,sys; t=time.perf_counter(); "
      "shutil.copyfile(sys.argv[1], sys.argv[2]); print(time.perf_counter()-t)\" " +
      from + " " + to;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  double t = -1;
  if (std::fscanf(p, "%lf", &t) != 1) t = -1;
  pclose(p);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "/tmp";
  size_t size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  std::string in = std::string(dir) + "/vn_bench_in.bin";
  std::string out1 = std::string(dir) + "/vn_bench_engine.bin";
  std::string out2 = std::string(dir) + "/vn_bench_shutil.bin";
  if (!makeInput(in, size)) {
    std::fprintf(stderr, "cannot write %s\n", in.c_str());
    return 1;
  }
  double best1 = 1e9, best2 = 1e9;
  for (int round = 0; round < 3; ++round) {
    double a = engineCopy(in, out1);
    double b = shutilCopy(in, out2);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "copy failed\n");
      return 1;
    }
    best1 = std::min(best1, a);
    best2 = std::min(best2, b);
    unlink(out1.c_str());
    unlink(out2.c_str());
  }
  unlink(in.c_str());
  std::printf("file copy of %zu MiB (best of 3)\n", size >> 20);
  std::printf("  engine source->output: %.3f s (%.0f MiB/s)\n", best1, (size >> 20) / best1);
  std::printf("  shutil.copyfile:       %.3f s (%.0f MiB/s)\n", best2, (size >> 20) / best2);
  std::printf("  ratio engine/shutil:   %.2f\n", best1 / best2);
  return 0;
}
