/*
 * Compresses and decompresses bzip2 data held in buffers, data sources or files, in one call or
 * through begin, more and end calls. Each route ends in pumpCompress or pumpDecompress, which step
 * the engine over the single Bzip2Stream in m_strm while GrowingOut supplies output room. The
 * mode, carried input and end-of-stream flags live in the object between calls, so a one-shot call
 * on data replaces a stream that was begun on the same object. The length-prefixed form uses a
 * local codec of its own and leaves such state alone.
 */
#include "compress/varnok_bzip2.h"

#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"

namespace varnok {

namespace {

constexpr uint32_t kChunk = 65536;
// Decoded bytes are handed to a sink in pieces of about this size.
constexpr uint32_t kSinkPiece = 1u << 22;
constexpr uint32_t kHeaderMarker = 0xB394A7E1u;

void logEngineError(LogBase& log, int code, bool compressing) {
  log.logDataInt("BzipErrorCode", code);
  // The two checks the data carries, named so the reason is plain.
  if (code == -10) log.logError("The CRC of a bzip2 block does not match its data.");
  if (code == -11) log.logError("The combined CRC of the bzip2 stream does not match its data.");
  log.logError(compressing ? "Failed to Bzip2 compress data" : "Failed to Bzip2 decompress data");
}

// Grows the output for the next step and records what the step wrote.
class GrowingOut {
 public:
  // The hint is only the size of the first room; close() enlarges it when it proves too small.
  GrowingOut(DataBuffer& out, Bzip2Stream& s, uint32_t hint) : m_out(out), m_s(s), m_room(hint) {}
  // Has to run before each engine step, because the buffer may have grown or been drained since
  // the last one and the old pointer would be stale. The buffer's size does not change until
  // close().
  bool open() {
    unsigned char* p = m_out.getAppendPtr(m_room);
    if (!p) return false;
    m_s.nextOut = p;
    m_s.availOut = m_room;
    return true;
  }
  // Counts what the step wrote as room minus what is left: a room of 4096 with 96 left adds 4000
  // bytes. A room filled to the last byte is doubled for the next step, until it has reached 16
  // MiB.
  uint32_t close() {
    uint32_t n = m_room - m_s.availOut;
    m_out.addToSize(n);
    if (m_s.availOut == 0 && m_room < (1u << 24)) m_room *= 2;
    return n;
  }

 private:
  DataBuffer& m_out;
  Bzip2Stream& m_s;
  uint32_t m_room;
};

// "BZh" and a block size digit: the start of a stream that follows another
// (pbzip2 and cat write such files).
bool streamStartsAt(const unsigned char* p, uint32_t n) {
  return n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9';
}

// Fewer than four bytes that could begin such a stream.
bool startsLikeStream(const unsigned char* p, uint32_t n) {
  // An empty rest is not a candidate, and for two bytes only "BZ" is compared.
  return n > 0 && n < 4 && memcmp(p, "BZh", n < 3 ? n : 3) == 0;
}

}  // namespace

VarnokBzip2::VarnokBzip2() = default;
VarnokBzip2::~VarnokBzip2() = default;

namespace {
// The call's monitor, held only while the call runs: a codec object kept
// between calls never sees a monitor of an earlier call's stack.
class MonitorScope {
 public:
  MonitorScope(ProgressMonitor*& slot, ProgressMonitor* pm) : m_slot(slot) { m_slot = pm; }
  // Sets null instead of restoring the former value, so scopes on one slot must not nest: the
  // inner one would leave the outer call without its monitor.
  ~MonitorScope() { m_slot = nullptr; }
  MonitorScope(const MonitorScope&) = delete;
  MonitorScope& operator=(const MonitorScope&) = delete;

