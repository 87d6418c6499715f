// LzmaDecoder: decodes one raw LZMA stream from a data source into an
// output. The dictionary grows with the decoded bytes up to the stream's
// dictionary size (or the known uncompressed size, when smaller), so memory
// follows what the stream really produces.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress/lzma_model.h"

namespace varnok {

class LogBase;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

class LzmaDecoder {
 public:
  // Largest dictionary a stream of unknown size may declare.
  static constexpr uint32_t kMaxDictionary = 1u << 28;
  static constexpr uint32_t kMinDictionary = 1u << 12;
  static constexpr uint64_t kUnknownSize = ~static_cast<uint64_t>(0);

  LzmaDecoder();
  ~LzmaDecoder();
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  // Sets up the model for these properties; a result code (0 on success).
  int init(const unsigned char props[5], uint64_t uncompressedSize, LogBase& log);
  // Decodes the stream that follows the properties; a result code.
  int run(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log);

  bool sawEndMarker() const { return m_marker; }

 private:
  struct FreeDeleter {
    void operator()(unsigned char* p) const;
  };

  int startRangeCoder();
  // Reads until at least the safety margin is buffered or the source ends.
  int refillInput(_vnDataSource& src, _vnIoParams& io, LogBase& log);
  // Makes room at the dictionary's write position: grows it, or wraps.
  int prepareDictionary(LogBase& log);
  // Decodes packets into the dictionary up to `limit`; false on bad data.
  bool decodeToLimit(size_t limit);

  lzma::LzmaProps m_props;
  lzma::Model m_model;
  std::vector<uint16_t> m_literal;
  uint64_t m_remaining = kUnknownSize;

  std::unique_ptr<unsigned char, FreeDeleter> m_dic;
  size_t m_dicCap = 0;    // current buffer size (the circle once it is full)
  size_t m_finalCap = 0;  // size the buffer may grow to
  size_t m_dicPos = 0;
  bool m_wrapped = false;
  uint32_t m_posBase = 0;  // low bits of the position of dictionary byte 0

  std::unique_ptr<unsigned char[]> m_in;
  size_t m_inPos = 0;
  size_t m_inLen = 0;
  bool m_srcEnded = false;

  uint32_t m_range = 0;
  uint32_t m_code = 0;
  uint32_t m_state = 0;
  uint32_t m_reps[4] = {0, 0, 0, 0};
  uint32_t m_remainLen = 0;  // bytes of a match cut short by the last limit
  bool m_marker = false;
};

}  // namespace varnok
