// The Python type Http.
#include "certs/cls_cert.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_hashtable.h"
#include "data/cls_json_object.h"
#include "data/cls_secure_string.h"
#include "data/cls_string_array.h"
#include "data/cls_string_builder.h"
#include "http/cls_http.h"
#include "http/cls_http_request_obj.h"
#include "http/cls_http_response_obj.h"
#include "pubkey/cls_private_key.h"
#include "text/cls_date_time.h"

namespace varnok::py {

namespace {

// Members whose engine takes ClsBase* (its layer cannot name the class): the
// frame checks the argument's Python type here, and the stub names it.
bool createOcspRequest(ClsHttp* h, ClsJsonObject* requestDetails, ClsBinData* ocspRequest) {
  return h->CreateOcspRequest(requestDetails, ocspRequest);
}
bool createTimestampRequest(ClsHttp* h, XString& hashAlg, XString& hashVal, XString& reqPolicyOid,
                            bool addNonce, bool requestTsaCert, ClsBinData* timestampToken) {
  return h->CreateTimestampRequest(hashAlg, hashVal, reqPolicyOid, addNonce, requestTsaCert,
                                   timestampToken);
}
int parseOcspReply(ClsHttp* h, ClsBinData* ocspReply, ClsJsonObject* replyData) {
  return h->ParseOcspReply(ocspReply, replyData);
}
int verifyTimestampReply(ClsHttp* h, ClsBinData* timestampReply, ClsCert* tsaCert) {
  return h->VerifyTimestampReply(timestampReply, tsaCert);
}
ClsHttpResponse* s3DeleteMultipleObjects(ClsHttp* h, XString& bucketName,
                                         ClsStringArray* objectNames) {
  return h->S3_DeleteMultipleObjects(bucketName, objectNames);
}
bool s3DownloadBd(ClsHttp* h, XString& bucketName, XString& objectName, ClsBinData* bd) {
  return h->S3_DownloadBd(bucketName, objectName, bd);
}
bool s3GenerateUrl(ClsHttp* h, XString& bucketName, XString& path, ClsDateTime* expire,
                   XString& out) {
  return h->S3_GenerateUrl(bucketName, path, expire, out);
}
bool s3UploadBd(ClsHttp* h, ClsBinData* bd, XString& contentType, XString& bucketName,
                XString& objectName) {
  return h->S3_UploadBd(bd, contentType, bucketName, objectName);
}
}  // namespace

PyTypeObject* pyTypeHttp() {
  using C = ClsHttp;
  static Type<C> type =
      Type<C>("Http", &C::createNewCls)
          .logMembers()
          .method<&ClsBase::LastJsonData>("LastJsonData")
          .method<&ClsBase::SleepMs>("SleepMs")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          // methods of this build
          .method<&C::AddCacheRoot>("AddCacheRoot")
          .method<&C::ClearHeaders>("ClearHeaders")
          .method<&C::ClearInMemoryCookies>("ClearInMemoryCookies")
          .method<&C::ClearUrlVars>("ClearUrlVars")
          .method<&C::CloseAllConnections>("CloseAllConnections")
          .method<&C::DnsCacheClear>("DnsCacheClear")
          .method<&C::Download>("Download")
          .method<&C::DownloadAppend>("DownloadAppend")
          .method<&C::DownloadBd>("DownloadBd")
          .method<&C::DownloadHash, TextResult>("DownloadHash")
          .method<&C::DownloadSb>("DownloadSb")
          .method<&C::ExtractMetaRefreshUrl, TextResult>("ExtractMetaRefreshUrl")
          .method<&C::GenTimeStamp, TextResult>("GenTimeStamp")
          .method<&C::GetCacheRoot, TextResult>("GetCacheRoot")
          .method<&C::GetCookieXml, TextResult>("GetCookieXml")
          .method<&C::GetDomain, TextResult>("GetDomain")
          .method<&C::GetRequestHeader, TextResult>("GetRequestHeader")
          .method<&C::GetUrlPath, TextResult>("GetUrlPath")
          .method<&C::HasRequestHeader, BoolTest>("HasRequestHeader")
          .method<&C::QuickDeleteStr, TextResult>("QuickDeleteStr")
          .method<&C::QuickGet, BytesResult>("QuickGet")
          .method<&C::QuickGetBd>("QuickGetBd")
          .method<&C::QuickGetSb>("QuickGetSb")
          .method<&C::QuickGetStr, TextResult>("QuickGetStr")
          .method<&C::QuickPutStr, TextResult>("QuickPutStr")
          .method<&C::RemoveRequestHeader>("RemoveRequestHeader")
          .method<&C::RenderGet, TextResult>("RenderGet")
          .method<&C::ResumeDownload>("ResumeDownload")
          .method<&C::ResumeDownloadBd>("ResumeDownloadBd")
          .method<&C::SetCookieXml>("SetCookieXml")
          .method<&C::SetPassword>("SetPassword")
          .method<&C::SetRequestHeader>("SetRequestHeader")
          .method<&C::SetSecurePassword>("SetSecurePassword")
          .method<&C::SetSslCertRequirement>("SetSslCertRequirement")
          .method<&C::SetUrlVar>("SetUrlVar")
          .method<&C::UrlDecode, TextResult>("UrlDecode")
          .method<&C::UrlEncode, TextResult>("UrlEncode")
          // members that wait for the next steps of the HTTP client
          .method<&createOcspRequest>("CreateOcspRequest")
          .method<&createTimestampRequest>("CreateTimestampRequest")
          .method<&C::G_SvcOauthAccessToken, TextResult>("G_SvcOauthAccessToken")
          .method<&C::G_SvcOauthAccessToken2, TextResult>("G_SvcOauthAccessToken2")
          .method<&C::GetHead>("GetHead")
          .method<&C::GetServerSslCert>("GetServerSslCert")
          .method<&C::OcspCheck>("OcspCheck")
          .method<&parseOcspReply>("ParseOcspReply")
          .method<&C::PBinary>("PBinary")
          .method<&C::PBinaryBd>("PBinaryBd")
          .method<&C::PFile>("PFile")
          .method<&C::PostBinary, TextResult>("PostBinary")
          .method<&C::PostJson>("PostJson")
          .method<&C::PostJson2>("PostJson2")
          .method<&C::PostJson3>("PostJson3")
          .method<&C::PostUrlEncoded>("PostUrlEncoded")
          .method<&C::PostXml>("PostXml")
          .method<&C::PText>("PText")
          .method<&C::PTextSb>("PTextSb")
          .method<&C::PutBinary, TextResult>("PutBinary")
          .method<&C::PutText, TextResult>("PutText")
          .method<&C::QuickGetObj>("QuickGetObj")
          .method<&C::QuickRequest>("QuickRequest")
          .method<&C::S3_CreateBucket>("S3_CreateBucket")
          .method<&C::S3_DeleteBucket>("S3_DeleteBucket")
          .method<&s3DeleteMultipleObjects>("S3_DeleteMultipleObjects")
          .method<&C::S3_DeleteObject>("S3_DeleteObject")
          .method<&s3DownloadBd>("S3_DownloadBd")
          .method<&C::S3_DownloadBytes, BytesResult>("S3_DownloadBytes")
          .method<&C::S3_DownloadFile>("S3_DownloadFile")
          .method<&C::S3_DownloadString, TextResult>("S3_DownloadString")
          .method<&C::S3_FileExists, IntStatus>("S3_FileExists")
          .method<&s3GenerateUrl, TextResult>("S3_GenerateUrl")
          .method<&C::S3_GenerateUrlV4, TextResult>("S3_GenerateUrlV4")
          .method<&C::S3_GenPresignedUrl, TextResult>("S3_GenPresignedUrl")
          .method<&C::S3_ListBucketObjects, TextResult>("S3_ListBucketObjects")
          .method<&C::S3_ListBuckets, TextResult>("S3_ListBuckets")
          .method<&s3UploadBd>("S3_UploadBd")
          .method<&C::S3_UploadBytes>("S3_UploadBytes")
          .method<&C::S3_UploadFile>("S3_UploadFile")
          .method<&C::S3_UploadString>("S3_UploadString")
          .method<&C::SetOAuthRsaKey>("SetOAuthRsaKey")
          .method<&C::SetSslClientCert>("SetSslClientCert")
          .method<&C::SetSslClientCertPem>("SetSslClientCertPem")
          .method<&C::SetSslClientCertPfx>("SetSslClientCertPfx")
          .method<&C::SharePointOnlineAuth>("SharePointOnlineAuth")
          .method<&C::SynchronousRequest>("SynchronousRequest")
          .method<&verifyTimestampReply>("VerifyTimestampReply")
          .method<&C::XmlRpc, TextResult>("XmlRpc")
          .method<&C::XmlRpcPut, TextResult>("XmlRpcPut")
          // properties
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&C::get_Accept, &C::put_Accept>("Accept")
          .property<&C::get_AcceptCharset, &C::put_AcceptCharset>("AcceptCharset")
          .property<&C::get_AcceptLanguage, &C::put_AcceptLanguage>("AcceptLanguage")
          .property<&C::get_AllowGzip, &C::put_AllowGzip>("AllowGzip")
          .property<&C::get_AllowHeaderFolding, &C::put_AllowHeaderFolding>("AllowHeaderFolding")
          .property<&C::get_AuthToken, &C::put_AuthToken>("AuthToken")
          .property<&C::get_AutoAddHostHeader, &C::put_AutoAddHostHeader>("AutoAddHostHeader")
          .property<&C::get_AwsAccessKey, &C::put_AwsAccessKey>("AwsAccessKey")
          .property<&C::get_AwsEndpoint, &C::put_AwsEndpoint>("AwsEndpoint")
          .property<&C::get_AwsRegion, &C::put_AwsRegion>("AwsRegion")
          .property<&C::get_AwsSecretKey, &C::put_AwsSecretKey>("AwsSecretKey")
          .property<&C::get_AwsSignatureVersion, &C::put_AwsSignatureVersion>("AwsSignatureVersion")
          .property<&C::get_AwsSubResources, &C::put_AwsSubResources>("AwsSubResources")
          .atomicProperty<&C::get_BandwidthThrottleDown, &C::put_BandwidthThrottleDown, LockedSet>(
              "BandwidthThrottleDown")
          .atomicProperty<&C::get_BandwidthThrottleUp, &C::put_BandwidthThrottleUp, LockedSet>(
              "BandwidthThrottleUp")
          .property<&C::get_BasicAuth, &C::put_BasicAuth>("BasicAuth")
          .property<&C::get_ClientIpAddress, &C::put_ClientIpAddress>("ClientIpAddress")
          .atomicProperty<&C::get_ConnectFailReason>("ConnectFailReason")
          .property<&C::get_Connection, &C::put_Connection>("Connection")
          .atomicProperty<&C::get_ConnectTimeout, &C::put_ConnectTimeout>("ConnectTimeout")
          .property<&C::get_CookieDir, &C::put_CookieDir>("CookieDir")
          .property<&C::get_DefaultFreshPeriod, &C::put_DefaultFreshPeriod>("DefaultFreshPeriod")
          .property<&C::get_DigestAuth, &C::put_DigestAuth>("DigestAuth")
          .property<&C::get_FetchFromCache, &C::put_FetchFromCache>("FetchFromCache")
          .property<&C::get_FinalRedirectUrl>("FinalRedirectUrl")
          .property<&C::get_FollowRedirects, &C::put_FollowRedirects>("FollowRedirects")
          .property<&C::get_FreshnessAlgorithm, &C::put_FreshnessAlgorithm>("FreshnessAlgorithm")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_IgnoreMustRevalidate, &C::put_IgnoreMustRevalidate>(
              "IgnoreMustRevalidate")
          .property<&C::get_IgnoreNoCache, &C::put_IgnoreNoCache>("IgnoreNoCache")
          .property<&C::get_KeepResponseBody, &C::put_KeepResponseBody>("KeepResponseBody")
          .property<&C::get_LastContentType>("LastContentType")
          .property<&C::get_LastHeader>("LastHeader")
          .property<&C::get_LastModDate>("LastModDate")
          .property<&C::get_LastResponseBody>("LastResponseBody")
          .property<&C::get_LastResponseHeader>("LastResponseHeader")
          .property<&C::get_LastStatus>("LastStatus")
          .property<&C::get_LastStatusText>("LastStatusText")
          .property<&C::get_LMFactor, &C::put_LMFactor>("LMFactor")
          .property<&C::get_Login, &C::put_Login>("Login")
          .property<&C::get_LoginDomain, &C::put_LoginDomain>("LoginDomain")
          .property<&C::get_MaxConnections, &C::put_MaxConnections>("MaxConnections")
          .property<&C::get_MaxFreshPeriod, &C::put_MaxFreshPeriod>("MaxFreshPeriod")
          .property<&C::get_MaxResponseSize, &C::put_MaxResponseSize>("MaxResponseSize")
          .property<&C::get_MaxUrlLen, &C::put_MaxUrlLen>("MaxUrlLen")
          .property<&C::get_MimicFireFox, &C::put_MimicFireFox>("MimicFireFox")
          .property<&C::get_MimicIE, &C::put_MimicIE>("MimicIE")
          .property<&C::get_MinFreshPeriod, &C::put_MinFreshPeriod>("MinFreshPeriod")
          .property<&C::get_NegotiateAuth, &C::put_NegotiateAuth>("NegotiateAuth")
          .property<&C::get_NtlmAuth, &C::put_NtlmAuth>("NtlmAuth")
          .property<&C::get_NumCacheLevels, &C::put_NumCacheLevels>("NumCacheLevels")
          .property<&C::get_NumCacheRoots>("NumCacheRoots")
          .property<&C::get_OAuth1, &C::put_OAuth1>("OAuth1")
          .property<&C::get_OAuthCallback, &C::put_OAuthCallback>("OAuthCallback")
          .property<&C::get_OAuthConsumerKey, &C::put_OAuthConsumerKey>("OAuthConsumerKey")
          .property<&C::get_OAuthConsumerSecret, &C::put_OAuthConsumerSecret>("OAuthConsumerSecret")
          .property<&C::get_OAuthRealm, &C::put_OAuthRealm>("OAuthRealm")
          .property<&C::get_OAuthSigMethod, &C::put_OAuthSigMethod>("OAuthSigMethod")
          .property<&C::get_OAuthToken, &C::put_OAuthToken>("OAuthToken")
          .property<&C::get_OAuthTokenSecret, &C::put_OAuthTokenSecret>("OAuthTokenSecret")
          .property<&C::get_OAuthVerifier, &C::put_OAuthVerifier>("OAuthVerifier")
          .property<&C::get_Password, &C::put_Password>("Password")
          .atomicProperty<&ClsBase::get_PercentDoneScale, &ClsBase::put_PercentDoneScale>(
              "PercentDoneScale")
          .atomicProperty<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod>("ProxyAuthMethod")
          .atomicProperty<&C::get_ProxyDirectTls, &C::put_ProxyDirectTls>("ProxyDirectTls")
          .property<&C::get_HttpProxyHostname, &C::put_HttpProxyHostname>("ProxyDomain")
          .property<&C::get_HttpProxyUsername, &C::put_HttpProxyUsername>("ProxyLogin")
          .property<&C::get_ProxyLoginDomain, &C::put_ProxyLoginDomain>("ProxyLoginDomain")
          .property<&C::get_HttpProxyPassword, &C::put_HttpProxyPassword>("ProxyPassword")
          .atomicProperty<&C::get_HttpProxyPort, &C::put_HttpProxyPort>("ProxyPort")
          .property<&C::get_ReadTimeout, &C::put_ReadTimeout>("ReadTimeout")
          .property<&C::get_RedirectVerb, &C::put_RedirectVerb>("RedirectVerb")
          .property<&C::get_Referer, &C::put_Referer>("Referer")
          .property<&C::get_RequiredContentType, &C::put_RequiredContentType>("RequiredContentType")
          .atomicProperty<&C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify>(
              "RequireSslCertVerify")
          .property<&C::get_S3Ssl, &C::put_S3Ssl>("S3Ssl")
          .property<&C::get_SaveCookies, &C::put_SaveCookies>("SaveCookies")
          .property<&C::get_SendBufferSize, &C::put_SendBufferSize>("SendBufferSize")
          .property<&C::get_SendCookies, &C::put_SendCookies>("SendCookies")
          .property<&C::get_SessionLogFilename, &C::put_SessionLogFilename>("SessionLogFilename")
          .property<&C::get_SniHostname, &C::put_SniHostname>("SniHostname")
          .property<&C::get_SocksHostname, &C::put_SocksHostname>("SocksHostname")
          .property<&C::get_SocksPassword, &C::put_SocksPassword>("SocksPassword")
          .atomicProperty<&C::get_SocksPort, &C::put_SocksPort>("SocksPort")
          .property<&C::get_SocksUsername, &C::put_SocksUsername>("SocksUsername")
          .atomicProperty<&C::get_SocksVersion, &C::put_SocksVersion>("SocksVersion")
          .atomicProperty<&C::get_SoRcvBuf, &C::put_SoRcvBuf, LockedSet>("SoRcvBuf")
          .atomicProperty<&C::get_SoSndBuf, &C::put_SoSndBuf, LockedSet>("SoSndBuf")
          .property<&C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers>("SslAllowedCiphers")
          .property<&C::get_SslProtocol, &C::put_SslProtocol>("SslProtocol")
          .property<&C::get_StreamResponseBodyPath, &C::put_StreamResponseBodyPath>(
              "StreamResponseBodyPath")
          .property<&C::get_TlsCipherSuite>("TlsCipherSuite")
          .property<&C::get_TlsPinSet, &C::put_TlsPinSet>("TlsPinSet")
          .property<&C::get_TlsVersion>("TlsVersion")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>("UncommonOptions")
          .property<&C::get_UpdateCache, &C::put_UpdateCache>("UpdateCache")
          .atomicProperty<&C::get_UseIEProxy, &C::put_UseIEProxy>("UseIEProxy")
          .property<&C::get_UserAgent, &C::put_UserAgent>("UserAgent")
          .property<&C::get_WasRedirected>("WasRedirected");
  return type.object();
}

}  // namespace varnok::py
