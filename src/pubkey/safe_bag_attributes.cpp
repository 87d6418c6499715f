#include "pubkey/safe_bag_attributes.h"

#include <cctype>
#include <cstring>
#include <string>

namespace varnok {

namespace {

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

}  // namespace

void readPemBagAttributes(const char* text, SafeBagAttributes& attrs) {
  if (!text) return;
  const char* p = std::strchr(text, '\n');
  while (p) {
    ++p;
    if (*p != ' ' && *p != '\t') break;
    const char* end = std::strchr(p, '\n');
    std::string line = trimmed(end ? std::string(p, end) : std::string(p));
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = trimmed(line.substr(0, colon));
      std::string value = trimmed(line.substr(colon + 1));
      if (name == "friendlyName") {
        attrs.friendlyName.setString(value.c_str());
      } else if (name == "localKeyID") {
        attrs.localKeyId.clear();
        for (size_t i = 0; i + 1 < value.size();) {
          if (!std::isxdigit(static_cast<unsigned char>(value[i]))) {
            ++i;
            continue;
          }
          attrs.localKeyId.appendChar(static_cast<unsigned char>(std::stoi(value.substr(i, 2), nullptr, 16)));
          i += 2;
        }
      } else if (name == "Microsoft CSP Name") {
        attrs.cspName.setString(value.c_str());
      }
    }
    p = end;
  }
}

}  // namespace varnok
