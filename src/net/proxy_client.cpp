/*
 * Opens a connection to a target through a SOCKS4, SOCKS5 or HTTP CONNECT proxy. Each connect
 * function reads the proxy settings, connects the socket to the proxy and runs the exchange over a
 * ProxyChannel, whose pending buffer keeps bytes received beyond the part being read. After
 * success those bytes belong to the tunnelled stream and are appended to leftover, so the caller
 * must use them before reading the socket. The handshakes know only the channel, so they can also
 * run against the prepared reply of a MemoryProxyChannel. Request and response headers are logged
 * through maskAuthHeaders().
 */
#include "net/proxy_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/xstring.h"
#include "net/cls_ntlm.h"
#include "net/dns_cache.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "net/varnok_socket.h"
#include "text/cls_encode.h"
#include "text/text_ops.h"

namespace varnok {

// ---------------------------------------------------------------- channels

bool ProxyChannel::fill(uint32_t need, SocketParams& sp, LogBase& log) {
  // One receive may bring fewer bytes than needed, or more; a surplus stays in m_pending for the
  // next read. A need of 0 succeeds without a receive.
  while (m_pending.getSize() < need) {
    if (!recvSome(m_pending, sp, log)) return false;
  }
  return true;
}

// Appends exactly n bytes to out, or nothing on failure; bytes that did arrive then stay in
// m_pending.
bool ProxyChannel::recvExact(uint32_t n, DataBuffer& out, SocketParams& sp, LogBase& log) {
  if (!fill(n, sp, log)) return false;
  out.append(m_pending.getData(), n);
  m_pending.removeHead(n);
  return true;
}

bool ProxyChannel::recvHeader(StringBuffer& out, SocketParams& sp, LogBase& log) {
  out.clear();
  // A header of more than 64 KiB is not a proxy response.
  constexpr uint32_t kMaxHeader = 65536;
  for (;;) {
    bool found = false;
    // The search starts at the front of the buffer after each receive, so a blank line split
    // between two receives is still found. For a reply that is just "HTTP/1.1 200 OK" and a blank
    // line, idx is 15 and 19 bytes are taken.
    uint32_t idx = m_pending.indexOfBytes("\r\n\r\n", 4, found);
    if (found) {
      out.appendN(reinterpret_cast<const char*>(m_pending.getData()), idx + 4);
      m_pending.removeHead(idx + 4);
      return true;
    }
    // This test comes after the search, so a header whose end is already in the buffer is accepted
    // however much has been received behind it.
    if (m_pending.getSize() > kMaxHeader) {
      log.logError("HTTP proxy response header too large.");
      return false;
    }
    if (!recvSome(m_pending, sp, log)) return false;
  }
}

// Returns the line without its line end, which is removed from the buffer as well; true with an
// empty out is a blank line. More than 4096 pending bytes without a line end count as a failure.
bool ProxyChannel::recvLine(StringBuffer& out, SocketParams& sp, LogBase& log) {
  out.clear();
  for (;;) {
    bool found = false;
    uint32_t idx = m_pending.indexOfBytes("\r\n", 2, found);
    if (found) {
      out.appendN(reinterpret_cast<const char*>(m_pending.getData()), idx);
      m_pending.removeHead(idx + 2);
      return true;
    }
    if (m_pending.getSize() > 4096) return false;
    if (!recvSome(m_pending, sp, log)) return false;
  }
}

bool SocketProxyChannel::sendAll(const unsigned char* p, uint32_t n, SocketParams& sp,
                                 LogBase& log) {
  uint32_t sent = 0;
  // The time for a reply starts anew with each send and covers all the receives that follow it, so
  // a proxy that sends one byte at a time cannot stretch it.
  m_reply.restart();
  return m_sock.sendBytes(p, n, 2048, m_timeoutMs, sent, sp, log);
}

bool SocketProxyChannel::recvSome(DataBuffer& out, SocketParams& sp, LogBase& log) {
  // leftMs() gives each receive only what remains of the total time, not the full time-out again.
  if (!m_reply.passed()) {
    // A receive that brings nothing is repeated by the caller's loop; only a
    // failure ends it.
    if (m_sock.receiveBytes(out, 4096, m_reply.leftMs(), sp, log)) return true;
    // The last wait ends with the time: that is the reason then.
    if (!sp.m_timedOut || !m_reply.passed()) return false;
  }
  log.logError("The proxy's reply took longer than the time-out in total.");
  log.logDataUint32("timeoutMs", m_reply.timeoutMs());
  sp.m_timedOut = true;
  return false;
}

bool MemoryProxyChannel::recvSome(DataBuffer& out, SocketParams& sp, LogBase&) {
  // The end of the prepared reply looks like a closed connection to the handshake reading it.
  if (m_pos >= m_reply.getSize()) {
    sp.m_connectionClosed = true;
    return false;
  }
  // Small pieces, so that every read boundary is exercised.
  uint32_t k = m_reply.getSize() - m_pos;
  if (k > 7) k = 7;
  out.append(m_reply.getData() + m_pos, k);
  m_pos += k;
  return true;
}

// ---------------------------------------------------------------- SOCKS

bool socks4Handshake(ProxyChannel& ch, const unsigned char ip[4], int port, const char* user,
                     SocketParams& sp, LogBase& log) {
  // The request is version 4, command 1 (connect), the port in network byte order, the IPv4
  // address and the user name ended by a zero byte. Port 995 goes out as the bytes 3 and 227.
  DataBuffer req;
  req.appendChar(4);
  req.appendChar(1);
  req.appendUint16Be(static_cast<uint16_t>(port));
  req.append(ip, 4);
  req.appendStr(user ? user : "");
  req.appendChar(0);
  if (!ch.sendAll(req.getData(), req.getSize(), sp, log)) {
    log.logError("Failed to send connect request to SOCKS4 server.");
    return false;
  }
  DataBuffer reply;
  if (!ch.recvExact(8, reply, sp, log)) {
    log.logError("Failed to receive reply to SOCKS4 connect request.");
    return false;
  }
  // The second byte holds the result, and 90 means granted. All 8 bytes of the reply are taken
  // from the channel first, or the rest would end up in leftover as tunnelled data.
  if (reply.byteAt(1) != 90) {
    log.logError("SOCKS4 connect request denied.");
    log.logDataInt("resultCode", reply.byteAt(1));
    return false;
  }
  return true;
}

namespace {

// Decides whether a SOCKS5 target is sent as an address or as a name. A text such as 1.2.3 passes
// here and is then refused by parseDotted(), not sent as a host name.
bool allDigitsAndDots(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!((*s >= '0' && *s <= '9') || *s == '.')) return false;
  return true;
}

bool parseDotted(const char* s, unsigned char out[4]) {
  unsigned a, b, c, d;
  char extra;
  // The extra %c catches trailing text: four dotted numbers convert 4 items, while the same text
  // with a letter behind it converts 5 and is refused. out is written only after all four numbers
  // have passed the range check.
  if (std::sscanf(s, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  out[0] = static_cast<unsigned char>(a);
  out[1] = static_cast<unsigned char>(b);
  out[2] = static_cast<unsigned char>(c);
  out[3] = static_cast<unsigned char>(d);
  return true;
}

// Sends a version byte of 1, then the user name and the password, each after a single length byte,
// which is why 255 is the limit. User "bob" with password "pw" gives 1, 3, bob, 2, pw. Empty
// values are refused before anything is sent.
bool socks5Auth(ProxyChannel& ch, const char* user, const char* password, SocketParams& sp,
                LogBase& log) {
  if (!*user) {
    log.logError("SOCKS5 username is empty.");
    return false;
  }
  if (!*password) {
    log.logError("SOCKS5 password is empty.");
    return false;
  }
  size_t ul = std::strlen(user), pl = std::strlen(password);
  if (ul > 255 || pl > 255) {
    log.logError("SOCKS5 username or password longer than 255 bytes.");
    return false;
  }
  DataBuffer req;
  req.appendChar(1);
  req.appendChar(static_cast<unsigned char>(ul));
  req.append(user, static_cast<uint32_t>(ul));
  req.appendChar(static_cast<unsigned char>(pl));
  req.append(password, static_cast<uint32_t>(pl));
  bool sent = ch.sendAll(req.getData(), req.getSize(), sp, log);
  // The buffer is wiped before the result is looked at, so a failed send leaves no password in it
  // either.
  req.secureClear();
  if (!sent) {
    log.logError("Failed to send username/password to SOCKS5 server.");
    return false;
  }
  DataBuffer reply;
  if (!ch.recvExact(2, reply, sp, log)) {
    log.logError("Failed to receive username/password reply from SOCKS5 server.");
    return false;
  }
  if (reply.byteAt(1) != 0) {
    log.logError("SOCKS5 server rejected username/password");
    log.logData("username", user);
    return false;
  }
  return true;
}

// Reads the reply to a connect request: 4 fixed bytes, an address whose length depends on its
// type, and a 2-byte port. A granted reply must be consumed to its last byte, because what stays
// in the channel is handed on as tunnelled data.
bool socks5ReadBound(ProxyChannel& ch, StringBuffer& boundAddr, int& boundPort, SocketParams& sp,
                     LogBase& log) {
  DataBuffer head;
  if (!ch.recvExact(4, head, sp, log)) {
    log.logError("Failed to receive response from SOCKS5 server..");
    return false;
  }
  // The status is checked before the address is read, so a refusal is reported at once and does
  // not depend on the rest of the reply arriving.
  if (head.byteAt(1) != 0) {
    log.logError("SOCKS5 server rejected connection request");
    log.logDataInt("status", head.byteAt(1));
    return false;
  }
  int type = head.byteAt(3);
  if (log.verbose()) log.logDataInt("responseAddressType", type);
  DataBuffer a;
  // Type 3 is a name: one length byte, then that many bytes with no terminating zero, which is why
  // appendN() is given the size.
  if (type == 3) {
    if (!ch.recvExact(1, a, sp, log)) {
      log.logError("Failed to receive domain name length from SOCKS5 server.");
      return false;
    }
    uint32_t len = a.byteAt(0);
    a.clear();
    if (!ch.recvExact(len, a, sp, log)) {
      log.logError("Failed to receive domain name from SOCKS5 server.");
      return false;
    }
    boundAddr.appendN(reinterpret_cast<const char*>(a.getData()), a.getSize());
  } else if (type == 1) {
    if (!ch.recvExact(4, a, sp, log)) {
      log.logError("Failed to receive IPv4 address from SOCKS5 server.");
      return false;
    }
    char t[20];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u", a.byteAt(0), a.byteAt(1), a.byteAt(2), a.byteAt(3));
    boundAddr.append(t);
  } else if (type == 4) {
    // The IPv6 address is read only to get to the port behind it: boundAddr stays empty for this
    // type, while boundPort is still set.
    if (!ch.recvExact(16, a, sp, log)) {
      log.logError("Failed to receive IPv6 address from SOCKS5 server.");
      return false;
    }
  } else {
    log.logError("Invalid response from SOCKS5 server");
    return false;
  }
  DataBuffer p;
  if (!ch.recvExact(2, p, sp, log)) {
    log.logError("Failed to receive port reply from SOCKS5 server.");
    return false;
  }
  // The port is in network byte order: the bytes 4 and 56 give 4 * 256 + 56 = 1080.
  boundPort = (p.byteAt(0) << 8) | p.byteAt(1);
  if (log.verbose()) log.logDataInt("responsePort", boundPort);
  return true;
}

}  // namespace

bool socks5Handshake(ProxyChannel& ch, const char* target, int port, const char* user,
                     const char* password, StringBuffer& boundAddr, int& boundPort,
                     SocketParams& sp, LogBase& log) {
  boundAddr.clear();
  boundPort = 0;
  // Both values are needed. With them the greeting offers method 0 (none) and method 2
  // (username/password) and the proxy picks one; with either missing it offers method 0 only.
  bool creds = user && *user && password && *password;
  static const unsigned char kGreetAuth[4] = {5, 2, 0, 2};
  static const unsigned char kGreetNone[3] = {5, 1, 0};
  if (!creds) log.logInfo("No SOCKS5 username and/or password, requesting No-Authentication...");
  if (!ch.sendAll(creds ? kGreetAuth : kGreetNone, creds ? 4 : 3, sp, log)) {
    log.logError("Failed to send version identifier to SOCKS5 server.");
    return false;
  }
  DataBuffer sel;
  if (!ch.recvExact(2, sel, sp, log)) {
    log.logError("Failed to receive method-select reply from SOCKS5 server.");
    return false;
  }
  int method = sel.byteAt(1);
  if (method == 0) {
    if (log.verbose()) log.logInfo("SOCKS5 server is allowing no authentication.");
  } else if (method == 2) {
    if (log.verbose()) log.logInfo("SOCKS5 server selected username/password authentication.");
    // If the proxy selects method 2 although it was not offered, at least one of the two strings
    // is empty and socks5Auth() fails before sending anything.
    if (!socks5Auth(ch, user ? user : "", password ? password : "", sp, log)) return false;
  } else {
    log.logError("No acceptable SOCKS5 methods");
    log.logDataInt("method", method);
    return false;
  }
  // The request is version 5, command 1 (connect) and a reserved zero, then address type 1 with 4
  // bytes or type 3 with a length byte and the name, and last the port. A name is left for the
  // proxy to resolve.
  DataBuffer req;
  req.appendChar(5);
  req.appendChar(1);
  req.appendChar(0);
  unsigned char ip[4];
  if (allDigitsAndDots(target)) {
    if (!parseDotted(target, ip)) {
      log.logError("Invalid SOCKS5 destination IP address");
      log.logData("ipAddress3", target);
      return false;
    }
    req.appendChar(1);
    req.append(ip, 4);
  } else {
    size_t n = std::strlen(target);
    if (n > 255) {
      log.logError("SOCKS5 target hostname longer than 255 bytes.");
      return false;
    }
    req.appendChar(3);
    req.appendChar(static_cast<unsigned char>(n));
    req.append(target, static_cast<uint32_t>(n));
  }
  req.appendUint16Be(static_cast<uint16_t>(port));
  if (!ch.sendAll(req.getData(), req.getSize(), sp, log)) {
    log.logError("Failed to send connection request to SOCKS5 server.");
    return false;
  }
  return socks5ReadBound(ch, boundAddr, boundPort, sp, log);
}

namespace {

bool connectToProxy(VarnokSocket& s, const char* host, int port, _clsTcp& settings,
                    SocketParams& sp, LogBase& log) {
  TcpConnectSettings cs;
  settings.fillConnectSettings(cs);
  return s.connectSocket(host, port, cs, sp, log);
}

}  // namespace

bool socks4Connect(VarnokSocket& s, const char* host, int port, uint32_t timeoutMs,
                   _clsTcp& settings, DataBuffer& leftover, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "socks4Connect");
  StringBuffer socksHost, user;
  settings.getSocksHostnameAnsi(socksHost);
  settings.getSocksUsernameAnsi(user);
  int socksPort = settings.get_SocksPort();
  {
    LogContextExitor c2(log, "SOCKS4");
    log.logData("socksHostname", socksHost.getString());
    log.logDataInt("socksPort", socksPort);
    log.logData("socksUsername", user.getString());
  }
  if (!socksPort || !socksHost.getSize()) {
    log.logError("No SOCKS4 hostname and/or port");
    return false;
  }
  StringBuffer ipText;
  bool aborted = false, timedOut = false;
  // The request built by socks4Handshake() carries an IPv4 address and no name, so the target is
  // resolved here. A failed lookup ends the attempt before the proxy is contacted.
  if (!dnsLookupIpv4(host, settings.get_ConnectTimeoutMs(), sp.progressMonitor, log, ipText, aborted,
                     timedOut)) {
    log.logError("DNS lookup of target hostname failed. (for SOCKS4)");
    log.logData("hostname", host);
    return false;
  }
  unsigned char ip[4];
  if (!parseDotted(ipText.getString(), ip)) {
    log.logError("Invalid SOCKS4 destination IP address");
    log.logData("ipAddr", ipText.getString());
    return false;
  }
  if (!connectToProxy(s, socksHost.getString(), socksPort, settings, sp, log)) {
    log.logError("Failed to connect to SOCKS4 server.");
    log.logData("socksHostname", socksHost.getString());
    log.logDataInt("socksPort", socksPort);
    return false;
  }
  SocketProxyChannel ch(s, timeoutMs);
  if (!socks4Handshake(ch, ip, port, user.getString(), sp, log)) return false;
  // The channel is local to this function, so bytes the proxy sent behind its reply would be lost
  // if they were not copied out here.
  leftover.appendDb(ch.leftover());
  return true;
}

bool socks5Connect(VarnokSocket& s, const char* host, int port, uint32_t timeoutMs,
                   _clsTcp& settings, DataBuffer& leftover, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "socks5Connect");
  StringBuffer socksHost, user, password;
  settings.getSocksHostnameAnsi(socksHost);
  settings.getSocksUsernameAnsi(user);
  settings.getSocksPasswordAnsi(password);
  int socksPort = settings.get_SocksPort();
  if (!socksPort || !socksHost.getSize()) {
    log.logError("No SOCKS5 hostname and/or port");
    return false;
  }
  {
    LogContextExitor c2(log, "SOCKS5");
    log.logData("socksHostname", socksHost.getString());
    log.logDataInt("socksPort", socksPort);
    log.logData("socksUsername", user.getString());
  }
  StringBuffer target;
  target.append(host ? host : "");
  // A name without a dot is looked up locally and replaced by its address. A failed lookup is no
  // error, hence the quiet log: the name is then sent as it is. Names with a dot go to the proxy
  // without a local lookup.
  if (!std::strchr(target.getString(), '.')) {
    StringBuffer ip;
    bool aborted = false, timedOut = false;
    LogNull quiet;
    if (dnsLookupIpv4(target.getString(), timeoutMs, sp.progressMonitor, quiet, ip, aborted, timedOut)) {
      if (log.verbose()) log.logData("usingIpAddress", ip.getString());
      target.clear();
      target.append(ip.getString());
    }
  }
  // A null or blank host leaves nothing after trimming and is refused before the proxy is
  // contacted.
  target.trimWhitespace();
  if (!target.getSize()) {
    log.logError("No target hostname for SOCKS5 connection.");
    password.secureClear();
    return false;
  }
  if (!connectToProxy(s, socksHost.getString(), socksPort, settings, sp, log)) {
    log.logError("Failed to connect to SOCKS5 server.");
    log.logData("socksHostname", socksHost.getString());
    log.logDataInt("socksPort", socksPort);
    password.secureClear();
    return false;
  }
  SocketProxyChannel ch(s, timeoutMs);
  StringBuffer bound;
  int boundPort = 0;
  bool ok = socks5Handshake(ch, target.getString(), port, user.getString(), password.getString(),
                            bound, boundPort, sp, log);
  password.secureClear();
  if (!ok) {
    // A proxy that ran out of time is not waited for once more.
    s.terminateConnection(sp.m_timedOut, timeoutMs, log);
    return false;
  }
  leftover.appendDb(ch.leftover());
  return true;
}

