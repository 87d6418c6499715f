#include "platform/cert_store_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varnok::platform {

namespace {

std::string errnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

const char* locationDir(bool localMachine) {
  return localMachine ? "LocalMachine" : "CurrentUser";
}

}  // namespace

std::string certStoreRoot() {
  const char* env = std::getenv("VARNOK2_CERTSTORE_DIR");
  if (env && *env) return env;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/varnok2/certstores";
}

bool checkStoreName(const std::string& name, bool allowSlash, std::string& why) {
  if (name.empty()) {
    why = "The name is empty.";
    return false;
  }
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) {
    why = "The name holds a backslash or NUL character.";
    return false;
  }
  if (name.front() == '/') {
    why = "An absolute name is not allowed.";
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (end < name.size() && !allowSlash) {
      why = "The name holds a path separator.";
      return false;
    }
    if (part.empty() || part == "." || part == "..") {
      why = "The name holds an empty, \".\" or \"..\" component.";
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::string systemStoreDir(bool localMachine, const std::string& storeName) {
  return certStoreRoot() + "/" + locationDir(localMachine) + "/" + storeName;
}

std::string registryStoreDir(bool localMachine, const std::string& path) {
  return certStoreRoot() + "/Registry/" + (localMachine ? "HKLM" : "HKCU") + "/" + path;
}

std::string keyContainerPath(bool localMachine, const std::string& container, const char* ext) {
  return certStoreRoot() + "/Keys/" + locationDir(localMachine) + "/" + container + ext;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool restrictToOwner(const std::string& path, bool& changed) {
  changed = false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & 0077) == 0) return true;
  changed = true;
  return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

bool readFileWhole(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                   std::string& why) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = errnoText("Cannot open", path);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) why = "Not a regular file: " + path;
  if (ok && static_cast<uint64_t>(st.st_size) > maxBytes) {
    why = "The file is larger than allowed: " + path;
    ok = false;
  }
  if (ok) out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (ok && got < out.size()) {
    ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      why = errnoText("Cannot read", path);
      ok = false;
      break;
    }
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

bool readStoreDir(const std::string& dir, std::vector<StoreFile>& out, std::string& why) {
  out.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return true;
    why = errnoText("Cannot list", dir);
    return false;
  }
  std::vector<std::string> names;
  bool ok = true;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".der") != 0) continue;
    if (names.size() >= kMaxStoreEntries) {
      why = "The store holds more than 100000 certificates: " + dir;
      ok = false;
      break;
    }
    names.push_back(n.substr(0, n.size() - 4));
  }
  ::closedir(d);
  if (!ok) return false;
  std::sort(names.begin(), names.end());
  uint64_t total = 0;
  for (const std::string& base : names) {
    StoreFile f;
    f.base = base;
    if (!readFileWhole(dir + "/" + base + ".der", kMaxStoreBytes - total, f.der, why)) return false;
    total += f.der.size();
    std::vector<uint8_t> side;
    std::string ignored;
    if (fileExists(dir + "/" + base + ".json") &&
        readFileWhole(dir + "/" + base + ".json", 4096, side, ignored))
      f.sidecar.assign(side.begin(), side.end());
    out.push_back(std::move(f));
  }
  return true;
}

bool makeDirs(const std::string& dir, std::string& why) {
  std::string cur;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    cur = dir.substr(0, end);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      why = errnoText("Cannot create directory", cur);
      return false;
    }
    pos = end + 1;
  }
  return true;
}

bool removeFile(const std::string& path, std::string& why) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  why = errnoText("Cannot delete", path);
  return false;
}

// ---- Flat JSON ----

namespace {

struct JsonCursor {
  const char* p;
  const char* end;
  void skipSpace() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  }
  bool eat(char c) {
    skipSpace();
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
};

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool readHex4(JsonCursor& c, uint32_t& v) {
  if (c.end - c.p < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) {
    char h = *c.p++;
    int d = (h >= '0' && h <= '9')   ? h - '0'
            : (h >= 'a' && h <= 'f') ? h - 'a' + 10
            : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

bool readString(JsonCursor& c, std::string& out) {
  out.clear();
  if (!c.eat('"')) return false;
  while (c.p < c.end) {
    char ch = *c.p++;
    if (ch == '"') return true;
    if (static_cast<unsigned char>(ch) < 0x20) return false;
    if (ch != '\\') {
      out += ch;
      continue;
    }
    if (c.p >= c.end) return false;
    char e = *c.p++;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = 0;
        if (!readHex4(c, cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo = 0;
          if (c.end - c.p < 2 || c.p[0] != '\\' || c.p[1] != 'u') return false;
          c.p += 2;
          if (!readHex4(c, lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool readScalar(JsonCursor& c, std::string& out) {
  c.skipSpace();
  if (c.p < c.end && *c.p == '"') return readString(c, out);
  for (const char* word : {"true", "false"}) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(c.end - c.p) >= n && std::memcmp(c.p, word, n) == 0) {
      c.p += n;
      out = word;
      return true;
    }
  }
  const char* s = c.p;
  if (c.p < c.end && *c.p == '-') ++c.p;
  while (c.p < c.end && ((*c.p >= '0' && *c.p <= '9') || *c.p == '.' || *c.p == 'e' ||
                         *c.p == 'E' || *c.p == '+' || *c.p == '-'))
    ++c.p;
  if (c.p == s) return false;
  out.assign(s, c.p);
  return true;
}

}  // namespace

bool parseFlatJson(const char* text, size_t n, std::map<std::string, std::string>& out) {
  out.clear();
  if (n > 4096) return false;
  JsonCursor c{text, text + n};
  if (!c.eat('{')) return false;
  if (!c.eat('}')) {
    do {
      std::string key, value;
      c.skipSpace();
      if (!readString(c, key) || !c.eat(':') || !readScalar(c, value)) return false;
      out[key] = value;
    } while (c.eat(','));
    if (!c.eat('}')) return false;
  }
  c.skipSpace();
  return c.p == c.end;
}

std::string jsonQuote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[ch >> 4];
      out += hex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

}  // namespace varnok::platform
