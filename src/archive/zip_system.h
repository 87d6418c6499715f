// The in-memory model of a ZIP archive: ZipSystem (entries, archive images
// and settings, shared by reference count between a Zip object and its
// ZipEntry objects, and the document lock every call of theirs takes) and
// the entry kinds: entries of an opened archive (ZipEntryMapped), files on
// disk and directories added by name (ZipEntryFile), bytes in memory
// (ZipEntryData).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_records.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/document_lock.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "fileio/memory_data.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class ZipSystem;
class _vnOutput;

// What is read of an opened entry: its central header (decoded at open) and
// its local header (read when the data is first needed).
struct ZipEntryInfo {
  bool localLoaded = false;
  uint64_t centralPos = 0;
  zipfmt::ZipCentralDirHeader cdh;
  DataBuffer rawName;
  StringBuffer decodedName;  // UTF-8 with '/' separators
  DataBuffer comment;
  DataBuffer centralExtra;
  int encryptionKind = 0;  // 0, 4 (AES) or the marker's value
  int keyLength = 0;
  uint16_t aesVendorVersion = 0;
  uint16_t actualMethod = 0;
  zipfmt::ZipLocalFileHeader lfh;
  DataBuffer localExtra;
  uint64_t dataOffset = 0;
  uint64_t newLocalHeaderOffset = 0;
};

// What one write of a file or data entry gathers for its central header.
struct ZipWriteInfo {
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t crc32 = 0;
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  uint16_t methodWritten = 0;
  uint16_t actualMethod = 0;
  uint16_t flags = 0;
  uint16_t version = 10;
  int encryptionKind = 0;
  int aesStrength = 0;
  DataBuffer unicodePathExtra;
  DataBuffer headerNameCopy;  // the name bytes as written in the local header
  void clear();
};

enum ZipEntryKind : uint8_t {
  kZipMapped = 0,
  kZipFile = 1,
  kZipData = 2,
  kZipNull = 3,
  kZipDirByName = 4
};

class ZipEntryBase : public VarnokObject {
 public:
  static constexpr uint32_t kStamp = 0xAABBCCDD;
  ZipEntryBase(ZipSystem* owner, uint8_t kind, uint32_t imageId);
  ~ZipEntryBase() override;
  ZipEntryBase(const ZipEntryBase&) = delete;
  ZipEntryBase& operator=(const ZipEntryBase&) = delete;

  bool isValid() const { return m_stamp == kStamp; }
  uint8_t kind() const { return m_kind; }
  uint32_t entryId() const { return m_entryId; }
  uint32_t imageId() const { return m_imageId; }
  ZipSystem* owner() const { return m_owner; }

  virtual uint32_t getCrc32() { return 0; }
  virtual void getFileName(StringBuffer& out);
  virtual uint64_t getCompressedSize64() { return 0; }
  virtual uint64_t getUncompressedSize64() { return 0; }
  virtual int getCompressionLevel() { return m_level; }
  virtual void setCompressionLevel(int level) { m_level = static_cast<uint8_t>(level); }
  virtual int getCompressionMethod() { return 8; }
  virtual void setCompressionMethod(int) {}
  virtual bool isDirectory() { return m_kind == kZipDirByName; }
  virtual bool isAesEncrypted() { return false; }
  virtual int getEncryptionKeyLength() { return 0; }
  // DOS date and time (local) of the entry's contents.
  virtual void getFileTime(uint16_t& dosDate, uint16_t& dosTime);
  void getLastModTime(uint16_t& dosDate, uint16_t& dosTime);
  void setLastModDos(uint16_t dosDate, uint16_t dosTime);
  virtual void getComment(StringBuffer& out);
  void setComment(const char* utf8);
  virtual uint32_t getExternalAttributes() { return 0x80; }
  virtual ZipWriteInfo* getWriteInfo() { return nullptr; }
  virtual DataBuffer* getDataBuffer() { return nullptr; }
  virtual bool isPasswordProtected() { return false; }
  virtual bool isWinZipAesEntry() { return false; }

