// The Socket members that tunnel through an SSH server: the SSH connection
// itself sits behind SshTransport, which the SSH subsystem provides.
#include <functional>
#include <new>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/socket_frame.h"
#include "net/socket_params.h"
#include "net/ssh_transport.h"

namespace varnok {

bool ClsSocket::SshOpenTunnel(XString& sshHost, int sshPort, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(SshOpenTunnel(sshHost, sshPort, pev));
  CritSecExitor lock(this);
  m_lastMethodFailed = false;
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SshOpenTunnel");
  logVersion(m_log);
  ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  m_log.logDataX("sshHost", sshHost);
  m_log.logDataInt("sshPort", sshPort);
  bool ok = ensureSocket(m_log) && m_inner->sshTunnel(sshHost.getUtf8(), sshPort ? sshPort : 22, *this, m_log, sp);
  if (!ok) m_lastMethodFailed = true;
  logSuccessFailure(ok);
  return ok;
}

bool ClsSocket::SshAuthenticatePw(XString& login, XString& password, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(SshAuthenticatePw(login, password, pev));
  return sshAuthenticate("SshAuthenticatePw", login, pev,
                         [&](SshTransport& t, int& failReason, SocketParams& sp) {
                           return t.authenticatePw(login.getUtf8(), password.getUtf8(), failReason, sp, m_log);
                         });
}

bool ClsSocket::SshAuthenticatePk(XString& login, ClsBase* key, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(SshAuthenticatePk(login, key, pev));
  return sshAuthenticate("SshAuthenticatePk", login, pev,
                         [&](SshTransport& t, int& failReason, SocketParams& sp) {
                           return t.authenticatePk(login.getUtf8(), key, failReason, sp, m_log);
                         });
}

// The frame both login members share: the tunnel check, the login and fail reason in the log.
bool ClsSocket::sshAuthenticate(const char* method, XString& login, ProgressEvent* pev,
                                const std::function<bool(SshTransport&, int&, SocketParams&)>& auth) {
  CritSecExitor lock(this);
  m_lastMethodFailed = false;
  m_log.clearLog();
  LogContextExitor ctx(m_log, method);
  logVersion(m_log);
  ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  SshTransport* t = m_inner ? m_inner->sshTransport() : nullptr;
  bool ok = t != nullptr;
  if (!ok) m_log.logError("No SSH tunnel is open.");
  if (ok) {
    m_log.logDataX("login", login);
    int failReason = 0;
    ok = auth(*t, failReason, sp);
    m_log.logDataInt("authFailReason", failReason);
  }
  if (!ok) m_lastMethodFailed = true;
  logSuccessFailure(ok);
  return ok;
}

ClsSocket* ClsSocket::SshOpenChannel(XString& host, int port, bool ssl, int maxWaitMs, ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(SshOpenChannel(host, port, ssl, maxWaitMs, pev));
  CritSecExitor lock(this);
  m_lastMethodFailed = false;
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SshOpenChannel");
  logVersion(m_log);
  ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  m_log.logDataX("hostname", host);
  m_log.logDataInt("port", port);
  m_log.logData("tls", ssl ? "True" : "False");
  Socket2* s = m_inner ? m_inner->cloneForNewSshChannel(m_log) : nullptr;
  if (!s) m_log.logError("No SSH tunnel is open.");
  // The new object has this one's settings (the TLS ones too) and connects
  // through its own channel of the same tunnel.
  ClsSocket* result = s ? new (std::nothrow) ClsSocket(*this, 0) : nullptr;
  bool ok = result != nullptr;
  if (ok) {
    result->releaseInner();
    result->m_inner = s;
    s->setObjectId(result->m_objectId);
    s = nullptr;
    ok = result->clsSocketConnect(host, port, ssl, maxWaitMs, sp, m_log);
    if (!ok) {
      m_connectFailReason = result->m_connectFailReason;
      result->decRefCount();
      result = nullptr;
    }
  }
  if (s) s->decRefCount();
  if (!ok) m_lastMethodFailed = true;
  logSuccessFailure(ok);
  return result;
}

bool ClsSocket::UseSsh(ClsBase* ssh) {
  // The Ssh object's transport is taken under its lock alone, before this
  // object's; the reason of a failure is logged once this lock is held.
  LogNull quiet;
  SshTransport* t = SshTransport::borrowFrom(ssh, quiet);
  CritSecExitor lock(this);
  m_log.clearLog();
  { LogContextExitor ctx(m_log, "UseSsh"); }
  logVersion(m_log);
  if (!t) {
    m_log.logError(
        ssh ? "No SSH transport exists (the SSH object was not connected to an SSH server)."
            : "The argument must be an Ssh object.");
  }
  bool ok = t != nullptr && ensureSocket(m_log);
  if (ok) {
    m_inner->setSshTransport(t, -1);  // takes its own reference
    m_inner->setIdleTimeoutMs(static_cast<uint32_t>(m_maxReadIdleMs));
  }
  if (t) t->decRefCount();
  logSuccessFailure(ok);
  return ok;
}

bool ClsSocket::SshCloseTunnel(ProgressEvent* pev) {
  VARNOK_SOCKET_FORWARD(SshCloseTunnel(pev));
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SshCloseTunnel");
  ProgressMonitorPtr pmp(pev, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  bool ok = m_inner != nullptr;
  if (ok) ok = m_inner->sshCloseTunnel(sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
