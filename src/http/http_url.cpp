/*
 * Splits URL references into parts, resolves one against another and writes the result back as
 * text; it also percent-codes strings and reduces a host name to its base domain. Both resolvers
 * run split, resolveParts and compose, and differ only in how dot segments are removed and whether
 * the fragment is written. No function keeps state between calls, and malformed input is taken as
 * it comes instead of being reported.
 */
#include "http/http_url.h"

#include <cctype>
#include <vector>

#include "http/http_response.h"

namespace varnok {

namespace {

struct Parts {
  std::string scheme, authority, path, query, fragment;
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

Parts split(const std::string& u) {
  Parts p;
  size_t i = 0;
  size_t colon = u.find(':');
  // Text before the first colon is a scheme only if it starts with a letter and holds nothing but
  // letters, digits, "+", "-" and ".". In "a/b:c" the slash rules it out, so the whole text stays
  // a path.
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(u[0]))) {
    bool ok = true;
    for (size_t k = 0; k < colon; ++k) {
      char c = u[k];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') ok = false;
    }
    if (ok) {
      p.hasScheme = true;
      p.scheme = u.substr(0, colon);
      i = colon + 1;
    }
  }
  if (u.compare(i, 2, "//") == 0) {
    p.hasAuthority = true;
    size_t e = u.find_first_of("/?#", i + 2);
    if (e == std::string::npos) e = u.size();
    p.authority = u.substr(i + 2, e - i - 2);
    i = e;
  }
  size_t e = u.find_first_of("?#", i);
  if (e == std::string::npos) e = u.size();
  p.path = u.substr(i, e - i);
  i = e;
  if (i < u.size() && u[i] == '?') {
    p.hasQuery = true;
    size_t f = u.find('#', i);
    if (f == std::string::npos) f = u.size();
    p.query = u.substr(i + 1, f - i - 1);
    i = f;
  }
  if (i < u.size() && u[i] == '#') {
    p.hasFragment = true;
    p.fragment = u.substr(i + 1);
  }
  return p;
}

std::string merge(const Parts& base, const std::string& ref) {
  if (base.hasAuthority && base.path.empty()) return "/" + ref;
  size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return ref;
  return base.path.substr(0, slash + 1) + ref;
}

}  // namespace

std::string removeDotSegments(const std::string& path) {
  std::string in = path, out;
  // Each pass takes text off the front of `in`. For "/a/b/../c", out grows to "/a/b", the "/../"
  // step cuts it to "/a", and "/c" follows, giving "/a/c".
  while (!in.empty()) {
    if (in.compare(0, 3, "../") == 0) {
      in.erase(0, 3);
    } else if (in.compare(0, 2, "./") == 0) {
      in.erase(0, 2);
    } else if (in.compare(0, 3, "/./") == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in.resize(1);  // "/"
    } else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
      in = in.size() == 3 ? "/" : in.substr(3);
      // The last segment goes together with its slash. If out is already empty, as for "/../a",
      // there is nothing to remove and the result is "/a".
      size_t s = out.rfind('/');
      out.erase(s == std::string::npos ? 0 : s);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash, so at least one character moves and the loop ends.
      size_t s = in.find('/', in[0] == '/' ? 1 : 0);
      if (s == std::string::npos) s = in.size();
      out += in.substr(0, s);
      in.erase(0, s);
    }
  }
  return out;
}

namespace {

// RFC 3986 section 5.2.2, with the given removal of dot segments.
Parts resolveParts(const Parts& b, const Parts& r, std::string (*dots)(const std::string&)) {
  Parts t;
  if (r.hasScheme) {
    t = r;
    t.path = dots(r.path);
  } else {
    if (r.hasAuthority) {
      t.authority = r.authority;
      t.hasAuthority = true;
      t.path = dots(r.path);
      t.query = r.query;
      t.hasQuery = r.hasQuery;
    } else {
      // An empty reference path keeps the base path as it stands, without dot removal. "?y"
      // replaces the query, while "" and "#f" keep the base's.
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.hasQuery ? r.query : b.query;
        t.hasQuery = r.hasQuery || b.hasQuery;
      } else {
        t.path = dots(r.path[0] == '/' ? r.path : merge(b, r.path));
        t.query = r.query;
        t.hasQuery = r.hasQuery;
      }
      t.authority = b.authority;
      t.hasAuthority = b.hasAuthority;
    }
    t.scheme = b.scheme;
    t.hasScheme = b.hasScheme;
  }
  t.fragment = r.fragment;
  t.hasFragment = r.hasFragment;
  return t;
}

