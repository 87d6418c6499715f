// Registers the SSH connection as the socket layer's SshTransport factory.
#pragma once

namespace varnok {

void registerSshTransport();

}  // namespace varnok
