// The TCP side of an SSH connect with a public object's connection settings.
#pragma once

#include <string>

#include "ssh/ssh_client.h"

namespace varnok {

class SshTransport;
class SocketParams;
class _clsTcp;

// Connects the client to host:port through the socket layer with the
// object's connection settings (connect time-out, proxies, local address,
// IPv6 preference, buffers, TCP_NODELAY, throttles), retrying with
// compression or the other group-exchange request when the first attempt
// fails in those ways.
bool sshConnectWith(SshClient& client, const std::string& host, int port, SshConnectSettings s,
                    _clsTcp& tcp, SocketParams& sp, LogBase& log);

// Opens a "direct-tcpip" channel from the outer connection (a transport lent
// by another Ssh object, sshLendForConnect) to host:port and runs the inner
// client's connect (identification, key exchange, host-key check) over it,
// as a socket of the SSH-channel kind. The outer object stays usable, and is
// held by the inner connection until that ends.
bool sshConnectThrough(SshTransport* outer, SshClient& inner, const std::string& host, int port,
                       const SshConnectSettings& s, SocketParams& sp, LogBase& log);

// The owner's retry after a failed connect attempt: with an RSA host key
// when the server hung up during the first direct key exchange while
// another host-key algorithm was preferred, or without compression when the
// connection was lost right after the first IGNORE. The reason is logged;
// the owner changes the setting for good and connects once more.
enum class SshConnectRetry { None, WithRsa, WithoutCompression };
SshConnectRetry sshConnectRetryAfter(const SshClient* client, bool direct, bool prefersOtherThanRsa,
                                     bool lostAfterIgnore, bool compression, LogBase& log);

}  // namespace varnok
