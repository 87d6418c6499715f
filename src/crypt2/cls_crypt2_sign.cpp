// CMS signing and verification. These members wait for the CMS engine;
// the signing settings are plain state until then.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"

namespace varnok {

namespace {
const char kCms[] = "the CMS signing and verification engine, which is not built yet";
}

bool ClsCrypt2::SignBytes(DataBuffer&, DataBuffer&) {
  return waitsFor("SignBytes", kCms);
}

bool ClsCrypt2::SignBytesENC(DataBuffer&, XString&) {
  return waitsFor("SignBytesENC", kCms);
}

bool ClsCrypt2::SignString(XString&, DataBuffer&) {
  return waitsFor("SignString", kCms);
}

bool ClsCrypt2::SignStringENC(XString&, XString&) {
  return waitsFor("SignStringENC", kCms);
}

bool ClsCrypt2::SignSbENC(ClsStringBuilder*, XString&) {
  return waitsFor("SignSbENC", kCms);
}

bool ClsCrypt2::SignBdENC(ClsBinData*, XString&) {
  return waitsFor("SignBdENC", kCms);
}

bool ClsCrypt2::CreateDetachedSignature(XString&, XString&) {
  return waitsFor("CreateDetachedSignature", kCms);
}

bool ClsCrypt2::CreateP7S(XString&, XString&) {
  return waitsFor("CreateP7S", kCms);
}

bool ClsCrypt2::OpaqueSignBytes(DataBuffer&, DataBuffer&) {
  return waitsFor("OpaqueSignBytes", kCms);
}

bool ClsCrypt2::OpaqueSignBytesENC(DataBuffer&, XString&) {
  return waitsFor("OpaqueSignBytesENC", kCms);
}

bool ClsCrypt2::OpaqueSignString(XString&, DataBuffer&) {
  return waitsFor("OpaqueSignString", kCms);
}

bool ClsCrypt2::OpaqueSignStringENC(XString&, XString&) {
  return waitsFor("OpaqueSignStringENC", kCms);
}

bool ClsCrypt2::OpaqueSignBd(ClsBinData*) {
  return waitsFor("OpaqueSignBd", kCms);
}

bool ClsCrypt2::CreateP7M(XString&, XString&) {
  return waitsFor("CreateP7M", kCms);
}

bool ClsCrypt2::VerifyBytes(DataBuffer&, DataBuffer&) {
  return waitsFor("VerifyBytes", kCms);
}

bool ClsCrypt2::VerifyBytesENC(DataBuffer&, XString&) {
  return waitsFor("VerifyBytesENC", kCms);
}

bool ClsCrypt2::VerifyString(XString&, DataBuffer&) {
  return waitsFor("VerifyString", kCms);
}

bool ClsCrypt2::VerifyStringENC(XString&, XString&) {
  return waitsFor("VerifyStringENC", kCms);
}

bool ClsCrypt2::VerifySbENC(ClsStringBuilder*, XString&) {
  return waitsFor("VerifySbENC", kCms);
}

bool ClsCrypt2::VerifyBdENC(ClsBinData*, XString&) {
  return waitsFor("VerifyBdENC", kCms);
}

bool ClsCrypt2::VerifyDetachedSignature(XString&, XString&) {
  return waitsFor("VerifyDetachedSignature", kCms);
}

bool ClsCrypt2::VerifyP7S(XString&, XString&) {
  return waitsFor("VerifyP7S", kCms);
}

bool ClsCrypt2::OpaqueVerifyBytes(DataBuffer&, DataBuffer&) {
  return waitsFor("OpaqueVerifyBytes", kCms);
}

bool ClsCrypt2::OpaqueVerifyBytesENC(XString&, DataBuffer&) {
  return waitsFor("OpaqueVerifyBytesENC", kCms);
}

bool ClsCrypt2::OpaqueVerifyString(DataBuffer&, XString&) {
  return waitsFor("OpaqueVerifyString", kCms);
}

bool ClsCrypt2::OpaqueVerifyStringENC(XString&, XString&) {
  return waitsFor("OpaqueVerifyStringENC", kCms);
}

bool ClsCrypt2::OpaqueVerifyBd(ClsBinData*) {
  return waitsFor("OpaqueVerifyBd", kCms);
}

bool ClsCrypt2::VerifyP7M(XString&, XString&) {
  return waitsFor("VerifyP7M", kCms);
}

bool ClsCrypt2::SetSigningCert(ClsCert*) {
  return waitsFor("SetSigningCert", kCms);
}

bool ClsCrypt2::SetSigningCert2(ClsCert*, ClsPrivateKey*) {
  return waitsFor("SetSigningCert2", kCms);
}

bool ClsCrypt2::AddSigningCert(ClsCert*) {
  return waitsFor("AddSigningCert", kCms);
}

bool ClsCrypt2::SetVerifyCert(ClsCert*) {
  return waitsFor("SetVerifyCert", kCms);
}

ClsCert* ClsCrypt2::GetSignerCert(int) {
  waitsFor("GetSignerCert", kCms);
  return nullptr;
}

ClsCertChain* ClsCrypt2::GetSignerCertChain(int) {
  waitsFor("GetSignerCertChain", kCms);
  return nullptr;
}

ClsCert* ClsCrypt2::GetLastCert() {
  waitsFor("GetLastCert", kCms);
  return nullptr;
}

bool ClsCrypt2::HasSignatureSigningTime(int) {
  return waitsFor("HasSignatureSigningTime", kCms);
}

bool ClsCrypt2::GetSignatureSigningTimeStr(int, XString&) {
  return waitsFor("GetSignatureSigningTimeStr", kCms);
}

bool ClsCrypt2::Pkcs7ExtractDigest(int, XString&, XString&) {
  return waitsFor("Pkcs7ExtractDigest", kCms);
}

bool ClsCrypt2::GetSignedAttributes(int, ClsBinData*, ClsStringBuilder*) {
  return waitsFor("GetSignedAttributes", kCms);
}

void ClsCrypt2::ClearSigningCerts() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearSigningCerts");
}

