// ClsScp: SCP uploads and downloads of files, memory data and trees, each
// on a fresh "session" channel of a borrowed Ssh connection.
#include "sftp/cls_scp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <vector>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/tree_folders.h"
#include "platform/ticks.h"
#include "sftp/cls_sftp_dir.h"
#include "platform/win_error.h"
#include "sftp/local_files.h"
#include "sftp/local_target.h"
#include "sftp/sftp_wire.h"
#include "ssh/cls_ssh.h"
#include "ssh/ssh_client.h"
#include "text/text_ops.h"

namespace varnok {

namespace {


// Limits what readLine collects while no line feed arrives, so that a remote sending an endless
// line cannot grow the memory without bound.
constexpr size_t kMaxLine = 65536;

}  // namespace

// One exec channel of the borrowed connection, with buffered reads. Every
// call holds the Ssh object's lock only for its own length.
class ScpChannel {
 public:
  // Stores its arguments and opens nothing. The SocketParams and the log are held by reference, so
  // they must outlive the channel; callers declare sp before ch for that reason. The Ssh pointer
  // is borrowed, and ClsScp holds the counted reference.
  ScpChannel(ClsSsh* ssh, SocketParams& sp, LogBase& log) : m_ssh(ssh), m_sp(sp), m_log(log) {}
  ~ScpChannel() {
    if (!m_ch) return;
    CritSecExitor lock(m_ssh);
    // Asks the Ssh object directly instead of through client(), so the channel is released without
    // requiring a live connection or logging its absence.
    if (SshClient* c = m_ssh->client()) c->releaseChannel(m_ch);
  }

  bool open() {
    CritSecExitor lock(m_ssh);
    SshClient* c = client();
    if (!c) return false;
    const int idle = m_ssh->get_IdleTimeoutMs();
    // An idle time-out of 0 or less becomes 21,600,000 ms, six hours, so that the waits still end
    // at some point.
    m_idleMs = idle > 0 ? uint32_t(idle) : 21600000u;
    int code = 0;
    std::string reason;
    m_ch = c->openChannel("session", "", 32768, code, reason, m_sp, m_log);
    return m_ch != 0;
  }

  // extra is the request's payload, already in SSH wire encoding. The channel must have been
  // opened first.
  bool request(const std::string& name, const std::string& extra) {
    CritSecExitor lock(m_ssh);
    SshClient* c = client();
    return c && c->channelRequest(m_ch, name, true, extra, m_sp, m_log);
  }

  bool send(const void* p, size_t n) {
    CritSecExitor lock(m_ssh);
    SshClient* c = client();
    return c && c->channelSend(m_ch, static_cast<const uint8_t*>(p), n, m_sp, m_log);
  }
  bool send(const std::string& s) { return send(s.data(), s.size()); }
  bool sendByte(uint8_t b) { return send(&b, 1); }

  bool readByte(uint8_t& b) {
    // Buffered bytes are used up before new data is awaited. The indexing below relies on fill()
    // returning true only when it has put at least one byte into the buffer.
    if (m_pos >= m_buf.size() && !fill()) return false;
    b = uint8_t(m_buf[m_pos++]);
    return true;
  }

  // One line, its line feed dropped; bounded in length.
  bool readLine(std::string& line) {
    line.clear();
    for (;;) {
      // Searches from the read position, not from the start. If "C0644 5 a\nhello" arrived in one
      // piece, the line is "C0644 5 a" and m_pos stays on the "h", where readByte or readN goes
      // on.
      const size_t nl = m_buf.find('\n', m_pos);
      if (nl != std::string::npos) {
        line.append(m_buf, m_pos, nl - m_pos);
        m_pos = nl + 1;
        return true;
      }
      line.append(m_buf, m_pos, std::string::npos);
      // Marks the buffer as used up, which lets fill() empty it and start again at position 0. The
      // partial line is already kept in line.
      m_pos = m_buf.size();
      if (line.size() > kMaxLine) {
        m_log.logError("SCP control line too long.");
        return false;
      }
      if (!fill()) return false;
    }
  }

  // Exactly n bytes to the sink, as they arrive: what the line reads took
  // first, then straight from the channel's data (the bytes after them stay
  // there for the next line).
  template <class Sink>
  bool readN(int64_t n, Sink&& sink) {
    // Bytes that arrived together with the header line come first; skipping them would lose the
    // beginning of the file. For n = 0 nothing is read and the result is true.
    if (n > 0 && m_pos < m_buf.size()) {
      const size_t k = size_t(std::min<int64_t>(n, int64_t(m_buf.size() - m_pos)));
      if (!sink(std::string_view(m_buf.data() + m_pos, k))) return false;
      m_pos += k;
      n -= int64_t(k);
    }
    // A negative count stands for a sink that refused its data. The lambda still returns true
    // then, to leave waitFor at once, and this flag turns that into a failure outside. A count of
    // 0 means nothing was there yet, so waitFor goes on waiting.
    bool refused = false;
    while (n > 0) {
      const bool got = waitFor([&](SshClient& c) {
        const int64_t k = c.channelReadNToOutput(
            m_ch, uint64_t(n),
            [&](const char* p, size_t len) { return sink(std::string_view(p, len)); }, m_sp, m_log);
        if (k < 0)
          refused = true;
        else
          n -= k;
        return k != 0;
      });
      if (!got || refused) return false;
    }
    return true;
  }

  // The acknowledgement byte: 0 is success; 1 and 2 carry a message line.
  bool readAck() {
    uint8_t b = 0;
    if (!readByte(b)) {
      m_log.logError("Failed to read SCP ready-to-receive response.");
      return false;
    }
    if (b == 0) return true;
    if (b == 1 || b == 2) {
      std::string msg;
      // The result is ignored on purpose of logging: if the line breaks off, the part that did
      // arrive is still shown.
      readLine(msg);
      if (b == 1) m_log.logError("Reading the SCP error message...");
      m_log.logData("scpError", msg.c_str());
      // Status 1 is a warning after which the remote carries on. One that says the times could not
      // be set does not touch the file's content, so the upload proceeds; other warnings and
      // status 2 count as failures.
      if (b == 1 && msg.find("set times:") != std::string::npos) {
        m_log.logInfo("Ignoring error that date/time could not be set...");
        return true;
      }
      return false;
    }
    m_log.logError("Received unexpected byte for SCP ready-to-receive.");
    m_log.logDataInt("statusByte", b);
    return false;
  }

