// The Python type FileAccess.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_file_access.h"
#include "text/cls_date_time.h"

namespace varnok::py {

PyTypeObject* pyTypeFileAccess() {
  using C = ClsFileAccess;
  static Type<C> type =
      Type<C>("FileAccess", &C::createNewCls)
          .logMembers()
          .property<&C::get_CurrentDir>("CurrentDir")
          .property<&C::get_EndOfFile>("EndOfFile")
          .property<&C::get_FileOpenError>("FileOpenError")
          .property<&C::get_FileOpenErrorMsg>("FileOpenErrorMsg")
          .property<&C::get_LockFileOnOpen, &C::put_LockFileOnOpen>("LockFileOnOpen")
          .method<&C::AppendAnsi>("AppendAnsi")
          .method<&C::AppendBd>("AppendBd")
          .method<&C::AppendSb>("AppendSb")
          .method<&C::AppendText>("AppendText")
          .method<&C::AppendUnicodeBOM>("AppendUnicodeBOM")
          .method<&C::AppendUtf8BOM>("AppendUtf8BOM")
          .method<&C::DirAutoCreate>("DirAutoCreate")
          .method<&C::DirCreate>("DirCreate")
          .method<&C::DirDelete>("DirDelete")
          .method<&C::DirEnsureExists>("DirEnsureExists")
          .method<&C::FileClose>("FileClose")
          .method<&C::FileContentsEqual, BoolTest>("FileContentsEqual")
          .method<&C::FileCopy>("FileCopy")
          .method<&C::FileDelete>("FileDelete")
          .method<&C::FileExists, BoolTest>("FileExists")
          .method<&C::FileExists3>("FileExists3")
          .method<&C::FileOpen>("FileOpen")
          .method<&C::FileRead, BytesResult>("FileRead")
          .method<&C::FileReadBd>("FileReadBd")
          .method<&C::FileRename>("FileRename")
          .method<&C::FileSeek>("FileSeek")
          .method<&C::FileSize>("FileSize")
          .method<&C::FileSizeStr, TextResult>("FileSizeStr")
          .method<&C::FileType>("FileType")
          .method<&C::FileWrite>("FileWrite")
          .method<&C::FileWriteBd>("FileWriteBd")
          .method<&C::GenBlockId, TextResult>("GenBlockId")
          .method<&C::GetDirectoryName, TextResult>("GetDirectoryName")
          .method<&C::GetExtension, TextResult>("GetExtension")
          .method<&C::GetFileTime>("GetFileTime")
          .method<&C::GetLastModified>("GetLastModified")
          .method<&C::GetNumBlocks, IntStatus>("GetNumBlocks")
          .method<&C::GetFileName, TextResult>("GetFileName")
          .method<&C::GetFileNameWithoutExtension, TextResult>("GetFileNameWithoutExtension")
          .method<&C::GetTempFilename, TextResult>("GetTempFilename")
          .method<&C::OpenForAppend>("OpenForAppend")
          .method<&C::OpenForRead>("OpenForRead")
          .method<&C::OpenForReadWrite>("OpenForReadWrite")
          .method<&C::OpenForWrite>("OpenForWrite")
          .method<&C::ReadBinaryToEncoded, TextResult>("ReadBinaryToEncoded")
          .method<&C::ReadBlock, BytesResult>("ReadBlock")
          .method<&C::ReadBlockBd, BoolTest>("ReadBlockBd")
          .method<&C::ReadEntireFile, BytesResult>("ReadEntireFile")
          .method<&C::ReadEntireTextFile, TextResult>("ReadEntireTextFile")
          .method<&C::ReadNextFragment, IntStatus>("ReadNextFragment")
          .method<&C::ReassembleFile>("ReassembleFile")
          .method<&C::ReplaceStrings, IntStatus>("ReplaceStrings")
          .method<&C::SetCurrentDir>("SetCurrentDir")
          .method<&C::SetFileTimes, BoolTest>("SetFileTimes")
          .method<&C::SetLastModified, BoolTest>("SetLastModified")
          .method<&C::SplitFile>("SplitFile")
          .method<&C::SymlinkCreate>("SymlinkCreate")
          .method<&C::SymlinkTarget, TextResult>("SymlinkTarget")
          .method<&C::TreeDelete>("TreeDelete")
          .method<&C::Truncate>("Truncate")
          .method<&C::WriteEntireFile>("WriteEntireFile")
          .method<&C::WriteEntireTextFile>("WriteEntireTextFile");
  return type.object();
}

}  // namespace varnok::py
