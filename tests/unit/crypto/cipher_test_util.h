// Helpers shared by the cipher, KDF and generator tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"

namespace cipher_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string toHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::string toHex(const Bytes& b) {
  return toHex(b.data(), b.size());
}

// Replaces a buffer's contents with the bytes.
inline void set(varnok::DataBuffer& d, const Bytes& b) {
  d.clear();
  d.append(b.data(), static_cast<uint32_t>(b.size()));
}

inline std::string hexOf(const varnok::DataBuffer& d) {
  return toHex(d.getData(), d.getSize());
}

inline Bytes randomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

inline Bytes ascii(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Runs a shell command with the given bytes on stdin; returns its stdout.
// ok is false when the command fails or cannot be run.
inline Bytes runTool(const std::string& cmd, const Bytes& input, bool& ok) {
  char inName[] = "/tmp/vn_cipher_inXXXXXX";
  const int fd = mkstemp(inName);
  ok = false;
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "wb");
  if (!input.empty()) fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  const std::string full = cmd + " < " + inName + " 2>/dev/null";
  FILE* p = popen(full.c_str(), "r");
  Bytes out;
  if (p != nullptr) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    ok = pclose(p) == 0;
  }
  std::remove(inName);
  return out;
}

inline bool haveTool(const std::string& probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string vectorsDir() {
  return VARNOK_VECTORS_DIR;
}

inline bool readFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

// A log that keeps its error and information lines, for checking the texts.
class TextLog : public varnok::LogBase {
 public:
  bool logError(const char* text) override {
    errors += text;
    errors += "\n";
    return true;
  }
  bool logInfo(const char* text) override {
    infos += text;
    infos += "\n";
    return true;
  }
  std::string errors, infos;
};

// One Wycheproof test: the named fields (group fields prefixed "group."),
// hex or text as in the file, and the result ("valid", "invalid", "acceptable").
struct WycheCase {
  int tcId = 0;
  std::vector<std::string> fields;
  std::string result;
};

// Reads a Wycheproof file through python3's json module. Sets found to
// false (and returns nothing) when the file or python3 is missing.
inline std::vector<WycheCase> loadWycheproof(const std::string& file,
                                             const std::vector<std::string>& names, bool& found) {
  found = false;
  const std::string path = vectorsDir() + "/wycheproof/" + file;
  std::string probe;
  if (!readFile(path, probe)) return {};
  std::string list;
  for (const auto& n : names) list += "'" + n + "',";
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "for g in d['testGroups']:\n"
      "  for t in g['tests']:\n"
      "    vals=[]\n"
      "    for n in [" +
      list +
      "]:\n"
      "      v=g.get(n[6:]) if n.startswith('group.') else t.get(n)\n"
      "      v='' if v is None else str(v)\n"
      "      vals.append(v if v else '-')\n"
      "    print(t['tcId'],t['result'],' '.join(vals))\n";
  char name[] = "/tmp/vn_wycheXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "w");
  fputs(script.c_str(), f);
  fclose(f);
  bool ok = false;
  const Bytes out = runTool("/usr/bin/python3 " + std::string(name) + " " + path, {}, ok);
  std::remove(name);
  if (!ok) return {};
  std::vector<WycheCase> cases;
  std::istringstream in(std::string(out.begin(), out.end()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    WycheCase c;
    ls >> c.tcId >> c.result;
    std::string v;
    while (ls >> v) c.fields.push_back(v == "-" ? "" : v);
    if (c.fields.size() == names.size()) cases.push_back(c);
  }
  found = !cases.empty();
  return cases;
}

}  // namespace cipher_test
