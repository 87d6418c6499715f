/*
 * Parses Set-Cookie text, files accepted cookies in jars and picks from a jar the ones a request
 * may carry. CookieStore::receive runs parseSetCookie, settles expiry, domain and path, then loads
 * the jar, changes it and saves it whole; headerFor filters and sorts a loaded jar without writing
 * back. A jar lives in m_memory or as XML that toXml writes and fromXml reads, so those two must
 * agree on attributes and escaping. For a directory, loadJar and saveJar reach the files only
 * while a Call holds the folder, so a Call must be alive before either runs.
 */
#include "http/http_cookies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/output_file.h"
#include "fileio/target_read.h"
#include "http/http_response.h"
#include "http/http_url.h"
#include "net/public_suffix.h"

namespace varnok {

namespace {

std::string lowerCopy(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Digits, letters and ':' (0x3a) are not delimiters, so 08:49:37 stays one token while 06-Nov-94
// splits into three.
bool isDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) ||
         (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

// Days from 1970-01-01 to the date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that a leap day falls at its end: January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool allDigits(const std::string& s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

// Splits the text into tokens and gives each one to the first field still unset that accepts it,
// trying time, day, month and year in that order. Words that fit none, such as a weekday or GMT,
// are passed over. `out` is written only on success.
bool parseCookieDate(const std::string& text, int64_t& out) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hh = 0, mm = 0, ss = 0, day = 0, month = 0, year = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t b = i;
    while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    if (b == i) continue;
    std::string tok = text.substr(b, i - b);
    if (!haveTime) {
      int h, m, s;
      char tail;
      // hms-time: 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT, then anything.
      size_t c1 = tok.find(':');
      size_t c2 = c1 == std::string::npos ? c1 : tok.find(':', c1 + 1);
      if (c2 != std::string::npos && c1 >= 1 && c1 <= 2 && c2 - c1 - 1 >= 1 && c2 - c1 - 1 <= 2 &&
          allDigits(tok, 0, c1) && allDigits(tok, c1 + 1, c2)) {
        size_t e = c2 + 1;
        while (e < tok.size() && std::isdigit(static_cast<unsigned char>(tok[e]))) ++e;
        if (e - c2 - 1 >= 1 && e - c2 - 1 <= 2 &&
            std::sscanf(tok.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) >= 3) {
          hh = h, mm = m, ss = s;
          haveTime = true;
          continue;
        }
      }
    }
    size_t digits = 0;
    while (digits < tok.size() && std::isdigit(static_cast<unsigned char>(tok[digits]))) ++digits;
    // Day is tried before year, so in 06-Nov-94 the 06 becomes the day and 94, with the day taken,
    // falls through to the year. A four-digit token never fits the day.
    if (!haveDay && digits >= 1 && digits <= 2) {
      day = std::atoi(tok.substr(0, digits).c_str());
      haveDay = true;
      continue;
    }
    if (!haveMonth && tok.size() >= 3) {
      std::string m3 = lowerCopy(tok.substr(0, 3));
      bool found = false;
      for (int k = 0; k < 12; ++k)
        if (m3 == kMonths[k]) {
          month = k + 1;
          found = true;
        }
      if (found) {
        haveMonth = true;
        continue;
      }
    }
    if (!haveYear && digits >= 2 && digits <= 4) {
      year = std::atoi(tok.substr(0, digits).c_str());
      haveYear = true;
      continue;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return false;
  // Two-digit years: 94 becomes 1994, 70 becomes 1970, 69 becomes 2069. A three-digit year stays
  // as it is and fails the 1601 check.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hh > 23 || mm > 59 || ss > 59) return false;
  out = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hh * 3600 + mm * 60 + ss;
  return true;
}

bool cookieTextOk(const std::string& s) {
  // The length 3 is needed: without it the string would stop at the NUL and that byte would not be
  // searched for.
  return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Attributes are applied in order, so a later one overrides an earlier one of the same name, and
// unknown ones are skipped. After a false return `out` may be partly filled.
bool parseSetCookie(const std::string& text, SetCookieParse& out) {
  out = SetCookieParse();
  // A cookie holding a line end or NUL could never stand in a Cookie line:
  // the whole field is ignored (RFC 6265bis 5.6).
  if (!cookieTextOk(text)) return false;
  size_t semi = text.find(';');
  std::string pair = text.substr(0, semi);
  size_t eq = pair.find('=');
  if (eq == std::string::npos) return false;
  out.name = trimmed(pair.substr(0, eq));
  out.value = trimmed(pair.substr(eq + 1));
  if (out.name.empty()) return false;
  while (semi != std::string::npos) {
    size_t next = text.find(';', semi + 1);
    std::string av = text.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
    semi = next;
    size_t e = av.find('=');
    std::string name = lowerCopy(trimmed(av.substr(0, e)));
    std::string value = e == std::string::npos ? std::string() : trimmed(av.substr(e + 1));
    if (name == "expires") {
      int64_t t;
      if (parseCookieDate(value, t)) {
        out.hasExpires = true;
        out.expires = t;
      }
    } else if (name == "max-age") {
      // k is where the digits must begin: 1 after a minus sign, else 0. An empty value or a lone
      // '-' is no longer than k and is ignored; -5 passes with k 1 and becomes -1, which receive
      // treats as already expired.
      size_t k = value.empty() ? 1 : (value[0] == '-' ? 1 : 0);
      if (value.size() <= k || !allDigits(value, k, value.size())) continue;
      out.hasMaxAge = true;
      // Over 12 digits the value is capped, so std::stoll cannot overflow and receive has room to
      // add `now`.
      if (k == 1 || value.size() > 12)
        out.maxAge = k == 1 ? -1 : INT64_C(999999999999);
      else
        out.maxAge = std::stoll(value);
    } else if (name == "domain") {
      if (value.empty()) continue;
      if (value[0] == '.') value.erase(0, 1);
      out.hasDomain = true;
      out.domain = lowerCopy(value);
    } else if (name == "path") {
      out.hasPath = true;
      out.path = value;
    } else if (name == "secure") {
      out.secure = true;
    } else if (name == "httponly") {
      out.httpOnly = true;
    }
  }
  return true;
}

bool isIpHost(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (domain.empty() || isIpHost(host)) return false;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool pathMatch(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  if (!cookiePath.empty() && cookiePath.back() == '/') return true;
  // A prefix must end on a segment: /foo covers /foo/bar but not /foobar, whose next character is
  // 'b'.
  return requestPath.size() > cookiePath.size() && requestPath[cookiePath.size()] == '/';
}

std::string defaultCookiePath(const std::string& requestPath) {
  if (requestPath.empty() || requestPath[0] != '/') return "/";
  size_t last = requestPath.rfind('/');
  if (last == 0) return "/";
  return requestPath.substr(0, last);
}

// ---------------------------------------------------------------- store

bool CookieStore::isMemory(const std::string& dir) {
  return dir.empty() || equalsNoCase(dir, "memory");
}

// The IP test must run before the separators are replaced, since 127_0_0_1 no longer parses as an
// address. Replacing slashes and backslashes keeps the result a single file name.
std::string CookieStore::jarName(const std::string& host) {
  std::string h = lowerCopy(host);
  while (!h.empty() && h[0] == '.') h.erase(0, 1);
  if (!isIpHost(h)) h = getBaseDomain(h);
  for (char& c : h)
    if (c == '.' || c == ':' || c == '/' || c == '\\') c = '_';
  return h + ".xml";
}

namespace {

// fromXml ends an element at the first '>' and a value at its quote, so both characters have to be
// escaped here, not just '&' and '<'.
void xmlEscape(const std::string& s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// Works in one pass and never rescans its output, so an escaped ampersand followed by "lt;" stays
// text and does not become '<'. An '&' that starts none of the five entities is kept.
std::string xmlUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const struct { const char* ent; char c; } kEnts[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (const auto& e : kEnts) {
      size_t n = std::strlen(e.ent);
      if (s.compare(i, n, e.ent) == 0) {
        out += e.c;
        i += n - 1;
        done = true;
        break;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

}  // namespace

// Absent attributes carry meaning: without domainCookie the cookie is host-only, without expire it
// lasts for the session. fromXml makes no use of `key`.
std::string CookieStore::toXml(const std::vector<HttpCookie>& jar) {
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<cookies>\r\n";
  for (const HttpCookie& c : jar) {
    x += "  <cookie key=\"";
    xmlEscape(c.domain + "," + c.path + "," + c.name, x);
    x += "\" domain=\"";
    xmlEscape(c.domain, x);
    x += "\" path=\"";
    xmlEscape(c.path, x);
    x += "\" name=\"";
    xmlEscape(c.name, x);
    x += "\" value=\"";
    xmlEscape(c.value, x);
    x += "\"";
    if (!c.hostOnly) x += " domainCookie=\"yes\"";
    if (c.secure) x += " secure=\"yes\"";
    if (c.httpOnly) x += " httponly=\"yes\"";
    if (c.persistent) x += " expire=\"" + std::to_string(c.expiry) + "\"";
    x += " created=\"" + std::to_string(c.created) + "\" />\r\n";
  }
  x += "</cookies>\r\n";
  return x;
}

// A text without a cookie element is a valid empty jar. False means an element without '>' or a
// value without its closing quote; the jar then holds the cookies read before that point.
bool CookieStore::fromXml(const std::string& xml, std::vector<HttpCookie>& jar, int& refused) {
  jar.clear();
  refused = 0;
  size_t pos = 0;
  // The trailing space keeps the enclosing cookies element from matching.
  while ((pos = xml.find("<cookie ", pos)) != std::string::npos) {
    size_t end = xml.find('>', pos);
    if (end == std::string::npos) return false;
    std::string el = xml.substr(pos + 8, end - pos - 8);
    pos = end;
    std::map<std::string, std::string> attrs;
    size_t i = 0;
    while (i < el.size()) {
      while (i < el.size() && (std::isspace(static_cast<unsigned char>(el[i])) || el[i] == '/')) ++i;
      size_t b = i;
      while (i < el.size() && el[i] != '=' && !std::isspace(static_cast<unsigned char>(el[i]))) ++i;
      std::string name = el.substr(b, i - b);
      if (i >= el.size() || el[i] != '=') break;
      ++i;
      if (i >= el.size() || (el[i] != '"' && el[i] != '\'')) break;
      char q = el[i++];
      size_t close = el.find(q, i);
      if (close == std::string::npos) return false;
      attrs[name] = xmlUnescape(el.substr(i, close - i));
      i = close + 1;
    }
    HttpCookie c;
    c.name = attrs["name"];
    c.value = attrs["value"];
    c.domain = lowerCopy(attrs["domain"]);
    c.path = attrs["path"];
    if (c.name.empty() || c.domain.empty()) continue;
    if (!cookieTextOk(c.name) || !cookieTextOk(c.value)) {
      // It would end the Cookie line: refused, as a server's never holds one.
      ++refused;
      continue;
    }
    c.hostOnly = attrs["domainCookie"] != "yes";
    c.secure = attrs["secure"] == "yes";
    c.httpOnly = attrs["httponly"] == "yes";
    // Presence decides, not the value: an expire of 0 is a persistent cookie long expired, no
    // attribute at all a session cookie. Indexing with [] would add an empty entry, so count comes
    // first.
    if (attrs.count("expire")) {
      c.persistent = true;
      c.expiry = std::strtoll(attrs["expire"].c_str(), nullptr, 10);
    }
    c.created = std::strtoull(attrs["created"].c_str(), nullptr, 10);
    if (c.path.empty() || c.path[0] != '/') c.path = "/";
    jar.push_back(std::move(c));
  }
  return true;
}

// Nothing is held for a memory store or when an outer Call already holds; m_holds then stays false
// and the destructor leaves m_held alone. The store must outlive the Call.
CookieStore::Call::Call(CookieStore& store, const std::string& dir, const std::string& host)
    : m_store(store) {
  if (isMemory(dir) || store.m_held) return;
  store.m_held = std::make_unique<Held>();
  store.m_held->folder = OutputFile::lookAtFolderStart(dir.c_str());
  m_holds = true;
  if (!host.empty()) store.heldJar(jarName(host));
  // Set after the first host's jar was looked at, so that one counts as seen at the start, while
  // heldJar marks later ones with lookedAtLate.
  store.m_held->started = true;
}

CookieStore::Call::~Call() {
  if (m_holds) m_store.m_held.reset();
}

// Needs m_held to be set. Each name is looked at once and then served from the map, whose
// references stay valid while more jars are added.
const TargetStart& CookieStore::heldJar(const std::string& name) {
  auto it = m_held->jars.find(name);
  if (it == m_held->jars.end()) {
    TargetStart jar =
        BesideTarget::lookAtNameIn(m_held->folder, name.c_str(), BesideTarget::Mode::kReplaceEntry);
    if (m_held->started) BesideTarget::lookedAtLate(jar);
    it = m_held->jars.emplace(name, std::move(jar)).first;
  }
  return it->second;
}

// A missing jar, a file that readStartFile does not deliver and a directory without a running Call
// all give an empty jar and true; only malformed XML gives false.
bool CookieStore::loadJar(const std::string& dir, const std::string& name,
                          std::vector<HttpCookie>& jar) {
  jar.clear();
  if (isMemory(dir)) {
    auto it = m_memory.find(name);
    if (it != m_memory.end()) jar = it->second;
    return true;
  }
  // The file the call's start found there, or the process's own rewrite of
  // it since; never a link, a FIFO, or a file someone else put there.
  DataBuffer d;
  if (!m_held || !readStartFile(heldJar(name), d, true)) return true;
  int refused = 0;
  return fromXml(std::string(reinterpret_cast<const char*>(d.getData()), d.getSize()), jar,
                 refused);
}

bool CookieStore::saveJar(const std::string& dir, const std::string& name,
                          const std::vector<HttpCookie>& jar, LogBase& log,
                          const OpenWait* wait) {
  if (isMemory(dir)) {
    m_memory[name] = jar;
    return true;
  }
  if (!m_held) return false;
  const TargetStart& start = heldJar(name);
  std::string x = toXml(jar);
  if (!writeWholeFileBeside(start.final.c_str(), nullptr, 0, x.data(), x.size(),
                            BesideTarget::Mode::kReplaceEntry, &log, wait, 0, &start)) {
    log.logError("Failed to write the cookie file.");
    log.logData("path", start.final.c_str());
    return false;
  }
  return true;
}

void CookieStore::receive(const std::string& dir, const std::string& setCookie,
                          const std::string& hostIn, const std::string& path, bool tls, int64_t now,
                          LogBase& log, const OpenWait* wait) {
  SetCookieParse p;
  if (!parseSetCookie(setCookie, p)) return;
  std::string host = lowerCopy(hostIn);
  Call call(*this, dir, host);
  HttpCookie c;
  c.name = p.name;
  c.value = p.value;
  // Max-Age wins over Expires. Zero or less gives expiry 0, long past, so the cookie counts as
  // expired; with now 1000 and Max-Age 60 the expiry is 1060.
  if (p.hasMaxAge) {
    c.persistent = true;
    c.expiry = p.maxAge <= 0 ? 0 : now + p.maxAge;
  } else if (p.hasExpires) {
    c.persistent = true;
    c.expiry = p.expires;
  }
  // This case must come before the next one: the equal names would pass domainMatch and then be
  // dropped as a public suffix.
  if (p.hasDomain && isPublicSuffix(p.domain) && host == p.domain) {
    // A host that is itself a public suffix sets cookies for itself alone.
    c.domain = host;
    c.hostOnly = true;
  } else if (p.hasDomain) {
    if (!domainMatch(host, p.domain)) {
      log.logInfo("Cookie dropped: its Domain does not match the responding host.");
      log.logData("cookieDomain", p.domain.c_str());
      return;
    }
    if (isPublicSuffix(p.domain)) {
      log.logInfo("Cookie dropped: its Domain is a public suffix.");
      log.logData("cookieDomain", p.domain.c_str());
      return;
    }
    c.domain = p.domain;
    c.hostOnly = false;
  } else {
    c.domain = host;
    c.hostOnly = true;
  }
  c.path = p.hasPath && !p.path.empty() && p.path[0] == '/' ? p.path : defaultCookiePath(path);
  c.secure = p.secure;
  c.httpOnly = p.httpOnly;
  if (c.secure && !tls) {
    log.logInfo("Secure cookie received over plain http: not stored.");
    return;
  }
  // The jar follows the cookie's domain while headerFor picks it by the host; both names reduce to
  // the same base domain, so a cookie set for a parent domain is found again.
  std::string name = jarName(c.domain);
  std::vector<HttpCookie> jar;
  loadJar(dir, name, jar);
  if (!tls) {
    // A plain answer never replaces nor removes a Secure cookie of https.
    for (const HttpCookie& o : jar) {
      // Domains may overlap in either direction, but the path counts one way: a Secure cookie at
      // /login blocks a new one at /login/en, not one at /. Deletions come through here too.
      if (o.secure && o.name == c.name &&
          (domainMatch(o.domain, c.domain) || domainMatch(c.domain, o.domain)) &&
          pathMatch(c.path, o.path)) {
        log.logInfo("Cookie over plain http dropped: a Secure cookie of that name is kept.");
        return;
      }
    }
  }
  // An expired cookie is how a server deletes: the old entry is erased below and nothing takes its
  // place.
  bool expired = c.persistent && c.expiry <= now;
  uint64_t created = ++m_counter;
  for (auto it = jar.begin(); it != jar.end(); ++it) {
    if (it->name == c.name && it->domain == c.domain && it->path == c.path) {
      // A replacement keeps the old number and so its place among cookies of equal path length in
      // headerFor. The erase invalidates `it`, so the loop must end at once.
      created = it->created;
      jar.erase(it);
      break;
    }
  }
  if (!expired) {
    c.created = created;
    jar.push_back(c);
  }
  saveJar(dir, name, jar, log, wait);
}

std::string CookieStore::headerFor(const std::string& dir, const std::string& hostIn,
                                   const std::string& path, bool tls, int64_t now, LogBase& log) {
  (void)log;
  std::string host = lowerCopy(hostIn);
  Call call(*this, dir, host);
  std::vector<HttpCookie> jar;
  loadJar(dir, jarName(host), jar);
  std::vector<const HttpCookie*> hits;
  for (const HttpCookie& c : jar) {
    if (c.persistent && c.expiry <= now) continue;
    if (c.hostOnly ? host != c.domain : !domainMatch(host, c.domain)) continue;
    // A jar from a file or SetCookieXml may hold a cookie for a public suffix.
    if (!c.hostOnly && host != c.domain && isPublicSuffix(c.domain)) continue;
    if (!pathMatch(path, c.path)) continue;
    if (c.secure && !tls) continue;
    hits.push_back(&c);
  }
  // Longer paths go first, then older cookies: one at /a/b comes before one at /, whatever their
  // age. The pointers lead into `jar`, which must not change until the header is built.
  std::stable_sort(hits.begin(), hits.end(), [](const HttpCookie* a, const HttpCookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string out;
  for (const HttpCookie* c : hits) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
  }
  return out;
}

bool CookieStore::jarXml(const std::string& dir, const std::string& domain, std::string& out,
                         LogBase& log) {
  (void)log;
  Call call(*this, dir, domain);
  std::vector<HttpCookie> jar;
  if (!loadJar(dir, jarName(domain), jar)) return false;
  out = toXml(jar);
  return true;
}

// The XML is parsed before anything is written, so malformed text leaves the stored jar as it was.
// Refused cookies do not stop the others from being saved, but the result is false then.
bool CookieStore::setJarXml(const std::string& dir, const std::string& domain,
                            const std::string& xml, LogBase& log) {
  std::vector<HttpCookie> jar;
  int refused = 0;
  if (!fromXml(xml, jar, refused)) {
    log.logError("The cookie XML is not a cookie jar.");
    return false;
  }
  for (HttpCookie& c : jar)
    if (!c.created) c.created = ++m_counter;
  Call call(*this, dir, domain);
  bool saved = saveJar(dir, jarName(domain), jar, log);
  if (refused) {
    log.logError("A cookie whose name or value holds a CR, LF or NUL was refused.");
    log.logDataInt("refusedCookies", refused);
  }
  return saved && !refused;
}

}  // namespace varnok
