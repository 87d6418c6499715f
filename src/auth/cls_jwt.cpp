/*
 * Builds a token by joining the base64url header and claims with a dot, signing exactly that text
 * and appending the signature as a third part. Verification goes the other way: it cuts the token
 * at its last dot, reads alg from the header and checks the signature over the untouched text
 * before that dot. The alg family decides which entry points accept a token, HMAC for the text-key
 * methods and public-key algorithms for the Pk ones. Reading a part or testing the times involves
 * no signature check, so callers must verify separately. Public methods hold the object lock while
 * they work, and the private helpers rely on it.
 */
#include "auth/cls_jwt.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "auth/jose_util.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "data/cls_json_object.h"
#include "data/json_node.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// A header argument equal to one of these names stands for a whole header. The comparison is
// case-sensitive, so "hs256" is taken as JSON text instead and fails to parse.
const char* const kShortcuts[] = {"HS256", "HS384", "HS512", "RS256", "RS384",
                                  "RS512", "ES256", "ES384", "ES512"};

// A private parsing object for one call (EmitCompact on).
struct ParseJson {
  // Creation may yield null, so users of this struct test json before parsing.
  ParseJson() : json(ClsJsonObject::createNewCls()) {
    if (json) json->put_EmitCompact(true);
  }
  // Gives back the one reference taken at construction, on early returns too.
  ~ParseJson() {
    if (json) json->decRefCount();
  }
  // A copy would share the pointer and release the same reference twice.
  ParseJson(const ParseJson&) = delete;
  ParseJson& operator=(const ParseJson&) = delete;
  ClsJsonObject* json;
};

}  // namespace

bool jwtNumericClaim(ClsJsonObject& claims, const char* name, int64_t& out, LogBase& log) {
  XString path(name);
  // The type is tested first because a quoted "1700000000" would otherwise convert just as well as
  // a number.
  if (claims.JsonTypeOf(path) != kJsonTypeNumber) return false;
  StringBuffer text;
  if (!claims.valueTextOfPath(name, text, log)) return false;
  char* end = nullptr;
  double d = std::strtod(text.getString(), &end);
  // The bound 9.2e18 lies just under 2^63 (about 9.223e18), so neither the cast from double nor
  // strtoll can overflow. Trailing characters, infinities and NaN are refused as well.
  if (!end || *end || !std::isfinite(d) || d > 9.2e18 || d < -9.2e18) return false;
  // Integers are read exactly; a fraction is cut off.
  long long exact = std::strtoll(text.getString(), &end, 10);
  // A double loses whole numbers above 2^53, so 9007199254740993 must come from strtoll. For
  // 1700000000.9 or 1e3 strtoll stops early, at the dot or the e, and the truncated double gives
  // 1700000000 or 1000.
  out = (end && !*end) ? static_cast<int64_t>(exact) : static_cast<int64_t>(std::trunc(d));
  return true;
}

ClsJwt* ClsJwt::createNewCls() { return new (std::nothrow) ClsJwt(); }

// Turns one JSON text into the bytes to be encoded. The header is parsed in either mode because
// alg must be read from it. Claims are parsed only with AutoCompact on, so with it off malformed
// claims pass through unnoticed. alg is written for a header only.
bool ClsJwt::jsonToPart(const StringBuffer& text, bool isHeader, StringBuffer& out,
                        StringBuffer& alg, LogBase& log) {
  LogContextExitor ctx(log, "jsonToDb");
  ParseJson p;
  if (!p.json) return false;
  bool parse = isHeader || m_autoCompact;
  if (parse && !jose::parseObject(text.getString(), text.length(), *p.json, log)) {
    log.logError(isHeader ? "Failed to parse the JOSE header." : "Failed to parse the claims.");
    return false;
  }
  if (isHeader) {
    if (log.verbose()) log.logDataSb("joseHeader", text);
    StringBuffer raw;
    if (p.json->hasMember("alg", log) && p.json->stringOfPath("alg", raw, log)) {
      jose::normalizeAlg(raw.getString(), alg);
      log.logDataSb("jwtSignatureAlg", alg);
    } else {
      log.logError("Did not find alg.");
      alg.setString("hs256");
    }
  }
  // With AutoCompact off the caller's own spacing is signed byte for byte.
  if (!m_autoCompact) return out.appendSb(text);
  return jose::emitCompact(*p.json, out, log);
}

