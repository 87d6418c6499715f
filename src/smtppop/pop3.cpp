#include "smtppop/pop3.h"

#include <strings.h>

#include "certs/system_certs.h"
#include "core/log_base.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "smtppop/mail_connection.h"

namespace varnok {

namespace {

void trimmedCopy(const char* in, StringBuffer& out) {
  out.clear();
  out.append(in ? in : "");
  out.trimWhitespace();
}

}  // namespace

Pop3::Pop3() = default;

Pop3::~Pop3() {
  m_uidlMap.clear();
  m_uidls.clear();
  m_conn.releaseSocket();
  m_password.secureClear();
}

void Pop3::setHostname(const char* host) {
  StringBuffer v;
  trimmedCopy(host, v);
  if (v.equalsSbNoCase(m_host)) return;
  m_host.setSb(v);
  m_settingsChanged = true;
}

void Pop3::setUsername(const char* user) {
  StringBuffer v;
  trimmedCopy(user, v);
  if (v.equalsSbNoCase(m_userName)) return;
  m_userName.setSb(v);
  m_settingsChanged = true;
}

void Pop3::setPassword(XString& pw) {
  LogNull quiet;
  pw.setSecureX(true);
  m_password.setSecStringUtf8(m_secureKey, pw.getUtf8(), quiet);
}

void Pop3::getPassword(XString& out) {
  LogNull quiet;
  m_password.getSecStringUtf8(m_secureKey, out, quiet);
}

void Pop3::setTrafficLogPath(XString& path) {
  StringBuffer p;
  trimmedCopy(path.getUtf8(), p);
  m_trafficLogPath.setFromSbUtf8(p);
  m_conn.setSessionLogFilename(m_trafficLogPath);
}

bool Pop3::isSshTunnel() {
  Socket2* s = m_conn.getSocket2();
  return s && s->sshTransport();
}

CertPtr Pop3::getServerCert(SystemCerts* sources, LogBase& log) {
  return serverCertOf(m_conn.getSocket2(), sources, log);
}

bool Pop3::isServerCertVerified(LogBase& log) {
  Socket2* s = m_conn.getSocket2();
  return s && s->isTls() && s->isConnected(log) && m_tlsVerified;
}

void Pop3::applySoSndBuf(int size, LogBase& log) {
  if (Socket2* s = m_conn.getSocket2(); s && size) s->setSoSndBuf(size, log);
}

void Pop3::applySoRcvBuf(int size, LogBase& log) {
  if (Socket2* s = m_conn.getSocket2(); s && size) s->setSoRcvBuf(size, log);
}

void Pop3::resetSessionTables() {
  m_sizes.clear();
  m_deleteMarks.clear();
  m_uidlMap.clear();
  m_statCount = 0;
  m_statSize = 0;
  m_transaction = false;
}

void Pop3::dropSocket() {
  uint32_t t = m_readTimeoutMs > 0 ? static_cast<uint32_t>(m_readTimeoutMs.load()) : 21600000u;
  LogNull quiet;
  m_conn.sockClose(t, quiet);
}

bool Pop3::closePopConnection(LogBase& log) {
  LogContextExitor ctx(log, "closePopConnection");
  Socket2* s = m_conn.getSocket2();
  if (!s) {
    log.logInfo("No POP3 socket connection exists.");
    return true;
  }
  if (!s->sshTransport()) {
    log.logInfo("Closing the non-SSH tunneled POP3 connection.");
    dropSocket();
  } else {
    if (log.verbose()) log.logInfo("Closing the SSH channel, if it exists.");
    SocketParams sp(nullptr);
    s->sshCloseChannel(sp, log);
    s = m_conn.getSocket2();
    if (!s || !s->sshTransport()) {
      log.logError("Lost SSH tunnel when closing the channel.");
      dropSocket();
    }
  }
  resetSessionTables();
  return true;
}

bool Pop3::abandonConnection(LogBase& log) {
  if (!m_conn.isConnected(log)) return true;
  dropSocket();
  resetSessionTables();
  return true;
}

bool Pop3::useSshTransport(SshTransport* t) {
  if (!t) return false;
  m_conn.setSshTransport(t, -1);
  m_transaction = false;
  return true;
}

bool Pop3::sshCloseTunnel(SocketParams& sp, LogBase& log) {
  Socket2* s = m_conn.getSocket2();
  if (!s) {
    if (log.verbose())
      log.logInfo("No POP3 socket connection exists (no SSH tunnel to be closed).");
    return true;
  }
  resetSessionTables();
  return s->sshCloseTunnel(sp, log);
}

bool Pop3::sshAuthenticatePw(XString& login, XString& password, SocketParams& sp, LogBase& log) {
  return sshAuthenticateOn(m_conn.getSocket2(), login, &password, nullptr, sp, log);
}

bool Pop3::sshAuthenticatePk(XString& login, ClsBase* key, SocketParams& sp, LogBase& log) {
  return sshAuthenticateOn(m_conn.getSocket2(), login, nullptr, key, sp, log);
}

}  // namespace varnok
