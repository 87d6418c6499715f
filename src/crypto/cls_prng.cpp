/*
 * Allocates without throwing, so a failed allocation returns null instead.
 */
#include "crypto/cls_prng.h"

#include <new>

namespace varnok {

ClsPrng* ClsPrng::createNewCls() {
  return new (std::nothrow) ClsPrng();
}

}  // namespace varnok
