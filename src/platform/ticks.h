// Millisecond tick counts in the shape of the Windows tick count: a 32-bit
// value that wraps about every 49.7 days, and a 64-bit one that does not.
// Both come from CLOCK_MONOTONIC, so wall-clock changes do not move them.
#pragma once

#include <cstdint>

namespace varnok::platform {

uint32_t GetTickCount();
uint64_t GetTickCount64();

}  // namespace varnok::platform
