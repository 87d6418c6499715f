// The TCP side of an SSH connect with a public object's connection settings.
#pragma once

#include <string>

#include "ssh/ssh_client.h"

namespace varnok {

class _clsTcp;

// Connects the client to host:port. The object's connect time-out and
// TCP_NODELAY apply; with a SOCKS or HTTP proxy, a local address or port, an
// IPv6 preference or socket-buffer sizes set, the socket layer makes the TCP
// connection (through the proxy) and the client takes it over.
bool sshConnectWith(SshClient& client, const std::string& host, int port, SshConnectSettings s, _clsTcp& tcp,
                    LogBase& log);

// The owner's retry after a failed connect attempt: with an RSA host key
// when the server hung up during the first direct key exchange while
// another host-key algorithm was preferred, or without compression when the
// connection was lost right after the first IGNORE. The reason is logged;
// the owner changes the setting for good and connects once more.
enum class SshConnectRetry { None, WithRsa, WithoutCompression };
SshConnectRetry sshConnectRetryAfter(const SshClient* client, bool direct, bool prefersOtherThanRsa,
                                     bool lostAfterIgnore, bool compression, LogBase& log);

}  // namespace varnok
