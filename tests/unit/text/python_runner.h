// Helpers for tests that take their expected values from Python's codecs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace varnok::testing {

inline const char* pythonPath() {
  return "/usr/bin/python3";
}

inline bool havePython() {
  return access(pythonPath(), X_OK) == 0;
}

// Runs a script file (or, with inline code, a temporary file) and returns
// its standard output; empty on failure.
inline std::string runPythonFile(const std::string& path, const std::string& args = "") {
  std::string cmd = std::string(pythonPath()) + " " + path + " " + args;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

inline std::string runPython(const std::string& code) {
  char path[] = "/tmp/varnok_py_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream o(path);
    o << code;
  }
  std::string out = runPythonFile(path);
  unlink(path);
  return out;
}

inline std::string fromHex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(v(hex[i]) << 4 | v(hex[i + 1])));
  return out;
}

inline std::string toHex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

}  // namespace varnok::testing
