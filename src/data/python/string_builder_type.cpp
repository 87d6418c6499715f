// The Python type StringBuilder (no logging members).
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"

namespace varnok::py {

// Gives the Python type of ClsStringBuilder, built on the first call and held by a local static.
// GetEncoded stays with the frame's wrapper here, with no shortcut put in its place as for
// BinData, and it takes two inputs, the encoding and the charset, where BinData's takes the
// encoding alone.
PyTypeObject* pyTypeStringBuilder() {
  using C = ClsStringBuilder;
  // The tags follow the C++ signatures. GetDecoded writes to a DataBuffer as its last parameter
  // and carries BytesResult; GetEncoded writes to an XString and carries TextResult. Decode,
  // Encode and AppendEncoded have no output parameter: they change the builder's own text, and
  // their bool says whether that worked. So for the text "Hi", GetEncoded with base64 and utf-8
  // yields "SGk=" and leaves the text alone, while Encode turns the text itself into "SGk=".
  // IntValue can be set; IsBase64 and Length have a getter only.
  static Type<C> type = Type<C>("StringBuilder", &C::createNewCls)
                            .property<&C::get_IntValue, &C::put_IntValue>("IntValue")
                            .property<&C::get_IsBase64>("IsBase64")
                            .property<&C::get_Length>("Length")
                            .method<&C::Append>("Append")
                            .method<&C::AppendBd>("AppendBd")
                            .method<&C::AppendEncoded>("AppendEncoded")
                            .method<&C::AppendInt>("AppendInt")
                            .method<&C::AppendInt64>("AppendInt64")
                            .method<&C::AppendLine>("AppendLine")
                            .method<&C::AppendSb>("AppendSb")
                            .method<&C::Clear>("Clear")
                            .method<&C::Contains, BoolTest>("Contains")
                            .method<&C::ContainsWord, BoolTest>("ContainsWord")
                            .method<&C::ContentsEqual, BoolTest>("ContentsEqual")
                            .method<&C::ContentsEqualSb, BoolTest>("ContentsEqualSb")
                            .method<&C::Decode>("Decode")
                            .method<&C::Encode>("Encode")
                            .method<&C::EndsWith, BoolTest>("EndsWith")
                            .method<&C::EntityDecode>("EntityDecode")
                            .method<&C::GetAfterBetween, TextResult>("GetAfterBetween")
                            .method<&C::GetAfterFinal, TextResult>("GetAfterFinal")
                            .method<&C::GetAsString, TextResult>("GetAsString")
                            .method<&C::GetBefore, TextResult>("GetBefore")
                            .method<&C::GetBetween, TextResult>("GetBetween")
                            .method<&C::GetDecoded, BytesResult>("GetDecoded")
                            .method<&C::GetEncoded, TextResult>("GetEncoded")
                            .method<&C::GetNth, TextResult>("GetNth")
                            .method<&C::LastNLines, TextResult>("LastNLines")
                            .method<&C::LoadFile>("LoadFile")
                            .method<&C::Obfuscate>("Obfuscate")
                            .method<&C::Prepend>("Prepend")
                            .method<&C::PunyDecode>("PunyDecode")
                            .method<&C::PunyEncode>("PunyEncode")
                            .method<&C::RemoveAfterFinal>("RemoveAfterFinal")
                            .method<&C::RemoveBefore>("RemoveBefore")
                            .method<&C::Replace>("Replace")
                            .method<&C::ReplaceAfterFinal>("ReplaceAfterFinal")
                            .method<&C::ReplaceAllBetween>("ReplaceAllBetween")
                            .method<&C::ReplaceBetween>("ReplaceBetween")
                            .method<&C::ReplaceFirst>("ReplaceFirst")
                            .method<&C::ReplaceI>("ReplaceI")
                            .method<&C::ReplaceNoCase>("ReplaceNoCase")
                            .method<&C::ReplaceWord>("ReplaceWord")
                            .method<&C::SecureClear>("SecureClear")
                            .method<&C::SetNth>("SetNth")
                            .method<&C::SetString>("SetString")
                            .method<&C::StartsWith, BoolTest>("StartsWith")
                            .method<&C::ToCRLF>("ToCRLF")
                            .method<&C::ToLF>("ToLF")
                            .method<&C::ToLowercase>("ToLowercase")
                            .method<&C::ToUppercase>("ToUppercase")
                            .method<&C::Trim>("Trim")
                            .method<&C::TrimInsideSpaces>("TrimInsideSpaces")
                            .method<&C::Unobfuscate>("Unobfuscate")
                            .method<&C::WriteFile>("WriteFile")
                            .method<&C::WriteFileIfModified>("WriteFileIfModified");
  // GetDecoded appends to the buffer it is given, so the result that Python sees is exact only if
  // the frame hands it an empty one.
  return type.object();
}

}  // namespace varnok::py
