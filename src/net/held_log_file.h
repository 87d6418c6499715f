// A log file (the sent-mail log, a connection's traffic or session log) as one call
// holds it: opened to append (O_APPEND|O_CREAT, a free name made) when the
// call begins, as open(2) would then, and written through that one open for
// the rest of the call, so that a link or a file put at the name meanwhile
// is never followed. Each write is one write(2). A log that cannot be opened
// is skipped silently; the call goes on. A file the call made and wrote
// nothing into is removed while it is still the call's own, empty and at
// the name (OutputFile::openForAppend's take-back).
#pragma once

#include <cstdint>
#include <memory>

#include "core/data_buffer.h"

namespace varnok {

class OutputFile;

class HeldLogFile {
 public:
  HeldLogFile();
  ~HeldLogFile();
  HeldLogFile(const HeldLogFile&) = delete;
  HeldLogFile& operator=(const HeldLogFile&) = delete;

  // Opens `path` (UTF-8; empty: nothing); a FIFO nobody reads is skipped
  // rather than waited for.
  void open(const char* path);
  bool isOpen() const { return m_out != nullptr; }
  void write(const void* data, uint32_t n);
  // A record (one sent message): its bytes are gathered by recordBytes()
  // and appended whole by endRecord(), so that records of two senders never
  // interleave. Up to kRecordInMemory bytes wait in memory and go in one
  // write; a larger record waits in the appender's staging file (the
  // memory it needs stays bounded) and is copied in under the library's
  // append turn.
  void recordBytes(const void* data, uint32_t n);
  void endRecord();
  static constexpr uint32_t kRecordInMemory = 1u << 20;
  // Closes the log: what was written stays.
  void end();

 private:
  std::unique_ptr<OutputFile> m_out;
  bool m_wrote = false;
  DataBuffer m_record;     // the record so far, while it is small
  bool m_staging = false;  // the record goes to the staging file
  bool m_direct = false;   // no staging file: the record goes straight on
};

}  // namespace varnok