  // EOF tells the remote that no more input follows, so it has to go out before the close. The
  // result is that of the close alone.
  bool sendEofAndClose() {
    CritSecExitor lock(m_ssh);
    SshClient* c = client();
    if (!c) return false;
    c->channelSendEof(m_ch, m_sp, m_log);
    return c->channelSendClose(m_ch, m_sp, m_log);
  }

  // Waits for the remote's close; its exit status, when it sent one.
  bool waitClose(int& exitStatus) {
    // -1 stands for a remote that closed without sending a status. The upload callers test status
    // <= 0, so a missing status counts as success and a positive one as failure.
    exitStatus = -1;
    const uint64_t deadline = platform::GetTickCount64() + m_idleMs;
    for (;;) {
      CritSecExitor lock(m_ssh);
      SshClient* c = client();
      SshChannel* ch = c ? c->channel(m_ch) : nullptr;
      if (!ch) return false;
      // Taken before the close flag is tested, so that a status that came in together with the
      // close is not lost.
      if (ch->exitStatusReceived) exitStatus = ch->exitStatus;
      if (ch->closeReceived) return true;
      std::string ignored;
      // Late output is fetched and dropped, so that a remote still writing is not held up by a
      // full window before it can close.
      c->takeChannelData(m_ch, ignored, m_sp, m_log);
      const uint64_t now = platform::GetTickCount64();
      if (now >= deadline) return false;
      // Waits at most 200 ms at a time. The lock belongs to the loop body, so it is given up
      // between the slices and other users of the Ssh object get their turn.
      if (c->waitForAnyChannel(uint32_t(std::min<uint64_t>(deadline - now, 200)), m_sp, m_log) ==
          -2)
        return false;
    }
  }

  // True when the remote's data ended with every byte consumed.
  bool endedCleanly() const { return m_ended && m_pos >= m_buf.size(); }

  std::string takeStderr() {
    CritSecExitor lock(m_ssh);
    SshClient* c = client();
    std::string e;
    if (c) c->takeChannelStderr(m_ch, e);
    return e;
  }

 private:
  // The caller must hold the Ssh object's lock, and the pointer may be used only while that lock
  // is held. Methods therefore fetch it anew in each locked section instead of keeping it.
  SshClient* client() {
    SshClient* c = m_ssh->client();
    if (!c || !c->isConnected()) {
      m_log.logError("No longer connected to the SSH server.");
      return nullptr;
    }
    return c;
  }

  // Waits for more channel data into the line buffer; false at end of
  // data, time-out or a lost connection.
  bool fill() {
    if (m_pos >= m_buf.size()) {
      m_buf.clear();
      m_pos = 0;
    }
    // The transport hands the data over and grants the window for it.
    return waitFor([this](SshClient& c) { return c.takeChannelData(m_ch, m_buf, m_sp, m_log); });
  }

  // Runs take (true: done) on what the channel holds until it succeeds;
  // false at end of data, time-out or a lost connection.
  template <class Take>
  bool waitFor(Take&& take) {
    // The deadline is set anew for each wait, so it limits the time without usable data and not
    // the length of the whole transfer.
    const uint64_t deadline = platform::GetTickCount64() + m_idleMs;
    for (;;) {
      CritSecExitor lock(m_ssh);
      SshClient* c = client();
      SshChannel* ch = c ? c->channel(m_ch) : nullptr;
      if (!ch) return false;
      // Data is tried before the EOF and close flags are looked at, so bytes that arrived together
      // with the end of the stream are still delivered.
      if (take(*c)) return true;
      // Limits the error text kept while waiting, since it is read only later through takeStderr.
      c->trimChannelStderr(m_ch, 65536);
      if (ch->eofReceived || ch->closeReceived) {
        // Set on this path alone, which lets endedCleanly() tell an orderly end from a time-out or
        // a lost connection.
        m_ended = true;
        return false;
      }
      const uint64_t now = platform::GetTickCount64();
      if (now >= deadline) {
        m_log.logError("Timed out waiting for SCP data.");
        return false;
      }
      // Short slices keep the Ssh object usable by others meanwhile.
      bool timedOut = false;
      // A slice that merely ran out of time goes round again until the deadline; a read that
      // failed otherwise ends the wait.
      if (!c->readChannelData(m_ch, uint32_t(std::min<uint64_t>(deadline - now, 200)), timedOut,
                              m_sp, m_log) &&
          !timedOut)
        return false;
    }
  }

