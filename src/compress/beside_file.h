// An output file written under a temporary name beside its target and moved
// over the target by commit(), so that a call that fails part way leaves no
// partial file (and an existing target as it was).
#pragma once

#include <memory>
#include <string>

#include "fileio/output_file.h"

namespace varnok {

class LogBase;

class BesideFile {
 public:
  BesideFile(const char* target, LogBase& log);
  ~BesideFile();
  BesideFile(const BesideFile&) = delete;
  BesideFile& operator=(const BesideFile&) = delete;

  // Null when the file could not be created (the reason is logged).
  OutputFile* get() { return m_out.get(); }
  explicit operator bool() const { return m_out != nullptr; }
  OutputFile& operator*() { return *m_out; }
  // Closes the file and moves it over the target; `ok` false drops it.
  bool commit(bool ok);

 private:
  std::string m_target;
  std::string m_temp;
  std::unique_ptr<OutputFile> m_out;
  LogBase& m_log;
};

}  // namespace varnok
