/*
 * Sends each buffer, file or piecewise request to the codec for the id held in `algorithm`, and
 * puts the gzip framing around piecewise deflate itself. The operations call ensureCodec first and
 * then switch on effectiveId, so the codec pointer a case uses is filled by then. Piecewise work
 * runs begin, more as often as needed, then end; its state lives in the codec object, with m_crc
 * and m_totalIn beside it for gzip. The id is read again at each call, so it has to stay the same
 * from begin to end.
 */
#include "compress/varnok_compress.h"

#include "compress/gzip_member.h"
#include "compress/ppmd_driver.h"
#include "compress/varnok_bzip2.h"
#include "compress/varnok_deflate.h"
#include "compress/varnok_lzw.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"

namespace varnok {

VarnokCompress::VarnokCompress() = default;
// Defined here, where the codec headers are included, because the class header only
// forward-declares the codec types its unique_ptr members delete.
VarnokCompress::~VarnokCompress() = default;

// Folds ids the enum does not name into PPMd, so `algorithm = 9` acts like 4, while kUnknown
// passes through for ensureCodec to refuse.
int VarnokCompress::effectiveId() const {
  switch (algorithm) {
    case kNone:
    case kDeflate:
    case kBzip2:
    case kLzw:
    case kZlib:
    case kGzip:
    case kUnknown:
      return algorithm;
    default:
      return kPpmd;
  }
}

// Keeps the object it creates, so later calls find the same codec with its stream state. Raw
// deflate, zlib and gzip share m_deflate, so they cannot have separate streams open in the same
// direction.
bool VarnokCompress::ensureCodec(LogBase& log) {
  // With kUnknown refused here, the `default` cases of the operations can only mean PPMd, and
  // m_ppmd is set when they use it.
  if (effectiveId() == kUnknown) {
    log.logError("Unknown compression algorithm.");
    return false;
  }
  bool ok = true;
  switch (effectiveId()) {
    case kDeflate:
    case kZlib:
      if (!m_deflate) m_deflate.reset(new (std::nothrow) VarnokDeflate);
      ok = m_deflate != nullptr;
      break;
    case kGzip:
      if (!m_deflate) m_deflate.reset(new (std::nothrow) VarnokDeflate);
      if (!m_crc) m_crc.reset(new (std::nothrow) ZipCRC);
      ok = m_deflate && m_crc;
      break;
    case kLzw:
      if (!m_lzw) m_lzw.reset(new (std::nothrow) VarnokLzw);
      ok = m_lzw != nullptr;
      break;
    case kBzip2:
      if (!m_bzip2) m_bzip2.reset(new (std::nothrow) VarnokBzip2);
      ok = m_bzip2 != nullptr;
      break;
    case kPpmd:
      if (!m_ppmd) m_ppmd.reset(new (std::nothrow) PpmdDriver);
      ok = m_ppmd != nullptr;
      break;
    default:
      break;
  }
  if (!ok) log.logError("Failed to create the codec object.");
  return ok;
}

// Turns an exception from the PPMd file coder into a logged error and false, so that it does not
// pass through compressFile to the caller.
bool VarnokCompress::compressPpmdFile(XString& srcPath, XString& dstPath, _vnIoParams& io,
                                      LogBase& log) {
  try {
    return m_ppmd->compressFile(srcPath, dstPath, io, log);
  } catch (...) {
    log.logError("Exception occured in PPMD compression.");
    return false;
  }
}

// Returns false in every case, so an LZW branch can log and fail in one statement; LZW works
// through the one-shot calls only.
bool VarnokCompress::streamingRefused(LogBase& log) {
  log.logError("LZW begin/more/end not implemented yet.");
  return false;
}

bool VarnokCompress::compressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  switch (effectiveId()) {
    case kNone:
      return out.appendDb(in);
    case kDeflate:
      // The raw deflate and zlib one-shots are static and use a local stream, so a piecewise
      // stream open in m_deflate is left alone.
      return VarnokDeflate::deflateDb(false, in, out, deflateLevel, pm, log);
    case kZlib:
      return VarnokDeflate::deflateDb(true, in, out, deflateLevel, pm, log);
    case kGzip:
      return gzipDb(in, deflateLevel, out, log, pm);
    case kLzw:
      return m_lzw->compressDb(in, out, io, log);
    case kBzip2:
      return m_bzip2->compressDb(in, out, log, pm);
    default:
      return m_ppmd->compressDb(in, out, io, log);
  }
}

