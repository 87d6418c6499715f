// ClsZip: the public class of the Python type Zip: one ZIP archive that is
// opened, built from data, files and other archives, written, rewritten in
// place and extracted, over a shared ZipSystem.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_records.h"
#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class ClsTask;
class ClsStringArray;
class ClsZipEntry;
class ProgressMonitor;
class SfxConfig;
class SimpleArchive;
class ZipEntryBase;
class ZipSystem;
struct TargetStart;
class _vnOutput;

class ClsZip : public ClsBase {
 public:
  static constexpr int kClassId = 28;

  ClsZip();
  ~ClsZip() override;
  static ClsZip* createNewCls();
  // The entry list shared with this archive's ZipEntry objects.
  DocumentLock* documentLock() override;

  // ---- Opening and properties ----
  bool OpenZip(XString& path);
  bool OpenFromMemory(DataBuffer& data);
  bool OpenFromByteData(DataBuffer& data);
  bool OpenBd(ClsBinData* bd);
  bool NewZip(XString& path);
  void CloseZip();
  bool IsPasswordProtected(XString& path);
  bool VerifyPassword();
  void SetPassword(XString& password);

  void get_AppendFromDir(XString& out);
  void put_AppendFromDir(XString& v);
  bool get_CaseSensitive();
  void put_CaseSensitive(bool v);
  bool get_ClearArchiveAttribute();
  void put_ClearArchiveAttribute(bool v);
  bool get_ClearReadOnlyAttr();
  void put_ClearReadOnlyAttr(bool v);
  void get_Comment(XString& out);
  void put_Comment(XString& v);
  void get_DecryptPassword(XString& out);
  void put_DecryptPassword(XString& v);
  bool get_DiscardPaths();
  void put_DiscardPaths(bool v);
  int get_Encryption();
  void put_Encryption(int v);
  int get_EncryptKeyLength();
  void put_EncryptKeyLength(int v);
  void get_EncryptPassword(XString& out);
  void put_EncryptPassword(XString& v);
  int get_FileCount();
  void get_FileName(XString& out);
  void put_FileName(XString& v);
  bool get_HasZipFormatErrors() { return false; }
  bool get_IgnoreAccessDenied();
  void put_IgnoreAccessDenied(bool v);
  int get_NumEntries();
  int get_OemCodePage();
  void put_OemCodePage(int v);
  bool get_OverwriteExisting();
  void put_OverwriteExisting(bool v);
  bool get_PasswordProtect();
  void put_PasswordProtect(bool v);
  void get_PathPrefix(XString& out);
  void put_PathPrefix(XString& v);
  void get_PwdProtCharset(XString& out);
  void put_PwdProtCharset(XString& v);
  void get_TempDir(XString& out);
  void put_TempDir(XString& v);
  bool get_TextFlag();
  void put_TextFlag(bool v);
  bool get_Zipx();
  void put_Zipx(bool v);
  void get_ZipxDefaultAlg(XString& out);
  void put_ZipxDefaultAlg(XString& v);

  // ---- Adding entries ----
  ClsZipEntry* AppendString(XString& name, XString& text);
  ClsZipEntry* AppendString2(XString& name, XString& text, XString& charset);
  ClsZipEntry* AppendData(XString& name, DataBuffer& data);
  ClsZipEntry* AppendBd(XString& name, ClsBinData* bd);
  ClsZipEntry* AppendDataEncoded(XString& name, XString& encoding, XString& data);
  ClsZipEntry* AppendCompressed(XString& name, DataBuffer& data);
  ClsZipEntry* AppendBase64(XString& name, XString& data);
  ClsZipEntry* AppendHex(XString& name, XString& data);
  ClsZipEntry* AppendNew(XString& name);
  ClsZipEntry* AppendNewDir(XString& name);
  ClsZipEntry* InsertNew(XString& name, int beforeIndex);
  bool AppendFiles(XString& pattern, bool recurse);
  bool AppendFilesEx(XString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                     bool includeHidden, bool includeSystem);
  bool AppendMultiple(ClsStringArray* patterns, bool recurse);
  bool AppendOneFileOrDir(XString& path, bool saveExtraPath);
  bool AppendZip(XString& path);
  void SetCompressionLevel(int level);
  void AddNoCompressExtension(XString& ext);
  void RemoveNoCompressExtension(XString& ext);
  bool IsNoCompressExtension(XString& ext);
  void SetExclusions(ClsStringArray* patterns);
  ClsStringArray* GetExclusions();
  void ExcludeDir(XString& name);

  // ---- Writing ----
  bool WriteZip();
  bool WriteZipAndClose();
  bool WriteToMemory(DataBuffer& out);
  bool WriteBd(ClsBinData* bd);
  bool QuickAppend(XString& existingZipPath);

  // ---- Extracting ----
  int Unzip(XString& dir);
  int UnzipInto(XString& dir);
  int UnzipNewer(XString& dir);
  int UnzipMatching(XString& dir, XString& pattern, bool verbose);
  int UnzipMatchingInto(XString& dir, XString& pattern, bool verbose);
  bool Extract(XString& dir);
  bool ExtractInto(XString& dir);
  bool ExtractNewer(XString& dir);
  bool ExtractMatching(XString& dir, XString& pattern);
  bool ExtractOne(ClsZipEntry* entry, XString& dir);

  // ---- Finding and listing ----
  ClsZipEntry* FirstEntry();
  ClsZipEntry* GetEntryByIndex(int index);
  ClsZipEntry* GetEntryByID(int id);
  ClsZipEntry* GetEntryByName(XString& name);
  ClsZipEntry* FirstMatchingEntry(XString& pattern);
  bool DeleteEntry(ClsZipEntry* entry);
  bool GetDirectoryAsXML(XString& out);
  // The object whose method the task ran, when it is of this type (a new reference).
  ClsZip* LoadTaskCaller(ClsTask* task);