  ClsSsh* m_ssh;
  SocketParams& m_sp;  // the block of the Scp call the channel serves
  LogBase& m_log;
  bool m_ended = false;  // the remote's data ended (EOF or CLOSE)
  uint32_t m_ch = 0;
  // Replaced by open() with the time-out of the Ssh object before the first wait on an opened
  // channel.
  uint32_t m_idleMs = 30000;
  std::string m_buf;
  size_t m_pos = 0;
};

// ---------------------------------------------------------------- object

ClsScp* ClsScp::createNewCls() { return new (std::nothrow) ClsScp(); }

// Gives back the reference that UseSsh took.
ClsScp::~ClsScp() {
  CritSecExitor lock(this);
  if (m_ssh) m_ssh->decRefCount();
  m_ssh = nullptr;
}

// v refers to a member of this object, so its content is read only after the lock has been taken.
void ClsScp::text(XString& out, const std::string& v) {
  CritSecExitor lock(this);
  out.setFromUtf8(v.c_str());
}

void ClsScp::store(XString& v, std::string& dst) {
  CritSecExitor lock(this);
  dst = v.getUtf8();
}

void ClsScp::get_SendEnv(XString& out) { text(out, m_sendEnv); }
void ClsScp::put_SendEnv(XString& v) { store(v, m_sendEnv); }

// Trims the stored list itself, not just the returned text. Entries are added with a trailing
// CRLF, so "a\r\nb\r\n" is returned as "a\r\nb".
void ClsScp::get_SyncedFiles(XString& out) {
  CritSecExitor lock(this);
  while (!m_syncedFiles.empty() && std::isspace(static_cast<unsigned char>(m_syncedFiles.back())))
    m_syncedFiles.pop_back();
  size_t i = 0;
  while (i < m_syncedFiles.size() && std::isspace(static_cast<unsigned char>(m_syncedFiles[i]))) ++i;
  m_syncedFiles.erase(0, i);
  out.setFromUtf8(m_syncedFiles.c_str());
}
void ClsScp::put_SyncedFiles(XString& v) { store(v, m_syncedFiles); }

void ClsScp::get_UnixPermOverride(XString& out) { text(out, m_unixPermOverride); }

// Accepts octal text only. Anything else, the empty string included, turns the override off and
// empties the property; m_overridePerms then keeps its old value, which is not used while
// m_useOverride is false.
void ClsScp::put_UnixPermOverride(XString& v) {
  CritSecExitor lock(this);
  std::string t = v.getUtf8();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  t.erase(0, i);
  bool octal = !t.empty();
  int perms = 0;
  for (char c : t) {
    if (c == ' ') continue;
    if (c < '0' || c > '7') {
      octal = false;
      break;
    }
    // "644" builds up as 6, 52, 420, which is 0644. The mask keeps the low 12 bits, so of a longer
    // text the last four digits count.
    perms = (perms * 8 + (c - '0')) & 07777;
  }
  m_useOverride = octal;
  m_unixPermOverride = octal ? t : "";
  if (octal) m_overridePerms = perms;
}

bool ClsScp::UseSsh(ClsSsh* ssh) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseSsh");
  if (ssh != m_ssh) {
    // The new reference is taken before the old one is dropped. Passing null just detaches the
    // current object, and passing the same object again changes no count.
    if (ssh) ssh->incRefCount();
    if (m_ssh) m_ssh->decRefCount();
    m_ssh = ssh;
    // The channel's standard output carries protocol bytes. Error text mixed into it would be read
    // as acknowledgements or header lines.
    if (m_ssh) m_ssh->put_StderrToStdout(false);
  }
  logSuccessFailure(true);
  return true;
}

bool ClsScp::requireSsh() {
  if (m_ssh) return true;
  m_log.logError("No SSH object has been set.  Must call UseSsh first.");
  return false;
}

// The Scp object that started a task; None for a task of another type.
ClsScp* ClsScp::LoadTaskCaller(ClsTask* task) {
  // A null task gives null, which is logged as a failure. The task is asked before this object's
  // lock is taken.
  ClsBase* caller = task ? task->GetCallerObject(39) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsScp*>(caller);
}

// Opens the channel, sends the environment variables and then starts the command. The "env"
// requests have to come before "exec", because the server applies them to the command it is about
// to start.
bool ClsScp::startScp(ScpChannel& ch, const std::string& command) {
  if (!ch.open()) return false;
  if (!m_sendEnv.empty()) {
    ClsJsonObject* json = ClsJsonObject::createNewCls();
    if (!json) return false;
    XString text;
    text.setFromUtf8(m_sendEnv.c_str());
    json->Load(text);
    const int n = json->get_Size();
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
      XString name, value;
      json->NameAt(i, name);
      json->StringAt(i, value);
      std::string nm = name.getUtf8();
      while (!nm.empty() && std::isspace(static_cast<unsigned char>(nm.back()))) nm.pop_back();
      size_t k = 0;
      while (k < nm.size() && std::isspace(static_cast<unsigned char>(nm[k]))) ++k;
      nm.erase(0, k);
      // Names that are empty after trimming are passed over, while a refused "env" request ends
      // the loop and fails the call.
      if (nm.empty()) continue;
      SshWriter w;
      w.str(nm).str(value.getUtf8());
      ok = ch.request("env", w.b);
    }
    // Released ahead of the failure return, so that both outcomes free the JSON object.
    json->decRefCount();
    if (!ok) return false;
  }
  m_log.logData("command", command.c_str());
  SshWriter w;
  w.str(command);
  return ch.request("exec", w.b);
}

// Cuts after the last slash or backslash and leaves that separator on the directory:
// "/home/a/f.txt" gives "/home/a/" and "f.txt", and "/f.txt" gives "/" instead of an empty
// directory. A bare "f.txt" gets the directory ".".
void ClsScp::splitRemote(const std::string& remotePath, std::string& dir, std::string& name) {
  if (remotePath.find('\\') != std::string::npos)
    m_log.logError(
        "Warning: Remote directory paths should typically use forward slash characters and not backslashes.");
  const size_t cut = remotePath.find_last_of("/\\");
  name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
  dir = cut == std::string::npos ? "." : remotePath.substr(0, cut + 1);
  m_log.logData("remoteDir", dir.c_str());
  m_log.logData("remoteFilename", name.c_str());
}

// Ends a single-file upload. The first acknowledgement answers the zero byte that uploadSource
// sent last; only after it is the channel closed from this side.
bool ClsScp::finishUpload(ScpChannel& ch) {
  if (!ch.readAck()) return false;
  ch.sendEofAndClose();
  int status = -1;
  if (!ch.waitClose(status)) return false;
  // Fetched after the remote's close, when its error text has arrived in full. The text is logged
  // but does not decide the result.
  const std::string err = ch.takeStderr();
  if (!err.empty()) m_log.logData("scp_errors", err.c_str());
  return status <= 0;
}

