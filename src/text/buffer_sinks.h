// ByteSink adapters over the engine's buffers, for the codec loops.
#pragma once

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "text/byte_sink.h"

namespace varnok {

// Appends to a StringBuffer (text output).
class SbSink : public ByteSink {
 public:
  explicit SbSink(StringBuffer& sb) : m_sb(sb) {}
  bool write(const char* p, size_t n) override {
    return n <= 0xFFFFFFFFu && m_sb.appendN(p, static_cast<uint32_t>(n));
  }

 private:
  StringBuffer& m_sb;
};

// Appends to a DataBuffer (byte output).
class DbSink : public ByteSink {
 public:
  explicit DbSink(DataBuffer& db) : m_db(db) {}
  bool write(const char* p, size_t n) override {
    return n <= 0xFFFFFFFFu && m_db.append(p, static_cast<uint32_t>(n));
  }

 private:
  DataBuffer& m_db;
};

}  // namespace varnok
