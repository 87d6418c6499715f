// _clsJsonMixin: what binds a JsonObject or JsonArray view to its document
// and its node: a counted reference to the document (its owner and its
// lock) and a counted weak-pointer cell of the node. The document is deleted
// with the release of the last view's reference.
#pragma once

#include "core/document_lock.h"
#include "core/varnok_object.h"

namespace varnok {

class _vnJsonDoc;

// The reference every view of one document holds: the lock that each call
// reaching the document's tree takes (after the view's own lock), and the
// owner of the document, which goes with the last reference.
class JsonDocRef : public DocumentLock {
 public:
  // A reference (count 1) owning doc; null when memory runs out (doc is not
  // taken then).
  static JsonDocRef* createNewObject(_vnJsonDoc* doc);
  ~JsonDocRef() override;
  // The document; read under this lock.
  _vnJsonDoc* doc() const { return m_doc; }

 private:
  explicit JsonDocRef(_vnJsonDoc* doc) : m_doc(doc) {}
  _vnJsonDoc* m_doc;
};

class _clsJsonMixin {
 public:
  _clsJsonMixin() = default;
  _clsJsonMixin(const _clsJsonMixin&) = delete;
  _clsJsonMixin& operator=(const _clsJsonMixin&) = delete;
  virtual ~_clsJsonMixin() { releaseRefs(); }

  void releaseRefs();
  void swapRefs(_clsJsonMixin& other);
  // Shares another view's document (one more reference to it).
  void shareDocOf(const _clsJsonMixin& other);

  JsonDocRef* m_docRef = nullptr;
  _vnWeakPtr* m_nodeRef = nullptr;
};

// Holds a view's node for the length of a block, under the document's lock:
// get() is null when the view has no document or its node is gone. A node
// is destroyed, and its cell cleared, only under that lock (or with the
// document's last reference), so the cell is read without a lock of its
// own. Called with the view's own lock held.
template <class T>
class JsonNodeLock {
 public:
  explicit JsonNodeLock(const _clsJsonMixin& view)
      : m_doc(view.m_docRef),
        m_node(view.m_docRef && view.m_nodeRef ? static_cast<T*>(view.m_nodeRef->peekPointer())
                                               : nullptr) {}
  JsonNodeLock(const JsonNodeLock&) = delete;
  JsonNodeLock& operator=(const JsonNodeLock&) = delete;
  T* get() const { return m_node; }
  T* operator->() const { return m_node; }
  explicit operator bool() const { return m_node != nullptr; }
  void unlock() {
    m_node = nullptr;
    m_doc.leave();
  }

 private:
  DocumentExitor m_doc;
  T* m_node;
};

}  // namespace varnok
