// LZMA engine to engine beside liblzma (raw LZMA1, the same settings: a 16 MB
// dictionary, lc 3, lp 0, pb 2, normal mode, nice length 32, binary tree
// with 4 hash bytes and depth 32) on an 8 MB text corpus and an 8 MB binary
// corpus. Ours and liblzma alternate, three pairs for compression and five
// for decompression (both decoders read liblzma's stream); each line prints
// MB/s of uncompressed bytes from the median times, their ratio ours / liblzma (above 1 is
// faster) and the compressed sizes.
//   lzma_bench [text-file binary-file] [--quick]
// Without arguments the corpora are the first 8 MB of the Python library's
// sources and of the system's shared libraries; --quick takes 2 MB of each
// and at most three pairs per line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compress/lzma_encoder.h"
#include "compress/varnok_lzma.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "pair_timing.h"

#if VARNOK_HAVE_LZMA
#include <lzma.h>
#endif

using namespace varnok;
using Bytes = std::vector<unsigned char>;

namespace {

size_t corpusSize() { return benchutil::g_quick ? 2u << 20 : 8u << 20; }

Bytes readFile(const std::string& path, size_t limit = ~size_t(0)) {
  Bytes v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  unsigned char buf[65536];
  size_t n;
  while (v.size() < limit && (n = fread(buf, 1, sizeof buf, f)) > 0)
    v.insert(v.end(), buf, buf + n);
  fclose(f);
  if (v.size() > limit) v.resize(limit);
  return v;
}

// The first 8 MB of the matching files under a directory, in name order.
Bytes gather(const char* dir, const std::function<bool(const std::filesystem::path&)>& take) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && take(it->path()))
      files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  Bytes out;
  for (const std::string& f : files) {
    if (out.size() >= corpusSize()) break;
    Bytes b = readFile(f, corpusSize() - out.size());
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

void row(const char* what, size_t bytes, int pairs, const std::function<void()>& ours,
         const std::function<void()>& theirs, size_t oursSize, size_t theirSize) {
  benchutil::PairTimes t = benchutil::timePairs(pairs, ours, theirs);
  printf("%-16s ours %7.2f MB/s  liblzma %7.2f MB/s  ours/liblzma %5.2f  size %zu vs %zu\n", what,
         bytes / 1e6 / t.ours, bytes / 1e6 / t.theirs, t.ratio, oursSize, theirSize);
}

#if VARNOK_HAVE_LZMA
lzma_options_lzma lzmaOptions() {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 5);
  opt.dict_size = 1u << 24;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  opt.mode = LZMA_MODE_NORMAL;
  opt.nice_len = 32;
  opt.mf = LZMA_MF_BT4;
  opt.depth = 32;
  return opt;
}

bool lzmaRun(bool encode, const Bytes& in, Bytes& out, size_t outCap) {
  lzma_options_lzma opt = lzmaOptions();
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_ret r = encode ? lzma_raw_encoder(&s, filters) : lzma_raw_decoder(&s, filters);
  if (r != LZMA_OK) return false;
  out.resize(outCap);
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  r = lzma_code(&s, encode ? LZMA_FINISH : LZMA_RUN);
  out.resize(s.total_out);
  lzma_end(&s);
  return r == LZMA_STREAM_END || (!encode && r == LZMA_OK);
}
#endif

void benchCorpus(const char* name, const Bytes& in) {
  printf("== %s corpus, %zu bytes\n", name, in.size());
  LogNull log;
  DataBuffer ours;
  auto runOurs = [&] {
    ours.clear();
    _vnMemoryDataSource src;
    src.borrowData(in.data(), static_cast<uint32_t>(in.size()));
    OutputDataBuffer out(ours);
    VarnokLzma::encode(src, out, log);
  };
  runOurs();
#if VARNOK_HAVE_LZMA
  Bytes theirs;
  auto runLib = [&] { lzmaRun(true, in, theirs, in.size() + in.size() / 2 + 4096); };
  runLib();
  // Our size counts the five property bytes the raw liblzma stream lacks.
  row("compress", in.size(), 3, runOurs, runLib, ours.getSize() - 5, theirs.size());

  Bytes packed = {0x5D, 0x00, 0x00, 0x00, 0x01};
  packed.insert(packed.end(), theirs.begin(), theirs.end());
  DataBuffer back;
  bool okOurs = false;
  auto runOursD = [&] {
    back.clear();
    _vnMemoryDataSource src;
    src.borrowData(packed.data(), static_cast<uint32_t>(packed.size()));
    OutputDataBuffer out(back);
    _vnIoParams io(nullptr);
    okOurs = VarnokLzma::decode(out, src, in.size(), io, log);
  };
  Bytes libBack;
  auto runLibD = [&] { lzmaRun(false, theirs, libBack, in.size()); };
  row("decompress", in.size(), 5, runOursD, runLibD, theirs.size(), theirs.size());
  if (!okOurs || back.getSize() != in.size() || memcmp(back.getData(), in.data(), in.size()) != 0)
    printf("ERROR: our decoder did not give the corpus back\n");
  Bytes check;
  Bytes oursRaw(ours.getData() + 5, ours.getData() + ours.getSize());
  if (!lzmaRun(false, oursRaw, check, in.size()) || check != in)
    printf("ERROR: liblzma did not decode our stream back\n");
#else
  printf("compress ours only: %zu bytes (liblzma not found)\n",
         static_cast<size_t>(ours.getSize()));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  Bytes text = argc > 1 ? readFile(argv[1], corpusSize())
                        : gather("/usr/lib/python3.11", [](const std::filesystem::path& p) {
                            return p.extension() == ".py";
                          });
  Bytes bin = argc > 2 ? readFile(argv[2], corpusSize())
                       : gather("/usr/lib/x86_64-linux-gnu", [](const std::filesystem::path& p) {
                           return p.string().find(".so") != std::string::npos;
                         });
  if (text.empty() || bin.empty()) {
    fprintf(stderr, "usage: lzma_bench text-file binary-file\n");
    return 1;
  }
  benchCorpus("text", text);
  benchCorpus("binary", bin);
  return 0;
}
