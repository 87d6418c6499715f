// SharedMime: one MIME document shared by the Mime handles that view its
// parts: a counted owner of the root part, and the document lock every call
// of those handles takes. Handles keep the document and a part id, never a
// pointer into the tree.
#pragma once

#include <cstdint>

#include "core/document_lock.h"
#include "core/varnok_object.h"
#include "mime/mime_message.h"

namespace varnok {

class SharedMime : public DocumentLock {
 public:
  SharedMime() = default;
  ~SharedMime() override = default;

  // A new document with an empty root; its reference count is 0.
  static SharedMime* createNewObject(uint64_t& rootId);
  void incRef() { incRefCount(); }
  void decRef() { decRefCount(); }
  void lock() { enterCriticalSection(); }
  void unlock() { leaveCriticalSection(); }
  // The part with that id anywhere in this document, or null; constant time.
  MimeMessage2* findPart(uint64_t id) { return m_root.findPartById(id); }
  MimeMessage2& root() { return m_root; }

 private:
  MimeMessage2 m_root;
};

}  // namespace varnok
