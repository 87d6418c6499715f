#include "archive/zip_codecs.h"

#include "compress/varnok_bzip2.h"
#include "compress/inflate_state.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "fileio/output_data_buffer.h"
#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

namespace {

constexpr uint32_t kReadTimeoutMs = 30000;

const char* methodName(int method) {
  switch (method) {
    case 1: return "shrink";
    case 6: return "implode";
    case 14: return "LZMA";
    case 98: return "PPMd";
    default: return nullptr;
  }
}

void logUnsupported(int method, LogBase& log) {
  const char* name = methodName(method);
  if (name) {
    StringBuffer msg;
    msg.append("The ");
    msg.append(name);
    msg.append(" codec (method ");
    msg.appendInt(method);
    msg.append(") is not available in this build.");
    log.logError(msg.getString());
    return;
  }
  log.logError("Unsupported compression method.");
  log.logDataInt("_cMethod", method);
  switch (method) {
    case 10: log.logError("10 - PKWARE Data Compression Library Imploding (old IBM TERSE)"); break;
    case 18: log.logError("18 - File is compressed using IBM TERSE (new)"); break;
    case 19: log.logError("19 - IBM LZ77 z Architecture (PFS)"); break;
    case 96: log.logError("96 - JPG Compression"); break;
    case 97: log.logError("97 - WavPack compressed data"); break;
    default: break;
  }
}

// Entries this small are inflated straight into one buffer (no window, one
// write), which is what most entries of a source archive are.
constexpr uint64_t kDirectInflateLimit = 4u << 20;
// The input goes to the decoder in pieces this large, so that output beyond
// the declared size is noticed after at most about a thousand times as much.
constexpr uint32_t kDirectInflatePiece = 16384;

bool inflateDirect(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out, _vnIoParams& io,
                   LogBase& log) {
  DataBuffer packed;
  OutputDataBuffer sink(packed);
  uint64_t n = 0;
  if (!src.copyToOutput(sink, &n, io, 0, &log)) return false;
  InflateState st;
  st.setRawDeflate();
  if (p.method == 9) st.setDeflate64();
  DataBuffer plain;
  if (!plain.ensureBuffer(static_cast<uint32_t>(p.uncompressedSize) + 1)) return false;
  uint32_t pos = 0;
  while (pos < packed.getSize() && !st.isDone()) {
    uint32_t piece = packed.getSize() - pos;
    if (piece > kDirectInflatePiece) piece = kDirectInflatePiece;
    uint32_t unconsumed = 0;
    if (!st.inflateIntoDb(packed.getData() + pos, piece, unconsumed, plain, log)) return false;
    pos += piece;
    if (plain.getSize() > p.uncompressedSize) break;
  }
  if (!st.isDone() && plain.getSize() <= p.uncompressedSize) {
    log.logError("The deflate data ends before the stream does.");
    return false;
  }
  return out.writeDb(plain, io, &log);
}

}  // namespace

bool zipDecodeMethod(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out,
                     ProgressMonitor* pm, LogBase& log) {
  _vnIoParams io(pm);
  switch (p.method) {
    case 0: {
      LogContextExitor ctx(log, "fromUncompressed");
      uint64_t n = 0;
      return src.copyToOutput(out, &n, io, 0, &log);
    }
    case 8: {
      LogContextExitor ctx(log, "fromDeflated");
      if (p.uncompressedSize <= kDirectInflateLimit && p.compressedSize <= kDirectInflateLimit)
        return inflateDirect(p, src, out, io, log);
      return VarnokDeflate::inflateFromSource(false, src, out, false, io, kReadTimeoutMs, log);
    }
    case 9: {
      LogContextExitor ctx(log, "fromEnhDeflated");
      if (p.uncompressedSize <= kDirectInflateLimit && p.compressedSize <= kDirectInflateLimit)
        return inflateDirect(p, src, out, io, log);
      return VarnokDeflate::inflateFromSource(false, src, out, true, io, kReadTimeoutMs, log);
    }
    case 12: {
      LogContextExitor ctx(log, "fromBzip2");
      VarnokBzip2 bz;
      return bz.decompressSource(src, out, log, pm);
    }
    default:
      logUnsupported(p.method, log);
      return false;
  }
}

bool zipCanEncodeMethod(int method) {
  return method == 0 || method == 8 || method == 9 || method == 12;
}

bool zipEncodeMethod(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out,
                     ProgressMonitor* pm, LogBase& log) {
  _vnIoParams io(pm);
  switch (p.method) {
    case 0: {
      uint64_t n = 0;
      if (src.copyToOutput(out, &n, io, 0, &log)) return true;
      log.logError("Failed to copy uncompressed file data to zip.");
      return false;
    }
    case 8:
    case 9:
      if (VarnokDeflate::deflateFromSource(false, src, out, p.level, io, log)) return true;
      log.logError("Deflate source to output failed.");
      return false;
    case 12: {
      VarnokBzip2 bz;
      if (bz.compressSource(src, out, log, pm)) return true;
      log.logError("Failed to write BZIP2 compressed data.");
      return false;
    }
    default:
      logUnsupported(p.method, log);
      return false;
  }
}

}  // namespace varnok
