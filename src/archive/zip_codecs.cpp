/*
 * Moves one ZIP entry's bytes from a data source to an output through the codec that its method
 * number selects. Decoding and encoding are each a single switch, and both report failure by
 * returning false. Small deflate entries, shrunk entries and imploded entries are read into memory
 * whole and written in one go, while the other methods hand the source and output directly to
 * their codec. Sizes, flags and level come from the caller's parameters, and no CRC is checked
 * here.
 */
#include "archive/zip_codecs.h"

#include "compress/varnok_bzip2.h"
#include "compress/implode.h"
#include "compress/inflate_state.h"
#include "compress/ppmd_i1_platform.h"
#include "compress/unshrink.h"
#include "compress/varnok_lzma.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "fileio/output_data_buffer.h"
#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

namespace {

// Thirty seconds, handed to the streaming inflate calls only.
constexpr uint32_t kReadTimeoutMs = 30000;

// The number is logged for every method that reaches this point; the switch adds a description for
// the few it knows.
void logUnsupported(int method, LogBase& log) {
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

// Inflates an entry held entirely in memory. The caller must have checked both sizes against
// kDirectInflateLimit, because the packed data is read without a cap and the declared size is
// narrowed to 32 bits.
bool inflateDirect(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out, _vnIoParams& io,
                   LogBase& log) {
  DataBuffer packed;
  OutputDataBuffer sink(packed);
  uint64_t n = 0;
  if (!src.copyToOutput(sink, &n, io, 0, &log)) return false;
  InflateState st;
  st.setRawDeflate();
  // Method 9 is Deflate64, which has a larger window and longer matches than plain deflate, so the
  // decoder must be told before the first byte.
  if (p.method == 9) st.setDeflate64();
  DataBuffer plain;
  // With at most 4 MiB declared, neither the cast nor the added byte can overflow. An entry
  // declared empty still asks for one byte.
  if (!plain.ensureBuffer(static_cast<uint32_t>(p.uncompressedSize) + 1)) return false;
  uint32_t pos = 0;
  // Ends as soon as the stream reports its end, so bytes after it are not decoded. Packed data of
  // 40000 bytes goes in as pieces of 16384, 16384 and 7232.
  while (pos < packed.getSize() && !st.isDone()) {
    uint32_t piece = packed.getSize() - pos;
    if (piece > kDirectInflatePiece) piece = kDirectInflatePiece;
    uint32_t unconsumed = 0;
    if (!st.inflateIntoDb(packed.getData() + pos, piece, unconsumed, plain, log)) return false;
    pos += piece;
    if (plain.getSize() > p.uncompressedSize) break;
  }
  // Leaving the loop because of too much output is not a truncated stream, so only input that ran
  // out early is reported. In the oversized case the data produced so far is still written.
  if (!st.isDone() && plain.getSize() <= p.uncompressedSize) {
    log.logError("The deflate data ends before the stream does.");
    return false;
  }
  return out.writeDb(plain, io, &log);
}

// Methods 1 and 6 expand from the whole stored data in memory, their output
// capped at the declared size.
bool readAll(_vnDataSource& src, DataBuffer& packed, _vnIoParams& io, LogBase& log) {
  OutputDataBuffer sink(packed);
  uint64_t n = 0;
  return src.copyToOutput(sink, &n, io, 0, &log);
}

bool unshrinkEntry(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out, _vnIoParams& io,
                   LogBase& log) {
  DataBuffer packed, plain;
  if (!readAll(src, packed, io, log)) return false;
  Unshrink u;
  // The limit has to be set before expand, which does all of its work in one call.
  u.setOutputLimit(p.uncompressedSize);
  if (!u.expand(packed.getData(), packed.getSize(), plain)) {
    log.logError("Failed to unshrink the entry.");
    return false;
  }
  return out.writeDb(plain, io, &log);
}

bool explodeEntry(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out, _vnIoParams& io,
                  LogBase& log) {
  DataBuffer packed, plain;
  if (!readAll(src, packed, io, log)) return false;
  Implode imp;
  imp.setInput(packed.getData(), packed.getSize());
  imp.setOutputLimit(p.uncompressedSize);
  // For imploded entries bit 1 of the flags selects the 8K dictionary instead of 4K, and bit 2
  // selects three Shannon-Fano trees instead of two. Flags of 6 set both. With a wrong choice the
  // data cannot be expanded correctly.
  if (!imp.expand((p.flags & 2) != 0, (p.flags & 4) != 0, log, plain)) return false;
  return out.writeDb(plain, io, &log);
}

}  // namespace

// Decodes an entry's stored data into out. Any encryption must already be undone by the source,
// since the codecs read it as plain compressed data.
bool zipDecodeMethod(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out,
                     ProgressMonitor* pm, LogBase& log) {
  _vnIoParams io(pm);
  switch (p.method) {
    case 0: {
      LogContextExitor ctx(log, "fromUncompressed", log.verbose());
      uint64_t n = 0;
      return src.copyToOutput(out, &n, io, 0, &log);
    }
    case 8: {
      LogContextExitor ctx(log, "fromDeflated", log.verbose());
      // Both sizes must be small because both forms of the data are held in memory. An entry of 5
      // MiB that packs to 1 MiB takes the streaming path.
      if (p.uncompressedSize <= kDirectInflateLimit && p.compressedSize <= kDirectInflateLimit)
        return inflateDirect(p, src, out, io, log);
      return VarnokDeflate::inflateFromSource(false, src, out, false, io, kReadTimeoutMs, log);
    }
    case 9: {
      LogContextExitor ctx(log, "fromEnhDeflated", log.verbose());
      if (p.uncompressedSize <= kDirectInflateLimit && p.compressedSize <= kDirectInflateLimit)
        return inflateDirect(p, src, out, io, log);
      // Differs from the call for method 8 only in the fourth argument, which is true for
      // Deflate64.
      return VarnokDeflate::inflateFromSource(false, src, out, true, io, kReadTimeoutMs, log);
    }
    case 12: {
      LogContextExitor ctx(log, "fromBzip2", log.verbose());
      VarnokBzip2 bz;
      return bz.decompressSource(src, out, log, pm);
    }
    case 1: {
      LogContextExitor ctx(log, "fromShrunk", log.verbose());
      return unshrinkEntry(p, src, out, io, log);
    }
    case 6: {
      LogContextExitor ctx(log, "fromImploded", log.verbose());
      return explodeEntry(p, src, out, io, log);
    }
    case 14: {
      LogContextExitor ctx(log, "fromLzma", log.verbose());
      // The declared size is passed along to the LZMA reader, so it has to be known before
      // decoding starts.
      return VarnokLzma::readZipEntry(out, src, p.uncompressedSize, io, log);
    }
    case 98: {
      LogContextExitor ctx(log, "fromPpmd", log.verbose());
      PpmdI1Platform ppmd;
      // Set before decoding so that the declared size bounds the output.
      ppmd.setOutputLimit(p.uncompressedSize);
      return ppmd.decompressZipEntry(src, out, io, log);
    }
    default:
      logUnsupported(p.method, log);
      return false;
  }
}

// Must list the same methods as the switch in zipEncodeMethod. Methods 1 and 6 are missing because
// they can only be decoded.
bool zipCanEncodeMethod(int method) {
  return method == 0 || method == 8 || method == 9 || method == 12 || method == 14 ||
         method == 98;
}

// Uses only the method and level from the parameters; the sizes are not consulted, so they need
// not be known yet. Each failure adds a line naming the codec.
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
      // The level matters for this codec alone; the other methods ignore it.
      if (VarnokDeflate::deflateFromSource(false, src, out, p.level, io, log)) return true;
      log.logError("Deflate source to output failed.");
      return false;
    case 12: {
      VarnokBzip2 bz;
      if (bz.compressSource(src, out, log, pm)) return true;
      log.logError("Failed to write BZIP2 compressed data.");
      return false;
    }
    case 14:
      if (VarnokLzma::writeZipEntry(src, out, io, log)) return true;
      log.logError("Failed to write LZMA compressed data.");
      return false;
    case 98: {
      PpmdI1Platform ppmd;
      if (ppmd.compressZipEntry(src, out, io, log)) return true;
      log.logError("Failed to PPMD compress to output.");
      return false;
    }
    // Also reached by methods 1 and 6, which decode but have no encoder.
    default:
      logUnsupported(p.method, log);
      return false;
  }
}

}  // namespace varnok
