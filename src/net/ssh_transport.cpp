#include "net/ssh_transport.h"

#include <atomic>

#include "core/log_base.h"

namespace varnok {

namespace {
std::atomic<SshTransport::Factory> g_factory{nullptr};
std::atomic<SshTransport::BorrowFactory> g_borrowFactory{nullptr};
}

void SshTransport::registerBorrowFactory(BorrowFactory f) { g_borrowFactory.store(f); }

SshTransport* SshTransport::borrowFrom(ClsBase* owner, LogBase& log) {
  BorrowFactory f = g_borrowFactory.load();
  if (!f) {
    log.logError("SSH is not available in this build.");
    return nullptr;
  }
  return f(owner, log);
}

void SshTransport::registerFactory(Factory f) { g_factory.store(f); }

SshTransport* SshTransport::createNewObject() {
  Factory f = g_factory.load();
  return f ? f() : nullptr;
}

}  // namespace varnok
