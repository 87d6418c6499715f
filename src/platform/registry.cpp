#include "platform/registry.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnok::platform {

namespace {

constexpr long kSuccess = 0;
constexpr long kNotFound = 2;
constexpr long kInvalidHandle = 6;
constexpr long kInvalidParameter = 87;
constexpr long kMoreData = 234;

// Key and value names compare without regard to ASCII case, as on Windows.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct RegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

struct Node {
  std::map<std::string, std::shared_ptr<Node>, CaseLess> children;
  std::map<std::string, RegValue, CaseLess> values;
};

enum RootIndex { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kNumRoots };

std::mutex g_lock;
std::shared_ptr<Node> g_roots[kNumRoots];

std::shared_ptr<Node>& rootNode(int i) {
  if (!g_roots[i]) g_roots[i] = std::make_shared<Node>();
  return g_roots[i];
}

}  // namespace

struct RegKeyHandle {
  int root = -1;  // 0..3 for the predefined keys, -1 for opened keys
  std::shared_ptr<Node> node;
};

namespace {

RegKeyHandle g_predefined[kNumRoots] = {
    {kClassesRoot, {}}, {kCurrentUser, {}}, {kLocalMachine, {}}, {kUsers, {}}};

bool isPredefined(HKEY key) {
  return key >= &g_predefined[0] && key < &g_predefined[kNumRoots];
}

// The node a handle stands for; null for an unknown handle.
std::shared_ptr<Node> nodeOf(HKEY key) {
  if (!key) return nullptr;
  if (isPredefined(key)) return rootNode(key->root);
  return key->node;
}

// Walks the sub-key path from a node; creates missing keys when asked.
std::shared_ptr<Node> walk(std::shared_ptr<Node> node, const char* subKey, bool create,
                           bool* created) {
  if (!subKey) return node;
  for (const std::string& part : splitKeyPath(subKey, '\\')) {
    auto it = node->children.find(part);
    if (it == node->children.end()) {
      if (!create) return nullptr;
      it = node->children.emplace(part, std::make_shared<Node>()).first;
      if (created) *created = true;
    }
    node = it->second;
  }
  return node;
}

long openHandle(std::shared_ptr<Node> node, HKEY* result) {
  auto* h = new (std::nothrow) RegKeyHandle;
  if (!h) return 8;  // not enough memory
  h->node = std::move(node);
  *result = h;
  return kSuccess;
}

}  // namespace

std::vector<std::string> splitKeyPath(const char* path, char separator) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = path; p && *p; ++p) {
    if (*p != separator) {
      cur += *p;
      continue;
    }
    if (!cur.empty()) parts.push_back(cur);
    cur.clear();
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

const HKEY HKEY_CLASSES_ROOT = &g_predefined[kClassesRoot];
const HKEY HKEY_CURRENT_USER = &g_predefined[kCurrentUser];
const HKEY HKEY_LOCAL_MACHINE = &g_predefined[kLocalMachine];
const HKEY HKEY_USERS = &g_predefined[kUsers];

long RegOpenKeyExA(HKEY parent, const char* subKey, uint32_t, uint32_t, HKEY* result) {
  if (!result) return kInvalidParameter;
  *result = nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  std::shared_ptr<Node> base = nodeOf(parent);
  if (!base) return kInvalidHandle;
  std::shared_ptr<Node> node = walk(base, subKey, false, nullptr);
  if (!node) return kNotFound;
  return openHandle(std::move(node), result);
}

long RegCreateKeyExA(HKEY parent, const char* subKey, uint32_t, const char*, uint32_t, uint32_t,
                     const void*, HKEY* result, uint32_t* disposition) {
  if (!result) return kInvalidParameter;
  *result = nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  std::shared_ptr<Node> base = nodeOf(parent);
  if (!base) return kInvalidHandle;
  bool created = false;
  std::shared_ptr<Node> node = walk(base, subKey, true, &created);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return openHandle(std::move(node), result);
}

long RegQueryValueExA(HKEY key, const char* valueName, uint32_t*, uint32_t* type, uint8_t* data,
                      uint32_t* size) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::shared_ptr<Node> node = nodeOf(key);
  if (!node) return kInvalidHandle;
  auto it = node->values.find(valueName ? valueName : "");
  if (it == node->values.end()) return kNotFound;
  const RegValue& v = it->second;
  if (type) *type = v.type;
  const auto needed = static_cast<uint32_t>(v.data.size());
  if (!data) {
    if (size) *size = needed;
    return kSuccess;
  }
  if (!size) return kInvalidParameter;
  if (*size < needed) {
    *size = needed;
    return kMoreData;
  }
  if (needed) std::memcpy(data, v.data.data(), needed);
  *size = needed;
  return kSuccess;
}

