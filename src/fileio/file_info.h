// vnFileInfo: the record of one file or directory, loaded from the local
// file system or filled from a remote listing line; ensureDir and its kin
// create the missing directories of a path before a file is written there.
#pragma once

#include <cstdint>

#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "text/file_time64.h"

namespace varnok {

class ExtPtrArray;
class LogBase;
class XString;

class vnFileInfo : public VarnokObject {
 public:
  vnFileInfo() = default;
  ~vnFileInfo() override = default;

  static vnFileInfo* createNewObject();
  bool loadFileInfo(const XString& path, LogBase* log);
  bool loadFileInfoUtf8(const char* path, LogBase* log);
  bool isReadOnly() const { return attributes & 0x1; }
  bool isHidden() const { return attributes & 0x2; }
  bool isArchive() const { return attributes & 0x20; }
  bool isCompressed() const { return attributes & 0x800; }
  bool isEncrypted() const { return attributes & 0x4000; }
  // MS-DOS date and time (local) of the last-write time, or of the creation
  // time for a directory.
  void getDosDateTime(uint16_t& dosDate, uint16_t& dosTime, LogBase* log);

  bool notFound = false;
  bool accessDenied = false;
  StringBuffer path;
  bool isDirectory = false;
  bool isSymlink = false;
  int64_t size = 0;
  StringBuffer listingFormat;
  StringBuffer permissions;
  StringBuffer group;
  StringBuffer owner;
  uint32_t attributes = 0;
  FileTime64 lastModTime;
  FileTime64 createTime;
  FileTime64 lastAccessTime;
  bool isFile = false;

 private:
  void resetLocal();
};

// Each created directory is added to the optional list as its path followed
// by "D".
bool ensureDir(const char* dirPath, ExtPtrArray* created, LogBase& log);
bool ensureDirectory(const char* dirPath, LogBase& log);
bool ensureFile(const char* filePath, StringBuffer& dirOut, ExtPtrArray* created, LogBase& log);
bool ensureFileDirectory(const char* filePath, StringBuffer& dirOut, LogBase& log);
bool ensureOneDir(const char* path, bool* created, LogBase& log);

}  // namespace varnok
