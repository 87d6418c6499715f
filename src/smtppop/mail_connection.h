// What the SMTP and POP3 engines do alike with their connection object: the
// percent-done pause of a step, the connection type, the server's
// certificate on TLS, and SSH authentication on a tunnel.
#pragma once

#include <cstdint>

#include "certs/certificate.h"
#include "core/progress_monitor.h"
#include "net/socket_params.h"

namespace varnok {

class ClsBase;
class LogBase;
class Socket2;
class SocketParams;
class SystemCerts;
class XString;

// Keeps a progress monitor's percent-done still for a block.
class PercentPause {
 public:
  explicit PercentPause(SocketParams& sp) : m_pm(sp.progressMonitor) {
    if (m_pm) {
      m_old = m_pm->m_percentPaused;
      m_pm->m_percentPaused = true;
    }
  }
  ~PercentPause() {
    if (m_pm) m_pm->m_percentPaused = m_old;
  }
  PercentPause(const PercentPause&) = delete;
  PercentPause& operator=(const PercentPause&) = delete;

 private:
  ProgressMonitor* m_pm;
  bool m_old = false;
};

// The server's certificate of a TLS connection (every certificate it sent
// is added to the sources); null for any other connection.
CertPtr serverCertOf(Socket2* s, SystemCerts* sources, LogBase& log);
// CR, LF or NUL among the bytes: a text that would end a command line early
// or add one of its own.
bool hasLineBreakOrNul(const char* p, uint32_t n);
// "ConnectionType": plain TCP, SSL/TLS, or TCP or TLS inside an SSH tunnel.
void logConnectionTypeOf(Socket2* s, LogBase& log);
// Password (key null) or public-key authentication on the connection's SSH
// transport; false without one. A transport that was lost is dropped.
bool sshAuthenticateOn(Socket2* s, XString& login, XString* password, ClsBase* key,
                       SocketParams& sp, LogBase& log);

}  // namespace varnok