// ---------------------------------------------------------------- HTTP CONNECT

namespace {

const char* const kSecretElements[] = {"Password", "BinarySecurityToken"};

// The element name's local part is one whose content is a credential (a
// WS-Security password, a security token), or, with `cut`, the start of one.
bool secretElement(const std::string& qname, bool cut) {
  // "wsse:Password" has the local part "Password" and matches whatever its prefix. With cut a
  // beginning is enough, so "wsse:Pass" matches too, but an empty local part does not. The
  // comparison is case-sensitive.
  const size_t colon = qname.rfind(':');
  const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  for (const char* name : kSecretElements)
    if (cut ? !local.empty() && std::strncmp(name, local.c_str(), local.size()) == 0 : local == name)
      return true;
  return false;
}

// Walks the secret elements of `s`: with `out`, the text with the content of
// each shown as "****" (one the text's end cuts off, to the end). Returns
// where the first one still open at the text's end starts (its tag or its
// name may be cut too), npos when none is.
size_t secretElements(const std::string& s, std::string* out) {
  // copied is how far the input has been dealt with in out, and pos is where the search goes on.
  // For a Password element with content abc at the start of the text, the 10-byte opening tag is
  // copied, asterisks stand in for abc and copied moves to 13, where the closing tag starts. That
  // tag is copied by the next append.
  size_t pos = 0, copied = 0, open = std::string::npos;
  while ((pos = s.find('<', pos)) != std::string::npos) {
    const size_t nameEnd = s.find_first_of(" \t\r\n/>", pos + 1);
    const std::string qname =
        s.substr(pos + 1, (nameEnd == std::string::npos ? s.size() : nameEnd) - pos - 1);
    // The text ends inside the element's name. No content has begun, so nothing is masked; a name
    // that may still become a secret one is only reported through open.
    if (nameEnd == std::string::npos) {
      if (secretElement(qname, true)) open = pos;
      break;
    }
    // Closing tags end up here as well: their slash ends the name at once, so qname is empty and
    // does not match. Moving on by one character keeps elements nested in an ordinary one within
    // the search.
    if (!secretElement(qname, false)) {
      ++pos;
      continue;
    }
    const size_t gt = s.find('>', nameEnd);
    // The opening tag itself is cut off. Everything after its name is replaced, attributes
    // included, and copied is set to the end so that the final append adds nothing.
    if (gt == std::string::npos) {
      open = pos;
      if (out) out->append(s, copied, nameEnd - copied).append(" ****");
      copied = s.size();
      break;
    }
    if (s[gt - 1] == '/') {  // an empty element
      pos = gt;
      continue;
    }
    // The closing tag is searched for with the prefix used in the opening one. All that lies
    // between them is masked as one piece, nested elements included.
    const std::string close = "</" + qname + ">";
    const size_t end = s.find(close, gt + 1);
    if (out) out->append(s, copied, gt + 1 - copied).append("****");
    if (end == std::string::npos) {
      open = pos;
      copied = s.size();
      break;
    }
    copied = end;
    pos = end + close.size();
  }
  if (out && copied < s.size()) out->append(s, copied, std::string::npos);
  return open;
}

}  // namespace

