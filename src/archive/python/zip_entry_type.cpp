// The Python type ZipEntry.
#include "archive/cls_zip_entry.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "text/cls_date_time.h"

namespace varnok::py {

PyTypeObject* pyTypeZipEntry() {
  using C = ClsZipEntry;
  static Type<C> type =
      Type<C>("ZipEntry", &C::createNewCls)
          .logMembers()
          .property<&C::get_Comment, &C::put_Comment>("Comment")
          .property<&C::get_CompressedLength>("CompressedLength")
          .property<&C::get_CompressedLength64>("CompressedLength64")
          .property<&C::get_CompressionLevel, &C::put_CompressionLevel>("CompressionLevel")
          .property<&C::get_CompressionMethod, &C::put_CompressionMethod>("CompressionMethod")
          .property<&C::get_Crc>("Crc")
          .property<&C::get_EncryptionKeyLen>("EncryptionKeyLen")
          .property<&C::get_EntryID>("EntryID")
          .property<&C::get_EntryType>("EntryType")
          .property<&C::get_FileDateTimeStr, &C::put_FileDateTimeStr>("FileDateTimeStr")
          .property<&C::get_FileName, &C::put_FileName>("FileName")
          .property<&C::get_FileNameHex>("FileNameHex")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_IsAesEncrypted>("IsAesEncrypted")
          .property<&C::get_IsDirectory>("IsDirectory")
          .property<&C::get_TextFlag, &C::put_TextFlag>("TextFlag")
          .property<&C::get_UncompressedLength>("UncompressedLength")
          .property<&C::get_UncompressedLength64>("UncompressedLength64")
          .method<&C::AppendData>("AppendData")
          .method<&C::AppendString>("AppendString")
          .method<&C::Copy, BytesResult>("Copy")
          .method<&C::CopyToBase64, TextResult>("CopyToBase64")
          .method<&C::CopyToHex, TextResult>("CopyToHex")
          .method<&C::Extract>("Extract")
          .method<&C::ExtractInto>("ExtractInto")
          .method<&C::GetDt>("GetDt")
          .method<&C::Inflate, BytesResult>("Inflate")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::NextEntry>("NextEntry")
          .method<&C::NextMatchingEntry>("NextMatchingEntry")
          .method<&C::ReplaceData>("ReplaceData")
          .method<&C::ReplaceString>("ReplaceString")
          .method<&C::SetDt>("SetDt")
          .method<&C::UnzipToBd>("UnzipToBd")
          .method<&C::UnzipToSb>("UnzipToSb")
          .method<&C::UnzipToStream>("UnzipToStream")
          .method<&C::UnzipToString, TextResult>("UnzipToString");
  return type.object();
}

}  // namespace varnok::py
