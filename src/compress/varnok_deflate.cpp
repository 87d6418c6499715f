/*
 * Compresses and expands deflate data, raw or zlib-wrapped, in one call or piece by piece.
 * One-shot calls keep their coder in a local; piecewise calls keep it in m_deflater or m_inflater
 * from begin to end. Compression steps a ZeeStream over a bounded output area until input and
 * pending output are gone, then writes the final block, and the zlib paths add header and Adler-32
 * around it. Decompression succeeds only when the final block was reached, and compares checksums
 * after that; for gzip, bytes behind the deflate data are saved for that check.
 */
#include "compress/varnok_deflate.h"

#include <algorithm>
#include <cstring>

#include "compress/inflate_state.h"
#include "compress/zee_stream.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"

namespace varnok {

namespace {

constexpr uint32_t kWorkSize = 60000;
constexpr uint32_t kSourceChunk = 32768;
constexpr uint32_t kReadTimeoutMs = 30000;
const unsigned char kZlibHeader[2] = {0x78, 0x9c};

void appendAdlerBytes(DataBuffer& out, uint32_t adler) {
  out.appendUint32Be(adler);
}

bool writeAdler(_vnOutput& out, uint32_t adler, _vnIoParams& io, LogBase& log) {
  // Most significant byte first, matching appendAdlerBytes: 0x01020304 goes out as 01 02 03 04.
  unsigned char b[4] = {static_cast<unsigned char>(adler >> 24),
                        static_cast<unsigned char>(adler >> 16),
                        static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  return out.writeBytes(b, 4, io, &log);
}

// Call after endReached has passed: the received value comes behind the final block, so before
// that there is nothing to compare.
bool compareAdler(const InflateState& st, LogBase& log) {
  if (st.outputAdler() == st.receivedAdler()) return true;
  log.logError("Computed and received Adler checksums do NOT match.");
  return false;
}

// Data cut short decodes what it holds but is not a whole stream.
bool endReached(const InflateState& st, LogBase& log) {
  if (st.isDone()) return true;
  log.logError("The deflate data ends before its final block.");
  return false;
}

}  // namespace

// A constructor cannot return a failure, so a missing buffer is left null with size 0, and ready()
// reports it when a compression stream is begun.
VarnokDeflate::VarnokDeflate() {
  m_work.reset(new (std::nothrow) unsigned char[kWorkSize]);
  m_workSize = m_work ? kWorkSize : 0;
}

VarnokDeflate::~VarnokDeflate() = default;

// ---------------------------------------------------------------------------
// One-shot compression

bool VarnokDeflate::deflateFromSource(bool zlibWrap, _vnDataSource& src, _vnOutput& out, int level,
                                      _vnIoParams& io, LogBase& log) {
  // Works in two phases: the first loop feeds input without finishing, the second finishes without
  // input. An empty source skips the first and still gets its closing block.
  LogContextExitor ctx(log, "deflateFromSource", log.verbose());
  ZeeStream strm;
  if (!strm.initDeflater(level, zlibWrap)) {
    log.logError("Failed to initialize the deflater.");
    return false;
  }
  std::unique_ptr<unsigned char[]> inBuf(new (std::nothrow) unsigned char[kSourceChunk + 4]);
  std::unique_ptr<unsigned char[]> outBuf(new (std::nothrow) unsigned char[kSourceChunk + 4]);
  if (!inBuf || !outBuf) {
    log.logError("Failed to allocated deflate buffer");
    return false;
  }
  if (zlibWrap && !out.writeBytes(kZlibHeader, 2, io, &log)) return false;
  uint32_t n = 0;
  bool end = false;
  if (!src.readSource(inBuf.get(), kSourceChunk, &n, &end, io, kReadTimeoutMs, &log)) {
    log.logError("Failed to read 1st chunk for deflate");
    return false;
  }
  bool finished = false;
  while (n > 0) {
    strm.nextIn = inBuf.get();
    strm.availIn = n;
    // One chunk can fill the output area several times. The step repeats until the chunk is taken
    // and nothing is pending; reading on earlier would overwrite input the stream still points to.
    do {
      strm.nextOut = outBuf.get();
      strm.availOut = kSourceChunk;
      strm.deflateStep(false, finished);
      uint32_t produced = kSourceChunk - strm.availOut;
      if (produced && !out.writeBytes(outBuf.get(), produced, io, &log)) {
        log.logError("Failed to write compressed data to output file.");
        return false;
      }
      if (io.checkAbort(&log)) {
        log.logInfo("Deflate file aborted by application");
        return false;
      }
    } while (strm.availIn > 0 || strm.hasPendingOutput());
    // `end` can arrive together with the last bytes, so it is tested after they are compressed. A
    // read of 0 bytes ends the loop as well.
    if (end) break;
    if (!src.readSource(inBuf.get(), kSourceChunk, &n, &end, io, kReadTimeoutMs, &log)) {
      log.logError("Failed to read Nth chunk for file deflate");
      return false;
    }
  }
  strm.nextIn = inBuf.get();
  strm.availIn = 0;
  while (!finished) {
    strm.nextOut = outBuf.get();
    strm.availOut = kSourceChunk;
    if (!strm.deflateStep(true, finished)) break;
    uint32_t produced = kSourceChunk - strm.availOut;
    if (produced && !out.writeBytes(outBuf.get(), produced, io, &log)) {
      log.logError("Failed to write compressed data to output. (2)");
      return false;
    }
    if (io.checkAbort(&log)) {
      log.logInfo("Deflate file aborted by application (2)");
      return false;
    }
  }
  // The Adler-32 covers the plain input and belongs behind the final block, so it is written last.
  if (zlibWrap && !writeAdler(out, strm.adler, io, log)) {
    log.logError("Failed to write adler checksum.");
    return false;
  }
  return true;
}

bool VarnokDeflate::deflateDb(bool zlibWrap, const DataBuffer& in, DataBuffer& out, int level,
                              ProgressMonitor* pm, LogBase& log) {
  LogContextExitor ctx(log, "deflateFromSource", log.verbose());
  ZeeStream strm;
  if (!strm.initDeflater(level, zlibWrap)) {
    log.logError("Failed to initialize the deflater.");
    return false;
  }
  if (zlibWrap && !out.append(kZlibHeader, 2)) return false;
  _vnIoParams io(pm);
  strm.nextIn = in.getData();
  strm.availIn = in.getSize();
  // The output goes straight into the buffer, grown as it fills.
  uint32_t guess = in.getSize() / 2 + 1024;
  bool finished = false;
  while (!finished) {
    // getAppendPtr provides room behind the present content, and addToSize then counts in just the
    // bytes written, so `out` keeps what it held and its size never includes unused room.
    unsigned char* p = out.getAppendPtr(guess);
    if (!p) {
      log.logError("Failed to allocated deflate buffer");
      return false;
    }
    strm.nextOut = p;
    strm.availOut = guess;
    // Finishing starts on the step after the input has been taken whole, or at once when the input
    // is empty.
    bool ok = strm.deflateStep(strm.availIn == 0, finished);
    out.addToSize(guess - strm.availOut);
    if (!ok && !finished && strm.availIn == 0 && !strm.hasPendingOutput()) break;
    if (io.checkAbort(&log)) {
      log.logInfo("Deflate file aborted by application");
      return false;
    }
    // Doubling keeps the number of steps low: 1000 input bytes ask for areas of 1524, 3048, then
    // 6096. Growth stops once an area reaches 16 MiB.
    if (guess < (1u << 24)) guess *= 2;
  }
  if (zlibWrap) appendAdlerBytes(out, strm.adler);
  return true;
}

bool VarnokDeflate::deflateFile(bool zlibWrap, XString& srcPath, XString& dstPath, int level,
                                ProgressMonitor* pm, LogBase& log) {
  LogContextExitor ctx(log, "deflateFile");
  _vnFileDataSource src;
  if (!src.openDataSourceFile(srcPath, &log)) return false;
  // Created only after the source has opened, so a missing input fails before the destination is
  // touched.
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(dstPath.getUtf8(), &log));
  if (!out) return false;
  _vnIoParams io(pm);
  return out->commitOutputFile(deflateFromSource(zlibWrap, src, *out, level, io, log), &log);
}

// ---------------------------------------------------------------------------
// One-shot decompression

bool VarnokDeflate::inflateFromSource(bool zlibWrap, _vnDataSource& src, _vnOutput& out,
                                      bool deflate64, _vnIoParams& io, uint32_t readTimeoutMs,
                                      LogBase& log) {
  LogContextExitor ctx(log, "inflateFromSource");
  InflateState st;
  // A fresh InflateState expects the zlib wrapper, so raw data has to be announced before the
  // first byte is read; otherwise its start would be taken for a header.
  if (!zlibWrap) st.setRawDeflate();
  if (deflate64) st.setDeflate64();
  if (!st.inflateSource(src, kSourceChunk, out, io, readTimeoutMs, log)) {
    log.logError("Inflate from source failed.");
    return false;
  }
  // A true result from inflateSource does not prove the data was whole, so the final block is
  // checked separately. Raw deflate carries no checksum, which leaves the Adler-32 to the wrapped
  // form.
  if (!endReached(st, log)) return false;
  return !zlibWrap || compareAdler(st, log);
}

bool VarnokDeflate::inflateDb(bool zlibWrap, const DataBuffer& in, DataBuffer& out, bool deflate64,
                              _vnIoParams& /*io*/, uint32_t /*readTimeoutMs*/, LogBase& log) {
  LogContextExitor ctx(log, "inflateFromSource");
  InflateState st;
  if (!zlibWrap) st.setRawDeflate();
  if (deflate64) st.setDeflate64();
  // Room for a typical expansion up front saves regrowing the output.
  uint64_t guess = static_cast<uint64_t>(out.getSize()) + uint64_t{in.getSize()} * 8 + 1024;
  // The 64-bit sum cannot wrap for a large input. With an empty `out`, 1000 input bytes reserve
  // 9024; from 1 GiB up nothing is reserved and the output grows as it is decoded.
  if (guess < 0x40000000u) out.ensureBuffer(static_cast<uint32_t>(guess));
  uint32_t unconsumed = 0;
  if (!st.inflateIntoDb(in.getData(), in.getSize(), unconsumed, out, log)) {
    log.logError("inflateBlock failed.");
    log.logError("Inflate from source failed.");
    return false;
  }
  if (!endReached(st, log)) return false;
  return !zlibWrap || compareAdler(st, log);
}

bool VarnokDeflate::inflateFromSourcePM(bool zlibWrap, _vnDataSource& src, _vnOutput& out,
                                        bool deflate64, ProgressMonitor* pm, LogBase& log) {
  _vnIoParams io(pm);
  return inflateFromSource(zlibWrap, src, out, deflate64, io, 0, log);
}

bool VarnokDeflate::inflateDbPM(bool zlibWrap, const DataBuffer& in, DataBuffer& out,
                                bool deflate64, ProgressMonitor* pm, LogBase& log) {
  _vnIoParams io(pm);
  return inflateDb(zlibWrap, in, out, deflate64, io, 0, log);
}

bool VarnokDeflate::inflateFile(bool zlibWrap, XString& srcPath, XString& dstPath, bool deflate64,
                                ProgressMonitor* pm, LogBase& log) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(srcPath, &log)) return false;
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(dstPath.getUtf8(), &log));
  if (!out) return false;
  // A checksum error is found only after the output has been written, so commitOutputFile is
  // handed the outcome of the whole run, evaluated before it is entered.
  return out->commitOutputFile(inflateFromSourcePM(zlibWrap, src, *out, deflate64, pm, log), &log);
}

