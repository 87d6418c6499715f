// ClsSFtp: the pipelined download, the windowed upload and the transfers
// built on them (by name, by handle, to and from memory, resumed).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "platform/win_error.h"
#include "sftp/cls_sftp.h"

namespace varnok {

namespace {

constexpr uint32_t kReadChunk = 65536;
constexpr size_t kReadsInFlight = 32;
constexpr size_t kWritesInFlight = 32;

struct ReadSlot {
  uint64_t offset;
  uint32_t length;
};

}  // namespace

#define SFTP_METHOD(name, failValue) \
  CritSecExitor lock(this);          \
  LogContextExitor ctx(this, name);  \
  m_log.clearLastJsonData();         \
  if (!readyCheck()) return failValue;

// READ requests stay in flight; replies may come in any order and are
// handed to the sink in file order. A short DATA reply is followed by a
// READ of the gap; any error status but EOF fails the read.
template <class Sink>
bool ClsSFtp::pipelinedRead(const std::string& hex, uint64_t offset, int64_t count, Sink&& sink, bool& eof) {
  eof = false;
  XString hx;
  hx.setFromUtf8(hex.c_str());
  std::string hbytes;
  if (!handleBytes(hx, hbytes)) {
    m_log.logError("Handle is invalid.");
    return false;
  }
  const uint64_t end = count < 0 ? UINT64_MAX : offset + uint64_t(count);
  uint64_t nextReq = offset, deliverPos = offset, eofAt = UINT64_MAX;
  std::map<uint32_t, ReadSlot> inFlight;
  std::map<uint64_t, std::string> early;
  bool failed = false;
  std::string pkt;
  auto sendRead = [&](uint64_t at, uint32_t len) {
    SshWriter body;
    body.str(hbytes).u64(at).u32(len);
    uint32_t id = 0;
    if (!sendPacket(kFxpRead, body.b, id)) return false;
    inFlight[id] = ReadSlot{at, len};
    return true;
  };
  for (;;) {
    while (!failed && inFlight.size() < kReadsInFlight && nextReq < end && nextReq < eofAt) {
      // With a known size, one request past it asks for the EOF; more go
      // out only if the file turns out longer.
      if (nextReq > m_readSizeHint && !inFlight.empty()) break;
      const uint32_t len = uint32_t(std::min<uint64_t>(kReadChunk, end - nextReq));
      if (!sendRead(nextReq, len)) return false;
      nextReq += len;
    }
    if (inFlight.empty()) break;
    if (!readPacket(pkt)) {
      m_log.logError("Failed to read expected SFTP packet.");
      return false;
    }
    if (pkt.size() < 9) {
      m_log.logError("Incoming message size is too small.");
      return false;
    }
    SshReader r(pkt);
    r.u32();
    const uint8_t type = r.byte();
    const uint32_t id = r.u32();
    auto it = inFlight.find(id);
    if (it == inFlight.end()) {
      m_log.logError("Reply to a request that was not sent.");
      m_log.logDataUint32("requestId", id);
      return false;
    }
    const ReadSlot slot = it->second;
    inFlight.erase(it);
    if (type == kFxpStatus) {
      uint32_t code = 0;
      std::string msg;
      replyStatus(pkt, code, msg);
      if (code == kFxEof) {
        eofAt = std::min(eofAt, slot.offset);
        continue;
      }
      if (!failed) logStatus("FXP_READ", pkt);
      failed = true;
      continue;
    }
    if (type != kFxpData) {
      m_log.logError("Unexpected reply to FXP_READ.");
      m_log.logData("fxpMsgType", fxpMessageName(type));
      failed = true;
      continue;
    }
    std::string_view data = r.str();
    if (!r.ok() || data.size() > slot.length) {
      m_log.logError("Malformed or oversized SSH_FXP_DATA reply.");
      failed = true;
      continue;
    }
    if (failed) continue;
    if (data.size() < slot.length) {
      // A short reply mid-file: ask again for the rest of the slot.
      if (data.empty()) {
        m_log.logError("Empty SSH_FXP_DATA reply.");
        failed = true;
        continue;
      }
      if (!sendRead(slot.offset + data.size(), uint32_t(slot.length - data.size()))) return false;
    }
    if (slot.offset == deliverPos) {
      if (!sink(data)) {
        m_log.logError("Failed to store received data.");
        failed = true;
        continue;
      }
      deliverPos += data.size();
      for (auto e = early.begin(); e != early.end() && e->first == deliverPos; e = early.begin()) {
        if (!sink(std::string_view(e->second))) {
          failed = true;
          break;
        }
        deliverPos += e->second.size();
        early.erase(e);
      }
    } else {
      early.emplace(slot.offset, std::string(data));
    }
  }
  if (failed) return false;
  if (!early.empty()) {
    m_log.logError("The server sent data beyond the end of the file or left a gap.");
    return false;
  }
  if (eofAt != UINT64_MAX) {
    if (deliverPos != eofAt) {
      m_log.logError("The server reported end of file before all data arrived.");
      return false;
    }
    eof = true;
    return true;
  }
  return deliverPos == end;
}

// WRITE requests go out with several kept in flight; every reply is read,
// and any error status fails the whole write.
template <class Source>
bool ClsSFtp::pipelinedWrite(const std::string& hex, uint64_t offset, Source&& source) {
  XString hx;
  hx.setFromUtf8(hex.c_str());
  std::string hbytes;
  if (!handleBytes(hx, hbytes)) {
    m_log.logError("Handle is invalid.");
    return false;
  }
  size_t inFlight = 0;
  bool more = true, failed = false;
  uint64_t at = offset;
  std::string chunk, pkt;
  const size_t chunkMax = m_uploadChunkSize;
  bool first = true;
  for (;;) {
    while (more && !failed && inFlight < kWritesInFlight) {
      chunk.clear();
      if (!source(chunk, chunkMax)) {
        m_log.logError("Failed to read the data to upload.");
        failed = true;
        break;
      }
      if (chunk.empty()) {
        more = false;
        // An empty write still creates nothing; nothing to send.
        if (!first) break;
        break;
      }
      first = false;
      SshWriter body;
      body.b.reserve(hbytes.size() + chunk.size() + 16);
      body.str(hbytes).u64(at).str(chunk);
      uint32_t id = 0;
      if (!sendPacket(kFxpWrite, body.b, id)) return false;
      at += chunk.size();
      m_xferCount += chunk.size();
      ++inFlight;
    }
    if (inFlight == 0) break;
    if (!readPacket(pkt)) {
      m_log.logError("Failed to read expected SFTP packet.");
      return false;
    }
    --inFlight;
    if (pkt.size() < 13 || pkt[4] != char(kFxpStatus)) {
      m_log.logError("Unexpected reply to FXP_WRITE.");
      failed = true;
      continue;
    }
    uint32_t code = 0;
    std::string msg;
    replyStatus(pkt, code, msg);
    if (code != kFxOk) {
      if (!failed) logStatus("FXP_WRITE", pkt);
      failed = true;
    }
  }
  return !failed;
}

bool ClsSFtp::readAt(const std::string& hex, int64_t offset, uint32_t numBytes, DataBuffer& out) {
  SftpLastRead& h = m_handles[hex];
  const uint64_t at = offset < 0 ? h.nextReadIdx : uint64_t(offset);
  const uint32_t before = out.getSize();
  bool eof = false;
  const bool ok = pipelinedRead(
      hex, at, int64_t(numBytes), [&](std::string_view piece) { return out.append(piece.data(), uint32_t(piece.size())); },
      eof);
  SftpLastRead& h2 = m_handles[hex];
  h2.lastReadFailed = !ok;
  h2.lastReadNumBytes = out.getSize() - before;
  h2.eofReached = ok && eof;
  if (ok) h2.nextReadIdx = at + h2.lastReadNumBytes;
  return ok;
}

bool ClsSFtp::writeAt(const std::string& hex, int64_t offset, const uint8_t* p, size_t n) {
  SftpLastRead& h = m_handles[hex];
  const uint64_t at = offset < 0 ? h.nextWriteOffset : uint64_t(offset);
  size_t pos = 0;
  const bool ok = pipelinedWrite(hex, at, [&](std::string& chunk, size_t max) {
    const size_t k = std::min(max, n - pos);
    chunk.assign(reinterpret_cast<const char*>(p) + pos, k);
    pos += k;
    return true;
  });
  if (ok) m_handles[hex].nextWriteOffset = at + n;
  return ok;
}

// ---------------------------------------------------------------- local files

namespace {

// A local file written under a temporary name beside the target and
// renamed over it on success, so that a failed download keeps the old file.
class LocalTarget {
 public:
  ~LocalTarget() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_tmp.empty()) ::unlink(m_tmp.c_str());
  }
  bool open(const std::string& path, bool append, LogBase& log) {
    m_log = &log;
    m_path = path;
    if (append) {
      m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } else {
      std::string tmpl = path + ".vnpartXXXXXX";
      m_fd = ::mkstemp(tmpl.data());
      if (m_fd >= 0) {
        m_tmp = tmpl;
        struct stat st;
        ::fchmod(m_fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
      }
    }
    if (m_fd < 0) {
      log.logError("Failed to open the local file for writing.");
      log.logData("localPath", path.c_str());
      log.logData("errno", platform::errnoText(errno).c_str());
      return false;
    }
    return true;
  }
  bool write(std::string_view d) {
    const char* p = d.data();
    size_t n = d.size();
    while (n) {
      const ssize_t k = ::write(m_fd, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return failedWrite(k < 0 ? errno : ENOSPC);
      p += k;
      n -= size_t(k);
    }
    return true;
  }
  // A failed or aborted download: with no file at the target, what arrived
  // takes its name, so a resume continues from there; an existing file is
  // never replaced, and the partial one is removed.
  void abandon(LogBase& log) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_tmp.empty()) return;
    // link() fails when the target exists, so nothing is ever replaced.
    if (::link(m_tmp.c_str(), m_path.c_str()) == 0) {
      log.logInfo("The partly downloaded file is kept under its name for a resume.");
      log.logData("localPath", m_path.c_str());
    } else {
      log.logInfo("The partly downloaded file is removed: a file exists at the target.");
    }
    ::unlink(m_tmp.c_str());
    m_tmp.clear();
  }
  bool commit(LogBase& log) {
    const int fd = m_fd;
    m_fd = -1;
    // A full disk or a lost network file system can first show at close.
    if (::close(fd) != 0) {
      return failedWrite(errno);
    }
    if (m_tmp.empty()) return true;
    if (::rename(m_tmp.c_str(), m_path.c_str()) != 0) {
      log.logError("Failed to rename the downloaded file into place.");
      log.logData("errno", platform::errnoText(errno).c_str());
      return false;
    }
    m_tmp.clear();
    return true;
  }

