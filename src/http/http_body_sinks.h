// Where a response body goes besides memory: a local file (opened only
// once the final response is known, so an error page never touches it) and
// a sink that refuses every byte (the body is then not read on).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/log_base.h"
#include "http/cls_http.h"

namespace varnok {

// Writes a download to its file, opened only once the final response is
// known to be the resource: an error page never replaces or grows the file.
class HttpFileSink : public HttpBodySink {
 public:
  HttpFileSink(std::string path, bool append) : m_path(std::move(path)), m_append(append) {}
  ~HttpFileSink() override {
    if (m_f) std::fclose(m_f);
  }
  bool open(LogBase& log) {
    m_f = std::fopen(m_path.c_str(), m_append ? "ab" : "wb");
    if (!m_f) {
      log.logError("Failed to open the local file for writing.");
      log.logData("localPath", m_path.c_str());
      return false;
    }
    std::setvbuf(m_f, nullptr, _IOFBF, 1 << 20);
    return true;
  }
  bool write(const unsigned char* p, size_t n, LogBase& log) override {
    if (std::fwrite(p, 1, n, m_f) != n) {
      log.logError("Failed to write to the local file.");
      return false;
    }
    m_written += n;
    return true;
  }
  bool close(LogBase& log) {
    if (!m_f) return true;
    bool ok = std::fclose(m_f) == 0;
    m_f = nullptr;
    if (!ok) log.logError("Failed to close the local file.");
    return ok;
  }
  uint64_t written() const { return m_written; }

 private:
  std::string m_path;
  bool m_append;
  FILE* m_f = nullptr;
  uint64_t m_written = 0;
};

class HttpRefusingSink : public HttpBodySink {
 public:
  bool write(const unsigned char*, size_t, LogBase&) override { return false; }
};

}  // namespace varnok
