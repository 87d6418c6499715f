// Reads arbitrary bytes as a gzip member, from memory and through a data
// source, and checks that both readers agree; then reads every member with
// the Gzip type's own reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compress/cls_gzip.h"
#include "compress/gzip_member.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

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
  ClsGzip* gz = ClsGzip::createNewCls();
  if (!gz) return 0;
  DataBuffer all;
  gz->UncompressMemory(in, all);
  gz->ExamineMemory(in);
  gz->decRefCount();
  return 0;
}