 private:
  // Names the cause of a failed local write (ENOSPC, EDQUOT, EIO...).
  bool failedWrite(int err) {
    if (!m_log) return false;
    m_log->logError("Failed to write to the local file.");
    m_log->logData("localPath", m_path.c_str());
    m_log->logData("errno", platform::errnoText(err).c_str());
    return false;
  }

  LogBase* m_log = nullptr;
  int m_fd = -1;
  std::string m_path, m_tmp;
};

int64_t localSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

}  // namespace

bool ClsSFtp::downloadToLocal(const std::string& hex, const std::string& localPath, uint64_t startOffset,
                              bool append) {
  LocalTarget target;
  if (!target.open(localPath, append, m_log)) return false;
  bool eof = false;
  bool ok = pipelinedRead(
      hex, startOffset, -1,
      [&](std::string_view piece) {
        m_xferCount += piece.size();
        return target.write(piece);
      },
      eof);
  if (ok) ok = target.commit(m_log);
  else
    target.abandon(m_log);
  return ok;
}

bool ClsSFtp::uploadFromLocal(const std::string& hex, const std::string& localPath, uint64_t startOffset) {
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    m_log.logError("Failed to open the local file.");
    m_log.logData("localPath", localPath.c_str());
    return false;
  }
  if (startOffset && ::lseek(fd, off_t(startOffset), SEEK_SET) < 0) {
    ::close(fd);
    return false;
  }
  const bool ok = pipelinedWrite(hex, startOffset, [&](std::string& chunk, size_t max) {
    chunk.resize(max);
    size_t got = 0;
    while (got < max) {
      const ssize_t k = ::read(fd, chunk.data() + got, max - got);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return false;
      if (k == 0) break;
      got += size_t(k);
    }
    chunk.resize(got);
    return true;
  });
  ::close(fd);
  return ok;
}

