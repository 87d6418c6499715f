// The public class of the Python type Prng. The type carries only the
// members common to the public classes; random numbers are reached through
// the engine's generators.
#pragma once

#include "core/cls_base.h"

namespace varnok {

class ClsPrng : public ClsBase {
 public:
  static ClsPrng* createNewCls();
  ClsPrng() = default;
};

}  // namespace varnok
