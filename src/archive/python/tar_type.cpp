// The Python type Tar.
#include "archive/cls_tar.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"

namespace varnok::py {

PyTypeObject* pyTypeTar() {
  using C = ClsTar;
  static Type<C> type =
      Type<C>("Tar", &C::createNewCls)
          .logMembers()
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .atomicProperty<&ClsBase::get_PercentDoneScale, &ClsBase::put_PercentDoneScale>(
              "PercentDoneScale")
          .property<&C::get_CaptureXmlListing, &C::put_CaptureXmlListing>("CaptureXmlListing")
          .property<&C::get_Charset, &C::put_Charset>("Charset")
          .property<&C::get_DirMode, &C::put_DirMode>("DirMode")
          .property<&C::get_DirPrefix, &C::put_DirPrefix>("DirPrefix")
          .property<&C::get_FileMode, &C::put_FileMode>("FileMode")
          .property<&C::get_GroupId, &C::put_GroupId>("GroupId")
          .property<&C::get_GroupName, &C::put_GroupName>("GroupName")
          .property<&C::get_MatchCaseSensitive, &C::put_MatchCaseSensitive>("MatchCaseSensitive")
          .property<&C::get_MustMatch, &C::put_MustMatch>("MustMatch")
          .property<&C::get_MustNotMatch, &C::put_MustNotMatch>("MustNotMatch")
          .property<&C::get_NoAbsolutePaths, &C::put_NoAbsolutePaths>("NoAbsolutePaths")
          .property<&C::get_NumDirRoots>("NumDirRoots")
          .property<&C::get_ScriptFileMode, &C::put_ScriptFileMode>("ScriptFileMode")
          .property<&C::get_SuppressOutput, &C::put_SuppressOutput>("SuppressOutput")
          .property<&C::get_MatchCaseSensitive, &C::put_MatchCaseSensitive>("UntarCaseSensitive")
          .property<&C::get_UntarDebugLog, &C::put_UntarDebugLog>("UntarDebugLog")
          .property<&C::get_UntarDiscardPaths, &C::put_UntarDiscardPaths>("UntarDiscardPaths")
          .property<&C::get_UntarFromDir, &C::put_UntarFromDir>("UntarFromDir")
          .property<&C::get_MustMatch, &C::put_MustMatch>("UntarMatchPattern")
          .property<&C::get_UntarMaxCount, &C::put_UntarMaxCount>("UntarMaxCount")
          .property<&C::get_UserId, &C::put_UserId>("UserId")
          .property<&C::get_UserName, &C::put_UserName>("UserName")
          .property<&C::get_WriteFormat, &C::put_WriteFormat>("WriteFormat")
          .property<&C::get_XmlListing, &C::put_XmlListing>("XmlListing")
          .method<&C::AddDirRoot>("AddDirRoot")
          .method<&C::AddDirRoot2>("AddDirRoot2")
          .method<&C::AddFile>("AddFile")
          .method<&C::AddFile2>("AddFile2")
          .method<&C::ClearDirRootsAndFiles>("ClearDirRootsAndFiles")
          .method<&C::CreateDeb>("CreateDeb")
          .method<&C::GetDirRoot, TextResult>("GetDirRoot")
          .method<&C::ListXml, TextResult>("ListXml")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::Untar, IntStatus>("Untar")
          .method<&C::UntarBz2>("UntarBz2")
          .method<&C::UntarFirstMatchingToBd>("UntarFirstMatchingToBd")
          .method<&C::UntarFirstMatchingToMemory, BytesResult>("UntarFirstMatchingToMemory")
          .method<&C::UntarFromMemory, IntStatus>("UntarFromMemory")
          .method<&C::UntarGz>("UntarGz")
          .method<&C::UntarZ>("UntarZ")
          .method<&C::VerifyTar, BoolTest>("VerifyTar")
          .method<&C::WriteTar>("WriteTar")
          .method<&C::WriteTarBz2>("WriteTarBz2")
          .method<&C::WriteTarGz>("WriteTarGz");
  return type.object();
}

}  // namespace varnok::py