  // ---- Self-extracting EXEs and ZIP files embedded in EXEs ----
  void get_AutoRun(XString& out);
  void put_AutoRun(XString& v);
  void get_AutoRunParams(XString& out);
  void put_AutoRunParams(XString& v);
  bool get_AutoTemp();
  void put_AutoTemp(bool v);
  void get_ExeDefaultDir(XString& out);
  void put_ExeDefaultDir(XString& v);
  bool get_ExeFinishNotifier();
  void put_ExeFinishNotifier(bool v);
  void get_ExeIconFile(XString& out);
  void put_ExeIconFile(XString& v);
  bool get_ExeNoInterface();
  void put_ExeNoInterface(bool v);
  bool get_ExeSilentProgress();
  void put_ExeSilentProgress(bool v);
  void get_ExeTitle(XString& out);
  void put_ExeTitle(XString& v);
  void get_ExeUnzipCaption(XString& out);
  void put_ExeUnzipCaption(XString& v);
  void get_ExeUnzipDir(XString& out);
  void put_ExeUnzipDir(XString& v);
  bool get_ExeWaitForSetup();
  void put_ExeWaitForSetup(bool v);
  void get_ExeXmlConfig(XString& out);
  void put_ExeXmlConfig(XString& v);
  void SetExeConfigParam(XString& name, XString& value);
  void GetExeConfigParam(XString& name, XString& out);
  bool WriteExe(XString& exePath);
  bool WriteExeToMemory(DataBuffer& out);
  bool ExtractExe(XString& exePath, XString& dirPath);
  bool AddEmbedded(XString& exePath, XString& resourceName, XString& zipPath);
  bool ReplaceEmbedded(XString& exePath, XString& resourceName, XString& zipPath);
  bool RemoveEmbedded(XString& exePath, XString& resourceName);
  bool OpenEmbedded(XString& exePath, XString& resourceName);
  bool OpenMyEmbedded(XString& resourceName);
  // The EXE settings, made on first use.
  SfxConfig& sfxConfig();

  // ---- Internal operations ----
  // `target`: the archive is one the caller is about to rewrite, read as
  // the write reaches it (fileio/target_read.h): a FIFO or device there is
  // never opened for reading.
  bool openZip(const char* path, bool additional, LogBase& log, bool target = false);
  // OpenZip of the archive a writer then rewrites (openZip with `target`).
  bool openZipToUpdate(XString& path, LogBase& log);
  bool openFromMemory(const unsigned char* bytes, uint32_t n, LogBase& log);
  void clearZip();
  ZipSystem* getZipSystem() { return m_zs; }
  ZipEntryBase* appendDataEntry(const char* name, const void* bytes, uint32_t n, LogBase& log);
  bool writeZipToDb(DataBuffer& out, LogBase& log);
  bool writeZipToFile(LogBase& log);
  // For a caller whose archive is written after long work (a page fetched):
  // the archive's path is resolved now, and the next writeZipToFile() writes
  // where it reached (OutputFile::lookAtStart), or where `start` (a look
  // taken earlier, before the archive there was read) reached.
  void holdWriteStart();
  void holdWriteStart(TargetStart start);

 private:
  ClsZipEntry* wrapEntry(ZipEntryBase* e);
  ClsZipEntry* appendCompressedEntry(const char* name, const DataBuffer& deflated);
  bool openImage(LogBase& log);
  // Refuses marker-only settings and finds the password an encrypted write uses.
  bool checkEncryptionSettings(LogBase& log);
  bool writeZipToOutput(_vnOutput& out, int64_t base, bool centralDirOnly, LogBase& log);
  bool appendFileEx(XString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                    bool includeHidden, bool includeSystem, int& numAdded);
  bool isExcluded(const char* relPath);
  int unzipCommon(const char* method, XString& dir, const char* pattern, bool onlyNewer,
                  bool ignoreZipDirs);
  bool unzipFromBaseDir(const char* baseDir, bool ignoreZipDirs, const char* pattern,
                        bool onlyNewer, int& numUnzipped);
  bool nameMatches(const char* name, const char* pattern);
  bool extractExe(XString& exePath, XString& dirPath, LogBase& log);
  bool writeExeToOutput(_vnOutput& out, LogBase& log);
  bool writeExeToOutput2(DataBuffer& stub, _vnOutput& out, bool encrypt, int keyLength,
                         const std::string& password, LogBase& log);
  bool customizeExeVersion(DataBuffer& stub, LogBase& log);
  // Icon group 0 of the stub from the .ico file, through temporary files.
  bool replaceStubIcon(DataBuffer& stub, const std::string& iconFile, LogBase& log);
  bool appendEntryToSfx(ZipEntryBase& e, SimpleArchive& sa, LogBase& log);
  // 0 add, 1 replace, 2 remove a named resource of an EXE, rewriting it.
  bool changeEmbedded(int action, XString& exePath, XString& resourceName, XString* zipPath,
                      LogBase& log);
  bool openEmbedded(const char* exePath, XString& resourceName, LogBase& log);

  ZipSystem* m_zs = nullptr;
  uint32_t m_ownerId;
  zipfmt::EndRecordLocation m_loc;
  StringBuffer m_comment;
  XString m_fileName;
  XString m_openedZipPath;
  std::shared_ptr<const TargetStart> m_writeStart;  // holdWriteStart()
  StringBuffer m_appendFromDir;
  std::vector<std::string> m_exclusions;
  std::vector<std::string> m_excludedDirs;
  bool m_forceZip64 = false;
  std::unique_ptr<SfxConfig> m_sfxConfig;
};

}  // namespace varnok