  void setFileName(const char* utf8);
  bool hasNewName() const { return m_name != nullptr; }
  bool timeSet() const { return m_timeSet; }
  bool textFlagSet() const { return m_textFlagSet; }
  bool textFlag() const { return m_textFlag; }
  void setTextFlag(bool on) {
    m_textFlag = on;
    m_textFlagSet = true;
  }
  void setTextFlagDefault(bool on) { m_textFlag = on; }
  bool hasNewComment() const { return m_comment != nullptr; }
  const char* newCommentText() const { return m_comment ? m_comment->getString() : ""; }

  bool skipped = false;
  bool written = false;

  // Takes id, time, comment, name, text flags and level from another entry
  // (when an entry's contents are replaced).
  void copyEntryAttributes(ZipEntryBase& from);

 protected:
  ZipSystem* m_owner;
  uint32_t m_stamp = kStamp;
  uint8_t m_kind;
  uint32_t m_entryId;
  uint32_t m_imageId;
  bool m_textFlagSet = false;
  bool m_textFlag = false;
  bool m_timeSet = false;
  uint16_t m_dosTime = 0;
  uint16_t m_dosDate = 0;
  std::unique_ptr<StringBuffer> m_comment;
  std::unique_ptr<StringBuffer> m_name;
  uint8_t m_level = 6;
};

class ZipEntryMapped : public ZipEntryBase {
 public:
  ZipEntryMapped(ZipSystem* owner, uint32_t imageId) : ZipEntryBase(owner, kZipMapped, imageId) {
    written = true;
  }
  ZipEntryInfo info;

  uint32_t getCrc32() override { return info.cdh.crc32; }
  void getFileName(StringBuffer& out) override;
  uint64_t getCompressedSize64() override { return info.cdh.compressedSize; }
  uint64_t getUncompressedSize64() override { return info.cdh.uncompressedSize; }
  int getCompressionLevel() override { return info.actualMethod != 0 ? 6 : 0; }
  void setCompressionLevel(int) override {}
  int getCompressionMethod() override { return info.actualMethod; }
  bool isDirectory() override;
  bool isAesEncrypted() override { return info.encryptionKind == 4; }
  int getEncryptionKeyLength() override {
    return info.encryptionKind == 4 ? info.keyLength : 0;
  }
  void getFileTime(uint16_t& dosDate, uint16_t& dosTime) override {
    dosDate = info.cdh.dosDate;
    dosTime = info.cdh.dosTime;
  }
  void getComment(StringBuffer& out) override;
  bool isPasswordProtected() override {
    return info.cdh.method != 99 && !(info.cdh.flags & 0x40) && (info.cdh.flags & 1);
  }
  bool isWinZipAesEntry() override { return info.cdh.method == 99; }

  // Reads the local header and its extra field (once).
  bool ensureLocalHeader(LogBase& log);
  MemoryData* image();
};

class ZipEntryFile : public ZipEntryBase {
 public:
  ZipEntryFile(ZipSystem* owner, uint8_t kind, uint32_t imageId)
      : ZipEntryBase(owner, kind, imageId) {}
  StringBuffer sourcePath;
  uint64_t size = 0;
  uint16_t srcDosDate = 0;
  uint16_t srcDosTime = 0;
  uint32_t attributes = 0;
  bool isDir = false;
  uint8_t method = 8;
  ZipWriteInfo writeInfo;

  uint32_t getCrc32() override { return writeInfo.crc32; }
  uint64_t getCompressedSize64() override { return size; }
  uint64_t getUncompressedSize64() override { return size; }
  int getCompressionMethod() override { return method; }
  void setCompressionMethod(int m) override { method = static_cast<uint8_t>(m); }
  bool isDirectory() override { return isDir; }
  void getFileTime(uint16_t& dosDate, uint16_t& dosTime) override {
    dosDate = srcDosDate;
    dosTime = srcDosTime;
  }
  uint32_t getExternalAttributes() override { return attributes; }
  ZipWriteInfo* getWriteInfo() override { return &writeInfo; }
  // Size, attributes and time of the source; false when it cannot be examined.
  bool loadFileInfo(LogBase& log, bool* notFound, bool* accessDenied);
};

