// _clsJsonMixin: what binds a JsonObject or JsonArray view to its document
// and its node: two counted weak-pointer cells. The document is deleted with
// the release of the last view's reference to its cell.
#pragma once

#include "core/varnok_object.h"

namespace varnok {

class _vnJsonDoc;

class _clsJsonMixin {
 public:
  _clsJsonMixin() = default;
  _clsJsonMixin(const _clsJsonMixin&) = delete;
  _clsJsonMixin& operator=(const _clsJsonMixin&) = delete;
  virtual ~_clsJsonMixin() { releaseRefs(); }

  void releaseRefs();
  void swapRefs(_clsJsonMixin& other);
  // Shares another view's document (one more reference to its cell).
  void shareDocOf(const _clsJsonMixin& other);

  _vnWeakPtr* m_docRef = nullptr;
  _vnWeakPtr* m_nodeRef = nullptr;
};

// Holds a node through its cell for the length of a block: get() is null
// when there is no cell or the node is gone.
template <class T>
class JsonNodeLock {
 public:
  explicit JsonNodeLock(_vnWeakPtr* cell)
      : m_cell(cell), m_node(cell ? static_cast<T*>(cell->lockPointer()) : nullptr) {}
  JsonNodeLock(const JsonNodeLock&) = delete;
  JsonNodeLock& operator=(const JsonNodeLock&) = delete;
  ~JsonNodeLock() { unlock(); }
  T* get() const { return m_node; }
  T* operator->() const { return m_node; }
  explicit operator bool() const { return m_node != nullptr; }
  void unlock() {
    if (m_node) m_cell->unlockPointer();
    m_node = nullptr;
  }

 private:
  _vnWeakPtr* m_cell;
  T* m_node;
};

}  // namespace varnok