// Runs the same walk without writing, so its answer always agrees with the masking about which
// element is still open.
size_t openSecretElementAt(const std::string& text) { return secretElements(text, nullptr); }

// Masks in two steps: first secret elements over the whole text, then, line by line, the values of
// authentication and cookie headers. "Cookie: a=b" becomes "Cookie: ****". The lines after the
// blank line are looked at too, so a body line of that form is masked as well.
void maskAuthHeaders(const StringBuffer& in, StringBuffer& out) {
  out.clear();
  std::string s;
  secretElements(in.getString(), &s);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t eol = s.find('\n', pos);
    size_t end = eol == std::string::npos ? s.size() : eol + 1;
    std::string line = s.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "proxy-authorization" || name == "authorization" || name == "cookie" ||
          name == "proxy-authenticate" || name == "www-authenticate" || name == "set-cookie") {
        // The line end is put back in the form it had, so the masked text keeps its line
        // structure; a last line without one gets none.
        std::string tail = (line.size() >= 2 && line[line.size() - 2] == '\r') ? "\r\n"
                           : (!line.empty() && line.back() == '\n')              ? "\n"
                                                                                 : "";
        line = line.substr(0, colon + 1) + " ****" + tail;
      }
    }
    out.append(line.c_str());
    pos = end;
  }
}