// ---------------------------------------------------------------------------
// Streaming compression

bool VarnokDeflate::ready(LogBase& log, bool needDeflater) {
  // Begin calls pass needDeflater = false because they create the stream; more and end calls pass
  // true, so a missing begin becomes a logged error instead of a null dereference.
  if (!m_work) {
    log.logError("No deflate buffer.");
    return false;
  }
  if (needDeflater && !m_deflater) {
    log.logError("Deflate not initialized.");
    return false;
  }
  return true;
}

// Replaces a stream that is still open. On failure m_deflater is left null, so later calls are
// refused by ready().
bool VarnokDeflate::newDeflater(bool computeAdler) {
  m_deflater.reset(new (std::nothrow) ZeeStream);
  if (m_deflater && m_deflater->initDeflater(level, computeAdler)) return true;
  m_deflater.reset();
  return false;
}

// Feeds one piece and drains the output it causes through m_work into `out`. On success without
// `finish` the input has been taken whole, so the caller's bytes need not outlive the call.
bool VarnokDeflate::runDeflater(const void* data, uint32_t n, bool finish, DataBuffer& out,
                                LogBase& log, ProgressMonitor* pm, const char* abortText) {
  ZeeStream& s = *m_deflater;
  s.nextIn = static_cast<const unsigned char*>(data);
  s.availIn = n;
  if (!finish && s.status == ZeeStream::kFinished && n > 0) {
    log.logError("Deflate stream already finished.");
    return false;
  }
  bool finished = false;
  for (;;) {
    s.nextOut = m_work.get();
    s.availOut = m_workSize;
    bool ok = s.deflateStep(finish, finished);
    if (!out.append(m_work.get(), m_workSize - s.availOut)) {
      log.logError("Failed to append compressed data.");
      return false;
    }
    if (pm && pm->abortCheck(log)) {
      log.logInfo(abortText);
      return false;
    }
    // A normal piece is done when its input is taken and nothing is pending. A finishing call has
    // no input from the start, so that test could end it too soon; it runs until `finished` is set
    // or a step returns false.
    if (finish ? finished || !ok : s.availIn == 0 && !s.hasPendingOutput()) return true;
  }
}

