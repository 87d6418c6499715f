#include "sftp/sftp_wire.h"

#include <cstring>

namespace varnok {

namespace {

uint64_t readU64(SshReader& r) {
  const uint64_t hi = r.u32();
  return (hi << 32) | r.u32();
}

// A time, with its nanoseconds when the block has sub-second times.
void readTime(SshReader& r, bool subsec, int64_t& t, uint32_t& ns) {
  t = int64_t(readU64(r));
  if (subsec) ns = r.u32();
}

void writeTime(SshWriter& w, bool subsec, int64_t t, uint32_t ns) {
  w.u64(uint64_t(t));
  if (subsec) w.u32(ns);
}

}  // namespace

const char* fxpMessageName(int type) {
  switch (type) {
    case 1: return "SSH_FXP_INIT";
    case 2: return "SSH_FXP_VERSION";
    case 3: return "SSH_FXP_OPEN";
    case 4: return "SSH_FXP_CLOSE";
    case 5: return "SSH_FXP_READ";
    case 6: return "SSH_FXP_WRITE";
    case 7: return "SSH_FXP_LSTAT";
    case 8: return "SSH_FXP_FSTAT";
    case 9: return "SSH_FXP_SETSTAT";
    case 10: return "SSH_FXP_FSETSTAT";
    case 11: return "SSH_FXP_OPENDIR";
    case 12: return "SSH_FXP_READDIR";
    case 13: return "SSH_FXP_REMOVE";
    case 14: return "SSH_FXP_MKDIR";
    case 15: return "SSH_FXP_RMDIR";
    case 16: return "SSH_FXP_REALPATH";
    case 17: return "SSH_FXP_STAT";
    case 18: return "SSH_FXP_RENAME";
    case 19: return "SSH_FXP_READLINK";
    case 21: return "SSH_FXP_LINK";
    case 22: return "SSH_FXP_BLOCK";
    case 23: return "SSH_FXP_UNBLOCK";
    case 101: return "SSH_FXP_STATUS";
    case 102: return "SSH_FXP_HANDLE";
    case 103: return "SSH_FXP_DATA";
    case 104: return "SSH_FXP_NAME";
    case 105: return "SSH_FXP_ATTRS";
    case 200: return "SSH_FXP_EXTENDED";
    case 201: return "SSH_FXP_EXTENDED_REPLY";
    default: return "UNKNOWN";
  }
}

const char* fxStatusName(uint32_t code) {
  static const char* const names[] = {
      "SSH_FX_OK", "SSH_FX_EOF", "SSH_FX_NO_SUCH_FILE", "SSH_FX_PERMISSION_DENIED", "SSH_FX_FAILURE",
      "SSH_FX_BAD_MESSAGE", "SSH_FX_NO_CONNECTION", "SSH_FX_CONNECTION_LOST", "SSH_FX_OP_UNSUPPORTED",
      "SSH_FX_INVALID_HANDLE", "SSH_FX_NO_SUCH_PATH", "SSH_FX_FILE_ALREADY_EXISTS", "SSH_FX_WRITE_PROTECT",
      "SSH_FX_NO_MEDIA", "SSH_FX_NO_SPACE_ON_FILESYSTEM", "SSH_FX_QUOTA_EXCEEDED", "SSH_FX_UNKNOWN_PRINCIPAL",
      "SSH_FX_LOCK_CONFLICT", "SSH_FX_DIR_NOT_EMPTY", "SSH_FX_NOT_A_DIRECTORY", "SSH_FX_INVALID_FILENAME",
      "SSH_FX_LINK_LOOP", "SSH_FX_CANNOT_DELETE", "SSH_FX_INVALID_PARAMETER", "SSH_FX_FILE_IS_A_DIRECTORY",
      "SSH_FX_BYTE_RANGE_LOCK_CONFLICT", "SSH_FX_BYTE_RANGE_LOCK_REFUSED", "SSH_FX_DELETE_PENDING",
      "SSH_FX_FILE_CORRUPT", "SSH_FX_OWNER_INVALID", "SSH_FX_GROUP_INVALID",
      "SSH_FX_NO_MATCHING_BYTE_RANGE_LOCK"};
  return code < sizeof(names) / sizeof(names[0]) ? names[code] : static_cast<const char*>(nullptr);
}

bool SFtpFileAttr::read(SshReader& r, int version) {
  *this = SFtpFileAttr();
  flags = r.u32();
  if (version <= 3) {
    if (flags & kAttrSize) size = readU64(r);
    if (flags & kAttrUidGid) {
      uid = r.u32();
      gid = r.u32();
    }
    if (flags & kAttrPermissions) permissions = r.u32();
    if (flags & kAttrAcModTime) {
      atime = r.u32();
      mtime = r.u32();
    }
  } else {
    type = r.byte();
    const bool subsec = (flags & kAttrSubsecondTimes) != 0;
    if (flags & kAttrSize) size = readU64(r);
    if (version >= 6 && (flags & kAttrAllocationSize)) allocationSize = readU64(r);
    if (flags & kAttrOwnerGroup) {
      owner = std::string(r.str());
      group = std::string(r.str());
    }
    if (flags & kAttrPermissions) permissions = r.u32();
    if (flags & kAttrAccessTime) readTime(r, subsec, atime, atimeNs);
    if (flags & kAttrCreateTime) readTime(r, subsec, createTime, createTimeNs);
    if (flags & kAttrModifyTime) readTime(r, subsec, mtime, mtimeNs);
    if (version >= 6 && (flags & kAttrCtime)) readTime(r, subsec, ctime, ctimeNs);
    if (flags & kAttrAcl) acl = std::string(r.str());
    if (version >= 5 && (flags & kAttrBits)) {
      attribBits = r.u32();
      if (version >= 6) attribBitsValid = r.u32();
    }
    if (version >= 6) {
      if (flags & kAttrTextHint) textHint = r.byte();
      if (flags & kAttrMimeType) mimeType = std::string(r.str());
      if (flags & kAttrLinkCount) linkCount = r.u32();
      if (flags & kAttrUntranslatedName) untranslatedName = std::string(r.str());
    }
  }
  if (flags & kAttrExtended) {
    const uint32_t count = r.u32();
    // Each pair takes at least eight bytes: a count beyond that is a lie.
    if (!r.ok() || count > r.remaining() / 8) return false;
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      std::string name(r.str());
      std::string data(r.str());
      if (r.ok()) extended.emplace_back(std::move(name), std::move(data));
    }
  }
  return r.ok();
}

