// What the SMTP and POP3 engines do alike with their connection object:
// the server's certificate on TLS, and SSH authentication on a tunnel.
#pragma once

#include "certs/certificate.h"

namespace varnok {

class ClsBase;
class LogBase;
class Socket2;
class SocketParams;
class SystemCerts;
class XString;

// The server's certificate of a TLS connection (every certificate it sent
// is added to the sources); null for any other connection.
CertPtr serverCertOf(Socket2* s, SystemCerts* sources, LogBase& log);
// "ConnectionType": plain TCP, SSL/TLS, or TCP or TLS inside an SSH tunnel.
void logConnectionTypeOf(Socket2* s, LogBase& log);
// Password (key null) or public-key authentication on the connection's SSH
// transport; false without one. A transport that was lost is dropped.
bool sshAuthenticateOn(Socket2* s, XString& login, XString* password, ClsBase* key,
                       SocketParams& sp, LogBase& log);

}  // namespace varnok
