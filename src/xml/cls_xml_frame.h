// The frames of ClsXml's members, shared by its source files.
#pragma once

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "xml/cls_xml.h"

namespace varnok {

// A public method: the object lock, the log cleared, a context named after
// the method and the version line.
class ClsXml::MethodFrame {
 public:
  MethodFrame(ClsXml* x, const char* name) : m_lock(x), m_ctx(prepared(x), name) {
    ClsBase::logVersion(x->m_log);
  }

 private:
  static LogBase& prepared(ClsXml* x) {
    x->m_log.clearLog();
    return x->m_log;
  }
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
};

// The lock of a node's document (nothing for null).
inline VarnokCritSec* docLockOf(TreeNode* n) {
  return n ? static_cast<VarnokCritSec*>(n->getDocument()) : nullptr;
}

inline const char* utf8Of(XString& s) { return s.getUtf8(); }

}  // namespace varnok
