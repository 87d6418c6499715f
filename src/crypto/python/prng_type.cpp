// The Python type Prng: the common members only.
#include "core/python/py_frame.h"
#include "crypto/cls_prng.h"

namespace varnok::py {

PyTypeObject* pyTypePrng() {
  static Type<ClsPrng> type = Type<ClsPrng>("Prng", &ClsPrng::createNewCls).logMembers();
  return type.object();
}

}  // namespace varnok::py