 private:
  ProgressMonitor*& m_slot;
};
}  // namespace

// Drops whatever stream was open before creating a new one. A failed allocation is turned into
// kMemError, so it takes the same logging and cleanup path as a failed init.
bool VarnokBzip2::startEncoder(LogBase& log) {
  endStream();
  m_strm.reset(new (std::nothrow) Bzip2Stream);
  int r = m_strm ? bzip2::encoderInit(*m_strm, kLevel, kWorkFactor) : bzip2::kMemError;
  if (r == bzip2::kOk) return true;
  log.logError("Bzip2 initialization failed");
  log.logDataInt("errorCode", r);
  endStream();
  return false;
}

// Polled after each engine step, which lets a long call stop in the middle of a piece. True means
// the caller has to give up.
bool VarnokBzip2::abortRequested(LogBase& log) {
  _vnIoParams io(m_pm);
  if (!io.checkAbort(&log)) return false;
  log.logError("Bzip2 operation aborted by application.");
  return true;
}

// Without a sink this does nothing and succeeds, so the buffer calls keep all their output in
// `out`. With one, `out` is emptied even when the write fails, and the same bytes are not sent
// twice.
bool VarnokBzip2::drainToSink(DataBuffer& out, LogBase& log) {
  if (!m_sink || out.getSize() == 0) return true;
  _vnIoParams io(m_pm);
  bool ok = m_sink->writeDb(out, io, &log);
  if (!ok) {
    log.logError("Failed to send Bzip2 decompressed bytes to output");
    log.logDataUint32("numBytes", out.getSize());
  }
  out.clear();
  return ok;
}

// Leaves m_streamEnded as it was: the decompression entry points clear it themselves, and
// endDecompressDb still reads it after this call.
void VarnokBzip2::endStream() {
  m_strm.reset();
  m_carry.clear();
  m_trailing = false;
  m_sawInput = false;
  m_mode = Mode::kNone;
}

// Feeds one piece to the encoder and appends what comes out. With `finish` set it runs until the
// encoder reports the end of the stream; otherwise it stops when the piece is used up.
// startEncoder must have succeeded first, since m_strm is used unchecked.
bool VarnokBzip2::pumpCompress(const unsigned char* p, uint32_t n, bool finish, DataBuffer& out,
                               LogBase& log) {
  Bzip2Stream& s = *m_strm;
  s.nextIn = p;
  s.availIn = n;
  GrowingOut g(out, s, n / 3 + 4096);
  for (;;) {
    if (!g.open()) {
      log.logError("Failed to send Bzip2 compressed bytes to output");
      return false;
    }
    int r = bzip2::encoderStep(s, finish);
    // Closed before the abort and error checks, so the bytes already written count in `out` even
    // if the call then fails.
    g.close();
    if (abortRequested(log)) return false;
    if (r == bzip2::kStreamEnd) return true;
    if (r != bzip2::kRunOk && r != bzip2::kFinishOk) {
      if (!finish && r == bzip2::kParamError && n == 0) return true;
      logEngineError(log, r, true);
      return false;
    }
    if (!finish && s.availIn == 0 && s.availOut > 0) return true;
  }
}

// Reuses the same Bzip2Stream for the next stream and clears both end flags, so that following
// input is decoded again and not treated as trailing bytes.
bool VarnokBzip2::restartAfterStream(LogBase& log) {
  m_streamEnded = false;
  m_trailing = false;
  if (bzip2::decoderInit(*m_strm) == bzip2::kOk) return true;
  log.logError("Bzip2 initialization failed");
  return false;
}

// Puts carried bytes in front of the new piece, decides whether a finished stream is followed by
// another, and leaves the decoding to pumpStreams. `inputEnded` tells that no further piece will
// come, which turns an unfinished stream into an error.
bool VarnokBzip2::pumpDecompress(const unsigned char* p, uint32_t n, bool inputEnded,
                                 DataBuffer& out, LogBase& log) {
  std::vector<unsigned char> joined;
  if (!m_carry.empty()) {
    // Input the last piece left: the start of a following stream's "BZh", or
    // bytes the decoder had not yet taken.
    joined.swap(m_carry);
    // From here `p` points into `joined`, which lives only until this call returns; whatever is
    // needed later has to be copied to m_carry.
    joined.insert(joined.end(), p, p + n);
    p = joined.data();
    n = static_cast<uint32_t>(joined.size());
  }
  if (m_streamEnded) {
    if (m_trailing || !streamStartsAt(p, n)) {
      // Not another stream: these bytes, and all after them, stay unused.
      if (n) m_trailing = true;
      // Nothing is decoded, but availIn then tells decompressSource how many bytes were left
      // unused.
      m_strm->nextIn = p;
      m_strm->availIn = n;
      return true;
    }
    if (!restartAfterStream(log)) return false;
  }
  // Stays set until endStream, so the check below also catches a cut-off stream when the final
  // call brings no bytes of its own.
  if (n) m_sawInput = true;
  bool ok = pumpStreams(p, n, inputEnded, out, log);
  // No input at all decodes to nothing, as the one-shot form of empty data does.
  if (ok && inputEnded && !m_streamEnded && m_sawInput) {
    log.logError("The bzip2 data ends before its end-of-stream marker.");
    return false;
  }
  return ok;
}

// Decodes one stream after another from the same input, adding all of their output to `out`. It
// returns true when the input runs out as well as when the last stream ends; m_streamEnded tells
// the two apart.
bool VarnokBzip2::pumpStreams(const unsigned char* p, uint32_t n, bool inputEnded, DataBuffer& out,
                              LogBase& log) {
  Bzip2Stream& s = *m_strm;
  s.nextIn = p;
  s.availIn = n;
  GrowingOut g(out, s, n * 8 + 4096);
  uint64_t produced = 0;
  for (;;) {
    if (!g.open()) {
      log.logError("Failed to send Bzip2 decompressed bytes to output");
      return false;
    }
    uint32_t before = s.availIn;
    int r = bzip2::decoderStep(s, inputEnded);
    uint32_t wrote = g.close();
    produced += wrote;
    // A limit of 0 means none. `produced` is counted apart from the size of `out`, which may be
    // drained on the way, and runs on across streams that follow each other within this call.
    if (m_outLimit && produced > m_outLimit) {
      log.logError("The bzip2 data expands beyond its stored length.");
      return false;
    }
    if (abortRequested(log)) return false;
    // Keeps memory bounded when a small input expands a lot: with a sink set, output leaves in
    // pieces of about 4 MiB instead of piling up until the input piece is done.
    if (out.getSize() >= kSinkPiece && !drainToSink(out, log)) return false;
    if (r == bzip2::kStreamEnd) {
      m_streamEnded = true;
      if (!s.afterEnd.empty()) {
        // afterEnd holds bytes past the stream's end, which come before the unread input, so the
        // two are joined in that order. The join is built in a local vector because nextIn may
        // already point into m_rest from an earlier stream; the old contents are released only
        // after they were copied. m_rest is a member so that nextIn stays valid for the next
        // stream.
        std::vector<unsigned char> rest;
        rest.swap(s.afterEnd);
        rest.insert(rest.end(), s.nextIn, s.nextIn + s.availIn);
        m_rest.swap(rest);
        s.nextIn = m_rest.data();
        s.availIn = static_cast<uint32_t>(m_rest.size());
      }
      if (!inputEnded && s.availIn < 4 && startsLikeStream(s.nextIn, s.availIn)) {
        // If a piece ends in "BZ" after a stream, both bytes wait here and availIn becomes 0, so
        // decompressSource reads on. Should the source then end, pumpDecompress finds no stream in
        // them and reports 2 unused bytes, which are given back.
        m_carry.assign(s.nextIn, s.nextIn + s.availIn);
        s.availIn = 0;
        return true;
      }
      if (!streamStartsAt(s.nextIn, s.availIn)) {
        if (s.availIn) m_trailing = true;
        return true;
      }
      // The loop goes on with nextIn and availIn as they stand, so decoderInit must leave the
      // input fields alone.
      if (!restartAfterStream(log)) return false;
      continue;
    }
    if (r != bzip2::kOk) {
      logEngineError(log, r, false);
      return false;
    }
    // No progress: the input is used up (or ends inside a block); what the
    // decoder has not taken waits for the next piece.
    if (wrote == 0 && s.availIn == before) {
      // When no more input will come the rest is not kept; pumpDecompress then reports the missing
      // end of the stream.
      if (!inputEnded && s.availIn) {
        m_carry.assign(s.nextIn, s.nextIn + s.availIn);
        s.availIn = 0;
      }
      return true;
    }
  }
}

// Empty input succeeds and adds nothing, not even an empty bzip2 stream. Otherwise the whole input
// goes in with `finish` set, and the result is appended to `out`.
bool VarnokBzip2::compressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                             ProgressMonitor* pm) {
  if (in.getSize() == 0) return true;
  MonitorScope scope(m_pm, pm);
  if (!startEncoder(log)) return false;
  bool ok = pumpCompress(in.getData(), in.getSize(), true, out, log);
  endStream();
  return ok;
}