bool VarnokDeflate::beginCompress(const void* data, uint32_t n, DataBuffer& out, LogBase& log,
                                  ProgressMonitor* pm) {
  if (!ready(log, false)) return false;
  if (!newDeflater(false)) return false;
  // An empty first piece still opens the stream; output starts with the first data or the end
  // call.
  if (n == 0) return true;
  return runDeflater(data, n, false, out, log, pm, "Deflate aborted by application (1)");
}

bool VarnokDeflate::beginCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                                    ProgressMonitor* pm) {
  return beginCompress(in.getData(), in.getSize(), out, log, pm);
}

bool VarnokDeflate::moreCompress(const void* data, uint32_t n, DataBuffer& out, LogBase& log,
                                 ProgressMonitor* pm) {
  if (!ready(log, true)) return false;
  if (n == 0) return true;
  return runDeflater(data, n, false, out, log, pm, "Deflate aborted by application (2)");
}

bool VarnokDeflate::moreCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                                   ProgressMonitor* pm) {
  return moreCompress(in.getData(), in.getSize(), out, log, pm);
}

// Leaves m_deflater in place after the final block, because appendAdler still reads the checksum
// from it.
bool VarnokDeflate::endCompress(DataBuffer& out, LogBase& log, ProgressMonitor* pm) {
  if (!ready(log, true)) return false;
  return runDeflater(nullptr, 0, true, out, log, pm, "Deflate aborted by application (3)");
}

