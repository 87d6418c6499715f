// The Python type Gzip.
#include "compress/cls_gzip.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "text/cls_date_time.h"

namespace varnok::py {

// Builds the Python type Gzip over ClsGzip and returns its type object. The chained calls run
// once, in the initializer of a local static, and bind each Python name to a member function given
// as a template argument. A member that is renamed or removed in ClsGzip therefore stops this code
// from compiling, while a wrong quoted name would only show up in Python.
PyTypeObject* pyTypeGzip() {
  using C = ClsGzip;
  // AbortCurrent and HeartbeatMs are bound through ClsBase and registered with atomicProperty; the
  // properties that belong to ClsGzip itself use property. The tags must match the native result:
  // Encode is tagged TextResult and Decode BytesResult, and UncompressFileToMem and
  // UncompressFileToString differ in just this way.
  static Type<C> type =
      Type<C>("Gzip", &C::createNewCls)
          .logMembers()
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&C::get_Comment, &C::put_Comment>("Comment")
          .property<&C::get_CompressionLevel, &C::put_CompressionLevel>("CompressionLevel")
          .property<&C::get_ExtraData, &C::put_ExtraData>("ExtraData")
          .property<&C::get_Filename, &C::put_Filename>("Filename")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_LastModStr, &C::put_LastModStr>("LastModStr")
          .property<&C::get_UseCurrentDate, &C::put_UseCurrentDate>("UseCurrentDate")
          .method<&C::CompressBd>("CompressBd")
          .method<&C::CompressFile>("CompressFile")
          .method<&C::CompressFile2>("CompressFile2")
          .method<&C::CompressFileToMem, BytesResult>("CompressFileToMem")
          .method<&C::CompressMemToFile>("CompressMemToFile")
          .method<&C::CompressMemory, BytesResult>("CompressMemory")
          .method<&C::CompressString, BytesResult>("CompressString")
          .method<&C::CompressStringENC, TextResult>("CompressStringENC")
          .method<&C::CompressStringToFile>("CompressStringToFile")
          .method<&C::Decode, BytesResult>("Decode")
          .method<&C::DeflateStringENC, TextResult>("DeflateStringENC")
          .method<&C::Encode, TextResult>("Encode")
          .method<&C::ExamineFile>("ExamineFile")
          .method<&C::ExamineMemory>("ExamineMemory")
          .method<&C::GetDt>("GetDt")
          .method<&C::InflateStringENC, TextResult>("InflateStringENC")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::ReadFile, BytesResult>("ReadFile")
          .method<&C::SetDt>("SetDt")
          .method<&C::UnTarGz>("UnTarGz")
          .method<&C::UncompressBd>("UncompressBd")
          .method<&C::UncompressFile>("UncompressFile")
          .method<&C::UncompressFileToMem, BytesResult>("UncompressFileToMem")
          .method<&C::UncompressFileToString, TextResult>("UncompressFileToString")
          .method<&C::UncompressMemToFile>("UncompressMemToFile")
          .method<&C::UncompressMemory, BytesResult>("UncompressMemory")
          .method<&C::UncompressString, TextResult>("UncompressString")
          .method<&C::UncompressStringENC, TextResult>("UncompressStringENC")
          .method<&C::WriteFile>("WriteFile")
          .method<&C::XfdlToXml, TextResult>("XfdlToXml");
  // Initialization of a local static is thread-safe in C++, so two first calls at once still build
  // one type.
  return type.object();
}

}  // namespace varnok::py
