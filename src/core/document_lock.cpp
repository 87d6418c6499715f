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
void DocumentExitor::enter(DocumentLock* doc) {
  for (;;) {
    DocumentLock* l = doc->current();
    const bool entered = l->enterTracked();
    if (!l->isMerged()) {
      m_held = l;
      m_entered = entered;
      return;
    }
    if (entered) l->leaveTracked();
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
      m_exitor.m_held = l;
      m_exitor.m_entered = entered;
      return;
    }
    if (entered) l->leaveTracked();
  }
}

DocumentPairExitor::DocumentPairExitor(DocumentLock* a, DocumentLock* b) {
  for (;;) {
    DocumentLock* x = a ? a->current() : nullptr;
    DocumentLock* y = b ? b->current() : nullptr;
    m_pair.emplace(x, y);
    // A lock merged before it was entered sends the pair back to be
    // resolved again.
    if (!(x && x->isMerged()) && !(y && y->isMerged())) return;
    m_pair.reset();
  }
}

}  // namespace varnok