// Takes no input itself: the data follows in later calls, then endCompress and appendAdler close
// the stream in that order.
bool VarnokDeflate::beginZlibCompress(DataBuffer& out, LogBase& log) {
  if (!ready(log, false)) return false;
  m_deflater.reset();
  out.append(kZlibHeader, 2);
  return newDeflater(true);
}

// Unlike moreCompress, goes through compressFullFlush and passes `forceStored` on each round. An
// empty piece returns before any flush and adds no bytes.
bool VarnokDeflate::compressFlushChunk(const DataBuffer& in, bool forceStored, DataBuffer& out,
                                       LogBase& log, ProgressMonitor* pm) {
  if (!ready(log, true)) return false;
  if (in.getSize() == 0) return true;
  ZeeStream& s = *m_deflater;
  s.nextIn = in.getData();
  s.availIn = in.getSize();
  do {
    s.nextOut = m_work.get();
    s.availOut = m_workSize;
    if (!s.compressFullFlush(forceStored, log)) return false;
    if (!out.append(m_work.get(), m_workSize - s.availOut)) {
      log.logError("Failed to append compressed data.");
      return false;
    }
    // The monitor is asked only while work remains, so a piece that is already complete is not
    // reported as aborted.
    if ((s.availIn > 0 || s.hasPendingOutput()) && pm && pm->abortCheck(log)) {
      log.logInfo("Deflate aborted by application (2)");
      return false;
    }
  } while (s.availIn > 0 || s.hasPendingOutput());
  return true;
}

