#include "fileio/path_text.h"

#include <cctype>
#include <cstring>

#include "platform/win_file.h"

namespace varnok::pathtext {

namespace {

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::u32string decodeUtf8(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encodeUtf8(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Two leading separators, at least one more character, exactly one more
// separator: the root of a server share ("//srv/share" style).
bool isServerShareRoot(const std::u32string& o) {
  if (o.size() < 3 || o[0] != U'/' || o[1] != U'/') return false;
  int seps = 0;
  for (size_t i = 2; i < o.size(); ++i) seps += o[i] == U'/';
  return seps == 1;
}

void replaceAll(std::string& s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
}

}  // namespace

bool isSep(char c) {
  return c == '/' || c == '\\';
}

std::string toNative(std::string path) {
  replaceAll(path, '\\', kSep);
  return path;
}

std::string trimWs(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isWs(s[b])) ++b;
  while (e > b && isWs(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string afterLastSep(const std::string& path) {
  size_t pos = path.rfind('\\');
  if (pos == std::string::npos) pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool fullPath(const std::string& path, std::string& out) {
  std::string native = toNative(path);
  if (platform::GetFullPathName(native.c_str(), out)) return true;
  out = native;
  return false;
}

std::string fromCurrentDir(const std::string& path) {
  std::string native = toNative(path);
  std::string cwd;
  if (native.empty() || isAbsolutePath(native.c_str()) || !platform::GetCurrentDirectory(cwd))
    return native;
  return (cwd.back() == kSep ? cwd : cwd + kSep) + native;
}

std::string longPath(const std::string& path) {
  if (path == "NUL") return path;
  return fromCurrentDir(path);
}

std::string finalPathPart(const std::string& path) {
  std::string full;
  if (fullPath(path, full) && !full.empty() && full.back() != kSep) {
    size_t pos = full.rfind(kSep);
    std::string part = pos == std::string::npos ? full : full.substr(pos + 1);
    if (!part.empty()) return part;
  }
  return afterLastSep(path);
}

std::string combineDirAndFilename(const std::string& dir, const std::string& name) {
  std::string out = toNative(trimWs(dir));
  if (out.empty()) return finalPathPart(name);
  if (out.back() != kSep) out += kSep;
  return out + finalPathPart(name);
}

std::string combinePaths(const std::string& base, const std::string& rel) {
  std::string out = toNative(trimWs(base));
  if (out.empty()) return (rel == "." || rel == "..") ? std::string() : toNative(rel);
  if (rel == ".") return out;
  if (rel == "..") return removeLastPathPart(out);
  if (out.back() != kSep) out += kSep;
  return out + removePathRoot(rel);
}

bool isAbsolutePath(const char* path) {
  if (!path) return false;
  std::string t = trimWs(path);
  if (t.empty()) return false;
  return isSep(t[0]) || (t.size() > 1 && t[1] == ':');
}

std::string removePathRoot(const std::string& path) {
  std::string p = toNative(path);
  if (startsWith(p, "//?/UNC/")) {
    p = "//" + p.substr(8);
  } else if (startsWith(p, "//?/") || startsWith(p, "//./")) {
    p = p.substr(4);
  }
  size_t start = 0;
  if (startsWith(p, "//")) {
    size_t afterServer = p.find(kSep, 2);
    if (afterServer == std::string::npos) return std::string();
    size_t afterShare = p.find(kSep, afterServer + 1);
    if (afterShare == std::string::npos) return std::string();
    start = afterShare + 1;
  } else if (p.size() > 1 && p[1] == ':') {
    start = 2;
  }
  while (start < p.size() && p[start] == kSep) ++start;
  return p.substr(start);
}

std::vector<std::string> pathNames(const std::string& path) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos && !(slash == pos + 1 && path[pos] == '.'))
      names.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return names;
}

std::string storedEntryName(const std::string& path) {
  std::vector<std::string> parts;
  for (std::string& part : pathNames(path)) {
    if (part != "..")
      parts.push_back(std::move(part));
    else if (!parts.empty())
      parts.pop_back();
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  if (!out.empty() && path.back() == '/') out += '/';
  return out;
}

std::string removeLastPathPart(const std::string& path) {
  std::string p = toNative(trimWs(path));
  if (!p.empty() && p.back() == kSep) p.pop_back();
  size_t pos = p.rfind(kSep);
  if (pos == std::string::npos) return p;
  return p.substr(0, pos + 1);
}

std::string canonicalizePath(const std::string& path) {
  const std::u32string in = decodeUtf8(toNative(path));
  if (in.empty()) return std::string(1, kSep);
  const size_t n = in.size();
  std::u32string o;
  size_t i = 0;
  if (in[0] == U'/') {
    o += U'/';
    i = 1;
  } else if (n >= 2 && in[1] == U':') {
    o += in.substr(0, 2);
    i = 2;
    if (n > 2 && in[2] == U'/') {
      o += U'/';
      i = 3;
    }
  }
  while (i < n) {
    const char32_t c = in[i];
    const bool dotSep = c == U'.' && i + 1 < n && in[i + 1] == U'/';
    if (dotSep && (i == 0 || in[i - 1] == U'/' || in[i - 1] == U':')) {
      i += 2;
      continue;
    }
    const bool dotDot = c == U'.' && i + 1 < n && in[i + 1] == U'.';
    if (!dotDot) {
      o += c;
      ++i;
      continue;
    }
    if (o.empty()) {
      i += 2;
      continue;
    }
    if (o.back() != U'/') {
      o += c;
      ++i;
      continue;
    }
    size_t e = o.size() - 1;
    if (o.size() > 1 && (o[e - 1] != U'/' || o.size() > 2)) {
      if (o[e - 1] == U':' && (o.size() > 3 || o[o.size() - 3] == U':')) {
        size_t j = e - 1;
        while (j > 0 && o[j - 1] != U'/') --j;
        if (j == 0) {
          o = U"/";
          i += 3;
          continue;
        }
        e = j - 1;
      } else if (o[e - 1] != U':' && !isServerShareRoot(o)) {
        e -= 1;
      }
    }
    while (e > 0 && o[e] != U'/') --e;
    if (e == 0) {
      o = U"/";
      i += 3;
    } else {
      o.resize(e);
      i += 2;
    }
  }
  if (o.size() == 2 && o[1] == U':') o += U'/';
  return encodeUtf8(o);
}

std::string sanitizeWindowsPath(const std::string& path, bool deviceNames) {
  std::string p = path;
  size_t firstColon = p.find(':');
  if (firstColon != std::string::npos && firstColon != 0) {
    size_t from = firstColon <= 7 ? firstColon + 1 : firstColon;
    for (size_t k = from; k < p.size(); ++k) {
      if (p[k] == ':') p[k] = '_';
    }
  }
  replaceAll(p, '|', '_');
  size_t keep = p.find("\\\\?");
  if (keep == std::string::npos) keep = p.find("//?");
  if (keep != std::string::npos) keep += 2;
  for (size_t k = 0; k < p.size(); ++k) {
    if (p[k] == '?' && k != keep) p[k] = '_';
  }
  for (char& c : p) {
    if (c == '*' || c == '<' || c == '>' || c == '"') c = '_';
  }
  std::string cleaned;
  cleaned.reserve(p.size());
  for (char c : p) {
    if (c != '\r' && c != '\n') cleaned += c;
  }
  if (!deviceNames) return cleaned;
  std::string part = finalPathPart(cleaned);
  bool reserved = startsWithNoCase(part, "aux.") || startsWithNoCase(part, "con.") ||
                  startsWithNoCase(part, "nul.") || startsWithNoCase(part, "prn.") ||
                  startsWithNoCase(part, "clock$.");
  if (!reserved && part.size() >= 5 &&
      (startsWithNoCase(part, "com") || startsWithNoCase(part, "lpt")) &&
      std::isdigit(static_cast<unsigned char>(part[3])) && part[4] == '.') {
    reserved = true;
  }
  if (reserved && part.size() <= cleaned.size()) {
    cleaned.insert(cleaned.size() - part.size(), "_");
  }
  return cleaned;
}

}  // namespace varnok::pathtext
