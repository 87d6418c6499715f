// SFTP on the wire: message names and status texts, the attribute block of
// protocol versions 3 to 6, NAME replies and the splitting of the channel's
// byte stream into whole packets. Everything here reads outside input and
// is bounded by the bytes it was given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ssh/ssh_wire_io.h"

namespace varnok {

// The largest SFTP packet we accept from a server (length field value).
constexpr uint32_t kSftpMaxPacketLen = 4000000;

enum SftpMsg : uint8_t {
  kFxpInit = 1, kFxpVersion = 2, kFxpOpen = 3, kFxpClose = 4, kFxpRead = 5, kFxpWrite = 6,
  kFxpLstat = 7, kFxpFstat = 8, kFxpSetstat = 9, kFxpFsetstat = 10, kFxpOpendir = 11,
  kFxpReaddir = 12, kFxpRemove = 13, kFxpMkdir = 14, kFxpRmdir = 15, kFxpRealpath = 16,
  kFxpStat = 17, kFxpRename = 18, kFxpReadlink = 19, kFxpSymlink = 20, kFxpLink = 21,
  kFxpStatus = 101, kFxpHandle = 102, kFxpData = 103, kFxpName = 104, kFxpAttrs = 105,
  kFxpExtended = 200, kFxpExtendedReply = 201,
};

enum SftpStatus : uint32_t { kFxOk = 0, kFxEof = 1, kFxNoSuchFile = 2, kFxPermissionDenied = 3, kFxFailure = 4 };

// "SSH_FXP_OPEN" and so on; "UNKNOWN" for numbers without a name (20 among them).
const char* fxpMessageName(int type);
// "SSH_FX_OK" ... "SSH_FX_NO_MATCHING_BYTE_RANGE_LOCK"; null for other codes.
const char* fxStatusName(uint32_t code);

// Attribute flag bits.
enum : uint32_t {
  kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrAcModTime = 0x8,  // v3
  kAttrAccessTime = 0x8, kAttrCreateTime = 0x10, kAttrModifyTime = 0x20, kAttrAcl = 0x40,
  kAttrOwnerGroup = 0x80, kAttrSubsecondTimes = 0x100, kAttrBits = 0x200, kAttrAllocationSize = 0x400,
  kAttrTextHint = 0x800, kAttrMimeType = 0x1000, kAttrLinkCount = 0x2000, kAttrUntranslatedName = 0x4000,
  kAttrCtime = 0x8000, kAttrExtended = 0x80000000,
};

// File type codes of versions 4 and up (version 3 takes them from the
// permission word).
enum : uint8_t {
  kSftpTypeRegular = 1, kSftpTypeDirectory = 2, kSftpTypeSymlink = 3, kSftpTypeSpecial = 4,
  kSftpTypeUnknown = 5, kSftpTypeSocket = 6, kSftpTypeCharDevice = 7, kSftpTypeBlockDevice = 8,
  kSftpTypeFifo = 9,
};

// One file's attributes, as read from or written to any protocol version.
struct SFtpFileAttr {
  uint32_t flags = 0;
  uint8_t type = 0;
  uint64_t size = 0;
  uint64_t allocationSize = 0;
  uint32_t uid = 0, gid = 0;
  std::string owner, group;
  uint32_t permissions = 0;
  int64_t atime = 0, createTime = 0, mtime = 0, ctime = 0;
  uint32_t atimeNs = 0, createTimeNs = 0, mtimeNs = 0, ctimeNs = 0;
  std::string acl;
  uint32_t attribBits = 0, attribBitsValid = 0;
  uint8_t textHint = 0;
  std::string mimeType;
  uint32_t linkCount = 0;
  std::string untranslatedName;
  std::vector<std::pair<std::string, std::string>> extended;

  // Reads an attribute block of the version; false (and the reader failed)
  // when it runs past the data.
  bool read(SshReader& r, int version);
  // Writes the fields that flags select, in the version's layout.
  void write(SshWriter& w, int version) const;
  // The type code, from the permission word in version 3.
  uint8_t fileType() const;
  bool isDirectory() const { return fileType() == kSftpTypeDirectory; }
  bool isSymlink() const { return fileType() == kSftpTypeSymlink; }
  bool isRegular() const { return fileType() == kSftpTypeRegular; }
};

struct SFtpName {
  std::string filename;
  std::string longname;  // version 3 only
  SFtpFileAttr attr;
};

// The entries of a NAME reply body (after the request id). The count is
// bounded by what the packet can hold; false with err set on a short or
// malformed reply.
bool parseSftpNames(SshReader& r, int version, std::vector<SFtpName>& out, std::string& err);

// True when a name from the server may be joined to a local directory: not
// empty, ".", "..", absolute, and without "/", "\\" or NUL.
bool sftpSafeLocalName(std::string_view name);

// Cuts whole SFTP packets (length field included) out of the channel's
// byte stream.
class SftpPacketStream {
 public:
  void append(const char* p, size_t n);
  // 1 with a packet in pkt (valid until the next call), 0 when more bytes
  // are needed, -1 when the length field is out of bounds.
  int next(std::string_view& pkt);
  size_t buffered() const { return m_buf.size() - m_pos; }
  void clear() {
    m_buf.clear();
    m_pos = 0;
  }
  uint32_t badLength() const { return m_badLen; }

 private:
  std::string m_buf;
  size_t m_pos = 0;
  uint32_t m_badLen = 0;
};

}  // namespace varnok