bool parseProxyResponseHeader(const StringBuffer& header, ProxyResponse& r) {
  // All fields are reset first because ntlmConnect() uses one ProxyResponse for both rounds: a
  // challenge or length from the first reply must not remain in the second.
  r.status = 0;
  r.firstLine.clear();
  r.chunked = r.offersBasic = r.offersNtlm = false;
  r.contentLength = 0;
  r.ntlmChallenge.clear();
  std::string h = header.getString();
  size_t cr = h.find_first_of("\r\n");
  std::string first = h.substr(0, cr);
  r.firstLine.append(first.c_str());
  // "HTTP/1.x NNN reason"
  size_t sp = first.find(' ');
  if (first.compare(0, 5, "HTTP/") != 0 || sp == std::string::npos) return false;
  // In "HTTP/1.1 407 Denied" the space is at index 8, so atoi() reads from index 9 and stops after
  // 407. Text that is not a number gives 0, which the range check below refuses.
  r.status = std::atoi(first.c_str() + sp + 1);
  if (r.status < 100 || r.status > 999) return false;
  size_t pos = cr == std::string::npos ? h.size() : cr;
  while (pos < h.size()) {
    while (pos < h.size() && (h[pos] == '\r' || h[pos] == '\n')) ++pos;
    size_t eol = h.find_first_of("\r\n", pos);
    std::string line = h.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    // pos stops on the line end, and the next pass skips the whole run of CR and LF characters, so
    // either kind of line end is accepted.
    pos = eol == std::string::npos ? h.size() : eol;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? "" : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    std::string lv = value;
    for (char& c : lv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "transfer-encoding" && lv.find("chunked") != std::string::npos) r.chunked = true;
    if (name == "content-length") {
      // endp tells a missing number from a real 0. A value without digits or below zero makes the
      // whole header invalid, while text behind the digits is ignored.
      char* endp = nullptr;
      long long n = std::strtoll(value.c_str(), &endp, 10);
      if (n < 0 || endp == value.c_str()) return false;
      r.contentLength = n;
    }
    if (name == "proxy-authenticate") {
      // Several such lines may arrive, one for each scheme, so the flags add up. In "NTLM abc" the
      // challenge starts at index 5; a bare "NTLM" sets the offer but leaves the challenge empty,
      // which ntlmConnect() checks.
      if (lv.compare(0, 5, "basic") == 0) r.offersBasic = true;
      if (lv.compare(0, 4, "ntlm") == 0) {
        r.offersNtlm = true;
        if (value.size() > 5) {
          r.ntlmChallenge.clear();
          r.ntlmChallenge.append(value.substr(5).c_str());
          r.ntlmChallenge.trimWhitespace();
        }
      }
    }
  }
  return true;
}

