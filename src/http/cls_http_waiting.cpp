// The Http members that wait for the request bodies, the HttpRequest and
// HttpResponse types, S3, OAuth and the OCSP and time-stamp requests of the
// next steps of the HTTP client: each fails and logs what it waits for.
// Until the HttpResponse type exists their object results are None.
#include "data/cls_json_object.h"
#include "http/cls_http.h"

namespace varnok {

bool ClsHttp::G_SvcOauthAccessToken(XString&, XString&, XString&, int, ClsBase*, XString& out) {
  return waitingText("G_SvcOauthAccessToken", out);
}

bool ClsHttp::G_SvcOauthAccessToken2(ClsBase*, int, ClsBase*, XString& out) {
  return waitingText("G_SvcOauthAccessToken2", out);
}

ClsJsonObject* ClsHttp::GetHead(XString&) {
  return waitingObject("GetHead");
}

ClsJsonObject* ClsHttp::GetServerSslCert(XString&, int) {
  return waitingObject("GetServerSslCert");
}

int ClsHttp::OcspCheck(XString&, int) {
  waitingBool("OcspCheck");
  return -1;
}

ClsJsonObject* ClsHttp::PBinary(XString&, XString&, DataBuffer&, XString&, bool, bool) {
  return waitingObject("PBinary");
}

ClsJsonObject* ClsHttp::PBinaryBd(XString&, XString&, ClsBase*, XString&, bool, bool) {
  return waitingObject("PBinaryBd");
}

ClsJsonObject* ClsHttp::PFile(XString&, XString&, XString&, XString&, bool, bool) {
  return waitingObject("PFile");
}

bool ClsHttp::PostBinary(XString&, DataBuffer&, XString&, bool, bool, XString& out) {
  return waitingText("PostBinary", out);
}

ClsJsonObject* ClsHttp::PostJson(XString&, XString&) {
  return waitingObject("PostJson");
}

ClsJsonObject* ClsHttp::PostJson2(XString&, XString&, XString&) {
  return waitingObject("PostJson2");
}

ClsJsonObject* ClsHttp::PostJson3(XString&, XString&, ClsBase*) {
  return waitingObject("PostJson3");
}

ClsJsonObject* ClsHttp::PostUrlEncoded(XString&, ClsBase*) {
  return waitingObject("PostUrlEncoded");
}

ClsJsonObject* ClsHttp::PostXml(XString&, XString&, XString&) {
  return waitingObject("PostXml");
}

ClsJsonObject* ClsHttp::PText(XString&, XString&, XString&, XString&, XString&, bool, bool) {
  return waitingObject("PText");
}

ClsJsonObject* ClsHttp::PTextSb(XString&, XString&, ClsBase*, XString&, XString&, bool, bool) {
  return waitingObject("PTextSb");
}

bool ClsHttp::PutBinary(XString&, DataBuffer&, XString&, bool, bool, XString& out) {
  return waitingText("PutBinary", out);
}

bool ClsHttp::PutText(XString&, XString&, XString&, XString&, bool, bool, XString& out) {
  return waitingText("PutText", out);
}

ClsJsonObject* ClsHttp::QuickGetObj(XString&) {
  return waitingObject("QuickGetObj");
}

ClsJsonObject* ClsHttp::QuickRequest(XString&, XString&) {
  return waitingObject("QuickRequest");
}

bool ClsHttp::S3_CreateBucket(XString&) {
  return waitingBool("S3_CreateBucket");
}

bool ClsHttp::S3_DeleteBucket(XString&) {
  return waitingBool("S3_DeleteBucket");
}

ClsJsonObject* ClsHttp::S3_DeleteMultipleObjects(XString&, ClsBase*) {
  return waitingObject("S3_DeleteMultipleObjects");
}

bool ClsHttp::S3_DeleteObject(XString&, XString&) {
  return waitingBool("S3_DeleteObject");
}

bool ClsHttp::S3_DownloadBd(XString&, XString&, ClsBase*) {
  return waitingBool("S3_DownloadBd");
}

bool ClsHttp::S3_DownloadBytes(XString&, XString&, DataBuffer& out) {
  out.clear();
  return waitingBool("S3_DownloadBytes");
}

bool ClsHttp::S3_DownloadFile(XString&, XString&, XString&) {
  return waitingBool("S3_DownloadFile");
}

bool ClsHttp::S3_DownloadString(XString&, XString&, XString&, XString& out) {
  return waitingText("S3_DownloadString", out);
}

int ClsHttp::S3_FileExists(XString&, XString&) {
  waitingBool("S3_FileExists");
  return -1;
}

bool ClsHttp::S3_GenerateUrl(XString&, XString&, ClsBase*, XString& out) {
  return waitingText("S3_GenerateUrl", out);
}

bool ClsHttp::S3_GenerateUrlV4(bool, XString&, XString&, int, XString&, XString& out) {
  return waitingText("S3_GenerateUrlV4", out);
}

bool ClsHttp::S3_GenPresignedUrl(XString&, bool, XString&, XString&, int, XString&, XString& out) {
  return waitingText("S3_GenPresignedUrl", out);
}

bool ClsHttp::S3_ListBucketObjects(XString&, XString& out) {
  return waitingText("S3_ListBucketObjects", out);
}

bool ClsHttp::S3_ListBuckets(XString& out) {
  return waitingText("S3_ListBuckets", out);
}

bool ClsHttp::S3_UploadBd(ClsBase*, XString&, XString&, XString&) {
  return waitingBool("S3_UploadBd");
}

bool ClsHttp::S3_UploadBytes(DataBuffer&, XString&, XString&, XString&) {
  return waitingBool("S3_UploadBytes");
}

bool ClsHttp::S3_UploadFile(XString&, XString&, XString&, XString&) {
  return waitingBool("S3_UploadFile");
}

bool ClsHttp::S3_UploadString(XString&, XString&, XString&, XString&, XString&) {
  return waitingBool("S3_UploadString");
}

bool ClsHttp::SetSslClientCertPem(XString&, XString&) {
  return waitingBool("SetSslClientCertPem");
}

bool ClsHttp::SetSslClientCertPfx(XString&, XString&) {
  return waitingBool("SetSslClientCertPfx");
}

ClsJsonObject* ClsHttp::SynchronousRequest(XString&, int, bool, ClsBase*) {
  return waitingObject("SynchronousRequest");
}

bool ClsHttp::XmlRpc(XString&, XString&, XString& out) {
  return waitingText("XmlRpc", out);
}

bool ClsHttp::XmlRpcPut(XString&, XString&, XString& out) {
  return waitingText("XmlRpcPut", out);
}

void ClsHttp::SetSslCertRequirement(XString&, XString&) { waitingBool("SetSslCertRequirement"); }

}  // namespace varnok