class ZipEntryData : public ZipEntryBase {
 public:
  ZipEntryData(ZipSystem* owner, uint32_t imageId) : ZipEntryBase(owner, kZipData, imageId) {
    written = true;
  }
  DataBuffer data;
  uint8_t method = 8;
  ZipWriteInfo writeInfo;

  uint32_t getCrc32() override { return writeInfo.crc32; }
  uint64_t getCompressedSize64() override { return data.getSize(); }
  uint64_t getUncompressedSize64() override { return data.getSize(); }
  int getCompressionMethod() override { return method; }
  void setCompressionMethod(int m) override { method = static_cast<uint8_t>(m); }
  bool isDirectory() override { return false; }
  ZipWriteInfo* getWriteInfo() override { return &writeInfo; }
  DataBuffer* getDataBuffer() override { return &data; }
};

class ZipSystem : public DocumentLock {
 public:
  ZipSystem();
  ~ZipSystem() override;

  void clearZipSystem();
  // The extension normalised: trimmed, '.' removed, lower-cased.
  static std::string normaliseExt(const char* ext);
  void addNoCompressExt(const char* ext);
  void removeNoCompressExt(const char* ext);
  bool isNoCompressExt(const char* ext);

  MemoryData* newMemoryData(uint32_t id);
  void addMemoryData(std::unique_ptr<MemoryData> image, uint32_t id);
  MemoryData* findMemoryData(uint32_t id);
  void removeMemoryData(uint32_t id);

  size_t getNumEntries() const { return entries.size(); }
  ZipEntryBase* getEntryAt(size_t index);
  ZipEntryBase* getEntryById(uint32_t id, int& indexHint);
  bool appendEntry(std::unique_ptr<ZipEntryBase> entry);
  // Puts `replacement` in the place of the entry with that id (taking its
  // attributes); the old entry is deleted.
  bool replaceEntry(uint32_t id, std::unique_ptr<ZipEntryBase> replacement);
  bool deleteEntry(uint32_t id, int indexHint);
  // The next entry after `index` that is not a null entry, or null.
  ZipEntryBase* nextEntryAfterIndex(int index, int& foundIndex);
  void detectEncryption(LogBase& log);

  // Entry factories; names have '\' turned into '/'.
  ZipEntryData* createDataEntry(uint32_t imageId, const char* name, const void* bytes, uint32_t n,
                                bool useZipx);
  ZipEntryFile* createDirEntry(uint32_t imageId, const char* name);
  ZipEntryFile* createFileEntry(uint32_t imageId, bool isDir, const char* nameInZip,
                                const char* sourcePath, LogBase& log, bool* notFound,
                                bool* accessDenied);

  std::vector<std::unique_ptr<ZipEntryBase>> entries;

  // Settings.
  bool ignoreAccessDenied = true;
  bool caseSensitive = false;
  bool overwriteExisting = true;
  bool clearArchiveAttribute = false;
  bool discardPaths = false;
  bool zipx = false;
  bool textFlag = false;
  bool clearReadOnlyAttr = false;
  int encryption = 0;
  int aesKeyLength = 128;
  int oemCodePage;
  int compressionLevel = 6;
  StringBuffer pwdCharset;
  StringBuffer decryptPassword;
  StringBuffer encryptPassword;
  StringBuffer tempDir;
  StringBuffer pathPrefix;
  StringBuffer zipxAlgName;
  int zipxMethod = 8;

 private:
  struct Image {
    uint32_t id;
    std::unique_ptr<MemoryData> data;
  };
  std::vector<Image> m_images;
  std::unique_ptr<MemoryData> m_current;
  uint32_t m_currentId = 0;
  std::set<std::string> m_noCompress;
};

// True for names that end in .txt, .xml, .html or .htm (any case).
bool zipNameIsTextLike(const char* utf8Name);

// Stored comment bytes as UTF-8: kept when they are UTF-8 already, else read
// in the ANSI code page they were written in.
void zipCommentToUtf8(const unsigned char* p, uint32_t n, StringBuffer& out);

}  // namespace varnok
