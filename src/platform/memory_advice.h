// Advice to the kernel about large heap blocks.
#pragma once

#include <cstddef>

namespace varnok::platform {

// Asks for huge pages under a block of at least a few MiB, so that filling it
// takes a few hundred page faults instead of one per 4 KiB; a hint only. For
// blocks about to be filled whole: a huge page is zeroed in full when touched.
void adviseLargeBlock(void* block, size_t n);
// The same for a block that is grown by realloc: every page the block
// touches is advised, so its mapping stays one piece that the kernel can
// grow or move without a copy (advice on an inner part splits the mapping,
// and realloc then copies the block at every growth).
void adviseGrowingBlock(void* block, size_t n);

}  // namespace varnok::platform
