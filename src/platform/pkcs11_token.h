// The smart-card stand-in: the first token of the PKCS#11 module named by
// VARNOK2_PKCS11_MODULE, loaded at run time. The token's certificates are
// read, its user PIN tested, and its private keys sign on the token (they
// never leave it). The module stays loaded for the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::platform {

struct TokenCert {
  std::vector<uint8_t> der;
  std::vector<uint8_t> id;  // CKA_ID, shared with the certificate's private key
  std::string label;
};

// The certificates of the first token with a token present. False with the
// reason in `why` when there is no module, no token or the module fails.
bool tokenListCerts(std::vector<TokenCert>& out, std::string& why);

// 1 when the token accepts the user PIN, 0 when it rejects it, -1 when it
// could not be tested (the reason in `why`).
int tokenCheckPin(const char* pin, size_t pinLen, std::string& why);

enum class TokenSigKind { RsaPkcs1, RsaPss, Ecdsa };

// Signs on the token with the private key of that CKA_ID, logged in with the
// PIN: RsaPkcs1 takes a DigestInfo, RsaPss a digest (hashBits 160/256/384/512,
// salt as long as the digest), Ecdsa a digest and gives r||s.
bool tokenSign(const std::vector<uint8_t>& keyId, const char* pin, size_t pinLen, TokenSigKind kind,
               int hashBits, const uint8_t* data, size_t n, std::vector<uint8_t>& sig,
               std::string& why);

}  // namespace varnok::platform
