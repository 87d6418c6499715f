// The Python type BinData (no logging members).
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"

namespace varnok::py {

PyTypeObject* pyTypeBinData() {
  using C = ClsBinData;
  static Type<C> type = Type<C>("BinData", &C::createNewCls)
                            .property<&C::get_NumBytes>("NumBytes")
                            .method<&C::AppendBd>("AppendBd")
                            .method<&C::AppendBinary>("AppendBinary")
                            .method<&C::AppendBom>("AppendBom")
                            .method<&C::AppendByte>("AppendByte")
                            .method<&C::AppendEncoded>("AppendEncoded")
                            .method<&C::AppendEncodedSb>("AppendEncodedSb")
                            .method<&C::AppendInt2>("AppendInt2")
                            .method<&C::AppendInt4>("AppendInt4")
                            .method<&C::AppendPadded>("AppendPadded")
                            .method<&C::AppendSb>("AppendSb")
                            .method<&C::AppendString>("AppendString")
                            .method<&C::Clear>("Clear")
                            .method<&C::ContentsEqual, BoolTest>("ContentsEqual")
                            .method<&C::GetBinary, BytesResult>("GetBinary")
                            .method<&C::GetBinaryChunk, BytesResult>("GetBinaryChunk")
                            .method<&C::GetEncoded, TextResult>("GetEncoded")
                            .method<&C::GetEncodedChunk, TextResult>("GetEncodedChunk")
                            .method<&C::GetEncodedSb>("GetEncodedSb")
                            .method<&C::GetString, TextResult>("GetString")
                            .method<&C::LoadBinary>("LoadBinary")
                            .method<&C::LoadEncoded>("LoadEncoded")
                            .method<&C::LoadFile>("LoadFile")
                            .method<&C::RemoveChunk, BoolTest>("RemoveChunk")
                            .method<&C::SecureClear>("SecureClear")
                            .method<&C::WriteFile>("WriteFile");
  return type.object();
}

}  // namespace varnok::py
