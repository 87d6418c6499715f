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

}  // namespace varnok
