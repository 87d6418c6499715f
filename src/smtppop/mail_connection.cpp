#include "smtppop/mail_connection.h"

#include "certs/system_certs.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "net/socket2.h"
#include "net/ssh_transport.h"
#include "net/tls_hook.h"

namespace varnok {

CertPtr serverCertOf(Socket2* s, SystemCerts* sources, LogBase& log) {
  TlsChannel* ch = s && s->isTls() ? s->tlsChannel() : nullptr;
  if (!ch) {
    if (log.verbose()) log.logError("Connection is not SSL/TLS.");
    return nullptr;
  }
  CertPtr leaf;
  for (int i = 0; i < ch->numServerCerts(); ++i) {
    DataBuffer der;
    if (!ch->serverCertDer(i, der)) continue;
    CertPtr c = certCreateFromDer(der.getData(), der.getSize(), nullptr, log);
    if (!c) continue;
    if (sources) sources->addCertificate(c, log);
    if (i == 0) leaf = c;
  }
  return leaf;
}

bool sshAuthenticateOn(Socket2* s, XString& login, XString* password, ClsBase* key,
                       SocketParams& sp, LogBase& log) {
  SshTransport* t = s ? s->sshTransport() : nullptr;
  if (!t) return false;
  int reason = 0;
  bool ok = password ? t->authenticatePw(login.getUtf8(), password->getUtf8(), reason, sp, log)
                     : t->authenticatePk(login.getUtf8(), key, reason, sp, log);
  if (ok) return true;
  log.logError(password ? "SSH password authentication failed."
                        : "SSH publickey authentication failed.");
  LogNull quiet;
  if (s->sshTransport() && !s->sshTransport()->isConnected(quiet)) {
    log.logError("Socket connection lost.  Must reconnect with SSH server.");
    s->dropSshTransport();
  }
  return false;
}

void logConnectionTypeOf(Socket2* s, LogBase& log) {
  if (!s) return;
  const char* type = "Unencrypted TCP/IP";
  if (s->isSshTunnel())
    type = s->isTls() ? "TLS inside SSH Tunnel" : "TCP inside SSH Tunnel";
  else if (s->isTls())
    type = "SSL/TLS";
  log.logData("ConnectionType", type);
}

bool hasLineBreakOrNul(const char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0') return true;
  return false;
}

}  // namespace varnok
