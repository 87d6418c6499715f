/*
 * Answers whether a host matches one of three entry lists that the environment can set.
 * restHostMatches picks a list and compares its entries with the start of the host, or with any
 * place in it, as the caller asks. The lists are split from comma-separated text on the first call
 * and kept in function statics, so a later change to the environment has no effect on them.
 */
#include "web/rest_hosts.h"

#include <cstdlib>
#include <vector>

#include "http/http_response.h"

namespace varnok {

namespace {

std::vector<std::string> readList(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // A variable that is set but empty still replaces the fallback and gives an empty list.
  std::string text = v ? v : fallback;
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item =
        trimmed(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    // Blank items are dropped: "a, ,b" gives "a" and "b".
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

const std::vector<std::string>& list(RestHostList which) {
  static const std::vector<std::string> mws =
      readList("VARNOK2_REST_MWS_HOSTS", "mws.amazonservices.,mws-eu.amazonservices.");
  static const std::vector<std::string> raw = readList("VARNOK2_REST_RAW_HEADER_HOSTS", "");
  static const std::vector<std::string> noChunk = readList("VARNOK2_REST_NO_CHUNK_HOSTS", "");
  return which == RestHostList::kMws ? mws : which == RestHostList::kRawHeader ? raw : noChunk;
}

bool sameChars(const char* a, const char* b, size_t n, bool caseSensitive) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (!caseSensitive) {
      x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
      y = static_cast<char>(std::tolower(static_cast<unsigned char>(y)));
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool restHostMatches(RestHostList which, const std::string& host, bool caseSensitive, bool prefix) {
  for (const std::string& e : list(which)) {
    // sameChars checks no bounds, so an entry longer than the host must be skipped here.
    if (e.size() > host.size()) continue;
    if (prefix) {
      if (sameChars(host.data(), e.data(), e.size(), caseSensitive)) return true;
      continue;
    }
    for (size_t i = 0; i + e.size() <= host.size(); ++i)
      if (sameChars(host.data() + i, e.data(), e.size(), caseSensitive)) return true;
  }
  return false;
}

}  // namespace varnok
