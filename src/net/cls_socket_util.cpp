// The Socket public class: socket sets, select and poll, the utility
// members, the properties, and the members that wait for TLS and SSH.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "certs/dn_text.h"
#include "core/log_base.h"
#include "core/cls_task.h"
#include "core/progress_monitor.h"
#include "net/cls_socket.h"
#include "net/dns_cache.h"
#include "net/socket2.h"
#include "net/socket_frame.h"
#include "net/socket_params.h"
#include "net/url_object.h"
#include "platform/win_socket.h"
#include "text/cls_encode.h"

namespace varnok {

namespace {

// The short frame: lock, cleared log, a context named after the member.
class ShortFrame {
 public:
  ShortFrame(ClsBase& obj, const char* name) : m_lock(&obj), m_ctx(clear(obj), name) {
    ClsBase::logVersion(obj.getLog());
  }
  ShortFrame(const ShortFrame&) = delete;
  ShortFrame& operator=(const ShortFrame&) = delete;

 private:
  static LogBase& clear(ClsBase& obj) {
    obj.getLog().clearLog();
    return obj.getLog();
  }
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
};

constexpr size_t kMaxSetSize = 512;

}  // namespace

// ---------------------------------------------------------------- sets

bool ClsSocket::anyBusy() const {
  return m_busyLookup || m_busyReading || m_busyWriting || m_busyAccepting || m_busyConnecting ||
         m_busyClosing;
}

bool ClsSocket::takeConnection(ClsSocket* other, LogBase& log) {
  if (!other->innerValid()) {
    log.logError("No socket exists for taking.");
    return false;
  }
  if (anyBusy()) {
    log.logError("Error: synchronous method in progress in caller.");
    return false;
  }
  if (other->anyBusy()) {
    log.logError("Error: synchronous method in progress in callee.");
    return false;
  }
  if (m_inner != other->m_inner) {
    if (m_inner && m_innerUse) {
      log.logError("Cannot delete socket because it is in use.");
      return false;
    }
    releaseInner();
    m_inner = other->m_inner;
  } else {
    other->m_inner->decRefCount();
  }
  other->m_inner = nullptr;
  m_inner->setObjectId(m_objectId);
  m_listenPort = other->m_listenPort;
  m_listenBacklog = other->m_listenBacklog;
  other->m_listenPort = 0;
  other->m_listenBacklog = 0;
  m_maxReadIdleMs = other->m_maxReadIdleMs;
  m_maxSendIdleMs = other->m_maxSendIdleMs;
  m_sendPacketSize = other->m_sendPacketSize;
  m_receivePacketSize = other->m_receivePacketSize;
  m_stringCharset.copyFromX(other->m_stringCharset);
  m_bigEndian = other->m_bigEndian;
  m_ssl = other->m_ssl;
  m_keepSessionLog = other->m_keepSessionLog;
  m_lastMethodFailed = other->m_lastMethodFailed;
  m_tcpNoDelay = other->m_tcpNoDelay;
  m_soSndBuf = other->m_soSndBuf;
  m_soRcvBuf = other->m_soRcvBuf;
  m_sndBufSet = other->m_sndBufSet;
  m_rcvBufSet = other->m_rcvBufSet;
  m_userData = other->m_userData;
  return true;
}

// Both take the other object's lock with their own, in address order, so a
// method of the other never runs while its connection moves, and two objects
// taking from each other at once are served one after the other.
bool ClsSocket::TakeConnection(ClsSocket* other) {
  if (!other || other == this) return false;
  CritSecPairExitor both(this, other);
  ShortFrame f(*this, "TakeConnection");
  return takeConnection(other, m_log);
}

bool ClsSocket::TakeSocket(ClsSocket* other) {
  if (!other || other == this) return false;
  CritSecPairExitor both(this, other);
  ShortFrame f(*this, "TakeSocket");
  if (!other->innerValid()) return true;
  ClsSocket* child = createNewCls();
  if (!child) return false;
  if (!child->takeConnection(other, m_log)) {
    child->decRefCount();
    return false;
  }
  m_children.push_back(child);
  return true;
}

int ClsSocket::selectSet(bool forWrite, int timeoutMs, LogBase& log) {
  std::vector<int>& ready = forWrite ? m_writeReady : m_readReady;
  ready.clear();
  if (!forWrite) {
    for (ClsSocket* c : m_children)
      if (c->innerValid() && c->m_inner->readAhead().getViewSize()) ready.push_back(c->m_objectId);
    if (!ready.empty()) {
      log.logDataInt("numPreBuffered", static_cast<int>(ready.size()));
      return static_cast<int>(ready.size());
    }
  }
  std::vector<int> fds, ids;
  for (size_t i = 0; i < m_children.size();) {
    ClsSocket* c = m_children[i];
    if (!c->innerValid() || c->m_inner->socketHandle() < 0) {
      m_children.erase(m_children.begin() + static_cast<long>(i));
      c->decRefCount();
      continue;
    }
    int fd = static_cast<int>(c->m_inner->socketHandle());
    bool dup = false;
    for (int x : fds) dup = dup || x == fd;
    if (!dup && fds.size() < kMaxSetSize) {
      fds.push_back(fd);
      ids.push_back(c->m_objectId);
    }
    ++i;
  }
  if (fds.empty()) {
    log.logError("No valid sockets in set for select.");
    return -1;
  }
  std::vector<char> flags(fds.size());
  std::unique_ptr<bool[]> rdy(new (std::nothrow) bool[fds.size()]);
  if (!rdy) return -1;
  // Waits in slices of the heartbeat (when set), testing for abort between them.
  int remaining = timeoutMs < 0 ? 0 : timeoutMs;
  int slice = (m_heartbeatMs > 0 && remaining >= 51) ? m_heartbeatMs : remaining;
  bool first = true;
  for (;;) {
    int t = first && slice != remaining ? slice / 2 : slice;
    if (t > remaining) t = remaining;
    first = false;
    int n = platform::pollMany(fds.data(), static_cast<int>(fds.size()), forWrite, t, rdy.get());
    if (n < 0) {
      log.logError("select system call failed.");
      return -1;
    }
    if (n > 0) {
      for (size_t i = 0; i < fds.size(); ++i)
        if (rdy[i]) ready.push_back(ids[i]);
      log.logDataInt("numReady", n);
      return n;
    }
    remaining -= t;
    if (remaining <= 0) break;
    if (m_log.abortCurrent()) {
      m_log.setAbortCurrent(false);
      log.logError("socket set select aborted by application callback");
      break;
    }
  }
  log.logDataInt("numReady", 0);
  return 0;
}

int ClsSocket::SelectForReading(int timeoutMs, ProgressEvent* pev) {
  (void)pev;
  ShortFrame f(*this, "SelectForReading");
  return selectSet(false, timeoutMs, m_log);
}

int ClsSocket::SelectForWriting(int timeoutMs, ProgressEvent* pev) {
  (void)pev;
  ShortFrame f(*this, "SelectForWriting");
  return selectSet(true, timeoutMs, m_log);
}

bool ClsSocket::PollDataAvailable(ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(PollDataAvailable(nullptr));
  ShortFrame f(*this, "PollDataAvailable");
  if (!innerValid()) return false;
  SocketParams sp(nullptr);
  if (m_inner->tcp().m_listening) return m_inner->tcp().pollReadable(sp, m_log);
  // A read of another object on the same connection (a clone, a REST or
  // WebSocket object) owns what arrives: no wait for it.
  DataBuffer got;
  bool busy = false;
  InnerUse use(*this);
  bool ready = m_inner->lookForData(static_cast<uint32_t>(m_receivePacketSize), readIdle(), &got,
                                    busy, sp, m_log);
  if (busy) m_log.logInfo("Another thread is reading this connection.");
  if (got.getSize()) record("PollDataAvailable", got.getData(), got.getSize());
  return ready;
}

int ClsSocket::CheckWriteable(int maxWaitMs, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(CheckWriteable(maxWaitMs, nullptr));
  ShortFrame f(*this, "CheckWriteable");
  if (!innerValid()) return -1;
  SocketParams sp(nullptr);
  return m_inner->tcp().waitWriteableSocket(static_cast<uint32_t>(maxWaitMs), false, false, sp, m_log)
             ? 1
             : 0;
}

// ---------------------------------------------------------------- utilities

ClsSocket* ClsSocket::CloneSocket() {
  ShortFrame f(*this, "CloneSocket");
  return new (std::nothrow) ClsSocket(*this, 0);
}

bool ClsSocket::DnsLookup(XString& hostname, int maxWaitMs, XString& out, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(DnsLookup(hostname, maxWaitMs, out, pev));
  CritSecExitor lock(this);
  m_lastMethodFailed = false;
  BusyFlag busy(m_busyLookup);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "DnsLookup");
  logVersion(m_log);
  out.clear();
  ensureSocket(m_log);
  m_log.logDataX("domain", hostname);
  m_log.logDataInt("maxWaitMs", maxWaitMs);
  ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  StringBuffer ip;
  bool aborted = false, timedOut = false;
  bool ok = dnsLookupIpv4(hostname.getUtf8(), static_cast<uint32_t>(maxWaitMs), pmp.getPm(), m_log,
                          ip, aborted, timedOut);
  sp.m_aborted = aborted;
  sp.m_timedOut = timedOut;
  if (ok) {
    out.setFromSbUtf8(ip);
  } else {
    releaseIfDisconnected(sp, m_log);
    m_lastMethodFailed = true;
  }
  logSuccessFailure(ok);
  return ok;
}

