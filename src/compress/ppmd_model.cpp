/*
 * Holds the one table set that models of both rule sets share.
 */
#include "compress/ppmd_model.h"

namespace varnok::ppmd {

namespace {
const Tables kTables;
}  // namespace

const Tables& tables() {
  return kTables;
}

}  // namespace varnok::ppmd
