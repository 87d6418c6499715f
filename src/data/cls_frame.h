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
  // The member's name. The log keeps a pointer to it while its header waits,
  // so it must be a string literal; consteval turns anything else away.
  struct Name {
    consteval Name(const char* literal) : text(literal) {}
    const char* text;
  };
  ClsShortFrame(ClsBase* obj, Name name) : ClsShortFrame(obj, nullptr, name) {}
  // A member that reaches a second object (null for none): both object
  // locks, taken so that neither is held while the other is waited for.
  ClsShortFrame(ClsBase* obj, ClsBase* other, Name name)
      : m_lock(obj, other), m_log(obj->getLog()) {
    const LogFixedDatum version{"VarnokVersion", varnokVersionText()};
    m_log.clearAndEnterLiteral(name.text, &version, 1);
  }
  ~ClsShortFrame() { m_log.leaveContextInline(); }
  ClsShortFrame(const ClsShortFrame&) = delete;
  ClsShortFrame& operator=(const ClsShortFrame&) = delete;
  LogBase& log() { return m_log; }

 private:
  CritSecPairExitor m_lock;
  _vnLogger& m_log;
};

}  // namespace varnok