// Clears m_streamEnded itself, as endStream does not. The input counts as complete from the start,
// so a stream cut short fails, while bytes after the last stream are ignored.
bool VarnokBzip2::decompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                               ProgressMonitor* pm) {
  if (in.getSize() == 0) return true;
  MonitorScope scope(m_pm, pm);
  endStream();
  m_streamEnded = false;
  m_strm.reset(new (std::nothrow) Bzip2Stream);
  if (!m_strm || bzip2::decoderInit(*m_strm) != bzip2::kOk) {
    endStream();
    return false;
  }
  bool ok = pumpDecompress(in.getData(), in.getSize(), true, out, log);
  endStream();
  return ok;
}

bool VarnokBzip2::compressSource(_vnDataSource& src, _vnOutput& out, LogBase& log,
                                 ProgressMonitor* pm) {
  if (src.endOfStream()) return true;
  MonitorScope scope(m_pm, pm);
  if (!startEncoder(log)) return false;
  // The input is read and compressed piece by piece, so a large file needs no
  // copy in memory and an abort is seen between pieces.
  _vnIoParams io(pm);
  std::vector<unsigned char> chunk(kChunk);
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    uint32_t n = 0;
    bool end = false;
    if (!src.readSource(chunk.data(), kChunk, &n, &end, io, 0, &log)) {
      log.logError("Failed to read next chunk from data source");
      ok = false;
      break;
    }
    total += n;
    // A read of no bytes counts as the end too. The encoder must get one call with `finish` set,
    // even with n at 0, or its last block would never be written.
    bool last = end || n == 0;
    // A source that turns out to be empty gives no output, the same as compressDb does for an
    // empty buffer.
    if (last && total == 0) break;
    DataBuffer packed;
    ok = pumpCompress(chunk.data(), n, last, packed, log);
    if (ok && packed.getSize() && !out.writeDb(packed, io, &log)) {
      log.logError("Failed to send Bzip2 compressed bytes to output");
      log.logDataUint32("numBytes", packed.getSize());
      ok = false;
    }
    if (!ok || last) break;
  }
  endStream();
  return ok;
}

