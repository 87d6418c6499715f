// ClsFtp2: the single-file uploads and downloads over the engine's
// transfer operations.
#include <sys/stat.h>

#include <optional>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "fileio/file_data_source.h"
#include "fileio/output_data_buffer.h"
#include "ftp/cls_ftp2.h"
#include "ftp/cls_ftp2_frame.h"
#include "ftp/ftp_local.h"
#include "ftp/ftp_text.h"
#include "net/socket_params.h"
#include "platform/ticks.h"
#include "text/text_ops.h"

namespace varnok {

using namespace ftp;

namespace {

// Passes the byte count along instead of a bare pointer, so a NUL in the middle is seen: a path of
// a, NUL, b is checked as three bytes, not one. FTP ends a command at a line break, so a path with
// one in it would be read as two commands.
bool hasBad(XString& x) {
  return hasLineBreakOrNul(std::string_view(x.getUtf8(), x.getSizeUtf8()));
}

// Gives -1 when stat fails. Zero is a valid answer for an empty file, so callers test for less
// than zero.
int64_t localSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

}  // namespace

void ClsFtp2::logTimeouts() {
  m_log.logDataInt("idleTimeoutMs", get_IdleTimeoutMs());
  m_log.logDataInt("receiveTimeoutMs", static_cast<int>(m_ftp.m_readTimeoutMs.load()));
  m_log.logDataInt("connectTimeoutSeconds", get_ConnectTimeoutMs() / 1000);
}

// True means refused, so callers return false on it. They pass the remote path, the one that ends
// up in an FTP command.
bool ClsFtp2::refuseBadPath(XString& path) {
  if (!hasBad(path)) return false;
  m_log.logError("A path holds CR, LF or NUL; nothing was sent.");
  return true;
}

bool ClsFtp2::PutFile(XString& localPath, XString& remotePath, ProgressEvent*) {
  FTP_FRAME_FULL("PutFile");
  if (localPath.isEmpty()) {
    m_log.logError("Local filename argument is an empty string!");
    return false;
  }
  if (remotePath.isEmpty()) {
    m_log.logError("Remote filename argument is an empty string!");
    return false;
  }
  if (refuseBadPath(remotePath)) return false;
  m_log.logDataX("remoteFilename", remotePath);
  m_log.logDataX("localFilename", localPath);
  logProgressMonitoring(m_log);
  m_ftp.resetPerfMons();
  logTimeouts();
  uint32_t start = platform::GetTickCount();
  m_log.logDataInt("soRcvBuf", get_SoRcvBuf());
  m_log.logDataInt("soSndBuf", get_SoSndBuf());
  forcePassiveForHttpProxy(m_log);
  std::string local = utf8(localPath);
  // Not fatal: the upload below still runs and reports its own result. LargeFileUpload treats the
  // same case as a failure.
  if (localSize(local) < 0) {
    m_log.logError("Failed to get local file size.");
    m_log.logData("localFilePath", local.c_str());
    m_log.logInfo("Percent done event callbacks are disabled for this call.");
  }
  m_ftp.m_bytesSent = 0;
  SocketParams sp(nullptr);
  bool reset = false;
  int status = 0;
  bool ok =
      m_ftp.uploadFromLocalFile(utf8(remotePath), local, *this, false, reset, status, sp, m_log);
  m_log.logElapsedMs("totalTime", start);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::AppendFile(XString& localPath, XString& remotePath, ProgressEvent*) {
  Frame frame(this, m_log, "AppendFile");
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  // Tested before trimming, so a remote path ending in a line break is refused and not quietly
  // shortened.
  if (refuseBadPath(remotePath)) return false;
  std::string local = trimmed(utf8(localPath));
  if (localSize(local) < 0) {
    m_log.logError("Failed to get local file size.");
    m_log.logData("localFilePath", local.c_str());
    m_log.logInfo("Percent done event callbacks are disabled for this call.");
  }
  m_ftp.m_bytesSent = 0;
  SocketParams sp(nullptr);
  int status = 0;
  return m_ftp.appendFromLocalFile(trimmed(utf8(remotePath)), local, *this, false, status, sp,
                                   m_log);
}

// Sends the file as a series of separate transfers: the first creates or replaces the remote file
// and the later ones append. For 2500 bytes and a chunkSize of 1000, with reads that fill the
// chunk, that is 1000 bytes uploaded, then 1000 and 500 appended. A failure midway leaves the
// chunks already sent on the server.
bool ClsFtp2::LargeFileUpload(XString& localPath, XString& remotePath, int chunkSize,
                              ProgressEvent*) {
  FTP_FRAME_FULL("LargeFileUpload");
  if (localPath.isEmpty()) {
    m_log.logError("Local path argument is an empty string!");
    return false;
  }
  if (remotePath.isEmpty()) {
    m_log.logError("Remote path argument is an empty string!");
    return false;
  }
  if (refuseBadPath(remotePath)) return false;
  m_log.logDataX("localPath", localPath);
  m_log.logDataX("remotePath", remotePath);
  m_log.logDataInt("chunkSize", chunkSize);
  // Has to come before the casts below: -1 would turn into 4,294,967,295 as a uint32_t.
  if (chunkSize <= 0) {
    m_log.logError("Chunk size cannot be <= 0.");
    return false;
  }
  logProgressMonitoring(m_log);
  m_ftp.resetPerfMons();
  logTimeouts();
  uint32_t start = platform::GetTickCount();
  forcePassiveForHttpProxy(m_log);
  std::string local = utf8(localPath), remote = utf8(remotePath);
  int64_t size = localSize(local);
  if (size < 0) {
    m_log.logError("Failed to get local file size.");
    return false;
  }
  SocketParams sp(nullptr);
  int64_t resume = 0;
  if (m_ftp.m_restartNext) {
    // Starts at -1 and counts only when positive. If the offset comes back as 0 or stays negative,
    // resume stays 0 and the file is sent from its start.
    int64_t off = -1;
    if (!m_ftp.setupResumeUpload(remote, nullptr, off, sp, m_log)) {
      m_log.logError("Unable to resume upload.");
      return false;
    }
    if (off > 0) resume = off;
  }
  DataBuffer buf;
  if (!buf.ensureBuffer(static_cast<uint32_t>(chunkSize))) {
    m_log.logError("Failed to allocate memory for the temporary buffer.");
    return false;
  }
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(local.c_str(), &m_log)) {
    m_log.logError("Unable to open the local file.");
    return false;
  }
  // Skips what the server already has: with resume at 1000, the first read starts at byte 1000.
  // Going on after a failed skip would append the wrong bytes, hence the return.
  if (resume > 0 && !src.discard(static_cast<uint64_t>(resume), sp, &m_log)) {
    m_log.logError("Failed to discard 1st N bytes.");
    m_log.logDataInt64("discardSize", resume);
    return false;
  }
  m_ftp.m_bytesSent = 0;
  // Starting at 1 on a resume sends even the first chunk through the append; at 0 it would replace
  // the part already on the server.
  int index = resume > 0 ? 1 : 0;
  bool ok = true;
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[size_t(chunkSize)]);
  while (!src.endOfStream()) {
    uint32_t got = 0;
    bool eos = false;
    if (!src.readSource(chunk.get(), static_cast<uint32_t>(chunkSize), &got, &eos, sp, 0, &m_log)) {
      m_log.logError("Unable to read the local file.");
      ok = false;
      break;
    }
    // A read of no bytes is not the end by itself. The loop stops only if the source says so and
    // otherwise reads again, and no empty transfer is sent.
    if (got == 0) {
      if (eos || src.endOfStream()) break;
      continue;
    }
    // buf still holds the previous chunk here; without the clear, that chunk would be sent twice.
    buf.clear();
    buf.append(chunk.get(), got);
    bool reset = false;
    int status = 0;
    bool sent = index == 0
                    ? m_ftp.uploadFromMemory(remote, buf, *this, true, reset, status, sp, m_log)
                    : m_ftp.appendFromMemory(remote, buf, *this, true, status, sp, m_log);
    if (!sent) {
      ok = false;
      break;
    }
    ++index;
    // Looked at between chunks, once the last one has been sent in full. It comes before the eos
    // test, so an abort seen after the final chunk still fails the call.
    if (sp.checkAbort(&m_log)) {
      m_log.logError("Large file upload aborted by application.");
      ok = false;
      break;
    }
    if (eos) break;
  }
  m_log.logDataInt64("totalNumBytesSent", static_cast<int64_t>(m_ftp.m_bytesSent.load()));
  m_log.logElapsedMs("totalTime", start);
  logSuccessFailure(ok);
  return ok;
}