// The format is not detected from the data: the id has to match the one used to compress.
bool VarnokCompress::decompressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                  LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  switch (effectiveId()) {
    case kNone:
      return out.appendDb(in);
    case kDeflate:
      return VarnokDeflate::inflateDbPM(false, in, out, false, pm, log);
    case kZlib:
      return VarnokDeflate::inflateDbPM(true, in, out, false, pm, log);
    case kGzip:
      return unGzipDb(in, out, log, pm);
    case kLzw:
      return m_lzw->decompressDb(in, out, io, log);
    case kBzip2:
      return m_bzip2->decompressDb(in, out, log, pm);
    default:
      return m_ppmd->decompressDb(in, out, io, log);
  }
}

bool VarnokCompress::compressFile(XString& srcPath, XString& dstPath, _vnIoParams& io,
                                  LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  switch (effectiveId()) {
    case kNone:
      return FileSys::copyFile(srcPath, dstPath, false, &log);
    case kDeflate:
      return VarnokDeflate::deflateFile(false, srcPath, dstPath, deflateLevel, pm, log);
    case kZlib:
      return VarnokDeflate::deflateFile(true, srcPath, dstPath, deflateLevel, pm, log);
    case kGzip:
      return gzipFile(srcPath, dstPath, pm, log);
    case kLzw:
      return m_lzw->compressFile(srcPath, dstPath, io, log);
    case kBzip2:
      return m_bzip2->compressFile(srcPath, dstPath, log, pm);
    default:
      return compressPpmdFile(srcPath, dstPath, io, log);
  }
}

bool VarnokCompress::decompressFile(XString& srcPath, XString& dstPath, _vnIoParams& io,
                                    LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  switch (effectiveId()) {
    case kNone:
      return FileSys::copyFile(srcPath, dstPath, false, &log);
    case kDeflate:
      return VarnokDeflate::inflateFile(false, srcPath, dstPath, false, pm, log);
    case kZlib:
      return VarnokDeflate::inflateFile(true, srcPath, dstPath, false, pm, log);
    case kGzip:
      return unGzipFile(srcPath, dstPath, log, pm);
    case kLzw:
      return m_lzw->decompressFile(srcPath, dstPath, io, log);
    case kBzip2:
      return m_bzip2->decompressFile(srcPath, dstPath, log, pm);
    default:
      return m_ppmd->decompressFile(srcPath, dstPath, io, log);
  }
}

bool VarnokCompress::beginCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                   LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  // Assigned, not added: a total left over from an earlier stream would spoil the length in the
  // gzip trailer.
  m_totalIn = in.getSize();
  switch (effectiveId()) {
    case kNone:
      return out.appendDb(in);
    case kDeflate:
      return m_deflate->beginCompressDb(in, out, log, pm);
    case kZlib:
      if (!m_deflate->beginZlibCompress(out, log)) return false;
      // beginZlibCompress takes no input, so the first piece is sent separately; an empty one is
      // skipped and the begin still succeeds.
      return in.getSize() == 0 || m_deflate->compressFlushChunk(in, false, out, log, pm);
    case kGzip:
      // The header has to enter `out` before the first deflate bytes. The CRC runs over the plain
      // input, so moreCompress feeds it each further piece too.
      m_crc->beginStream();
      appendGzipHeader(out, log);
      m_crc->moreData(in.getData(), in.getSize());
      return m_deflate->beginCompressDb(in, out, log, pm);
    case kBzip2:
      return m_bzip2->beginCompressDb(in, out, log, pm);
    case kLzw:
      return streamingRefused(log);
    default:
      return m_ppmd->BeginCompress(in, out, io, log);
  }
}

bool VarnokCompress::moreCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                  LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  m_totalIn += in.getSize();
  switch (effectiveId()) {
    case kNone:
      return out.appendDb(in);
    case kDeflate:
      return m_deflate->moreCompressDb(in, out, log, pm);
    case kZlib:
      return m_deflate->compressFlushChunk(in, false, out, log, pm);
    case kGzip:
      m_crc->moreData(in.getData(), in.getSize());
      return m_deflate->moreCompressDb(in, out, log, pm);
    case kBzip2:
      return m_bzip2->moreCompressDb(in, out, log, pm);
    case kLzw:
      return streamingRefused(log);
    default:
      return m_ppmd->MoreCompress(in, out, io, log);
  }
}

