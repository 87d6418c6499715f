// The JSON document model: a document owns a root object; objects own their
// members, members their values, values their text, items or object. Nodes
// live in their document's node pool. Public views reach objects and array
// values only through the nodes' weak-pointer cells, which a node clears when
// it is destroyed.
//
// Texts (names and values) are stored as they stood between the quotes of
// the JSON text, escapes kept; they are decoded when read.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/data_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

class LogBase;
class StringBuffer;
class _vnJsonDoc;
class _vnJsonObject;
class _vnJsonMember;
class _vnJsonValue;
struct JsonEmitParams;

// Node kinds.
enum : uint8_t { kJsonObject = 1, kJsonMember = 2, kJsonValue = 3, kJsonDocument = 4 };

// Value-type codes.
enum : int {
  kJsonTypeString = 1,
  kJsonTypeNumber = 2,
  kJsonTypeObject = 3,
  kJsonTypeArray = 4,
  kJsonTypeBool = 5,
  kJsonTypeNull = 6
};

// "string", "number", "object", "array", "bool", "null", else "unknown".
const char* jsonTypeName(int code);

class _vnJsonBase : public VarnokObject {
 public:
  // Nodes are placed in their document's pool; a plain delete runs the
  // destructor and leaves the slot to the pool (reclaimed with the document).
  static void* operator new(size_t, void* slot) { return slot; }
  static void operator delete(void*) {}
  static void operator delete(void*, void*) {}

  uint8_t m_nodeKind = 0;
  _vnJsonDoc* m_doc = nullptr;

 protected:
  _vnJsonBase(uint8_t kind, _vnJsonDoc* doc) : m_nodeKind(kind), m_doc(doc) {}
};

// An owned array of node pointers (members of an object, items of an array).
class JsonNodeList {
 public:
  int size() const { return m_count; }
  _vnJsonBase* at(int i) const { return i >= 0 && i < m_count ? m_items[i] : nullptr; }
  _vnJsonBase* last() const { return m_count ? m_items[m_count - 1] : nullptr; }
  // Inserts before index when 0 <= index < size, else appends.
  bool insert(int index, _vnJsonBase* node);
  bool append(_vnJsonBase* node) { return insert(-1, node); }
  bool appendMany(_vnJsonBase* const* nodes, int n);
  _vnJsonBase* removeAt(int index);
  void swap(int i, int j);
  // Detaches every pointer into the caller's hands; the list is empty after.
  void releaseAll();
  _vnJsonBase** items() const { return m_items; }

 private:
  bool reserve(int n);
  _vnJsonBase** m_items = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
};

// A name or a text: inline (up to 15 bytes), a heap copy, or a stretch of
// the document text.
struct JsonText {
  enum : uint8_t { kInDoc = 0, kInline = 1, kHeap = 2 };
  union {
    char inl[16];
    struct {
      char* ptr;
      uint32_t len;
    } heap;
    struct {
      uint32_t offset;
      uint32_t len;
    } ref;
  } u;
  uint8_t kind = kInline;
  uint8_t inlineLen = 0;

  JsonText() { u.inl[0] = 0; }
  bool set(const char* p, uint32_t n);  // inline or heap copy
  void setRef(uint32_t offset, uint32_t n) {
    free();
    kind = kInDoc;
    u.ref.offset = offset;
    u.ref.len = n;
  }
  void free();
  uint32_t length() const {
    return kind == kInline ? inlineLen : (kind == kHeap ? u.heap.len : u.ref.len);
  }
  // The stored bytes; false when a document stretch lies outside the text.
  bool view(const _vnJsonDoc* doc, const char*& p, uint32_t& n) const;
  bool equals(const _vnJsonDoc* doc, const char* p, uint32_t n) const;
};

// The document's node pool: fixed-size slots carved from large blocks, freed
// slots reused. Allocation locks, except inside a held bulk lock.
class JsonNodePool {
 public:
  static constexpr uint32_t kSlotSize = 80;
  JsonNodePool() = default;
  JsonNodePool(const JsonNodePool&) = delete;
  JsonNodePool& operator=(const JsonNodePool&) = delete;
  ~JsonNodePool();

  void* alloc();
  void release(void* slot);
  std::mutex& mutex() { return m_mutex; }
  void* allocHeld();  // the caller holds mutex()

