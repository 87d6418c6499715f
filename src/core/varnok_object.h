// The root classes of every engine object: validity stamps, reference
// counts, owners, weak cells and scoped holders.
//
// Reference counts are atomic: methods run with the interpreter lock
// released, and shared documents, buffers and connections are released on
// several threads at once; exactly one releasing thread deletes the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/corruption_hook.h"
#include "core/crit_sec.h"

namespace varnok {

class StringBuffer;

// Root of all non-reference-counted engine objects.
class VarnokObject {
 public:
  static constexpr uint32_t kStamp = 0x62cb09e3;

  VarnokObject() = default;
  VarnokObject(const VarnokObject&) {}  // a copy is a new object with its own stamp
  VarnokObject& operator=(const VarnokObject&) { return *this; }
  virtual ~VarnokObject() { clearStamp(m_objMagic); }

  // Heap bytes held by the object.
  virtual uint32_t getAllocatedSize() const { return 0; }
  // The object as a text buffer, null for any other kind (cheaper than a
  // dynamic cast on the paths that look up rows and list items).
  virtual const StringBuffer* asStringBuffer() const { return nullptr; }

  // The library's one delete: nothing for null; a damaged stamp calls the
  // corruption hook and deletes nothing.
  static void deleteObject(VarnokObject* obj);

  bool isValidObject() const { return m_objMagic == kStamp; }

  uint32_t m_objMagic = kStamp;
};

// Objects owned by exactly one container or holder.
class NonRefCountedObj : public VarnokObject {
 public:
  static NonRefCountedObj* createNewObject();
};

// A boxed 32-bit integer for the pointer arrays.
class VarnokInt : public NonRefCountedObj {
 public:
  explicit VarnokInt(int32_t v = 0) : m_value(v) {}
  static VarnokInt* createNewObject(int32_t value);
  int32_t m_value;
};

// An object with a process-unique 64-bit id (the first is 100).
class VarnokObjectWithId : public NonRefCountedObj {
 public:
  VarnokObjectWithId();
  VarnokObjectWithId(const VarnokObjectWithId&) : VarnokObjectWithId() {}
  VarnokObjectWithId& operator=(const VarnokObjectWithId&) { return *this; }
  ~VarnokObjectWithId() override { clearStamp(m_objId); }
  uint64_t getObjectId() const { return m_objId; }

 private:
  uint64_t m_objId;
};

// Base of containers that may or may not need a lock.
class OptThreadSafe {
 public:
  OptThreadSafe() = default;
  OptThreadSafe(const OptThreadSafe&) = delete;
  OptThreadSafe& operator=(const OptThreadSafe&) = delete;
  virtual ~OptThreadSafe();

  // Gives the object a lock; does nothing when it already has one (or when
  // memory runs out, the object then stays unlocked).
  void makeThreadSafe();
  bool isThreadSafe() const { return m_critSec != nullptr; }

 protected:
  VarnokCritSec* m_critSec = nullptr;  // null while not thread-safe
};

// Reference-counted, lockable objects. The count starts at 0; the creator
// takes the first reference.
class RefCountedObject : public VarnokCritSec {
 public:
  static constexpr uint32_t kCanary = 0xc64d29ea;

  RefCountedObject() = default;
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;
  ~RefCountedObject() override;

  void incRefCount();
  // Releases one reference; the last one deletes the object. Returns the new count.
  int decRefCount();
  int getRefCount() const;

  bool isValidRefCounted() const { return m_canary == kCanary; }

 private:
  std::atomic<int32_t> m_refCount{0};
  uint32_t m_canary = kCanary;
};

// A lockable object that counts the operations currently using it.
class UseCountedObject : public VarnokCritSec {
 public:
  UseCountedObject() = default;
  ~UseCountedObject() override;
  void incUseCount();
  void decUseCount();
  int getUseCount() const { return m_useCount; }

 private:
  int32_t m_useCount = 0;
};

// Holds one reference to one reference-counted object.
class RefCountedObjectOwner : public NonRefCountedObj {
 public:
  RefCountedObjectOwner() = default;
  // Takes a new reference on obj.
  explicit RefCountedObjectOwner(RefCountedObject* obj);
  RefCountedObjectOwner(const RefCountedObjectOwner&) = delete;
  RefCountedObjectOwner& operator=(const RefCountedObjectOwner&) = delete;
  ~RefCountedObjectOwner() override;

