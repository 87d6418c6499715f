// Deflate, inflate, bzip2 and PPMd engine to engine beside zlib, libdeflate and
// libbz2 on the same inputs: a text corpus and a binary one. Each line runs
// ours and the anchor alternately, five pairs, and prints the MB/s of both
// (of uncompressed bytes) from the median times, their ratio ours / anchor (above 1 is
// faster) and the compressed sizes. A third corpus, the text repeated to 4 MiB,
// has bzip2 compression rows at block sizes 3 and 9.
//   compress_bench [text-file binary-file] [--quick]
// --quick runs three pairs per line and cuts the binary corpus to 2 MiB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compress/bzip2_stream.h"
#include "compress/ppmd_driver.h"
#include "compress/varnok_bzip2.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "pair_timing.h"

#if VARNOK_HAVE_ZLIB
#include <zlib.h>
#endif
#if VARNOK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if VARNOK_HAVE_BZIP2
#include <bzlib.h>
#endif

using namespace varnok;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes readFile(const char* path) {
  Bytes v;
  FILE* f = fopen(path, "rb");
  if (!f) return v;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

void row(const char* what, const char* anchor, size_t bytes, const std::function<void()>& ours,
         const std::function<void()>& theirs, size_t oursSize, size_t theirSize) {
  benchutil::PairTimes t = benchutil::timePairs(5, ours, theirs);
  printf("%-22s vs %-10s ours %8.1f MB/s  %-10s %8.1f MB/s  ours/anchor %5.2f  size %zu vs %zu\n",
         what, anchor, bytes / 1e6 / t.ours, anchor, bytes / 1e6 / t.theirs, t.ratio, oursSize,
         theirSize);
}


#if VARNOK_HAVE_BZIP2
// libbz2 one-shot calls over the bench's buffers; the compressed size.
unsigned int bz2Compress(const Bytes& in, int level, Bytes& out) {
  unsigned int n = static_cast<unsigned int>(out.size());
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                           reinterpret_cast<char*>(const_cast<unsigned char*>(in.data())),
                           static_cast<unsigned int>(in.size()), level, 0, 30);
  return n;
}

void bz2Decompress(Bytes& packed, unsigned int size, Bytes& out) {
  unsigned int n = static_cast<unsigned int>(out.size());
  BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                             reinterpret_cast<char*>(packed.data()), size, 0, 0);
}

// Runs fn k times: one timing of a call of a few milliseconds is mostly the
// machine's noise, so small inputs are timed over about 1 MiB of calls.
std::function<void()> repeated(int k, std::function<void()> fn) {
  return [k, fn] {
    for (int i = 0; i < k; ++i) fn();
  };
}

// The bzip2 rows of a corpus: compression at level 3 and decompression of
// libbz2's stream, through VarnokBzip2.
void benchBzip2(const Bytes& in, const DataBuffer& src) {
  LogNull log;
  const int k = static_cast<int>(std::max<size_t>(1, (1u << 20) / std::max<size_t>(in.size(), 1)));
  DataBuffer ours;
  auto runOurs = [&] {
    ours.clear();
    VarnokBzip2 codec;
    codec.compressDb(src, ours, log, nullptr);
  };
  runOurs();
  Bytes b(in.size() + in.size() / 99 + 1024);
  unsigned int bSize = 0;
  auto runLib = [&] { bSize = bz2Compress(in, 3, b); };
  runLib();
  row("bzip2 compress L3", "libbz2", in.size() * k, repeated(k, runOurs), repeated(k, runLib),
      ours.getSize(), bSize);
  DataBuffer packed;
  packed.append(b.data(), bSize);
  Bytes back(in.size() + 64);
  DataBuffer out;
  auto runOursD = [&] {
    out.clear();
    VarnokBzip2 codec;
    codec.decompressDb(packed, out, log, nullptr);
  };
  auto runLibD = [&] { bz2Decompress(b, bSize, back); };
  row("bzip2 decompress", "libbz2", in.size() * k, repeated(k, runOursD), repeated(k, runLibD),
      bSize, bSize);
}
#endif

