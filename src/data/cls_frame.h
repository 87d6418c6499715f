// The short method frame of BinData, Csv, the JSON and collection types: the
// object lock, the object's log cleared, a context named after the member and
// the library version logged; no other header and no closing line.
#pragma once

#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/logger.h"

namespace varnok {

class ClsShortFrame {
 public:
  // A literal name: the log keeps a pointer to it.
  template <size_t N>
  ClsShortFrame(ClsBase* obj, const char (&name)[N]) : m_lock(obj), m_log(obj->getLog()) {
    const LogFixedDatum version{"VarnokVersion", varnokVersionText()};
    m_log.clearAndEnterLiteral(name, &version, 1);
  }
  // A name made at run time: the log copies it.
  struct CopiedName {
    const char* name;
  };
  ClsShortFrame(ClsBase* obj, CopiedName name) : m_lock(obj), m_log(obj->getLog()) {
    obj->logShortHeader(name.name);
  }
  ~ClsShortFrame() { m_log.leaveContextInline(); }
  ClsShortFrame(const ClsShortFrame&) = delete;
  ClsShortFrame& operator=(const ClsShortFrame&) = delete;
  LogBase& log() { return m_log; }

 private:
  CritSecExitor m_lock;
  _vnLogger& m_log;
};

}  // namespace varnok
