#include "core/varnok_object.h"

#include <cstring>
#include <new>

#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

void VarnokObject::deleteObject(VarnokObject* obj) {
  if (!obj) return;
  if (obj->m_objMagic != kStamp) {
    doNothing();
    return;
  }
  // Destructors are noexcept, so nothing can escape from here.
  delete obj;
}

NonRefCountedObj* NonRefCountedObj::createNewObject() {
  return new (std::nothrow) NonRefCountedObj();
}

VarnokInt* VarnokInt::createNewObject(int32_t value) {
  return new (std::nothrow) VarnokInt(value);
}

namespace {
std::atomic<uint64_t> g_nextObjectId{100};
}

VarnokObjectWithId::VarnokObjectWithId() {
  uint64_t id = g_nextObjectId.fetch_add(1, std::memory_order_relaxed);
  m_objId = id ? id : 1;
}

OptThreadSafe::~OptThreadSafe() {
  delete m_critSec;
  m_critSec = nullptr;
}

void OptThreadSafe::makeThreadSafe() {
  if (!m_critSec) m_critSec = VarnokCritSec::createNewObject();
}

RefCountedObject::~RefCountedObject() {
  if (m_canary == kCanary && m_refCount.load(std::memory_order_relaxed) == 0) {
    clearStamp(m_canary);
    return;
  }
  doNothing();
}

void RefCountedObject::incRefCount() {
  if (m_canary != kCanary) {
    doNothing();
    return;
  }
  m_refCount.fetch_add(1, std::memory_order_relaxed);
}

int RefCountedObject::decRefCount() {
  if (m_canary != kCanary) {
    doNothing();
    return 0;
  }
  int32_t cur = m_refCount.load(std::memory_order_relaxed);
  do {
    if (cur <= 0) {
      doNothing();
      return 0;
    }
  } while (!m_refCount.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed));
  if (cur - 1 == 0) {
    delete this;
    return 0;
  }
  return cur - 1;
}

int RefCountedObject::getRefCount() const {
  if (m_canary != kCanary) {
    doNothing();
    return 0;
  }
  return m_refCount.load(std::memory_order_relaxed);
}

UseCountedObject::~UseCountedObject() {
  if (m_useCount != 0) {
    doNothing();
    m_useCount = 0;
  }
}

void UseCountedObject::incUseCount() {
  CritSecExitor lock(this);
  ++m_useCount;
}

void UseCountedObject::decUseCount() {
  CritSecExitor lock(this);
  if (m_useCount > 0) --m_useCount;
}

RefCountedObjectOwner::RefCountedObjectOwner(RefCountedObject* obj) : m_obj(obj) {
  if (m_obj) m_obj->incRefCount();
}

RefCountedObjectOwner::~RefCountedObjectOwner() {
  if (m_obj) m_obj->decRefCount();
  m_obj = nullptr;
}

RefCountedObjectOwner* RefCountedObjectOwner::createNewObject(RefCountedObject* obj) {
  RefCountedObjectOwner* owner = new (std::nothrow) RefCountedObjectOwner();
  if (owner) owner->m_obj = obj;
  return owner;
}

_vnWeakPtr* _vnWeakPtr::createNewObject(void* target) {
  _vnWeakPtr* cell = new (std::nothrow) _vnWeakPtr(target);
  if (cell) cell->incRefCount();
  return cell;
}

_vnWeakPtr::~_vnWeakPtr() {
  m_target = nullptr;
}

void* _vnWeakPtr::lockPointer() {
  enterCriticalSection();
  if (!m_target) {
    leaveCriticalSection();
    return nullptr;
  }
  return m_target;
}

void _vnWeakPtr::unlockPointer() {
  leaveCriticalSection();
}

void _vnWeakPtr::setPointer(void* target) {
  CritSecExitor lock(this);
  m_target = target;
}

ByteArrayOwner::~ByteArrayOwner() {
  freeBytes(m_block);
  m_block = nullptr;
}

Utf8StringOwner::~Utf8StringOwner() {
  freeBytes(m_str);
  m_str = nullptr;
}

void Utf8StringOwner::takeFromSb(StringBuffer& sb) {
  freeBytes(m_str);
  m_str = sb.detachString(nullptr);
}

void Utf8StringOwner::copyFromSb(const StringBuffer& sb) {
  freeBytes(m_str);
  m_str = sb.copyToNewString(nullptr);
}

int VarnokQSorter::qsortCompare(int compareType, const void* a, const void* b) {
  if (compareType != 1 && compareType != 2) return 0;
  if (!a || !b) return 0;
  const StringBuffer* sa = *static_cast<const StringBuffer* const*>(a);
  const StringBuffer* sb = *static_cast<const StringBuffer* const*>(b);
  if (!sa || !sb) return 0;
  int c = std::strcmp(sa->getString(), sb->getString());
  return compareType == 1 ? c : -c;
}

}  // namespace varnok
