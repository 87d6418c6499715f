// The Http members that wait for parts not built yet (S3, client
// certificates from files): each fails and logs what it waits for.
#include "data/cls_json_object.h"
#include "http/cls_http.h"

namespace varnok {

bool ClsHttp::S3_CreateBucket(XString&) {
  return waitingBool("S3_CreateBucket");
}

bool ClsHttp::S3_DeleteBucket(XString&) {
  return waitingBool("S3_DeleteBucket");
}

ClsHttpResponse* ClsHttp::S3_DeleteMultipleObjects(XString&, ClsBase*) {
  waitingObject("S3_DeleteMultipleObjects");
  return nullptr;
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



}  // namespace varnok