bool ClsSFtp::downloadByName(XString& remotePath, XString& localPath, bool resume, const SFtpFileAttr* listed) {
  m_xferCount = 0;
  const std::string local = localPath.getUtf8();
  m_log.logData("remotePath", remotePath.getUtf8());
  m_log.logData("localPath", local.c_str());
  std::string hex;
  uint32_t code = 0;
  const bool v5 = m_version >= 5;
  if (!openInner(pathBytes(remotePath), v5 ? 129 : 1, v5 ? 2 : 0, nullptr, hex, code)) return false;
  bool ok = true;
  uint64_t start = 0;
  SFtpFileAttr attrs;
  XString hx;
  hx.setFromUtf8(hex.c_str());
  const bool haveAttrs = listed && (listed->flags & kAttrSize) ? (attrs = *listed, true) : fetchAttrs(hx, true, true, attrs, true);
  if (resume) {
    const int64_t have = localSize(local);
    if (have > 0) {
      start = uint64_t(have);
      if (haveAttrs && (attrs.flags & kAttrSize)) {
        if (start > attrs.size) {
          m_log.logError("The local file is larger than the remote file.");
          ok = false;
        }
      } else {
        // Without the remote size, read on from the local end until EOF.
        m_log.logInfo("The server gave no file size: resuming until end of file.");
      }
    }
    m_log.logDataInt64("resumeOffset", int64_t(start));
  }
  m_readSizeHint = haveAttrs && (attrs.flags & kAttrSize) ? attrs.size : UINT64_MAX;
  if (ok) ok = downloadToLocal(hex, local, start, resume);
  m_readSizeHint = UINT64_MAX;
  const bool closed = closeHandleInner(hex, true);
  if (ok && m_preserveDate && haveAttrs && (attrs.flags & (kAttrAcModTime | kAttrModifyTime))) {
    struct timeval tv[2] = {{time_t(attrs.atime), 0}, {time_t(attrs.mtime), 0}};
    ::utimes(local.c_str(), tv);
  }
  m_log.logDataInt64("numBytesDownloaded", int64_t(m_xferCount));
  return ok && closed;
}