 private:
  struct Block;
  std::mutex m_mutex;
  Block* m_blocks = nullptr;
  char* m_next = nullptr;
  char* m_end = nullptr;
  void* m_free = nullptr;
  uint32_t m_nextBlockSize = 1024;  // small documents (a log's JSON) stay small
};

class _vnJsonDoc : public _vnJsonBase {
 public:
  static _vnJsonDoc* createNewObject();
  static void operator delete(void* p);
  ~_vnJsonDoc() override;

  bool resetRoot();
  bool parseJsonDoc(DataBuffer& text, bool take, _vnJsonObject* target, LogBase& log);
  bool appendRawText(uint32_t offset, uint32_t length, StringBuffer& out) const;
  bool appendDecodedText(uint32_t offset, uint32_t length, StringBuffer& out) const;

  const char* textBase() const { return reinterpret_cast<const char*>(m_text.getData()); }
  uint32_t textSize() const { return m_text.getSize(); }

  // Node creation and destruction through the pool. The Held forms are for a
  // caller that holds the pool lock for a bulk build.
  _vnJsonObject* newObject();
  _vnJsonMember* newMember();
  _vnJsonValue* newValue(bool quoted);
  _vnJsonObject* newObjectHeld();
  _vnJsonMember* newMemberHeld();
  _vnJsonValue* newValueHeld(bool quoted);
  // Destroys a node and everything below it without recursion.
  void destroyTree(_vnJsonBase* node);

  _vnJsonObject* m_root = nullptr;
  DataBuffer m_text;
  JsonNodePool m_pool;
  // Set while the document destroys its tree: the pool goes as a whole, so
  // nodes are not put back one by one.
  bool m_dying = false;

 private:
  _vnJsonDoc() : _vnJsonBase(kJsonDocument, nullptr) {}
  void destroyOne(_vnJsonBase* node);
};

class _vnJsonObject : public _vnJsonBase {
 public:
  static _vnJsonObject* createNewObject(_vnJsonDoc* doc) {
    return doc ? doc->newObject() : nullptr;
  }
  ~_vnJsonObject() override;

  int getNumMembers() const { return m_hasMembers ? m_members.size() : 0; }
  _vnJsonMember* getMemberAt(int index) const;
  _vnJsonValue* getValueAt(int index) const;
  _vnJsonBase* getMemberTarget(int index, bool wantValue) const;
  int findMember(const StringBuffer& name) const;
  int findMemberN(const char* name, uint32_t n) const;
  bool getNameAt(int index, StringBuffer& out) const;
  bool getValueTextAt(int index, StringBuffer& out) const;
  bool getValueOfName(const char* name, StringBuffer& out) const;
  int getTypeAt(int index) const;
  bool insertMember(int index, _vnJsonMember* member, LogBase& log);
  bool addTextAt(int index, const StringBuffer& name, const StringBuffer& text, bool quoted,
                 LogBase& log);
  bool addObjectAt(int index, const StringBuffer& name, LogBase& log);
  bool addArrayAt(int index, const StringBuffer& name);
  bool deleteMemberAt(int index);
  bool swapMembers(int a, int b);
  bool moveMember(int from, int to);
  bool resetMembers();
  _vnWeakPtr* getWeakPtr();
  _vnWeakPtr* getObjectAt(int index);
  _vnWeakPtr* getArrayAt(int index);
  _vnWeakPtr* getRootWeakPtr();
  _vnWeakPtr* findObjectWithMember(const StringBuffer& name);
  bool emitObject(StringBuffer& out, JsonEmitParams& params);
  _vnJsonBase* navigate(const char* path, char delimiter, bool autoCreate, int createKind, int mode,
                        int i, int j, int k, LogBase& log);

  // Members array present (an object scanned from "{}" has none).
  bool m_hasMembers = false;
  JsonNodeList m_members;
  _vnWeakPtr* m_cell = nullptr;

 private:
  friend class _vnJsonDoc;
  explicit _vnJsonObject(_vnJsonDoc* doc) : _vnJsonBase(kJsonObject, doc) {}
};

class _vnJsonMember : public _vnJsonBase {
 public:
  static _vnJsonMember* createNewObject(_vnJsonDoc* doc) {
    return doc ? doc->newMember() : nullptr;
  }
  ~_vnJsonMember() override;

