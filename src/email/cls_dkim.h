// ClsDkim: the public class of the Python type Dkim: the DKIM and DomainKeys
// signing settings and private keys, the pre-loaded public keys and the
// signing and verification members.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "email/dkim.h"
#include "pubkey/public_key.h"

namespace varnok {

class ClsBinData;
class ClsPrivateKey;
class ClsTask;
class XString;

class ClsDkim : public ClsBase {
 public:
  static constexpr int kClassId = 49;

  ClsDkim();
  ~ClsDkim() override;
  static ClsDkim* createNewCls();
  void resetContent() override;

  // ---- Properties ----
  void get_DkimAlg(XString& out);
  void put_DkimAlg(XString& v);
  int get_DkimBodyLengthCount() { return m_bodyLengthCount.load(); }
  void put_DkimBodyLengthCount(int v) { m_bodyLengthCount.store(v); }
  void get_DkimCanon(XString& out);
  void put_DkimCanon(XString& v);
  void get_DkimDomain(XString& out);
  void put_DkimDomain(XString& v);
  void get_DkimHeaders(XString& out);
  void put_DkimHeaders(XString& v);
  void get_DkimSelector(XString& out);
  void put_DkimSelector(XString& v);
  void get_DomainKeyAlg(XString& out);
  void put_DomainKeyAlg(XString& v);
  void get_DomainKeyCanon(XString& out);
  void put_DomainKeyCanon(XString& v);
  void get_DomainKeyDomain(XString& out);
  void put_DomainKeyDomain(XString& v);
  void get_DomainKeyHeaders(XString& out);
  void put_DomainKeyHeaders(XString& v);
  void get_DomainKeySelector(XString& out);
  void put_DomainKeySelector(XString& v);
  void get_VerifyInfo(XString& out);

  // ---- Signing ----
  bool AddDkimSignature(const DataBuffer& mime, DataBuffer& out);
  bool AddDomainKeySignature(const DataBuffer& mime, DataBuffer& out);
  bool DkimSign(ClsBinData* data);
  bool DomainKeySign(ClsBinData* data);

  // ---- Verification ----
  bool VerifyDkimSignature(int index, const DataBuffer& mime);
  bool DkimVerify(int index, ClsBinData* data);
  bool VerifyDomainKeySignature(int index, const DataBuffer& mime);
  bool DomainKeyVerify(int index, ClsBinData* data);
  int NumDkimSignatures(const DataBuffer& mime);
  int NumDkimSigs(ClsBinData* data);
  int NumDomainKeySignatures(const DataBuffer& mime);
  int NumDomainKeySigs(ClsBinData* data);

  // ---- Keys ----
  bool LoadDkimPk(XString& privateKey, XString& password);
  bool LoadDkimPkBytes(const DataBuffer& privateKeyData, XString& password);
  bool LoadDkimPkFile(XString& path, XString& password);
  bool LoadDomainKeyPk(XString& privateKey, XString& password);
  bool LoadDomainKeyPkBytes(const DataBuffer& privateKeyData, XString& password);
  bool LoadDomainKeyPkFile(XString& path, XString& password);
  bool SetDkimPrivateKey(ClsPrivateKey* key);
  bool SetDomainKeyPrivateKey(ClsPrivateKey* key);
  bool LoadPublicKey(XString& selector, XString& domain, XString& publicKey);
  bool LoadPublicKeyFile(XString& selector, XString& domain, XString& path);
  bool PrefetchPublicKey(XString& selector, XString& domain);
  ClsDkim* LoadTaskCaller(ClsTask* task);

 private:
  DkimSettings dkimSettings();
  DomainKeySettings domainKeySettings();
  bool sign(bool dkim, const DataBuffer& mime, DataBuffer& out);
  bool signBd(const char* method, bool dkim, ClsBinData* data);
  bool verify(const char* method, bool dkim, int index, const DataBuffer& mime);
  int countSigs(const char* method, const char* fieldName, const DataBuffer& mime);
  bool loadPrivateKey(const char* method, _vnPublicKey& key, const DataBuffer* bytes, XString* text,
                      XString& password);
  bool loadPrivateKeyFile(const char* method, const char* pathName, _vnPublicKey& key,
                          XString& path, XString& password);
  bool setPrivateKey(const char* method, _vnPublicKey& key, ClsPrivateKey* from);
  bool addPreloadedPublicKey(XString& selector, XString& domain, const DataBuffer& keyBytes);

  StringBuffer m_verifyInfo;
  StringBuffer m_dkimCanon{"relaxed"};
  StringBuffer m_domainKeyCanon{"nofws"};
  StringBuffer m_dkimAlg{"rsa-sha256"};
  StringBuffer m_dkimHeaders{"mime-version:date:message-id:subject:from:to:content-type"};
  StringBuffer m_domainKeyHeaders{"mime-version:date:message-id:subject:from:to:content-type"};
  StringBuffer m_dkimDomain, m_dkimSelector, m_domainKeyDomain, m_domainKeySelector;
  std::atomic<int32_t> m_bodyLengthCount{0};
  _vnPublicKey m_dkimKey;
  _vnPublicKey m_domainKeyKey;
  PreloadedKeys m_preloaded;
};

}  // namespace varnok
