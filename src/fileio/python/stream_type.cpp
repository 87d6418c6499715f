// The Python type Stream.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"

namespace varnok::py {

PyTypeObject* pyTypeStream() {
  using C = ClsStream;
  static Type<C> type =
      Type<C>("Stream", &C::createNewCls)
          .logMembers()
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&C::get_CanRead>("CanRead")
          .property<&C::get_CanWrite>("CanWrite")
          .property<&C::get_DataAvailable>("DataAvailable")
          .property<&C::get_DefaultChunkSize, &C::put_DefaultChunkSize>("DefaultChunkSize")
          .property<&C::get_EndOfStream>("EndOfStream")
          .property<&C::get_IsWriteClosed>("IsWriteClosed")
          .property<&C::get_Length, &C::put_Length>("Length")
          .property<&C::get_Length32, &C::put_Length32>("Length32")
          .property<&C::get_NumReceived>("NumReceived")
          .property<&C::get_NumSent>("NumSent")
          .property<&C::get_ReadFailReason>("ReadFailReason")
          .property<&C::get_ReadTimeoutMs, &C::put_ReadTimeoutMs>("ReadTimeoutMs")
          .property<&C::get_SinkFile, &C::put_SinkFile>("SinkFile")
          .property<&C::get_SinkFileAppend, &C::put_SinkFileAppend>("SinkFileAppend")
          .property<&C::get_SourceFile, &C::put_SourceFile>("SourceFile")
          .property<&C::get_SourceFilePart, &C::put_SourceFilePart>("SourceFilePart")
          .property<&C::get_SourceFilePartSize, &C::put_SourceFilePartSize>("SourceFilePartSize")
          .property<&C::get_StringBom, &C::put_StringBom>("StringBom")
          .property<&C::get_StringCharset, &C::put_StringCharset>("StringCharset")
          .property<&C::get_WriteFailReason>("WriteFailReason")
          .property<&C::get_WriteTimeoutMs, &C::put_WriteTimeoutMs>("WriteTimeoutMs")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::ReadBd>("ReadBd")
          .method<&C::ReadBytes, BytesResult>("ReadBytes")
          .method<&C::ReadBytesENC, TextResult>("ReadBytesENC")
          .method<&C::ReadNBytes, BytesResult>("ReadNBytes")
          .method<&C::ReadNBytesENC, TextResult>("ReadNBytesENC")
          .method<&C::ReadSb>("ReadSb")
          .method<&C::ReadString, TextResult>("ReadString")
          .method<&C::ReadToCRLF, TextResult>("ReadToCRLF")
          .method<&C::ReadUntilMatch, TextResult>("ReadUntilMatch")
          .method<&C::Reset>("Reset")
          .method<&C::RunStream>("RunStream")
          .method<&C::SetSinkStream>("SetSinkStream")
          .method<&C::SetSourceBytes>("SetSourceBytes")
          .method<&C::SetSourceStream>("SetSourceStream")
          .method<&C::SetSourceString>("SetSourceString")
          .method<&C::WriteBd>("WriteBd")
          .method<&C::WriteByte>("WriteByte")
          .method<&C::WriteBytes>("WriteBytes")
          .method<&C::WriteBytesENC>("WriteBytesENC")
          .method<&C::WriteClose>("WriteClose")
          .method<&C::WriteSb>("WriteSb")
          .method<&C::WriteString>("WriteString");
  return type.object();
}

}  // namespace varnok::py
