/*
 * Runs a freshly built model between a source and an output to code or decode the data of one ZIP
 * entry. The entry functions handle the two-byte parameter word and pass the rest to Compress or
 * Decompress, which check the parameters, allocate the model block and leave the loop to
 * ppmd::encodeAll or ppmd::decodeAll. The model dies with the call, so the output limit is the
 * only state kept between calls, and only decoding reads it. Failure is reported as false, and
 * output written before it is not taken back.
 */
#include "compress/ppmd_i1_platform.h"

#include <memory>

#include "compress/ppmd_io.h"
#include "compress/ppmd_model.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

namespace {

using Rev1Model = PpmdModelT<PpmdRev1Rules>;

// A parameter word can name order 1, 256 MB or method 15, so decoding relies on these limits.
// Method 3 must stay out: the model itself moves from 2 to 3 once it is frozen.
bool paramsInRange(int method, int order, int megabytes, LogBase& log) {
  if (order < 2 || order > 16) {
    log.logError("PPMd model order must be 2 to 16.");
    log.logDataInt("maxModelOrder", order);
    return false;
  }
  if (method < PpmdI1Platform::kRestart || method > PpmdI1Platform::kFreeze) {
    log.logError("Unknown PPMd model restoration method.");
    log.logDataInt("modelRestorationMethod", method);
    return false;
  }
  if (megabytes < 1 || megabytes > PpmdI1Platform::kMaxMegabytes) {
    log.logError("PPMd model memory out of range.");
    log.logDataInt("subAllocatorSize", megabytes);
    return false;
  }
  return true;
}

// A started model for the parameters, or null (logged) when they are out of
// range; nothing is allocated before they are checked.
std::unique_ptr<Rev1Model> startedModel(int method, int order, int megabytes, LogBase& log) {
  if (!paramsInRange(method, order, megabytes, log)) return nullptr;
  std::unique_ptr<Rev1Model> model(new (std::nothrow) Rev1Model);
  if (!model || !model->allocate(static_cast<uint32_t>(megabytes) << 20)) return nullptr;
  model->start(order, method);
  return model;
}

void logAbort(_vnIoParams& io, LogBase& log) {
  if (io.progressMonitor && io.progressMonitor->isAborted(log))
    log.logError("Aborted by application callback.");
}

}  // namespace

PpmdI1Platform::PpmdI1Platform() = default;
PpmdI1Platform::~PpmdI1Platform() = default;

bool PpmdI1Platform::Compress(int restoreMethod, int order, int megabytes, _vnDataSource& src,
                              _vnOutput& out, _vnIoParams& io, LogBase& log) {
  std::unique_ptr<Rev1Model> model = startedModel(restoreMethod, order, megabytes, log);
  if (!model) return false;
  PpmdOutputSink sink(out, io, log);
  bool sourceFailed = false;
  bool ok = ppmd::encodeAll(*model, src, sink, io, log, &sourceFailed);
  // finish() stands first in the expression so that it runs even after a failed encoding. It
  // writes what the sink still holds; without it the end of a stream would be lost.
  ok = sink.finish() && ok;
  if (!ok) logAbort(io, log);
  return ok;
}

bool PpmdI1Platform::Decompress(int restoreMethod, int order, int megabytes, _vnDataSource& src,
                                _vnOutput& out, _vnIoParams& io, LogBase& log) {
  std::unique_ptr<Rev1Model> model = startedModel(restoreMethod, order, megabytes, log);
  if (!model) return false;
  PpmdSourceFeed feed(src, io, log);
  PpmdRangeDecoder rc;
  rc.start(&feed);
  ppmd::DecodeEnd end =
      ppmd::decodeAll(*model, rc, feed, out, m_outputLimit, io, log, &feed.failed);
  // decodeAll looks at this flag only after a decoded byte, so an end mark or a damage result can
  // hide a failed read. Testing it first keeps such a stream from passing as complete.
  if (feed.failed) {
    logAbort(io, log);
    return false;
  }
  switch (end) {
    case ppmd::DecodeEnd::kEndMark:
      if (feed.pastEnd) log.logInfo("The PPMd data ended early: its last bytes were missing.");
      return true;
    case ppmd::DecodeEnd::kLimit:
      log.logError("The PPMd data decodes to more bytes than the entry declares.");
      return false;
    case ppmd::DecodeEnd::kOutputFailed:
      log.logError("Failed to write the decompressed output.");
      logAbort(io, log);
      return false;
    default:
      log.logError("The PPMd data is damaged or ends before its end mark.");
      return false;
  }
}

bool PpmdI1Platform::compressZipEntry(_vnDataSource& src, _vnOutput& out, _vnIoParams& io,
                                      LogBase& log) {
  if (!out.writeUint16Le(kZipParams, io, &log)) {
    log.logError("Failed to write PPMD params.");
    return false;
  }
  if (!Compress(kRestart, kZipOrder, kZipMegabytes, src, out, io, log)) {
    log.logError("Failed to PPMD compress to output.");
    return false;
  }
  return true;
}

bool PpmdI1Platform::decompressZipEntry(_vnDataSource& src, _vnOutput& out, _vnIoParams& io,
                                        LogBase& log) {
  unsigned char word[2];
  uint32_t n = 0;
  bool end = false;
  if (!src.readSource(word, 2, &n, &end, io, 0, &log) || n < 2) {
    // A source may hand over a single byte; the second is then asked for on its own.
    if (n == 1 && src.readSource(word + 1, 1, &n, &end, io, 0, &log) && n == 1) {
      n = 2;
    } else {
      log.logError("Failed to get 1st two bytes of PPMD compressed data.");
      return false;
    }
  }
  unsigned params = word[0] | (unsigned{word[1]} << 8);
  // The word 0x00F7 gives 7 + 1 = order 8, 15 + 1 = 16 MB and method 0. The range checks are left
  // to Decompress.
  int order = static_cast<int>(params & 15) + 1;
  int megabytes = static_cast<int>((params >> 4) & 255) + 1;
  int method = static_cast<int>(params >> 12);
  if (log.verbose()) {
    log.logDataInt("maxModelOrder", order);
    log.logDataInt("subAllocatorSize", megabytes);
    log.logDataInt("modelRestorationMethod", method);
  }
  return Decompress(method, order, megabytes, src, out, io, log);
}

}  // namespace varnok
