// Decodes arbitrary bytes as LZMA properties and stream, with a known or an
// unknown size, and checks that a second run in a different output agrees;
// also compresses the input with a small dictionary and checks it decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress/lzma_encoder.h"
#include "compress/varnok_lzma.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fuzz_util.h"

using namespace varnok;

namespace {

// Counts what it is given and keeps nothing.
class CountingOutput : public _vnOutput {
 public:
  bool _writeRaw(const unsigned char* /*data*/, uint32_t n, _vnIoParams& /*io*/,
                 LogBase* /*log*/) override {
    count += n;
    return true;
  }
  uint64_t count = 0;
};

bool decode(const uint8_t* p, uint32_t n, uint64_t known, _vnOutput& out) {
  _vnMemoryDataSource src;
  src.borrowData(p, n);
  LogNull log;
  _vnIoParams io(nullptr);
  return VarnokLzma::decode(out, src, known, io, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint8_t mode = in.take();
  uint64_t known = VarnokLzma::kUnknownSize;
  if (mode & 1) known = (static_cast<uint64_t>(in.take()) << 8 | in.take()) * (1 + (mode >> 4));

  CountingOutput counter;
  bool ok1 = decode(in.data(), in.size(), known, counter);
  if (known != VarnokLzma::kUnknownSize && counter.count > known) fuzz::fail("past known size");
  if (ok1 && known != VarnokLzma::kUnknownSize && counter.count != known)
    fuzz::fail("success short of the known size");
  if (counter.count < (1u << 22)) {
    DataBuffer db;
    OutputDataBuffer out(db);
    bool ok2 = decode(in.data(), in.size(), known, out);
    if (ok1 != ok2 || db.getSize() != counter.count) fuzz::fail("runs disagree");
  }

  if (size <= 4096) {
    // The input three times, the last copy changed, so that the smallest
    // dictionary's tree wraps its circle inside one run.
    DataBuffer plain;
    plain.append(data, static_cast<uint32_t>(size));
    plain.append(data, static_cast<uint32_t>(size));
    for (size_t i = 0; i < size; ++i)
      plain.appendChar(static_cast<unsigned char>(data[i] ^ (i & 0x5A)));
    LzmaEncoder::Settings s;
    s.dictSize = (mode & 4) ? 1u << 12 : 1u << 16;
    s.lc = mode % 5;
    s.pb = (mode >> 3) % 5;
    LzmaEncoder enc(s);
    _vnMemoryDataSource src;
    src.borrowData(plain.getData(), plain.getSize());
    DataBuffer packed, back;
    OutputDataBuffer packOut(packed);
    if (enc.encode(src, packOut) != 0) fuzz::fail("encode");
    OutputDataBuffer backOut(back);
    if (!decode(packed.getData(), packed.getSize(), plain.getSize(), backOut))
      fuzz::fail("decode own");
    if (!back.equals(plain)) fuzz::fail("round trip");
  }
  return 0;
}
