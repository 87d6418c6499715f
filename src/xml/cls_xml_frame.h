// The frames of ClsXml's members, shared by its source files.
#pragma once

#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/document_lock.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "xml/cls_xml.h"

namespace varnok {

// A public method: the object lock (with a second object's, for a method
// over two: taken so that neither is held while the other is waited for),
// the log cleared, a context named after the method and the version line
// (fixed texts, referred to, not copied).
class ClsXml::MethodFrame {
 public:
  MethodFrame(ClsXml* x, const char* name, ClsBase* other = nullptr)
      : m_lock(x, other), m_log(x->m_log) {
    const LogFixedDatum version{"VarnokVersion", varnokVersionText()};
    m_log.clearAndEnterMethod(name, &version, 1);
  }
  ~MethodFrame() { m_log.leaveContext(); }
  MethodFrame(const MethodFrame&) = delete;
  MethodFrame& operator=(const MethodFrame&) = delete;

 private:
  CritSecPairExitor m_lock;
  _vnLogger& m_log;
};

inline const char* utf8Of(XString& s) { return s.getUtf8(); }

}  // namespace varnok