#if VARNOK_HAVE_ZLIB
// Inflate alone with timings long enough for a small corpus: each decodes the
// stream enough times to take about 20 ms, ours and the anchor alternately,
// 21 pairs (5 with --quick); rows for the median times and for the best ones,
// which on a loaded machine are the steadier figure.
void inflateTimingRows(const Bytes& in) {
  // The level-6 zlib stream less its 2-byte header and 4-byte trailer: the
  // raw deflate data every side decodes.
  uLongf zlibSize = compressBound(static_cast<uLong>(in.size()));
  Bytes zlibStream(zlibSize);
  compress2(zlibStream.data(), &zlibSize, in.data(), static_cast<uLong>(in.size()), 6);
  const Bytes z(zlibStream.begin() + 2, zlibStream.begin() + (zlibSize - 4));
  const size_t zSize = z.size();
  LogNull log;
  DataBuffer packed;
  packed.append(z.data(), static_cast<uint32_t>(zSize));
  DataBuffer out;
  auto ours = [&] {
    out.clear();
    _vnIoParams io(nullptr);
    VarnokDeflate::inflateDb(false, packed, out, false, io, 0, log);
  };
  Bytes back(in.size() + 64);
  auto zlibSide = [&] {
    z_stream t{};
    inflateInit2(&t, -15);
    t.next_in = const_cast<unsigned char*>(z.data());
    t.avail_in = static_cast<uInt>(zSize);
    t.next_out = back.data();
    t.avail_out = static_cast<uInt>(back.size());
    inflate(&t, Z_FINISH);
    inflateEnd(&t);
  };
  auto timeReps = [](const std::function<void()>& fn, int reps) {
    return benchutil::seconds([&] {
             for (int i = 0; i < reps; ++i) fn();
           }) /
           reps;
  };
  auto rows = [&](const char* anchor, const std::function<void()>& theirs) {
    const int reps = std::max(1, static_cast<int>(0.02 / std::max(timeReps(ours, 1), 1e-7)));
    const int pairs = benchutil::g_quick ? 5 : 21;
    std::vector<double> a, b;
    for (int i = 0; i < pairs; ++i) {
      a.push_back(timeReps(ours, reps));
      b.push_back(timeReps(theirs, reps));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (int best = 0; best < 2; ++best) {
      const double o = best ? a[0] : a[pairs / 2], t = best ? b[0] : b[pairs / 2];
      char what[32];
      snprintf(what, sizeof what, "inflate, %s of %d", best ? "best" : "median", pairs);
      printf(
          "%-22s vs %-10s ours %8.1f MB/s  %-10s %8.1f MB/s  ours/anchor %5.2f  size %zu vs %zu\n",
          what, anchor, in.size() / 1e6 / o, anchor, in.size() / 1e6 / t, t / o, zSize, zSize);
    }
  };
#if VARNOK_HAVE_LIBDEFLATE
  libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
  rows("libdeflate", [&] {
    size_t got = 0;
    libdeflate_deflate_decompress(dd, z.data(), zSize, back.data(), back.size(), &got);
  });
  libdeflate_free_decompressor(dd);
#endif
  rows("zlib", zlibSide);
}
#endif

void benchCorpus(const char* name, const Bytes& in) {
  printf("== %s corpus, %zu bytes\n", name, in.size());
  LogNull log;
  DataBuffer src;
  src.append(in.data(), static_cast<uint32_t>(in.size()));
  for (int level : {1, 6, 9}) {
    DataBuffer ours;
    auto runOurs = [&] {
      ours.clear();
      VarnokDeflate::deflateDb(false, src, ours, level, nullptr, log);
    };
    runOurs();
    std::string label = "deflate L" + std::to_string(level);
#if VARNOK_HAVE_ZLIB
    Bytes z(compressBound(static_cast<uLong>(in.size())) + 64);
    size_t zSize = 0;
    auto runZlib = [&] {
      z_stream s{};
      deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      s.next_in = const_cast<unsigned char*>(in.data());
      s.avail_in = static_cast<uInt>(in.size());
      s.next_out = z.data();
      s.avail_out = static_cast<uInt>(z.size());
      deflate(&s, Z_FINISH);
      zSize = s.total_out;
      deflateEnd(&s);
    };
    runZlib();
    row(label.c_str(), "zlib", in.size(), runOurs, runZlib, ours.getSize(), zSize);
#endif
#if VARNOK_HAVE_LIBDEFLATE
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes d(libdeflate_deflate_compress_bound(c, in.size()));
    size_t dSize = 0;
    auto runLd = [&] {
      dSize = libdeflate_deflate_compress(c, in.data(), in.size(), d.data(), d.size());
    };
    runLd();
    row(label.c_str(), "libdeflate", in.size(), runOurs, runLd, ours.getSize(), dSize);
    libdeflate_free_compressor(c);
#endif
  }
#if VARNOK_HAVE_ZLIB
  {
    // Every inflater decodes the same zlib-made level-6 stream.
    Bytes z(compressBound(static_cast<uLong>(in.size())) + 64);
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = const_cast<unsigned char*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = z.data();
    s.avail_out = static_cast<uInt>(z.size());
    deflate(&s, Z_FINISH);
    size_t zSize = s.total_out;
    deflateEnd(&s);
    DataBuffer packed;
    packed.append(z.data(), static_cast<uint32_t>(zSize));
    Bytes back(in.size() + 64);
    // Every decoder writes into an output buffer that it reuses.
    DataBuffer out;
    auto runOurs = [&] {
      out.clear();
      _vnIoParams io(nullptr);
      VarnokDeflate::inflateDb(false, packed, out, false, io, 0, log);
    };
    auto runZlib = [&] {
      z_stream t{};
      inflateInit2(&t, -15);
      t.next_in = z.data();
      t.avail_in = static_cast<uInt>(zSize);
      t.next_out = back.data();
      t.avail_out = static_cast<uInt>(back.size());
      inflate(&t, Z_FINISH);
      inflateEnd(&t);
    };
    row("inflate", "zlib", in.size(), runOurs, runZlib, zSize, zSize);
#if VARNOK_HAVE_LIBDEFLATE
    libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
    auto runLd = [&] {
      size_t got = 0;
      libdeflate_deflate_decompress(dd, z.data(), zSize, back.data(), back.size(), &got);
    };
    row("inflate", "libdeflate", in.size(), runOurs, runLd, zSize, zSize);
    libdeflate_free_decompressor(dd);
#endif
  }
#endif
#if VARNOK_HAVE_BZIP2
  benchBzip2(in, src);
  {
    // No PPMd library to compare with: libbz2 at level 9 stands beside it as context.
    _vnIoParams io(nullptr);
    PpmdDriver codec;
    DataBuffer ours;
    auto runOurs = [&] {
      ours.clear();
      codec.compressDb(src, ours, io, log);
    };
    runOurs();
    Bytes b(in.size() + in.size() / 99 + 1024);
    unsigned int bSize = 0;
    auto runLib = [&] { bSize = bz2Compress(in, 9, b); };
    runLib();
    row("ppmd compress", "libbz2 L9", in.size(), runOurs, runLib, ours.getSize(), bSize);
    DataBuffer out;
    auto runOursD = [&] {
      out.clear();
      codec.decompressDb(ours, out, io, log);
    };
    Bytes back(in.size() + 64);
    auto runLibD = [&] { bz2Decompress(b, bSize, back); };
    row("ppmd decompress", "libbz2 L9", in.size(), runOursD, runLibD, ours.getSize(), bSize);
  }
#endif
}

#if VARNOK_HAVE_BZIP2
// bzip2 compression of the text corpus repeated until it fills 4 MiB (1 MiB
// with --quick): long repeats, the block sort's hard case, at block sizes 3
// and 9, through the stream engine.
void benchBzip2Repetitive(const Bytes& text) {
  const size_t want = benchutil::g_quick ? (1u << 20) : (4u << 20);
  Bytes in;
  while (in.size() < want) in.insert(in.end(), text.begin(), text.end());
  printf("== repetitive corpus, %zu bytes\n", in.size());
  for (int level : {3, 9}) {
    Bytes ours(in.size() + in.size() / 50 + 1024);
    size_t oursSize = 0;
    auto runOurs = [&] {
      Bzip2Stream s;
      bzip2::encoderInit(s, level, VarnokBzip2::kWorkFactor);
      s.nextIn = in.data();
      s.availIn = static_cast<uint32_t>(in.size());
      s.nextOut = ours.data();
      s.availOut = static_cast<uint32_t>(ours.size());
      while (bzip2::encoderStep(s, true) == bzip2::kFinishOk) {
      }
      oursSize = ours.size() - s.availOut;
      bzip2::encoderEnd(s);
    };
    runOurs();
    Bytes b(ours.size());
    unsigned int bSize = 0;
    auto runLib = [&] { bSize = bz2Compress(in, level, b); };
    runLib();
    std::string label = "bzip2 compress L" + std::to_string(level);
    row(label.c_str(), "libbz2", in.size(), runOurs, runLib, oursSize, bSize);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  Bytes text = readFile(argc > 1 ? argv[1] : "/usr/share/common-licenses/GPL-3");
  Bytes bin = readFile(argc > 2 ? argv[2] : "/usr/bin/python3");
  if (text.empty() || bin.empty()) {
    fprintf(stderr, "usage: compress_bench text-file binary-file\n");
    return 1;
  }
  if (benchutil::g_quick && bin.size() > (2u << 20)) bin.resize(2u << 20);
  benchCorpus("text", text);
#if VARNOK_HAVE_ZLIB
  inflateTimingRows(text);
#endif
  benchCorpus("binary", bin);
#if VARNOK_HAVE_ZLIB
  inflateTimingRows(bin);
#endif
#if VARNOK_HAVE_BZIP2
  benchBzip2Repetitive(text);
#endif
  return 0;
}
