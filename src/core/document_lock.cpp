#include "core/document_lock.h"

#include <new>

namespace varnok {

DocumentLock::~DocumentLock() {
  if (DocumentLock* into = m_into.load(std::memory_order_acquire)) into->decRefCount();
}

DocumentLock* DocumentLock::createNewObject() {
  DocumentLock* l = new (std::nothrow) DocumentLock();
  if (l) l->incRefCount();
  return l;
}

void DocumentLock::mergeInto(DocumentLock* into) {
  if (!into || into == this || isMerged()) return;
  into->incRefCount();
  m_into.store(into, std::memory_order_release);
}

// A lock is merged only by a thread that holds it, so once entered and seen
// unmerged it stays the one that stands for the document while held.
// The lock is referenced before it is waited for: the caller keeps `doc`
// alive, and with it every lock it was merged into.
void DocumentExitor::enter(DocumentLock* doc) {
  for (;;) {
    DocumentLock* l = doc->current();
    l->incRefCount();
    const bool entered = l->enterTracked();
    if (!l->isMerged()) {
      m_held = l;
      m_entered = entered;
      return;
    }
    if (entered) l->leaveTracked();
    l->decRefCount();
  }
}

DocumentTryExitor::DocumentTryExitor(DocumentLock* doc) {
  if (!doc) return;
  for (;;) {
    DocumentLock* l = doc->current();
    const VarnokCritSec::TryResult r = l->tryTakeLock();
    if (r == VarnokCritSec::TryResult::Busy) {
      m_busy = doc;
      return;
    }
    const bool entered = r == VarnokCritSec::TryResult::Entered;
    if (!l->isMerged()) {
      l->incRefCount();
      m_exitor.m_held = l;
      m_exitor.m_entered = entered;
      return;
    }
    if (entered) l->leaveTracked();
  }
}

DocumentPairExitor::DocumentPairExitor(DocumentLock* a, DocumentLock* b) {
  for (;;) {
    m_a = a ? a->current() : nullptr;
    m_b = b ? b->current() : nullptr;
    if (m_a) m_a->incRefCount();
    if (m_b) m_b->incRefCount();
    m_pair.emplace(m_a, m_b);
    // A lock merged before it was entered sends the pair back to be
    // resolved again.
    if (!(m_a && m_a->isMerged()) && !(m_b && m_b->isMerged())) return;
    release();
  }
}

DocumentPairExitor::~DocumentPairExitor() {
  release();
}

void DocumentPairExitor::release() {
  m_pair.reset();
  if (m_a) m_a->decRefCount();
  if (m_b) m_b->decRefCount();
  m_a = m_b = nullptr;
}

}  // namespace varnok
