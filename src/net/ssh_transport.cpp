#include "net/ssh_transport.h"

#include <atomic>

namespace varnok {

namespace {
std::atomic<SshTransport::Factory> g_factory{nullptr};
}

void SshTransport::registerFactory(Factory f) { g_factory.store(f); }

SshTransport* SshTransport::createNewObject() {
  Factory f = g_factory.load();
  return f ? f() : nullptr;
}

}  // namespace varnok