// Times, header, data and the end byte of one file; the data comes from
// the local file or from memory.
bool ClsScp::uploadSource(ScpChannel& ch, ScpFileInfo& info, LocalSource* file,
                          const std::string* mem) {
  // The times line has to precede the header it belongs to. Both are acknowledged separately, and
  // sending on without reading the answer would put the later acknowledgements out of step.
  if (info.timesValid) {
    if (!ch.send(scpTimesLine(info)) || !ch.readAck()) return false;
  }
  // Reduces the mode to the rwx bits, so setuid, setgid and sticky bits of an override are not
  // sent.
  info.mode &= 0777;
  if (!ch.send(scpHeaderLine(info)) || !ch.readAck()) return false;
  if (mem) {
    if (!mem->empty() && !ch.send(*mem)) return false;
  } else {
    std::string buf(65536, '\0');
    // The header has announced info.size, so exactly that many bytes must follow. A file that has
    // grown since is cut at that size, and one that has shrunk fails at the read that returns no
    // bytes.
    int64_t left = info.size;
    while (left > 0) {
      size_t k = 0;
      if (!file->read(buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))), k)) {
        m_log.logError("Failed to read the local file.");
        file->logReason(m_log);
        return false;
      }
      if (k == 0) {
        m_log.logError("Reached end of file prematurely.");
        return false;
      }
      if (!ch.send(buf.data(), k)) return false;
      left -= int64_t(k);
    }
  }
  // The zero byte marks the end of the data. Its acknowledgement is left to the caller:
  // finishUpload reads it for a single file, uploadDir for a file in a tree.
  if (!ch.sendByte(0)) {
    m_log.logError("Failed to send the final 0 byte.");
    return false;
  }
  return true;
}

bool ClsScp::UploadFile(XString& localPath, XString& remotePath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UploadFile");
  m_log.logData("UnixPermOverride", m_unixPermOverride.c_str());
  if (!requireSsh()) {
    logSuccessFailure(false);
    return false;
  }
  const std::string local = localPath.getUtf8(), remote = remotePath.getUtf8();
  m_log.logData("localFilePath", local.c_str());
  m_log.logData("remoteFilePath", remote.c_str());
  std::string dir, name;
  splitRemote(remote, dir, name);
  LocalSource file;
  const LocalFacts st = localFacts(local);
  if (!st.exists || !file.open(local)) {
    m_log.logError("Failed to open the local file.");
    file.logReason(m_log);
    logSuccessFailure(false);
    return false;
  }
  ScpFileInfo info;
  info.name = name;
  info.size = st.size;
  info.lastModTime = st.mtime;
  info.lastAccessTime = st.atime;
  info.timesValid = true;
  // Without an override only the owner-write bit of the local file counts: 0755 is sent as 0644,
  // and 0555 as 0444.
  info.mode = m_useOverride ? m_overridePerms : ((st.mode & 0200) ? 0644 : 0444);
  XString uo;
  get_UncommonOptions(uo);
  // With this option the remote command gets just the file name as its target, and the directory
  // part of the path is not sent.
  const bool filenameOnly = strcasestr(uo.getUtf8(), "FilenameOnly") != nullptr;
  SocketParams sp(nullptr);
  ScpChannel ch(m_ssh, sp, m_log);
  // The order is the protocol's: start the command, wait for the remote's ready byte, send the
  // file, finish. The first step that fails skips the rest, and the channel's destructor releases
  // the channel.
  bool ok = startScp(ch, "scp -t " + scpShellQuote(filenameOnly ? name : dir)) && ch.readAck() &&
            uploadSource(ch, info, &file, nullptr) && finishUpload(ch);
  logSuccessFailure(ok);
  return ok;
}

// Called with this object's lock and log context already in place. Memory data has no file times
// or mode, so the current time is sent, and 0644 unless an override is set.
bool ClsScp::uploadData(XString& remotePath, const std::string& data) {
  m_log.logData("remoteFilePath", remotePath.getUtf8());
  m_log.logDataInt64("numBytesToUpload", int64_t(data.size()));
  if (!requireSsh()) return false;
  std::string dir, name;
  splitRemote(remotePath.getUtf8(), dir, name);
  ScpFileInfo info;
  info.name = name;
  info.size = int64_t(data.size());
  info.mode = m_useOverride ? m_overridePerms : 0644;
  info.lastModTime = info.lastAccessTime = int64_t(::time(nullptr));
  info.timesValid = true;
  XString uo;
  get_UncommonOptions(uo);
  const bool filenameOnly = strcasestr(uo.getUtf8(), "FilenameOnly") != nullptr;
  SocketParams sp(nullptr);
  ScpChannel ch(m_ssh, sp, m_log);
  return startScp(ch, "scp -t " + scpShellQuote(filenameOnly ? name : dir)) && ch.readAck() &&
         uploadSource(ch, info, nullptr, &data) && finishUpload(ch);
}

