// Registers the SSH connection as the socket layer's SshTransport factory.
#pragma once

namespace varnok {

class ClsSsh;
class LogBase;
class SshTransport;

void registerSshTransport();

// A transport over the connection of a connected Ssh object, holding one
// reference (the caller's); null with the reason logged. Each of its
// operations takes the object's lock for its own length.
SshTransport* lendSshTransport(ClsSsh* ssh, LogBase& log);

}  // namespace varnok
