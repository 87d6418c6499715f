// The frame of every ClsFtp2 method: the object's lock and the method's log
// context, the full header while the object's header flag is set, else a
// nested context (the diagnostics' inner calls).
#pragma once

#include <optional>
#include <string>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "ftp/cls_ftp2.h"

namespace varnok::ftp {

class Frame {
 public:
  // The header flag is read under the lock: a diagnostic run clears it while it holds it.
  Frame(ClsFtp2* obj, _vnLogger& log, const char* name, bool full = false) : m_lock(obj) {
    if (full || obj->logHeaderOnEntry())
      m_ctx.emplace(static_cast<ClsBase*>(obj), name);
    else
      m_ctx.emplace(static_cast<LogBase&>(log), name);
  }

 private:
  CritSecExitor m_lock;
  std::optional<LogContextExitor> m_ctx;
};

inline std::string utf8(XString& x) {
  return std::string(x.getUtf8(), x.getSizeUtf8());
}

}  // namespace varnok::ftp

#define FTP_FRAME(name) ::varnok::ftp::Frame frame_(this, m_log, name)
#define FTP_FRAME_FULL(name) ::varnok::ftp::Frame frame_(this, m_log, name, true)
