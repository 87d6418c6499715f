// Helpers of the public-key tests: a Python runner for expected values, hex
// forms and paths of the committed vectors and fixtures.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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

namespace pubkeytest {

// A Wycheproof file flattened by Python's json module into lines:
//   G <key DER hex> <sha> <mgfSha or -> <sLen or ->
//   T <tcId> <msg hex or -> <sig or ct hex or -> <label hex or -> <result>
// The key is publicKeyDer, else privateKeyPkcs8.
inline std::string wycheproofLines(const std::string& file) {
  static const char* script = R"PY(
import json, sys
d = json.load(open(sys.argv[1]))
def h(x): return x if x else '-'
for g in d['testGroups']:
    key = g.get('publicKeyDer') or g.get('privateKeyPkcs8') or '-'
    print('G', key, g.get('sha', '-'), g.get('mgfSha', '-'), g.get('sLen', '-'))
    for t in g['tests']:
        print('T', t['tcId'], h(t.get('msg')), h(t.get('sig') or t.get('ct')), h(t.get('label')), t['result'])
)PY";
  char path[] = "/tmp/varnok_wp_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream f(path, std::ios::binary);
    f << script;
  }
  std::string out = runCommand(std::string("/usr/bin/python3 ") + path + " " + sourcePath("tests/vectors/wycheproof/" + file));
  unlink(path);
  return out;
}

}  // namespace pubkeytest

#include "core/log_base.h"

namespace pubkeytest {

// A log that keeps every line as text, for tests of messages.
class TextLog : public varnok::LogBase {
 public:
  bool logError(const char* t) override { return add(t); }
  bool logInfo(const char* t) override { return add(t); }
  bool logData(const char* name, const char* value) override { return add(std::string(name) + ": " + value); }
  bool has(const std::string& s) const { return text.find(s) != std::string::npos; }
  std::string text;

 private:
  bool add(const std::string& s) {
    text += s + "\n";
    return true;
  }
};

inline bool writeFile(const std::string& path, const void* p, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
  return static_cast<bool>(f);
}

// A fresh directory under /tmp, removed with its contents when the test program exits.
inline std::string makeTempDir() {
  struct RemoveAtExit {
    std::vector<std::string> dirs;
    ~RemoveAtExit() {
      for (const std::string& d : dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
      }
    }
  };
  static RemoveAtExit made;
  char dir[] = "/tmp/varnok_pk_XXXXXX";
  if (!mkdtemp(dir)) return "";
  made.dirs.push_back(dir);
  return dir;
}

}  // namespace pubkeytest

#include "core/data_buffer.h"
#include "crypto/hash_util.h"

namespace pubkeytest {

inline std::string str(const varnok::DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

inline const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The digest of the bytes under a hash id.
inline std::string sha(const std::string& data, int id) {
  varnok::DataBuffer d;
  varnok::hashBytesToDb(data.data(), static_cast<uint32_t>(data.size()), id, d);
  return str(d);
}

}  // namespace pubkeytest

namespace pubkeytest {

inline std::string lowerHex(const std::string& s) {
  std::string h = toHexUpper(u(s), s.size());
  for (char& c : h) c = static_cast<char>(tolower(c));
  return h;
}

// Runs a Python body over a committed Wycheproof file loaded as `d`, with
// h(x) giving x or "-" for an empty value.
inline std::string wycheproofJson(const std::string& file, const std::string& body) {
  return runPython("import json, sys\nd = json.load(open('" + sourcePath("tests/vectors/wycheproof/" + file) +
                   "'))\ndef h(x): return x if x else '-'\n" + body);
}

inline std::string unDash(const std::string& s) { return s == "-" ? "" : s; }

}  // namespace pubkeytest

#include <cstdint>

namespace pubkeytest {

// Limbs (least significant first) as big-endian hex, 16 digits per limb.
inline std::string wordsHex(const uint64_t* v, int n) {
  std::string s;
  char buf[17];
  for (int i = n - 1; i >= 0; --i) {
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v[i]));
    s += buf;
  }
  return s;
}

}  // namespace pubkeytest