// Appends header, dot and claims in base64url to out, which is the exact signing input, and
// reports the normalized alg. For example, "HS256" as header becomes {"alg":"HS256","typ":"JWT"}
// before encoding.
bool ClsJwt::prepareParts(XString& header, XString& payload, StringBuffer& out, StringBuffer& alg,
                          LogBase& log) {
  StringBuffer hdr;
  const char* h = header.getUtf8();
  bool shortcut = false;
  for (const char* s : kShortcuts) shortcut |= !std::strcmp(h, s);
  if (shortcut) {
    hdr.append("{\"alg\":\"");
    hdr.append(h);
    hdr.append("\",\"typ\":\"JWT\"}");
  } else {
    hdr.appendSb(header.getUtf8Sb());
  }
  StringBuffer part;
  if (shortcut) {
    // The shortcut's header is already compact JSON with a known alg: no parse needed.
    if (log.verbose()) log.logDataSb("joseHeader", hdr);
    jose::normalizeAlg(h, alg);
    log.logDataSb("jwtSignatureAlg", alg);
    part.appendSb(hdr);
  } else if (!jsonToPart(hdr, true, part, alg, log)) {
    return false;
  }
  if (!jose::b64uEncode(part.getString(), part.length(), out)) return false;
  out.appendChar('.');
  // jsonToPart appends, so without this the claims would follow the header text still in the
  // buffer.
  part.clear();
  // Passing alg again is harmless, since the claims branch leaves it as the header set it.
  if (!jsonToPart(payload.getUtf8Sb(), false, part, alg, log)) return false;
  return jose::b64uEncode(part.getString(), part.length(), out);
}

bool ClsJwt::CreateJwt(XString& header, XString& payload, XString& key, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CreateJwt");
  // Clearing first means a failed call leaves an empty result, not an earlier token.
  out.clear();
  StringBuffer token, alg;
  if (!prepareParts(header, payload, token, alg, m_log)) return false;
  jose::AlgInfo info = jose::algByExactName(alg.getString());
  // A text key fits HMAC only; RS256 or ES256 headers have to go through CreateJwtPk.
  if (info.kind != jose::AlgKind::kHmac) {
    m_log.logDataSb("invalidAlg", alg);
    return false;
  }
  DataBuffer keyBytes, mac;
  // Set before the key is copied in, so the buffer is already marked when it receives the secret.
  keyBytes.setSecure(true);
  keyBytes.appendSb(key.getUtf8Sb());
  if (!jose::hmacSign(info.hashId, keyBytes, token.getString(), token.length(), mac, m_log))
    return false;
  // The second dot is added only after signing, because the MAC covers header.claims without it.
  token.appendChar('.');
  jose::b64uEncode(mac.getData(), mac.getSize(), token);
  return out.setFromSbUtf8(token);
}

bool ClsJwt::CreateJwtPk(XString& header, XString& payload, ClsPrivateKey* key, XString& out) {
  // Both objects stay locked, since the key material is read in place below and must not change
  // during signing.
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "CreateJwtPk");
  out.clear();
  m_log.logDataX("joseHeader", header);
  StringBuffer token, alg;
  if (!prepareParts(header, payload, token, alg, m_log)) return false;
  jose::AlgInfo info = jose::algByExactName(alg.getString());
  if (info.kind != jose::AlgKind::kRsa && info.kind != jose::AlgKind::kEcdsa) {
    m_log.logError("The alg in the JOSE header must be for ECC or RSA");
    m_log.logDataSb("invalidAlg", alg);
    return false;
  }
  DataBuffer sig;
  {
    const _vnPublicKey& k = key->m_pubKey;
    // The key must suit the family named in the header, otherwise the token would announce an
    // algorithm that its signature does not use.
    if (info.kind == jose::AlgKind::kRsa && k.isEcc()) {
      m_log.logError("ECC key provided, but alg indicates RSA.");
      return false;
    }
    if (info.kind == jose::AlgKind::kEcdsa && k.isRsa()) {
      m_log.logError("RSA key provided, but alg indicates ECC.");
      return false;
    }
    // Catches the kinds that slip past both tests above: an Ed25519 key with alg RS256 is neither
    // ECC nor RSA and stops here.
    if (!k.isRsa() && !k.isEcc()) {
      m_log.logError("Private key is not RSA or ECC.");
      return false;
    }
    if (!jose::pkSign(info, k, token.getString(), token.length(), sig, m_log)) return false;
  }
  token.appendChar('.');
  jose::b64uEncode(sig.getData(), sig.getSize(), token);
  return out.setFromSbUtf8(token);
}

