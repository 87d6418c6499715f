// ClsFileAccess: the public class of the Python type FileAccess: one open
// file per object (reads, writes, text appends in a charset, seeks,
// truncation) and stateless operations on paths (whole files, text files,
// replacing strings, comparing, splitting and joining, copies, moves,
// deletes, sizes, directories, path parts, temporary names).
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class ClsBinData;
class ClsDateTime;
class ClsStringBuilder;
class DataBuffer;

class ClsFileAccess : public ClsBase {
 public:
  ClsFileAccess();
  ~ClsFileAccess() override;

  static ClsFileAccess* createNewCls();

  // ---- Properties ----
  bool get_EndOfFile() { return m_endOfFile; }
  int get_FileOpenError() { return m_openError; }
  void get_FileOpenErrorMsg(XString& out);
  bool get_LockFileOnOpen() { return m_lockOnOpen; }
  void put_LockFileOnOpen(bool b) { m_lockOnOpen = b; }
  void get_CurrentDir(XString& out);

  // ---- The open file ----
  bool FileOpen(XString& path, unsigned access, unsigned share, unsigned disposition,
                unsigned flags);
  bool OpenForRead(XString& path);
  bool OpenForWrite(XString& path);
  bool OpenForReadWrite(XString& path);
  bool OpenForAppend(XString& path);
  void FileClose();
  bool FileRead(int count, DataBuffer& out);
  bool FileReadBd(int count, ClsBinData* bd);
  bool FileWrite(DataBuffer& data);
  bool FileWriteBd(ClsBinData* bd, int offset, int count);
  bool AppendAnsi(XString& text);
  bool AppendText(XString& text, XString& charset);
  bool AppendSb(ClsStringBuilder* sb, XString& charset);
  bool AppendBd(ClsBinData* bd);
  bool AppendUtf8BOM();
  bool AppendUnicodeBOM();
  bool FileSeek(int offset, int origin);
  bool Truncate();

  // ---- Whole files, paths and directories ----
  bool SetCurrentDir(XString& path);
  bool ReadEntireFile(XString& path, DataBuffer& out);
  bool WriteEntireFile(XString& path, DataBuffer& data);
  bool ReadEntireTextFile(XString& path, XString& charset, XString& out);
  bool WriteEntireTextFile(XString& path, XString& text, XString& charset, bool includePreamble);
  bool ReadBinaryToEncoded(XString& path, XString& encoding, XString& out);
  int ReplaceStrings(XString& path, XString& charset, XString& str1, XString& str2);
  bool FileContentsEqual(XString& path1, XString& path2);
  bool SplitFile(XString& path, XString& prefix, XString& extension, int partSize,
                 XString& destDir);
  bool ReassembleFile(XString& srcDirPath, XString& prefix, XString& splitExtension,
                      XString& outFilePath);
  bool FileCopy(XString& existingPath, XString& newPath, bool failIfExists);
  bool FileRename(XString& existingPath, XString& newPath);
  bool FileDelete(XString& path);
  bool FileExists(XString& path);
  int FileExists3(XString& path);
  int FileSize(XString& path);
  bool FileSizeStr(XString& path, XString& out);
  bool DirCreate(XString& path);
  bool DirDelete(XString& path);
  bool DirAutoCreate(XString& filePath);
  bool DirEnsureExists(XString& dirPath);
  bool TreeDelete(XString& path);
  bool GetTempFilename(XString& dirPath, XString& prefix, XString& out);
  bool GetFileName(XString& path, XString& out);
  bool GetDirectoryName(XString& path, XString& out);
  bool GetExtension(XString& path, XString& out);
  bool GetFileNameWithoutExtension(XString& path, XString& out);
  // which: 2 creation, 1 last access, anything else last write.
  ClsDateTime* GetFileTime(XString& path, int which);
  ClsDateTime* GetLastModified(XString& path);
  bool SetFileTimes(XString& path, ClsDateTime* createTime, ClsDateTime* lastAccessTime,
                    ClsDateTime* lastModTime);
  bool SetLastModified(XString& path, ClsDateTime* lastModifiedTime);

  // The text of an open error code.
  static const char* openErrorText(int code);

  // ==== Block reads and fragment scan (cls_file_access_blocks.cpp) ====
  int GetNumBlocks(int blockSize);
  bool ReadBlock(int blockIndex, int blockSize, DataBuffer& out);
  bool ReadBlockBd(int blockIndex, int blockSize, ClsBinData* bd);
  bool GenBlockId(int index, int length, XString& encoding, XString& out);
  // 1 a fragment was appended, 0 no further fragment, -1 an error.
  int ReadNextFragment(bool startAtBeginning, XString& beginMarker, XString& endMarker,
                       XString& charset, ClsStringBuilder* sb);
  // ==== end of block reads and fragment scan ====

  // ==== Links and shortcuts (cls_file_access_links.cpp) ====
  // 0 nothing, 1 file, 2 directory, 3 symbolic link, 4 shortcut (.lnk),
  // 99 other, -1 error.
  int FileType(XString& path);
  bool SymlinkCreate(XString& targetPath, XString& linkPath);
  bool SymlinkTarget(XString& path, XString& out);
  int getFileType(XString& path, LogBase& log);
  // ==== end of links and shortcuts ====

 private:
  // Opens the object's log for a member that uses the short frame: the log
  // cleared, a context named after the member and the library version.
  class ShortFrame {
   public:
    ShortFrame(ClsFileAccess& obj, const char* name);
    ~ShortFrame();

   private:
    ClsFileAccess& m_obj;
  };

  enum class OpenKind { kRead, kWrite, kReadWrite, kAppend };
  bool openBy(OpenKind kind, XString& path, const char* name);
  void resetForOpen();
  void setOpenErrorMsg();
  bool readAppend(int count, DataBuffer& out);
  bool writeBytes(const void* data, uint32_t n);
  bool appendConverted(XString& text, int codePage);
  ClsDateTime* fileTime(XString& path, int which, const char* name);
  // Block reads: one block into the start of out (cls_file_access_blocks.cpp).
  bool readBlockInto(int blockIndex, int blockSize, DataBuffer& out);

  bool m_endOfFile = false;
  VarnokHandle m_handle;
  bool m_appending = false;  // m_handle writes at the file's end (O_APPEND)
  bool m_lockOnOpen = false;
  int m_openError = 0;
  XString m_openErrorMsg;
  int64_t m_fragmentPos = 0;
};

}  // namespace varnok
