// Copies a 1 GiB file through a file data source and a file output, and
// beside it with Python's shutil.copyfile, in the same run on the same file
// (page cache warm for both). Prints the times and the ratios of three roads:
// the plain copy (which may stay inside the kernel), the block road with a
// progress monitor attached (as every call with a progress event takes) and
// the block road with the running CRC-32 on (as the ZIP writer takes).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/progress_monitor.h"
#include "fileio/file_data_source.h"
#include "fileio/output_file.h"
#include "pair_timing.h"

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

enum class Road { Plain, Monitor, Crc };
const char* const kRoadNames[] = {"plain copy", "blocks, monitor", "blocks, CRC-32"};

double engineCopy(const std::string& from, const std::string& to, Road road) {
  auto t0 = std::chrono::steady_clock::now();
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(from.c_str(), nullptr)) return -1;
  src.computeCrc = road == Road::Crc;
  ProgressMonitor pm(nullptr, 0, 100, src.getFileSize64(nullptr));
  bool ok = false;
  OutputFile out(to.c_str(), 1, &ok, nullptr, nullptr);
  uint64_t n = 0;
  if (!ok || !src.copyToOutputPM(out, &n, road == Road::Monitor ? &pm : nullptr, nullptr))
    return -1;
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
  std::vector<double> tRoad[3], tShutil;
  for (int round = 0; round < 3; ++round) {
    for (int r = 0; r < 3; ++r) {
      double a = engineCopy(in, out1, static_cast<Road>(r));
      if (a < 0) {
        std::fprintf(stderr, "copy failed\n");
        return 1;
      }
      tRoad[r].push_back(a);
      unlink(out1.c_str());
    }
    double b = shutilCopy(in, out2);
    if (b < 0) {
      std::fprintf(stderr, "shutil copy failed\n");
      return 1;
    }
    tShutil.push_back(b);
    unlink(out2.c_str());
  }
  unlink(in.c_str());
  const double mib = static_cast<double>(size >> 20);
  const double shutil = benchutil::median(tShutil);
  std::printf("file copy of %zu MiB (median of 3 alternating rounds)\n", size >> 20);
  std::printf("  shutil.copyfile:           %.3f s (%5.0f MiB/s)\n", shutil, mib / shutil);
  for (int r = 0; r < 3; ++r) {
    const double t = benchutil::median(tRoad[r]);
    std::printf("  engine, %-16s   %.3f s (%5.0f MiB/s)  ratio ours/shutil %.2f\n", kRoadNames[r], t,
                mib / t, shutil / t);
  }
  return 0;
}
