// The Python types HtmlToXml and HtmlToText.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "xml/cls_html_to_text.h"
#include "xml/cls_html_to_xml.h"

namespace varnok::py {

// The function-local static is built on the first call and then reused, so callers get one and the
// same type object. C++ makes other threads wait while that first build runs.
PyTypeObject* pyTypeHtmlToXml() {
  using C = ClsHtmlToXml;
  // The member pointers are template arguments, so renaming a getter, setter or method in the C++
  // class stops the build here. The strings beside them are not checked and must be kept in step
  // by hand. ReadFile carries BytesResult while ReadFileToString carries TextResult, so the two
  // readers are registered with different result kinds.
  static Type<C> type = Type<C>("HtmlToXml", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_DropCustomTags, &C::put_DropCustomTags>("DropCustomTags")
                            .property<&C::get_Html, &C::put_Html>("Html")
                            .property<&C::get_Nbsp, &C::put_Nbsp>("Nbsp")
                            .property<&C::get_XmlCharset, &C::put_XmlCharset>("XmlCharset")
                            .method<&C::ConvertFile>("ConvertFile")
                            .method<&C::DropTagType>("DropTagType")
                            .method<&C::DropTextFormattingTags>("DropTextFormattingTags")
                            .method<&C::ReadFile, BytesResult>("ReadFile")
                            .method<&C::ReadFileToString, TextResult>("ReadFileToString")
                            .method<&C::SetHtmlBd>("SetHtmlBd")
                            .method<&C::SetHtmlBytes>("SetHtmlBytes")
                            .method<&C::SetHtmlFromFile>("SetHtmlFromFile")
                            .method<&C::ToXml, TextResult>("ToXml")
                            .method<&C::ToXmlSb>("ToXmlSb")
                            .method<&C::UndropTagType>("UndropTagType")
                            .method<&C::UndropTextFormattingTags>("UndropTextFormattingTags")
                            .method<&C::WriteFile>("WriteFile")
                            .method<&C::WriteStringToFile>("WriteStringToFile");
  return type.object();
}

// Follows the same once-only pattern with its own static, so either type can be set up without the
// other.
PyTypeObject* pyTypeHtmlToText() {
  using C = ClsHtmlToText;
  // ReadFileToString and ToText name TextResult explicitly; WriteStringToFile names no result kind
  // and takes the default.
  static Type<C> type = Type<C>("HtmlToText", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_DecodeHtmlEntities, &C::put_DecodeHtmlEntities>("DecodeHtmlEntities")
                            .property<&C::get_RightMargin, &C::put_RightMargin>("RightMargin")
                            .property<&C::get_SuppressLinks, &C::put_SuppressLinks>("SuppressLinks")
                            .method<&C::ReadFileToString, TextResult>("ReadFileToString")
                            .method<&C::ToText, TextResult>("ToText")
                            .method<&C::WriteStringToFile>("WriteStringToFile");
  return type.object();
}

}  // namespace varnok::py
