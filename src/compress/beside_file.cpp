/*
 * Writes output through a uniquely named sibling of the target. A non-null m_out marks a temporary
 * that still has to be moved or deleted, so commit() works only once and the destructor deletes
 * what was never committed.
 */
#include "compress/beside_file.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/log_base.h"
#include "fileio/file_sys.h"

namespace varnok {

namespace {

std::atomic<unsigned> g_besideCounter{0};

}  // namespace

BesideFile::BesideFile(const char* target, LogBase& log) : m_target(target ? target : ""), m_log(log) {
  // The process id and the counter keep concurrent writers of one target apart.
  m_temp = m_target + ".part-" + std::to_string(getpid()) + "-" +
           std::to_string(g_besideCounter.fetch_add(1, std::memory_order_relaxed));
  m_out.reset(OutputFile::createNewFile(m_temp.c_str(), &log));
}

BesideFile::~BesideFile() {
  if (!m_out) return;
  m_out.reset();
  FileSys::deleteFileUtf8(m_temp.c_str(), nullptr);
}

bool BesideFile::commit(bool ok) {
  if (!m_out) return false;
  m_out.reset();
  if (ok && std::rename(m_temp.c_str(), m_target.c_str()) == 0) return true;
  if (ok) {
    m_log.logError("Failed to move the output file into place.");
    m_log.logData("outputPath", m_target.c_str());
  }
  FileSys::deleteFileUtf8(m_temp.c_str(), nullptr);
  return false;
}

}  // namespace varnok
