// A log file (the sent-mail log, a connection's traffic file) as one call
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

namespace varnok {

class OutputFile;

class MailLogFile {
 public:
  MailLogFile();
  ~MailLogFile();
  MailLogFile(const MailLogFile&) = delete;
  MailLogFile& operator=(const MailLogFile&) = delete;

  // Opens `path` (UTF-8; empty: nothing); a FIFO nobody reads is skipped
  // rather than waited for.
  void open(const char* path);
  bool isOpen() const { return m_out != nullptr; }
  void write(const void* data, uint32_t n);
  // Closes the log: what was written stays.
  void end();

 private:
  std::unique_ptr<OutputFile> m_out;
  bool m_wrote = false;
};

}  // namespace varnok
