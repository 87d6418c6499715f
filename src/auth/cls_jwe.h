// ClsJwe: the public class of the Python type Jwe. JSON Web Encryption
// (RFC 7516) with the key management and content algorithms of RFC 7518
// (RSA1_5, RSA-OAEP with SHA-1 to SHA-512, AES key wrap, AES-GCM key wrap,
// PBES2, dir; AES-GCM and AES-CBC-HMAC content), optional DEFLATE, in the
// compact, flattened JSON and general JSON forms.
#pragma once

#include <string>

#include "auth/jose_lists.h"
#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class ClsJsonObject;
class ClsPrivateKey;
class ClsPublicKey;
class ClsStringBuilder;

class ClsJwe : public ClsBase {
 public:
  static ClsJwe* createNewCls();
  ClsJwe() = default;
  ~ClsJwe() override;

  bool get_PreferCompact() { return m_preferCompact; }
  void put_PreferCompact(bool b) { m_preferCompact = b; }
  bool get_PreferFlattened() { return m_preferFlattened; }
  void put_PreferFlattened(bool b) { m_preferFlattened = b; }
  int get_NumRecipients();

  bool Encrypt(XString& content, XString& charset, XString& out);
  bool EncryptBd(ClsBinData* content, ClsStringBuilder* out);
  bool EncryptSb(ClsStringBuilder* content, XString& charset, ClsStringBuilder* out);
  bool Decrypt(int index, XString& charset, XString& out);
  bool DecryptBd(int index, ClsBinData* out);
  bool DecryptSb(int index, XString& charset, ClsStringBuilder* out);
  bool LoadJwe(XString& text);
  bool LoadJweSb(ClsStringBuilder* sb);
  int FindRecipient(XString& name, XString& value, bool caseSensitive);
  bool SetAad(XString& aad, XString& charset);
  bool SetAadBd(ClsBinData* aad);
  bool SetProtectedHeader(ClsJsonObject* json);
  bool SetUnprotectedHeader(ClsJsonObject* json);
  bool SetRecipientHeader(int index, ClsJsonObject* json);
  bool SetPublicKey(int index, ClsPublicKey* key);
  bool SetPrivateKey(int index, ClsPrivateKey* key);
  bool SetWrappingKey(int index, XString& key, XString& encoding);
  bool SetPassword(int index, XString& password);

  // ---- engine (under the lock) ----
  bool loadText(const char* text, size_t n, LogBase& log);
  bool createJwe(const DataBuffer& content, StringBuffer& out, LogBase& log);
  // EncryptBd and EncryptSb once their content is copied: the JWE is made
  // under this object's lock and appended to `out` under its lock alone.
  bool encryptTo(const DataBuffer& bytes, ClsStringBuilder* out, const char* name);
  bool decryptJwe(int index, DataBuffer& out, LogBase& log);

 private:
  int recipientCount() const;
  bool sharedParam(const char* name, StringBuffer& out, LogBase& log);
  bool recipientParam(int index, const char* name, StringBuffer& out, LogBase& log);
  bool recipientAlg(int index, StringBuffer& alg, LogBase& log);
  bool paramBytes(int index, const char* name, DataBuffer& out, LogBase& log);
  bool pbes2Key(int index, const StringBuffer& alg, bool encrypting, DataBuffer& kek, LogBase& log);
  bool encryptCek(int index, const StringBuffer& alg, const DataBuffer& cek, DataBuffer& out,
                  bool tagInProtected, LogBase& log);
  bool decryptCek(int index, const StringBuffer& alg, const StringBuffer& enc, DataBuffer& cek,
                  LogBase& log);
  bool encryptedKeyOf(int index, DataBuffer& out, LogBase& log);
  bool loadedMember(const char* name, DataBuffer& out, LogBase& log);
  void dropLoaded();
  void setHeader(ClsJsonObject*& slot, ClsJsonObject* copy);

  bool m_preferCompact = true;
  bool m_preferFlattened = true;
  jose::JsonList m_recipientHeaders;
  ClsJsonObject* m_protected = nullptr;
  ClsJsonObject* m_unprotected = nullptr;
  DataBuffer m_aad;
  jose::OwnedList<DataBuffer> m_wrapKeys;
  jose::OwnedList<_vnPublicKey> m_privateKeys;
  jose::OwnedList<_vnPublicKey> m_publicKeys;
  jose::OwnedList<DataBuffer> m_passwords;
  int m_loadedCount = 0;
  ClsJsonObject* m_loaded = nullptr;
  std::string m_loadedProtected;
};

}  // namespace varnok
