// Where a response body goes besides memory: a local file (opened only
// once the final response is known, so an error page never touches it) and
// a sink that refuses every byte (the body is then not read on).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/output_file.h"
#include "http/cls_http.h"

namespace varnok {

// Writes a download to its file, opened only once the final response is
// known to be the resource: an error page never replaces or grows the file.
// A whole download is written beside the file and replaces it only when the
// body is complete (fileio/beside_file.h), so a failed transfer leaves the
// old file as it was; an append (DownloadAppend, a resumed range) writes in
// place. Bytes are gathered into large writes.
class HttpFileSink : public HttpBodySink {
 public:
  HttpFileSink(std::string path, bool append) : m_path(std::move(path)), m_append(append) {}
  bool open(LogBase& log) {
    m_out.reset(m_append ? OutputFile::openForAppend(m_path.c_str(), &log)
                         : OutputFile::createNewFile(m_path.c_str(), &log));
    if (!m_out) {
      log.logError("Failed to open the local file for writing.");
      log.logData("localPath", m_path.c_str());
      return false;
    }
    return true;
  }
  bool write(const unsigned char* p, size_t n, LogBase& log) override {
    m_pending.append(reinterpret_cast<const char*>(p), n);
    m_written += n;
    return m_pending.size() < kGather || flush(log);
  }
  // Ends the file: with `ok` the rest is written and a whole download put in
  // place; without it a whole download is dropped.
  bool finish(bool ok, LogBase& log) {
    if (!m_out) return ok;
    if (ok) ok = flush(log);
    m_pending.clear();
    const bool done = m_out->commitOutputFile(ok, &log);
    m_out.reset();
    return done;
  }
  uint64_t written() const { return m_written; }

 private:
  static constexpr size_t kGather = 1 << 20;

  bool flush(LogBase& log) {
    if (m_pending.empty()) return true;
    _vnIoParams io(nullptr);
    const bool ok = m_out->writeBytes(reinterpret_cast<const unsigned char*>(m_pending.data()),
                                      static_cast<uint32_t>(m_pending.size()), io, &log);
    m_pending.clear();
    if (!ok) {
      log.logError("Failed to write to the local file.");
      log.logData("localPath", m_path.c_str());
    }
    return ok;
  }

  std::string m_path;
  bool m_append;
  std::unique_ptr<OutputFile> m_out;
  std::string m_pending;
  uint64_t m_written = 0;
};

class HttpRefusingSink : public HttpBodySink {
 public:
  bool write(const unsigned char*, size_t, LogBase&) override { return false; }
};

}  // namespace varnok
