/*
 * Counts hook calls in one process-wide atomic; relaxed order suffices for a bare tally.
 */
#include "core/corruption_hook.h"

#include <atomic>

namespace varnok {

namespace {
std::atomic<uint64_t> g_hookCalls{0};
}

void doNothing() {
  g_hookCalls.fetch_add(1, std::memory_order_relaxed);
}

uint64_t corruptionHookCount() {
  return g_hookCalls.load(std::memory_order_relaxed);
}

}  // namespace varnok