// Takes the body of a proxy reply out of the channel. The second NTLM round reads its reply from
// the same channel and would otherwise find body bytes where the header should start. A chunked
// body is read by its chunk sizes, and contentLength is then ignored.
bool skipProxyResponseBody(ProxyChannel& ch, const ProxyResponse& r, SocketParams& sp,
                           LogBase& log) {
  if (r.chunked) {
    log.logInfo("Reading chunked HTTP proxy response...");
    for (;;) {
      StringBuffer line;
      if (!ch.recvLine(line, sp, log)) {
        log.logError("Failed to get chunked HTTP proxy response (1)");
        return false;
      }
      if (!line.getSize()) return true;
      char* endp = nullptr;
      // Chunk sizes are hexadecimal: 1A means 26 bytes. strtoul() stops at the first other
      // character, so an extension behind the size does no harm. A chunk of more than 16 MiB is
      // refused.
      unsigned long n = std::strtoul(line.getString(), &endp, 16);
      if (endp == line.getString() || n > 0x1000000) {
        log.logError("Failed to get chunked HTTP proxy response (1)");
        return false;
      }
      // A size of 0 marks the last chunk; one more line is read to take the blank line that ends
      // the body.
      if (n == 0) return ch.recvLine(line, sp, log);
      DataBuffer chunk;
      if (!ch.recvExact(static_cast<uint32_t>(n), chunk, sp, log)) {
        log.logError("Failed to get chunked HTTP proxy response (2)");
        return false;
      }
      // The line end behind a chunk's data is not counted in its size and must be removed, or the
      // next recvLine() would return an empty line and end the loop early.
      DataBuffer crlf;
      if (!ch.recvExact(2, crlf, sp, log)) {
        log.logError("Failed to get chunked HTTP proxy response (3)");
        return false;
      }
    }
  }
  int64_t left = r.contentLength;
  if (left > 0x10000000) {
    log.logError("HTTP proxy response body too large.");
    return false;
  }
  // Discarding in pieces avoids a buffer of the full length: 300 bytes are read as 128, 128 and
  // 44.
  while (left > 0) {
    uint32_t k = left > 128 ? 128 : static_cast<uint32_t>(left);
    DataBuffer piece;
    if (!ch.recvExact(k, piece, sp, log)) return false;
    left -= k;
  }
  return true;
}