bool VarnokBzip2::decompressSource(_vnDataSource& src, _vnOutput& out, LogBase& log,
                                   ProgressMonitor* pm) {
  endStream();
  m_streamEnded = false;
  m_strm.reset(new (std::nothrow) Bzip2Stream);
  if (!m_strm || bzip2::decoderInit(*m_strm) != bzip2::kOk) {
    endStream();
    return false;
  }
  MonitorScope scope(m_pm, pm);
  _vnIoParams io(pm);
  // Lets pumpStreams send output on while a piece is still being decoded. It is reset below
  // because the output belongs to the caller and may not outlive the call.
  m_sink = &out;
  std::vector<unsigned char> chunk(kChunk);
  bool ok = true;
  while (ok) {
    uint32_t n = 0;
    bool end = false;
    if (!src.readSource(chunk.data(), kChunk, &n, &end, io, 0, &log)) {
      ok = false;
      break;
    }
    DataBuffer piece;
    bool ended = end || n == 0;
    ok = pumpDecompress(chunk.data(), n, ended, piece, log);
    // Runs even after a failed decode, so what was decoded before the damage still reaches the
    // output; `ok` stays false in that case.
    if (!drainToSink(piece, log)) ok = false;
    // Bytes after the last stream's end go back to the source.
    if (m_streamEnded && m_strm->availIn) {
      // The count can include bytes carried over from an earlier read, since those were taken from
      // the source as well. With 100 unused bytes the source moves back by 100 and stands right
      // after the last stream.
      src.seekRelative(-static_cast<int64_t>(m_strm->availIn), &log);
      break;
    }
    if (ended) break;
  }
  m_sink = nullptr;
  endStream();
  return ok;
}

// The input is opened first, so a path that cannot be read never leads to an output file being
// created. The result of the compression, good or bad, is handed to commitOutputFile, whose answer
// is returned.
bool VarnokBzip2::compressFile(XString& inPath, XString& outPath, LogBase& log,
                               ProgressMonitor* pm) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(inPath, &log)) return false;
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(outPath.getUtf8(), &log));
  if (!out) return false;
  return out->commitOutputFile(compressSource(src, *out, log, pm), &log);
}

bool VarnokBzip2::decompressFile(XString& inPath, XString& outPath, LogBase& log,
                                 ProgressMonitor* pm) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(inPath, &log)) return false;
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(outPath.getUtf8(), &log));
  if (!out) return false;
  return out->commitOutputFile(decompressSource(src, *out, log, pm), &log);
}

bool VarnokBzip2::beginCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                                  ProgressMonitor* pm) {
  MonitorScope scope(m_pm, pm);
  if (!startEncoder(log)) return false;
  // Set after startEncoder, which resets the mode through endStream.
  m_mode = Mode::kCompressing;
  if (in.getSize() == 0) return true;
  if (!pumpCompress(in.getData(), in.getSize(), false, out, log)) {
    endStream();
    return false;
  }
  return true;
}

