#include "net/mail_log_file.h"

#include <cstring>
#include <string>

#include "core/log_base.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "fileio/io_params.h"

namespace varnok {

MailLogFile::MailLogFile() = default;

MailLogFile::~MailLogFile() { end(); }

void MailLogFile::open(const char* path) {
  end();
  if (!path || !*path) return;
  LogNull quiet;
  // A log is no reason to hold the call: a FIFO without a reader is given
  // the shortest wait there is.
  OpenWait wait(1, nullptr);
  m_out.reset(OutputFile::openForAppend(path, &quiet, &wait));
  if (m_out) return;
  // A path read from a line of text may carry its line end.
  if (const char* cr = std::strchr(path, '\r')) {
    std::string cut(path, static_cast<size_t>(cr - path));
    if (!cut.empty()) m_out.reset(OutputFile::openForAppend(cut.c_str(), &quiet, &wait));
  }
}

void MailLogFile::write(const void* data, uint32_t n) {
  if (!m_out || !n) return;
  LogNull quiet;
  _vnIoParams io(nullptr);
  if (m_out->writeBytes(data, n, io, &quiet)) m_wrote = true;
}

void MailLogFile::end() {
  if (!m_out) return;
  LogNull quiet;
  // Nothing written: the take-back removes a file this call made for nothing.
  m_out->commitOutputFile(m_wrote, &quiet);
  m_out.reset();
  m_wrote = false;
}

}  // namespace varnok
