// The public class of the Python type XmlDSigGen: creates enveloped,
// enveloping and detached XML signatures (RSA PKCS#1 v1.5 and PSS, ECDSA,
// DSA, HMAC) with KeyInfo and XAdES signing time and signing certificate.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsPrivateKey;
class ClsStringBuilder;
class Certificate;
class SystemCerts;
class _vnPublicKey;

class ClsXmlDSigGen : public ClsBase {
 public:
  static ClsXmlDSigGen* createNewCls();
  ClsXmlDSigGen();
  ~ClsXmlDSigGen() override;

  bool AddEnvelopedRef(XString& id, ClsStringBuilder* content, XString& digestMethod,
                       XString& canonMethod, XString& refType);
  bool AddExternalBinaryRef(XString& uri, ClsBinData* content, XString& digestMethod,
                            XString& refType);
  bool AddExternalFileRef(XString& uri, XString& localFilePath, XString& digestMethod,
                          XString& refType);
  bool AddExternalTextRef(XString& uri, ClsStringBuilder* content, XString& charset, int includeBom,
                          XString& digestMethod, XString& refType);
  bool AddExternalXmlRef(XString& uri, ClsStringBuilder* content, XString& digestMethod,
                         XString& canonMethod, XString& refType);
  bool AddObject(XString& id, XString& content, XString& mimeType, XString& encoding);
  bool AddObjectRef(XString& id, XString& digestMethod, XString& canonMethod, XString& prefixList,
                    XString& refType);
  bool AddSameDocRef(XString& id, XString& digestMethod, XString& canonMethod, XString& prefixList,
                     XString& refType);
  bool AddSignatureNamespace(XString& prefix, XString& uri);
  bool ConstructSignedInfo(ClsStringBuilder* sb, XString& out);
  bool CreateXmlDSig(XString& xml, XString& out);
  bool CreateXmlDSigSb(ClsStringBuilder* sb);
  bool SetHmacKey(XString& key, XString& encoding);
  bool SetPrivateKey(ClsPrivateKey* key);
  bool SetRefIdAttr(XString& uriOrId, XString& idAttr);
  bool SetX509Cert(ClsCert* cert, int usePrivateKey);

#define VARNOK_TEXT_PROP(Name)   \
  void get_##Name(XString& out); \
  void put_##Name(XString& v);
  VARNOK_TEXT_PROP(Behaviors)
  VARNOK_TEXT_PROP(CustomKeyInfoXml)
  VARNOK_TEXT_PROP(IncNamespacePrefix)
  VARNOK_TEXT_PROP(IncNamespaceUri)
  VARNOK_TEXT_PROP(KeyInfoId)
  VARNOK_TEXT_PROP(KeyInfoKeyName)
  VARNOK_TEXT_PROP(KeyInfoType)
  VARNOK_TEXT_PROP(SigId)
  VARNOK_TEXT_PROP(SigLocation)
  VARNOK_TEXT_PROP(SigNamespacePrefix)
  VARNOK_TEXT_PROP(SigNamespaceUri)
  VARNOK_TEXT_PROP(SignedInfoCanonAlg)
  VARNOK_TEXT_PROP(SignedInfoDigestMethod)
  VARNOK_TEXT_PROP(SignedInfoId)
  VARNOK_TEXT_PROP(SignedInfoPrefixList)
  VARNOK_TEXT_PROP(SigningAlg)
  VARNOK_TEXT_PROP(SigValueId)
  VARNOK_TEXT_PROP(X509Type)
#undef VARNOK_TEXT_PROP
  int get_SigLocationMod();
  void put_SigLocationMod(int v);

  struct Ref;
  struct Obj {
    std::string id, mimeType, encoding, content;
  };

 private:
  bool run(const std::string& doc, bool constructOnly, std::string& out, LogBase& log);
  struct Pass;
  bool digestReference(Ref& r, const std::string& w, Pass& pass, LogBase& log);
  bool keyInfo(std::string& out, LogBase& log);
  bool keyValueXml(const _vnPublicKey& key, std::string& out, LogBase& log);
  bool signatureValue(const std::string& canonical, std::string& b64, LogBase& log);
  void xadesSubstitute(Obj& obj, LogBase& log);
  std::string signedInfo() const;
  std::string nl(int n) const;
  std::string el(const char* name) const;
  bool has(const char* keyword) const;
  bool ublTransform() const;
  int keyKind() const;

  std::string m_behaviors, m_customKeyInfoXml,
      m_incNsPrefix = "ec", m_incNsUri = "http://www.w3.org/2001/10/xml-exc-c14n#";
  std::string m_keyInfoId, m_keyInfoKeyName, m_keyInfoType = "KeyValue", m_sigId, m_sigLocation;
  std::string m_sigNsPrefix = "ds", m_sigNsUri = "http://www.w3.org/2000/09/xmldsig#";
  std::string m_signedInfoCanonAlg = "EXCL_C14N", m_signedInfoDigestMethod = "sha256",
              m_signedInfoId;
  std::string m_signedInfoPrefixList, m_signingAlg = "PKCS1-v1_5", m_sigValueId,
                                      m_x509Type = "Certificate";
  int m_sigLocationMod = 0;
  size_t m_sigLoc = 0;  // where this run's Signature goes
  int m_dnVariant = 0;  // the attribute-name form of the names written
  std::vector<std::unique_ptr<Ref>> m_refs;
  std::vector<Obj> m_objects;
  std::vector<std::pair<std::string, std::string>> m_extraNs;
  std::unique_ptr<_vnPublicKey> m_privateKey;
  std::shared_ptr<Certificate> m_cert;
  std::shared_ptr<SystemCerts> m_sources;  // where issuers are looked up
  bool m_useCertKey = false;
  DataBuffer m_hmacKey;
  bool m_indent = false;
  bool m_crlf = false;
};

}  // namespace varnok
