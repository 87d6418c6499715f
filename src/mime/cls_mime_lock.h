// The object lock, the document lock and the resolved part of a Mime handle
// for the length of one call. A handle whose part has gone moves to a new
// empty document first.
#pragma once

#include "core/crit_sec.h"
#include "mime/cls_mime.h"
#include "mime/mime_message.h"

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
  // The part, for an edit made under this lock: it and the parts above it
  // are written from the tree from then on (MimeMessage2::noteEdited).
  MimeMessage2* edit() const {
    if (m_part) m_part->noteEdited();
    return m_part;
  }

 private:
  CritSecExitor m_lock;
  SharedMime* m_doc = nullptr;
  MimeMessage2* m_part = nullptr;
};

}  // namespace varnok
