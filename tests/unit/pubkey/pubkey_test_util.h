// Helpers of the public-key tests: a Python runner for expected values, hex
// forms and paths of the committed vectors and fixtures.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace pubkeytest {

// Runs a shell command and returns its stdout.
inline std::string runCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
    pclose(p);
  }
  return out;
}

// Runs a Python program (written to a temporary file) and returns its stdout.
inline std::string runPython(const std::string& program, const std::string& stdinText = "") {
  char path[] = "/tmp/varnok_pk_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    f << program;
  }
  std::string inPath = std::string(path) + ".in";
  {
    std::ofstream f(inPath, std::ios::binary);
    f << stdinText;
  }
  std::string out = runCommand(std::string("/usr/bin/python3 ") + path + " < " + inPath);
  unlink(path);
  unlink(inPath.c_str());
  return out;
}

inline std::string toHexUpper(const unsigned char* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (size_t i = 0; i < n; ++i) {
    h += d[p[i] >> 4];
    h += d[p[i] & 15];
  }
  return h;
}

inline std::string fromHex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string sourcePath(const std::string& rel) {
  return std::string(VARNOK_SOURCE_DIR) + "/" + rel;
}

}  // namespace pubkeytest