// Splits a token into signing input, decoded signature and normalized alg. For "aa.bb.cc" the dots
// are at offsets 2 and 5, so input becomes "aa.bb" and "cc" is decoded.
bool ClsJwt::splitForVerify(XString& token, StringBuffer& input, DataBuffer& sig, StringBuffer& alg,
                            LogBase& log) {
  const StringBuffer& t = token.getUtf8Sb();
  const char* s = t.getString();
  uint32_t n = t.length();
  const char* d1 = static_cast<const char*>(std::memchr(s, '.', n));
  const char* d2 = d1 ? static_cast<const char*>(std::memchr(d1 + 1, '.', n - (d1 + 1 - s))) : nullptr;
  // Exactly two dots are required; the last search refuses a third, as in a five-part encrypted
  // token.
  if (!d1 || !d2 || std::memchr(d2 + 1, '.', n - (d2 + 1 - s))) {
    log.logError("Failed to parse JWT");
    return false;
  }
  // The text is copied still encoded, because re-encoding could yield bytes other than those
  // signed.
  input.appendN(s, static_cast<uint32_t>(d2 - s));
  if (!jose::b64uDecode(d2 + 1, n - (d2 + 1 - s), sig)) {
    log.logError("Failed to base64url decode.");
    log.logError("Failed to parse JWT");
    return false;
  }
  ParseJson p;
  if (!p.json || !jose::loadB64uJson(s, d1 - s, *p.json, log)) {
    log.logError("Failed to parse JWT for JOSE header");
    return false;
  }
  StringBuffer raw;
  // A missing or empty alg ends verification, as nothing else here selects an algorithm.
  if (!p.json->hasMember("alg", log) || !p.json->stringOfPath("alg", raw, log) || raw.length() == 0) {
    log.logError("Failed to get alg from JOSE header");
    return false;
  }
  jose::normalizeAlg(raw.getString(), alg);
  // By RFC 7515 a token must be refused when its crit header names an extension the receiver does
  // not understand, so this result decides the outcome even though the parts were split correctly.
  return jose::critAcceptable(p.json, log);
}

bool ClsJwt::VerifyJwt(XString& token, XString& key) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyJwt");
  StringBuffer input, alg;
  DataBuffer sig;
  if (!splitForVerify(token, input, sig, alg, m_log)) return false;
  jose::AlgInfo info = jose::algByExactName(alg.getString());
  // alg comes from the token itself, so it is held to the HMAC family before the caller's text is
  // used as a key.
  if (info.kind != jose::AlgKind::kHmac) {
    m_log.logDataSb("invalidAlg", alg);
    return false;
  }
  DataBuffer keyBytes;
  keyBytes.setSecure(true);
  keyBytes.appendSb(key.getUtf8Sb());
  int r = jose::hmacVerify(info.hashId, keyBytes, input.getString(), input.length(), sig, m_log);
  // The result has three outcomes: 1 is a match, 0 a mismatch, and another value fails without
  // this message.
  if (r == 0) m_log.logError("JWT signature verification failed.");
  if (r == 1) logSuccessFailure(true);
  return r == 1;
}

bool ClsJwt::VerifyJwtPk(XString& token, ClsPublicKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "VerifyJwtPk");
  StringBuffer input, alg;
  DataBuffer sig;
  if (!splitForVerify(token, input, sig, alg, m_log)) return false;
  jose::AlgInfo info = jose::algByExactName(alg.getString());
  // EdDSA is accepted here although CreateJwtPk does not sign with it.
  if (info.kind != jose::AlgKind::kRsa && info.kind != jose::AlgKind::kEcdsa &&
      info.kind != jose::AlgKind::kEdDsa) {
    m_log.logError("The alg in the JOSE header must be for ECC or RSA");
    m_log.logDataSb("invalidAlg", alg);
    return false;
  }
  int r;
  {
    const _vnPublicKey& k = key->m_pubKey;
    if (!k.isRsa() && !k.isEcc() && !k.isEd25519()) {
      m_log.logError("Public key is not RSA, ECDSA, or EdDSA.");
      return false;
    }
    r = jose::pkVerify(info, k, input.getString(), input.length(), sig, m_log);
  }
  if (r == 1) logSuccessFailure(true);
  return r == 1;
}

