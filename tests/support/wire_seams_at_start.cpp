// The fuzz targets and benchmark programs drive the engine directly, without
// a main of their own to start from: this wires the library's seams before
// they run, as the Python module's initialisation does.
#include "module/module_seams.h"

namespace {

[[maybe_unused]] const bool kWired = (varnok::wireSeams(), true);

}  // namespace