bool VarnokCompress::endCompress(DataBuffer& out, _vnIoParams& io, LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  switch (effectiveId()) {
    case kNone:
      return true;
    case kDeflate:
      return m_deflate->endCompress(out, log, pm);
    case kZlib:
      if (!m_deflate->endCompress(out, log, pm)) return false;
      return m_deflate->appendAdler(out, log, pm);
    case kGzip:
      if (!m_deflate->endCompress(out, log, pm)) return false;
      // The length field is 32 bits wide, so only the low half of the total is stored:
      // 4,294,967,301 input bytes are recorded as 5.
      return appendGzipTrailer(out, m_crc->endStream(), static_cast<uint32_t>(m_totalIn));
    case kBzip2:
      return m_bzip2->endCompressDb(out, log, pm);
    case kLzw:
      return streamingRefused(log);
    default:
      return m_ppmd->EndCompress(out, io, log);
  }
}

bool VarnokCompress::beginDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                     LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  m_totalIn = in.getSize();
  switch (effectiveId()) {
    case kNone:
      return out.appendDb(in);
    case kDeflate:
      // m_deflate may have served gzip before, so the check is switched off again; left on,
      // endDecompress would ask raw deflate data for eight trailer bytes.
      m_deflate->setGzipChecks(false);
      return m_deflate->beginDecompressDb(false, in, out, log, pm);
    case kZlib:
      m_deflate->setGzipChecks(false);
      return m_deflate->beginDecompressDb(true, in, out, log, pm);
    case kGzip: {
      // Has to come before beginDecompress, which looks at the setting once, when it creates the
      // decoder, so that the CRC covers the output from its first byte.
      m_deflate->setGzipChecks(true);
      _vnMemoryDataSource src;
      src.borrowData(in.getData(), in.getSize());
      // The inflater starts behind the header: with a 10-byte header in a 100-byte piece it gets
      // 90 bytes from offset 10. A length of 0 fails the begin.
      uint32_t headerLen = consumeGzipHeader(src, 1000, io, log);
      if (headerLen == 0) return false;
      return m_deflate->beginDecompress(false, in.getData() + headerLen, in.getSize() - headerLen,
                                        out, log, pm);
    }
    case kBzip2:
      return m_bzip2->beginDecompressDb(in, out, log, pm);
    case kLzw:
      return streamingRefused(log);
    default:
      return m_ppmd->BeginDecompress(in, out, io, log);
  }
}

bool VarnokCompress::moreDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io,
                                    LogBase& log) {
  if (!ensureCodec(log)) return false;
  ProgressMonitor* pm = io.progressMonitor;
  m_totalIn += in.getSize();
  switch (effectiveId()) {
    case kNone:
      return out.appendDb(in);
    case kDeflate:
    case kZlib:
    case kGzip:
      // The wrapper was settled at begin, so the three deflate ids can share one path here and in
      // endDecompress.
      return m_deflate->moreDecompress(in, out, log, pm);
    case kBzip2:
      return m_bzip2->moreDecompressDb(in, out, log, pm);
    case kLzw:
      return streamingRefused(log);
    default:
      return m_ppmd->MoreDecompress(in, out, io, log);
  }
}

bool VarnokCompress::endDecompress(DataBuffer& out, _vnIoParams& io, LogBase& log) {
  if (!ensureCodec(log)) return false;
  switch (effectiveId()) {
    case kNone:
      return true;
    case kDeflate:
    case kZlib:
    case kGzip:
      // A stream cut short or a wrong zlib or gzip checksum shows up only here, after decoded
      // bytes have already gone to `out`; they count as verified once this returns true.
      return m_deflate->endDecompress(out, log, io.progressMonitor);
    case kBzip2:
      return m_bzip2->endDecompressDb(out, log, io.progressMonitor);
    case kLzw:
      return streamingRefused(log);
    default:
      return m_ppmd->EndDecompress(out, io, log);
  }
}

}  // namespace varnok