std::string compose(const Parts& t, bool withFragment) {
  std::string out;
  if (t.hasScheme) out += t.scheme + ":";
  if (t.hasAuthority) out += "//" + t.authority;
  out += t.path;
  if (t.hasQuery) out += "?" + t.query;
  if (withFragment && t.hasFragment) out += "#" + t.fragment;
  return out;
}

// Section 5.2.4, except that ".." segments that cannot be resolved in a
// relative path are kept.
std::string removeDotSegmentsKeepingLeading(const std::string& in) {
  std::string out;
  bool absolute = !in.empty() && in[0] == '/';
  std::vector<std::string> segs;
  size_t kept = 0;  // leading ".." segments in segs
  size_t i = absolute ? 1 : 0;
  bool trailingSlash = false;
  // The bound includes in.size() so that a path ending in "/" yields a last empty segment, which
  // restores the slash when the segments are joined.
  while (i <= in.size()) {
    size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string seg = in.substr(i, j - i);
    bool last = j >= in.size();
    trailingSlash = false;
    if (seg == ".") {
      trailingSlash = true;
    } else if (seg == "..") {
      // Kept ".." segments can't be popped: "../../a/../b" keeps two, pushes "a", pops it at the
      // third ".." and ends as "../../b". An absolute path drops a surplus ".." instead.
      if (segs.size() > kept) {
        segs.pop_back();
      } else if (!absolute) {
        segs.push_back(seg);
        ++kept;
      }
      trailingSlash = true;
    } else {
      segs.push_back(seg);
    }
    if (last) break;
    i = j + 1;
  }
  if (absolute) out += '/';
  for (size_t k = 0; k < segs.size(); ++k) {
    if (k) out += '/';
    out += segs[k];
  }
  // A final "." or ".." stands for a directory, so "a/b/.." becomes "a/". With no segments left no
  // slash is added: "a/.." becomes empty, since "/" would make a relative path absolute.
  if (trailingSlash && !segs.empty() && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

}  // namespace

std::string resolveHttpUrl(const std::string& baseText, const std::string& refText) {
  // The fragment is not sent.
  return compose(resolveParts(split(baseText), split(refText), removeDotSegments), false);
}

std::string joinUriReferences(const std::string& base, const std::string& ref) {
  return compose(resolveParts(split(base), split(ref), removeDotSegmentsKeepingLeading), true);
}

std::string urlEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both digits have been checked, so stoi can't throw here. An escape that is cut short or
      // not hex, such as a final "%4", is copied unchanged by the last branch.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

const char* const kGenericEndings[] = {"com", "org", "edu", "net", "mil", "biz",
                                       "info", "coop", "name", "aero", "museum"};
// Second-level names under "com" and "net" whose every sub-name belongs to
// someone else.
const char* const kHostingNames[] = {"blogspot", "wordpress", "tumblr", "livejournal", "typepad",
                                     "weebly", "wixsite", "herokuapp", "azurewebsites"};

template <size_t N>
bool oneOf(const std::string& s, const char* const (&list)[N]) {
  for (const char* w : list)
    if (s == w) return true;
  return false;
}

}  // namespace

std::string getBaseDomain(const std::string& host) {
  std::string h = trimmed(host);
  for (char stop : {'%', '&', '?', '=', ' '}) {
    size_t at = h.find(stop);
    if (at != std::string::npos) h.resize(at);
  }
  h = trimmed(h);
  if (h.find('.') == std::string::npos) return h;
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    size_t dot = h.find('.', start);
    labels.push_back(h.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const size_t n = labels.size();
  if (n < 2) return h;
  const std::string& l1 = labels[n - 1];
  const std::string& l2 = labels[n - 2];
  const std::string l3 = n >= 3 ? labels[n - 3] : std::string();
  const std::string two = l2 + "." + l1;
  if (n == 2 || oneOf(l1, kGenericEndings)) {
    if (n == 3 && (l1 == "com" || l1 == "net") && oneOf(l2, kHostingNames)) return h;
    return two;
  }
  if (l1 == "us") {
    if (l2.size() == 2 || l2 == "dni" || l2 == "fed")
      return h.compare(0, 4, "www.") == 0 ? h.substr(4) : h;
    return two;
  }
  // Two-label hosts have already returned, so there is a third label to add: "mail.example.co.uk"
  // gives "example.co.uk".
  if (l2 == "co" || l2 == "com" || l2 == "edu" || l2 == "org" || l2 == "net" ||
      (l2 == "gov" && l1.size() == 2 && !l3.empty()))
    return l3 + "." + two;
  return two;
}

}  // namespace varnok