void ClsSocket::DnsCacheClear() {
  ShortFrame f(*this, "DnsCacheClear");
  dnsCacheClear();
}

bool ClsSocket::sendWakeOnLanCore(XString& mac, int port, XString& broadcast, XString& password,
                                  LogBase& log) {
  LogContextExitor ctx(log, "sendWakeOnLan");
  DataBuffer macBytes, pwBytes;
  StringBuffer hex;
  hex.append(mac.getUtf8());
  hex.removeChar(':');
  hex.removeChar('-');
  hex.removeChar(' ');
  _clsEncode::decodeById(_clsEncode::kHex, hex, macBytes, false, log);
  if (macBytes.getSize() != 6) {
    log.logError("MAC address must be 6 bytes in length");
    return false;
  }
  hex.clear();
  hex.append(password.getUtf8());
  hex.removeChar(':');
  hex.removeChar('-');
  hex.removeChar(' ');
  if (hex.getSize()) _clsEncode::decodeById(_clsEncode::kHex, hex, pwBytes, false, log);
  if (pwBytes.getSize() != 0 && pwBytes.getSize() != 4 && pwBytes.getSize() != 6) {
    log.logError("The SecureOn password for the Wake-on-LAN should be 0, 4, or 6 bytes.");
    return false;
  }
  DataBuffer packet;
  packet.appendCharN(0xFF, 6);
  for (int i = 0; i < 16; ++i) packet.appendDb(macBytes);
  packet.appendDb(pwBytes);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, broadcast.getUtf8(), &to.sin_addr) != 1) {
    log.logError("Invalid broadcast IP address.");
    log.logDataX("ipBroadcastAddr", broadcast);
    return false;
  }
  int s = platform::vnSocket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    logLastSocketError(nullptr, log);
    return false;
  }
  platform::vnSetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1);
  bool ok = ::sendto(s, packet.getData(), packet.getSize(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(packet.getSize());
  if (!ok) {
    logSocketError(platform::wsaFromErrno(errno), nullptr, log);
    log.logError("Failed to send Wake-on-LAN packet.");
  }
  platform::vnCloseSocket(s);
  return ok;
}

bool ClsSocket::SendWakeOnLan(XString& mac, int port, XString& broadcast) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendWakeOnLan");
  XString none;
  return sendWakeOnLanCore(mac, port, broadcast, none, m_log);
}

