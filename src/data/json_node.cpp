/*
 * Holds the JSON tree in memory: lists of child pointers, texts, the slot pool and the nodes.
 * Nodes are built in slots from their document's pool, and destroyTree gives them back after
 * taking the children off, so deep trees need no recursion. A text is inline, on the heap or a
 * range of the document's text, and the last kind can be read just as long as that document lives.
 * Functions that insert take a node over on success and leave it to the caller on failure. Views
 * reach a node through its cell, which turns null when the node is destroyed.
 */
#include "data/json_node.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/corruption_hook.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "data/json_text.h"
#include "text/text_ops.h"

namespace varnok {

const char* jsonTypeName(int code) {
  switch (code) {
    case kJsonTypeString:
      return "string";
    case kJsonTypeNumber:
      return "number";
    case kJsonTypeObject:
      return "object";
    case kJsonTypeArray:
      return "array";
    case kJsonTypeBool:
      return "bool";
    case kJsonTypeNull:
      return "null";
    default:
      return "unknown";
  }
}

// ------------------------------------------------------------------ lists

bool JsonNodeList::reserve(int n) {
  if (n <= m_capacity) return true;
  // Doubles from 4, or goes straight to n if that is more: with room for 4, a request for 11 gives
  // 11, not 8. On failure the old array stands unchanged, since realloc frees nothing then.
  int cap = m_capacity ? m_capacity * 2 : 4;
  if (cap < n) cap = n;
  void* p = std::realloc(m_items, static_cast<size_t>(cap) * sizeof(_vnJsonBase*));
  if (!p) return false;
  m_items = static_cast<_vnJsonBase**>(p);
  m_capacity = cap;
  return true;
}

// An index that is negative or past the end appends. In a list of 3, insert at 1 moves two
// pointers up and leaves a list of 4.
bool JsonNodeList::insert(int index, _vnJsonBase* node) {
  if (!reserve(m_count + 1)) return false;
  if (index < 0 || index >= m_count) {
    m_items[m_count++] = node;
    return true;
  }
  std::memmove(m_items + index + 1, m_items + index,
               static_cast<size_t>(m_count - index) * sizeof(_vnJsonBase*));
  m_items[index] = node;
  ++m_count;
  return true;
}

// One reserve covers the whole batch, so either every node is added or none is.
bool JsonNodeList::appendMany(_vnJsonBase* const* nodes, int n) {
  if (n <= 0) return true;
  if (!reserve(m_count + n)) return false;
  std::memcpy(m_items + m_count, nodes, static_cast<size_t>(n) * sizeof(_vnJsonBase*));
  m_count += n;
  return true;
}

// The node is handed back alive, and the caller has to place it elsewhere or destroy it.
_vnJsonBase* JsonNodeList::removeAt(int index) {
  if (index < 0 || index >= m_count) return nullptr;
  _vnJsonBase* node = m_items[index];
  std::memmove(m_items + index, m_items + index + 1,
               static_cast<size_t>(m_count - index - 1) * sizeof(_vnJsonBase*));
  --m_count;
  return node;
}

// Indexes are not checked here; swapMembers and swapItems do that first.
void JsonNodeList::swap(int i, int j) {
  _vnJsonBase* t = m_items[i];
  m_items[i] = m_items[j];
  m_items[j] = t;
}

// Frees the array of pointers and not the nodes, which must be held elsewhere or already destroyed
// by then.
void JsonNodeList::releaseAll() {
  std::free(m_items);
  m_items = nullptr;
  m_count = m_capacity = 0;
}

// ------------------------------------------------------------------ texts

bool JsonText::set(const char* p, uint32_t n) {
  if (n < sizeof(u.inl)) {
    free();
    if (n) std::memcpy(u.inl, p, n);
    u.inl[n] = 0;
    kind = kInline;
    inlineLen = static_cast<uint8_t>(n);
    return true;
  }
  // The copy is complete before the old text is freed, so when memory runs out the old text is
  // kept.
  char* copy = static_cast<char*>(allocBytes(n + 1));
  if (!copy) return false;
  std::memcpy(copy, p, n);
  copy[n] = 0;
  free();
  kind = kHeap;
  u.heap.ptr = copy;
  u.heap.len = n;
  return true;
}

// Leaves an empty inline text, so a second call does nothing. A text that lies in the document is
// only forgotten, as the document owns those bytes.
void JsonText::free() {
  if (kind == kHeap) freeBytes(u.heap.ptr);
  kind = kInline;
  inlineLen = 0;
  u.inl[0] = 0;
}

bool JsonText::view(const _vnJsonDoc* doc, const char*& p, uint32_t& n) const {
  switch (kind) {
    case kInline:
      p = u.inl;
      n = inlineLen;
      return true;
    case kHeap:
      p = u.heap.ptr;
      n = u.heap.len;
      return true;
    default:
      // Added in 64 bits, because an offset of 0xFFFFFFF0 with a length of 0x20 would wrap to 0x10
      // in 32 bits and could pass the range check.
      if (!doc || static_cast<uint64_t>(u.ref.offset) + u.ref.len > doc->textSize()) return false;
      p = doc->textBase() + u.ref.offset;
      n = u.ref.len;
      return true;
  }
}

bool JsonText::equals(const _vnJsonDoc* doc, const char* p, uint32_t n) const {
  const char* mine;
  uint32_t len;
  if (!view(doc, mine, len) || len != n) return false;
  return n == 0 || std::memcmp(mine, p, n) == 0;
}

// ------------------------------------------------------------------ node pool

struct JsonNodePool::Block {
  Block* next;
};

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;

// A pool block. Blocks of a large document are huge-page aligned and marked
// for transparent huge pages: a document of millions of nodes then costs a
// few hundred page faults instead of hundreds of thousands, which is most of
// the time of a parse and, with several threads parsing at once, the address
// space lock they would all queue on.
void* allocBlock(size_t bytes) {
  if (bytes < kHugePage) return std::malloc(bytes);
  void* p = std::aligned_alloc(kHugePage, bytes);
#ifdef MADV_HUGEPAGE
  if (p) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace

// Frees whole blocks without running node destructors, so the nodes must have been destroyed
// before.
JsonNodePool::~JsonNodePool() {
  while (m_blocks) {
    Block* next = m_blocks->next;
    std::free(m_blocks);
    m_blocks = next;
  }
}

// The caller holds the pool's mutex. Slots given back are used first, and a free slot holds the
// pointer to the next free one in its own first bytes.
void* JsonNodePool::allocHeld() {
  if (m_free) {
    void* slot = m_free;
    m_free = *static_cast<void**>(slot);
    return slot;
  }
  // Room is measured as a difference: both pointers start null, and null + n is undefined.
  if (static_cast<size_t>(m_end - m_next) < kSlotSize) {
    size_t bytes = m_nextBlockSize;
    auto* block = static_cast<Block*>(allocBlock(bytes));
    if (!block) return nullptr;
    block->next = m_blocks;
    m_blocks = block;
    m_next = reinterpret_cast<char*>(block) + 16;
    m_end = reinterpret_cast<char*>(block) + bytes;
    if (m_nextBlockSize < 4 * 1024 * 1024) m_nextBlockSize *= 2;
  }
  void* slot = m_next;
  m_next += kSlotSize;
  return slot;
}

void* JsonNodePool::alloc() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return allocHeld();
}

// The node's destructor has to have run before, as the link is written over its first bytes.
void JsonNodePool::release(void* slot) {
  std::lock_guard<std::mutex> hold(m_mutex);
  *static_cast<void**>(slot) = m_free;
  m_free = slot;
}

// ------------------------------------------------------------------ document

static_assert(sizeof(_vnJsonValue) <= JsonNodePool::kSlotSize, "value node slot");
// One slot size serves the three node kinds, so a node that outgrows it must not compile: it would
// run into the next slot.
static_assert(sizeof(_vnJsonMember) <= JsonNodePool::kSlotSize, "member node slot");
static_assert(sizeof(_vnJsonObject) <= JsonNodePool::kSlotSize, "object node slot");

// Placed in malloc memory, which is why the class has its own operator delete that calls free.
_vnJsonDoc* _vnJsonDoc::createNewObject() {
  void* p = std::malloc(sizeof(_vnJsonDoc));
  return p ? ::new (p) _vnJsonDoc() : nullptr;
}

void _vnJsonDoc::operator delete(void* p) {
  std::free(p);
}

_vnJsonDoc::~_vnJsonDoc() {
  // Set first, so that destroyOne runs the destructors, which free heap texts and lists, but skips
  // the return of slots to a pool that is about to go as a whole.
  m_dying = true;
  destroyTree(m_root);
  m_root = nullptr;
}

// The Held forms are for a caller that already has the pool's mutex, for instance to make many
// nodes under one lock. Calling newObject there would lock the same mutex twice.
_vnJsonObject* _vnJsonDoc::newObjectHeld() {
  void* slot = m_pool.allocHeld();
  return slot ? new (slot) _vnJsonObject(this) : nullptr;
}
_vnJsonMember* _vnJsonDoc::newMemberHeld() {
  void* slot = m_pool.allocHeld();
  return slot ? new (slot) _vnJsonMember(this) : nullptr;
}
_vnJsonValue* _vnJsonDoc::newValueHeld(bool quoted) {
  void* slot = m_pool.allocHeld();
  return slot ? new (slot) _vnJsonValue(this, quoted) : nullptr;
}
_vnJsonObject* _vnJsonDoc::newObject() {
  std::lock_guard<std::mutex> hold(m_pool.mutex());
  return newObjectHeld();
}
_vnJsonMember* _vnJsonDoc::newMember() {
  std::lock_guard<std::mutex> hold(m_pool.mutex());
  return newMemberHeld();
}
_vnJsonValue* _vnJsonDoc::newValue(bool quoted) {
  std::lock_guard<std::mutex> hold(m_pool.mutex());
  return newValueHeld(quoted);
}

void _vnJsonDoc::destroyOne(_vnJsonBase* node) {
  node->~_vnJsonBase();
  if (!m_dying) m_pool.release(node);
}

namespace {

// Moves a node's children onto the work list, leaving the node childless so
// that its destructor has nothing below it to delete.
void detachChildren(_vnJsonBase* node, std::vector<_vnJsonBase*>& work) {
  if (node->m_nodeKind == kJsonObject) {
    auto* obj = static_cast<_vnJsonObject*>(node);
    for (int i = 0; i < obj->m_members.size(); ++i) work.push_back(obj->m_members.at(i));
    obj->m_members.releaseAll();
  } else if (node->m_nodeKind == kJsonMember) {
    auto* m = static_cast<_vnJsonMember*>(node);
    if (m->m_value) work.push_back(m->m_value);
    m->m_value = nullptr;
  } else if (node->m_nodeKind == kJsonValue) {
    auto* v = static_cast<_vnJsonValue*>(node);
    if (v->m_storage == _vnJsonValue::kArray) {
      JsonNodeList& items = v->m_payload.items;
      for (int i = 0; i < items.size(); ++i)
        if (items.at(i)) work.push_back(items.at(i));
      items.releaseAll();
    } else if (v->m_storage == _vnJsonValue::kObject) {
      if (v->m_payload.object) work.push_back(v->m_payload.object);
      v->m_payload.object = nullptr;
    }
  }
}

}  // namespace

// Destroys a node and what hangs below it, using a work list in place of recursion. The node is
// not taken out of its parent, so the caller has to unlink it first or drop the parent's list
// afterwards, as clearItems does.
void _vnJsonDoc::destroyTree(_vnJsonBase* node) {
  if (!node) return;
  std::vector<_vnJsonBase*> work;
  work.push_back(node);
  while (!work.empty()) {
    _vnJsonBase* n = work.back();
    work.pop_back();
    detachChildren(n, work);
    if (n->m_doc) {
      n->m_doc->destroyOne(n);
    } else {
      delete n;
    }
  }
}

bool _vnJsonDoc::resetRoot() {
  destroyTree(m_root);
  m_root = nullptr;
  m_text.clear();
  m_root = newObject();
  return m_root != nullptr;
}

bool _vnJsonDoc::appendRawText(uint32_t offset, uint32_t length, StringBuffer& out) const {
  if (static_cast<uint64_t>(offset) + length > textSize()) return false;
  return out.appendN(textBase() + offset, length);
}

bool _vnJsonDoc::appendDecodedText(uint32_t offset, uint32_t length, StringBuffer& out) const {
  if (static_cast<uint64_t>(offset) + length > textSize()) return false;
  return jsonUnescapeAppend(textBase() + offset, length, out);
}

// ------------------------------------------------------------------ cells

namespace {

// A node has one cell, made at the first request and shared by later ones. The count added here is
// the caller's to release; the node's own goes in clearCell.
_vnWeakPtr* cellFor(_vnWeakPtr*& cell, void* target) {
  if (!cell) {
    cell = _vnWeakPtr::createNewObject(target);
    if (!cell) return nullptr;
  }
  cell->incRefCount();
  return cell;
}

void clearCell(_vnWeakPtr*& cell) {
  if (!cell) return;
  // Null is written before the node's count is dropped, because views may keep the cell and must
  // find that the node is gone.
  cell->setPointer(nullptr);
  cell->decRefCount();
  cell = nullptr;
}

}  // namespace

// ------------------------------------------------------------------ object

_vnJsonObject::~_vnJsonObject() {
  clearCell(m_cell);
  for (int i = 0; i < m_members.size(); ++i) m_doc->destroyTree(m_members.at(i));
  m_members.releaseAll();
}

_vnJsonMember* _vnJsonObject::getMemberAt(int index) const {
  if (!m_hasMembers) return nullptr;
  return static_cast<_vnJsonMember*>(m_members.at(index));
}

_vnJsonValue* _vnJsonObject::getValueAt(int index) const {
  _vnJsonMember* m = getMemberAt(index);
  return m ? m->m_value : nullptr;
}

// An object is a node of its own below the value, whereas an array is the value node itself, so an
// array member yields the value either way.
_vnJsonBase* _vnJsonObject::getMemberTarget(int index, bool wantValue) const {
  _vnJsonValue* v = getValueAt(index);
  if (!v) return nullptr;
  if (!wantValue && v->m_storage == _vnJsonValue::kObject && v->m_payload.object)
    return v->m_payload.object;
  return v;
}

// Linear, and the first match wins when a name occurs twice. The name must be given in stored
// form.
int _vnJsonObject::findMemberN(const char* name, uint32_t n) const {
  for (int i = 0; i < getNumMembers(); ++i) {
    auto* m = static_cast<_vnJsonMember*>(m_members.at(i));
    if (m->m_name.equals(m_doc, name, n)) return i;
  }
  return -1;
}

int _vnJsonObject::findMember(const StringBuffer& name) const {
  int i = findMemberN(name.getString(), name.length());
  if (i >= 0) return i;
  // names are stored escaped: a name with a quote, backslash or control
  // character is found by its escaped form too
  StringBuffer escaped;
  // The name a"b has 3 characters and is stored as a\"b with 4. An equal length means nothing was
  // escaped, so a second search would look for the same bytes.
  if (!escaped.appendSb(name) || !jsonEscape(escaped) || escaped.length() == name.length())
    return -1;
  return findMemberN(escaped.getString(), escaped.length());
}

bool _vnJsonObject::getNameAt(int index, StringBuffer& out) const {
  _vnJsonMember* m = getMemberAt(index);
  return m && m->getName(out);
}

bool _vnJsonObject::getValueTextAt(int index, StringBuffer& out) const {
  _vnJsonValue* v = getValueAt(index);
  return v && v->getValueText(out);
}

bool _vnJsonObject::getValueOfName(const char* name, StringBuffer& out) const {
  if (!name) return false;
  for (int i = 0; i < getNumMembers(); ++i) {
    StringBuffer decoded;
    if (!getNameAt(i, decoded) || !decoded.equals(name)) continue;
    return getValueTextAt(i, out);
  }
  return false;
}

int _vnJsonObject::getTypeAt(int index) const {
  _vnJsonValue* v = getValueAt(index);
  return v ? v->getType() : -1;
}

// A negative index, or one at or past the end, appends. On false the member is still the caller's,
// and addTextAt and the other add functions destroy it.
bool _vnJsonObject::insertMember(int index, _vnJsonMember* member, LogBase& log) {
  m_hasMembers = true;
  if (index < 0) {
    if (m_members.append(member)) return true;
    log.logError("Failed to append member object.");
    return false;
  }
  if (index < m_members.size()) {
    if (m_members.insert(index, member)) return true;
    log.logError("Failed to insert member object.");
    return false;
  }
  if (m_members.append(member)) return true;
  log.logError("Failed to append member object..");
  return false;
}

bool _vnJsonObject::addTextAt(int index, const StringBuffer& name, const StringBuffer& text,
                              bool quoted, LogBase& log) {
  _vnJsonMember* m = newTextMember(m_doc, name, text, quoted, log);
  if (!m) return false;
  if (insertMember(index, m, log)) return true;
  m_doc->destroyTree(m);
  return false;
}

bool _vnJsonObject::addObjectAt(int index, const StringBuffer& name, LogBase& log) {
  _vnJsonMember* m = newObjectMember(m_doc, name, log);
  if (!m) {
    log.logError("newObjectMember failed.");
    return false;
  }
  if (insertMember(index, m, log)) return true;
  log.logError("insertMember failed.");
  m_doc->destroyTree(m);
  return false;
}

bool _vnJsonObject::addArrayAt(int index, const StringBuffer& name) {
  _vnJsonMember* m = newArrayMember(m_doc, name);
  if (!m) return false;
  LogNull quiet;
  if (insertMember(index, m, quiet)) return true;
  m_doc->destroyTree(m);
  return false;
}

// True even when no member stands at index, unlike deleteItemAt, which reports false.
bool _vnJsonObject::deleteMemberAt(int index) {
  if (!m_hasMembers) return true;
  _vnJsonBase* m = m_members.removeAt(index);
  if (m) m_doc->destroyTree(m);
  return true;
}

bool _vnJsonObject::swapMembers(int a, int b) {
  if (a < 0 || b < 0) return false;
  if (a == b) return true;
  int n = getNumMembers();
  if (a >= n || b >= n) return false;
  m_members.swap(a, b);
  return true;
}

// The target is the position after the removal: with a, b, c, d, moving 0 to 2 gives b, c, a, d. A
// negative target means the last place; it then equals the shortened count, and insert appends.
bool _vnJsonObject::moveMember(int from, int to) {
  int n = getNumMembers();
  if (from < 0 || from >= n) return false;
  if (to < 0) to = n - 1;
  if (to >= n) return false;
  _vnJsonBase* m = m_members.removeAt(from);
  if (!m_members.insert(to, m)) {
    m_members.insert(from, m);
    return false;
  }
  return true;
}

// m_hasMembers is true after this, so the emitter treats the object as one with an empty list and
// not as one without a list.
bool _vnJsonObject::resetMembers() {
  for (int i = 0; i < m_members.size(); ++i) m_doc->destroyTree(m_members.at(i));
  m_members.releaseAll();
  m_hasMembers = true;
  return true;
}

_vnWeakPtr* _vnJsonObject::getWeakPtr() {
  return cellFor(m_cell, this);
}

// A negative index means the last member. The cell returned carries a count that the caller has to
// release.
_vnWeakPtr* _vnJsonObject::getObjectAt(int index) {
  if (index < 0) index = getNumMembers() - 1;
  _vnJsonValue* v = getValueAt(index);
  if (!v || !v->isValid() || !v->object()) return nullptr;
  return v->object()->getWeakPtr();
}

_vnWeakPtr* _vnJsonObject::getArrayAt(int index) {
  if (index < 0) index = getNumMembers() - 1;
  _vnJsonValue* v = getValueAt(index);
  if (!v) return nullptr;
  return v->getArrayWeakPtr();
}

_vnWeakPtr* _vnJsonObject::getRootWeakPtr() {
  if (!m_doc || !m_doc->m_root) return nullptr;
  return m_doc->m_root->getWeakPtr();
}

// ------------------------------------------------------------------ member

_vnJsonMember::~_vnJsonMember() {
  if (m_value) m_doc->destroyTree(m_value);
  m_value = nullptr;
  m_name.free();
}

// Names are stored as they stand between the quotes of JSON text, so a name
// given as plain text is escaped.
bool _vnJsonMember::setName(const StringBuffer& name) {
  StringBuffer escaped;
  if (!escaped.appendSb(name) || !jsonEscape(escaped)) return false;
  return m_name.set(escaped.getString(), escaped.length());
}

bool _vnJsonMember::nameEquals(const StringBuffer& name) const {
  return m_name.equals(m_doc, name.getString(), name.length());
}

bool _vnJsonMember::getName(StringBuffer& out) const {
  const char* p;
  uint32_t n;
  if (!m_name.view(m_doc, p, n)) return false;
  return jsonUnescapeAppend(p, n, out);
}

_vnJsonMember* newTextMember(_vnJsonDoc* doc, const StringBuffer& name, const StringBuffer& text,
                             bool quoted, LogBase& log) {
  _vnJsonMember* m = _vnJsonMember::createNewObject(doc);
  if (!m) return nullptr;
  _vnJsonValue* v = _vnJsonValue::createNewObject(doc, quoted);
  if (!v || !m->setName(name) || !v->setTextSb(text, quoted, log)) {
    // The member does not own the value until the last step, so on failure the two are destroyed
    // separately.
    if (v) doc->destroyTree(v);
    doc->destroyTree(m);
    return nullptr;
  }
  m->m_value = v;
  return m;
}

_vnJsonMember* newObjectMember(_vnJsonDoc* doc, const StringBuffer& name, LogBase& log) {
  _vnJsonMember* m = _vnJsonMember::createNewObject(doc);
  if (!m) return nullptr;
  if (!m->setName(name)) {
    log.logError("newObjectMember failure (1)");
    doc->destroyTree(m);
    return nullptr;
  }
  _vnJsonValue* v = _vnJsonValue::createNewObject(doc, false);
  if (!v) {
    log.logError("newObjectMember failure (2)");
    doc->destroyTree(m);
    return nullptr;
  }
  m->m_value = v;
  // The value is already attached at this point, so destroying the member takes it along.
  if (!v->becomeEmptyObject()) {
    log.logError("newObjectMember failure (3)");
    doc->destroyTree(m);
    return nullptr;
  }
  return m;
}

_vnJsonMember* newArrayMember(_vnJsonDoc* doc, const StringBuffer& name) {
  _vnJsonMember* m = _vnJsonMember::createNewObject(doc);
  if (!m) return nullptr;
  _vnJsonValue* v = _vnJsonValue::createNewObject(doc, false);
  if (!v || !m->setName(name) || !v->becomeEmptyArray()) {
    if (v) doc->destroyTree(v);
    doc->destroyTree(m);
    return nullptr;
  }
  m->m_value = v;
  return m;
}

// ------------------------------------------------------------------ value

_vnJsonValue::~_vnJsonValue() {
  clearCell(m_cell);
  clearValue();
  m_valid = 0;
}

// The mark kValid is zeroed by the destructor. setText and the becomeEmpty functions test it
// before they touch the payload, so that a damaged node is not torn down as a list or a pointer.
bool _vnJsonValue::isValid() const {
  if (m_valid == kValid) return true;
  doNothing();
  return false;
}

// The payload is a union, so the active member is torn down by its storage code and an empty text
// is built in its place. The value is thus usable afterwards. m_quoted is left as it was.
void _vnJsonValue::clearValue() {
  if (m_storage == kArray) {
    JsonNodeList& list = m_payload.items;
    for (int i = 0; i < list.size(); ++i) m_doc->destroyTree(list.at(i));
    list.releaseAll();
    list.~JsonNodeList();
  } else if (m_storage == kObject) {
    _vnJsonObject* obj = m_payload.object;
    m_payload.object = nullptr;
    if (obj) m_doc->destroyTree(obj);
  } else {
    m_payload.text.free();
  }
  new (&m_payload.text) JsonText();
  m_storage = kInline;
}

bool _vnJsonValue::textView(const char*& p, uint32_t& n) const {
  // Storage codes up to kHeap are the text forms; above it the payload is a list or a pointer and
  // must not be read as text.
  if (m_storage > kHeap) return false;
  return m_payload.text.view(m_doc, p, n);
}

bool _vnJsonValue::setText(const char* p, uint32_t n, bool quoted) {
  if (!isValid()) return false;
  clearValue();
  m_quoted = quoted;
  // The old value is gone by now, so a failure leaves an empty text.
  if (!m_payload.text.set(p, n)) return false;
  // The text kinds and the storage codes share their numbers, so the kind is copied as it is.
  m_storage = m_payload.text.kind;
  return true;
}

bool _vnJsonValue::setTextSb(const StringBuffer& text, bool quoted, LogBase&) {
  return setText(text.getString(), text.length(), quoted);
}

bool _vnJsonValue::becomeEmptyArray() {
  if (!isValid()) return false;
  clearValue();
  m_payload.text.~JsonText();
  new (&m_payload.items) JsonNodeList();
  m_storage = kArray;
  return true;
}

bool _vnJsonValue::becomeEmptyObject() {
  if (!isValid()) return false;
  clearValue();
  _vnJsonObject* obj = _vnJsonObject::createNewObject(m_doc);
  if (!obj) return false;
  m_payload.object = obj;
  m_storage = kObject;
  return true;
}

// Storage is tested before m_quoted, since an array or object keeps whatever flag the value had. A
// bare text is matched exactly: true and false are bool, null is null, and what is left, such as
// 12 or True, counts as number.
int _vnJsonValue::getType() const {
  if (!isValid()) return 0;
  if (m_storage == kArray) return kJsonTypeArray;
  if (m_storage == kObject) return kJsonTypeObject;
  if (m_quoted) return kJsonTypeString;
  const char* p;
  uint32_t n;
  if (!textView(p, n)) return kJsonTypeNumber;
  if ((n == 4 && std::memcmp(p, "true", 4) == 0) || (n == 5 && std::memcmp(p, "false", 5) == 0))
    return kJsonTypeBool;
  if (n == 4 && std::memcmp(p, "null", 4) == 0) return kJsonTypeNull;
  return kJsonTypeNumber;
}

_vnWeakPtr* _vnJsonValue::getArrayWeakPtr() {
  if (!isValid() || m_storage != kArray) return nullptr;
  return cellFor(m_cell, this);
}

bool _vnJsonValue::ensureArray() {
  return arrayOk();
}

int _vnJsonValue::getArraySize() const {
  return arrayOk() ? m_payload.items.size() : 0;
}

bool _vnJsonValue::insertItem(int index, _vnJsonBase* item) {
  if (!arrayOk() || !item) return false;
  return m_payload.items.insert(index, item);
}

bool _vnJsonValue::addTextAt(int index, const StringBuffer& text, bool quoted, LogBase& log) {
  if (!arrayOk()) return false;
  _vnJsonValue* v = _vnJsonValue::createNewObject(m_doc, quoted);
  if (!v) return false;
  if (!v->setTextSb(text, quoted, log) || !insertItem(index, v)) {
    m_doc->destroyTree(v);
    return false;
  }
  return true;
}

// The object node goes into the list directly, without a value node around it as in a member.
// getObjectAt and getItemTypeAt rely on this when they test the node kind.
bool _vnJsonValue::addObjectAt(int index) {
  if (!arrayOk()) return false;
  _vnJsonObject* obj = _vnJsonObject::createNewObject(m_doc);
  if (!obj) return false;
  if (insertItem(index, obj)) return true;
  m_doc->destroyTree(obj);
  return false;
}

bool _vnJsonValue::addArrayAt(int index, LogBase& log) {
  if (!arrayOk()) {
    log.logError("ensureArray failed.");
    return false;
  }
  _vnJsonValue* v = _vnJsonValue::createNewObject(m_doc, false);
  if (!v || !v->becomeEmptyArray()) {
    log.logError("ensureArray failed..");
    if (v) m_doc->destroyTree(v);
    return false;
  }
  if (insertItem(index, v)) return true;
  log.logError("addAt failed.");
  m_doc->destroyTree(v);
  return false;
}

// Changes the value node in place, so a cell handed out for it still points to it. An object item
// is refused, because it is no value node.
bool _vnJsonValue::setTextAt(int index, const StringBuffer& text, bool quoted, LogBase& log) {
  if (!arrayOk()) return false;
  _vnJsonBase* item = m_payload.items.at(index);
  if (!item || item->m_nodeKind != kJsonValue) return false;
  return static_cast<_vnJsonValue*>(item)->setTextSb(text, quoted, log);
}

bool _vnJsonValue::deleteItemAt(int index) {
  if (!arrayOk()) return false;
  _vnJsonBase* item = m_payload.items.removeAt(index);
  if (!item) return false;
  m_doc->destroyTree(item);
  return true;
}

bool _vnJsonValue::clearItems() {
  if (!arrayOk()) return false;
  JsonNodeList& list = m_payload.items;
  for (int i = 0; i < list.size(); ++i) m_doc->destroyTree(list.at(i));
  list.releaseAll();
  return true;
}

bool _vnJsonValue::swapItems(int a, int b) {
  if (!arrayOk() || a < 0 || b < 0) return false;
  if (a == b) return true;
  int n = m_payload.items.size();
  if (a >= n || b >= n) return false;
  m_payload.items.swap(a, b);
  return true;
}

int _vnJsonValue::getItemTypeAt(int index) const {
  if (!arrayOk()) return -1;
  _vnJsonBase* item = m_payload.items.at(index);
  if (!item) return -1;
  if (item->m_nodeKind == kJsonObject) return kJsonTypeObject;
  return static_cast<_vnJsonValue*>(item)->getType();
}

_vnWeakPtr* _vnJsonValue::getObjectAt(int index) {
  if (!arrayOk()) return nullptr;
  _vnJsonBase* item = m_payload.items.at(index);
  if (!item || item->m_nodeKind != kJsonObject) return nullptr;
  return static_cast<_vnJsonObject*>(item)->getWeakPtr();
}

_vnWeakPtr* _vnJsonValue::getArrayItemAt(int index) {
  if (!arrayOk()) return nullptr;
  _vnJsonBase* item = m_payload.items.at(index);
  if (!item || item->m_nodeKind != kJsonValue) return nullptr;
  auto* v = static_cast<_vnJsonValue*>(item);
  if (!v->isValid()) return nullptr;
  // The same cell getArrayWeakPtr gives for that node, so both ways share one.
  return cellFor(v->m_cell, v);
}

}  // namespace varnok
