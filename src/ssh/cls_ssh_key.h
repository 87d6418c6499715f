// The SSH key object behind the Python type SshKey: one RSA, ECDSA or
// Ed25519 key with its comment and file password, read from and written to
// the key texts SSH tools exchange, and the signer of public-key
// authentication.
#pragma once

#include <string>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "pubkey/public_key.h"

namespace varnok {

class ClsSshKey;
class SocketParams;
class SshClient;

// Public-key authentication of the connection with the key's private key.
bool sshAuthenticateWithKey(SshClient& client, const std::string& login, ClsSshKey& key,
                            int& failReason, SocketParams& sp, LogBase& log,
                            const std::string* password = nullptr, bool keyOrPassword = false);

class ClsSshKey : public ClsBase {
 public:
  static ClsSshKey* createNewCls();
  ClsSshKey();
  ~ClsSshKey() override;

  void get_Comment(XString& out);
  void put_Comment(XString& v);
  bool get_IsDsaKey();
  bool get_IsPrivateKey();
  bool get_IsRsaKey();
  void get_KeyType(XString& out);
  void get_Password(XString& out);
  void put_Password(XString& v);

  bool FromOpenSshPrivateKey(XString& text);
  bool FromOpenSshPublicKey(XString& text);
  bool FromPuttyPrivateKey(XString& text);
  bool ToPuttyPrivateKey(bool encrypt, XString& out);
  bool FromRfc4716PublicKey(XString& text);
  bool GenerateEd25519Key();
  bool GenFingerprint(XString& out);
  bool ToOpenSshPublicKey(XString& out);
  bool ToOpenSshPrivateKey(bool encrypt, XString& out);
  bool ToRfc4716PublicKey(XString& out);
  bool ToXml(XString& out);
  bool FromXml(XString& text);
  bool GenerateEcdsaKey(XString& curveName);
  // Wait for RSA and DSA key generation in this type (fail with the reason).
  bool GenerateRsaKey(int numBits, int exponent);
  bool GenerateDsaKey(int numBits);
  bool LoadText(XString& path, XString& out);
  bool SaveText(XString& text, XString& path);

  // ---- for public-key authentication ----
  // The SSH public-key blob and the signature algorithm to use (rsa-sha2-512
  // for RSA keys).
  bool sshPublicBlob(std::string& blob, std::string& alg, LogBase& log);
  // The signature blob over data with the private key.
  bool sshSign(const std::string& alg, const std::string& data, std::string& sigBlob, LogBase& log);

 private:
  bool loadPrivateText(XString& text);

  _vnPublicKey m_key;
  XString m_comment;
  XString m_password;
};

}  // namespace varnok
