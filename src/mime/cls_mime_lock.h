// The object lock, the document lock and the resolved part of a Mime handle
// for the length of one call. A handle whose part has gone moves to a new
// empty document first.
#pragma once

#include "core/crit_sec.h"
#include "mime/cls_mime.h"

namespace varnok {

class ClsMime::PartLock {
 public:
  explicit PartLock(ClsMime& m);
  ~PartLock();
  PartLock(const PartLock&) = delete;
  PartLock& operator=(const PartLock&) = delete;

  explicit operator bool() const { return m_part != nullptr; }
  MimeMessage2* operator->() const { return m_part; }
  MimeMessage2* part() const { return m_part; }

 private:
  CritSecExitor m_lock;
  SharedMime* m_doc = nullptr;
  MimeMessage2* m_part = nullptr;
};

}  // namespace varnok
