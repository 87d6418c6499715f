// SFtpDir and SFtpFile: a directory listing read by SFtp.ReadDir and one
// entry of it.
#pragma once

#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "sftp/sftp_wire.h"

namespace varnok {

class ClsDateTime;
class ClsTask;

// True when the name matches one of the ';'-separated wildcard patterns
// (case-insensitive).
bool sftpNameMatches(const std::string& name, const std::string& patterns);

// A snapshot of one entry: it holds its own copy of the record, so sorting or releasing the
// listing does not affect it.
class ClsSFtpFile : public ClsBase {
 public:
  static ClsSFtpFile* createNewCls();
  ClsSFtpFile() { m_classId = 20; }

  // The version must come with the record, because the flag and id getters decide by it.
  void set(const SFtpName& n, int version) {
    m_name = n;
    m_version = version;
  }

  void get_Filename(XString& out) { out.setFromUtf8(m_name.filename.c_str()); }
  void get_FileType(XString& out);
  bool get_IsRegular() { return m_name.attr.fileType() == kSftpTypeRegular; }
  bool get_IsDirectory() { return m_name.attr.fileType() == kSftpTypeDirectory; }
  bool get_IsSymLink() { return m_name.attr.fileType() == kSftpTypeSymlink; }
  bool get_IsReadOnly() { return bit(0x1); }
  bool get_IsSystem() { return bit(0x2); }
  bool get_IsHidden() { return bit(0x4); }
  bool get_IsCaseInsensitive() { return bit(0x8); }
  bool get_IsArchive() { return bit(0x10); }
  bool get_IsEncrypted() { return bit(0x20); }
  bool get_IsCompressed() { return bit(0x40); }
  bool get_IsSparse() { return bit(0x80); }
  bool get_IsAppendOnly() { return bit(0x100); }
  bool get_IsImmutable() { return bit(0x200); }
  bool get_IsSync() { return bit(0x400); }
  int64_t get_Size64() { return int64_t(m_name.attr.size); }
  // A size of 4 GiB or more has bits above the low 32 and returns -1.
  int get_Size32() { return m_name.attr.size >> 32 ? int(0xFFFFFFFFu) : int(uint32_t(m_name.attr.size)); }
  void get_SizeStr(XString& out) { out.setFromUtf8(std::to_string(m_name.attr.size).c_str()); }
  // Numeric ids apply up to version 3; later versions name the owner and group as text, so both id
  // getters return 0 there.
  int get_Uid() { return m_version <= 3 ? int(m_name.attr.uid) : 0; }
  int get_Gid() { return m_version <= 3 ? int(m_name.attr.gid) : 0; }
  void get_Owner(XString& out) { out.setFromUtf8(m_name.attr.owner.c_str()); }
  void get_Group(XString& out) { out.setFromUtf8(m_name.attr.group.c_str()); }
  int get_Permissions() { return int(m_name.attr.permissions); }
  void get_LastModifiedTimeStr(XString& out) { timeStr(m_name.attr.mtime, out); }
  void get_LastAccessTimeStr(XString& out) { timeStr(m_name.attr.atime, out); }
  void get_CreateTimeStr(XString& out) { timeStr(m_name.attr.createTime, out); }
  // Each call makes a new object, which the caller must release; null means it could not be
  // created.
  ClsDateTime* GetLastModifiedDt() { return dt(m_name.attr.mtime); }
  ClsDateTime* GetLastAccessDt() { return dt(m_name.attr.atime); }
  ClsDateTime* GetCreateDt() { return dt(m_name.attr.createTime); }

 private:
  // Below version 5 these flags read as false, whatever attribBits holds.
  bool bit(uint32_t b) const { return m_version >= 5 && (m_name.attr.attribBits & b); }
  static ClsDateTime* dt(int64_t t);
  static void timeStr(int64_t t, XString& out);

  SFtpName m_name;
  int m_version = 3;
};

// A listing filled by addEntry and then read by index. Indexes run from 0 to get_NumFilesAndDirs()
// - 1.
class ClsSFtpDir : public ClsBase {
 public:
  static ClsSFtpDir* createNewCls();
  ClsSFtpDir() { m_classId = 19; }

  void setOriginalPath(const std::string& p) { m_originalPath = p; }
  // Takes over the content of n, which the caller must not read afterwards. The version is kept
  // once for the whole listing, so the last call decides it.
  void addEntry(SFtpName&& n, int version) {
    m_entries.push_back(std::move(n));
    m_version = version;
  }

  int get_NumFilesAndDirs() { return int(m_entries.size()); }
  void get_OriginalPath(XString& out) { out.setFromUtf8(m_originalPath.c_str()); }
  bool GetFilename(int index, XString& out);
  ClsSFtpFile* GetFileObject(int index);
  void Sort(XString& field, bool ascending);
  ClsSFtpDir* LoadTaskResult(ClsTask* task);

 private:
  // Sort reorders this vector in place, so an index obtained before a sort may name another entry
  // after it.
  std::vector<SFtpName> m_entries;
  std::string m_originalPath;
  int m_version = 3;
};

}  // namespace varnok
