#include "data/json_mixin.h"

#include "data/json_node.h"

namespace varnok {

void _clsJsonMixin::releaseRefs() {
  if (m_nodeRef) m_nodeRef->decRefCount();
  m_nodeRef = nullptr;
  _vnWeakPtr* cell = m_docRef;
  m_docRef = nullptr;
  if (!cell) return;
  // The count is read and lowered under the cell's lock, so of two views
  // released at once exactly one sees itself last and deletes the document.
  auto* doc = static_cast<_vnJsonDoc*>(cell->lockPointer());
  if (!doc) {
    cell->decRefCount();
    return;
  }
  if (cell->getRefCount() == 1) {
    cell->setPointer(nullptr);
    delete doc;
    cell->unlockPointer();
    cell->decRefCount();
    return;
  }
  cell->decRefCount();
  cell->unlockPointer();
}

void _clsJsonMixin::swapRefs(_clsJsonMixin& other) {
  _vnWeakPtr* d = m_docRef;
  _vnWeakPtr* n = m_nodeRef;
  m_docRef = other.m_docRef;
  m_nodeRef = other.m_nodeRef;
  other.m_docRef = d;
  other.m_nodeRef = n;
}

void _clsJsonMixin::shareDocOf(const _clsJsonMixin& other) {
  if (m_docRef == other.m_docRef) return;
  if (m_docRef) m_docRef->decRefCount();
  m_docRef = other.m_docRef;
  if (m_docRef) m_docRef->incRefCount();
}

}  // namespace varnok
