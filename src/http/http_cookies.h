// Cookies by RFC 6265: Set-Cookie parsing, the storage rules (domain
// matching on label boundaries, host-only cookies, exact IP hosts, Max-Age
// over Expires, Secure only over TLS) and the Cookie header of a request.
// The store keeps one jar per registrable part of the host name, in memory
// or as one XML file per jar in a cookie directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileio/beside_file.h"

namespace varnok {

class LogBase;
struct OpenWait;

struct HttpCookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, without a leading "."
  std::string path;
  bool hostOnly = true;
  bool secure = false;
  bool httpOnly = false;
  bool persistent = false;
  int64_t expiry = 0;  // seconds since 1970 (persistent cookies)
  uint64_t created = 0;
};

// Parses a Set-Cookie value into a cookie with its attributes, before the
// storage rules. False when the value has no name=value pair.
struct SetCookieParse {
  std::string name, value;
  bool hasDomain = false, hasPath = false, hasMaxAge = false, hasExpires = false;
  std::string domain, path;
  int64_t maxAge = 0;
  int64_t expires = 0;
  bool secure = false, httpOnly = false;
};
bool parseSetCookie(const std::string& text, SetCookieParse& out);

// The cookie-date algorithm of RFC 6265 section 5.1.1; false when the text
// is not a date.
bool parseCookieDate(const std::string& text, int64_t& out);

bool isIpHost(const std::string& host);
// A cookie name or value without CR, LF or NUL: one that can stand in a Cookie line.
bool cookieTextOk(const std::string& s);
// RFC 6265 domain-match: equal, or the host ends with "." and the domain
// and is not an IP address.
bool domainMatch(const std::string& host, const std::string& domain);
bool pathMatch(const std::string& requestPath, const std::string& cookiePath);
std::string defaultCookiePath(const std::string& requestPath);

class CookieStore {
 public:
  // The cookie directory of one call, resolved when the call begins and held
  // to its end (as a descriptor), and the jar file of each host looked at in
  // it: the first host's when the call begins, a redirect's host's when it is
  // first met. Jars are read and written there, never by the path again, so
  // a link or file put at a jar's name or a folder moved meanwhile is never
  // followed. Calls nest: the outermost one holds.
  class Call {
   public:
    Call(CookieStore& store, const std::string& dir, const std::string& host);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    CookieStore& m_store;
    bool m_holds = false;
  };

  // Applies a Set-Cookie field received from host for a request to path.
  // The cookie is stored, replaced or deleted; nothing is stored for a
  // Domain the host does not match or a Secure cookie over plain http.
  // A FIFO at the jar's name is waited for within `wait` (null: the default).
  void receive(const std::string& dir, const std::string& setCookie, const std::string& host,
               const std::string& path, bool tls, int64_t now, LogBase& log,
               const OpenWait* wait = nullptr);
  // The Cookie header value for a request (empty when no cookie applies).
  std::string headerFor(const std::string& dir, const std::string& host, const std::string& path,
                        bool tls, int64_t now, LogBase& log);
  // The jar of a domain as XML, and a jar replaced from XML.
  bool jarXml(const std::string& dir, const std::string& domain, std::string& out, LogBase& log);
  bool setJarXml(const std::string& dir, const std::string& domain, const std::string& xml,
                 LogBase& log);
  void clearMemory() { m_memory.clear(); }

  // The name of a host's jar: its base domain (getBaseDomain, "." as "_")
  // with ".xml"; an IP address stands whole.
  static std::string jarName(const std::string& host);
  static bool isMemory(const std::string& dir);
  static std::string toXml(const std::vector<HttpCookie>& jar);
  // A jar from its XML; `refused` counts the cookies left out because their
  // name or value holds a CR, LF or NUL.
  static bool fromXml(const std::string& xml, std::vector<HttpCookie>& jar, int& refused);

 private:
  bool loadJar(const std::string& dir, const std::string& name, std::vector<HttpCookie>& jar);
  bool saveJar(const std::string& dir, const std::string& name, const std::vector<HttpCookie>& jar,
               LogBase& log, const OpenWait* wait = nullptr);

  // The jar's look made in the held folder (the first for its name).
  const TargetStart& heldJar(const std::string& name);

  struct Held {
    TargetStart folder;
    std::map<std::string, TargetStart> jars;
    bool started = false;  // the call's start is over: later looks are late ones
  };
  std::unique_ptr<Held> m_held;  // the call's, while one runs
  std::map<std::string, std::vector<HttpCookie>> m_memory;
  uint64_t m_counter = 0;
};

}  // namespace varnok
