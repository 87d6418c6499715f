#include "net/held_log_file.h"

#include <cstring>
#include <string>

#include "core/log_base.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "fileio/io_params.h"

namespace varnok {

HeldLogFile::HeldLogFile() = default;

HeldLogFile::~HeldLogFile() { end(); }

void HeldLogFile::open(const char* path) {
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

void HeldLogFile::write(const void* data, uint32_t n) {
  if (!m_out || !n) return;
  LogNull quiet;
  _vnIoParams io(nullptr);
  // Staged bytes count once they have been appended (endRecord).
  if (m_out->writeBytes(data, n, io, &quiet) && !m_staging) m_wrote = true;
}

void HeldLogFile::recordBytes(const void* data, uint32_t n) {
  if (!m_out || !n) return;
  if (m_staging || m_direct) {
    write(data, n);
    return;
  }
  if (m_record.getSize() + static_cast<uint64_t>(n) <= kRecordInMemory &&
      m_record.append(data, n))
    return;
  LogNull quiet;
  if (m_out->stageWrites(&quiet))
    m_staging = true;
  else
    m_direct = true;
  // What was gathered goes first, to the staging file or (none made) on.
  write(m_record.getData(), m_record.getSize());
  m_record.secureClear();
  write(data, n);
}

void HeldLogFile::endRecord() {
  if (!m_out) return;
  LogNull quiet;
  if (m_staging) {
    if (m_out->appendStagedWrites(&quiet)) m_wrote = true;
  } else if (m_record.getSize()) {
    write(m_record.getData(), m_record.getSize());
  }
  m_record.secureClear();
  m_staging = m_direct = false;
}

void HeldLogFile::end() {
  endRecord();
  if (!m_out) return;
  LogNull quiet;
  // Nothing written: the take-back removes a file this call made for nothing.
  m_out->commitOutputFile(m_wrote, &quiet);
  m_out.reset();
  m_wrote = false;
}

}  // namespace varnok
