// The Python types SFtpDir and SFtpFile.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_json_object.h"
#include "sftp/cls_sftp_dir.h"
#include "text/cls_date_time.h"

namespace varnok::py {

// Binds ClsSFtpFile, the description of one remote entry, to Python. The static is filled on the
// first call under C++'s guarantee of a single initialisation, and later calls skip the chain.
PyTypeObject* pyTypeSFtpFile() {
  using C = ClsSFtpFile;
  // Each property here is given a getter and no setter, unlike the get and put pairs of a writable
  // property. The size is offered in three forms (Size64, Size32, SizeStr), and the three times
  // both as Dt methods and as Str properties, so a change to one form usually concerns its
  // siblings.
  static Type<C> type =
      Type<C>("SFtpFile", &C::createNewCls)
          .method<&C::GetLastModifiedDt>("GetLastModifiedDt")
          .method<&C::GetLastAccessDt>("GetLastAccessDt")
          .method<&C::GetCreateDt>("GetCreateDt")
          .property<&C::get_Filename>("Filename")
          .property<&C::get_FileType>("FileType")
          .property<&C::get_IsRegular>("IsRegular")
          .property<&C::get_IsDirectory>("IsDirectory")
          .property<&C::get_IsSymLink>("IsSymLink")
          .property<&C::get_IsReadOnly>("IsReadOnly")
          .property<&C::get_IsSystem>("IsSystem")
          .property<&C::get_IsHidden>("IsHidden")
          .property<&C::get_IsCaseInsensitive>("IsCaseInsensitive")
          .property<&C::get_IsArchive>("IsArchive")
          .property<&C::get_IsEncrypted>("IsEncrypted")
          .property<&C::get_IsCompressed>("IsCompressed")
          .property<&C::get_IsSparse>("IsSparse")
          .property<&C::get_IsAppendOnly>("IsAppendOnly")
          .property<&C::get_IsImmutable>("IsImmutable")
          .property<&C::get_IsSync>("IsSync")
          .property<&C::get_Size64>("Size64")
          .property<&C::get_Size32>("Size32")
          .property<&C::get_SizeStr>("SizeStr")
          .property<&C::get_Uid>("Uid")
          .property<&C::get_Gid>("Gid")
          .property<&C::get_Owner>("Owner")
          .property<&C::get_Group>("Group")
          .property<&C::get_Permissions>("Permissions")
          .property<&C::get_LastModifiedTimeStr>("LastModifiedTimeStr")
          .property<&C::get_LastAccessTimeStr>("LastAccessTimeStr")
          .property<&C::get_CreateTimeStr>("CreateTimeStr");
  return type.object();
}

// Binds ClsSFtpDir, a directory listing, in the same way but with a static of its own, so the two
// types are set up independently and in either order.
PyTypeObject* pyTypeSFtpDir() {
  using C = ClsSFtpDir;
  // GetFilename is marked TextResult, while GetFileObject carries no result marker.
  static Type<C> type =
      Type<C>("SFtpDir", &C::createNewCls)
          .property<&C::get_NumFilesAndDirs>("NumFilesAndDirs")
          .property<&C::get_OriginalPath>("OriginalPath")
          .method<&C::GetFilename, TextResult>("GetFilename")
          .method<&C::GetFileObject>("GetFileObject")
          .method<&C::Sort>("Sort")
          .method<&C::LoadTaskResult>("LoadTaskResult");
  return type.object();
}

}  // namespace varnok::py
