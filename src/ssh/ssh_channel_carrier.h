// An SSH connection run inside a "direct-tcpip" channel of an Ssh object's
// connection (SSH through SSH).
#pragma once

#include <string>

#include "ssh/ssh_client.h"

namespace varnok {

class ClsSsh;
class LogBase;

// Opens a channel from the outer object's connection to host:port and runs
// the inner client's connect (identification, key exchange, host-key check)
// over it. The outer object must be connected and authenticated; it stays
// usable, and is held by the inner connection until that ends.
bool sshConnectThrough(ClsSsh* outer, SshClient& inner, const std::string& host, int port,
                       const SshConnectSettings& s, LogBase& log);

}  // namespace varnok
