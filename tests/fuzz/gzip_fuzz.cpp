// Reads arbitrary bytes as a gzip member, from memory, through a data
// source and through one that cannot move back (a pipe, in small pieces),
// and checks that the readers agree; then reads every member with the Gzip
// type's own reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress/cls_gzip.h"
#include "compress/gzip_member.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

namespace {

// Delivers the bytes a few at a time and never seeks, as a pipe does.
class PipeSource : public _vnDataSource {
 public:
  PipeSource(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams&,
                   uint32_t, LogBase*) override {
    size_t k = m_n - m_pos;
    const size_t piece = 1 + (m_pos * 7 + 3) % 61;
    if (k > piece) k = piece;
    if (k > n) k = n;
    memcpy(buf, m_p + m_pos, k);
    m_pos += k;
    if (numRead) *numRead = static_cast<uint32_t>(k);
    if (endOfStream) *endOfStream = m_pos == m_n;
    return true;
  }
  bool _endOfStream() override { return m_pos == m_n; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  DataBuffer in, out1, out2;
  in.append(data, static_cast<uint32_t>(size));
  bool ok1 = unGzipDb(in, out1, log, nullptr);
  _vnMemoryDataSource src;
  src.borrowData(data, static_cast<uint32_t>(size));
  OutputDataBuffer sink(out2);
  _vnIoParams io(nullptr);
  bool ok2 = unGzipSource(src, sink, io, log, 0);
  // The in-memory reader refuses, before decoding, input whose last four
  // bytes declare more than a buffer can hold; the streaming reader has no
  // such limit. Only where that check passes must the two agree.
  const bool fits = gzipSizeFitsInMemory(in, 0, log);
  if (fits && (ok1 != ok2 || (ok1 && !out1.equals(out2)))) abort();
  if (!fits && ok1) abort();
  // A pipe gives back nothing read past the member: what it accepts, the
  // seeking reader accepts with the same bytes.
  DataBuffer out3;
  OutputDataBuffer pipeSink(out3);
  PipeSource pipe(data, size);
  if (unGzipSource(pipe, pipeSink, io, log, 0) && (!ok2 || !out3.equals(out2))) abort();
  ClsGzip* gz = ClsGzip::createNewCls();
  if (!gz) return 0;
  DataBuffer all;
  gz->UncompressMemory(in, all);
  gz->ExamineMemory(in);
  gz->decRefCount();
  return 0;
}
