// ClsZipEntry: the public class of the Python type ZipEntry: one entry of a
// Zip object, found again by its id on every call so that a deleted entry
// answers with defaults instead of a dangling reference.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class ClsTask;
class ClsDateTime;
class ClsStream;
class ClsStringBuilder;
class ZipEntryBase;
class ZipSystem;

class ClsZipEntry : public ClsBase {
 public:
  static constexpr int kClassId = 26;

  ClsZipEntry();
  ~ClsZipEntry() override;
  static ClsZipEntry* createNewCls();
  static ClsZipEntry* forEntry(ZipSystem* zs, uint32_t id, int index);
  // The entry list of the archive the entry belongs to.
  DocumentLock* documentLock() override;

  void get_Comment(XString& out);
  void put_Comment(XString& v);
  unsigned get_CompressedLength();
  int64_t get_CompressedLength64();
  int get_CompressionLevel();
  void put_CompressionLevel(int v);
  int get_CompressionMethod();
  void put_CompressionMethod(int v);
  int get_Crc();
  int get_EncryptionKeyLen();
  int get_EntryID();
  int get_EntryType();
  void get_FileDateTimeStr(XString& out);
  void put_FileDateTimeStr(XString& v);
  void get_FileName(XString& out);
  void put_FileName(XString& v);
  void get_FileNameHex(XString& out);
  bool get_IsAesEncrypted();
  bool get_IsDirectory();
  bool get_TextFlag();
  void put_TextFlag(bool v);
  unsigned get_UncompressedLength();
  int64_t get_UncompressedLength64();

  bool AppendData(DataBuffer& data);
  bool AppendString(XString& text, XString& charset);
  bool Copy(DataBuffer& out);
  bool CopyToBase64(XString& out);
  bool CopyToHex(XString& out);
  bool Extract(XString& dir);
  bool ExtractInto(XString& dir);
  ClsDateTime* GetDt();
  bool Inflate(DataBuffer& out);
  ClsZipEntry* NextEntry();
  ClsZipEntry* NextMatchingEntry(XString& pattern);
  bool ReplaceData(DataBuffer& data);
  bool ReplaceString(XString& text, XString& charset);
  void SetDt(ClsDateTime* dt);
  bool UnzipToBd(ClsBinData* bd);
  bool UnzipToSb(int lineEndingMode, XString& charset, ClsStringBuilder* sb);
  bool UnzipToString(int lineEndingMode, XString& charset, XString& out);
  bool UnzipToStream(ClsStream* stream);
  // The object whose method the task ran, when it is of this type (a new reference).
  ClsZipEntry* LoadTaskCaller(ClsTask* task);

  // Used by Zip.ExtractOne.
  bool extractTo(const char* dir, bool discardPaths, LogBase& log);
  uint32_t entryId() const { return m_id; }
  ZipSystem* zipSystem() const { return m_zs; }

 private:
  ZipEntryBase* entry();
  // A method's log says why it fails once the entry was removed from its archive.
  void logIfRemoved();
  bool inflateToDb(ZipEntryBase& e, DataBuffer& out);
  bool replaceWith(ZipEntryBase& e, DataBuffer& bytes);
  bool storedBytes(DataBuffer& out);
  bool unzipText(int lineEndingMode, XString& charset, XString& out);

  ZipSystem* m_zs = nullptr;
  uint32_t m_id = 0;
  int m_index = 0;
};

}  // namespace varnok
