// MailMan over SSH: one SSH transport, opened here or borrowed from an Ssh
// or Socket object, shared by the SMTP and POP3 engines, whose connects
// then open direct-tcpip channels through it.
#include "core/log_base.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/ssh_transport.h"
#include "smtppop/cls_mailman_frame.h"

namespace varnok {

bool ClsMailMan::shareTransportWithPop3() {
  SshTransport* t = m_smtp.getSshTransport();
  if (!t) return false;
  m_pop3.useSshTransport(t, m_log);
  t->decRefCount();
  return true;
}

bool ClsMailMan::SshOpenTunnel(XString& host, int port, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "SshOpenTunnel", pev, false);
  StringBuffer h;
  h.append(host.getUtf8());
  h.trimWhitespace();
  bool ok = m_smtp.sshOpenTunnel(h.getString(), port, *this, f.sp, m_log);
  if (ok) shareTransportWithPop3();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SshAuthenticatePw(XString& login, XString& password, ProgressEvent* pev) {
  password.setSecureX(true);
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "SshAuthenticatePw", pev, false);
  bool ok = false;
  if (m_smtp.isSshTunnel())
    ok = m_smtp.sshAuthenticatePw(login, password, f.sp, m_log);
  else if (m_pop3.isSshTunnel())
    ok = m_pop3.sshAuthenticatePw(login, password, f.sp, m_log);
  password.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::sshAuthenticatePkWith(XString& login, ClsBase* key, ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "SshAuthenticatePk", pev, false);
  bool ok = false;
  if (m_smtp.isSshTunnel())
    ok = m_smtp.sshAuthenticatePk(login, key, f.sp, m_log);
  else if (m_pop3.isSshTunnel())
    ok = m_pop3.sshAuthenticatePk(login, key, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::SshCloseTunnel(ProgressEvent* pev) {
  SmtpFrame f(*this, SmtpFrame::kTrafficLog, "SshCloseTunnel", pev, false);
  m_smtp.sshCloseTunnel(f.sp, m_log);
  m_pop3.sshCloseTunnel(f.sp, m_log);
  logSuccessFailure(true);
  return true;
}

bool ClsMailMan::useSshFrom(ClsBase* ssh) {
  // Borrowing switches the Ssh object's StderrToStdout off; it takes the Ssh
  // object's lock alone, before this object's.
  LogNull quiet;
  SshTransport* t = SshTransport::borrowFrom(ssh, quiet);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseSsh");
  bool ok = false;
  if (!t) {
    m_log.logError(
        ssh ? "No SSH transport exists (the SSH object was not connected to an SSH server)."
            : "The argument must be an Ssh object.");
  } else {
    ok = m_smtp.useSshTransport(t) && m_pop3.useSshTransport(t, m_log);
    t->decRefCount();
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsMailMan::UseSshTunnel(ClsSocket* socket) {
  SshTransport* t = socket ? socket->sshTunnelRef() : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UseSshChannel");
  if (!t) {
    m_log.logError("No SSH tunnel established in the passed-in socket.");
    logSuccessFailure(false);
    return false;
  }
  bool ok = m_smtp.useSshTransport(t) && m_pop3.useSshTransport(t, m_log);
  t->decRefCount();
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
