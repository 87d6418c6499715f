// The Python type HttpResponse.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "http/cls_http_response_obj.h"

namespace varnok::py {

PyTypeObject* pyTypeHttpResponse() {
  using C = ClsHttpResponse;
  static Type<C> type =
      Type<C>("HttpResponse", &C::createNewCls)
          .logMembers()
          .method<&C::GetBodyBd>("GetBodyBd")
          .method<&C::GetBodySb>("GetBodySb")
          .method<&C::GetCookieDomain, TextResult>("GetCookieDomain")
          .method<&C::GetCookieExpiresStr, TextResult>("GetCookieExpiresStr")
          .method<&C::GetCookieName, TextResult>("GetCookieName")
          .method<&C::GetCookiePath, TextResult>("GetCookiePath")
          .method<&C::GetCookieValue, TextResult>("GetCookieValue")
          .method<&C::GetHeaderField, TextResult>("GetHeaderField")
          .method<&C::GetHeaderFieldAttr, TextResult>("GetHeaderFieldAttr")
          .method<&C::GetHeaderName, TextResult>("GetHeaderName")
          .method<&C::GetHeaderValue, TextResult>("GetHeaderValue")
          .method<&C::LoadTaskResult>("LoadTaskResult")
          .method<&C::SaveBodyBinary>("SaveBodyBinary")
          .method<&C::SaveBodyText>("SaveBodyText")
          .method<&C::UrlEncParamValue, TextResult>("UrlEncParamValue")
          .property<&C::get_Body>("Body")
          .property<&C::get_BodyQP>("BodyQP")
          .property<&C::get_BodyStr>("BodyStr")
          .property<&C::get_Charset>("Charset")
          .property<&C::get_ContentLength>("ContentLength")
          .property<&C::get_DateStr>("DateStr")
          .property<&C::get_Domain>("Domain")
          .property<&C::get_FinalRedirectUrl>("FinalRedirectUrl")
          .property<&C::get_FullMime>("FullMime")
          .property<&C::get_Header>("Header")
          .property<&C::get_NumCookies>("NumCookies")
          .property<&C::get_NumHeaderFields>("NumHeaderFields")
          .property<&C::get_StatusCode>("StatusCode")
          .property<&C::get_StatusLine>("StatusLine")
          .property<&C::get_StatusText>("StatusText");
  return type.object();
}

}  // namespace varnok::py