bool ClsSocket::SendWakeOnLan2(XString& mac, int port, XString& broadcast, XString& password) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendWakeOnLan2");
  return sendWakeOnLanCore(mac, port, broadcast, password, m_log);
}

bool ClsSocket::BuildHttpGetRequest(XString& url, XString& out) {
  VARNOK_SOCKET_FORWARD(BuildHttpGetRequest(url, out));
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "BuildHttpGetRequest");
  m_lastMethodFailed = false;
  out.clear();
  UrlObject u;
  if (!u.loadUrl(url.getUtf8(), m_log)) {
    m_lastMethodFailed = true;
    logSuccessFailure(false);
    return false;
  }
  StringBuffer path;
  path.append(u.m_path.getString());
  if (u.m_query.getSize()) {
    path.appendChar('?');
    path.append(u.m_query.getString());
  }
  StringBuffer req;
  req.append("GET PATHNAME HTTP/1.1\r\n"
             "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
             "Connection: keep-alive\r\n"
             "User-Agent: Mozilla/5.0 (Windows NT 6.3; WOW64; rv:49.0) Gecko/20100101 Firefox/49.0\r\n"
             "Accept-Language: en-us,en;q=0.5\r\n"
             "Host: HOSTNAME\r\n\r\n");
  req.replaceFirst("PATHNAME", path.getString(), false);
  req.replaceFirst("HOSTNAME", u.m_host.getString(), false);
  out.setFromSbUtf8(req);
  logSuccessFailure(true);
  return true;
}

