// The Python type Rest. The authorization setters take the Python objects of
// the identity types (AuthAws, AuthAzureAD, ...), which this glue hands to
// ClsRest as the interfaces those classes implement (web/rest_auth.h).
#include "auth/cls_auth_azure_sas.h"
#include "auth/cls_auth_settings.h"
#include "auth/cls_auth_tokens.h"
#include "auth/cls_oauth1.h"
#include "auth/cls_oauth2.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_secure_string.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "http/cls_url.h"
#include "net/cls_socket.h"
#include "web/cls_rest.h"

namespace varnok::py {

namespace {

bool setAuthAws(ClsRest* r, ClsAuthAws* authAws) {
  return r->SetAuthAws(authAws);
}
bool setAuthAzureAD(ClsRest* r, ClsAuthAzureAD* authAzureAD) {
  return r->SetAuthAzureAD(authAzureAD);
}
bool setAuthAzureSas(ClsRest* r, ClsAuthAzureSAS* authAzureSas) {
  return r->SetAuthAzureSas(authAzureSas);
}
bool setAuthAzureStorage(ClsRest* r, ClsAuthAzureStorage* authAzureStorage) {
  return r->SetAuthAzureStorage(authAzureStorage);
}
bool setAuthGoogle(ClsRest* r, ClsAuthGoogle* authGoogle) {
  return r->SetAuthGoogle(authGoogle);
}
bool setAuthOAuth1(ClsRest* r, ClsOAuth1* oauth1, bool useQueryParams) {
  return r->SetAuthOAuth1(oauth1, useQueryParams);
}
bool setAuthOAuth2(ClsRest* r, ClsOAuth2* oauth2) {
  return r->SetAuthOAuth2(oauth2);
}

}  // namespace

PyTypeObject* pyTypeRest() {
  using C = ClsRest;
  static Type<C> type =
      Type<C>("Rest", &C::createNewCls)
          .logMembers()
          .method<&ClsBase::LastJsonData>("LastJsonData")
          .method<&C::AddHeader>("AddHeader")
          .method<&C::AddMwsSignature>("AddMwsSignature")
          .method<&C::AddPathParam>("AddPathParam")
          .method<&C::AddQueryParam>("AddQueryParam")
          .method<&C::AddQueryParams>("AddQueryParams")
          .method<&C::AddQueryParamSb>("AddQueryParamSb")
          .method<&C::ClearAllHeaders>("ClearAllHeaders")
          .method<&C::ClearAllParts>("ClearAllParts")
          .method<&C::ClearAllPathParams>("ClearAllPathParams")
          .method<&C::ClearAllQueryParams>("ClearAllQueryParams")
          .method<&C::ClearAuth>("ClearAuth")
          .method<&C::ClearResponseBodyStream>("ClearResponseBodyStream")
          .method<&C::Connect>("Connect")
          .method<&C::Disconnect>("Disconnect")
          .method<&C::FullRequestBd>("FullRequestBd")
          .method<&C::FullRequestBinary, TextResult>("FullRequestBinary")
          .method<&C::FullRequestFormUrlEncoded, TextResult>("FullRequestFormUrlEncoded")
          .method<&C::FullRequestMultipart, TextResult>("FullRequestMultipart")
          .method<&C::FullRequestNoBody, TextResult>("FullRequestNoBody")
          .method<&C::FullRequestNoBodyBd>("FullRequestNoBodyBd")
          .method<&C::FullRequestNoBodySb>("FullRequestNoBodySb")
          .method<&C::FullRequestSb>("FullRequestSb")
          .method<&C::FullRequestStream, TextResult>("FullRequestStream")
          .method<&C::FullRequestString, TextResult>("FullRequestString")
          .method<&C::GetLastDebugRequest>("GetLastDebugRequest")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::ReadRespBd>("ReadRespBd")
          .method<&C::ReadRespBodyBinary, BytesResult>("ReadRespBodyBinary")
          .method<&C::ReadRespBodyStream>("ReadRespBodyStream")
          .method<&C::ReadRespBodyString, TextResult>("ReadRespBodyString")
          .method<&C::ReadResponseHeader>("ReadResponseHeader")
          .method<&C::ReadRespSb>("ReadRespSb")
          .method<&C::RedirectUrl>("RedirectUrl")
          .method<&C::RemoveHeader>("RemoveHeader")
          .method<&C::RemoveQueryParam>("RemoveQueryParam")
          .method<&C::ResponseHdrByName, TextResult>("ResponseHdrByName")
          .method<&C::ResponseHdrName, TextResult>("ResponseHdrName")
          .method<&C::ResponseHdrValue, TextResult>("ResponseHdrValue")
          .method<&C::SendReqBd>("SendReqBd")
          .method<&C::SendReqBinaryBody>("SendReqBinaryBody")
          .method<&C::SendReqFormUrlEncoded>("SendReqFormUrlEncoded")
          .method<&C::SendReqMultipart>("SendReqMultipart")
          .method<&C::SendReqNoBody>("SendReqNoBody")
          .method<&C::SendReqSb>("SendReqSb")
          .method<&C::SendReqStreamBody>("SendReqStreamBody")
          .method<&C::SendReqStringBody>("SendReqStringBody")
          .method<&setAuthAws>("SetAuthAws")
          .method<&setAuthAzureAD>("SetAuthAzureAD")
          .method<&setAuthAzureSas>("SetAuthAzureSas")
          .method<&setAuthAzureStorage>("SetAuthAzureStorage")
          .method<static_cast<bool (C::*)(XString&, XString&)>(&C::SetAuthBasic)>("SetAuthBasic")
          .method<&C::SetAuthBasicSecure>("SetAuthBasicSecure")
          .method<&setAuthGoogle>("SetAuthGoogle")
          .method<&setAuthOAuth1>("SetAuthOAuth1")
          .method<&setAuthOAuth2>("SetAuthOAuth2")
          .method<&C::SetMultipartBodyBd>("SetMultipartBodyBd")
          .method<&C::SetMultipartBodyBinary>("SetMultipartBodyBinary")
          .method<&C::SetMultipartBodySb>("SetMultipartBodySb")
          .method<&C::SetMultipartBodyStream>("SetMultipartBodyStream")
          .method<&C::SetMultipartBodyString>("SetMultipartBodyString")
          .method<&C::SetResponseBodyStream>("SetResponseBodyStream")
          .method<&C::UseConnection>("UseConnection")
          .property<&C::get_AllowHeaderFolding, &C::put_AllowHeaderFolding>("AllowHeaderFolding")
          .property<&C::get_AllowHeaderQB, &C::put_AllowHeaderQB>("AllowHeaderQB")
          .property<&C::get_Authorization, &C::put_Authorization>("Authorization")
          .property<&C::get_ConnectFailReason>("ConnectFailReason")
          .property<&C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs>("ConnectTimeoutMs")
          .property<&C::get_DebugMode, &C::put_DebugMode>("DebugMode")
          .property<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_Host, static_cast<void (C::*)(XString&)>(&C::put_Host)>("Host")
          .property<&C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs>("IdleTimeoutMs")
          .property<&C::get_LastRequestHeader>("LastRequestHeader")
          .property<&C::get_LastRequestStartLine>("LastRequestStartLine")
          .property<&C::get_NumResponseHeaders>("NumResponseHeaders")
          .property<&C::get_PartSelector, &C::put_PartSelector>("PartSelector")
          .property<&C::get_PercentDoneOnSend, &C::put_PercentDoneOnSend>("PercentDoneOnSend")
          .property<&C::get_ResponseHeader>("ResponseHeader")
          .property<&C::get_ResponseStatusCode>("ResponseStatusCode")
          .property<&C::get_ResponseStatusText>("ResponseStatusText")
          .property<&C::get_StreamNonChunked, &C::put_StreamNonChunked>("StreamNonChunked")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>(
              "UncommonOptions");
  return type.object();
}

}  // namespace varnok::py
