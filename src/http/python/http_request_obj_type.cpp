// The Python type HttpRequest.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "http/cls_http_request_obj.h"

namespace varnok::py {

PyTypeObject* pyTypeHttpRequest() {
  using C = ClsHttpRequest;
  static Type<C> type =
      Type<C>("HttpRequest", &C::createNewCls)
          .logMembers()
          .method<&C::AddBdForUpload>("AddBdForUpload")
          .method<&C::AddBytesForUpload>("AddBytesForUpload")
          .method<&C::AddBytesForUpload2>("AddBytesForUpload2")
          .method<&C::AddFileForUpload>("AddFileForUpload")
          .method<&C::AddFileForUpload2>("AddFileForUpload2")
          .method<&C::AddHeader>("AddHeader")
          .method<&C::AddMwsSignature>("AddMwsSignature")
          .method<&C::AddParam>("AddParam")
          .method<&C::AddStringForUpload>("AddStringForUpload")
          .method<&C::AddStringForUpload2>("AddStringForUpload2")
          .method<&C::AddSubHeader>("AddSubHeader")
          .method<&C::GenerateRequestFile>("GenerateRequestFile")
          .method<&C::GenerateRequestText, TextResult>("GenerateRequestText")
          .method<&C::GetHeaderField, TextResult>("GetHeaderField")
          .method<&C::GetHeaderName, TextResult>("GetHeaderName")
          .method<&C::GetHeaderValue, TextResult>("GetHeaderValue")
          .method<&C::GetParam, TextResult>("GetParam")
          .method<&C::GetParamName, TextResult>("GetParamName")
          .method<&C::GetParamValue, TextResult>("GetParamValue")
          .method<&C::GetUrlEncodedParams, TextResult>("GetUrlEncodedParams")
          .method<&C::LoadBodyFromBd>("LoadBodyFromBd")
          .method<&C::LoadBodyFromBytes>("LoadBodyFromBytes")
          .method<&C::LoadBodyFromFile>("LoadBodyFromFile")
          .method<&C::LoadBodyFromSb>("LoadBodyFromSb")
          .method<&C::LoadBodyFromString>("LoadBodyFromString")
          .method<&C::RemoveAllParams>("RemoveAllParams")
          .method<&C::RemoveHeader>("RemoveHeader")
          .method<&C::RemoveParam>("RemoveParam")
          .method<&C::SetFromUrl>("SetFromUrl")
          .method<&C::StreamBodyFromFile>("StreamBodyFromFile")
          .method<&C::StreamChunkFromFile>("StreamChunkFromFile")
          .method<&C::UseGet>("UseGet")
          .method<&C::UseHead>("UseHead")
          .method<&C::UsePost>("UsePost")
          .method<&C::UsePostMultipartForm>("UsePostMultipartForm")
          .method<&C::UsePut>("UsePut")
          .method<&C::UseUpload>("UseUpload")
          .method<&C::UseUploadPut>("UseUploadPut")
          .method<&C::UseXmlHttp>("UseXmlHttp")
          .property<&C::get_Boundary, &C::put_Boundary>("Boundary")
          .property<&C::get_Charset, &C::put_Charset>("Charset")
          .property<&C::get_ContentType, &C::put_ContentType>("ContentType")
          .property<&C::get_EntireHeader, &C::put_EntireHeader>("EntireHeader")
          .property<&C::get_HttpVerb, &C::put_HttpVerb>("HttpVerb")
          .property<&C::get_HttpVersion, &C::put_HttpVersion>("HttpVersion")
          .property<&C::get_NumHeaderFields>("NumHeaderFields")
          .property<&C::get_NumParams>("NumParams")
          .property<&C::get_Path, &C::put_Path>("Path")
          .property<&C::get_SendCharset, &C::put_SendCharset>("SendCharset");
  return type.object();
}

}  // namespace varnok::py
