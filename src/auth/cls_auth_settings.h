// ClsAuthAws and ClsAuthAzureStorage: the settings objects of the Python
// types AuthAws and AuthAzureStorage. They hold what the REST client reads
// when it signs a request (AWS Signature Version 2 or 4, Azure storage
// SharedKey or SharedKeyLite); the signing itself is the REST client's.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"
#include "web/rest_auth.h"

namespace varnok {

class ClsAuthAws : public ClsBase, public RestAwsSource {
 public:
  static ClsAuthAws* createNewCls();
  ClsAuthAws();
  ~ClsAuthAws() override = default;

  void get_AccessKey(XString& out) { out.copyFromX(m_accessKey); }
  void put_AccessKey(XString& v) { m_accessKey.copyFromX(v); }
  void get_SecretKey(XString& out) { out.copyFromX(m_secretKey); }
  void put_SecretKey(XString& v) { m_secretKey.copyFromX(v); }
  void get_Region(XString& out) { out.copyFromX(m_region); }
  void put_Region(XString& v) { m_region.copyFromX(v); }
  void get_ServiceName(XString& out) { out.copyFromX(m_serviceName); }
  void put_ServiceName(XString& v) { m_serviceName.copyFromX(v); }
  void get_CanonicalizedResourceV2(XString& out) { out.copyFromX(m_resourceV2); }
  void put_CanonicalizedResourceV2(XString& v) { m_resourceV2.copyFromX(v); }
  void get_PrecomputedMd5(XString& out) { out.copyFromX(m_md5); }
  void put_PrecomputedMd5(XString& v) { m_md5.copyFromX(v); }
  void get_PrecomputedSha256(XString& out) { out.copyFromX(m_sha256); }
  void put_PrecomputedSha256(XString& v) { m_sha256.copyFromX(v); }
  int get_SignatureVersion() { return m_signatureVersion; }
  // 2 and 4 are kept; below 2 becomes 2, 3 and above 4 become 4.
  void put_SignatureVersion(int v) { m_signatureVersion = v <= 2 ? 2 : 4; }

  // For the REST client.
  bool isServiceS3() { return m_serviceName.equalsIgnoreCaseUsAscii("s3"); }

  // ---- for the REST client ----
  void restHold() override { incRefCount(); }
  void restDrop() override { decRefCount(); }
  void restAws(RestAwsSettings& out) override;
  std::string restAwsRegion() override;
  void restSetAwsRegion(const std::string& region) override;
  std::string restAwsServiceName() override;
  void restSetAwsServiceName(const std::string& name) override;

 private:
  XString m_accessKey;
  XString m_secretKey;
  int m_signatureVersion = 4;
  XString m_region;
  XString m_serviceName;
  XString m_sha256;
  XString m_md5;
  XString m_resourceV2;
};

class ClsAuthAzureStorage : public ClsBase, public RestAzureStorageSource {
 public:
  static ClsAuthAzureStorage* createNewCls();
  ClsAuthAzureStorage();
  ~ClsAuthAzureStorage() override = default;

  void get_Scheme(XString& out);
  void put_Scheme(XString& v);
  void get_Service(XString& out);
  void put_Service(XString& v);
  void get_AccessKey(XString& out);
  void put_AccessKey(XString& v);
  void get_Account(XString& out);
  void put_Account(XString& v);
  void get_XMsVersion(XString& out);
  void put_XMsVersion(XString& v);

  // ---- for the REST client ----
  void restHold() override { incRefCount(); }
  void restDrop() override { decRefCount(); }
  void restAzureStorage(RestAzureStorageSettings& out) override;

 private:
  XString m_scheme;
  XString m_service;
  XString m_accessKey;
  XString m_account;
  XString m_xMsVersion;
};

}  // namespace varnok
