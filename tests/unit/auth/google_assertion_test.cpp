// The service-account assertion: JSON-escaped claims, the Iat override, and
// an RS256 signature that the key's public half verifies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "auth/cls_auth_tokens.h"
#include "auth/jose_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "data/cls_json_object.h"
#include "pubkey/public_key.h"

namespace varnok {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Newline, quote and backslash are the characters escaped here, so a PEM of several lines fits in
// one JSON string: a line end becomes the two characters \n.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

TEST(GoogleAssertion, ClaimsAreEscapedAndSignatureVerifies) {
  std::string pem = readFile(std::string(VARNOK_FIXTURES_DIR) + "/auth/rsa2048.pem");
  ASSERT_FALSE(pem.empty());
  ClsAuthGoogle* g = ClsAuthGoogle::createNewCls();
  XString key, scope, sub;
  // The address contains an escaped quote. If the builder pasted it raw into the claims, they
  // would not parse as JSON below, or iss would come back cut short.
  key.setFromUtf8(("{\"private_key\":" + jsonString(pem) + ",\"client_email\":\"svc\\\"x@example\"}").c_str());
  g->put_JsonKey(key);
  scope.setFromUtf8("scope-a scope-b");
  g->put_Scope(scope);
  sub.setFromUtf8("user@example");
  g->put_SubEmailAddress(sub);
  // This value is above 2147483647, so it would not survive a signed 32-bit integer. The claim is
  // therefore compared further down as text.
  g->put_Iat(4102444800);
  g->put_ExpireNumSeconds(600);
  LogNull log;
  StringBuffer assertion;
  ASSERT_TRUE(g->buildAssertion("https://token.example/oauth2/v4/token", 1, assertion, log));
  std::string a = assertion.getString();
  // The assertion has the form header.claims.signature. The claims lie between the first and the
  // last dot, and the d2 bytes before the last dot are what was signed.
  size_t d1 = a.find('.'), d2 = a.rfind('.');
  DataBuffer claims;
  ASSERT_TRUE(jose::b64uDecode(a.data() + d1 + 1, d2 - d1 - 1, claims));
  ClsJsonObject* json = ClsJsonObject::createNewCls();
  ASSERT_TRUE(jose::parseObject(claims.getData(), claims.getSize(), *json, log));
  StringBuffer iss, aud;
  json->stringOfPath("iss", iss, log);
  json->stringOfPath("aud", aud, log);
  EXPECT_STREQ(iss.getString(), "svc\"x@example");
  EXPECT_STREQ(aud.getString(), "https://token.example/oauth2/v4/token");
  EXPECT_EQ(json->intOf("exp", log) - json->intOf("iat", log), 600);
  StringBuffer iat;
  json->valueTextOfPath("iat", iat, log);
  EXPECT_STREQ(iat.getString(), "4102444800");
  json->decRefCount();

  _vnPublicKey k;
  XString pemX;
  pemX.setFromUtf8(pem.c_str());
  ASSERT_TRUE(k.loadPem(true, pemX, log));
  DataBuffer sig;
  ASSERT_TRUE(jose::b64uDecode(a.data() + d2 + 1, a.size() - d2 - 1, sig));
  // The header and claims are checked as the encoded text stands, with the dot between them but
  // without the one before the signature.
  EXPECT_EQ(jose::pkVerify(jose::algByExactName("rs256"), k, a.data(), d2, sig, log), 1);
  g->decRefCount();
}

TEST(TokenResponse, ReadWithTheJsonParser) {
  LogNull log;
  StringBuffer t;
  const char ok[] = "{\"token_type\":\"Bearer\",\"access_token\":\"a\\\"b\",\"expires_in\":3600}";
  EXPECT_TRUE(tokenFromResponse(ok, sizeof(ok) - 1, t, log));
  EXPECT_STREQ(t.getString(), "a\"b");
  // In turn: a token that is a number, a member without its enclosing object, an object without
  // the token, and no input.
  for (const char* bad : {"{\"access_token\":5}", "\"access_token\":\"x\"", "{}", ""}) {
    EXPECT_FALSE(tokenFromResponse(bad, static_cast<uint32_t>(std::strlen(bad)), t, log)) << bad;
  }
}

}  // namespace
}  // namespace varnok
