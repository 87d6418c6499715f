// Task ids come from the process-wide random generator's sequence counter.
#include "core/cls_task.h"

#include "crypto/random.h"

namespace varnok {

void registerTaskIds() {
  setTaskIdSource(&nextSequenceNumber);
}

}  // namespace varnok
