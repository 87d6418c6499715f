/*
 * Runs a PPMd model over whole sources, memory buffers, files, and streams that arrive in pieces.
 * The one-shot paths start the model, then hand it to encodeAll or decodeAll with a sink or feed
 * made for that call. The streaming paths go Begin, More, End, and keep the model, coder, sink and
 * state flags in members between calls. One model serves both styles and both directions, so
 * starting any operation ends a stream in progress. The buffer, file and streaming entry points
 * take the object's lock; compressSource and decompressSource take none themselves.
 */
#include "compress/ppmd_driver.h"

#include "compress/file_to_file.h"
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

// A streaming decoder reads on only while this many bytes beyond the next
// symbol have arrived: no symbol of an order-4 model takes more, so the coder
// never reads bytes that are still to come.
constexpr uint32_t kDecodeMargin = 32;
// A piece that is not the last leaves at most 36 bytes undecoded (4 + 32 before the coder has
// started, 32 after), so the remainder fits within this limit.
constexpr uint32_t kCarryCapacity = 64;

}  // namespace

// A failed allocation leaves m_model null instead of throwing; startModel then reports it as an
// ordinary failure.
PpmdDriver::PpmdDriver() : m_model(new (std::nothrow) Model) {}

PpmdDriver::~PpmdDriver() {
  stop();
}

// With m_started cleared, MoreCompress and EndCompress refuse to run until a new start succeeds.
void PpmdDriver::stop() {
  if (m_model) m_model->release();
  m_started = false;
}

bool PpmdDriver::startModel(int order, int megabytes, LogBase& log) {
  // A block of the same size is kept for the new start (allocate reuses it):
  // the model start rebuilds everything in it.
  m_started = false;
  // The stream flags are cleared before the allocation, so a failed start cannot leave an earlier
  // stream looking open.
  m_decodeStream = 0;
  m_haveContext = false;
  // The shift turns megabytes into bytes: the largest size decompressSource accepts, 256, gives
  // 268435456, which still fits in 32 bits.
  if (!m_model || !m_model->allocate(static_cast<uint32_t>(megabytes) << 20)) {
    log.logError("Failed to prepare coding");
    return false;
  }
  m_started = true;
  m_model->start(order, ppmd::kRestart);
  return true;
}

bool PpmdDriver::compressSource(_vnDataSource& src, _vnOutput& out, _vnIoParams& io,
                                LogBase& log) {
  if (!startModel(kOrder, kMegabytes, log)) return false;
  PpmdOutputSink sink(out, io, log);
  bool sourceFailed = false;
  bool ok = ppmd::encodeAll(*m_model, src, sink, io, log, &sourceFailed);
  if (!ok && !sourceFailed) log.logError("PPMd compression failed.");
  // finish() stands to the left of && so that it runs even after a failed encode.
  return sink.finish() && ok;
}

bool PpmdDriver::decompressSource(int order, int megabytes, _vnDataSource& src, _vnOutput& out,
                                  _vnIoParams& io, LogBase& log) {
  // Checked before startModel, so out-of-range parameters leave the current model and any open
  // stream untouched.
  if (order < 2 || order > 16 || megabytes < 1 || megabytes > 256) {
    log.logError("PPMd model parameters out of range.");
    return false;
  }
  if (!startModel(order, megabytes, log)) return false;
  PpmdSourceFeed feed(src, io, log);
  PpmdRangeDecoder rc;
  rc.start(&feed);
  ppmd::DecodeEnd end = ppmd::decodeAll(*m_model, rc, feed, out, 0, io, log, &feed.failed);
  // A read failure is tested before the decoder's verdict, because a source that stops early could
  // otherwise be reported as damaged data.
  if (feed.failed) return false;
  switch (end) {
    case ppmd::DecodeEnd::kEndMark:
      // The end mark was decoded, so the output is complete even though the decoder had to ask for
      // bytes beyond the input; this counts as success.
      if (feed.pastEnd) log.logInfo("The PPMd data ended early: its last bytes were missing.");
      return true;
    case ppmd::DecodeEnd::kOutputFailed:
      log.logError("Failed to write the decompressed output.");
      return false;
    default:
      log.logError("The PPMd data is damaged or ends before its end mark.");
      return false;
  }
}