// Takes the lock through its own Frame, so callers prepare their bytes beforehand. An append
// returns the engine's result as it is, while a replacing upload also resets the performance
// monitors and logs the outcome.
bool ClsFtp2::uploadBytes(const char* method, XString& remotePath, const DataBuffer& data,
                          bool append, bool fullHeader, bool trim, bool checkEmpty) {
  Frame frame(this, m_log, method, fullHeader);
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  std::string remote = utf8(remotePath);
  if (trim) remote = trimmed(remote);
  if (checkEmpty && remote.empty()) {
    m_log.logError("Remote filename argument is an empty string!");
    return false;
  }
  // Checks the path as passed in, not the trimmed copy, so a line break at either end is refused
  // too.
  if (refuseBadPath(remotePath)) return false;
  if (!append) m_ftp.resetPerfMons();
  m_ftp.m_bytesSent = 0;
  SocketParams sp(nullptr);
  int status = 0;
  bool ok;
  if (append) {
    ok = m_ftp.appendFromMemory(remote, data, *this, false, status, sp, m_log);
    return ok;
  }
  bool reset = false;
  ok = m_ftp.uploadFromMemory(remote, data, *this, false, reset, status, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::PutFileFromBinaryData(XString& remotePath, DataBuffer& data, ProgressEvent*) {
  return uploadBytes("PutFileFromBinaryData", remotePath, data, false, true, true, true);
}

// The bytes are fetched before uploadBytes takes this object's lock. With a null bd the buffer
// stays empty and the upload is made with zero bytes.
bool ClsFtp2::PutFileBd(ClsBinData* bd, XString& remotePath, ProgressEvent*) {
  DataBuffer data;
  if (bd) bd->GetBinary(data);
  return uploadBytes("PutFileBd", remotePath, data, false, true, true, true);
}

bool ClsFtp2::PutFileSb(ClsStringBuilder* sb, XString& charset, bool includeBom,
                        XString& remotePath, ProgressEvent*) {
  XString text;
  if (sb) sb->GetAsString(text);
  DataBuffer bytes;
  std::string cs = lowered(trimmed(utf8(charset)));
  if (cs.empty() || cs == "utf-8" || cs == "utf8") {
    // UTF-8 text needs no conversion, so the byte order mark goes in front by hand: hi with the
    // mark becomes five bytes, EF BB BF 68 69.
    if (includeBom) bytes.append("\xEF\xBB\xBF", 3);
    bytes.append(text.getUtf8(), text.getSizeUtf8());
  } else if (!text.getConvertedByName(utf8(charset).c_str(), includeBom, bytes)) {
    // uploadBytes, which sets up the Frame, is not reached on this path, so the lock and log
    // context are taken here before anything is logged. Nothing is sent.
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "PutFileSb");
    m_log.logData("invalidCharset", utf8(charset).c_str());
    return false;
  }
  return uploadBytes("PutFileSb", remotePath, bytes, false, true, true, true);
}

bool ClsFtp2::PutFileFromTextData(XString& remotePath, XString& text, XString& charset,
                                  ProgressEvent*) {
  DataBuffer bytes;
  // Two cases fall back to the text's UTF-8 bytes: the conversion fails, or it reports success but
  // makes no bytes from text that is not empty. Empty text simply gives a zero-byte upload.
  if (!text.getConvertedByName(utf8(charset).c_str(), false, bytes) ||
      (bytes.getSize() == 0 && !text.isEmpty())) {
    bytes.clear();
    bytes.append(text.getUtf8(), text.getSizeUtf8());
  }
  return uploadBytes("PutFileFromTextData", remotePath, bytes, false, true, true, false);
}

bool ClsFtp2::AppendFileFromBinaryData(XString& remotePath, DataBuffer& data, ProgressEvent*) {
  return uploadBytes("AppendFileFromBinaryData", remotePath, data, true, false, true, false);
}

bool ClsFtp2::AppendFileFromTextData(XString& remotePath, XString& text, XString& charset,
                                     ProgressEvent*) {
  DataBuffer bytes;
  if (!text.getConvertedByName(utf8(charset).c_str(), false, bytes) ||
      (bytes.getSize() == 0 && !text.isEmpty())) {
    bytes.clear();
    bytes.append(text.getUtf8(), text.getSizeUtf8());
  }
  // trim is off here, so the remote path goes out exactly as given; AppendFileFromBinaryData trims
  // it.
  return uploadBytes("AppendFileFromTextData", remotePath, bytes, true, false, false, false);
}

// False means a size was wanted but not obtained. The downloads ignore the result and look at sp
// instead, so a server that gives no size does not stop the download, while an error recorded in
// sp does.
bool ClsFtp2::autoGetSizeForProgress(const std::string& remote, SocketParams& sp,
                                     bool restart) {
  // Set before the early return, so the size of an earlier file cannot be taken for this one's.
  m_ftp.m_knownRemoteSize = -1;
  if (restart || !m_autoGetSizeForProgress) return true;
  LogContextExitor ctx(m_log, "autoGetSizeForProgress");
  int64_t v = getSize64ByName(remote, sp);
  if (v < 0) {
    m_log.logInfo("Could not get size by name.");
    return false;
  }
  m_ftp.m_progressMonSize = v;
  m_ftp.m_knownRemoteSize = v;
  return true;
}

bool ClsFtp2::downloadToOutputCls(const std::string& remote, _vnOutput& out, DataBuffer* presize,
                                  SocketParams& sp) {
  LogContextExitor ctx(m_log, "downloadToOutput");
  m_log.logData("originalGreeting", m_ftp.m_greeting.c_str());
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  // Has to come before the size query, which already sends the name to the server.
  if (hasLineBreakOrNul(remote)) {
    m_log.logError("A path holds CR, LF or NUL; nothing was sent.");
    return false;
  }
  autoGetSizeForProgress(remote, sp, m_ftp.m_restartNext);
  if (sp.hasAnyError()) {
    m_log.logError("Failed.");
    return false;
  }
  m_ftp.resetPerfMons();
  m_ftp.m_bytesReceived = 0;
  return m_ftp.downloadToOutput(remote, *this, true, out, 0, presize, sp, m_log);
}

// The buffer is passed twice, once behind the output object and once as presize. It is not cleared
// here on failure, so out may then hold the part that arrived.
bool ClsFtp2::GetRemoteFileBinaryData(XString& remotePath, DataBuffer& out, ProgressEvent*) {
  FTP_FRAME_FULL("GetRemoteFileBinaryData");
  out.clear();
  OutputDataBuffer o(out);
  SocketParams sp(nullptr);
  bool ok = downloadToOutputCls(utf8(remotePath), o, &out, sp);
  logSuccessFailure(ok);
  return ok;
}

// The downloads into a BinData or StringBuilder hand the file over after this
// object's lock, under the argument's lock alone.
bool ClsFtp2::GetFileBd(XString& remotePath, ClsBinData* bd, ProgressEvent*) {
  DataBuffer data;
  const bool ok = [&]() -> bool {
    FTP_FRAME_FULL("GetFileBd");
    OutputDataBuffer o(data);
    SocketParams sp(nullptr);
    bool done = downloadToOutputCls(utf8(remotePath), o, &data, sp);
    logSuccessFailure(done);
    return done;
  }();
  // Goes by the bytes and not by ok, so the start of a broken download is handed over too.
  // GetFileSb hands over its text only on success.
  if (data.getSize()) giveBytesTo(bd, data, true);
  return ok;
}

bool ClsFtp2::GetFileSb(XString& remotePath, XString& charset, ClsStringBuilder* sb,
                        ProgressEvent*) {
  XString text;
  const bool ok = [&]() -> bool {
    FTP_FRAME_FULL("GetFileSb");
    DataBuffer data;
    OutputDataBuffer o(data);
    SocketParams sp(nullptr);
    bool done = downloadToOutputCls(utf8(remotePath), o, &data, sp);
    if (done && sb) {
      std::string cs = trimmed(utf8(charset));
      // A quoted charset is accepted: "iso-8859-1" with its quotes is looked up without them. A
      // name that is then empty means utf-8.
      replaceAll(cs, "\"", "");
      if (!appendFromEncodedDb(text, data, cs.empty() ? "utf-8" : cs.c_str())) {
        m_log.logError("The file downloaded successfully, but..");
        m_log.logError("Failed to convert downloaded file from specified charset.");
        m_log.logData("charset", cs.c_str());
        // Turns the whole call into a failure although the download went through; ok is then false
        // and sb receives nothing.
        done = false;
      }
    }
    logSuccessFailure(done);
    return done;
  }();
  if (ok) giveTextTo(sb, text, true);
  return ok;
}

bool ClsFtp2::GetFileToStream(XString& remotePath, ClsStream* stream, ProgressEvent*) {
  FTP_FRAME_FULL("GetFileToStream");
  if (!stream) {
    logSuccessFailure(false);
    return false;
  }
  bool fed = stream->beginFeed(false, m_log);
  bool ok;
  {
    // The block ends the output object's life before the sink file is dropped or the feed is
    // closed.
    OutputStream o(stream);
    SocketParams sp(nullptr);
    ok = downloadToOutputCls(utf8(remotePath), o, nullptr, sp);
  }
  // A failed download never replaces the file a sink file names.
  if (!ok) stream->dropSinkFile(m_log);
  if (fed) stream->endFeed(m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::GetRemoteFileTextData(XString& remotePath, XString& out, ProgressEvent*) {
  FTP_FRAME_FULL("GetRemoteFileTextData");
  out.clear();
  DataBuffer data;
  OutputDataBuffer o(data);
  SocketParams sp(nullptr);
  bool ok = downloadToOutputCls(utf8(remotePath), o, &data, sp);
  if (ok) {
    // Noted before takeAnsiDb is given the buffer. The count tells a conversion that lost
    // everything from a file that was empty to begin with: 0 bytes and no text is a success, 10
    // bytes and no text is not.
    uint32_t n = data.getSize();
    out.takeAnsiDb(data);
    if (n && out.isEmpty()) ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::GetRemoteFileTextC(XString& remotePath, XString& charset, XString& out,
                                 ProgressEvent*) {
  FTP_FRAME_FULL("GetRemoteFileTextC");
  out.clear();
  m_log.logDataX("remotePath", remotePath);
  m_log.logDataX("charset", charset);
  DataBuffer data;
  OutputDataBuffer o(data);
  SocketParams sp(nullptr);
  bool ok = downloadToOutputCls(utf8(remotePath), o, &data, sp);
  if (ok) {
    uint32_t n = data.getSize();
    std::string cs = lowered(trimmed(utf8(charset)));
    if (cs == "utf-16" || cs == "utf-16le" || cs == "unicode" || cs == "ucs-2") {
      out.appendUtf16LeN(reinterpret_cast<const uint16_t*>(data.getData()), n / 2);
      std::string check(out.getUtf8(), out.getSizeUtf8());
      // Text of nothing but NULs is dropped. Four zero bytes make two NULs, out is cleared, and
      // the n > 3 test below reports failure. The search set is built with a length of 1 because a
      // "\0" literal would count as an empty set.
      if (!check.empty() && check.find_first_not_of(std::string(1, '\0')) == std::string::npos)
        out.clear();
    } else {
      // NULs become blanks in place, ahead of the conversion, so the length stays the same: 41 00
      // 42 becomes 41 20 42.
      unsigned char* p = data.getData();
      for (uint32_t i = 0; i < n; ++i)
        if (p[i] == 0) p[i] = ' ';
      if (!takeFromEncodedDb(out, data, utf8(charset).c_str())) {
        m_log.logError("Failed to append/convert from charset.");
        m_log.logError("May be out of memory if the downloaded file is large.");
        ok = false;
      }
    }
    // Up to three bytes may yield no text without being an error, for instance a file with just
    // the UTF-8 byte order mark.
    if (n > 3 && out.isEmpty()) ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::GetFile(XString& remotePath, XString& localPath, ProgressEvent*) {
  FTP_FRAME_FULL("GetFile");
  m_log.logData("originalGreeting", m_ftp.m_greeting.c_str());
  m_log.logDataX("remotePath", remotePath);
  m_log.logDataX("localPath", localPath);
  forcePassiveForHttpProxy(m_log);
  logProgressMonitoring(m_log);
  m_ftp.resetPerfMons();
  m_ftp.m_bytesReceived = 0;
  // Refused before the local file is opened, so a bad remote path leaves that file as it was.
  if (refuseBadPath(remotePath)) return false;
  SocketParams sp(nullptr);
  std::string remote = utf8(remotePath);
  // The local path is resolved now, before the SIZE below: the file is
  // written where it stood when the call began. A RestartNext set as the
  // call begins skips the SIZE, also when the open finds nothing to resume
  // (and clears it).
  const bool restart = m_ftp.m_restartNext;
  ftp::LocalFileOutput file;
  if (!m_ftp.checkConnected(m_log) ||
      !m_ftp.openLocalFile(utf8(localPath), false, false, sp, file, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  autoGetSizeForProgress(remote, sp, restart);
  if (sp.hasAnyError()) {
    m_log.logError("Failed.");
    return false;
  }
  int64_t bytes = 0;
  bool ok = m_ftp.downloadToFile(remote, *this, false, sp, true, file, m_log, bytes, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::getFile2(const std::string& remote, const std::string& local, bool quiet,
                       SocketParams& sp, int64_t& bytes, bool& skip) {
  LogContextExitor ctx(m_log, "getFile2");
  bytes = 0;
  if (!m_ftp.checkConnected(m_log)) return false;
  // The RETR status is this file's: a local file refused before any RETR
  // leaves none, never the last file's.
  m_ftp.m_lastRetrStatus = 0;
  m_ftp.m_lastRetrReply.clear();
  // The local file is opened before the SIZE below.
  ftp::LocalFileOutput file;
  if (!m_ftp.openLocalFile(local, quiet, !m_syncCreateAllLocalDirs, sp, file, m_log)) {
    skip = true;
    return false;
  }
  if (m_autoGetSizeForProgress) {
    // A tree's calls share one SocketParams: what an earlier command left in
    // it (the listing's data channel closed by the peer) is not this size's.
    sp.initFlags();
    int64_t v = getSize64ByName(remote, sp);
    // Tested before v is used: an error in sp ends this file without setting skip, whereas a size
    // that is merely unavailable leaves m_progressMonSize as it was and the download goes on.
    if (sp.hasAnyError()) {
      m_log.logError("Failed to get the remote file's size.");
      return false;
    }
    if (v >= 0) m_ftp.m_progressMonSize = v;
  }
  forcePassiveForHttpProxy(m_log);
  bool ok = m_ftp.downloadToFile(remote, *this, quiet, sp, true, file, m_log, bytes, true);
  // 550 is FTP's reply for a file that is unavailable, and it leads to a skip only with "no
  // access" in its text, in upper or lower case. A 550 that says the file was not found is a
  // failure without skip. The status was zeroed above, so an earlier file's 550 cannot count here.
  if (!ok && !skip && m_ftp.m_lastRetrStatus == 550 &&
      containsNoCase(m_ftp.m_lastRetrReply, "no access"))
    skip = true;
  return ok;
}

}  // namespace varnok