void SFtpFileAttr::write(SshWriter& w, int version) const {
  uint32_t f = flags & ~kAttrExtended;
  if (version <= 3) {
    f &= kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAcModTime;
    w.u32(f);
    if (f & kAttrSize) w.u64(size);
    if (f & kAttrUidGid) w.u32(uid).u32(gid);
    if (f & kAttrPermissions) w.u32(permissions);
    if (f & kAttrAcModTime) w.u32(uint32_t(atime)).u32(uint32_t(mtime));
    return;
  }
  if (version < 6) f &= ~(kAttrAllocationSize | kAttrTextHint | kAttrMimeType | kAttrLinkCount |
                          kAttrUntranslatedName | kAttrCtime);
  if (version < 5) f &= ~kAttrBits;
  w.u32(f);
  w.byte(type ? type : uint8_t(kSftpTypeRegular));
  const bool subsec = (f & kAttrSubsecondTimes) != 0;
  if (f & kAttrSize) w.u64(size);
  if (f & kAttrAllocationSize) w.u64(allocationSize);
  if (f & kAttrOwnerGroup) w.str(owner).str(group);
  if (f & kAttrPermissions) w.u32(permissions);
  if (f & kAttrAccessTime) writeTime(w, subsec, atime, atimeNs);
  if (f & kAttrCreateTime) writeTime(w, subsec, createTime, createTimeNs);
  if (f & kAttrModifyTime) writeTime(w, subsec, mtime, mtimeNs);
  if (f & kAttrCtime) writeTime(w, subsec, ctime, ctimeNs);
  if (f & kAttrAcl) w.str(acl);
  if (f & kAttrBits) {
    w.u32(attribBits);
    if (version >= 6) w.u32(attribBitsValid);
  }
  if (f & kAttrTextHint) w.byte(textHint);
  if (f & kAttrMimeType) w.str(mimeType);
  if (f & kAttrLinkCount) w.u32(linkCount);
  if (f & kAttrUntranslatedName) w.str(untranslatedName);
}

uint8_t SFtpFileAttr::fileType() const {
  if (type) return type;
  if (!(flags & kAttrPermissions)) return kSftpTypeUnknown;
  switch (permissions & 0170000) {
    case 0100000: return kSftpTypeRegular;
    case 0040000: return kSftpTypeDirectory;
    case 0120000: return kSftpTypeSymlink;
    case 0140000: return kSftpTypeSocket;
    case 0020000: return kSftpTypeCharDevice;
    case 0060000: return kSftpTypeBlockDevice;
    case 0010000: return kSftpTypeFifo;
    default: return kSftpTypeUnknown;
  }
}

bool parseSftpNames(SshReader& r, int version, std::vector<SFtpName>& out, std::string& err) {
  out.clear();
  const uint32_t count = r.u32();
  if (!r.ok()) {
    err = "NAME reply too short for its count.";
    return false;
  }
  // An entry holds at least a name and a flag word (eight bytes), twelve
  // with the long name of version 3.
  const size_t least = version <= 3 ? 12 : 9;
  if (count > r.remaining() / least) {
    err = "NAME count exceeds what the reply holds.";
    return false;
  }
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    SFtpName n;
    n.filename = std::string(r.str());
    if (version <= 3) n.longname = std::string(r.str());
    if (!r.ok() || !n.attr.read(r, version)) {
      err = "Malformed NAME entry.";
      out.clear();
      return false;
    }
    out.push_back(std::move(n));
  }
  return true;
}

bool sftpSafeLocalName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  // A drive letter form ("C:x") would be absolute elsewhere.
  if (name.size() >= 2 && name[1] == ':') return false;
  return true;
}

void SftpPacketStream::append(const char* p, size_t n) {
  if (m_pos && m_pos == m_buf.size()) {
    m_buf.clear();
    m_pos = 0;
  } else if (m_pos > (1u << 20) && m_pos > m_buf.size() / 2) {
    m_buf.erase(0, m_pos);
    m_pos = 0;
  }
  m_buf.append(p, n);
}

int SftpPacketStream::next(std::string_view& pkt) {
  const size_t avail = m_buf.size() - m_pos;
  if (avail < 4) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(m_buf.data() + m_pos);
  const uint32_t len = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  if (len == 0 || len > kSftpMaxPacketLen) {
    m_badLen = len;
    return -1;
  }
  if (avail < size_t(len) + 4) return 0;
  pkt = std::string_view(m_buf.data() + m_pos, size_t(len) + 4);
  m_pos += size_t(len) + 4;
  return 1;
}

}  // namespace varnok