void ClsCrypt2::get_SigningAlg(XString& out) {
  out.setFromUtf8(m_pss ? "RSASSA-PSS" : "PKCS1-V1_5");
}

void ClsCrypt2::put_SigningAlg(XString& alg) {
  StringBuffer s(alg.getUtf8());
  m_pss = s.containsNoCase("pss");
}

void ClsCrypt2::get_CadesSigPolicyHash(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_cadesSigPolicyHash);
}

void ClsCrypt2::put_CadesSigPolicyHash(XString& v) {
  CritSecExitor lock(this);
  m_cadesSigPolicyHash.copyFromX(v);
}

void ClsCrypt2::get_CadesSigPolicyId(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_cadesSigPolicyId);
}

void ClsCrypt2::put_CadesSigPolicyId(XString& v) {
  CritSecExitor lock(this);
  m_cadesSigPolicyId.copyFromX(v);
}

void ClsCrypt2::get_CadesSigPolicyUri(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_cadesSigPolicyUri);
}

void ClsCrypt2::put_CadesSigPolicyUri(XString& v) {
  CritSecExitor lock(this);
  m_cadesSigPolicyUri.copyFromX(v);
}

void ClsCrypt2::get_CmsOptions(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_cmsOptions);
}

void ClsCrypt2::put_CmsOptions(XString& v) {
  CritSecExitor lock(this);
  m_cmsOptions.copyFromX(v);
}

void ClsCrypt2::get_SigningAttributes(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_signingAttributes);
}

void ClsCrypt2::put_SigningAttributes(XString& v) {
  CritSecExitor lock(this);
  m_signingAttributes.copyFromX(v);
}

}  // namespace varnok
