// The self-extractor stub program (built from tools/sfx_stub/ by
// tools/build_sfx_stub.sh), held as one raw deflate stream.
#pragma once

#include <cstddef>

namespace varnok {

extern const size_t kSfxStubSize;
extern const size_t kSfxStubDeflatedSize;
extern const unsigned char kSfxStubDeflated[];

}  // namespace varnok
