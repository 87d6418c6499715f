// Advice to the kernel about large heap blocks.
#pragma once

#include <cstddef>

namespace varnok::platform {

// Asks for huge pages under a block of at least a few MiB, so that filling it
// takes a few hundred page faults instead of one per 4 KiB; a hint only.
void adviseLargeBlock(void* block, size_t n);

}  // namespace varnok::platform
