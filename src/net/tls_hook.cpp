#include "net/tls_hook.h"

#include <atomic>

namespace varnok {

namespace {
std::atomic<TlsChannelFactory> g_factory{nullptr};
}

void setTlsChannelFactory(TlsChannelFactory f) {
  g_factory.store(f);
}

std::unique_ptr<TlsChannel> createTlsChannel() {
  TlsChannelFactory f = g_factory.load();
  return std::unique_ptr<TlsChannel>(f ? f() : nullptr);
}

}  // namespace varnok