bool ClsSFtp::uploadByName(XString& remotePath, XString& localPath, bool resume) {
  m_xferCount = 0;
  const std::string local = localPath.getUtf8();
  m_log.logData("remotePath", remotePath.getUtf8());
  m_log.logData("localPath", local.c_str());
  const int64_t size = localSize(local);
  if (size < 0) {
    m_log.logError("Local file does not exist or cannot be read.");
    m_log.logData("localPath", local.c_str());
    return false;
  }
  uint64_t start = 0;
  if (resume) {
    SFtpFileAttr a;
    uint32_t code = 0;
    if (statPath(pathBytes(remotePath), true, a, code, true)) {
      if (!(a.flags & kAttrSize)) {
        m_log.logError("The server gave no size for the remote file: cannot resume.");
        return false;
      }
      start = a.size;
      if (start > uint64_t(size)) {
        m_log.logError("The remote file is larger than the local file.");
        return false;
      }
    }
    m_log.logDataInt64("resumeOffset", int64_t(start));
  }
  const bool v5 = m_version >= 5;
  uint32_t access = v5 ? 258 : 2, disp = 0;
  if (resume) disp = v5 ? 3 : 0x08;
  else disp = v5 ? 1 : 0x18;
  std::string hex;
  uint32_t code = 0;
  if (!openInner(pathBytes(remotePath), access, disp, nullptr, hex, code)) return false;
  bool ok = uploadFromLocal(hex, local, start);
  const bool closed = closeHandleInner(hex, true);
  if (ok && closed && m_preserveDate) {
    struct stat st;
    if (::stat(local.c_str(), &st) == 0) {
      SFtpFileAttr a;
      a.type = 1;
      a.flags = m_version <= 3 ? kAttrAcModTime : (kAttrAccessTime | kAttrModifyTime);
      a.atime = st.st_atime;
      a.mtime = st.st_mtime;
      ok = setAttrs(remotePath, false, a);
    }
  }
  m_log.logDataInt64("numBytesUploaded", int64_t(m_xferCount));
  return ok && closed;
}

