/*
 * Holds two process-wide hooks, null until setPfxHooks stores them; each store is atomic, but the
 * pair is not.
 */
#include "certs/pfx_hooks.h"

#include <atomic>

namespace varnok {

namespace {
std::atomic<PfxReadFn> g_reader{nullptr};
std::atomic<PfxWriteFn> g_writer{nullptr};
}  // namespace

void setPfxHooks(PfxReadFn reader, PfxWriteFn writer) {
  g_reader.store(reader);
  g_writer.store(writer);
}

PfxReadFn pfxReadHook() { return g_reader.load(); }
PfxWriteFn pfxWriteHook() { return g_writer.load(); }

}  // namespace varnok