  bool setName(const StringBuffer& name);
  bool setNameN(const char* p, uint32_t n) { return m_name.set(p, n); }
  bool nameEquals(const StringBuffer& name) const;
  bool getName(StringBuffer& out) const;
  bool emitMember(StringBuffer& out, JsonEmitParams& params, bool& omitted);

  JsonText m_name;
  _vnJsonValue* m_value = nullptr;

 private:
  friend class _vnJsonDoc;
  explicit _vnJsonMember(_vnJsonDoc* doc) : _vnJsonBase(kJsonMember, doc) {}
};

// A member whose value holds the text, an empty object or an empty array.
_vnJsonMember* newTextMember(_vnJsonDoc* doc, const StringBuffer& name, const StringBuffer& text,
                             bool quoted, LogBase& log);
_vnJsonMember* newObjectMember(_vnJsonDoc* doc, const StringBuffer& name, LogBase& log);
_vnJsonMember* newArrayMember(_vnJsonDoc* doc, const StringBuffer& name);

class _vnJsonValue : public _vnJsonBase {
 public:
  static constexpr uint32_t kValid = 0x9ab300f2;
  enum : uint8_t { kInDoc = 0, kInline = 1, kHeap = 2, kArray = 3, kObject = 4 };

  static _vnJsonValue* createNewObject(_vnJsonDoc* doc, bool quoted) {
    return doc ? doc->newValue(quoted) : nullptr;
  }
  ~_vnJsonValue() override;

  bool isValid() const;  // the corruption hook runs on a mismatch
  bool setText(const char* p, uint32_t n, bool quoted);
  bool setTextSb(const StringBuffer& text, bool quoted, LogBase& log);
  void clearValue();
  int getType() const;
  bool getValueText(StringBuffer& out) const;
  bool emitValue(StringBuffer& out, JsonEmitParams& params, bool& empty);
  bool loadJsonObject(const DataBuffer& text, LogBase& log);
  // Makes the value an empty array (items present) or an empty object.
  bool becomeEmptyArray();
  bool becomeEmptyObject();

  bool isArray() const { return m_storage == kArray; }
  bool isObject() const { return m_storage == kObject; }
  bool isText() const { return m_storage <= kHeap; }
  // Stored text bytes for kinds 0 to 2.
  bool textView(const char*& p, uint32_t& n) const;

  _vnWeakPtr* getArrayWeakPtr();
  bool ensureArray();
  int getArraySize() const;
  bool insertItem(int index, _vnJsonBase* item);
  bool addTextAt(int index, const StringBuffer& text, bool quoted, LogBase& log);
  bool addObjectAt(int index);
  bool addArrayAt(int index, LogBase& log);
  bool setTextAt(int index, const StringBuffer& text, bool quoted, LogBase& log);
  bool deleteItemAt(int index);
  bool clearItems();
  bool swapItems(int a, int b);
  int getItemTypeAt(int index) const;
  bool getItemText(int index, StringBuffer& out) const;
  _vnWeakPtr* getObjectAt(int index);
  _vnWeakPtr* getArrayItemAt(int index);
  _vnWeakPtr* findObjectWithMember(const StringBuffer& name);
  _vnJsonBase* navigateArray(const char* path, char delimiter, bool autoCreate, int createKind,
                             int mode, int i, int j, int k, LogBase& log);

  JsonNodeList* items() { return m_storage == kArray ? &m_payload.items : nullptr; }
  const JsonNodeList* items() const { return m_storage == kArray ? &m_payload.items : nullptr; }
  _vnJsonObject* object() const { return m_storage == kObject ? m_payload.object : nullptr; }

  uint32_t m_valid = kValid;
  _vnWeakPtr* m_cell = nullptr;
  union Payload {
    Payload() : text() {}
    JsonText text;
    JsonNodeList items;
    _vnJsonObject* object;
  } m_payload;
  uint8_t m_storage = kInline;
  bool m_quoted = false;

 private:
  friend class _vnJsonDoc;
  _vnJsonValue(_vnJsonDoc* doc, bool quoted) : _vnJsonBase(kJsonValue, doc), m_quoted(quoted) {}
  bool arrayOk() const { return isValid() && m_storage == kArray; }
};

}  // namespace varnok