namespace {

void buildConnectRequest(const char* host, int port, const char* authLine, bool ntlm,
                         StringBuffer& req) {
  req.clear();
  req.append("CONNECT ");
  req.append(host);
  if (port != 80) {
    req.appendChar(':');
    req.appendInt(port);
  }
  req.append(" HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n");
  // authLine is inserted as it is, so it must bring its own line end. A Basic line goes before
  // Host, an NTLM line after it.
  if (authLine && !ntlm) req.append(authLine);
  req.append("Host: ");
  req.append(host);
  req.append("\r\n");
  if (authLine && ntlm) req.append(authLine);
  req.append("\r\n");
}

// One CONNECT round: send, read the header, skip the body.
bool connectRound(ProxyChannel& ch, StringBuffer& req, ProxyResponse& resp, SocketParams& sp,
                  LogBase& log) {
  StringBuffer masked;
  maskAuthHeaders(req, masked);
  log.logData("connectRequest", masked.getString());
  bool sent = ch.sendAll(reinterpret_cast<const unsigned char*>(req.getString()), req.getSize(), sp, log);
  // req may carry credentials and is wiped once it has been handed to the channel, sent or not, so
  // the caller must build it anew for each round.
  req.secureClear();
  if (!sent) {
    log.logError("Failed to send CONNECT request.");
    return false;
  }
  StringBuffer header;
  if (!ch.recvHeader(header, sp, log)) {
    log.logError("Failed to read CONNECT response.");
    return false;
  }
  // The header is kept unmasked in sp; only the copy written to the log is masked.
  sp.m_proxyResponseHeader.clear();
  sp.m_proxyResponseHeader.append(header.getString());
  maskAuthHeaders(header, masked);
  log.logData("connectResponseHeader", masked.getString());
  if (!parseProxyResponseHeader(header, resp)) {
    log.logError("Invalid CONNECT response.");
    return false;
  }
  log.logData("firstLine", resp.firstLine.getString());
  // True means that a complete, well-formed reply was read, whatever its status; judging the
  // status is left to the callers.
  return skipProxyResponseBody(ch, resp, sp, log);
}

// Joins user name and password with a colon and encodes them as Base64: "user:pass" becomes
// "dXNlcjpwYXNz". The intermediate buffers are wiped, but the finished line still holds the
// credentials and is the caller's to clear.
bool basicAuthLine(_clsTcp& settings, StringBuffer& line) {
  XString user, pw;
  pw.setSecureX(true);
  settings.get_HttpProxyUsername(user);
  settings.get_HttpProxyPassword(pw);
  StringBuffer plain;
  plain.append(user.getUtf8());
  plain.appendChar(':');
  plain.append(pw.getUtf8());
  StringBuffer enc;
  LogNull nolog;
  _clsEncode::encodeById(_clsEncode::kBase64, plain.getString(), plain.getSize(), enc,
                         EncodeOptions{}, nolog);
  plain.secureClear();
  line.clear();
  line.append("Proxy-Authorization: Basic ");
  line.append(enc.getString());
  line.append("\r\n");
  enc.secureClear();
  return true;
}

// NTLM authenticates a connection rather than a single request, so both rounds must run over the
// same channel. The first sends the Type 1 message to obtain a challenge, the second the Type 3
// message computed from it.
bool ntlmConnect(ProxyChannel& ch, const char* host, int port, _clsTcp& settings, SocketParams& sp,
                 LogBase& log) {
  LogContextExitor ctx(log, "proxyConnectNtlm");
  ClsNtlm ntlm;
  XString user, pw, domain;
  pw.setSecureX(true);
  settings.get_HttpProxyUsername(user);
  settings.get_HttpProxyPassword(pw);
  settings.get_HttpProxyDomain(domain);
  ntlm.put_UserName(user);
  ntlm.put_Password(pw);
  ntlm.put_Domain(domain);
  ntlm.put_NtlmVersion(2);
  XString t1;
  ntlm.genType1(t1, log);
  StringBuffer line, req;
  line.append("Proxy-Authorization: NTLM ");
  line.append(t1.getUtf8());
  line.append("\r\n");
  buildConnectRequest(host, port, line.getString(), true, req);
  log.logInfo("Sending CONNECT with NTLM Type1 message to proxy...");
  ProxyResponse resp;
  if (!connectRound(ch, req, resp, sp, log)) return false;
  // The first round is judged by its challenge, not by its status: without one there is nothing to
  // compute the Type 3 message from.
  if (!resp.offersNtlm || !resp.ntlmChallenge.getSize()) {
    sp.m_connectFailReason = 50;
    log.logError("Error response from CONNECT request. (2)");
    return false;
  }
  XString challenge, t3;
  challenge.setFromUtf8(resp.ntlmChallenge.getString());
  if (!ntlm.genType3(challenge, t3, log)) {
    log.logError("Failed to generate NTLM Type 3 message.");
    return false;
  }
  line.clear();
  line.append("Proxy-Authorization: NTLM ");
  line.append(t3.getUtf8());
  line.append("\r\n");
  buildConnectRequest(host, port, line.getString(), true, req);
  line.secureClear();
  log.logInfo("Sending CONNECT with NTLM Type3 message to proxy...");
  if (!connectRound(ch, req, resp, sp, log)) return false;
  // Only 200 opens the tunnel, so a status such as 302 fails as well, through the last return. A
  // 407 at this point means that the proxy did not accept the Type 3 answer.
  if (resp.status >= 400) {
    if (resp.status == 407) sp.m_connectFailReason = 50;
    return false;
  }
  return resp.status == 200;
}

}  // namespace

