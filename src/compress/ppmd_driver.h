// PpmdDriver: the PPMd codec behind the Compression type's "ppmd" algorithm:
// the model under the type rules with order 4, a 10 MB block and restart,
// over buffers and files in one call, or in begin / more / end pieces. A
// stream is the coded symbols, the end mark and four flush bytes: no header,
// length or checksum.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress/ppmd_io.h"
#include "compress/ppmd_model.h"
#include "core/crit_sec.h"

namespace varnok {

class DataBuffer;
class LogBase;
class XString;
class _vnIoParams;

class PpmdDriver : public VarnokCritSec {
 public:
  static constexpr int kOrder = 4;
  static constexpr int kMegabytes = 10;

  PpmdDriver();
  ~PpmdDriver() override;
  PpmdDriver(const PpmdDriver&) = delete;
  PpmdDriver& operator=(const PpmdDriver&) = delete;

  bool compressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool decompressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool decompressDbWith(int method, int order, int megabytes, const DataBuffer& in,
                        DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool compressFile(XString& inPath, XString& outPath, _vnIoParams& io, LogBase& log);
  bool decompressFile(XString& inPath, XString& outPath, _vnIoParams& io, LogBase& log);

  bool BeginCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool MoreCompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool EndCompress(DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool BeginDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool MoreDecompress(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  bool EndDecompress(DataBuffer& out, _vnIoParams& io, LogBase& log);

 private:
  using Model = PpmdModelT<PpmdTypeRules>;
  // Frees and reallocates the block and starts the model at order 0.
  bool startModel(int order, int megabytes, LogBase& log);
  void stop();
  bool compressSource(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log);
  bool decompressSource(int order, int megabytes, _vnDataSource& src, _vnOutput& out,
                        _vnIoParams& io, LogBase& log);
  bool encodePiece(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log);
  // Decodes what the carried bytes and the piece allow; `final` decodes to the end mark.
  bool decodePiece(const uint8_t* data, uint32_t n, bool final, DataBuffer& out,
                   _vnIoParams& io, LogBase& log, const char* carryError);

  std::unique_ptr<Model> m_model;
  bool m_started = false;
  int m_decodeStream = 0;
  bool m_haveContext = false;
  bool m_coderStarted = false;
  PpmdRangeEncoder m_enc;
  PpmdRangeDecoder m_dec;
  PpmdOutputSink m_sink;
  PpmdMemoryFeed m_feed;
  std::vector<uint8_t> m_work;
  std::vector<uint8_t> m_carry;
};

}  // namespace varnok