  // A heap holder that adopts a reference the caller already owns.
  static RefCountedObjectOwner* createNewObject(RefCountedObject* obj);

  RefCountedObject* m_obj = nullptr;
};

// A reference-counted cell through which views reach a shared object; the
// shared object clears the cell when it is destroyed.
class _vnWeakPtr : public RefCountedObject {
 public:
  // A cell holding target with reference count 1 (the creator's).
  static _vnWeakPtr* createNewObject(void* target);
  ~_vnWeakPtr() override;

  // The target with the cell's lock held, or null (lock not held) when gone.
  void* lockPointer();
  void unlockPointer();
  void setPointer(void* target);
  // The target without the cell's lock, for a caller holding a lock that
  // every change of the target is made under too (the target's document).
  void* peekPointer() const { return m_target; }

 private:
  explicit _vnWeakPtr(void* target) : m_target(target) {}
  void* m_target;
};

// Deletes one owned object at scope exit.
class ObjectOwner {
 public:
  ObjectOwner() = default;
  explicit ObjectOwner(VarnokObject* obj) : m_obj(obj) {}
  ObjectOwner(const ObjectOwner&) = delete;
  ObjectOwner& operator=(const ObjectOwner&) = delete;
  virtual ~ObjectOwner() { VarnokObject::deleteObject(m_obj); }

  // Hands the object back without deleting it.
  VarnokObject* release() {
    VarnokObject* p = m_obj;
    m_obj = nullptr;
    return p;
  }

  VarnokObject* m_obj = nullptr;
};

// Releases one reference of a public object at scope exit (public objects
// are reference-counted objects).
class _clsOwner {
 public:
  _clsOwner() = default;
  explicit _clsOwner(RefCountedObject* obj) : m_obj(obj) {}
  _clsOwner(const _clsOwner&) = delete;
  _clsOwner& operator=(const _clsOwner&) = delete;
  virtual ~_clsOwner() {
    if (m_obj) m_obj->decRefCount();
  }

  RefCountedObject* m_obj = nullptr;
};

// Frees one heap byte block (from allocBytes) at scope exit.
class ByteArrayOwner : public VarnokObject {
 public:
  ByteArrayOwner() = default;
  explicit ByteArrayOwner(unsigned char* block) : m_block(block) {}
  ByteArrayOwner(const ByteArrayOwner&) = delete;
  ByteArrayOwner& operator=(const ByteArrayOwner&) = delete;
  ~ByteArrayOwner() override;

  unsigned char* m_block = nullptr;
};

// Owns one heap NUL-terminated char array (freed with freeBytes).
class Utf8StringOwner {
 public:
  Utf8StringOwner() = default;
  Utf8StringOwner(const Utf8StringOwner&) = delete;
  Utf8StringOwner& operator=(const Utf8StringOwner&) = delete;
  virtual ~Utf8StringOwner();

  // Takes the buffer's content (the buffer is left empty).
  void takeFromSb(StringBuffer& sb);
  // Owns a fresh copy of the buffer's bytes.
  void copyFromSb(const StringBuffer& sb);
  const char* getUtf8() const { return m_str ? m_str : ""; }

  char* m_str = nullptr;
};

// Sets a flag to true for the length of a scope (a busy marker).
class ResetToFalse {
 public:
  explicit ResetToFalse(bool* flag) : m_flag(flag) {
    if (m_flag) *m_flag = true;
  }
  explicit ResetToFalse(bool& flag) : ResetToFalse(&flag) {}
  ResetToFalse(const ResetToFalse&) = delete;
  ResetToFalse& operator=(const ResetToFalse&) = delete;
  virtual ~ResetToFalse() {
    if (m_flag) *m_flag = false;
  }

 private:
  bool* m_flag;
};

// The comparison interface of the library's quicksort. a and b point at two
// elements of the array being sorted.
class VarnokQSorter {
 public:
  // Default: a and b point at slots holding StringBuffer pointers; type 1
  // sorts ascending, 2 descending, anything else compares equal.
  virtual int qsortCompare(int compareType, const void* a, const void* b);
  virtual ~VarnokQSorter() = default;
};

}  // namespace varnok
