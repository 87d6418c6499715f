// VarnokLzw: the adaptive LZW code stream of the UNIX compress format
// (".Z"): codes of 9 to 16 bits, block mode with a CLEAR code, and a
// compression-ratio watch that empties the dictionary when the ratio drops.
#pragma once

namespace varnok {

class DataBuffer;
class LogBase;
class XString;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

class VarnokLzw {
 public:
  VarnokLzw() = default;
  virtual ~VarnokLzw() = default;

  static bool compressSource(_vnDataSource& src, _vnOutput& out, bool withMagic, _vnIoParams& io,
                             LogBase& log);
  static bool decompressSource(_vnDataSource& src, _vnOutput& out, bool withMagic, _vnIoParams& io,
                               LogBase& log);
  static bool compressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  static bool decompressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  static bool compressFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log);
  static bool decompressFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log);
};

}  // namespace varnok
