// Shared helpers of the file-layer tests: a scratch directory, a log that
// records what it is given, and a child process running as an unprivileged
// user (CI runs as root, which no permission refuses).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/log_base.h"

namespace vtest {

class RecordingLog : public varnok::LogBase {
 public:
  bool logError(const char* t) override { return add("E:", t); }
  bool logInfo(const char* t) override { return add("I:", t); }
  bool logData(const char* n, const char* v) override {
    return add("D:", std::string(n) + "=" + (v ? v : ""));
  }
  bool enterContext(const char* n, bool) override { return add("C:", n); }
  bool leaveContext() override { return true; }
  bool has(const std::string& entry) const { return text.find(entry + "\n") != std::string::npos; }
  bool hasPrefix(const std::string& entry) const { return text.find(entry) != std::string::npos; }
  std::string text;

 private:
  bool add(const char* kind, const std::string& t) {
    text += kind + t + "\n";
    return true;
  }
};

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vnfio_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::system(("chmod -R u+w " + dir_ + " 2>/dev/null; rm -rf " + dir_).c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }
  std::string dir_;
};

// Runs fn in a child process as user nobody; true when fn returned true.
inline bool runAsNobody(const std::function<bool()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vtest
