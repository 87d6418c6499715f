// ClsJws: the public class of the Python type Jws. Creates JSON Web
// Signatures (RFC 7515) with one or more signatures in the compact,
// flattened JSON or general JSON form, loads any of the three and
// validates each signature against the texts exactly as loaded.
#pragma once

#include <string>
#include <vector>

#include "auth/jose_lists.h"
#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

// Only pointers and references to these classes appear below, so forward declarations are enough
// here. Code that calls into them must include their own headers.
class ClsBinData;
class ClsJsonObject;
class ClsPrivateKey;
class ClsPublicKey;
class ClsStringBuilder;

// The setters and Validate take a signature index, and keys, headers and loaded texts are held in
// separate lists. A change that inserts or drops one signature has to keep all those lists in
// step, or a key would meet the wrong signature.
class ClsJws : public ClsBase {
 public:
  static ClsJws* createNewCls();
  ClsJws() = default;
  ~ClsJws() override = default;

  // The four inline accessors touch a plain bool without taking the object lock.
  bool get_PreferCompact() { return m_preferCompact; }
  void put_PreferCompact(bool b) { m_preferCompact = b; }
  bool get_PreferFlattened() { return m_preferFlattened; }
  void put_PreferFlattened(bool b) { m_preferFlattened = b; }
  int get_NumSignatures();

  bool CreateJws(XString& out);
  bool CreateJwsSb(ClsStringBuilder* sb);
  bool GetPayload(XString& charset, XString& out);
  bool GetPayloadBd(ClsBinData* bd);
  bool GetPayloadSb(XString& charset, ClsStringBuilder* sb);
  ClsJsonObject* GetProtectedHeader(int index);
  ClsJsonObject* GetUnprotectedHeader(int index);
  bool LoadJws(XString& text);
  bool LoadJwsSb(ClsStringBuilder* sb);
  bool SetMacKey(int index, XString& key, XString& encoding);
  bool SetMacKeyBd(int index, ClsBinData* bd);
  bool SetPayload(XString& payload, XString& charset, bool includeBom);
  bool SetPayloadBd(ClsBinData* bd);
  bool SetPayloadSb(ClsStringBuilder* sb, XString& charset, bool includeBom);
  bool SetPrivateKey(int index, ClsPrivateKey* key);
  bool SetProtectedHeader(int index, ClsJsonObject* json);
  bool SetPublicKey(int index, ClsPublicKey* key);
  bool SetUnprotectedHeader(int index, ClsJsonObject* json);
  int Validate(int index);

  // ---- engine (under the lock) ----
  bool loadText(const char* text, size_t n, LogBase& log);

 private:
  int numSignatures() const;
  bool findAlg(int index, StringBuffer& raw, LogBase& log);
  bool signOne(int index, const StringBuffer& input, StringBuffer& sigOut, LogBase& log);
  // The compact form has room for one signature and no unprotected header, by RFC 7515, while the
  // JSON forms carry both. That is why createJson covers two forms through its flag and this one
  // stands apart.
  bool createCompact(StringBuffer& out, LogBase& log);
  bool signatureMembers(int index, const StringBuffer& payload64, StringBuffer& out, LogBase& log);
  bool createJson(bool flattened, StringBuffer& out, LogBase& log);
  bool loadCompact(const char* text, size_t n, LogBase& log);
  bool loadJson(const char* text, size_t n, LogBase& log);
  bool loadEntry(int index, ClsJsonObject& entry, LogBase& log);
  bool setHeader(jose::JsonList& list, int index, ClsJsonObject* json, LogBase& log);
  ClsJsonObject* headerCopy(jose::JsonList& list, int index);
  int validateMac(int index, const StringBuffer& input, const DataBuffer& sig, int hashId,
                  LogBase& log);
  void clearLoaded();

  bool m_preferCompact = true;
  bool m_preferFlattened = true;
  DataBuffer m_payload;
  jose::JsonList m_protected;
  jose::JsonList m_unprotected;
  jose::OwnedList<DataBuffer> m_macKeys;
  // Private keys use the same holder type as public ones, so only the list tells them apart.
  jose::OwnedList<_vnPublicKey> m_privateKeys;
  jose::OwnedList<_vnPublicKey> m_publicKeys;
  // A signature covers the base64url text as it was sent. Decoding and writing JSON again could
  // change spacing or member order, and with them the signed bytes, so the loaded texts are kept
  // as strings.
  std::string m_loadedPayload;
  std::vector<std::string> m_loadedProtected;
  std::vector<std::string> m_loadedSignature;
  // A flag beside each string can tell an absent signature from an empty one.
  std::vector<bool> m_hasLoadedSignature;
};

}  // namespace varnok
