// The Python type UnixCompress.
#include "compress/cls_unix_compress.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"

namespace varnok::py {

// Builds the Python type UnixCompress over ClsUnixCompress and returns its type object, which is
// set up on the first call and reused afterwards.
PyTypeObject* pyTypeUnixCompress() {
  using C = ClsUnixCompress;
  // Compressing gives bytes even for string input, so CompressString is tagged BytesResult; of the
  // reverse calls, UncompressString and UncompressFileToString are tagged TextResult. Forms that
  // write to a file carry no tag.
  static Type<C> type =
      Type<C>("UnixCompress", &C::createNewCls)
          .logMembers()
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .method<&C::CompressFile>("CompressFile")
          .method<&C::CompressFileToMem, BytesResult>("CompressFileToMem")
          .method<&C::CompressMemToFile>("CompressMemToFile")
          .method<&C::CompressMemory, BytesResult>("CompressMemory")
          .method<&C::CompressString, BytesResult>("CompressString")
          .method<&C::CompressStringToFile>("CompressStringToFile")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::UnTarZ>("UnTarZ")
          .method<&C::UncompressFile>("UncompressFile")
          .method<&C::UncompressFileToMem, BytesResult>("UncompressFileToMem")
          .method<&C::UncompressFileToString, TextResult>("UncompressFileToString")
          .method<&C::UncompressMemToFile>("UncompressMemToFile")
          .method<&C::UncompressMemory, BytesResult>("UncompressMemory")
          .method<&C::UncompressString, TextResult>("UncompressString");
  // Later calls skip the chain above and come straight here.
  return type.object();
}

}  // namespace varnok::py