void ClsSocket::StartTiming() {
  if (ClsSocket* sel = getSelectedSocket()) {
    sel->StartTiming();
    sel->decRefCount();
  }
  m_timingStart = static_cast<uint32_t>(std::time(nullptr));
}

int ClsSocket::get_ElapsedSeconds() {
  VARNOK_SOCKET_FORWARD(get_ElapsedSeconds());
  if (!m_timingStart) return 0;
  return static_cast<int>(static_cast<uint32_t>(std::time(nullptr)) - m_timingStart);
}

void ClsSocket::ResetPerf(bool rcvPerf) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ResetPerf");
  if (!innerValid()) return;
  if (rcvPerf) m_inner->tcp().m_recvMon.resetPerformanceMon();
  else m_inner->tcp().m_sendMon.resetPerformanceMon();
  if (m_log.verbose()) m_log.logInfo(rcvPerf ? "resetReceivePerfMon" : "resetSendPerfMon");
}

int ClsSocket::get_RcvBytesPerSec() {
  CritSecExitor lock(this);
  if (!innerValid()) return 0;
  uint64_t r = m_inner->tcp().m_recvMon.bytesPerSec();
  return r > 2147483647ull ? 0 : static_cast<int>(r);
}

int ClsSocket::get_SendBytesPerSec() {
  CritSecExitor lock(this);
  if (!innerValid()) return 0;
  uint64_t r = m_inner->tcp().m_sendMon.bytesPerSec();
  return r > 2147483647ull ? 0 : static_cast<int>(r);
}

void ClsSocket::get_MyIpAddress(XString& out) {
  out.clear();
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return;
  StringBuffer ip;
  int port = 0;
  for (addrinfo* a = res; a; a = a->ai_next) {
    addrToText(a->ai_addr, ip, port);
    if (!ip.equals("169.254.80.80")) break;
  }
  freeaddrinfo(res);
  out.setFromSbUtf8(ip);
}

ClsSocket* ClsSocket::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(21) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsSocket*>(caller);
}

ClsSocket* ClsSocket::LoadTaskResult(ClsTask* task) {
  ClsBase* result = task ? task->GetResultObject(21) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskResult");
  logSuccessFailure(result != nullptr);
  return static_cast<ClsSocket*>(result);
}

void ClsSocket::ClearSessionLog() {
  CritSecExitor lock(this);
  m_lastMethodFailed = false;
  m_sessionLog.clearLog();
}

// ---------------------------------------------------------------- TLS and SSH

// A member whose work is not built fails with the reason in the log.
bool ClsSocket::missingFeature(const char* what, bool setFailed) {
  m_log.logError(what);
  if (setFailed) m_lastMethodFailed = true;
  logSuccessFailure(false);
  return false;
}


bool ClsSocket::AddSslAcceptableClientCaDn(XString& dn) {
  BusyClaim busy(m_baseBusy);
  if (!busy.held()) return false;
  ShortFrame f(*this, "AddSslAcceptableClientCaDn");
  std::string t = trimWhitespace(dn.getUtf8());
  m_log.logData("dn", t.c_str());
  if (t.empty()) {
    m_log.logError("Empty string passed in argument.");
    return false;
  }
  m_caDns.push_back(t);
  // A prepared listener asks for the DN from its next accepted connection
  // on; connections already accepted keep their list.
  if (m_serverReady) m_serverCaDns.push_back(t);
  return true;
}

