// The method frame of the key types: the object lock, the method header in
// the log, and "Success." or "Failed." at the end.
#pragma once

#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/log_base.h"

namespace varnok {

class KeyMethodFrame {
 public:
  KeyMethodFrame(ClsBase& obj, const char* name) : m_obj(obj), m_lock(&obj) {
    obj.logMethodHeader(name);
  }
  ~KeyMethodFrame() { m_obj.getLog().leaveContext(); }
  KeyMethodFrame(const KeyMethodFrame&) = delete;
  KeyMethodFrame& operator=(const KeyMethodFrame&) = delete;
  LogBase& log() { return m_obj.getLog(); }
  bool finish(bool ok) {
    m_obj.logSuccessFailure(ok);
    return ok;
  }

 private:
  ClsBase& m_obj;
  CritSecExitor m_lock;
};

}  // namespace varnok
