// Adler-32 (RFC 1950), the checksum of the zlib wrapper.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

// Continues an Adler-32: pass 1 to start, the previous value to continue.
uint32_t adler32Update(uint32_t adler, const unsigned char* data, size_t n);

}  // namespace varnok
