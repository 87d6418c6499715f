// The Python type Bz2.
#include "compress/cls_bz2.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"

namespace varnok::py {

// Describes the native class ClsBz2 to Python as the type Bz2 and returns its type object. The
// description is built on the first call and shared by later ones.
PyTypeObject* pyTypeBz2() {
  using C = ClsBz2;
  // Calls that hand back data carry the BytesResult tag; the file-to-file and memory-to-file forms
  // go without one.
  static Type<C> type =
      Type<C>("Bz2", &C::createNewCls)
          .logMembers()
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .method<&C::CompressFile>("CompressFile")
          .method<&C::CompressFileToMem, BytesResult>("CompressFileToMem")
          .method<&C::CompressMemToFile>("CompressMemToFile")
          .method<&C::CompressMemory, BytesResult>("CompressMemory")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::UncompressFile>("UncompressFile")
          .method<&C::UncompressFileToMem, BytesResult>("UncompressFileToMem")
          .method<&C::UncompressMemToFile>("UncompressMemToFile")
          .method<&C::UncompressMemory, BytesResult>("UncompressMemory");
  // Every call returns from the same static object.
  return type.object();
}

}  // namespace varnok::py
