// The Python type Zip.
#include "archive/cls_zip.h"
#include "archive/cls_zip_entry.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"

namespace varnok::py {

PyTypeObject* pyTypeZip() {
  using C = ClsZip;
  static Type<C> type =
      Type<C>("Zip", &C::createNewCls)
          .logMembers()
          .property<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
          .property<&C::get_AppendFromDir, &C::put_AppendFromDir>("AppendFromDir")
          .property<&C::get_CaseSensitive, &C::put_CaseSensitive>("CaseSensitive")
          .property<&C::get_ClearArchiveAttribute, &C::put_ClearArchiveAttribute>(
              "ClearArchiveAttribute")
          .property<&C::get_ClearReadOnlyAttr, &C::put_ClearReadOnlyAttr>("ClearReadOnlyAttr")
          .property<&C::get_Comment, &C::put_Comment>("Comment")
          .property<&C::get_DecryptPassword, &C::put_DecryptPassword>("DecryptPassword")
          .property<&C::get_DiscardPaths, &C::put_DiscardPaths>("DiscardPaths")
          .property<&C::get_Encryption, &C::put_Encryption>("Encryption")
          .property<&C::get_EncryptKeyLength, &C::put_EncryptKeyLength>("EncryptKeyLength")
          .property<&C::get_EncryptPassword, &C::put_EncryptPassword>("EncryptPassword")
          .property<&C::get_FileCount>("FileCount")
          .property<&C::get_FileName, &C::put_FileName>("FileName")
          .property<&C::get_HasZipFormatErrors>("HasZipFormatErrors")
          .property<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .property<&C::get_IgnoreAccessDenied, &C::put_IgnoreAccessDenied>("IgnoreAccessDenied")
          .property<&C::get_NumEntries>("NumEntries")
          .property<&C::get_OemCodePage, &C::put_OemCodePage>("OemCodePage")
          .property<&C::get_OverwriteExisting, &C::put_OverwriteExisting>("OverwriteExisting")
          .property<&C::get_PasswordProtect, &C::put_PasswordProtect>("PasswordProtect")
          .property<&C::get_PathPrefix, &C::put_PathPrefix>("PathPrefix")
          .property<&ClsBase::get_PercentDoneScale, &ClsBase::put_PercentDoneScale>(
              "PercentDoneScale")
          .property<&C::get_PwdProtCharset, &C::put_PwdProtCharset>("PwdProtCharset")
          .property<&C::get_TempDir, &C::put_TempDir>("TempDir")
          .property<&C::get_TextFlag, &C::put_TextFlag>("TextFlag")
          .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>(
              "UncommonOptions")
          .property<&C::get_Zipx, &C::put_Zipx>("Zipx")
          .property<&C::get_ZipxDefaultAlg, &C::put_ZipxDefaultAlg>("ZipxDefaultAlg")
          .method<&C::AddNoCompressExtension>("AddNoCompressExtension")
          .method<&C::AppendBase64>("AppendBase64")
          .method<&C::AppendBd>("AppendBd")
          .method<&C::AppendCompressed>("AppendCompressed")
          .method<&C::AppendData>("AppendData")
          .method<&C::AppendDataEncoded>("AppendDataEncoded")
          .method<&C::AppendFiles>("AppendFiles")
          .method<&C::AppendFilesEx>("AppendFilesEx")
          .method<&C::AppendHex>("AppendHex")
          .method<&C::AppendMultiple>("AppendMultiple")
          .method<&C::AppendNew>("AppendNew")
          .method<&C::AppendNewDir>("AppendNewDir")
          .method<&C::AppendOneFileOrDir>("AppendOneFileOrDir")
          .method<&C::AppendString>("AppendString")
          .method<&C::AppendString2>("AppendString2")
          .method<&C::AppendZip>("AppendZip")
          .method<&C::CloseZip>("CloseZip")
          .method<&C::DeleteEntry>("DeleteEntry")
          .method<&C::ExcludeDir>("ExcludeDir")
          .method<&C::Extract>("Extract")
          .method<&C::ExtractInto>("ExtractInto")
          .method<&C::ExtractMatching>("ExtractMatching")
          .method<&C::ExtractNewer>("ExtractNewer")
          .method<&C::ExtractOne>("ExtractOne")
          .method<&C::FirstEntry>("FirstEntry")
          .method<&C::FirstMatchingEntry>("FirstMatchingEntry")
          .method<&C::GetDirectoryAsXML, TextResult>("GetDirectoryAsXML")
          .method<&C::GetEntryByID>("GetEntryByID")
          .method<&C::GetEntryByIndex>("GetEntryByIndex")
          .method<&C::GetEntryByName>("GetEntryByName")
          .method<&C::GetExclusions>("GetExclusions")
          .method<&C::InsertNew>("InsertNew")
          .method<&C::IsNoCompressExtension, BoolTest>("IsNoCompressExtension")
          .method<&C::IsPasswordProtected, BoolTest>("IsPasswordProtected")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::NewZip, BoolTest>("NewZip")
          .method<&C::OpenBd>("OpenBd")
          .method<&C::OpenFromByteData>("OpenFromByteData")
          .method<&C::OpenFromMemory>("OpenFromMemory")
          .method<&C::OpenZip>("OpenZip")
          .method<&C::QuickAppend>("QuickAppend")
          .method<&C::RemoveNoCompressExtension>("RemoveNoCompressExtension")
          .method<&C::SetCompressionLevel>("SetCompressionLevel")
          .method<&C::SetExclusions>("SetExclusions")
          .method<&C::SetPassword>("SetPassword")
          .method<&C::Unzip>("Unzip")
          .method<&C::UnzipInto>("UnzipInto")
          .method<&C::UnzipMatching>("UnzipMatching")
          .method<&C::UnzipMatchingInto>("UnzipMatchingInto")
          .method<&C::UnzipNewer>("UnzipNewer")
          .method<&C::VerifyPassword, BoolTest>("VerifyPassword")
          .method<&C::WriteBd>("WriteBd")
          .method<&C::WriteToMemory, BytesResult>("WriteToMemory")
          .method<&C::WriteZip>("WriteZip")
          .method<&C::WriteZipAndClose>("WriteZipAndClose");
  return type.object();
}

}  // namespace varnok::py
