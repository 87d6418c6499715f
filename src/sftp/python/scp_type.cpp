// The Python type Scp.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "sftp/cls_scp.h"
#include "ssh/cls_ssh.h"

namespace varnok::py {

// Builds the binding between ClsScp and Python on the first call and hands back its type object on
// each call. The table sits in a function-local static, so C++ runs the chain once and makes a
// concurrent first caller wait until it is complete. No caller can see a half-filled type.
PyTypeObject* pyTypeScp() {
  using C = ClsScp;
  // Each entry pairs a C++ member, given as a template argument, with the name Python sees as a
  // string. A removed member therefore breaks the build, while a misspelt string compiles. The
  // second template argument picks the result form: DownloadBinary is marked BytesResult,
  // DownloadBinaryEncoded and DownloadString TextResult.
  static Type<C> type =
      Type<C>("Scp", &C::createNewCls)
          .logMembers()
          .method<&ClsBase::LastJsonData>("LastJsonData")
          .atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .atomicProperty<&ClsBase::get_PercentDoneScale, &ClsBase::put_PercentDoneScale>(
              "PercentDoneScale")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>("UncommonOptions")
          .method<&C::DownloadBd>("DownloadBd")
          .method<&C::DownloadBinary, BytesResult>("DownloadBinary")
          .method<&C::DownloadBinaryEncoded, TextResult>("DownloadBinaryEncoded")
          .method<&C::DownloadFile>("DownloadFile")
          .method<&C::DownloadString, TextResult>("DownloadString")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::SyncTreeDownload>("SyncTreeDownload")
          .method<&C::SyncTreeUpload>("SyncTreeUpload")
          .method<&C::UploadBd>("UploadBd")
          .method<&C::UploadBinary>("UploadBinary")
          .method<&C::UploadBinaryEncoded>("UploadBinaryEncoded")
          .method<&C::UploadFile>("UploadFile")
          .method<&C::UploadString>("UploadString")
          .method<&C::UseSsh>("UseSsh")
          .property<&C::get_SendEnv, &C::put_SendEnv>("SendEnv")
          .property<&C::get_SyncedFiles, &C::put_SyncedFiles>("SyncedFiles")
          .property<&C::get_SyncMustMatch, &C::put_SyncMustMatch>("SyncMustMatch")
          .property<&C::get_SyncMustNotMatch, &C::put_SyncMustNotMatch>("SyncMustNotMatch")
          .property<&C::get_SyncMustMatchDir, &C::put_SyncMustMatchDir>("SyncMustMatchDir")
          .property<&C::get_SyncMustNotMatchDir, &C::put_SyncMustNotMatchDir>("SyncMustNotMatchDir")
          .property<&C::get_UnixPermOverride, &C::put_UnixPermOverride>("UnixPermOverride");
  // Reads from the one static table, which lives until the program ends.
  return type.object();
}

}  // namespace varnok::py
