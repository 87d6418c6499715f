/*
 * Computes the answers that mail logins need and drives token exchanges whose transport is
 * supplied by a PackageExchange3 subclass. sspiAuthenticate alternates between the security
 * package, which makes tokens, and the exchange object, which carries them. The CRAM-MD5,
 * DIGEST-MD5 and XOAUTH2 functions do not touch the connection: they take the credentials and,
 * where there is one, the server's challenge, and build the text to send. DIGEST-MD5 output still
 * has to be base64 encoded by the caller, whereas the XOAUTH2 text already is.
 */
#include "smtppop/package_exchange.h"

#include <strings.h>

#include <cstring>

#include "core/cls_global.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "net/cls_ntlm.h"
#include "net/varnok_sspi.h"
#include "text/content_coding.h"

namespace varnok {

// The default refuses, so an exchange that a subclass does not implement ends the login as failed.
bool PackageExchange3::exchangePackage(DataBuffer&, const DataBuffer&, int, SocketParams&,
                                       LogBase&) {
  return false;
}

bool PackageExchange3::sendFinal(const DataBuffer&, int, SocketParams&, LogBase&) {
  return false;
}

bool sspiPackageUsable(const char* package, XString& login) {
  if (VarnokSSPI::packageIndex(package) < 0) return false;
  // Here "default" names the logged-on user, whose credentials do not exist.
  StringBuffer l(login.getUtf8());
  l.trimWhitespace();
  // The trimmed copy is tested, so a login of blanks counts as empty.
  return l.length() && !l.equalsNoCase("default");
}

bool sspiAuthenticate(VarnokSSPI& sspi, const char* package, XString& domain, XString& login,
                      XString& password, PackageExchange3& exchange, SocketParams& sp,
                      LogBase& log) {
  DataBuffer token;
  token.setSecure(true);
  if (!sspi.sspiBegin(package, domain, login, password, token, log)) return false;
  // NTLM takes two rounds, SPNEGO three; a server that keeps asking is refused.
  for (int round = 0; round < 8; ++round) {
    DataBuffer received;
    if (!exchange.exchangePackage(received, token, 0, sp, log)) return false;
    bool finished = false;
    bool authenticated = false;
    // Emptied so that a token found here after sspiNext is new and not the one just sent.
    token.clear();
    if (!sspi.sspiNext(received, token, finished, authenticated, log)) return false;
    // A last token still has to reach the server, and its reply decides; with nothing left to
    // send, the package's own verdict counts.
    if (finished) return token.getSize() ? exchange.sendFinal(token, 0, sp, log) : authenticated;
  }
  log.logError("The security package did not finish its exchange.");
  return false;
}

void appendHexLower(const unsigned char* p, uint32_t n, StringBuffer& out) {
  static const char kHex[] = "0123456789abcdef";
  char* dst = out.tailRoom(n * 2);
  if (!dst) return;
  for (uint32_t i = 0; i < n; ++i) {
    dst[2 * i] = kHex[p[i] >> 4];
    dst[2 * i + 1] = kHex[p[i] & 15];
  }
  // The digits are written straight into the buffer's spare room, so they count only once the
  // length is raised: two per byte, 0x0a giving "0a".
  out.addLength(n * 2);
}

void cramMd5Digest(const char* password, uint32_t passwordLen, const unsigned char* challenge,
                   uint32_t challengeLen, StringBuffer& outHex) {
  uint8_t mac[16];
  // HMAC reduces a key longer than the block to its digest (RFC 2104).
  if (!Hmac::hmacById(challenge, challengeLen, password, passwordLen, kHashMd5, mac)) return;
  appendHexLower(mac, 16, outHex);
  std::memset(mac, 0, sizeof mac);
}

// The challenge is hashed as given, so it must already be base64 decoded; the result is plain text
// that still needs encoding.
void cramMd5Response(const char* login, const char* password, const DataBuffer& challenge,
                     StringBuffer& out) {
  out.append(login);
  out.appendChar(' ');
  cramMd5Digest(password, static_cast<uint32_t>(std::strlen(password)), challenge.getData(),
                challenge.getSize(), out);
}

namespace {

void md5Hex(const StringBuffer& text, StringBuffer& out) {
  uint8_t d[16];
  _vnMd5 md5;
  md5.digestString(text, d);
  appendHexLower(d, 16, out);
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && strchr(" \t\r\n", s[a])) ++a;
  while (b > a && strchr(" \t\r\n", s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The qop to answer with: "auth" when the list names it; empty otherwise.
std::string chooseQop(const std::string& qop) {
  size_t start = 0;
  while (start <= qop.size()) {
    size_t comma = qop.find(',', start);
    if (comma == std::string::npos) comma = qop.size();
    std::string item = trimmed(qop.substr(start, comma - start));
    // Whole items are compared, so "auth-int" alone does not count, while "auth-int, auth" does.
    if (strcasecmp(item.c_str(), "auth") == 0) return "auth";
    start = comma + 1;
  }
  return "";
}

}  // namespace

void parseDigestMd5Challenge(const char* text, uint32_t n, DigestMd5Challenge& out, LogBase& log) {
  // Starts from empty fields, so nothing of an earlier challenge survives in out.
  out = DigestMd5Challenge();
  uint32_t i = 0;
  while (i < n) {
    // One directive: up to a comma outside double quotes.
    std::string part;
    bool quoted = false;
    for (; i < n; ++i) {
      char c = text[i];
      // An escaped byte is kept with its backslash and cannot open or close quotes; the backslash
      // goes later, after the outer quotes are stripped.
      if (c == '\\' && i + 1 < n) {
        part.push_back(c);
        part.push_back(text[++i]);
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) break;
      part.push_back(c);
    }
    ++i;
    // Only the first '=' splits, so a nonce that ends in "==" stays whole.
    size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trimmed(part.substr(0, eq));
    std::string value = trimmed(part.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t k = 0; k < value.size(); ++k) {
      if (value[k] == '\\' && k + 1 < value.size()) ++k;
      unescaped.push_back(value[k]);
    }
    if (log.verbose()) {
      log.logData("name", name.c_str());
      log.logData("value", unescaped.c_str());
    }
    if (name == "realm") {
      out.realm = unescaped;
    } else if (name == "qop") {
      out.qop = unescaped;
      out.hasQop = true;
    } else if (name == "nonce") {
      out.nonce = unescaped;
    } else if (name == "algorithm") {
      out.algorithm = unescaped;
    } else if (name == "charset") {
      out.charset = unescaped;
      out.hasCharset = true;
    }
  }
}

bool digestMd5_calc(const char* login, const char* password, const char* method,
                    const char* service, const char* challengeB64, StringBuffer& out,
                    LogBase& log) {
  LogContextExitor ctx(log, "digestMd5_calc");
  out.clear();
  DataBuffer decoded;
  const char* b64 = challengeB64 ? challengeB64 : "";
  decodeBase64(b64, static_cast<uint32_t>(std::strlen(b64)), decoded);
  DigestMd5Challenge ch;
  parseDigestMd5Challenge(reinterpret_cast<const char*>(decoded.getData()), decoded.getSize(), ch,
                          log);

  std::string qop;
  // Without a qop directive the response takes the older short form, with no count, client nonce
  // or qop in the hash.
  if (ch.hasQop) {
    qop = chooseQop(ch.qop);
    if (qop.empty()) {
      if (strcasecmp(trimmed(ch.qop).c_str(), "auth-int") == 0)
        log.logError("auth-int not supported.");
      log.logError("The server offers no quality of protection that includes \"auth\".");
      log.logData("qop", ch.qop.c_str());
      return false;
    }
  }
  StringBuffer uri;
  if (service && std::strcmp(service, "imap") == 0) uri.append("imap/");
  uri.append(ch.realm.c_str());

  StringBuffer a1;
  a1.setSecure(true);
  a1.append3(login, ":", ch.realm.c_str());
  a1.append2(":", password);
  StringBuffer ha1;
  std::string cnonce;
  bool sess = strcasecmp(ch.algorithm.c_str(), "MD5-sess") == 0;
  if (sess) {
    // The client nonce is 16 random bytes as base64, 24 characters, made anew for each response.
    DataBuffer rnd;
    appendRandomBytes(16, rnd);
    StringBuffer cn;
    encodeBase64NoCrLf(rnd.getData(), rnd.getSize(), cn);
    cnonce = cn.getString();
    // MD5-sess hashes the raw 16 digest bytes, not their hex form, together with both nonces; only
    // the outer hash becomes hex.
    uint8_t inner[16];
    _vnMd5 md5;
    md5.digestString(a1, inner);
    StringBuffer s;
    s.setSecure(true);
    s.appendN(inner, 16);
    s.append3(":", ch.nonce.c_str(), ":");
    s.append(cnonce.c_str());
    md5Hex(s, ha1);
  } else if (ch.algorithm.empty() || strcasecmp(ch.algorithm.c_str(), "MD5") == 0) {
    md5Hex(a1, ha1);
  }
  // The text holds the password and is not needed once ha1 exists.
  a1.secureClear();

  StringBuffer a2;
  a2.append3(method ? method : "", ":", uri.getString());
  StringBuffer ha2;
  md5Hex(a2, ha2);

  StringBuffer kd;
  // With qop the hashed text is HA1:nonce:00000001:cnonce:auth:HA2, without it HA1:nonce:HA2. The
  // count, nonces and qop must be the same as those written to out below, since the server
  // recomputes the hash from them.
  kd.appendSb(ha1);
  kd.append3(":", ch.nonce.c_str(), ":");
  if (!qop.empty()) {
    kd.append3("00000001:", cnonce.c_str(), ":");
    kd.append2(qop.c_str(), ":");
  }
  kd.appendSb(ha2);
  StringBuffer response;
  md5Hex(kd, response);

  if (ch.hasCharset) {
    out.append2("charset=", ch.charset.c_str());
    out.appendChar(',');
  }
  out.appendNameEqualsQuoted("username", login);
  if (!ch.realm.empty()) {
    out.appendChar(',');
    out.appendNameEqualsQuoted("realm", ch.realm.c_str());
  }
  if (!ch.nonce.empty()) {
    out.appendChar(',');
    out.appendNameEqualsQuoted("nonce", ch.nonce.c_str());
  }
  out.append(",nc=00000001");
  if (!cnonce.empty()) {
    out.appendChar(',');
    out.appendNameEqualsQuoted("cnonce", cnonce.c_str());
  }
  if (uri.length()) {
    out.appendChar(',');
    out.appendNameEqualsQuoted("digest-uri", uri.getString());
  }
  out.append2(",response=", response.getString());
  if (!qop.empty()) out.append2(",qop=", qop.c_str());
  return true;
}

bool xoauth2InitialResponse(const char* user, const char* token, StringBuffer& outB64) {
  // 0x01 separates the fields, so one inside a value would start a field of its own.
  if (std::strchr(user, 0x01) || std::strchr(token, 0x01)) return false;
  StringBuffer msg;
  msg.setSecure(true);
  msg.append3("user=", user, "\x01");
  msg.append2(std::strncmp(token, "Bearer ", 7) == 0 ? "auth=" : "auth=Bearer ", token);
  // One 0x01 ends the auth field and the second ends the message.
  msg.append("\x01\x01");
  encodeBase64NoCrLf(msg.getString(), msg.length(), outB64);
  outB64.removeChar('\r');
  outB64.removeChar('\n');
  msg.secureClear();
  return true;
}

void NtlmRelease::operator()(ClsNtlm* p) const {
  // ClsNtlm is reference counted, so the handle gives back its reference and does not delete.
  p->decRefCount();
}

NtlmHandle ntlmForLogin(XString& login, XString& password, XString& domain,
                        StringBuffer& computerName) {
  NtlmHandle ntlm(ClsNtlm::createNewCls());
  if (!ntlm) return ntlm;
  ntlm->put_UserName(login);
  ntlm->put_Password(password);
  ntlm->put_Domain(domain);
  ntlm->put_NtlmVersion(g_defaultNtlmVersion.load());
  computerName.clear();
  getComputerName(computerName);
  // Without a computer name no workstation is set, and computerName comes back empty.
  if (computerName.length()) {
    XString ws;
    ws.setFromSbUtf8(computerName);
    ntlm->put_Workstation(ws);
  }
  return ntlm;
}

}  // namespace varnok
