// The Python type ZipCrc.
#include "compress/cls_zip_crc.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"

namespace varnok::py {

// Builds the Python type ZipCrc over ClsZipCrc once and returns its type object. Unlike a type
// with settings, it registers methods alone and no properties.
PyTypeObject* pyTypeZipCrc() {
  using C = ClsZipCrc;
  // ToHex is the one entry with a result tag, since it hands back text; the other methods use the
  // default conversion.
  static Type<C> type = Type<C>("ZipCrc", &C::createNewCls)
                            .logMembers()
                            .method<&C::BeginStream>("BeginStream")
                            .method<&C::CalculateCrc>("CalculateCrc")
                            .method<&C::CrcBd>("CrcBd")
                            .method<&C::CrcSb>("CrcSb")
                            .method<&C::CrcString>("CrcString")
                            .method<&C::EndStream>("EndStream")
                            .method<&C::FileCrc>("FileCrc")
                            .method<&C::LoadTaskCaller>("LoadTaskCaller")
                            .method<&C::MoreData>("MoreData")
                            .method<&C::ToHex, TextResult>("ToHex");
  // The same static serves every caller.
  return type.object();
}

}  // namespace varnok::py