bool ClsSFtp::DownloadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("DownloadFileByName", false);
  const bool ok = downloadByName(remotePath, localPath, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::ResumeDownloadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("ResumeDownloadFileByName", false);
  const bool ok = downloadByName(remotePath, localPath, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::UploadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("UploadFileByName", false);
  const bool ok = uploadByName(remotePath, localPath, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::ResumeUploadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("ResumeUploadFileByName", false);
  const bool ok = uploadByName(remotePath, localPath, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::DownloadFile(XString& handle, XString& localPath) {
  SFTP_METHOD("DownloadFile", false);
  SftpLastRead* h = findHandle(handle);
  if (!h) {
    m_log.logError("Handle is invalid.");
    logSuccessFailure(false);
    return false;
  }
  m_xferCount = 0;
  std::string hex = handle.getUtf8();
  for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const bool ok = downloadToLocal(hex, localPath.getUtf8(), 0, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::UploadFile(XString& handle, XString& localPath) {
  SFTP_METHOD("UploadFile", false);
  if (!findHandle(handle)) {
    m_log.logError("Handle is invalid.");
    logSuccessFailure(false);
    return false;
  }
  m_xferCount = 0;
  std::string hex = handle.getUtf8();
  for (char& ch : hex) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const bool ok = uploadFromLocal(hex, localPath.getUtf8(), 0);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- memory

bool ClsSFtp::downloadToMemory(XString& remotePath, std::string& out) {
  m_xferCount = 0;
  m_log.logData("remotePath", remotePath.getUtf8());
  std::string hex;
  uint32_t code = 0;
  const bool v5 = m_version >= 5;
  if (!openInner(pathBytes(remotePath), v5 ? 129 : 1, v5 ? 2 : 0, nullptr, hex, code)) return false;
  bool eof = false;
  const bool ok = pipelinedRead(
      hex, 0, -1,
      [&](std::string_view piece) {
        m_xferCount += piece.size();
        out.append(piece);
        return true;
      },
      eof);
  const bool closed = closeHandleInner(hex, true);
  return ok && closed;
}

bool ClsSFtp::uploadFromMemory(const std::string& data, XString& remotePath) {
  m_xferCount = 0;
  m_log.logData("remotePath", remotePath.getUtf8());
  std::string hex;
  uint32_t code = 0;
  const bool v5 = m_version >= 5;
  if (!openInner(pathBytes(remotePath), v5 ? 258 : 2, v5 ? 1 : 0x18, nullptr, hex, code)) return false;
  size_t pos = 0;
  const bool ok = pipelinedWrite(hex, 0, [&](std::string& chunk, size_t max) {
    const size_t k = std::min(max, data.size() - pos);
    chunk.assign(data, pos, k);
    pos += k;
    return true;
  });
  const bool closed = closeHandleInner(hex, true);
  return ok && closed;
}

bool ClsSFtp::DownloadBd(XString& remotePath, ClsBinData* bd) {
  SFTP_METHOD("DownloadBd", false);
  std::string data;
  const bool ok = bd && downloadToMemory(remotePath, data) && bd->data.append(data.data(), uint32_t(data.size()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::DownloadSb(XString& remotePath, XString& charset, ClsStringBuilder* sb) {
  SFTP_METHOD("DownloadSb", false);
  std::string data;
  bool ok = sb && downloadToMemory(remotePath, data);
  if (ok) {
    DataBuffer db;
    db.append(data.data(), uint32_t(data.size()));
    XString text;
    if (!bytesText(db, charset, text)) {
      m_log.logInfo("The file was successfully downloaded, but...");
      m_log.logError("Failed to append from the specified charset.");
      m_log.logData("charset", charset.getUtf8());
      ok = false;
    } else {
      sb->text.appendUtf8(text.getUtf8());
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::UploadBd(ClsBinData* bd, XString& remotePath) {
  SFTP_METHOD("UploadBd", false);
  bool ok = bd != nullptr;
  if (ok) ok = uploadFromMemory(std::string(reinterpret_cast<const char*>(bd->data.getData()), bd->data.getSize()),
                                remotePath);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::UploadSb(ClsStringBuilder* sb, XString& remotePath, XString& charset, bool includeBom) {
  SFTP_METHOD("UploadSb", false);
  if (!sb) {
    logSuccessFailure(false);
    return false;
  }
  std::string cs = charset.getUtf8();
  for (char& c : cs) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (cs.empty()) cs = "utf-8";
  DataBuffer db;
  if (!textBytes(sb->text, charset, db)) {
    m_log.logError("Failed to get StringBuilder contents in specified charset.");
    m_log.logData("charset", charset.getUtf8());
    logSuccessFailure(false);
    return false;
  }
  std::string data;
  if (includeBom) {
    if (cs == "utf-8" || cs == "utf8") data = "\xEF\xBB\xBF";
    else if (cs == "utf-16" || cs == "utf-16le" || cs == "unicode") data = "\xFF\xFE";
    else if (cs == "utf-16be" || cs == "unicodefffe") data = "\xFE\xFF";
  }
  data.append(reinterpret_cast<const char*>(db.getData()), db.getSize());
  const bool ok = uploadFromMemory(data, remotePath);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
