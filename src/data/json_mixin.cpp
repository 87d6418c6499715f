/*
 * Counts the references that tie a view to its document and node: the document is deleted with its
 * last JsonDocRef, and releaseRefs nulls both pointers, so a second call does nothing.
 */
#include "data/json_mixin.h"

#include <new>

#include "data/json_node.h"

namespace varnok {

JsonDocRef* JsonDocRef::createNewObject(_vnJsonDoc* doc) {
  JsonDocRef* ref = new (std::nothrow) JsonDocRef(doc);
  if (ref) ref->incRefCount();
  return ref;
}

// The last reference is gone, so no view can reach the document any more.
JsonDocRef::~JsonDocRef() {
  delete m_doc;
  m_doc = nullptr;
}

void _clsJsonMixin::releaseRefs() {
  if (m_nodeRef) m_nodeRef->decRefCount();
  m_nodeRef = nullptr;
  if (m_docRef) m_docRef->decRefCount();
  m_docRef = nullptr;
}

void _clsJsonMixin::swapRefs(_clsJsonMixin& other) {
  JsonDocRef* d = m_docRef;
  _vnWeakPtr* n = m_nodeRef;
  m_docRef = other.m_docRef;
  m_nodeRef = other.m_nodeRef;
  other.m_docRef = d;
  other.m_nodeRef = n;
}

void _clsJsonMixin::shareDocOf(const _clsJsonMixin& other) {
  // Without this test a sole reference would be dropped, and the document deleted, before it is
  // taken again.
  if (m_docRef == other.m_docRef) return;
  if (m_docRef) m_docRef->decRefCount();
  m_docRef = other.m_docRef;
  if (m_docRef) m_docRef->incRefCount();
}

}  // namespace varnok