bool ClsSocket::GetSslAcceptableClientCaDn(int index, XString& out) {
  ShortFrame f(*this, "GetSslAcceptableClientCaDn");
  out.clear();
  if (!m_inner) {
    m_log.logError("Not connected.");
    return false;
  }
  if (index < 0 || static_cast<size_t>(index) >= m_serverCaDns.size()) {
    m_log.logError("Index out of range.");
    return false;
  }
  return out.setFromUtf8(m_serverCaDns[static_cast<size_t>(index)].c_str());
}

// ---------------------------------------------------------------- properties

int ClsSocket::get_AcceptFailReason() {
  VARNOK_SOCKET_FORWARD(get_AcceptFailReason());
  return m_acceptFailReason;
}
int ClsSocket::get_ReceiveFailReason() {
  VARNOK_SOCKET_FORWARD(get_ReceiveFailReason());
  return m_receiveFailReason;
}
int ClsSocket::get_SendFailReason() {
  VARNOK_SOCKET_FORWARD(get_SendFailReason());
  return m_sendFailReason;
}
bool ClsSocket::get_BigEndian() {
  VARNOK_SOCKET_FORWARD(get_BigEndian());
  return m_bigEndian;
}
void ClsSocket::put_BigEndian(bool b) {
  VARNOK_SOCKET_FORWARD_VOID(put_BigEndian(b));
  m_bigEndian = b;
}
bool ClsSocket::get_KeepSessionLog() {
  VARNOK_SOCKET_FORWARD(get_KeepSessionLog());
  return m_keepSessionLog;
}
void ClsSocket::put_KeepSessionLog(bool b) {
  VARNOK_SOCKET_FORWARD_VOID(put_KeepSessionLog(b));
  m_keepSessionLog = b;
}
bool ClsSocket::get_LastMethodFailed() {
  VARNOK_SOCKET_FORWARD(get_LastMethodFailed());
  return m_lastMethodFailed;
}
int ClsSocket::get_MaxReadIdleMs() {
  VARNOK_SOCKET_FORWARD(get_MaxReadIdleMs());
  return m_maxReadIdleMs;
}
void ClsSocket::put_MaxReadIdleMs(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_MaxReadIdleMs(v));
  CritSecExitor lock(this);
  m_maxReadIdleMs = v;
  if (innerValid()) m_inner->setIdleTimeoutMs(static_cast<uint32_t>(v));
}
int ClsSocket::get_MaxSendIdleMs() {
  VARNOK_SOCKET_FORWARD(get_MaxSendIdleMs());
  return m_maxSendIdleMs;
}
void ClsSocket::put_MaxSendIdleMs(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_MaxSendIdleMs(v));
  m_maxSendIdleMs = v;
}
int ClsSocket::get_NumSocketsInSet() {
  CritSecExitor lock(this);
  return static_cast<int>(m_children.size());
}
int ClsSocket::get_ObjectId() {
  VARNOK_SOCKET_FORWARD(get_ObjectId());
  return m_objectId;
}
int ClsSocket::get_ReceivedCount() {
  VARNOK_SOCKET_FORWARD(get_ReceivedCount());
  CritSecExitor lock(this);
  return innerValid() ? static_cast<int>(static_cast<uint32_t>(m_inner->receivedCount())) : 0;
}
void ClsSocket::put_ReceivedCount(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_ReceivedCount(v));
  CritSecExitor lock(this);
  if (innerValid()) m_inner->setReceivedCount(v < 0 ? 0 : static_cast<uint64_t>(v));
}
int ClsSocket::get_ReceivedInt() {
  VARNOK_SOCKET_FORWARD(get_ReceivedInt());
  return m_receivedInt;
}
void ClsSocket::put_ReceivedInt(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_ReceivedInt(v));
  m_receivedInt = v;
}
int ClsSocket::get_ReceivePacketSize() {
  VARNOK_SOCKET_FORWARD(get_ReceivePacketSize());
  return m_receivePacketSize;
}
void ClsSocket::put_ReceivePacketSize(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_ReceivePacketSize(v));
  m_receivePacketSize = v;
}
int ClsSocket::get_SendPacketSize() {
  VARNOK_SOCKET_FORWARD(get_SendPacketSize());
  return m_sendPacketSize;
}
void ClsSocket::put_SendPacketSize(int v) {
  VARNOK_SOCKET_FORWARD_VOID(put_SendPacketSize(v));
  m_sendPacketSize = v;
}
void ClsSocket::put_SelectorIndex(int v) {
  m_selectorIndex = v;
  m_selectorReadIndex = m_selectorWriteIndex = -1;
}
void ClsSocket::put_SelectorReadIndex(int v) {
  m_selectorReadIndex = v;
  m_selectorIndex = m_selectorWriteIndex = -1;
}
void ClsSocket::put_SelectorWriteIndex(int v) {
  m_selectorWriteIndex = v;
  m_selectorIndex = m_selectorReadIndex = -1;
}
void ClsSocket::get_SessionLog(XString& out) {
  out.clear();
  VARNOK_SOCKET_FORWARD_VOID(get_SessionLog(out));
  m_sessionLog.renderLog(m_sessionLogEncoding.c_str(), out);
}
void ClsSocket::get_SessionLogEncoding(XString& out) {
  VARNOK_SOCKET_FORWARD_VOID(get_SessionLogEncoding(out));
  out.setFromUtf8(m_sessionLogEncoding.c_str());
}
void ClsSocket::put_SessionLogEncoding(XString& v) {
  VARNOK_SOCKET_FORWARD_VOID(put_SessionLogEncoding(v));
  m_sessionLogEncoding = v.getUtf8();
}
bool ClsSocket::get_SoReuseAddr() {
  VARNOK_SOCKET_FORWARD(get_SoReuseAddr());
  return m_soReuseAddr;
}
void ClsSocket::put_SoReuseAddr(bool b) {
  VARNOK_SOCKET_FORWARD_VOID(put_SoReuseAddr(b));
  m_soReuseAddr = b;
}
bool ClsSocket::get_Ssl() {
  VARNOK_SOCKET_FORWARD(get_Ssl());
  return m_ssl;
}
void ClsSocket::put_Ssl(bool b) {
  VARNOK_SOCKET_FORWARD_VOID(put_Ssl(b));
  m_ssl = b;
}
void ClsSocket::get_StringCharset(XString& out) {
  VARNOK_SOCKET_FORWARD_VOID(get_StringCharset(out));
  out.copyFromX(m_stringCharset);
}
void ClsSocket::put_StringCharset(XString& v) {
  VARNOK_SOCKET_FORWARD_VOID(put_StringCharset(v));
  m_stringCharset.copyFromX(v);
}
void ClsSocket::get_UserData(XString& out) {
  VARNOK_SOCKET_FORWARD_VOID(get_UserData(out));
  CritSecExitor lock(this);
  out.setFromUtf8(m_userData.c_str());
}
void ClsSocket::put_UserData(XString& v) {
  VARNOK_SOCKET_FORWARD_VOID(put_UserData(v));
  CritSecExitor lock(this);
  m_userData = v.getUtf8();
}

