// The lock of a document that several public objects reach: a JSON
// document and its JsonObject and JsonArray views, a ZIP archive's entry
// list and its Zip and ZipEntry objects, an XML tree and its Xml handles, a
// MIME message and its Mime parts. Every object that reaches the document's
// tree takes this one lock for the length of its call, after its own lock,
// so two threads never meet inside one tree, whichever objects they hold.
//
// Lock order: an object's own lock, then its document's lock. A call over
// two objects takes both object locks first (CritSecPairExitor), then both
// documents (DocumentPairExitor); no thread that holds a document lock waits
// for an object lock.
//
// Two documents that become one (an XML tree grafted into another) merge
// their locks: from then on the merged lock stands for the lock it was
// merged into, and every exitor below enters that one.
#pragma once

#include <atomic>
#include <optional>

#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/varnok_object.h"

namespace varnok {

class DocumentLock : public RefCountedObject {
 public:
  DocumentLock() = default;
  ~DocumentLock() override;

  // A heap lock with one reference (the caller's); null when memory runs out.
  static DocumentLock* createNewObject();

  // The lock that stands for this one now: itself unless it was merged.
  // Waits for nothing; the merged locks keep their targets alive.
  DocumentLock* current() {
    DocumentLock* l = this;
    while (DocumentLock* next = l->m_into.load(std::memory_order_acquire)) l = next;
    return l;
  }
  bool isMerged() const { return m_into.load(std::memory_order_acquire) != nullptr; }
  // From now on this lock stands for `into`. The caller holds both (as
  // current() locks); nothing happens when they are the same.
  void mergeInto(DocumentLock* into);

 private:
  std::atomic<DocumentLock*> m_into{nullptr};
};

// Holds the lock a document lock stands for, for the length of a block
// (nothing for null), with a reference to it: the call may let go of the
// document it reached the lock through (a handle moved to a new document)
// while the lock is still held. A thread that holds it may enter it again.
class DocumentExitor {
 public:
  explicit DocumentExitor(DocumentLock* doc) {
    if (doc) enter(doc);
  }
  ~DocumentExitor() { leave(); }
  DocumentExitor(const DocumentExitor&) = delete;
  DocumentExitor& operator=(const DocumentExitor&) = delete;

  // The lock held (null when none).
  DocumentLock* held() const { return m_held; }
  void leave() {
    if (!m_held) return;
    if (m_entered) m_held->leaveTracked();
    m_entered = false;
    m_held->decRefCount();
    m_held = nullptr;
  }

 private:
  friend class DocumentTryExitor;
  DocumentExitor() = default;
  void enter(DocumentLock* doc);

  DocumentLock* m_held = nullptr;
  bool m_entered = false;
};

// A DocumentExitor that enters only when the lock is free or already the
// caller's: `busy()` tells that another thread holds it, and `enter()` then
// waits for it (a caller that holds the interpreter lock releases that
// first).
class DocumentTryExitor {
 public:
  explicit DocumentTryExitor(DocumentLock* doc);
  DocumentTryExitor(const DocumentTryExitor&) = delete;
  DocumentTryExitor& operator=(const DocumentTryExitor&) = delete;

  bool busy() const { return m_busy != nullptr; }
  void enter() {
    if (!m_busy) return;
    m_exitor.enter(m_busy);
    m_busy = nullptr;
  }
  void leave() { m_exitor.leave(); }

 private:
  DocumentExitor m_exitor;
  DocumentLock* m_busy = nullptr;
};

// Holds the locks of two documents for a call that reaches both (one copied
// into the other, an element moved from one to the other), with a reference
// to each; the same lock twice, or a null one, is entered once. It never
// holds one while it waits for the other (CritSecPairExitor).
class DocumentPairExitor {
 public:
  DocumentPairExitor(DocumentLock* a, DocumentLock* b);
  ~DocumentPairExitor();
  DocumentPairExitor(const DocumentPairExitor&) = delete;
  DocumentPairExitor& operator=(const DocumentPairExitor&) = delete;

 private:
  void release();
  std::optional<CritSecPairExitor> m_pair;
  DocumentLock* m_a = nullptr;
  DocumentLock* m_b = nullptr;
};

// A public object's lock, then the lock of the document it reaches (its
// documentLock(), read once the object's lock is held), for one call.
class DocumentCall {
 public:
  explicit DocumentCall(ClsBase* obj) : m_obj(obj), m_doc(obj ? obj->documentLock() : nullptr) {}
  DocumentCall(const DocumentCall&) = delete;
  DocumentCall& operator=(const DocumentCall&) = delete;

 private:
  CritSecExitor m_obj;
  DocumentExitor m_doc;
};

}  // namespace varnok
