// Task ids come from the process-wide random generator's sequence counter.
#include "core/cls_task.h"

#include "crypto/random.h"

namespace varnok {

_clsTaskBase::_clsTaskBase() {
  int id = static_cast<int>(nextSequenceNumber());
  m_taskId = id < 0 ? -id : id;
  m_statusText.setFromUtf8("empty");
}

}  // namespace varnok