void ClsSocket::get_SocketLastErrorText(XString& out) {
  VARNOK_SOCKET_FORWARD_VOID(get_SocketLastErrorText(out));
  get_LastErrorText(out);
}
void ClsSocket::get_SocketLastErrorXml(XString& out) {
  VARNOK_SOCKET_FORWARD_VOID(get_SocketLastErrorXml(out));
  get_LastErrorXml(out);
}
void ClsSocket::get_SocketLastErrorHtml(XString& out) {
  VARNOK_SOCKET_FORWARD_VOID(get_SocketLastErrorHtml(out));
  get_LastErrorHtml(out);
}
bool ClsSocket::SocketSaveLastError(XString& path) {
  VARNOK_SOCKET_FORWARD(SocketSaveLastError(path));
  return SaveLastError(path);
}
bool ClsSocket::get_VerboseLogging() {
  VARNOK_SOCKET_FORWARD(get_VerboseLogging());
  return ClsBase::get_VerboseLogging();
}
void ClsSocket::put_VerboseLogging(bool b) {
  VARNOK_SOCKET_FORWARD_VOID(put_VerboseLogging(b));
  ClsBase::put_VerboseLogging(b);
}
void ClsSocket::get_DebugLogFilePath(XString& out) {
  VARNOK_SOCKET_FORWARD_VOID(get_DebugLogFilePath(out));
  ClsBase::get_DebugLogFilePath(out);
}
void ClsSocket::put_DebugLogFilePath(XString& path) {
  VARNOK_SOCKET_FORWARD_VOID(put_DebugLogFilePath(path));
  ClsBase::put_DebugLogFilePath(path);
}

}  // namespace varnok
