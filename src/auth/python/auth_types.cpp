// The Python types AuthAws, AuthAzureAD, AuthAzureSAS, AuthAzureStorage,
// AuthGoogle, AuthUtil, OAuth1 and OAuth2.
#include "auth/cls_auth_azure_sas.h"
#include "auth/cls_auth_settings.h"
#include "auth/cls_auth_tokens.h"
#include "auth/cls_auth_util.h"
#include "auth/cls_oauth1.h"
#include "auth/cls_oauth2.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "net/cls_socket.h"
#include "pkcs/cls_pfx.h"
#include "pubkey/cls_private_key.h"

namespace varnok::py {

PyTypeObject* pyTypeAuthAws() {
  using C = ClsAuthAws;
  static Type<C> type =
      Type<C>("AuthAws", &C::createNewCls)
          .logMembers()
          .property<&C::get_AccessKey, &C::put_AccessKey>("AccessKey")
          .property<&C::get_CanonicalizedResourceV2, &C::put_CanonicalizedResourceV2>("CanonicalizedResourceV2")
          .property<&C::get_PrecomputedMd5, &C::put_PrecomputedMd5>("PrecomputedMd5")
          .property<&C::get_PrecomputedSha256, &C::put_PrecomputedSha256>("PrecomputedSha256")
          .property<&C::get_Region, &C::put_Region>("Region")
          .property<&C::get_SecretKey, &C::put_SecretKey>("SecretKey")
          .property<&C::get_ServiceName, &C::put_ServiceName>("ServiceName")
          .property<&C::get_SignatureVersion, &C::put_SignatureVersion>("SignatureVersion");
  return type.object();
}

PyTypeObject* pyTypeAuthAzureAD() {
  using C = ClsAuthAzureAD;
  static Type<C> type = Type<C>("AuthAzureAD", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_AccessToken, &C::put_AccessToken>("AccessToken")
                            .property<&C::get_ClientId, &C::put_ClientId>("ClientId")
                            .property<&C::get_ClientSecret, &C::put_ClientSecret>("ClientSecret")
                            .property<&C::get_NumSecondsRemaining>("NumSecondsRemaining")
                            .property<&C::get_Resource, &C::put_Resource>("Resource")
                            .property<&C::get_TenantId, &C::put_TenantId>("TenantId")
                            .property<&C::get_Valid>("Valid")
                            .method<&C::LoadTaskCaller>("LoadTaskCaller")
                            .method<&C::ObtainAccessToken>("ObtainAccessToken");
  return type.object();
}

PyTypeObject* pyTypeAuthAzureSAS() {
  using C = ClsAuthAzureSAS;
  static Type<C> type = Type<C>("AuthAzureSAS", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_AccessKey, &C::put_AccessKey>("AccessKey")
                            .property<&C::get_StringToSign, &C::put_StringToSign>("StringToSign")
                            .method<&C::Clear>("Clear")
                            .method<&C::GenerateToken, TextResult>("GenerateToken")
                            .method<&C::SetNonTokenParam>("SetNonTokenParam")
                            .method<&C::SetTokenParam>("SetTokenParam");
  return type.object();
}

PyTypeObject* pyTypeAuthAzureStorage() {
  using C = ClsAuthAzureStorage;
  static Type<C> type = Type<C>("AuthAzureStorage", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_AccessKey, &C::put_AccessKey>("AccessKey")
                            .property<&C::get_Account, &C::put_Account>("Account")
                            .property<&C::get_Scheme, &C::put_Scheme>("Scheme")
                            .property<&C::get_Service, &C::put_Service>("Service")
                            .property<&C::get_XMsVersion, &C::put_XMsVersion>("XMsVersion");
  return type.object();
}

PyTypeObject* pyTypeAuthGoogle() {
  using C = ClsAuthGoogle;
  static Type<C> type = Type<C>("AuthGoogle", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_AccessToken, &C::put_AccessToken>("AccessToken")
                            .property<&C::get_EmailAddress, &C::put_EmailAddress>("EmailAddress")
                            .property<&C::get_ExpireNumSeconds, &C::put_ExpireNumSeconds>("ExpireNumSeconds")
                            .property<&C::get_Iat, &C::put_Iat>("Iat")
                            .property<&C::get_JsonKey, &C::put_JsonKey>("JsonKey")
                            .property<&C::get_NumSecondsRemaining>("NumSecondsRemaining")
                            .property<&C::get_Scope, &C::put_Scope>("Scope")
                            .property<&C::get_SubEmailAddress, &C::put_SubEmailAddress>("SubEmailAddress")
                            .property<&C::get_Valid>("Valid")
                            .method<&C::GetP12>("GetP12")
                            .method<&C::LoadTaskCaller>("LoadTaskCaller")
                            .method<&C::ObtainAccessToken>("ObtainAccessToken")
                            .method<&C::SetP12>("SetP12");
  return type.object();
}

PyTypeObject* pyTypeAuthUtil() {
  using C = ClsAuthUtil;
  static Type<C> type = Type<C>("AuthUtil", &C::createNewCls)
                            .logMembers()
                            .method<&C::WalmartSignature, TextResult>("WalmartSignature");
  return type.object();
}

PyTypeObject* pyTypeOAuth1() {
  using C = ClsOAuth1;
  static Type<C> type = Type<C>("OAuth1", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_AuthorizationHeader>("AuthorizationHeader")
                            .property<&C::get_BaseString>("BaseString")
                            .property<&C::get_ConsumerKey, &C::put_ConsumerKey>("ConsumerKey")
                            .property<&C::get_ConsumerSecret, &C::put_ConsumerSecret>("ConsumerSecret")
                            .property<&C::get_EncodedSignature>("EncodedSignature")
                            .property<&C::get_GeneratedUrl>("GeneratedUrl")
                            .property<&C::get_HmacKey>("HmacKey")
                            .property<&C::get_Nonce, &C::put_Nonce>("Nonce")
                            .property<&C::get_OauthMethod, &C::put_OauthMethod>("OauthMethod")
                            .property<&C::get_OauthUrl, &C::put_OauthUrl>("OauthUrl")
                            .property<&C::get_OauthVersion, &C::put_OauthVersion>("OauthVersion")
                            .property<&C::get_QueryString>("QueryString")
                            .property<&C::get_Realm, &C::put_Realm>("Realm")
                            .property<&C::get_Signature>("Signature")
                            .property<&C::get_SignatureMethod, &C::put_SignatureMethod>("SignatureMethod")
                            .property<&C::get_Timestamp, &C::put_Timestamp>("Timestamp")
                            .property<&C::get_Token, &C::put_Token>("Token")
                            .property<&C::get_TokenSecret, &C::put_TokenSecret>("TokenSecret")
                            .method<&C::AddParam>("AddParam")
                            .method<&C::GenNonce>("GenNonce")
                            .method<&C::GenTimestamp>("GenTimestamp")
                            .method<&C::Generate>("Generate")
                            .method<&C::RemoveParam>("RemoveParam")
                            .method<&C::SetRsaKey>("SetRsaKey");
  return type.object();
}

PyTypeObject* pyTypeOAuth2() {
  using C = ClsOAuth2;
  static Type<C> type =
      Type<C>("OAuth2", &C::createNewCls)
          .logMembers()
          .property<&C::get_AccessToken, &C::put_AccessToken>("AccessToken")
          .property<&C::get_AccessTokenResponse>("AccessTokenResponse")
          .property<&C::get_AppCallbackUrl, &C::put_AppCallbackUrl>("AppCallbackUrl")
          .property<&C::get_AuthFlowState>("AuthFlowState")
          .property<&C::get_AuthorizationEndpoint, &C::put_AuthorizationEndpoint>("AuthorizationEndpoint")
          .property<&C::get_ClientId, &C::put_ClientId>("ClientId")
          .property<&C::get_ClientSecret, &C::put_ClientSecret>("ClientSecret")
          .property<&C::get_CodeChallenge, &C::put_CodeChallenge>("CodeChallenge")
          .property<&C::get_CodeChallengeMethod, &C::put_CodeChallengeMethod>("CodeChallengeMethod")
          .property<&C::get_FailureInfo>("FailureInfo")
          .property<&C::get_IncludeNonce, &C::put_IncludeNonce>("IncludeNonce")
          .property<&C::get_ListenPort, &C::put_ListenPort>("ListenPort")
          .property<&C::get_ListenPortRangeEnd, &C::put_ListenPortRangeEnd>("ListenPortRangeEnd")
          .property<&C::get_LocalHost, &C::put_LocalHost>("LocalHost")
          .property<&C::get_NonceLength, &C::put_NonceLength>("NonceLength")
          .property<&C::get_RedirectAllowHtml, &C::put_RedirectAllowHtml>("RedirectAllowHtml")
          .property<&C::get_RedirectDenyHtml, &C::put_RedirectDenyHtml>("RedirectDenyHtml")
          .property<&C::get_RefreshToken, &C::put_RefreshToken>("RefreshToken")
          .property<&C::get_Resource, &C::put_Resource>("Resource")
          .property<&C::get_ResponseMode, &C::put_ResponseMode>("ResponseMode")
          .property<&C::get_ResponseType, &C::put_ResponseType>("ResponseType")
          .property<&C::get_Scope, &C::put_Scope>("Scope")
          .property<&C::get_TokenEndpoint, &C::put_TokenEndpoint>("TokenEndpoint")
          .property<&C::get_TokenType, &C::put_TokenType>("TokenType")
          .property<&C::get_UseBasicAuth, &C::put_UseBasicAuth>("UseBasicAuth")
          .method<&C::Cancel>("Cancel")
          .method<&C::GetRedirectRequestParam, TextResult>("GetRedirectRequestParam")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::Monitor>("Monitor")
          .method<&C::RefreshAccessToken>("RefreshAccessToken")
          .method<&C::SetRefreshHeader>("SetRefreshHeader")
          .method<&ClsBase::SleepMs>("SleepMs")
          .method<&C::StartAuth, TextResult>("StartAuth")
          .method<&C::UseConnection>("UseConnection");
  return type.object();
}

}  // namespace varnok::py
