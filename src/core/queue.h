// _vnQueue: a first-in first-out queue of object pointers, for breadth-first
// walks and for handing objects from one thread to another (thread-safe once
// makeThreadSafe has been called).
#pragma once

#include "core/varnok_object.h"

namespace varnok {

// One node of a queue.
class QueuedObject {
 public:
  explicit QueuedObject(VarnokObject* obj) : m_object(obj) {}
  virtual ~QueuedObject() = default;

  VarnokObject* m_object;
  QueuedObject* m_next = nullptr;
};

class _vnQueue : public OptThreadSafe {
 public:
  _vnQueue() = default;
  // Deletes the remaining nodes; the queued objects are not deleted.
  ~_vnQueue() override;

  bool push(VarnokObject* obj);
  // The head object (now owned by the caller), or null.
  VarnokObject* pop();
  VarnokObject* peek();
  // A hint read without the lock.
  bool hasItems() const { return m_head != nullptr; }

 private:
  QueuedObject* m_head = nullptr;
  QueuedObject* m_tail = nullptr;
};

}  // namespace varnok