bool ClsScp::UploadBinary(XString& remotePath, DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UploadBinary");
  const bool ok = uploadData(remotePath, std::string(reinterpret_cast<const char*>(data.getData()), data.getSize()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsScp::UploadBd(XString& remotePath, ClsBinData* bd) {
  // The bytes are copied under the BinData's lock alone before the transfer.
  DataBuffer bytes;
  copyBytesOf(bd, bytes);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UploadBd");
  // A null bd fails before anything is sent.
  const bool ok =
      bd && uploadData(remotePath, std::string(reinterpret_cast<const char*>(bytes.getData()),
                                               bytes.getSize()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsScp::UploadString(XString& remotePath, XString& text, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UploadString");
  std::string cs = charset.getUtf8();
  std::string bom;
  // The prefix asks for a byte order mark: "bom:utf-16" gives FF FE followed by the converted
  // text. The mark is chosen here and put in front after the conversion; charsets not listed below
  // get none.
  if (strncasecmp(cs.c_str(), "bom:", 4) == 0) {
    cs.erase(0, 4);
    if (strcasecmp(cs.c_str(), "utf-8") == 0) bom = "\xEF\xBB\xBF";
    else if (strcasecmp(cs.c_str(), "utf-16") == 0 || strcasecmp(cs.c_str(), "utf-16le") == 0) bom = "\xFF\xFE";
    else if (strcasecmp(cs.c_str(), "utf-16be") == 0) bom = "\xFE\xFF";
  }
  if (cs.empty()) cs = "utf-8";
  // The conversion works on a copy, so the caller's text stays as it is.
  XString copy;
  copy.setFromUtf8(text.getUtf8());
  DataBuffer db;
  bool ok = moveToCharsetBytes(copy, cs.c_str(), db);
  if (ok) ok = uploadData(remotePath, bom + std::string(reinterpret_cast<const char*>(db.getData()), db.getSize()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsScp::UploadBinaryEncoded(XString& remotePath, XString& encoded, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UploadBinaryEncoded");
  // A temporary object does the decoding. It is released below whether or not the decoding or the
  // upload succeeded.
  ClsBinData* bd = ClsBinData::createNewCls();
  bool ok = bd && bd->LoadEncoded(encoded.getUtf8(), encoding.getUtf8());
  if (!ok) m_log.logError("Failed to decode the data.");
  if (ok)
    ok = uploadData(remotePath, std::string(reinterpret_cast<const char*>(bd->data.getData()), bd->data.getSize()));
  if (bd) bd->decRefCount();
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- downloads

namespace {

// Gives a downloaded file the remote's times and mode, then puts it in place
// (with the other files of `staged` when set).
bool commitDownload(LocalTarget& target, const ScpFileInfo& info, LogBase& log,
                    StagedFiles* staged = nullptr) {
  // Times and mode are handed over before the file is staged or committed, so they are settled by
  // the time it gets its name.
  if (info.timesValid) target.setTimes(info.lastAccessTime, info.lastModTime);
  // Only the owner-write bit of the remote mode is used: without it the
  // file is made read-only.
  target.setMode((info.mode & 0200) ? 0644 : 0444);
  return staged ? target.stage(*staged, log) : target.commit(log);
}

// The next header: "T" lines are accepted and kept, then "C" or "D"; "E"
// ends a directory. cleanEnd tells a failure at the very end of the
// remote's data, with no byte of a further line, from any other.
bool receiveHeader(ScpChannel& ch, ScpFileInfo& info, LogBase& log, bool* cleanEnd = nullptr) {
  std::string line;
  // Cleared up front, so that an entry without a "T" line does not inherit the times of an earlier
  // one.
  info.timesValid = false;
  if (cleanEnd) *cleanEnd = false;
  for (;;) {
    if (!ch.readLine(line)) {
      if (cleanEnd) *cleanEnd = line.empty() && ch.endedCleanly();
      return false;
    }
    // A line that starts with byte 1 or 2 is an error message from the remote in place of a
    // header; the text after that byte is logged.
    if (!line.empty() && (line[0] == '\x01' || line[0] == '\x02')) {
      log.logData("errorResponse", line.c_str() + 1);
      return false;
    }
    if (line == "E") {
      // The "E", "C" and "D" lines are left for the caller to answer. Only a "T" line is
      // acknowledged in here.
      info.isEnd = true;
      info.isDir = false;
      return true;
    }
    info.isEnd = false;
    if (!line.empty() && line[0] == 'T') {
      // The times are parsed into a separate object and copied over once the following header has
      // been parsed into info. A times line that cannot be parsed is logged, and the entry itself
      // is still read.
      ScpFileInfo t;
      if (!parseScpTimes(line, t)) log.logError("Failed to parse last-mod/last-access date/times");
      // The remote holds back the header line until its "T" line has been acknowledged.
      if (!ch.sendByte(0)) return false;
      if (!ch.readLine(line)) return false;
      std::string err;
      if (!parseScpHeader(line, info, err)) {
        log.logError(err.c_str());
        log.logData("Err_responseLine", line.c_str());
        return false;
      }
      info.lastModTime = t.lastModTime;
      info.lastAccessTime = t.lastAccessTime;
      info.timesValid = t.timesValid;
      return true;
    }
    std::string err;
    if (!parseScpHeader(line, info, err)) {
      log.logError(err.c_str());
      log.logData("Err_responseLine", line.c_str());
      return false;
    }
    return true;
  }
}

// After the data the source sends one status byte, and 0 means it could read the whole file. This
// must follow readN directly, or the byte would be taken for part of the next line.
bool readEndByte(ScpChannel& ch, LogBase& log) {
  uint8_t b = 1;
  if (!ch.readByte(b)) {
    log.logError("Failed to read final 0 byte.");
    return false;
  }
  if (b != 0) {
    log.logError("Unexpected final 0 byte.");
    return false;
  }
  return true;
}

}  // namespace

// Exactly one of localPath and mem is given: the data goes to a file or is appended to the string.
bool ClsScp::downloadTo(const std::string& remotePath, const std::string* localPath, std::string* mem) {
  if (!requireSsh()) return false;
  m_log.logData("remotePath", remotePath.c_str());
  if (localPath) m_log.logData("localPath", localPath->c_str());
  // Opened before the remote command starts, so a local path that cannot be written fails without
  // a transfer.
  LocalTarget target;
  if (localPath && !target.open(*localPath, false, m_log)) {
    m_log.logError("Failed to open local file.");
    return false;
  }
  SocketParams sp(nullptr);
  ScpChannel ch(m_ssh, sp, m_log);
  if (!startScp(ch, "scp -pf " + scpShellQuote(remotePath))) return false;
  ScpFileInfo info;
  // The source waits for a first zero byte before it sends its header. The zero byte after the
  // header then releases the data, so a directory is turned down before that answer goes out.
  bool ok = ch.sendByte(0) && receiveHeader(ch, info, m_log);
  if (ok && (info.isDir || info.isEnd)) {
    m_log.logError("The remote path is a directory.");
    ok = false;
  }
  if (ok) ok = ch.sendByte(0);
  if (ok) {
    m_log.logDataInt64("fileSize", info.size);
    ok = ch.readN(info.size, [&](std::string_view piece) {
      if (mem) {
        mem->append(piece);
        return true;
      }
      return target.write(piece);
    });
    if (!ok) m_log.logError("Failed to stream file data from SSH server to local file.");
  }
  if (ok) ok = readEndByte(ch, m_log) && ch.sendByte(0);
  const std::string err1 = ch.takeStderr();
  if (!err1.empty()) m_log.logData("scp_errors1", err1.c_str());
  if (ok) {
    int status = -1;
    // Success here depends on the remote's close arriving; the exit status is received but not
    // judged.
    ok = ch.waitClose(status);
    if (!ok) m_log.logError("SCP failed to receive until channel close.");
  }
  // The file takes its name only when the call succeeds: a close that never
  // came leaves the target as it was.
  if (ok && localPath) ok = commitDownload(target, info, m_log);
  return ok;
}

bool ClsScp::DownloadFile(XString& remotePath, XString& localPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DownloadFile");
  const std::string local = localPath.getUtf8();
  const bool ok = downloadTo(remotePath.getUtf8(), &local, nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsScp::downloadData(XString& remotePath, std::string& out) {
  const bool ok = downloadTo(remotePath.getUtf8(), nullptr, &out);
  if (!ok) m_log.logError("receiveFile returned failure.");
  return ok;
}

bool ClsScp::DownloadBinary(XString& remotePath, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DownloadBinary");
  out.clear();
  std::string data;
  const bool ok = downloadData(remotePath, data);
  // Runs after a failure as well, so out holds whatever arrived before it; the return value tells
  // whether that is the whole file.
  out.append(data.data(), uint32_t(data.size()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsScp::DownloadBd(XString& remotePath, ClsBinData* bd) {
  // The file is appended to the BinData after the transfer, under its lock alone.
  DataBuffer got;
  bool ok;
  {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "DownloadBd");
    std::string data;
    ok = bd && downloadData(remotePath, data) && got.append(data.data(), uint32_t(data.size()));
    logSuccessFailure(ok);
  }
  // Done after the inner block has released this object's lock, so the two locks are not held
  // together.
  if (ok) giveBytesTo(bd, got, true);
  return ok;
}

bool ClsScp::DownloadString(XString& remotePath, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DownloadString");
  out.clear();
  std::string data;
  bool ok = downloadData(remotePath, data);
  if (ok) {
    std::string cs = charset.getUtf8();
    // The prefix is accepted and dropped, so that the charset names used for uploading work here
    // too.
    if (strncasecmp(cs.c_str(), "bom:", 4) == 0) cs.erase(0, 4);
    if (cs.empty()) cs = "utf-8";
    DataBuffer db;
    db.append(data.data(), uint32_t(data.size()));
    ok = setFromBytesInCharset(out, cs.c_str(), db, &m_log);
    if (!ok) m_log.logError("Failed to convert received bytes from the indicated charset.");
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsScp::DownloadBinaryEncoded(XString& remotePath, XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DownloadBinaryEncoded");
  out.clear();
  std::string data;
  bool ok = downloadData(remotePath, data);
  if (ok) {
    ClsBinData* bd = ClsBinData::createNewCls();
    // The temporary object serves as the encoder, and out is filled only after the download
    // succeeded.
    ok = bd && bd->data.append(data.data(), uint32_t(data.size())) && bd->GetEncoded(encoding.getUtf8(), out);
    if (bd) bd->decRefCount();
  }
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- trees

namespace {

// An empty pattern sets no restriction. The exclusion is applied as well as the inclusion, so a
// name that matches both is skipped.
bool skipName(const std::string& name, const std::string& must, const std::string& mustNot) {
  if (!must.empty() && !sftpNameMatches(name, must)) return true;
  return !mustNot.empty() && sftpNameMatches(name, mustNot);
}

}  // namespace

// Runs "scp -rpf root" and walks what it sends. With a map (compute mode)
// files are only recorded and refused; otherwise files are downloaded as
// the mode decides and the others read and dropped.
bool ClsScp::syncDownload(const std::string& remoteRoot, const std::string& localRoot, int mode,
                          bool recurse, StagedFiles& staged) {
  // An empty local root selects the listing mode used by syncUpload. SyncTreeDownload turns an
  // empty path into ".", so a real download does not end up in this mode.
  const bool compute = localRoot.empty();
  const auto folders = std::make_shared<TreeFolders>();
  const bool rootHeld = !compute && folders->holdRoot(localRoot);
  // What stood in the local tree when the call began decides, as open(2)
  // then would have met it.
  TreeStartRecord stood;
  if (!compute) stood.take(*folders, localRoot, recurse);
  SocketParams sp(nullptr);
  ScpChannel ch(m_ssh, sp, m_log);
  if (!startScp(ch, "scp -rpf " + scpShellQuote(remoteRoot))) return false;
  if (!ch.sendByte(0)) return false;
  std::vector<std::string> stack;  // names below the root; "" marks a skipped directory
  // Counts how deep the walk is inside a skipped directory. If "a" is skipped and contains "b",
  // the depth goes 1, 2 and back to 0 with the two "E" lines; only at 0 does an "E" pop the stack
  // again.
  int skipDepth = 0;
  bool linkRefused = false;
  bool rootSeen = false;
  if (compute) m_remoteTree.clear();
  for (;;) {
    ScpFileInfo info;
    bool cleanEnd = false;
    if (!receiveHeader(ch, info, m_log, &cleanEnd)) {
      // The remote source may end its stream after the root's entries; only
      // an end with no further byte counts, never a line that failed.
      if (cleanEnd && rootSeen && stack.empty()) break;
      m_log.logDataInt("errReturnLoc", 30);
      return false;
    }
    if (info.isEnd) {
      // Acknowledged before the depth is updated, also for the "E" that closes the root and ends
      // the loop.
      if (!ch.sendByte(0)) return false;
      if (skipDepth) --skipDepth;
      else if (!stack.empty()) stack.pop_back();
      else if (rootSeen) break;
      continue;
    }
    std::string rel;
    // Inside directories "a" and "b" this gives "a/b/", and directly below the root it stays
    // empty.
    for (const std::string& s : stack) rel += s + "/";
    if (info.isDir) {
      // The first directory header is the remote root itself. Its name is not used, because the
      // local root takes its place.
      if (!rootSeen) {
        rootSeen = true;
        if (!ch.sendByte(0)) return false;
        // A root that stood when the call began is held from then on; one
        // this call makes, from the moment it is made.
        if (!compute &&
            !makeDirsNoFollow(localRoot, m_log, localRoot.size(), nullptr, folders.get())) {
          m_log.logError("Failed to create local root directory.");
          return false;
        }
        if (!compute && !rootHeld && !folders->holdsRoot()) folders->holdRoot(localRoot);
        continue;
      }
      // Skipping happens on this side only. The remote still sends the entries below the
      // directory, and skipDepth keeps the walk in step with them.
      bool skip = skipDepth > 0 || !sftpSafeLocalName(info.name) || !recurse;
      if (!sftpSafeLocalName(info.name)) {
        m_log.logInfo("Skipping a directory name from the server that is not a plain name.");
        m_log.logData("remoteName", info.name.c_str());
      }
      if (!skip) skip = skipName(info.name, m_mustMatchDir, m_mustNotMatchDir);
      const std::string local = localRoot + "/" + rel + info.name;
      // The directory is made in the held root by the run's walk, never by
      // its path. A symbolic link standing at its name is not walked
      // through (it could lead outside the root): the directory is passed
      // over, the rest downloaded, and the call fails.
      bool made = false;
      if (!skip && !compute) {
        VarnokHandle there;
        const bool existed = folders->open(localRoot, rel + info.name, there);
        bool throughLink = false;
        if (!existed && !makeDirsNoFollow(local, m_log, localRoot.size(), &throughLink,
                                          folders.get())) {
          if (!throughLink) return false;
          linkRefused = true;
          skip = true;
        }
        made = !existed && !skip;
      }
      // A skipped directory is acknowledged too, since its entries and its "E" follow in any case
      // and are accounted for by skipDepth.
      if (!ch.sendByte(0)) return false;
      if (skip) {
        ++skipDepth;
        continue;
      }
      stack.push_back(info.name);
      // Directories are listed with a trailing slash, and only those this call created.
      if (made) m_syncedFiles += rel + info.name + "/\r\n";
      continue;
    }
    if (!rootSeen) {
      m_log.logError("The remote root is not a directory.");
      return false;
    }
    const bool safe = sftpSafeLocalName(info.name);
    if (!safe) {
      m_log.logInfo("Skipping a file name from the server that is not a plain name.");
      m_log.logData("remoteName", info.name.c_str());
    }
    const std::string relPath = rel + info.name;
    bool take = false;
    std::string local;
    LocalFacts st;
    std::shared_ptr<VarnokHandle> folder;
    if (compute) {
      // Stores size first and modification time second, the order in which uploadDir reads the
      // pair. The key is the path below the root, such as "a/b.txt".
      if (safe && !skipDepth) m_remoteTree[relPath] = {info.size, info.lastModTime};
      // Refuse the data: the source goes on with its next entry.
      if (!ch.sendByte(1) || !ch.send("skip\n", 5)) return false;
      continue;
    }
    // Names that are filtered out or lie in a skipped directory keep take at false; the local disk
    // is not looked at for them.
    if (safe && !skipDepth && !skipName(info.name, m_mustMatch, m_mustNotMatch)) {
      local = localRoot + "/" + relPath;
      // Looked at in the held root by the run's walk, never by the path, so
      // that the decision and the write see the same node.
      st = stood.judge(relPath, localFactsIn(*folders, localRoot, rel, info.name, &folder));
      if (st.accessError) {
        logLookFailed(m_log, local, st);
        return false;
      }
      if (st.refused) {
        // Its folder became a link or no folder since it was entered.
        m_log.logError("A directory on the local path is a symbolic link; it is not followed.");
        m_log.logData("dir", (localRoot + "/" + rel).c_str());
        linkRefused = true;
      }
      const bool exists = st.exists;
      // Without a valid times line nothing counts as newer, so mode 3 then takes no file.
      const bool newer = info.timesValid && exists && info.lastModTime > st.mtime;
      const bool sizeDiff = exists && st.size != info.size;
      // A missing file is taken in modes 0, 1, 2, 5 and 6. Mode 3 only refreshes files that exist.
      // Modes 5 and 6 also compare sizes, so with equal times a local file of 10 bytes is replaced
      // by a remote one of 12.
      switch (mode) {
        case 0: take = true; break;
        case 1: take = !exists; break;
        case 2: take = !exists || newer; break;
        case 3: take = exists && newer; break;
        case 5: take = !exists || sizeDiff; break;
        case 6: take = !exists || newer || sizeDiff; break;
        default: take = exists && newer; break;
      }
      take = take && !st.refused;
    }
    // This answer makes the source send the data even when the file is not wanted. The bytes must
    // then be read and dropped, as the next header comes behind them.
    if (!ch.sendByte(0)) return false;
    LocalTarget target;
    target.setRoot(localRoot, folders);
    // The file is written from the node the decision saw.
    const TargetStart start =
        take ? treeFileStart(st, std::move(folder), local.substr(0, local.size() - info.name.size() - 1),
                             info.name)
             : TargetStart();
    if (take && !target.open(local, false, m_log, OpenWait(), &start)) {
      m_log.logError("Failed to open local file.");
      return false;
    }
    const bool ok = ch.readN(info.size, [&](std::string_view piece) { return !take || target.write(piece); });
    if (!ok) {
      m_log.logError("Failed to stream file data from SSH server to local file.");
      return false;
    }
    if (!readEndByte(ch, m_log) || !ch.sendByte(0)) return false;
    if (take) {
      // Staged after the end byte has confirmed the data. The file gets its name when
      // SyncTreeDownload commits the staged set.
      if (!commitDownload(target, info, m_log, &staged)) return false;
      m_syncedFiles += relPath + "\r\n";
    }
  }
  int status = -1;
  // The result is not used: the entries have been received by now, and a missing close does not
  // undo them.
  ch.waitClose(status);
  if (linkRefused) m_log.logError("Not every file of the tree could be written locally.");
  return !linkRefused;
}

bool ClsScp::SyncTreeDownload(XString& remoteRoot, XString& localRoot, int mode, bool recurse) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SyncTreeDownload");
  m_syncedFiles.clear();
  bool ok = requireSsh();
  // Leaves 0, 1, 2, 3, 5 and 6. The upload numbering differs and does use 4.
  if (ok && (mode < 0 || mode == 4 || (mode > 6))) {
    m_log.logError("Not a valid mode");
    ok = false;
  }
  std::string local = localRoot.getUtf8();
  if (ok && local.empty()) local = ".";
  // What was downloaded before a failure takes its name all the same.
  StagedFiles staged;
  if (ok) ok = syncDownload(remoteRoot.getUtf8(), local, mode, recurse, staged);
  // Runs after a failed walk too. A file that cannot be put in place turns an otherwise successful
  // call into a failure.
  if (!staged.commitEach(&m_log)) ok = false;
  logSuccessFailure(ok);
  return ok;
}

// Sends the entries of one local directory: files as the mode decides
// (against the remote listing), subdirectories as "D" ... "E".
bool ClsScp::uploadDir(ScpChannel& ch, const std::string& localDir, const std::string& rel,
                       int mode, bool recurse) {
  std::vector<std::string> names;
  if (!localDirNames(localDir, names)) {
    logListFailed(m_log, localDir, platform::lastErrno());
    return false;
  }
  for (const std::string& name : names) {
    const std::string full = localDir + "/" + name;
    const std::string relPath = rel + name;
    const LocalFacts st = localFacts(full);
    if (st.accessError && platform::lookFailedShort(st.error)) {
      logLookFailed(m_log, full, st);
      return false;
    }
    // Covers an entry that disappeared between the listing and this look; it is passed over
    // without an error.
    if (!st.exists) continue;
    // A link to a directory may lead out of the tree or back into it: it is
    // not followed (links to files are sent as the files).
    if (st.isDir && st.isLink) {
      m_log.logInfo("Skipping a symbolic link to a directory.");
      m_log.logData("localPath", full.c_str());
      continue;
    }
    if (st.isDir) {
      if (!recurse || skipName(name, m_mustMatchDir, m_mustNotMatchDir)) continue;
      ScpFileInfo info;
      info.isDir = true;
      info.name = name;
      info.mode = int(st.mode & 0777);
      // The directory header opens a level on the remote side, the recursion fills it and "E"
      // closes it. Each of the two lines has to be acknowledged before the next is sent.
      if (!ch.send(scpHeaderLine(info)) || !ch.readAck()) return false;
      if (!uploadDir(ch, full, relPath + "/", mode, recurse)) return false;
      if (!ch.send("E\n", 2) || !ch.readAck()) return false;
      continue;
    }
    // Leaves out entries that are neither directories nor regular files, such as sockets and
    // devices.
    if (!st.isFile || skipName(name, m_mustMatch, m_mustNotMatch)) continue;
    // relPath is built in the same way as the key that syncDownload stored. In mode 0 no listing
    // is made and the map is empty, but that mode sends without consulting it.
    auto it = m_remoteTree.find(relPath);
    const bool exists = it != m_remoteTree.end();
    const bool newer = exists && st.mtime > it->second.second;
    const bool sizeDiff = exists && st.size != it->second.first;
    bool send = false;
    // The numbers do not match those of the download: 4 here means missing or different in size,
    // which is 5 there, and 5 here adds the newer test, which is 6 there. Unknown modes send only
    // files the remote lacks.
    switch (mode) {
      case 0: send = true; break;
      case 1: send = !exists; break;
      case 2: send = !exists || newer; break;
      case 3: send = exists && newer; break;
      case 4: send = !exists || sizeDiff; break;
      case 5: send = !exists || newer || sizeDiff; break;
      default: send = !exists; break;
    }
    if (!send) continue;
    LocalSource file;
    if (!file.open(full)) {
      m_log.logError("Failed to open the local file.");
      m_log.logData("localPath", full.c_str());
      file.logReason(m_log);
      return false;
    }
    ScpFileInfo info;
    info.name = name;
    info.size = st.size;
    info.lastModTime = st.mtime;
    info.lastAccessTime = st.atime;
    info.timesValid = true;
    info.mode = m_useOverride ? m_overridePerms : ((st.mode & 0200) ? 0644 : 0444);
    // The last acknowledgement is read here and not through finishUpload, because the channel
    // stays open for further entries.
    const bool ok = uploadSource(ch, info, &file, nullptr) && ch.readAck();
    if (!ok) return false;
    m_syncedFiles += relPath + "\r\n";
  }
  return true;
}

bool ClsScp::syncUpload(const std::string& localRoot, const std::string& remoteRoot, int mode, bool recurse) {
  if (const LocalFacts root = localFacts(localRoot); !root.isDir) {
    m_log.logError("Local root directory not accessible. Check to make sure the local directory exists.");
    if (root.accessError) m_log.logData("errno", platform::errnoText(root.error).c_str());
    return false;
  }
  // Emptied here because mode 0 skips the listing, and the entries of an earlier call would
  // otherwise remain.
  m_remoteTree.clear();
  StagedFiles none;  // a listing writes no file
  // The empty local root makes this a listing that writes nothing. It recurses whatever the caller
  // asked for, and it uses a channel of its own that is released before the upload channel is
  // opened.
  if (mode != 0 && !syncDownload(remoteRoot, "", mode, true, none)) {
    m_log.logError("Failed to list the remote tree.");
    return false;
  }
  SocketParams sp(nullptr);
  ScpChannel ch(m_ssh, sp, m_log);
  if (!startScp(ch, "scp -rpt " + scpShellQuote(remoteRoot)) || !ch.readAck()) return false;
  if (!uploadDir(ch, localRoot, "", mode, recurse)) return false;
  // All entries have been acknowledged by now, so there is no further answer to read before the
  // channel is closed.
  ch.sendEofAndClose();
  int status = -1;
  if (!ch.waitClose(status)) return false;
  const std::string err = ch.takeStderr();
  if (!err.empty()) m_log.logData("scp_errors", err.c_str());
  return status <= 0;
}

bool ClsScp::SyncTreeUpload(XString& localRoot, XString& remoteRoot, int mode, bool recurse) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SyncTreeUpload");
  // The list covers this call alone. After a failure it still names the files sent before it.
  m_syncedFiles.clear();
  const bool ok = requireSsh() && syncUpload(localRoot.getUtf8(), remoteRoot.getUtf8(), mode, recurse);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
