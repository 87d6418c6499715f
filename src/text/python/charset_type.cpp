// The Python type Charset.
#include "core/python/py_frame.h"
#include "text/cls_charset.h"

namespace varnok::py {

PyTypeObject* pyTypeCharset() {
  using C = ClsCharset;
  static Type<C> type = Type<C>("Charset", &C::createNewCls)
                            .logMembers()
                            .method<&C::CharsetToCodePage>("CharsetToCodePage")
                            .method<&C::CodePageToCharset, TextResult>("CodePageToCharset")
                            .method<&C::ConvertData, BytesResult>("ConvertData")
                            .method<&C::ConvertFile>("ConvertFile")
                            .method<&C::ConvertFileNoPreamble, BoolTest>("ConvertFileNoPreamble")
                            .method<&C::ConvertFromUnicode, BytesResult>("ConvertFromUnicode")
                            .method<&C::ConvertFromUtf16, BytesResult>("ConvertFromUtf16")
                            .method<&C::ConvertHtml, BytesResult>("ConvertHtml")
                            .method<&C::ConvertHtmlFile>("ConvertHtmlFile")
                            .method<&C::ConvertToUnicode, TextResult>("ConvertToUnicode")
                            .method<&C::ConvertToUtf16, BytesResult>("ConvertToUtf16")
                            .method<&C::EntityEncodeDec, TextResult>("EntityEncodeDec")
                            .method<&C::EntityEncodeHex, TextResult>("EntityEncodeHex")
                            .method<&C::GetHtmlCharset, TextResult>("GetHtmlCharset")
                            .method<&C::GetHtmlFileCharset, TextResult>("GetHtmlFileCharset")
                            .method<&C::HtmlDecodeToStr, TextResult>("HtmlDecodeToStr")
                            .method<&C::HtmlEntityDecode, BytesResult>("HtmlEntityDecode")
                            .method<&C::HtmlEntityDecodeFile>("HtmlEntityDecodeFile")
                            .method<&C::LowerCase, TextResult>("LowerCase")
                            .method<&C::ReadFile, BytesResult>("ReadFile")
                            .method<&C::ReadFileToString, TextResult>("ReadFileToString")
                            .method<&C::SetErrorBytes>("SetErrorBytes")
                            .method<&C::SetErrorString>("SetErrorString")
                            .method<&C::UpperCase, TextResult>("UpperCase")
                            .method<&C::UrlDecodeStr, TextResult>("UrlDecodeStr")
                            .method<&C::VerifyData, BoolTest>("VerifyData")
                            .method<&C::VerifyFile, BoolTest>("VerifyFile")
                            .method<&C::WriteFile, BoolTest>("WriteFile")
                            .method<&C::WriteStringToFile>("WriteStringToFile")
                            .property<&C::get_AltToCharset, &C::put_AltToCharset>("AltToCharset")
                            .property<&C::get_ErrorAction, &C::put_ErrorAction>("ErrorAction")
                            .property<&C::get_FromCharset, &C::put_FromCharset>("FromCharset")
                            .property<&C::get_LastInputAsHex>("LastInputAsHex")
                            .property<&C::get_LastInputAsQP>("LastInputAsQP")
                            .property<&C::get_LastOutputAsHex>("LastOutputAsHex")
                            .property<&C::get_LastOutputAsQP>("LastOutputAsQP")
                            .property<&C::get_SaveLast, &C::put_SaveLast>("SaveLast")
                            .property<&C::get_ToCharset, &C::put_ToCharset>("ToCharset");
  return type.object();
}

}  // namespace varnok::py