bool PpmdDriver::compressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                            LogBase& log) {
  CritSecExitor lock(this);
  // Empty input gives empty output, without even an end mark; decompressDb accepts an empty buffer
  // in turn.
  if (in.getSize() == 0) return true;
  _vnMemoryDataSource src;
  src.borrowData(in.getData(), in.getSize());
  OutputDataBuffer sink(out);
  return compressSource(src, sink, io, log);
}

bool PpmdDriver::decompressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                              LogBase& log) {
  if (in.getSize() == 0) return true;
  return decompressDbWith(ppmd::kRestart, kOrder, kMegabytes, in, out, io, log);
}

// The method number is ignored. Unlike decompressDb, this has no shortcut for empty input, which
// goes to the decoder like any other data.
bool PpmdDriver::decompressDbWith(int /*method*/, int order, int megabytes, const DataBuffer& in,
                                  DataBuffer& out, _vnIoParams& io, LogBase& log) {
  CritSecExitor lock(this);
  _vnMemoryDataSource src;
  src.borrowData(in.getData(), in.getSize());
  OutputDataBuffer sink(out);
  return decompressSource(order, megabytes, src, sink, io, log);
}

bool PpmdDriver::compressFile(XString& inPath, XString& outPath, _vnIoParams& io, LogBase& log) {
  CritSecExitor lock(this);
  return codecFileToFile(inPath, outPath, io, log, [&](_vnDataSource& s, _vnOutput& o) {
    return compressSource(s, o, io, log);
  });
}

bool PpmdDriver::decompressFile(XString& inPath, XString& outPath, _vnIoParams& io,
                                LogBase& log) {
  CritSecExitor lock(this);
  return codecFileToFile(inPath, outPath, io, log, [&](_vnDataSource& s, _vnOutput& o) {
    return decompressSource(kOrder, kMegabytes, s, o, io, log);
  });
}

// ---------------------------------------------------------------------------
// Streaming compression

bool PpmdDriver::encodePiece(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                             LogBase& log) {
  OutputDataBuffer target(out);
  // The target lives only for this call, so the sink is pointed at a new one for every piece and
  // finished before returning. The range coder carries on across pieces, so bytes it still holds
  // come out with a later piece or in EndCompress.
  m_sink.setTarget(target, io, log);
  const uint8_t* p = in.getData();
  bool ok = true;
  for (uint32_t i = 0, n = in.getSize(); i < n && ok; ++i) ok = m_model->encodeSymbol(p[i], m_enc);
  if (!ok) {
    // Dropping the context makes MoreCompress and EndCompress refuse to continue a stream whose
    // encoding broke off.
    m_haveContext = false;
    log.logError("PPMd compression failed.");
  }
  return m_sink.finish() && ok;
}

bool PpmdDriver::BeginCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                               LogBase& log) {
  CritSecExitor lock(this);
  if (in.getSize() == 0) {
    log.logError("Passed 0 bytes to BeginCompress.");
    return false;
  }
  if (!startModel(kOrder, kMegabytes, log)) return false;
  // The coder is started once per stream; restarting it for a later piece would break the
  // continuous range-coded output.
  m_enc.start(&m_sink);
  m_haveContext = true;
  return encodePiece(in, out, io, log);
}

bool PpmdDriver::MoreCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                              LogBase& log) {
  CritSecExitor lock(this);
  if (in.getSize() == 0) return true;
  if (!m_started) {
    log.logError("Sub-allocator not yet started.");
    return false;
  }
  if (!m_haveContext) {
    log.logError("No min context!");
    return false;
  }
  return encodePiece(in, out, io, log);
}

bool PpmdDriver::EndCompress(DataBuffer& out, _vnIoParams& io, LogBase& log) {
  CritSecExitor lock(this);
  if (!m_started || !m_haveContext) {
    log.logError("PPMD EncodeStreamingEnd - no min context!");
    return false;
  }
  // Cleared before the end mark is written, so the stream cannot be extended or ended twice,
  // whatever the result below.
  m_haveContext = false;
  OutputDataBuffer target(out);
  m_sink.setTarget(target, io, log);
  // Symbol -1 is the end mark that decodePiece looks for. The flush must follow it and come before
  // finish(), or the coder's last bytes would miss the output.
  bool ok = m_model->encodeSymbol(-1, m_enc);
  if (ok) m_enc.flush();
  return m_sink.finish() && ok;
}