bool httpProxyConnect(bool tls, VarnokSocket& s, const char* host, int port, uint32_t timeoutMs,
                      _clsTcp& settings, DataBuffer& leftover, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "httpProxyConnect");
  sp.initFlags();
  StringBuffer proxyHost;
  int proxyPort = 80;
  settings.getEffectiveHttpProxy(tls, host, proxyHost, proxyPort, log);
  XString method, user;
  settings.get_HttpProxyAuthMethod(method);
  method.trim();
  settings.get_HttpProxyUsername(user);
  log.logData("proxyHostname", proxyHost.getString());
  log.logDataInt("proxyPort", proxyPort);
  if (method.isEmpty()) log.logInfo("No proxy authentication method specified.");
  else log.logDataX("proxyAuthMethod", method);
  if (!user.isEmpty()) log.logDataX("proxyUsername", user);
  if (!proxyPort || !proxyHost.getSize()) {
    log.logError("No HTTP proxy hostname and/or port");
    return false;
  }
  bool ntlm = equalsIgnoreCaseUtf8(method, "ntlm");
  bool basic = equalsIgnoreCaseUtf8(method, "basic");
  bool retried = false;
  // Runs at most twice. The first pass uses the configured method, or sends no credentials if
  // there is none; a 407 can lead to one more pass over a new connection.
  for (;;) {
    if (!connectToProxy(s, proxyHost.getString(), proxyPort, settings, sp, log)) {
      log.logError("Failed to connect to HTTP proxy server.");
      return false;
    }
    // Each pass has its own channel, so bytes left from a dropped connection are never taken for
    // the start of a reply on the new one.
    SocketProxyChannel ch(s, timeoutMs);
    bool ok = false;
    // The NTLM exchange has its own two rounds, so its result is final and returned without
    // another pass.
    if (ntlm && !user.isEmpty()) {
      ok = ntlmConnect(ch, host, port, settings, sp, log);
      log.logInfo(ok ? "NTLM proxy connect success" : "NTLM proxy connect failed");
      if (ok) leftover.appendDb(ch.leftover());
      return ok;
    }
    StringBuffer authLine, req;
    if (basic && !user.isEmpty()) basicAuthLine(settings, authLine);
    buildConnectRequest(host, port, authLine.getSize() ? authLine.getString() : nullptr, false, req);
    authLine.secureClear();
    ProxyResponse resp;
    if (!connectRound(ch, req, resp, sp, log)) {
      log.logInfo("HTTP proxy connect failed");
      return false;
    }
    if (resp.status == 200) {
      leftover.appendDb(ch.leftover());
      log.logInfo("HTTP proxy connect success");
      return true;
    }
    if (resp.status != 407) {
      log.logError("Non-success CONNECT response.");
      log.logData("firstResponseLine", resp.firstLine.getString());
      log.logInfo("HTTP proxy connect failed");
      return false;
    }
    sp.m_connectFailReason = 50;
    log.logInfo("Proxy authentication is required.");
    if (resp.offersBasic) log.logInfo("The server supports the Basic proxy authentication method.");
    if (resp.offersNtlm) log.logInfo("The server supports the NTLM proxy authentication method.");
    // Without a user name there is nothing to authenticate with, so a second pass could not do
    // better.
    if (retried || user.isEmpty()) {
      log.logInfo("HTTP proxy connect failed");
      return false;
    }
    retried = true;
    // The connection must be closed here because the next pass connects the same socket again at
    // the top of the loop.
    s.terminateConnection(true, 0, log);
    // Basic is chosen when the proxy offers it, otherwise NTLM. Setting the flag is enough, since
    // the next pass builds its request from it.
    if (resp.offersBasic && !ntlm) {
      log.logInfo("Re-sending with Basic Authorization header...");
      basic = true;
    } else {
      log.logInfo("Re-trying with NTLM proxy authentication...");
      ntlm = true;
    }
  }
}

}  // namespace varnok
