#include "core/string_buffer.h"

#include <cstring>
#include <new>

#include "core/data_buffer.h"
#include "core/str_utils.h"
#include "core/string_bytes.h"

namespace varnok {

namespace {
constexpr uint32_t kMaxStep = 500000;
constexpr uint32_t kMaxCharRun = 0xC00000;
}  // namespace

StringBuffer::StringBuffer() : m_str(m_inline) {
  m_inline[0] = 0;
}

StringBuffer::StringBuffer(const char* s) : StringBuffer() {
  if (!append(s)) clear();
}

StringBuffer::~StringBuffer() {
  releaseHeap();
  if (m_secure) secureZero(m_inline, sizeof(m_inline));
  m_inline[0] = 0;
  m_str = nullptr;
  m_length = 0;
  m_capacity = 0;
  m_growStep = 0;
  clearStamp(m_magic);
}

// ---------------------------------------------------------------- factories

StringBuffer* StringBuffer::createNewObject() {
  return new (std::nothrow) StringBuffer();
}

StringBuffer* StringBuffer::createNewFromStr(const char* s) {
  StringBuffer* sb = createNewObject();
  if (sb && !sb->append(s)) {
    delete sb;
    return nullptr;
  }
  return sb;
}

StringBuffer* StringBuffer::createNewFromBytes(const void* p, uint32_t n) {
  StringBuffer* sb = createNewObject();
  if (!sb) return nullptr;
  if (!sb->ensureCapacity(n) || !sb->appendN(p, n)) {
    delete sb;
    return nullptr;
  }
  return sb;
}

StringBuffer* StringBuffer::createNewCopy(const StringBuffer& other) {
  StringBuffer* sb = createNewObject();
  if (!sb) return nullptr;
  sb->m_growStep = 0;
  bool ok = sb->appendN(other.m_str, other.m_length);
  sb->m_growStep = kDefaultStep;
  if (!ok) {
    delete sb;
    return nullptr;
  }
  return sb;
}

StringBuffer* StringBuffer::createWithStep(uint32_t growthStep) {
  StringBuffer* sb = createNewObject();
  if (sb) sb->m_growStep = growthStep;
  return sb;
}

void StringBuffer::deleteSb(StringBuffer* sb) {
  VarnokObject::deleteObject(sb);
}

// ---------------------------------------------------------------- storage

void StringBuffer::releaseHeap() {
  if (!m_heap) return;
  // A secure buffer wipes the whole block: bytes past the length may still
  // hold earlier content (after clearKeepMemory or a cut).
  if (m_secure) secureZero(m_heap, m_capacity);
  freeBytes(m_heap);
  m_heap = nullptr;
  m_capacity = 0;
}

bool StringBuffer::haveRoom(uint32_t extra) const {
  uint64_t need = static_cast<uint64_t>(m_length) + extra;
  return m_heap ? need < m_capacity : need < kInlineSize;
}

bool StringBuffer::ensureCapacity(uint32_t n) {
  if (m_magic != kMagic) return false;
  if (haveRoom(n)) return true;
  uint64_t want = static_cast<uint64_t>(m_length) + n + m_growStep + 1;
  if (want > 0xFFFFFFFFu) return false;
  char* block = static_cast<char*>(allocBytes(static_cast<uint32_t>(want)));
  if (!block) return false;
  std::memcpy(block, m_str, m_length);
  block[m_length] = 0;
  bool wasHeap = m_heap != nullptr;
  releaseHeap();
  m_heap = block;
  m_str = block;
  m_capacity = static_cast<uint32_t>(want);
  if (wasHeap && m_growStep < m_capacity && m_growStep < kMaxStep) {
    uint32_t half = m_capacity / 2;
    m_growStep = half < kMaxStep ? half : kMaxStep;
  }
  return true;
}

void StringBuffer::shrinkToFit() {
  if (!m_heap) return;
  if (m_length < kInlineSize) {
    std::memcpy(m_inline, m_heap, m_length + 1);
    releaseHeap();
    m_str = m_inline;
    return;
  }
  if (static_cast<uint64_t>(m_length) + 256 >= m_capacity) return;
  char* block = static_cast<char*>(allocBytes(m_length + 1));
  if (!block) return;
  std::memcpy(block, m_heap, m_length + 1);
  releaseHeap();
  m_heap = block;
  m_str = block;
  m_capacity = m_length + 1;
}

// ---------------------------------------------------------------- appending

void StringBuffer::appendRaw(const void* p, uint32_t n) {
  std::memcpy(m_str + m_length, p, n);
  m_length += n;
  m_str[m_length] = 0;
}

bool StringBuffer::appendN(const void* p, uint32_t n) {
  if (!p || n == 0) return true;
  if (!haveRoom(n)) {
    // The source may lie inside this buffer's own storage, which growth frees.
    const char* src = static_cast<const char*>(p);
    bool inside = src >= m_str && src <= m_str + m_length;
    size_t offset = inside ? static_cast<size_t>(src - m_str) : 0;
    if (!ensureCapacity(n)) return false;
    if (inside) p = m_str + offset;
  }
  appendRaw(p, n);
  while (m_length && m_str[m_length - 1] == 0) --m_length;
  return true;
}

bool appendAllBytes(StringBuffer& out, const void* p, uint32_t n) {
  if (!p) return true;
  const char* s = static_cast<const char*>(p);
  uint32_t nuls = 0;
  while (nuls < n && s[n - 1 - nuls] == 0) ++nuls;
  // What comes before the final NULs ends in another byte: appendN keeps it all.
  if (!out.appendN(s, n - nuls)) return false;
  for (uint32_t step = 0; nuls; nuls -= step) {
    step = nuls < kMaxCharRun ? nuls : kMaxCharRun;
    if (!out.appendCharN('\0', step)) return false;
  }
  return true;
}

bool StringBuffer::append(const char* s) {
  if (!s || !*s) return true;
  return appendN(s, strLenSafe(s));
}

bool StringBuffer::appendWithStep(const char* p, uint32_t n, uint32_t step) {
  uint32_t saved = m_growStep;
  m_growStep = step;
  bool ok = appendN(p, n);
  m_growStep = saved;
  return ok;
}

bool StringBuffer::appendExact(const char* s) {
  if (!s || !*s) return true;
  return appendWithStep(s, strLenSafe(s), 0);
}

bool StringBuffer::appendChar(char c) {
  if (!growFor(1)) return false;
  m_str[m_length++] = c;
  m_str[m_length] = 0;
  return true;
}

bool StringBuffer::append2Chars(char a, char b) {
  if (!growFor(2)) return false;
  m_str[m_length++] = a;
  m_str[m_length++] = b;
  m_str[m_length] = 0;
  return true;
}

bool StringBuffer::append3Chars(char a, char b, char c) {
  if (!growFor(3)) return false;
  m_str[m_length++] = a;
  m_str[m_length++] = b;
  m_str[m_length++] = c;
  m_str[m_length] = 0;
  return true;
}

bool StringBuffer::appendCharN(char c, uint32_t n) {
  if (n == 0 || n > kMaxCharRun) return true;
  if (!growFor(n)) return false;
  std::memset(m_str + m_length, c, n);
  m_length += n;
  m_str[m_length] = 0;
  return true;
}

bool StringBuffer::append2(const char* a, const char* b) {
  return append(a) && append(b);
}

bool StringBuffer::append3(const char* a, const char* b, const char* c) {
  return append(a) && append(b) && append(c);
}

bool StringBuffer::appendSb(const StringBuffer& other) {
  if (&other == this || !other.isValidObject()) return false;
  return appendN(other.m_str, other.m_length);
}

bool StringBuffer::appendSbExact(const StringBuffer& other) {
  if (&other == this || !other.isValidObject()) return false;
  return appendWithStep(other.m_str, other.m_length, 0);
}

bool StringBuffer::appendDataBuffer(const DataBuffer& db) {
  return appendN(db.getData(), db.getSize());
}

bool StringBuffer::appendCrLf() {
  return append2Chars('\r', '\n');
}

bool StringBuffer::appendInt(int32_t v) {
  char buf[16];
  intToDecimal(v, buf);
  return append(buf);
}

bool StringBuffer::appendUint32(uint32_t v) {
  char buf[16];
  uintToDecimal(v, buf);
  return append(buf);
}

bool StringBuffer::appendInt64(int64_t v) {
  uint32_t lo, hi;
  splitInt64(v, lo, hi);
  return appendInt64Decimal(lo, hi, *this);
}

bool StringBuffer::appendHex(uint32_t v, bool lowercase, int size) {
  char buf[16];
  switch (size) {
    case 8:
      lowercase ? hex8Lower(v, buf) : hex8Upper(v, buf);
      break;
    case 4:
      lowercase ? hex4Lower(static_cast<uint16_t>(v), buf)
                : hex4Upper(static_cast<uint16_t>(v), buf);
      break;
    case 2:
      lowercase ? hex2Lower(static_cast<unsigned char>(v), buf)
                : hex2Upper(static_cast<unsigned char>(v), buf);
      break;
    default:
      lowercase ? uintToHexLower(v, buf) : uintToHexUpper(v, buf);
      break;
  }
  return append(buf);
}

bool StringBuffer::appendNameEqualsInt(const char* name, int32_t v) {
  return append(name) && appendChar('=') && appendInt(v);
}

bool StringBuffer::appendNameEqualsQuoted(const char* name, const char* value) {
  if (!append(name) || !append2Chars('=', '"')) return false;
  for (const char* p = value ? value : ""; *p;) {
    const char* q = std::strchr(p, '"');
    uint32_t n = q ? static_cast<uint32_t>(q - p) : strLenSafe(p);
    if (!appendN(p, n)) return false;
    if (!q) break;
    if (!append2Chars('\\', '"')) return false;
    p = q + 1;
  }
  return appendChar('"');
}

uint32_t StringBuffer::appendDigits(const char* s) {
  if (!s) return 0;
  uint32_t n = 0;
  while (s[n] >= '0' && s[n] <= '9') ++n;
  return appendN(s, n) ? n : 0;
}

uint32_t StringBuffer::appendWord(const char* s) {
  if (!s) return 0;
  uint32_t n = static_cast<uint32_t>(std::strcspn(s, " \t\r\n"));
  return appendN(s, n) ? n : 0;
}

bool StringBuffer::prepend(const char* s) {
  if (!s || !*s) return true;
  if (m_length == 0) return append(s);
  uint32_t n = strLenSafe(s);
  if (s >= m_str && s <= m_str + m_length) {
    StringBuffer copy;
    copy.setSecure(m_secure);
    return copy.appendN(s, n) && prepend(copy.getString());
  }
  if (!growFor(n)) return false;
  std::memmove(m_str + n, m_str, m_length + 1);
  std::memcpy(m_str, s, n);
  m_length += n;
  return true;
}

bool StringBuffer::insertSbAt(const StringBuffer& other, uint32_t index) {
  if (other.m_length == 0) return true;
  if (&other == this) {
    StringBuffer copy;
    copy.setSecure(m_secure);
    return copy.appendSb(other) && insertSbAt(copy, index);
  }
  if (index >= m_length) return appendN(other.m_str, other.m_length);
  uint32_t n = other.m_length;
  if (!growFor(n)) return false;
  std::memmove(m_str + index + n, m_str + index, m_length - index + 1);
  std::memcpy(m_str + index, other.m_str, n);
  m_length += n;
  return true;
}

bool StringBuffer::padToEvenWithZero() {
  return (m_length & 1) ? prepend("0") : true;
}

// ---------------------------------------------------------------- setting and moving

bool StringBuffer::setString(const char* s) {
  if (!s || !*s) {
    clearKeepMemory();
    return true;
  }
  if (s >= m_str && s <= m_str + m_length) {
    StringBuffer copy;
    copy.setSecure(m_secure);
    if (!copy.append(s)) return false;
    clearKeepMemory();
    return appendN(copy.m_str, copy.m_length);
  }
  clearKeepMemory();
  return append(s);
}

bool StringBuffer::setSb(const StringBuffer& other) {
  if (&other == this) return true;
  clearKeepMemory();
  return appendN(other.m_str, other.m_length);
}

void StringBuffer::moveFrom(StringBuffer& other) {
  if (&other == this) return;
  clear();
  m_length = other.m_length;
  m_growStep = other.m_growStep;
  if (other.m_heap) {
    m_heap = other.m_heap;
    m_capacity = other.m_capacity;
    m_str = m_heap;
  } else {
    std::memcpy(m_inline, other.m_inline, other.m_length + 1);
    m_str = m_inline;
    if (other.m_secure) secureZero(other.m_inline, sizeof(other.m_inline));
  }
  other.m_heap = nullptr;
  other.m_capacity = 0;
  other.resetToInline();
}

bool StringBuffer::takeFromDb(DataBuffer& db) {
  clear();
  if (!db.ensureOneNulTerminator()) return false;
  uint32_t size = db.getSize();
  if (size <= 1) return true;
  // Secret bytes stay secret in their new home.
  if (db.isSecure()) m_secure = true;
  if (db.isBorrowed()) {
    // Memory the DataBuffer only refers to is copied, never adopted.
    if (!appendN(db.getData(), size - 1)) return false;
    db.clear();
    return true;
  }
  m_capacity = db.getAllocatedSize();
  m_heap = reinterpret_cast<char*>(db.getData());
  m_str = m_heap;
  m_length = size - 1;
  db.forgetData();
  return true;
}

char* StringBuffer::detachStringWithCapacity(uint32_t* outLen, uint32_t* outCapacity) {
  char* result;
  uint32_t cap;
  if (m_heap) {
    result = m_heap;
    cap = m_capacity;
    m_heap = nullptr;
    m_capacity = 0;
  } else {
    cap = m_length + 1;
    result = static_cast<char*>(allocBytes(cap));
    if (!result) return nullptr;
    std::memcpy(result, m_inline, cap);
    if (m_secure) secureZero(m_inline, sizeof(m_inline));
  }
  if (outLen) *outLen = m_length;
  if (outCapacity) *outCapacity = cap;
  resetToInline();
  return result;
}

char* StringBuffer::detachString(uint32_t* outLen) {
  return detachStringWithCapacity(outLen, nullptr);
}

char* StringBuffer::dupString() const {
  return strDupSafe(m_str);
}

char* StringBuffer::copyToNewString(uint32_t* outLen) const {
  char* p = static_cast<char*>(allocBytes(m_length + 1));
  if (!p) return nullptr;
  std::memcpy(p, m_str, m_length);
  p[m_length] = 0;
  if (outLen) *outLen = m_length;
  return p;
}

// ---------------------------------------------------------------- clearing

void StringBuffer::clearHeld() {
  if (m_secure) secureZero(m_inline, sizeof(m_inline));
  releaseHeap();
  resetToInline();
}

void StringBuffer::clearKeepMemory() {
  if (m_heap) m_heap[0] = 0;
  m_inline[0] = 0;
  m_length = 0;
  m_growStep = kDefaultStep;
}

void StringBuffer::secureClear() {
  secureZero(m_str, m_length);
  if (m_heap) secureZero(m_heap, m_capacity);
  secureZero(m_inline, sizeof(m_inline));
  releaseHeap();
  resetToInline();
}

}  // namespace varnok