// The value covers the input of all pieces since beginZlibCompress. Called before endCompress, it
// would land in front of the final block.
bool VarnokDeflate::appendAdler(DataBuffer& out, LogBase& log, ProgressMonitor* /*pm*/) {
  if (!ready(log, true)) return false;
  uint32_t adler = m_deflater->adler;
  if (log.verbose()) {
    log.logInfo("Adding adler checksum.");
    log.logDataHex32("adlerChecksum", adler);
  }
  if (!out.appendUint32Be(adler)) {
    log.logError("Failed to write adler checksum.");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Streaming decompression

bool VarnokDeflate::beginDecompress(bool zlibWrap, const void* data, uint32_t n, DataBuffer& out,
                                    LogBase& log, ProgressMonitor* pm) {
  m_inflater.reset(new (std::nothrow) InflateState);
  if (!m_inflater) return false;
  if (!zlibWrap) m_inflater->setRawDeflate();
  // The CRC has to be on before the first data is decoded, or early output would be missing from
  // it.
  if (m_gzipCrc) m_inflater->enableCrc32();
  // Bytes kept from a former stream would otherwise be read as part of this one's trailer.
  m_tail.clear();
  m_recent.clear();
  if (n == 0) return true;
  return moreDecompressBytes(data, n, out, log, pm);
}

bool VarnokDeflate::beginDecompressDb(bool zlibWrap, const DataBuffer& in, DataBuffer& out,
                                      LogBase& log, ProgressMonitor* pm) {
  return beginDecompress(zlibWrap, in.getData(), in.getSize(), out, log, pm);
}

bool VarnokDeflate::moreDecompress(const DataBuffer& in, DataBuffer& out, LogBase& log,
                                   ProgressMonitor* pm) {
  return moreDecompressBytes(in.getData(), in.getSize(), out, log, pm);
}

// Decodes one piece and, once the deflate data ends, collects what lies behind it for
// endDecompress. Until then m_recent holds the latest input; from the end on, m_tail holds the
// first bytes after it. Both are limited to kTailKept.
bool VarnokDeflate::moreDecompressBytes(const void* data, uint32_t n, DataBuffer& out, LogBase& log,
                                        ProgressMonitor* pm) {
  if (!m_inflater) {
    log.logError("Inflator not initialized.");
    return false;
  }
  if (n == 0) return true;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const char* chars = static_cast<const char*>(data);
  if (m_inflater->isDone()) {
    // A trailer may be split over pieces: with 5 of its bytes kept already, 3 from here complete
    // the 8. The inner min keeps the subtraction from wrapping.
    m_tail.append(chars, std::min<size_t>(n, kTailKept - std::min(kTailKept, m_tail.size())));
    return true;
  }
  OutputDataBuffer sink(out);
  uint32_t unconsumed = 0;
  if (!m_inflater->inflateBlock(bytes, n, unconsumed, sink, pm, log)) return false;
  if (!m_inflater->isDone()) {
    // The last input bytes: the decoder may hold some of a trailer's first
    // bytes in its bit buffer when the data ends.
    m_recent.append(chars, n);
    if (m_recent.size() > kTailKept) m_recent.erase(0, m_recent.size() - kTailKept);
    return true;
  }
  // The first bytes after the deflate data: a gzip trailer is checked at the end.
  std::string after;
  // `unconsumed` can exceed this piece when the decoder gives back bytes it took from an earlier
  // one. With n = 3 and unconsumed = 5, the last 2 bytes of m_recent come first and all 3 of this
  // piece follow. Capping it to n keeps the pointer below from starting before `chars`.
  if (unconsumed > n) {
    size_t earlier = std::min<size_t>(unconsumed - n, m_recent.size());
    after.assign(m_recent, m_recent.size() - earlier, earlier);
    unconsumed = n;
  }
  after.append(chars + (n - unconsumed), unconsumed);
  m_tail = after.substr(0, kTailKept);
  return true;
}

bool VarnokDeflate::endDecompress(DataBuffer& /*out*/, LogBase& log, ProgressMonitor* /*pm*/) {
  // Moving the decoder out closes the stream whatever the outcome, so further data needs a new
  // begin. With no stream open the call succeeds.
  std::unique_ptr<InflateState> st = std::move(m_inflater);
  if (!st) return true;
  if (!endReached(*st, log)) return false;
  // The decoder reads a zlib trailer itself, so comparing is enough. A gzip trailer lies outside
  // the deflate data and is checked from m_tail below; plain raw deflate has neither.
  if (st->isZlib()) return compareAdler(*st, log);
  if (!m_gzipCrc) return true;
  if (m_tail.size() < 8) {
    log.logError("End of stream encountered prior to CRC32 and ISIZE.");
    return false;
  }
  // gzip stores both fields low byte first, unlike the Adler-32: 05 00 00 00 reads as 5. Going
  // through unsigned char keeps bytes from 0x80 up from being sign-extended.
  auto le32 = [&](size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(m_tail.data()) + i;
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  };
  if (le32(0) != st->outputCrc32()) {
    log.logError("The CRC-32 in the gzip trailer does not match the data.");
    return false;
  }
  // The field holds the length modulo 2^32, so the decoder's count is cut the same way:
  // 4,294,967,301 output bytes match a stored 5.
  if (le32(4) != static_cast<uint32_t>(st->totalOut())) {
    log.logError("The length in the gzip trailer does not match the data.");
    return false;
  }
  return true;
}

}  // namespace varnok
