// OAuth1Params: the OAuth 1.0a parameter set and signer (RFC 5849): the
// request description and protocol values in, the normalized parameters,
// signature base string, signature, Authorization header and signed URL out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"

namespace varnok {

class LogBase;

class OAuth1Params {
 public:
  OAuth1Params();
  ~OAuth1Params();
  OAuth1Params(const OAuth1Params&) = delete;
  OAuth1Params& operator=(const OAuth1Params&) = delete;

  // Computes every output from the inputs (log context "oauth1_generate").
  bool oauth1_generate(LogBase& log);
  // numBytes (1 to 2048) of nonce: a SHA-1 of the timestamp and 16 random
  // bytes, cut or extended with random bytes, as upper-case hex.
  bool genNonce(int numBytes, LogBase& log);
  bool genTimestamp();

  StringBuffer m_httpMethod;
  StringBuffer m_oauthVersion;
  StringBuffer m_url;
  std::vector<std::pair<std::string, std::string>> m_params;
  StringBuffer m_realm;
  StringBuffer m_consumerKey;
  StringBuffer m_consumerSecret;
  StringBuffer m_token;
  StringBuffer m_tokenSecret;
  StringBuffer m_signatureMethod;
  StringBuffer m_timestamp;
  StringBuffer m_nonce;
  StringBuffer m_callback;
  StringBuffer m_verifier;
  DataBuffer m_rsaKeyDer;

  StringBuffer m_baseString;
  StringBuffer m_hmacKey;
  StringBuffer m_signature;
  StringBuffer m_normalizedParams;
  StringBuffer m_encodedSignature;
  StringBuffer m_authorizationHeader;
  StringBuffer m_generatedUrl;
};

// RFC 5849 section 3.4.1.2: the base string URI of a URL (scheme and host
// lower-cased, the default port and the query and fragment dropped), and
// the query's parameters, decoded, appended to params.
void oauthBaseUri(const char* url, std::string& baseUri,
                  std::vector<std::pair<std::string, std::string>>& params);

// The Authorization value ("OAuth " and the parameters) that signs an HTTP
// request for the full URL and verb with the set's credentials: a fresh
// timestamp and nonce (stored in the set), the URL's query and the given
// form parameters (null: none) signed beside the oauth_ ones. An empty
// callback becomes "oob" and an empty signature method "HMAC-SHA1". False
// with the signer's reason logged (log context "addOAuth1Header").
bool oauth1HttpAuthorization(OAuth1Params& p, const std::string& fullUrl, const std::string& verb,
                             const std::vector<std::pair<std::string, std::string>>* formParams,
                             std::string& out, LogBase& log);

}  // namespace varnok
