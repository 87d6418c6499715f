// Byte windows between the PPMd range coder and the library's sources and
// outputs, and the coding loops both PPMd formats share.
#pragma once

#include <cstdint>
#include <vector>

#include "compress/ppmd_model.h"
#include "compress/ppmd_range_coder.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/output.h"

namespace varnok {

// Coder bytes into an output, in blocks; the target may change between calls.
class PpmdOutputSink : public PpmdByteSink {
 public:
  PpmdOutputSink() : m_buf(kBlock) {
    m_begin = m_cur = m_buf.data();
    m_end = m_begin + kBlock;
  }
  PpmdOutputSink(_vnOutput& out, _vnIoParams& io, LogBase& log) : PpmdOutputSink() {
    setTarget(out, io, log);
  }
  void setTarget(_vnOutput& out, _vnIoParams& io, LogBase& log) {
    m_out = &out;
    m_io = &io;
    m_log = &log;
    failed = false;
  }
  // Writes what is gathered; false when any write failed.
  bool finish() {
    drain();
    return !failed;
  }
  bool failed = false;

 protected:
  void drain() override {
    uint32_t n = static_cast<uint32_t>(m_cur - m_begin);
    if (n && !failed && (!m_out || !m_out->writeBytes(m_begin, n, *m_io, m_log))) failed = true;
    m_cur = m_begin;
  }

 private:
  static constexpr uint32_t kBlock = 65536;
  std::vector<uint8_t> m_buf;
  _vnOutput* m_out = nullptr;
  _vnIoParams* m_io = nullptr;
  LogBase* m_log = nullptr;
};

// Decoder bytes from a data source, in blocks.
class PpmdSourceFeed : public PpmdByteFeed {
 public:
  PpmdSourceFeed(_vnDataSource& src, _vnIoParams& io, LogBase& log)
      : m_buf(kBlock), m_src(src), m_io(io), m_log(log) {}
  bool failed = false;

 protected:
  int refill() override {
    if (!m_ended && !failed) {
      uint32_t n = 0;
      bool end = false;
      if (!m_src.readSource(m_buf.data(), kBlock, &n, &end, m_io, 0, &m_log)) failed = true;
      if (end || n == 0) m_ended = true;
      if (n) {
        m_cur = m_buf.data();
        m_end = m_cur + n;
        return *m_cur++;
      }
    }
    ++pastEnd;
    return -1;
  }

 private:
  static constexpr uint32_t kBlock = 65536;
  std::vector<uint8_t> m_buf;
  _vnDataSource& m_src;
  _vnIoParams& m_io;
  LogBase& m_log;
  bool m_ended = false;
};

// Decoder bytes from memory; -1 past its end.
class PpmdMemoryFeed : public PpmdByteFeed {
 public:
  void set(const uint8_t* data, uint32_t n) {
    m_cur = data;
    m_end = data + n;
  }
  uint32_t remaining() const { return static_cast<uint32_t>(m_end - m_cur); }
  const uint8_t* position() const { return m_cur; }

 protected:
  int refill() override {
    ++pastEnd;
    return -1;
  }
};

namespace ppmd {

// Reads past the end of the input after which a decoding without its end
// mark stops: a complete stream needs none.
constexpr uint32_t kMaxPastEnd = 16;

enum class DecodeEnd { kEndMark, kDamaged, kOutputFailed, kSourceFailed, kLimit };

// Codes every byte of the feed's source, then the end mark.
template <class Model>
bool encodeAll(Model& model, _vnDataSource& src, PpmdByteSink& sink, _vnIoParams& io,
               LogBase& log, bool* sourceFailed) {
  PpmdRangeEncoder rc;
  rc.start(&sink);
  std::vector<uint8_t> buf(65536);
  *sourceFailed = false;
  for (;;) {
    uint32_t n = 0;
    bool end = false;
    if (!src.readSource(buf.data(), static_cast<uint32_t>(buf.size()), &n, &end, io, 0, &log)) {
      *sourceFailed = true;
      return false;
    }
    for (uint32_t i = 0; i < n; ++i)
      if (!model.encodeSymbol(buf[i], rc)) return false;
    if (end || n == 0) break;
  }
  if (!model.encodeSymbol(-1, rc)) return false;
  rc.flush();
  return true;
}

// Decodes until the end mark into the window, flushing it to the output.
template <class Model>
DecodeEnd decodeAll(Model& model, PpmdRangeDecoder& rc, PpmdByteFeed& feed, _vnOutput& out,
                    uint64_t limit, _vnIoParams& io, LogBase& log,
                    const bool* sourceFailed = nullptr) {
  std::vector<uint8_t> buf(65536);
  uint32_t n = 0;
  uint64_t total = 0;
  auto flush = [&]() {
    bool ok = n == 0 || out.writeBytes(buf.data(), n, io, &log);
    n = 0;
    return ok;
  };
  for (;;) {
    int sym = model.decodeSymbol(rc);
    if (sym < 0) {
      if (!flush()) return DecodeEnd::kOutputFailed;
      return sym == -1 ? DecodeEnd::kEndMark : DecodeEnd::kDamaged;
    }
    if (limit && total >= limit) return DecodeEnd::kLimit;
    ++total;
    buf[n++] = static_cast<uint8_t>(sym);
    if (n == buf.size() && !flush()) return DecodeEnd::kOutputFailed;
    if (feed.pastEnd > kMaxPastEnd) {
      flush();
      return DecodeEnd::kDamaged;
    }
    if (sourceFailed && *sourceFailed) return DecodeEnd::kSourceFailed;
  }
}

}  // namespace ppmd

}  // namespace varnok
