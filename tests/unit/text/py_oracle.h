// Runs a short Python program and returns what it prints: the independent
// source of expected values for the coding tests. Tests skip when
// /usr/bin/python3 is missing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace varnok::test {

inline bool havePython() {
  return access("/usr/bin/python3", X_OK) == 0;
}

// The program text is written to a temporary file and run; stdout is
// returned (binary safe).
inline std::string runPython(const std::string& program) {
  char path[] = "/tmp/varnok_py_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    f << program;
  }
  std::string cmd = std::string("/usr/bin/python3 ") + path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
    pclose(p);
  }
  unlink(path);
  return out;
}

inline std::string toHex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

inline std::string fromHex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// A Python bytes literal of s.
inline std::string pyBytes(const std::string& s) {
  return "bytes.fromhex('" + toHex(s) + "')";
}

}  // namespace varnok::test
