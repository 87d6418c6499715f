// ClsSFtp: the pipelined download, the windowed upload and the transfers
// built on them (by name, by handle, to and from memory, resumed).

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/target_read.h"
#include "platform/win_error.h"
#include "sftp/cls_sftp.h"
#include "sftp/local_files.h"
#include "sftp/local_target.h"

namespace varnok {

#define SFTP_METHOD(name, failValue) \
  CritSecExitor lock(this);          \
  LogContextExitor ctx(this, name);  \
  m_log.clearLastJsonData();         \
  SocketParams sp(nullptr);          \
  if (!readyCheck()) return failValue;

// The pipelined exchanges run in the packet layer; a failed read of a reply
// is judged here (a bad length or a lost connection drops it).
bool ClsSFtp::pipelinedRead(SocketParams& sp, const std::string& hex, uint64_t offset,
                            int64_t count, const SftpSession::ReadSink& sink, bool& eof) {
  eof = false;
  XString hx;
  hx.setFromUtf8(hex.c_str());
  std::string hbytes;
  if (!handleBytes(hx, hbytes)) {
    m_log.logError("Handle is invalid.");
    return false;
  }
  m_readTimedOut = false;
  if (m_session.pipelinedRead(hbytes, offset, count, m_readSizeHint, sink, eof, idleMs(), sp,
                              m_log))
    return true;
  return readFailed(m_session.lastRead());
}

bool ClsSFtp::pipelinedWrite(SocketParams& sp, const std::string& hex, uint64_t offset,
                             const SftpSession::WriteSource& source) {
  XString hx;
  hx.setFromUtf8(hex.c_str());
  std::string hbytes;
  if (!handleBytes(hx, hbytes)) {
    m_log.logError("Handle is invalid.");
    return false;
  }
  // Written files change: cached attributes are dropped.
  m_attrCache.clear();
  m_attrCacheSlot = 0;
  m_readTimedOut = false;
  if (m_session.pipelinedWrite(hbytes, offset, m_uploadChunkSize, source, m_xferCount, idleMs(), sp,
                               m_log))
    return true;
  return readFailed(m_session.lastRead());
}

bool ClsSFtp::readAt(SocketParams& sp, const std::string& hex, int64_t offset, uint32_t numBytes,
                     DataBuffer& out) {
  SftpLastRead& h = m_session.handles()[hex];
  const uint64_t at = offset < 0 ? h.nextReadIdx : uint64_t(offset);
  const uint32_t before = out.getSize();
  bool eof = false;
  const bool ok = pipelinedRead(
      sp, hex, at, int64_t(numBytes),
      [&](std::string_view piece) { return out.append(piece.data(), uint32_t(piece.size())); },
      eof);
  SftpLastRead& h2 = m_session.handles()[hex];
  h2.lastReadFailed = !ok;
  h2.lastReadNumBytes = out.getSize() - before;
  h2.eofReached = ok && eof;
  if (ok) h2.nextReadIdx = at + h2.lastReadNumBytes;
  return ok;
}

bool ClsSFtp::writeAt(SocketParams& sp, const std::string& hex, int64_t offset, const uint8_t* p,
                      size_t n) {
  SftpLastRead& h = m_session.handles()[hex];
  const uint64_t at = offset < 0 ? h.nextWriteOffset : uint64_t(offset);
  size_t pos = 0;
  const bool ok = pipelinedWrite(sp, hex, at, [&](std::string& chunk, size_t max) {
    const size_t k = std::min(max, n - pos);
    chunk.assign(reinterpret_cast<const char*>(p) + pos, k);
    pos += k;
    return true;
  });
  if (ok) m_session.handles()[hex].nextWriteOffset = at + n;
  return ok;
}

bool ClsSFtp::downloadToLocal(SocketParams& sp, const std::string& hex,
                              const std::string& localPath, uint64_t startOffset, bool append,
                              const SFtpFileAttr* times, bool closeHandle,
                              const TargetStart* start, LocalTarget* opened) {
  LocalTarget own;
  LocalTarget& target = opened ? *opened : own;
  if (!opened) {
    target.setRoot(m_treeRoot, m_treeFolders);
    if (!target.open(localPath, append, m_log, OpenWait(m_idleTimeoutMs, &sp), start)) {
      if (closeHandle) closeHandleInner(sp, hex, true);
      return false;
    }
  }
  bool eof = false;
  bool ok = pipelinedRead(
      sp, hex, startOffset, -1,
      [&](std::string_view piece) {
        m_xferCount += piece.size();
        return target.write(piece);
      },
      eof);
  if (ok && times) target.setTimes(int64_t(times->atime), int64_t(times->mtime));
  if (closeHandle && !closeHandleInner(sp, hex, true)) ok = false;
  if (ok)
    ok = m_treeFiles && !append ? target.stage(*m_treeFiles, m_log) : target.commit(m_log);
  else
    target.keepPartial(m_log);
  return ok;
}

bool ClsSFtp::uploadFromLocal(SocketParams& sp, const std::string& hex,
                              const std::string& localPath, uint64_t startOffset) {
  LocalSource src;
  if (!src.open(localPath)) {
    m_log.logError("Failed to open the local file.");
    m_log.logData("localPath", localPath.c_str());
    src.logReason(m_log);
    return false;
  }
  if (startOffset && !src.seek(startOffset)) return false;
  return pipelinedWrite(sp, hex, startOffset, [&](std::string& chunk, size_t max) {
    chunk.resize(max);
    size_t got = 0;
    if (!src.read(chunk.data(), max, got)) {
      m_log.logError("Failed to read the local file.");
      m_log.logData("localPath", localPath.c_str());
      src.logReason(m_log);
      return false;
    }
    chunk.resize(got);
    return true;
  });
}

bool ClsSFtp::downloadByName(SocketParams& sp, XString& remotePath, XString& localPath, bool resume,
                             const SFtpFileAttr* listed, const TargetStart* given) {
  m_xferCount = 0;
  const std::string local = localPath.getUtf8();
  m_log.logData("remotePath", remotePath.getUtf8());
  m_log.logData("localPath", local.c_str());
  // A replacement takes its owner and mode from what stood at the path now,
  // not from what is there once the server has opened the remote file.
  const TargetStart first =
      resume  ? TargetStart()
      : given ? *given
              : BesideTarget::lookAtStart(local.c_str(), BesideTarget::Mode::kReplaceEntry);
  // A resume appends to the file opened now (a free name made now), as
  // open(2) would when the call begins: what comes to the name while the
  // server opens the remote file is never written.
  LocalTarget resumed;
  if (resume) {
    resumed.setRoot(m_treeRoot, m_treeFolders);
    if (!resumed.open(local, true, m_log, OpenWait(m_idleTimeoutMs, &sp))) return false;
  }
  std::string hex;
  uint32_t code = 0;
  const bool v5 = m_version >= 5;
  if (!openInner(sp, pathBytes(remotePath), v5 ? 129 : 1, v5 ? 2 : 0, nullptr, hex, code))
    return false;
  bool ok = true;
  uint64_t start = 0;
  SFtpFileAttr attrs;
  XString hx;
  hx.setFromUtf8(hex.c_str());
  const bool haveAttrs = listed && (listed->flags & kAttrSize)
                             ? (attrs = *listed, true)
                             : fetchAttrs(sp, hx, true, true, attrs, true);
  if (resume) {
    const int64_t have = resumed.size();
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
  // The remote times go on the file before it takes its name.
  const bool keepTimes =
      m_preserveDate && haveAttrs && (attrs.flags & (kAttrAcModTime | kAttrModifyTime));
  if (ok)
    ok = downloadToLocal(sp, hex, local, start, resume, keepTimes ? &attrs : nullptr, true,
                         resume ? nullptr : &first, resume ? &resumed : nullptr);
  else
    closeHandleInner(sp, hex, true);
  m_readSizeHint = UINT64_MAX;
  m_log.logDataInt64("numBytesDownloaded", int64_t(m_xferCount));
  return ok;
}

bool ClsSFtp::uploadByName(SocketParams& sp, XString& remotePath, XString& localPath, bool resume) {
  m_xferCount = 0;
  const std::string local = localPath.getUtf8();
  m_log.logData("remotePath", remotePath.getUtf8());
  m_log.logData("localPath", local.c_str());
  const LocalFacts facts = localFacts(local);
  const int64_t size = facts.exists ? facts.size : -1;
  if (size < 0) {
    m_log.logError("Local file does not exist or cannot be read.");
    m_log.logData("localPath", local.c_str());
    if (facts.accessError) m_log.logData("errno", platform::errnoText(facts.error).c_str());
    return false;
  }
  uint64_t start = 0;
  if (resume) {
    SFtpFileAttr a;
    uint32_t code = 0;
    if (statPath(sp, pathBytes(remotePath), true, a, code, true)) {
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
  if (resume)
    disp = v5 ? 3 : 0x08;
  else
    disp = v5 ? 1 : 0x18;
  std::string hex;
  uint32_t code = 0;
  if (!openInner(sp, pathBytes(remotePath), access, disp, nullptr, hex, code)) return false;
  bool ok = uploadFromLocal(sp, hex, local, start);
  const bool closed = closeHandleInner(sp, hex, true);
  if (ok && closed && m_preserveDate) {
    const LocalFacts st = localFacts(local);
    if (st.exists) {
      SFtpFileAttr a;
      a.type = 1;
      a.flags = m_version <= 3 ? kAttrAcModTime : (kAttrAccessTime | kAttrModifyTime);
      a.atime = st.atime;
      a.mtime = st.mtime;
      ok = setAttrs(sp, remotePath, false, a);
    }
  }
  m_log.logDataInt64("numBytesUploaded", int64_t(m_xferCount));
  return ok && closed;
}

bool ClsSFtp::DownloadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("DownloadFileByName", false);
  const bool ok = downloadByName(sp, remotePath, localPath, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::ResumeDownloadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("ResumeDownloadFileByName", false);
  const bool ok = downloadByName(sp, remotePath, localPath, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::UploadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("UploadFileByName", false);
  const bool ok = uploadByName(sp, remotePath, localPath, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::ResumeUploadFileByName(XString& remotePath, XString& localPath) {
  SFTP_METHOD("ResumeUploadFileByName", false);
  const bool ok = uploadByName(sp, remotePath, localPath, true);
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
  const bool ok = downloadToLocal(sp, hex, localPath.getUtf8(), 0, false);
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
  const bool ok = uploadFromLocal(sp, hex, localPath.getUtf8(), 0);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- memory

bool ClsSFtp::downloadToMemory(SocketParams& sp, XString& remotePath, std::string& out) {
  m_xferCount = 0;
  m_log.logData("remotePath", remotePath.getUtf8());
  std::string hex;
  uint32_t code = 0;
  const bool v5 = m_version >= 5;
  if (!openInner(sp, pathBytes(remotePath), v5 ? 129 : 1, v5 ? 2 : 0, nullptr, hex, code))
    return false;
  bool eof = false;
  const bool ok = pipelinedRead(
      sp, hex, 0, -1,
      [&](std::string_view piece) {
        m_xferCount += piece.size();
        out.append(piece);
        return true;
      },
      eof);
  const bool closed = closeHandleInner(sp, hex, true);
  return ok && closed;
}

bool ClsSFtp::uploadFromMemory(SocketParams& sp, const std::string& data, XString& remotePath) {
  m_xferCount = 0;
  m_log.logData("remotePath", remotePath.getUtf8());
  std::string hex;
  uint32_t code = 0;
  const bool v5 = m_version >= 5;
  if (!openInner(sp, pathBytes(remotePath), v5 ? 258 : 2, v5 ? 1 : 0x18, nullptr, hex, code))
    return false;
  size_t pos = 0;
  const bool ok = pipelinedWrite(sp, hex, 0, [&](std::string& chunk, size_t max) {
    const size_t k = std::min(max, data.size() - pos);
    chunk.assign(data, pos, k);
    pos += k;
    return true;
  });
  const bool closed = closeHandleInner(sp, hex, true);
  return ok && closed;
}

// The downloads give the file to their argument after this object's lock,
// under the argument's lock alone; the uploads copy it first the same way.
bool ClsSFtp::DownloadBd(XString& remotePath, ClsBinData* bd) {
  DataBuffer got;
  const bool ok = [&]() -> bool {
    SFTP_METHOD("DownloadBd", false);
    std::string data;
    const bool done = bd && downloadToMemory(sp, remotePath, data) &&
                      got.append(data.data(), uint32_t(data.size()));
    logSuccessFailure(done);
    return done;
  }();
  if (ok) giveBytesTo(bd, got, true);
  return ok;
}

bool ClsSFtp::DownloadSb(XString& remotePath, XString& charset, ClsStringBuilder* sb) {
  XString text;
  const bool ok = [&]() -> bool {
    SFTP_METHOD("DownloadSb", false);
    std::string data;
    bool done = sb && downloadToMemory(sp, remotePath, data);
    if (done) {
      DataBuffer db;
      db.append(data.data(), uint32_t(data.size()));
      if (!bytesText(db, charset, text)) {
        m_log.logInfo("The file was successfully downloaded, but...");
        m_log.logError("Failed to append from the specified charset.");
        m_log.logData("charset", charset.getUtf8());
        done = false;
      }
    }
    logSuccessFailure(done);
    return done;
  }();
  if (ok) giveTextTo(sb, text, true);
  return ok;
}

bool ClsSFtp::UploadBd(ClsBinData* bd, XString& remotePath) {
  DataBuffer bytes;
  copyBytesOf(bd, bytes);
  SFTP_METHOD("UploadBd", false);
  bool ok = bd != nullptr;
  if (ok)
    ok = uploadFromMemory(
        sp, std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()),
        remotePath);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::UploadSb(ClsStringBuilder* sb, XString& remotePath, XString& charset,
                       bool includeBom) {
  XString sbText;
  copyTextOf(sb, sbText);
  SFTP_METHOD("UploadSb", false);
  if (!sb) {
    logSuccessFailure(false);
    return false;
  }
  std::string cs = charset.getUtf8();
  for (char& c : cs) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (cs.empty()) cs = "utf-8";
  DataBuffer db;
  if (!textBytes(sbText, charset, db)) {
    m_log.logError("Failed to get StringBuilder contents in specified charset.");
    m_log.logData("charset", charset.getUtf8());
    logSuccessFailure(false);
    return false;
  }
  std::string data;
  if (includeBom) {
    if (cs == "utf-8" || cs == "utf8")
      data = "\xEF\xBB\xBF";
    else if (cs == "utf-16" || cs == "utf-16le" || cs == "unicode")
      data = "\xFF\xFE";
    else if (cs == "utf-16be" || cs == "unicodefffe")
      data = "\xFE\xFF";
  }
  data.append(reinterpret_cast<const char*>(db.getData()), db.getSize());
  const bool ok = uploadFromMemory(sp, data, remotePath);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
