// VarnokCompress: one of the library's codecs chosen by algorithm id, behind
// one set of one-shot, file and streaming operations. Ids: 0 none, 1 raw
// deflate, 2 bzip2, 3 LZW, 5 zlib, 6 gzip member, 4 and any other PPMd.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/zip_crc.h"

namespace varnok {

class DataBuffer;
class LogBase;
class VarnokBzip2;
class VarnokDeflate;
class VarnokLzw;
class PpmdDriver;
class XString;
class _vnIoParams;

class VarnokCompress {
 public:
  // kUnknown: a name no codec answers to; every operation fails until another is set.
  enum Algorithm { kUnknown = -1, kNone = 0, kDeflate = 1, kBzip2 = 2, kLzw = 3, kPpmd = 4, kZlib = 5, kGzip = 6 };

  VarnokCompress();
  virtual ~VarnokCompress();
  VarnokCompress(const VarnokCompress&) = delete;
  VarnokCompress& operator=(const VarnokCompress&) = delete;

  bool compressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool decompressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool compressFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log);
  bool decompressFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log);
  bool beginCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool moreCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool endCompress(DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool beginDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool moreDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool endDecompress(DataBuffer& out, _vnIoParams& io, LogBase& log);

  int algorithm = kPpmd;
  int deflateLevel = 6;

 private:
  int effectiveId() const;
  // Makes the codec of the current id on first use; false when it cannot be made.
  bool ensureCodec(LogBase& log);
  bool streamingRefused(LogBase& log);
  bool compressPpmdFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log);

  std::unique_ptr<VarnokDeflate> m_deflate;
  std::unique_ptr<ZipCRC> m_crc;
  std::unique_ptr<VarnokLzw> m_lzw;
  std::unique_ptr<VarnokBzip2> m_bzip2;
  std::unique_ptr<PpmdDriver> m_ppmd;
  uint64_t m_totalIn = 0;
};

}  // namespace varnok