// Decodes one part of a three-part token; index must be 0 to 2, as it goes unchecked into the
// arrays. Counting goes on past four parts while storing stops, so "a.b.c.d.e" gives 5 and is
// refused without writing beyond the arrays.
bool ClsJwt::partOf(XString& token, int index, DataBuffer& out, LogBase& log) {
  const StringBuffer& t = token.getUtf8Sb();
  const char* s = t.getString();
  const char* end = s + t.length();
  const char* starts[4];
  const char* ends[4];
  int parts = 0;
  const char* p = s;
  while (true) {
    // After a trailing dot p equals end and the search length is zero. Thus "a.b." still counts
    // three parts, the last one empty.
    const char* dot = static_cast<const char*>(std::memchr(p, '.', end - p));
    if (parts < 4) {
      starts[parts] = p;
      ends[parts] = dot ? dot : end;
    }
    ++parts;
    if (!dot) break;
    p = dot + 1;
  }
  if (parts != 3) {
    log.logError("Failed to split JWT.  The number of parts was incorrect.  (Expected 3 parts)");
    return false;
  }
  if (!jose::b64uDecode(starts[index], ends[index] - starts[index], out)) {
    log.logError("Failed to base64url decode.");
    return false;
  }
  return true;
}

bool ClsJwt::GetHeader(XString& token, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeader");
  out.clear();
  DataBuffer db;
  // The header is returned for any well-formed token, whether or not its signature would verify.
  return partOf(token, 0, db, m_log) && setFromBytesInCharset(out, "utf-8", db, &m_log);
}

bool ClsJwt::GetPayload(XString& token, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetPayload");
  out.clear();
  DataBuffer db;
  return partOf(token, 1, db, m_log) && setFromBytesInCharset(out, "utf-8", db, &m_log);
}

int64_t ClsJwt::GenNumericDate(int64_t offset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenNumericDate");
  // The offset is in seconds and may be negative; 3600 gives a value for an exp one hour ahead.
  return static_cast<int64_t>(std::time(nullptr)) + offset;
}

// Judges the claims only by the clock. A token with neither exp nor nbf passes, since an absent
// claim sets no limit.
bool ClsJwt::IsTimeValid(XString& token, int64_t leeway) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "IsTimeValid");
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (m_log.verbose()) {
    m_log.logDataInt64("currentTime", now);
    m_log.logDataInt64("leeway", leeway);
  }
  DataBuffer claimsText;
  ParseJson p;
  if (!p.json || !partOf(token, 1, claimsText, m_log) || !jose::parseObject(claimsText.getData(), claimsText.getSize(), *p.json, m_log)) {
    m_log.logError("Failed to decode/parse claims JSON from JWT");
    return false;
  }
  for (const char* name : {"exp", "nbf"}) {
    if (!p.json->hasMember(name, m_log)) continue;
    int64_t t = 0;
    // A claim that is present but not numeric fails the call, so a quoted exp is not treated like
    // a missing one.
    if (!jwtNumericClaim(*p.json, name, t, m_log)) {
      m_log.logError("A time claim of the JWT is not a number.");
      m_log.logData("claim", name);
      return false;
    }
    bool isExp = name[0] == 'e';
    // Leeway widens both limits, and the limits themselves pass. With now 1000 and leeway 60, exp
    // 940 is accepted and 939 is expired, while nbf 1060 is accepted and 1061 is too early.
    if (isExp && t < now - leeway) {
      m_log.logError("JWT is expired.");
      return false;
    }
    if (!isExp && now + leeway < t) {
      m_log.logError("Current system time (with leeway) is before the nbf time.");
      return false;
    }
    if (m_log.verbose()) {
      m_log.logDataInt64(name, t);
      m_log.logInfo(isExp ? "exp is valid." : "nbf is valid.");
    }
  }
  logSuccessFailure(true);
  return true;
}

}  // namespace varnok
