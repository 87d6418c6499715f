// Encodes and decodes 64 MiB with base64, hex and quoted-printable through
// the library's buffer functions, and the same work with Python's binascii in
// a child process, the two alternating over three rounds; prints the speeds of
// the median runs and their ratios.
//
// Usage: codings_bench [MiB]   (default 64)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "pair_timing.h"
#include "text/content_coding.h"

using namespace varnok;

namespace {

using benchutil::seconds;

constexpr int kRounds = 3;

// Random bytes, and mail-like text (mostly printable lines, some 8-bit).
std::string makeData(size_t n, bool text) {
  // The fixed seed gives the same bytes on every run, so figures from separate runs refer to equal
  // input.
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  if (!text) {
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }
  const char* words[] = {"the ",         "quick ",   "brown ", "fox ",
                         "caf\xc3\xa9 ", "=equals ", "tab\t",  "x "};
  size_t i = 0, col = 0;
  while (i < n) {
    const char* w = words[rng() % 8];
    // Copying stops at n even in the middle of a word, so the result has exactly the size asked
    // for.
    for (const char* p = w; *p && i < n; ++p, ++i, ++col) s[i] = *p;
    // A line is broken only after a whole word and only if both CR and LF still fit. The longest
    // word has 8 bytes, so a broken line holds 61 to 68 bytes before its CRLF.
    if (col > 60 && i + 2 <= n) {
      s[i++] = '\r';
      s[i++] = '\n';
      col = 0;
    }
  }
  return s;
}

// Seconds taken, not speeds; main turns them into MB/s after picking the medians.
struct Result {
  double enc, dec;
};

// Runs one codec both ways: the encoder fills text, and the decoder reads that same text back into
// bytes, so the order matters. The buffers are new on each call, and the round-trip check comes
// after both timings.
Result ours(const std::string& data, const char* codec) {
  const auto n = static_cast<uint32_t>(data.size());
  StringBuffer text;
  DataBuffer bytes;
  std::string name = codec;
  Result r{};
  if (name == "base64") {
    r.enc = seconds([&] {
      text.clear();
      encodeBase64NoCrLf(data.data(), n, text);
    });
    r.dec = seconds([&] { decodeBase64(text.getString(), text.length(), bytes); });
  } else if (name == "hex") {
    r.enc = seconds([&] {
      text.clear();
      appendHexBytes(data.data(), n, false, text);
    });
    r.dec = seconds([&] {
      bytes.clear();
      hexDecodeAppend(text.getString(), text.length(), bytes);
    });
  } else {
    ContentCoding cc;
    r.enc = seconds([&] {
      text.clear();
      cc.encodeQuotedPrintable(data.data(), n, text);
    });
    r.dec = seconds([&] {
      bytes.clear();
      cc.decodeQuotedPrintable(text.getString(), text.length(), bytes);
    });
  }
  // The size is tested first, so the n-byte string is built only when the buffer really holds n
  // bytes. A mismatch prints a warning, and the times are still used.
  if (bytes.getSize() != n ||
      std::string(reinterpret_cast<const char*>(bytes.getData()), n) != data)
    std::printf("  warning: %s round trip differs\n", codec);
  return r;
}

// Times binascii once on each codec, on the same bytes (read from a file).
std::string pythonTimes(const std::string& path) {
  // Each encoder's result is the input of the decoder after it. The six times are printed as
  // encode, decode for base64, hex and quoted-printable, the order main relies on.
  std::string prog =
      "import binascii, time\n"
      "d = open('" +
      path +
      "', 'rb').read()\n"
      "def once(f):\n  t = time.perf_counter(); r = f()\n  return time.perf_counter() - t, r\n"
      "te, e = once(lambda: binascii.b2a_base64(d, newline=False))\n"
      "td, _ = once(lambda: binascii.a2b_base64(e))\n"
      "he, h = once(lambda: binascii.hexlify(d))\n"
      "hd, _ = once(lambda: binascii.unhexlify(h))\n"
      "qe, q = once(lambda: binascii.b2a_qp(d))\n"
      "qd, _ = once(lambda: binascii.a2b_qp(q))\n"
      "print(te, td, he, hd, qe, qd)\n";
  // The quoted here-document marker keeps the shell from expanding anything in the program. The
  // program must end in a newline, or the closing marker would not stand on its own line.
  std::string cmd = "/usr/bin/python3 -c \"$(cat <<'PYEOF'\n" + prog + "PYEOF\n)\"";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t n = mib << 20;
  for (bool text : {false, true}) {
    std::string data = makeData(n, text);
    std::string path = "/tmp/codings_bench_" + std::to_string(getpid()) + ".bin";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // child opens it.
    std::ofstream(path, std::ios::binary) << data;
    std::printf("%zu MiB of %s data (MB/s of input bytes; ratio = ours / binascii)\n", mib,
                text ? "mail-like text" : "random");
    const char* codecs[] = {"base64", "hex", "quoted-printable"};
    std::vector<double> mineEnc[3], mineDec[3], theirs[6];
    for (int round = 0; round < kRounds; ++round) {
      for (int c = 0; c < 3; ++c) {
        Result r = ours(data, codecs[c]);
        mineEnc[c].push_back(r.enc);
        mineDec[c].push_back(r.dec);
      }
      std::istringstream py(pythonTimes(path));
      for (auto& t : theirs) {
        // A number the child did not deliver counts as 0, which keeps the six series equally long.
        double v = 0;
        py >> v;
        t.push_back(v);
      }
    }
    // Every round's child reads the file again, so it can go only after the last round.
    std::remove(path.c_str());
    double pt[6];
    for (int k = 0; k < 6; ++k) pt[k] = benchutil::median(theirs[k]);
    for (int c = 0; c < 3; ++c) {
      const Result r{benchutil::median(mineEnc[c]), benchutil::median(mineDec[c])};
      // Decimal megabytes: 64 MiB are 67.1 MB. Codec c finds its Python times at 2 * c and 2 * c +
      // 1, so quoted-printable uses 4 and 5. The factor is their time over ours: 0.06 s against
      // 0.02 s prints x3.0.
      double mb = n / 1e6;
      std::printf("  %-17s encode %7.0f vs %6.0f (x%.1f)   decode %7.0f vs %6.0f (x%.1f)\n",
                  codecs[c], mb / r.enc, mb / pt[2 * c], pt[2 * c] / r.enc, mb / r.dec,
                  mb / pt[2 * c + 1], pt[2 * c + 1] / r.dec);
    }
  }
  return 0;
}