// ---------------------------------------------------------------------------
// Streaming decompression

bool PpmdDriver::decodePiece(const uint8_t* data, uint32_t n, bool final, DataBuffer& out,
                             _vnIoParams& io, LogBase& log, const char* carryError) {
  // Joins the bytes left from the last piece to the new ones: 20 carried and 100 new make 120,
  // decoded until 32 or fewer remain, which are carried again. m_feed points into m_work, so the
  // buffer must not change until the remainder has been copied.
  m_work.assign(m_carry.begin(), m_carry.end());
  m_work.insert(m_work.end(), data, data + n);
  m_carry.clear();
  m_feed.set(m_work.data(), static_cast<uint32_t>(m_work.size()));
  m_feed.pastEnd = 0;
  OutputDataBuffer target(out);
  m_sink.setTarget(target, io, log);
  bool ok = true;
  // A first piece of 10 bytes is only carried; 30 more make 40, which exceeds 36, and the coder
  // starts. The final call starts it however little there is.
  if (!m_coderStarted && (final || m_feed.remaining() > 4 + kDecodeMargin)) {
    m_dec.start(&m_feed);
    m_coderStarted = true;
  }
  // In the final call the margin no longer applies, so the loop ends only at the end mark or an
  // error.
  while (m_coderStarted && (final || m_feed.remaining() > kDecodeMargin)) {
    int sym = m_model->decodeSymbol(m_dec);
    if (sym == -1) {
      log.logInfo("Reached end of PPM compressed data.");
      m_decodeStream = 0;
      break;
    }
    // The limit on pastEnd stops a truncated stream from being decoded endlessly from bytes that
    // do not exist.
    if (sym < 0 || m_feed.pastEnd > ppmd::kMaxPastEnd) {
      log.logError("The PPMd data is damaged or ends before its end mark.");
      m_decodeStream = 0;
      ok = false;
      break;
    }
    m_sink.put(static_cast<uint8_t>(sym));
  }
  // The flag is still 1 only if neither the end mark nor an error was met; otherwise leftover
  // bytes are dropped.
  if (m_decodeStream == 1 && !final) {
    if (m_feed.remaining() > kCarryCapacity) {
      log.logError(carryError);
      m_decodeStream = 0;
      ok = false;
    } else {
      m_carry.assign(m_feed.position(), m_feed.position() + m_feed.remaining());
    }
  }
  return m_sink.finish() && ok;
}

bool PpmdDriver::BeginDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                 LogBase& log) {
  CritSecExitor lock(this);
  if (in.getSize() == 0) {
    log.logError("Passed 0 bytes to BeginDecompress.");
    return false;
  }
  if (!startModel(kOrder, kMegabytes, log)) return false;
  m_carry.clear();
  m_coderStarted = false;
  // Must come after startModel, which resets this flag.
  m_decodeStream = 1;
  m_haveContext = true;
  return decodePiece(in.getData(), in.getSize(), false, out, io, log,
                     "Internal error in chunked PPMD decoding.");
}

bool PpmdDriver::MoreDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                LogBase& log) {
  CritSecExitor lock(this);
  // Tested before the empty-input case, so even an empty piece is refused once the stream has
  // ended.
  if (m_decodeStream != 1) {
    log.logError("PPM decode stream not yet begun, or already finished.");
    return false;
  }
  if (in.getSize() == 0) return true;
  return decodePiece(in.getData(), in.getSize(), false, out, io, log,
                     "Internal error in chunked PPMD decoding..");
}

bool PpmdDriver::EndDecompress(DataBuffer& out, _vnIoParams& io, LogBase& log) {
  CritSecExitor lock(this);
  // If an earlier piece met the end mark, its output was delivered by that call and nothing is
  // left to decode.
  if (m_decodeStream != 1) {
    log.logInfo("PPM stream has already ended, flushing remainder to output...");
    return true;
  }
  // Adds no input but lifts the margin, so the carried bytes are decoded; a stream of 36 bytes or
  // fewer is decoded entirely here.
  bool ok = decodePiece(nullptr, 0, true, out, io, log, "");
  m_decodeStream = 0;
  m_carry.clear();
  return ok;
}

}  // namespace varnok
