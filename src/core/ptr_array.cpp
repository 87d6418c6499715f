#include "core/ptr_array.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/log_base.h"
#include "core/str_utils.h"

namespace varnok {

namespace {
constexpr int kFirstBlock = 5;
constexpr int kMaxStep = 100000;
// At most 2^30 slots, and never more than a 32-bit byte count can allocate
// (with 8-byte pointers that is the lower limit).
constexpr int64_t kMaxSlots = std::min<int64_t>(int64_t{1} << 30, 0xFFFFFFFFu / sizeof(void*));
static_assert(kMaxSlots * sizeof(void*) <= 0xFFFFFFFFu);

bool isSb(const VarnokObject* item) {
  if (!item || !item->isValidObject()) return false;
  const StringBuffer* sb = item->asStringBuffer();
  return sb && sb->isValid();
}
}  // namespace

// ---------------------------------------------------------------- ExtPtrArray

ExtPtrArray::~ExtPtrArray() {
  if (m_ownsItems && !m_neverDelete) {
    for (int i = 0; i < m_count; ++i) VarnokObject::deleteObject(m_items[i]);
  }
  freeBytes(m_items);
  m_items = nullptr;
  m_count = m_capacity = 0;
}

ExtPtrArray* ExtPtrArray::createNewObject() {
  return new (std::nothrow) ExtPtrArray();
}

bool ExtPtrArray::makeRoomForOne() {
  if (m_count < m_capacity) return true;
  int64_t newCap;
  if (!m_items) {
    newCap = kFirstBlock;
  } else {
    newCap = int64_t{m_capacity} + m_growStep;
    if (newCap <= m_count + 1) newCap = int64_t{m_count} + 2;
  }
  if (newCap >= kMaxSlots) return false;
  auto* block = static_cast<VarnokObject**>(
      allocZeroed(static_cast<uint32_t>(newCap * sizeof(VarnokObject*))));
  if (!block) return false;
  if (m_count) std::memcpy(block, m_items, m_count * sizeof(VarnokObject*));
  bool first = m_items == nullptr;
  freeBytes(m_items);
  m_items = block;
  m_capacity = static_cast<int>(newCap);
  if (!first && m_growStep < kMaxStep) m_growStep = m_capacity < kMaxStep ? m_capacity : kMaxStep;
  return true;
}

VarnokObject* ExtPtrArray::elementAt(int index) const {
  if (index < 0 || index >= m_count || !m_items) return nullptr;
  VarnokObject* item = m_items[index];
  return itemOk(item) ? item : nullptr;
}

StringBuffer* ExtPtrArray::sbAt(int index) const {
  if (index < 0 || index >= m_count || !m_items) return nullptr;
  VarnokObject* item = m_items[index];
  return isSb(item) ? static_cast<StringBuffer*>(item) : nullptr;
}

VarnokObject* ExtPtrArray::lastElement() const {
  return m_count ? elementAt(m_count - 1) : nullptr;
}

bool ExtPtrArray::appendObject(VarnokObject* item) {
  if (!itemOk(item)) return false;
  if (!makeRoomForOne()) return false;
  m_items[m_count++] = item;
  return true;
}

bool ExtPtrArray::appendSb(StringBuffer* sb) {
  if (sb && !sb->isValid()) return false;
  return appendObject(sb);
}

bool ExtPtrArray::appendString(const char* text) {
  StringBuffer* sb = StringBuffer::createNewFromStr(text);
  if (!sb) return false;
  if (appendObject(sb)) return true;
  delete sb;
  return false;
}

bool ExtPtrArray::insertAt(int index, VarnokObject* item) {
  if (!itemOk(item)) return false;
  if (index < 0) index = 0;
  if (index > m_count) index = m_count;
  if (!makeRoomForOne()) return false;
  std::memmove(m_items + index + 1, m_items + index, (m_count - index) * sizeof(VarnokObject*));
  m_items[index] = item;
  ++m_count;
  return true;
}

bool ExtPtrArray::setAt(int index, VarnokObject* item) {
  if (!itemOk(item) || index < 0) return false;
  while (m_count <= index) {
    if (!makeRoomForOne()) return false;
    m_items[m_count++] = nullptr;
  }
  m_items[index] = item;
  return true;
}

VarnokObject* ExtPtrArray::removeAt(int index) {
  if (index < 0 || index >= m_count || !m_items) return nullptr;
  VarnokObject* item = m_items[index];
  std::memmove(m_items + index, m_items + index + 1, (m_count - index - 1) * sizeof(VarnokObject*));
  m_items[--m_count] = nullptr;
  if (item && !item->isValidObject()) {
    doNothing();
    return nullptr;
  }
  return item;
}

VarnokObject* ExtPtrArray::popLast() {
  return m_count ? removeAt(m_count - 1) : nullptr;
}

int ExtPtrArray::discardFirst(int n) {
  if (n <= 0) return 0;
  if (n >= m_count) {
    std::memset(m_items, 0, m_count * sizeof(VarnokObject*));
    m_count = 0;
    return 0;
  }
  int rest = m_count - n;
  std::memmove(m_items, m_items + n, rest * sizeof(VarnokObject*));
  std::memset(m_items + rest, 0, n * sizeof(VarnokObject*));
  m_count = rest;
  return rest;
}

void ExtPtrArray::clearAt(int index) {
  if (index >= 0 && index < m_count) m_items[index] = nullptr;
}

bool ExtPtrArray::swap(int i, int j) {
  if (i < 0 || j < 0) return false;
  if (i == j) return true;
  if (i >= m_count || j >= m_count) return false;
  VarnokObject* t = m_items[i];
  m_items[i] = m_items[j];
  m_items[j] = t;
  return true;
}

bool ExtPtrArray::moveItem(int from, int to) {
  if (to < 0) to = m_count - 1;
  if (from < 0 || from >= m_count || to < 0 || to >= m_count) return false;
  if (from == to) return true;
  VarnokObject* item = removeAt(from);
  if (!item) return false;
  return insertAt(to, item);
}

void ExtPtrArray::trimTrailingNulls() {
  while (m_count > 0 && !m_items[m_count - 1]) --m_count;
}

void ExtPtrArray::removeAllObjects() {
  if (!m_neverDelete) {
    for (int i = 0; i < m_count; ++i) {
      VarnokObject* item = m_items[i];
      m_items[i] = nullptr;
      VarnokObject::deleteObject(item);
    }
  }
  m_count = 0;
}

void ExtPtrArray::removeAllSbs() {
  for (int i = 0; i < m_count; ++i) {
    VarnokObject* item = m_items[i];
    m_items[i] = nullptr;
    if (isSb(item)) VarnokObject::deleteObject(item);
  }
  m_count = 0;
}

bool ExtPtrArray::takeAll(ExtPtrArray& other) {
  if (&other == this) return true;
  for (int i = 0; i < other.m_count; ++i) {
    VarnokObject* item = other.m_items[i];
    if (!item || !item->isValidObject()) continue;
    if (!appendObject(item)) {
      // Items already moved are cleared from the source, so none is held twice.
      other.trimTrailingNulls();
      return false;
    }
    other.m_items[i] = nullptr;
  }
  other.m_count = 0;
  m_neverDelete = other.m_neverDelete;
  return true;
}

bool ExtPtrArray::containsString(const char* text) const {
  if (!text) return false;
  for (int i = 0; i < m_count; ++i) {
    const StringBuffer* sb = sbAt(i);
    if (sb && std::strcmp(sb->getString(), text) == 0) return true;
  }
  return false;
}

bool ExtPtrArray::containsStringEx(const char* text, bool ignoreCase) const {
  if (!ignoreCase) return containsString(text);
  if (!text) return false;
  uint32_t n = strLenSafe(text);
  for (int i = 0; i < m_count; ++i) {
    const StringBuffer* sb = sbAt(i);
    if (sb && sb->length() == n && strNICmpSafe(sb->getString(), text, n) == 0) return true;
  }
  return false;
}

bool ExtPtrArray::anyContains(const char* text, bool ignoreCase) const {
  if (!text) return false;
  for (int i = 0; i < m_count; ++i) {
    const StringBuffer* sb = sbAt(i);
    if (!sb) continue;
    const char* hit =
        ignoreCase ? strStrNoCase(sb->getString(), text) : std::strstr(sb->getString(), text);
    if (hit) return true;
  }
  return false;
}

bool ExtPtrArray::appendSplit(const char* text, const char* delimiter) {
  if (!text || !delimiter || !*delimiter) return false;
  size_t dlen = std::strlen(delimiter);
  const char* p = text;
  for (;;) {
    const char* hit = std::strstr(p, delimiter);
    size_t n = hit ? static_cast<size_t>(hit - p) : std::strlen(p);
    if (n) {
      StringBuffer* sb = StringBuffer::createNewFromBytes(p, static_cast<uint32_t>(n));
      if (!sb) return false;
      if (!appendObject(sb)) {
        delete sb;
        return false;
      }
    }
    if (!hit) return true;
    p = hit + dlen;
  }
}

void ExtPtrArray::sortSbs(bool ascending) {
  VarnokQSorter sorter;
  sortWith(ascending ? 1 : 2, &sorter);
}

void ExtPtrArray::sortWith(int compareType, VarnokQSorter* sorter) {
  if (m_count < 2 || !sorter) return;
  quickSort(m_items, static_cast<uint32_t>(m_count), sizeof(VarnokObject*), compareType, sorter);
}

namespace {

XString* asXs(VarnokObject* item) {
  XString* xs = dynamic_cast<XString*>(item);
  return xs && xs->checkIntegrity() ? xs : nullptr;
}

}  // namespace

bool ExtPtrArray::popLastString(XString& out) {
  out.clear();
  if (m_count == 0) return false;
  VarnokObject* item = popLast();
  StringBuffer* sb = isSb(item) ? static_cast<StringBuffer*>(item) : nullptr;
  if (sb) out.setFromSbUtf8(*sb);
  VarnokObject::deleteObject(item);
  return sb != nullptr;
}

XString* ExtPtrArrayXs::xsAt(int index) const {
  return asXs(elementAt(index));
}

bool ExtPtrArrayXs::appendXs(const char* utf8) {
  XString* xs = XString::createNewObject();
  if (!xs) return false;
  if (xs->setFromUtf8(utf8) && appendObject(xs)) return true;
  delete xs;
  return false;
}

// ---------------------------------------------------------------- ExtPtrArraySb

ExtPtrArraySb* ExtPtrArraySb::createNewObject() {
  return new (std::nothrow) ExtPtrArraySb();
}

bool ExtPtrArraySb::getStringSb(int index, StringBuffer& out) const {
  out.clear();
  const StringBuffer* sb = sbAt(index);
  return sb && out.appendSb(*sb);
}

const char* ExtPtrArraySb::getStringAt(int index) const {
  const StringBuffer* sb = sbAt(index);
  return sb ? sb->getString() : nullptr;
}

bool ExtPtrArraySb::join(const char* separator, XString& out) const {
  out.clear();
  bool first = true;
  for (int i = 0; i < getSize(); ++i) {
    const StringBuffer* sb = sbAt(i);
    if (!sb) continue;
    if (!first && !out.appendAnsi(separator)) return false;
    if (!out.appendSbUtf8(*sb)) return false;
    first = false;
  }
  return true;
}

void ExtPtrArraySb::logAll(LogBase& log, const char* name) const {
  for (int i = 0; i < getSize(); ++i) {
    const StringBuffer* sb = sbAt(i);
    if (sb) log.logDataSb(name, *sb);
  }
}

// ---------------------------------------------------------------- ExtPtrArrayRc

ExtPtrArrayRc::ExtPtrArrayRc() {
  m_array.setOwnsItems(true);
}

ExtPtrArrayRc::~ExtPtrArrayRc() {
  removeAll();
}

RefCountedObjectOwner* ExtPtrArrayRc::ownerAt(int index) const {
  return static_cast<RefCountedObjectOwner*>(m_array.elementAt(index));
}

bool ExtPtrArrayRc::appendObject(RefCountedObject* obj) {
  if (!obj) return false;
  CritSecExitor lock(m_critSec);
  RefCountedObjectOwner* owner = RefCountedObjectOwner::createNewObject(obj);
  if (!owner) return false;
  if (m_array.appendObject(owner)) return true;
  owner->m_obj = nullptr;  // the caller keeps its reference on failure
  delete owner;
  return false;
}

RefCountedObject* ExtPtrArrayRc::objectAt(int index) {
  CritSecExitor lock(m_critSec);
  RefCountedObjectOwner* owner = ownerAt(index);
  return owner ? owner->m_obj : nullptr;
}

RefCountedObject* ExtPtrArrayRc::removeAt(int index) {
  CritSecExitor lock(m_critSec);
  auto* owner = static_cast<RefCountedObjectOwner*>(m_array.removeAt(index));
  if (!owner) return nullptr;
  RefCountedObject* obj = owner->m_obj;
  owner->m_obj = nullptr;
  delete owner;
  return obj;
}

RefCountedObject* ExtPtrArrayRc::replaceAt(int index, RefCountedObject* obj) {
  CritSecExitor lock(m_critSec);
  RefCountedObjectOwner* owner = ownerAt(index);
  if (owner) {
    RefCountedObject* prev = owner->m_obj;
    owner->m_obj = obj;
    return prev;
  }
  if (index < 0) return nullptr;
  owner = RefCountedObjectOwner::createNewObject(obj);
  if (!owner) return nullptr;
  if (!m_array.setAt(index, owner)) {
    owner->m_obj = nullptr;
    delete owner;
  }
  return nullptr;
}

void ExtPtrArrayRc::trimTrailingNulls() {
  m_array.trimTrailingNulls();
}

void ExtPtrArrayRc::moveAllTo(ExtPtrArrayRc& other) {
  if (&other == this) return;
  CritSecExitor lock(m_critSec);
  other.m_array.takeAll(m_array);
  other.m_array.setNeverDelete(false);
}

void ExtPtrArrayRc::removeAll() {
  if (!m_critSec) {
    m_array.removeAllObjects();
    return;
  }
  // Released objects may take other locks in their destructors: never while
  // this list's lock is held.
  ExtPtrArray doomed;
  doomed.setOwnsItems(true);
  {
    CritSecExitor lock(m_critSec);
    doomed.takeAll(m_array);
    m_array.clearNoDelete();
  }
  doomed.removeAllObjects();
}

// ---------------------------------------------------------------- StringPair

StringPair::StringPair(const char* name, const char* value) {
  if (name && *name) m_name = StringBuffer::createNewFromStr(name);
  if (value && *value) m_value = StringBuffer::createNewFromStr(value);
}

StringPair::~StringPair() {
  StringBuffer::deleteSb(m_name);
  StringBuffer::deleteSb(m_value);
  m_name = m_value = nullptr;
}

StringPair* StringPair::createNewObject() {
  return new (std::nothrow) StringPair();
}

StringPair* StringPair::createNewPair(const char* name, const char* value) {
  StringPair* p = new (std::nothrow) StringPair(name, value);
  if (p && ((name && *name && !p->m_name) || (value && *value && !p->m_value))) {
    delete p;
    return nullptr;
  }
  return p;
}

StringBuffer* StringPair::getKeySb() {
  if (!m_name) m_name = StringBuffer::createNewObject();
  return m_name;
}

StringBuffer* StringPair::getValueSb() {
  if (!m_value) m_value = StringBuffer::createNewObject();
  return m_value;
}

bool StringPair::findValue(const ExtPtrArray& pairs, const char* name, StringBuffer& out) {
  out.clear();
  if (!name) return false;
  for (int i = 0; i < pairs.getSize(); ++i) {
    auto* p = dynamic_cast<StringPair*>(pairs.elementAt(i));
    if (!p || std::strcmp(p->getKey(), name) != 0) continue;
    if (p->m_value) out.appendSb(*p->m_value);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- _vnParamSet

_vnParamSet::_vnParamSet() {
  m_params.setOwnsItems(true);
}

StringPair* _vnParamSet::pairAt(int index) const {
  return dynamic_cast<StringPair*>(m_params.elementAt(index));
}

bool _vnParamSet::addParam(const char* name, const char* value, bool allowDuplicates) {
  if (!name) return false;
  if (!allowDuplicates) removeParam(name, true);
  StringPair* p = StringPair::createNewPair(name, value);
  if (!p) return false;
  if (m_params.appendObject(p)) return true;
  delete p;
  return false;
}

int _vnParamSet::indexOfParam(const char* name) const {
  if (!name) return -1;
  for (int i = 0; i < m_params.getSize(); ++i) {
    const StringPair* p = pairAt(i);
    if (p && std::strcmp(p->getKey(), name) == 0) return i;
  }
  return -1;
}

bool _vnParamSet::getParam(const char* name, StringBuffer& out) const {
  const StringPair* p = pairAt(indexOfParam(name));
  return p && out.append(p->getValue());
}

bool _vnParamSet::getParamAt(int index, StringBuffer& name, StringBuffer& value) const {
  name.clear();
  value.clear();
  const StringPair* p = pairAt(index);
  return p && name.append(p->getKey()) && value.append(p->getValue());
}

bool _vnParamSet::removeParam(const char* name, bool all) {
  if (!name) return false;
  for (int i = 0; i < m_params.getSize();) {
    const StringPair* p = pairAt(i);
    if (!p || std::strcmp(p->getKey(), name) != 0) {
      ++i;
      continue;
    }
    VarnokObject::deleteObject(m_params.removeAt(i));
    if (!all) break;
  }
  return true;
}

bool _vnParamSet::copyFrom(const _vnParamSet& other) {
  if (&other == this) return true;
  clearParams();
  for (int i = 0; i < other.m_params.getSize(); ++i) {
    const StringPair* p = other.pairAt(i);
    if (!p) continue;
    StringPair* copy = StringPair::createNewPair(p->getKey(), p->getValue());
    if (!copy) return false;
    if (!m_params.appendObject(copy)) {
      delete copy;
      return false;
    }
  }
  return true;
}

bool _vnParamSet::substituteAll(StringBuffer& sb) const {
  for (int i = 0; i < m_params.getSize(); ++i) {
    const StringPair* p = pairAt(i);
    if (!p) return false;
    sb.replaceAll(p->getKey(), p->getValue());
  }
  return true;
}

void _vnParamSet::sortByName(bool ascending) {
  m_params.sortWith(ascending ? 10 : 11, this);
}

int _vnParamSet::qsortCompare(int compareType, const void* a, const void* b) {
  if (compareType != 10 && compareType != 11) return 0;
  const StringPair* pa = dynamic_cast<const StringPair*>(*static_cast<VarnokObject* const*>(a));
  const StringPair* pb = dynamic_cast<const StringPair*>(*static_cast<VarnokObject* const*>(b));
  if (!pa || !pb) return 0;
  int c = std::strcmp(pa->getKey(), pb->getKey());
  return compareType == 10 ? c : -c;
}

}  // namespace varnok

namespace varnok {

// ---------------------------------------------------------------- FileMatchingSpec

void FileMatchingSpec::rebuildLists() {
  XString* texts[4] = {&m_mustMatch, &m_mustNotMatch, &m_mustMatchDir, &m_mustNotMatchDir};
  for (int i = 0; i < 4; ++i) {
    ExtPtrArraySb& list = m_lists[i];
    list.setOwnsItems(true);
    list.removeAllObjects();
    StringBuffer text;
    text.append(texts[i]->getUtf8());
    text.split(list, ';', true, true);
    for (int k = 0; k < list.getSize(); ++k)
      if (StringBuffer* sb = list.sbAt(k)) sb->trimWhitespace();
  }
}

bool FileMatchingSpec::matchesAny(const ExtPtrArraySb& patterns, const char* name) {
  return matchesAnyPattern(name, patterns, false);
}

bool FileMatchingSpec::skipFile(const char* name) const {
  if (m_lists[0].getSize() && !matchesAny(m_lists[0], name)) return true;
  return m_lists[1].getSize() && matchesAny(m_lists[1], name);
}

bool FileMatchingSpec::skipDir(const char* name) const {
  if (m_lists[2].getSize() && !matchesAny(m_lists[2], name)) return true;
  return m_lists[3].getSize() && matchesAny(m_lists[3], name);
}

void FileMatchingSpec::copyFrom(const FileMatchingSpec& other) {
  if (&other == this) return;
  m_mustMatch.copyFromX(other.m_mustMatch);
  m_mustNotMatch.copyFromX(other.m_mustNotMatch);
  m_mustMatchDir.copyFromX(other.m_mustMatchDir);
  m_mustNotMatchDir.copyFromX(other.m_mustNotMatchDir);
}

}  // namespace varnok
