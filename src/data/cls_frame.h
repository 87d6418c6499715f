// The short method frame of the JSON and collection types: the object lock,
// the object's log cleared, a context named after the member and the
// library version logged; no other header and no closing line.
#pragma once

#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/log_base.h"

namespace varnok {

class ClsShortFrame {
 public:
  ClsShortFrame(ClsBase* obj, const char* name) : m_lock(obj), m_log(obj->getLog()) {
    obj->logShortHeader(name);
  }
  ~ClsShortFrame() { m_log.leaveContext(); }
  ClsShortFrame(const ClsShortFrame&) = delete;
  ClsShortFrame& operator=(const ClsShortFrame&) = delete;
  LogBase& log() { return m_log; }

 private:
  CritSecExitor m_lock;
  LogBase& m_log;
};

}  // namespace varnok