long RegCloseKey(HKEY key) {
  if (!key) return kInvalidHandle;
  if (isPredefined(key)) return kSuccess;
  delete key;
  return kSuccess;
}

namespace {

int rootByName(const std::string& name) {
  static const struct {
    const char* longName;
    const char* shortName;
  } names[kNumRoots] = {{"HKEY_CLASSES_ROOT", "HKCR"},
                        {"HKEY_CURRENT_USER", "HKCU"},
                        {"HKEY_LOCAL_MACHINE", "HKLM"},
                        {"HKEY_USERS", "HKU"}};
  for (int i = 0; i < kNumRoots; ++i) {
    if (strcasecmp(name.c_str(), names[i].longName) == 0 ||
        strcasecmp(name.c_str(), names[i].shortName) == 0)
      return i;
  }
  return -1;
}

// Reads a quoted .reg string starting at s[pos] == '"'; pos ends after the
// closing quote. Backslash escapes the next character.
bool readQuoted(const std::string& s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '\\' && pos + 1 < s.size()) {
      out += s[++pos];
    } else if (c == '"') {
      ++pos;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

bool parseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!digits.empty()) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
        digits.clear();
      }
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c)) || digits.size() == 2) return false;
    digits += c;
  }
  if (!digits.empty()) out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
  return true;
}

bool parseValue(const std::string& text, RegValue& v) {
  if (!text.empty() && text[0] == '"') {
    size_t pos = 0;
    std::string s;
    if (!readQuoted(text, pos, s) || pos != text.size()) return false;
    v.type = REG_SZ;
    v.data.assign(s.begin(), s.end());
    v.data.push_back(0);
    return true;
  }
  if (text.rfind("dword:", 0) == 0) {
    std::string hex = text.substr(6);
    if (hex.empty() || hex.size() > 8) return false;
    for (char c : hex)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const auto n = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    v.type = REG_DWORD;
    v.data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 24)};
    return true;
  }
  if (text.rfind("hex:", 0) == 0) {
    v.type = REG_BINARY;
    return parseHexBytes(text.substr(4), v.data);
  }
  return false;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Joins lines that a .reg file continues with a trailing backslash.
std::vector<std::string> logicalLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line, acc;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    if (!t.empty() && t.back() == '\\' && t.find('=') != std::string::npos) {
      acc += t.substr(0, t.size() - 1);
      continue;
    }
    if (!acc.empty()) {
      acc += t;
      lines.push_back(acc);
      acc.clear();
    } else {
      lines.push_back(t);
    }
  }
  if (!acc.empty()) lines.push_back(acc);
  return lines;
}

bool loadInto(std::istream& in, std::shared_ptr<Node> roots[kNumRoots]) {
  std::shared_ptr<Node> current;
  for (std::string line : logicalLines(in)) {
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line = line.substr(3);
    if (line.empty() || line[0] == ';' || line.rfind("Windows Registry Editor", 0) == 0 ||
        line == "REGEDIT4")
      continue;
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      std::string path = line.substr(1, line.size() - 2);
      for (char& c : path)
        if (c == '/') c = '\\';
      size_t sep = path.find('\\');
      int root = rootByName(path.substr(0, sep));
      if (root < 0) return false;
      if (!roots[root]) roots[root] = std::make_shared<Node>();
      std::string rest = sep == std::string::npos ? "" : path.substr(sep + 1);
      current = walk(roots[root], rest.c_str(), true, nullptr);
      continue;
    }
    if (!current) return false;
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!readQuoted(line, pos, name)) {
      return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    RegValue v;
    if (!parseValue(trimmed(line.substr(pos + 1)), v)) return false;
    current->values[name] = std::move(v);
  }
  return true;
}

}  // namespace

bool loadRegistryFile(const char* path) {
  clearRegistry();
  if (!path) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::shared_ptr<Node> roots[kNumRoots];
  if (!loadInto(in, roots)) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  for (int i = 0; i < kNumRoots; ++i) g_roots[i] = roots[i];
  return true;
}

void clearRegistry() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto& r : g_roots) r.reset();
}

}  // namespace varnok::platform
