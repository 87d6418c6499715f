#include "archive/zip_codecs.h"

#include "compress/varnok_bzip2.h"
#include "compress/varnok_deflate.h"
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
      return VarnokDeflate::inflateFromSource(false, src, out, false, io, kReadTimeoutMs, log);
    }
    case 9: {
      LogContextExitor ctx(log, "fromEnhDeflated");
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