// Success may come with no output, because bzip2 collects a whole block before it writes one. An
// error closes the stream, and later calls are refused until a new begin.
bool VarnokBzip2::moreCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                                 ProgressMonitor* pm) {
  MonitorScope scope(m_pm, pm);
  if (m_mode != Mode::kCompressing) {
    log.logError("Bzip2 compression stream not initialized.");
    return false;
  }
  if (in.getSize() == 0) return true;
  if (!pumpCompress(in.getData(), in.getSize(), false, out, log)) {
    endStream();
    return false;
  }
  return true;
}

bool VarnokBzip2::endCompressDb(DataBuffer& out, LogBase& log, ProgressMonitor* pm) {
  MonitorScope scope(m_pm, pm);
  if (m_mode != Mode::kCompressing) {
    log.logError("Bzip2 compression stream not initialized.");
    return false;
  }
  // Flushes the last block and the end of the stream. Unlike compressDb, this runs the encoder to
  // its end even if no data was ever passed in.
  bool ok = pumpCompress(nullptr, 0, true, out, log);
  endStream();
  return ok;
}

bool VarnokBzip2::beginDecompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                                    ProgressMonitor* pm) {
  MonitorScope scope(m_pm, pm);
  m_streamEnded = false;
  endStream();
  m_strm.reset(new (std::nothrow) Bzip2Stream);
  if (!m_strm || bzip2::decoderInit(*m_strm) != bzip2::kOk) {
    endStream();
    return false;
  }
  // The mode is set before the first piece is decoded, so an empty first piece still leaves a
  // stream that moreDecompressDb accepts.
  m_mode = Mode::kDecompressing;
  if (!pumpDecompress(in.getData(), in.getSize(), false, out, log)) {
    endStream();
    return false;
  }
  return true;
}

bool VarnokBzip2::moreDecompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log,
                                   ProgressMonitor* pm) {
  MonitorScope scope(m_pm, pm);
  if (m_mode != Mode::kDecompressing) {
    log.logError("Bzip2 decompression stream not initialized.");
    return false;
  }
  if (!pumpDecompress(in.getData(), in.getSize(), false, out, log)) {
    endStream();
    return false;
  }
  return true;
}

bool VarnokBzip2::endDecompressDb(DataBuffer& out, LogBase& log, ProgressMonitor* pm) {
  MonitorScope scope(m_pm, pm);
  // A stream that already reached its end has nothing left to decode, so it succeeds here without
  // another step.
  if (m_streamEnded || m_mode != Mode::kDecompressing) {
    bool ok = m_streamEnded || m_mode == Mode::kNone;
    if (!ok) log.logError("Bzip2 decompression stream not initialized.");
    endStream();
    return ok || m_streamEnded;
  }
  // Whatever the kept input holds is decoded; a stream cut short fails.
  bool ok = pumpDecompress(nullptr, 0, true, out, log);
  endStream();
  return ok;
}

// Writes the marker and the input length, four bytes each and low byte first, then the bzip2 data:
// for 5 input bytes the length reads 05 00 00 00. Empty input gives the 8-byte header alone. `out`
// is cleared before `in` is read, so they must be different buffers.
bool VarnokBzip2::compressWithHeader(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  out.clear();
  out.appendUint32Le(kHeaderMarker);
  out.appendUint32Le(in.getSize());
  if (in.getSize() == 0) return true;
  VarnokBzip2 codec;
  return codec.compressDb(in, out, log, nullptr);
}

bool VarnokBzip2::decompressWithHeader(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  if (in.getSize() < 8) {
    out.clear();
    return true;
  }
  const unsigned char* p = in.getData();
  // Put together byte by byte to match appendUint32Le, whatever the byte order of the machine and
  // the alignment of the buffer.
  uint32_t marker = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  if (marker != kHeaderMarker) {
    log.logError("Not a length-prefixed bzip2 buffer.");
    return false;
  }
  uint32_t stored = p[4] | (uint32_t{p[5]} << 8) | (uint32_t{p[6]} << 16) | (uint32_t{p[7]} << 24);
  out.clear();
  if (stored == 0 || in.getSize() == 8) return true;
  DataBuffer body, result;
  body.borrowData(p + 8, in.getSize() - 8);
  VarnokBzip2 codec;
  // The stored length bounds the expansion (plus the slack the format allows).
  codec.m_outLimit = uint64_t{stored} + 20;
  // For a stored length of 100 the limit is 120 bytes, and a step that brings the total above it
  // fails the call. Decoding goes to `result` first, so after a failure `out` is empty and holds
  // no partial data.
  if (!codec.decompressDb(body, result, log, nullptr)) return false;
  out.takeData(result);
  return true;
}

}  // namespace varnok
