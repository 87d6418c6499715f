/*
 * Keeps a growable run of bytes with a 32-bit size, either in a heap block it owns or as a view of
 * memory lent by someone else. Appends and in-place edits first go through makeOwned or a growth
 * routine, which turn a view into an owned copy, so lent memory is read but not written. Growth
 * ends in reallocExact, and releaseBlock is where an owned block is freed, after a wipe if the
 * buffer is marked secure. Pointers into the block therefore last only until the next call that
 * grows, copies or releases it. Readers take an index from the caller and advance it on success.
 */
#include "core/data_buffer.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <random>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "platform/memory_advice.h"

namespace varnok {

namespace {

// Sizes and capacities are 32-bit, so sums are formed in 64 bits and checked against this before
// being narrowed; a sum that wrapped would pass a capacity test and let a copy run past the block.
constexpr uint64_t kMaxSize = 0xFFFFFFFFu;

inline bool fits32(uint64_t v) {
  return v <= kMaxSize;
}

// Fills a block with bytes from the operating system's random source.
void fillRandom(unsigned char* p, uint32_t n) {
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from where it stopped. Another error ends it, and std::random_device fills what is
  // left.
  while (n) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    p += got;
    n -= static_cast<uint32_t>(got);
  }
  if (n) {
    std::random_device rd;
    for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rd());
  }
}

// Capacity for byte-by-byte appends, growing in steps with the size: 60 bytes get 124, 64 get 320,
// 1024 get 11024. At least 64 bytes are added, so a run of single appends seldom reallocates.
uint32_t singleByteCapacity(uint32_t size) {
  if (size < 64) return size + 64;
  if (size < 256) return size + 256;
  if (size < 1024) return size + 1024;
  return size + 10000;
}

}  // namespace

const unsigned char* findBytesIn(const unsigned char* hay, uint32_t hayLen,
                                 const unsigned char* needle, uint32_t needleLen) {
  // An empty needle counts as not found, whereas memmem by itself would report a match at the
  // start.
  if (!hay || !needle || needleLen == 0 || needleLen > hayLen) return nullptr;
  return static_cast<const unsigned char*>(memmem(hay, hayLen, needle, needleLen));
}

DataBuffer::~DataBuffer() {
  if (m_canary != kCanary) doNothing();
  releaseBlock();
  clearStamp(m_canary);
}

// The caller owns the returned object; null means memory ran out.
DataBuffer* DataBuffer::createNewObject() {
  return new (std::nothrow) DataBuffer();
}

// ---------------------------------------------------------------- storage

void DataBuffer::releaseBlock() {
  if (m_data && !m_borrowed) {
    // The wipe covers the whole capacity, not just m_size, because bytes of earlier, longer
    // content may still lie beyond the current end. m_secure itself stays set, so the next block
    // is treated the same way.
    if (m_secure) secureZero(m_data, m_capacity);
    freeBytes(m_data);
  }
  m_data = nullptr;
  m_size = 0;
  m_capacity = 0;
  m_borrowed = false;
}

// Methods that test this give up without touching the block when the stamp no longer matches.
bool DataBuffer::canaryOk() const {
  if (m_canary == kCanary) return true;
  doNothing();
  return false;
}

// Sets the capacity to exactly n, larger or smaller, and cuts the content to n bytes if it was
// longer. On success the block is owned; on failure the old block and its content stay as they
// were. n of 0 is refused, so callers that may have a zero size must handle it themselves.
bool DataBuffer::reallocExact(uint32_t n) {
  if (!canaryOk()) return false;
  if (n == 0) return false;
  if (m_data && !m_borrowed && !m_secure) {
    // An owned block is resized by the allocator, which remaps a large one
    // instead of copying it and touching fresh pages; a secret block takes
    // the copy below so that the old one is wiped.
    unsigned char* grown = static_cast<unsigned char*>(reallocBytes(m_data, n));
    if (!grown) return false;
    m_data = grown;
    if (m_size > n) m_size = n;
    m_capacity = n;
    return true;
  }
  unsigned char* block = static_cast<unsigned char*>(allocBytes(n));
  if (!block) return false;
  uint32_t keep = m_size < n ? m_size : n;
  // With nothing to keep, m_data may be null, which memcpy must not be given even for zero bytes.
  if (keep) std::memcpy(block, m_data, keep);
  // The old block is the source of the copy, so it can go only now; releaseBlock also resets the
  // size, which is why keep was saved beforehand.
  releaseBlock();
  m_data = block;
  m_size = keep;
  m_capacity = n;
  return true;
}

// Copies a borrowed view into an owned block of the same capacity; an owned or empty buffer
// returns at once. Call it before writing through m_data. A view of zero bytes has capacity 0,
// which reallocExact refuses, hence the minimum of 1.
bool DataBuffer::makeOwned() {
  if (!m_borrowed || !m_data) return true;
  return reallocExact(m_capacity ? m_capacity : 1);
}

// Makes room for n more bytes plus slack that rises with the current size, so repeated appends
// don't reallocate each time. Adding 100 bytes to 10 gives a capacity of 20010; adding 100 to
// 60000 uses the 50000 tier and gives 110000; adding 30000 to 10 gets no slack. Growth starts from
// m_size, so callers come here only when m_size + n exceeds the capacity.
bool DataBuffer::growBy(uint32_t n) {
  struct Tier {
    uint32_t limit, extra;
  };
  // Ordered from large to small because the first match wins. A tier applies only when n is below
  // its limit, and its extra equals that limit, so the extra chosen always covers n.
  static constexpr Tier kTiers[] = {{12000000, 12000000}, {8000000, 8000000}, {4000000, 4000000},
                                    {3000000, 3000000},   {2000000, 2000000}, {1000000, 1000000},
                                    {100000, 100000},     {50000, 50000}};
  uint32_t extra = n;
  bool chosen = false;
  for (const Tier& t : kTiers) {
    if (n < t.limit && m_size >= t.limit) {
      extra = t.extra;
      chosen = true;
      break;
    }
  }
  if (!chosen && n < 20000) extra = 20000;
  if (!fits32(static_cast<uint64_t>(m_size) + n)) return false;
  // Near the 4 GiB limit the extra shrinks to what still fits.
  if (!fits32(static_cast<uint64_t>(m_size) + extra)) extra = n;
  if (reallocExact(m_size + extra)) return true;
  // When memory is too short for the generous size, a second attempt asks for just n and 400
  // bytes, provided that is less than what already failed.
  if (static_cast<uint64_t>(n) + 400 < extra && fits32(static_cast<uint64_t>(m_size) + n + 400))
    return reallocExact(m_size + n + 400);
  return false;
}

// Prepares for many appends by at least doubling the capacity, with a floor of 4096. With capacity
// 5000, size 4900 and n 200, the need is 5100 and the new capacity 10000. When the room is already
// there, it only makes sure the block is owned.
bool DataBuffer::reserveMore(uint32_t n) {
  if (!canaryOk()) return false;
  const uint64_t need = static_cast<uint64_t>(m_size) + n;
  if (!fits32(need)) return false;
  if (need <= m_capacity) return makeOwned();
  uint64_t cap = static_cast<uint64_t>(m_capacity) * 2;
  if (cap < need) cap = need;
  if (cap < 4096) cap = 4096;
  // Doubling can pass the 32-bit limit even though the need fits, so the capacity is capped there.
  if (!fits32(cap)) cap = kMaxSize;
  // reallocExact resizes an owned block in place and copies (and wipes) a secure one.
  if (!reallocExact(static_cast<uint32_t>(cap))) return false;
  // The appends fill what was added; the advice covers the whole block so
  // that the next growth can still remap it in place.
  platform::adviseGrowingBlock(m_data, m_capacity);
  return true;
}

// Room for one or two bytes. The test for enough room in an owned block comes first because it is
// the usual case when bytes are appended one at a time.
bool DataBuffer::growForSingle(uint32_t extra) {
  uint64_t need = static_cast<uint64_t>(m_size) + extra;
  if (need <= m_capacity && !m_borrowed) return true;
  if (need <= m_capacity) return makeOwned();
  if (!fits32(need)) return false;
  uint64_t cap = singleByteCapacity(m_size);
  if (!fits32(cap)) cap = kMaxSize;
  return reallocExact(static_cast<uint32_t>(cap));
}

// An owned block is kept for reuse, with its capacity; a borrowed one is let go, so that the next
// append doesn't first copy the lender's bytes.
void DataBuffer::clear() {
  m_size = 0;
  if (m_borrowed) {
    m_data = nullptr;
    m_capacity = 0;
    m_borrowed = false;
  }
}

// Borrowed memory belongs to the lender and is never written; only owned
// blocks are wiped.
void DataBuffer::secureClear() {
  if (m_data && m_size && !m_borrowed) secureZero(m_data, m_size);
  m_size = 0;
}

// Wipes the full capacity even when the buffer isn't marked secure, which releaseBlock alone would
// not do.
void DataBuffer::secureClearWithDeallocate() {
  if (m_data && !m_borrowed) secureZero(m_data, m_capacity);
  releaseBlock();
}

void DataBuffer::releaseHeld() {
  if (!canaryOk()) return;
  releaseBlock();
}

// Guarantees an owned block of at least n bytes with the content kept and the size unchanged.
// Growth is exact, without slack.
bool DataBuffer::ensureBuffer(uint32_t n) {
  if (n <= m_capacity) return makeOwned();
  return reallocExact(n);
}

// Gives back slack: size 10 with capacity 1000 shrinks to 14. A borrowed view is left alone, since
// copying it would use more memory, not less.
bool DataBuffer::shrinkToSizePlus4() {
  uint64_t want = static_cast<uint64_t>(m_size) + 4;
  if (m_capacity <= want || m_borrowed) return true;
  return reallocExact(static_cast<uint32_t>(want));
}

// Returns the end of the content, with room for n bytes and one more, for the caller to write into
// directly. The size doesn't change: report the bytes written with addToSize, before any other
// call that may move the block.
unsigned char* DataBuffer::getAppendPtr(uint32_t n) {
  uint64_t want = static_cast<uint64_t>(m_size) + n + 1;
  if (!fits32(want)) return nullptr;
  if (m_capacity < want) {
    if (!reallocExact(static_cast<uint32_t>(want))) return nullptr;
  } else if (!makeOwned()) {
    return nullptr;
  }
  return m_data + m_size;
}

void DataBuffer::addToSize(uint32_t n) {
  uint64_t v = static_cast<uint64_t>(m_size) + n;
  // A count that would pass the capacity is ignored and the size stays as it was.
  if (v <= m_capacity) m_size = static_cast<uint32_t>(v);
}

// Clamped to the capacity. Raising the size exposes whatever bytes the block already holds there;
// nothing is filled in.
void DataBuffer::setSize(uint32_t n) {
  m_size = n < m_capacity ? n : m_capacity;
}

uint32_t DataBuffer::shorten(uint32_t n) {
  m_size = n >= m_size ? 0 : m_size - n;
  return m_size;
}

// Drops the first n bytes. An owned block slides the rest down and keeps its capacity; dropping
// everything is the same as clear.
void DataBuffer::removeHead(uint32_t n) {
  if (n == 0) return;
  if (n >= m_size) {
    clear();
    return;
  }
  if (m_borrowed) {
    // Borrowed memory is never written: the view simply starts later.
    m_data += n;
    m_size -= n;
    // The view's capacity counts from m_data, so it must shrink along with the start. n is below
    // m_size here, so neither count can wrap.
    m_capacity -= n;
    return;
  }
  std::memmove(m_data, m_data + n, m_size - n);
  m_size -= n;
}

// Cuts n bytes out of the middle. A negative offset fails, while a count of 0 or less, or an
// offset at or past the end, succeeds with nothing removed.
bool DataBuffer::removeChunk(int offset, int n) {
  if (offset < 0) return false;
  if (n <= 0) return true;
  uint32_t off = static_cast<uint32_t>(offset);
  uint32_t cnt = static_cast<uint32_t>(n);
  if (off >= m_size) return true;
  // A chunk that reaches the end needs only a smaller size, so a borrowed view isn't copied for
  // it. Offset 4 and count 10 on 8 bytes leave the first 4.
  if (static_cast<uint64_t>(off) + cnt >= m_size) {
    m_size = off;
    return true;
  }
  if (!makeOwned()) return false;
  std::memmove(m_data + off, m_data + off + cnt, m_size - off - cnt);
  m_size -= cnt;
  return true;
}

// n of 0 leaves the whole buffer in place, as does an n at or above the size.
void DataBuffer::keepTail(uint32_t n) {
  if (n == 0 || n >= m_size) return;
  removeHead(m_size - n);
}

// An offset of 0 is a prepend, and one at or past the end is an append, so no gap is ever created.
// Otherwise the tail moves up by n and the new bytes go into the opening.
bool DataBuffer::insertAt(uint32_t offset, const void* p, uint32_t n) {
  if (offset == 0) return prepend(p, n);
  if (offset >= m_size) return append(p, n);
  if (!canaryOk()) return false;
  if (!p || n == 0) return true;
  if (!fits32(static_cast<uint64_t>(m_size) + n)) return false;
  if (static_cast<uint64_t>(m_size) + n > m_capacity) {
    if (!growBy(n)) return false;
  } else if (!makeOwned()) {
    return false;
  }
  std::memmove(m_data + offset + n, m_data + offset, m_size - offset);
  std::memcpy(m_data + offset, p, n);
  m_size += n;
  return true;
}

bool DataBuffer::prepend(const void* p, uint32_t n) {
  if (!canaryOk()) return false;
  if (!p || n == 0) return true;
  uint64_t want = static_cast<uint64_t>(m_size) + n;
  if (!fits32(want)) return false;
  if (want > m_capacity) {
    // Grows to exactly the needed size, so repeated prepends reallocate each time, unlike append
    // with its slack.
    if (!reallocExact(static_cast<uint32_t>(want))) return false;
  } else if (!makeOwned()) {
    return false;
  }
  std::memmove(m_data + n, m_data, m_size);
  std::memcpy(m_data, p, n);
  m_size += n;
  return true;
}

// ---------------------------------------------------------------- ownership

void DataBuffer::borrowData(const void* p, uint32_t n) {
  // The lender must keep the memory alive and in place until this buffer is cleared, released or
  // made owned. The const is cast away only because m_data also serves owned blocks.
  if (!canaryOk()) return;
  releaseBlock();
  if (!p) return;
  m_data = static_cast<unsigned char*>(const_cast<void*>(p));
  m_size = m_capacity = n;
  m_borrowed = true;
}

// The pointer must come from the same allocator as allocBytes, because releaseBlock passes it to
// freeBytes and reallocExact may resize it. The size is clamped so that it doesn't exceed the
// capacity.
void DataBuffer::takeOwnershipSizeCap(void* p, uint32_t size, uint32_t capacity) {
  if (!canaryOk()) return;
  releaseBlock();
  if (!p) return;
  m_data = static_cast<unsigned char*>(p);
  m_capacity = capacity;
  m_size = size < capacity ? size : capacity;
}

// Moves the block without copying bytes and leaves the other buffer empty. A borrowed view is
// passed on as a view, so its lender's duty now lasts as long as this buffer uses it. An empty
// source only clears this one, which keeps its own block.
void DataBuffer::takeData(DataBuffer& other) {
  if (&other == this) return;
  if (!canaryOk() || !other.canaryOk()) return;
  if (other.m_size == 0) {
    clear();
    return;
  }
  releaseBlock();
  m_data = other.m_data;
  m_size = other.m_size;
  m_capacity = other.m_capacity;
  m_borrowed = other.m_borrowed;
  // The mark is only ever added: taking ordinary data doesn't make a secure buffer ordinary.
  if (other.m_secure) m_secure = true;
  other.forgetData();
}

// This buffer gets the other's content, and the other gets this one's old block with size 0, as
// spare capacity to refill. The old content is thus not handed over as data, and an old borrowed
// view is simply dropped.
void DataBuffer::exchangeData(DataBuffer& other) {
  if (&other == this) return;
  if (!canaryOk() || !other.canaryOk()) return;
  unsigned char* myData = m_data;
  uint32_t myCap = m_capacity;
  bool myBorrowed = m_borrowed;
  m_data = other.m_data;
  m_size = other.m_size;
  m_capacity = other.m_capacity;
  m_borrowed = other.m_borrowed;
  other.forgetData();
  if (!myBorrowed && myData) {
    other.m_data = myData;
    other.m_capacity = myCap;
  }
}

// Hands the block to the caller, who must free it with the matching allocator. Read the size
// first, since it is reset here. Null means either an empty buffer or a failed copy of a borrowed
// view.
unsigned char* DataBuffer::releaseData() {
  if (!canaryOk()) return nullptr;
  if (m_borrowed && !makeOwned()) return nullptr;  // the caller must get its own block
  unsigned char* p = m_data;
  forgetData();
  return p;
}

// Drops the fields without freeing anything; use it only once the block has another owner,
// otherwise the block leaks.
void DataBuffer::forgetData() {
  m_data = nullptr;
  m_size = 0;
  m_capacity = 0;
  m_borrowed = false;
}

// Takes over the string's storage instead of copying it. If the string yields no pointer, the call
// fails and this buffer keeps its content. A secure string makes this buffer secure too.
bool DataBuffer::takeString(StringBuffer& sb) {
  if (!canaryOk()) return false;
  bool secret = sb.isSecure();
  uint32_t len = 0, cap = 0;
  char* p = sb.detachStringWithCapacity(&len, &cap);
  if (!p) return false;
  releaseBlock();
  m_data = reinterpret_cast<unsigned char*>(p);
  m_size = len;
  m_capacity = cap;
  if (secret) m_secure = true;
  return true;
}

bool DataBuffer::copyFrom(const DataBuffer& other) {
  if (&other == this) return true;
  if (!canaryOk()) return false;
  // The old content goes before the new block is allocated, so a failed allocation leaves this
  // buffer empty rather than unchanged.
  releaseBlock();
  if (!other.m_data || other.m_capacity == 0) return true;
  // The copy has the source's full capacity, and is always owned, even when the source is a view.
  unsigned char* block = static_cast<unsigned char*>(allocBytes(other.m_capacity));
  if (!block) return false;
  if (other.m_size) std::memcpy(block, other.m_data, other.m_size);
  m_data = block;
  m_size = other.m_size;
  m_capacity = other.m_capacity;
  return true;
}

// ---------------------------------------------------------------- appending

bool DataBuffer::append(const void* p, uint32_t n) {
  if (!canaryOk()) return false;
  if (!p || n == 0) return true;
  uint64_t need = static_cast<uint64_t>(m_size) + n;
  if (!fits32(need)) return false;
  // The source may lie inside this buffer, which growth frees.
  const unsigned char* src = static_cast<const unsigned char*>(p);
  bool inside = m_data && src >= m_data && src < m_data + m_capacity;
  size_t offset = inside ? static_cast<size_t>(src - m_data) : 0;
  if (need > m_capacity) {
    if (!growBy(n)) return false;
  } else if (!makeOwned()) {
    return false;
  }
  // Growth or makeOwned may have replaced the block, so the source is found again by its offset.
  // This lets a buffer be appended to itself.
  if (inside) src = m_data + offset;
  std::memmove(m_data + m_size, src, n);
  m_size += n;
  return true;
}

bool DataBuffer::appendChar(unsigned char c) {
  if (!canaryOk()) return false;
  if (!growForSingle(1)) return false;
  m_data[m_size++] = c;
  return true;
}

bool DataBuffer::appendTwoBytes(unsigned char a, unsigned char b) {
  if (!canaryOk()) return false;
  if (!growForSingle(2)) return false;
  m_data[m_size++] = a;
  m_data[m_size++] = b;
  return true;
}

// Grows with 10000 bytes of slack, or to the exact need when the slack would pass the 32-bit
// limit.
bool DataBuffer::appendCharN(unsigned char c, uint32_t n) {
  if (!canaryOk()) return false;
  if (n == 0) return true;
  uint64_t need = static_cast<uint64_t>(m_size) + n;
  if (!fits32(need)) return false;
  if (need > m_capacity) {
    uint64_t cap = need + 10000;
    if (!fits32(cap)) cap = need;
    if (!reallocExact(static_cast<uint32_t>(cap))) return false;
  } else if (!makeOwned()) {
    return false;
  }
  std::memset(m_data + m_size, c, n);
  m_size += n;
  return true;
}

bool DataBuffer::appendMaybeReversed(const void* p, uint32_t n, bool reverse) {
  uint32_t start = m_size;
  if (!append(p, n)) return false;
  // The reversal works on the appended copy, from the size noted before the append, so the
  // caller's bytes keep their order.
  if (reverse) varnok::reverseBytes(m_data + start, n);
  return true;
}

// Appends the runs between NULs, each in one call: the bytes a, 0, 0, b, c lead to two appends,
// "a" and "bc". If a later one fails, the earlier runs remain.
bool DataBuffer::appendNonNul(const void* p, uint32_t n) {
  if (!canaryOk()) return false;
  if (!p || n == 0) return true;
  const unsigned char* s = static_cast<const unsigned char*>(p);
  uint32_t i = 0;
  while (i < n) {
    while (i < n && s[i] == 0) ++i;
    uint32_t j = i;
    while (j < n && s[j] != 0) ++j;
    if (j > i && !append(s + i, j - i)) return false;
    i = j;
  }
  return true;
}

bool DataBuffer::appendSb(const StringBuffer& sb) {
  return append(sb.getString(), sb.length());
}

bool DataBuffer::appendStr(const char* s) {
  return append(s, strLenSafe(s));
}

bool DataBuffer::appendDb(const DataBuffer& other) {
  return append(other.m_data, other.m_size);
}

// Clips at the end of the source: offset 8 and count 5 on 10 bytes append 2. appendRangeExact
// fails for the same request and appends nothing.
bool DataBuffer::appendRange(const DataBuffer& other, uint32_t offset, uint32_t n) {
  if (offset >= other.m_size) return false;
  uint32_t avail = other.m_size - offset;
  return append(other.m_data + offset, n < avail ? n : avail);
}

bool DataBuffer::appendRangeExact(const DataBuffer& other, uint32_t offset, uint32_t n) {
  if (static_cast<uint64_t>(offset) + n > other.m_size) return false;
  if (n == 0) return true;
  return append(other.m_data + offset, n);
}

bool DataBuffer::appendUint16Le(uint16_t v) {
  unsigned char b[2];
  writeUint16(true, v, b);
  return append(b, 2);
}

bool DataBuffer::appendUint16Be(uint16_t v) {
  unsigned char b[2];
  writeUint16(false, v, b);
  return append(b, 2);
}

bool DataBuffer::appendUint32Le(uint32_t v) {
  unsigned char b[4];
  writeUint32(true, v, b);
  return append(b, 4);
}

bool DataBuffer::appendUint32Be(uint32_t v) {
  unsigned char b[4];
  writeUint32(false, v, b);
  return append(b, 4);
}

bool DataBuffer::appendUint64Le(uint64_t v) {
  unsigned char b[8];
  writeUint64(true, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), b);
  return append(b, 8);
}

bool DataBuffer::appendUint64Be(uint64_t v) {
  unsigned char b[8];
  writeUint64(false, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), b);
  return append(b, 8);
}

// A null pointer counts as empty text, so just the two-byte terminator is added. Units are copied
// in the machine's byte order.
bool DataBuffer::appendUtf16z(const uint16_t* p) {
  size_t n = 0;
  if (p)
    while (p[n]) ++n;
  // The text and its terminator must fit a 32-bit size.
  if (n > (kMaxSize - 2) / 2) return false;
  static const uint16_t kZero = 0;
  if (n && !append(p, static_cast<uint32_t>(n * 2))) return false;
  return append(&kZero, 2);
}

// Leaves exactly one NUL at the end: "ab" gets one added, and "ab" with three NULs goes from size
// 5 to 3. A buffer of NULs alone stops at one byte.
bool DataBuffer::ensureOneNulTerminator() {
  if (m_size == 0 || m_data[m_size - 1] != 0) return appendChar(0);
  while (m_size >= 2 && m_data[m_size - 2] == 0) --m_size;
  return true;
}

// ---------------------------------------------------------------- reading

bool DataBuffer::readByte(uint32_t& index, unsigned char& out) const {
  if (index >= m_size) return false;
  out = m_data[index++];
  return true;
}

bool DataBuffer::expectByte(uint32_t& index, unsigned char value) const {
  if (index >= m_size || m_data[index] != value) return false;
  ++index;
  return true;
}

// Like the readers after it, checks the sum in 64 bits, so an index near the 32-bit limit can't
// wrap and pass. On failure neither index nor out changes, so the caller can try another reading
// from the same place.
bool DataBuffer::parseUint16(uint32_t& index, bool littleEndian, uint16_t& out) const {
  if (static_cast<uint64_t>(index) + 2 > m_size) return false;
  out = readUint16(littleEndian, m_data + index);
  index += 2;
  return true;
}

bool DataBuffer::parseUint32(uint32_t& index, bool littleEndian, uint32_t& out) const {
  if (static_cast<uint64_t>(index) + 4 > m_size) return false;
  out = readUint32(littleEndian, m_data + index);
  index += 4;
  return true;
}

bool DataBuffer::parseUint64(uint32_t& index, bool littleEndian, uint32_t& low,
                             uint32_t& high) const {
  if (static_cast<uint64_t>(index) + 8 > m_size) return false;
  uint64_t v = readUint64(littleEndian, m_data + index);
  low = static_cast<uint32_t>(v);
  high = static_cast<uint32_t>(v >> 32);
  index += 8;
  return true;
}

// The index moves only after the append succeeds; the bytes are added to what out already holds.
bool DataBuffer::readSb(uint32_t& index, uint32_t n, StringBuffer& out) const {
  if (static_cast<uint64_t>(index) + n > m_size) return false;
  if (!out.appendN(m_data + index, n)) return false;
  index += n;
  return true;
}

bool DataBuffer::readDb(uint32_t& index, uint32_t n, DataBuffer& out) const {
  if (static_cast<uint64_t>(index) + n > m_size) return false;
  if (n && !out.append(m_data + index, n)) return false;
  index += n;
  return true;
}

bool DataBuffer::readBytesAt(bool inOrder, uint32_t offset, uint32_t n, unsigned char* dst) const {
  // A single call copies at most 40 bytes; dst must have room for n.
  if (!dst || n > 40 || static_cast<uint64_t>(offset) + n > m_size) return false;
  if (n == 0) return true;
  std::memcpy(dst, m_data + offset, n);
  if (!inOrder) varnok::reverseBytes(dst, n);
  return true;
}

// ---------------------------------------------------------------- access and search

uint32_t DataBuffer::bytesAvailableAt(uint32_t offset, uint32_t limit) const {
  if (offset >= m_size) return 0;
  uint32_t n = m_size - offset;
  return n < limit ? n : limit;
}

bool DataBuffer::equals(const DataBuffer& other) const {
  return equalsBytes(other.m_data, other.m_size);
}

// Zero lengths are equal whatever the pointers are, and that is settled before memcmp could see a
// null one.
bool DataBuffer::equalsBytes(const void* p, uint32_t n) const {
  if (n != m_size) return false;
  if (n == 0) return true;
  return p && std::memcmp(m_data, p, n) == 0;
}

bool DataBuffer::beginsWith(const void* p, uint32_t n) const {
  if (!p || n > m_size) return false;
  return n == 0 || std::memcmp(m_data, p, n) == 0;
}

bool DataBuffer::endsWithStr(const char* s) const {
  uint32_t n = strLenSafe(s);
  if (n > m_size) return false;
  return n == 0 || std::memcmp(m_data + m_size - n, s, n) == 0;
}

bool DataBuffer::containsChar(unsigned char c) const {
  return m_size && std::memchr(m_data, c, m_size) != nullptr;
}

// A limit of 0 means the whole buffer. The match must lie entirely within the first limit bytes,
// so one that straddles the limit isn't found.
bool DataBuffer::containsSubstring(const char* s, uint32_t limit) const {
  if (!canaryOk()) return false;
  uint32_t n = (limit == 0 || limit > m_size) ? m_size : limit;
  return findBytesIn(m_data, n, reinterpret_cast<const unsigned char*>(s), strLenSafe(s)) !=
         nullptr;
}

const unsigned char* DataBuffer::findBytes(const void* p, uint32_t n) const {
  return findBytesIn(m_data, m_size, static_cast<const unsigned char*>(p), n);
}

// The index 0 is returned both for a match at the start and for no match; only found tells them
// apart.
uint32_t DataBuffer::indexOfBytes(const void* p, uint32_t n, bool& found) const {
  const unsigned char* q = findBytes(p, n);
  found = q != nullptr;
  return q ? static_cast<uint32_t>(q - m_data) : 0;
}

const unsigned char* DataBuffer::findStrFrom(const char* s, uint32_t from) const {
  if (from >= m_size) return nullptr;
  return findBytesIn(m_data + from, m_size - from, reinterpret_cast<const unsigned char*>(s),
                     strLenSafe(s));
}

bool DataBuffer::is7bit(uint32_t limit) const {
  if (!canaryOk()) return false;
  uint32_t n = (limit == 0 || limit > m_size) ? m_size : limit;
  for (uint32_t i = 0; i < n; ++i)
    if (m_data[i] >= 0x80) return false;
  return true;
}

// A line end counts only as the pair CR LF. "a\r\nb" gives false, while a CR as the last byte or
// an LF as the first gives true.
bool DataBuffer::hasBareLineEnd() const {
  for (uint32_t i = 0; i < m_size; ++i) {
    if (m_data[i] == '\r' && (i + 1 >= m_size || m_data[i + 1] != '\n')) return true;
    if (m_data[i] == '\n' && (i == 0 || m_data[i - 1] != '\r')) return true;
  }
  return false;
}

// Whole units of ASCII, the first not NUL, so that single bytes with NULs
// among them stay data.
bool DataBuffer::looksLikeUtf16LeAscii() const {
  // Bytes 41 00 42 00 pass; 41 42 fails because the second byte isn't 0. Only the first unit is
  // tested for NUL, so text with a terminator still passes.
  if (m_size == 0 || (m_size & 1) || m_data[0] == 0) return false;
  for (uint32_t i = 0; i < m_size; i += 2)
    if (m_data[i] >= 0x80 || m_data[i + 1] != 0) return false;
  return true;
}

// ---------------------------------------------------------------- transformations

uint32_t DataBuffer::replaceChar(unsigned char a, unsigned char b) {
  // Looking for the byte first spares a borrowed view the copy when there is nothing to replace. A
  // result of 0 can also mean that the copy failed.
  if (!containsChar(a) || !makeOwned()) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < m_size; ++i) {
    if (m_data[i] == a) {
      m_data[i] = b;
      ++count;
    }
  }
  return count;
}

void DataBuffer::reverseBytes() {
  // The qualified name is needed because this method hides the free function of the same name.
  if (m_size > 1 && makeOwned()) varnok::reverseBytes(m_data, m_size);
}

// Swaps each pair in place; with an odd size the last byte stays where it is.
void DataBuffer::byteSwap16() {
  if (m_size < 2 || !makeOwned()) return;
  for (uint32_t i = 0; i + 1 < m_size; i += 2) {
    unsigned char t = m_data[i];
    m_data[i] = m_data[i + 1];
    m_data[i + 1] = t;
  }
}

void DataBuffer::byteSwap32() {
  if (m_size < 2 || !makeOwned()) return;
  for (uint32_t i = 0; i < m_size; i += 4) {
    // A short last group is reversed within itself: 1 2 3 4 5 6 becomes 4 3 2 1 6 5.
    uint32_t n = m_size - i < 4 ? m_size - i : 4;
    varnok::reverseBytes(m_data + i, n);
  }
}

void DataBuffer::keepAsciiOnly() {
  if (m_size == 0 || !makeOwned()) return;
  // The write position never passes the read position, so filtering in place can't overwrite an
  // unread byte. NULs are dropped along with bytes above 127.
  uint32_t w = 0;
  for (uint32_t i = 0; i < m_size; ++i)
    if (m_data[i] >= 1 && m_data[i] <= 127) m_data[w++] = m_data[i];
  m_size = w;
}

// Keeps positions 0, 2, 4 and so on: 41 00 42 00 becomes 41 42, and 5 bytes become 3.
void DataBuffer::keepEvenBytes() {
  if (m_size == 0 || !makeOwned()) return;
  uint32_t w = 0;
  for (uint32_t i = 0; i < m_size; i += 2) m_data[w++] = m_data[i];
  m_size = w;
}

bool DataBuffer::setXor(const DataBuffer& a, const DataBuffer& b) {
  if (a.m_size != b.m_size) return false;
  // clear below would set the size of an operand that is this very buffer to 0, so the result is
  // built in a temporary and moved in. The temporary carries the secure mark so that its block is
  // wiped if it is freed.
  if (&a == this || &b == this) {
    DataBuffer tmp;
    tmp.setSecure(m_secure);
    if (!tmp.setXor(a, b)) return false;
    takeData(tmp);
    return true;
  }
  clear();
  if (a.m_size == 0) return true;
  if (!ensureBuffer(a.m_size)) return false;
  for (uint32_t i = 0; i < a.m_size; ++i) m_data[i] = a.m_data[i] ^ b.m_data[i];
  m_size = a.m_size;
  return true;
}

// Builds the result in a second buffer and swaps it in at the end, so a failed allocation returns
// 0 with this buffer unchanged. Matches are taken left to right without overlap and replacements
// aren't searched again: "aa" to "b" turns "aaa" into "ba", count 1. An m of 0 deletes the
// matches.
uint32_t DataBuffer::replaceAllBytes(const void* find, uint32_t n, const void* repl, uint32_t m) {
  if (!canaryOk()) return 0;
  const unsigned char* f = static_cast<const unsigned char*>(find);
  if (!f || n == 0 || (m && !repl)) return 0;
  const unsigned char* first = findBytesIn(m_data, m_size, f, n);
  if (!first) return 0;
  DataBuffer out;
  out.setSecure(m_secure);
  if (m_size && !out.ensureBuffer(m_size)) return 0;
  uint32_t count = 0;
  uint32_t pos = 0;
  for (const unsigned char* hit = first; hit; hit = findBytesIn(m_data + pos, m_size - pos, f, n)) {
    uint32_t at = static_cast<uint32_t>(hit - m_data);
    if (!out.append(m_data + pos, at - pos) || !out.append(repl, m)) return 0;
    pos = at + n;
    ++count;
  }
  if (!out.append(m_data + pos, m_size - pos)) return 0;
  bool secure = m_secure;
  releaseBlock();
  m_data = out.m_data;
  m_size = out.m_size;
  m_capacity = out.m_capacity;
  // Without this, the destructor of out would free the block that this buffer has just taken.
  out.forgetData();
  m_secure = secure;
  return count;
}

// Compacts whole 16-bit units in place, comparing in the machine's byte order; memcpy is used
// because the block may start at an odd address. An odd last byte isn't a unit and is carried
// along behind the kept ones.
void DataBuffer::removeChar16(uint16_t c) {
  if (m_size < 2 || !makeOwned()) return;
  uint32_t units = m_size / 2, w = 0;
  for (uint32_t i = 0; i < units; ++i) {
    uint16_t u;
    std::memcpy(&u, m_data + 2 * i, 2);
    if (u != c) std::memcpy(m_data + 2 * w++, &u, 2);
  }
  uint32_t odd = m_size & 1;
  if (odd) m_data[2 * w] = m_data[m_size - 1];
  m_size = 2 * w + odd;
}

void DataBuffer::replaceChar16(uint16_t a, uint16_t b) {
  // A unit of 0 is refused on either side, so this call can neither remove nor create a
  // terminator.
  if (a == 0 || b == 0 || m_size < 2 || !makeOwned()) return;
  for (uint32_t i = 0; i + 1 < m_size; i += 2) {
    uint16_t u;
    std::memcpy(&u, m_data + i, 2);
    if (u == a) std::memcpy(m_data + i, &b, 2);
  }
}

bool DataBuffer::truncateAtChar16(uint16_t c) {
  for (uint32_t i = 0; i + 1 < m_size; i += 2) {
    uint16_t u;
    std::memcpy(&u, m_data + i, 2);
    if (u == c) {
      if (!makeOwned()) return false;
      // The unit found is turned into the terminator and stays counted: a match at offset 4 leaves
      // size 6. A result of false means no match or a failed copy.
      m_data[i] = m_data[i + 1] = 0;
      m_size = i + 2;
      return true;
    }
  }
  return false;
}

bool DataBuffer::truncateAtLastChar16(uint16_t c) {
  // i is the end of the unit being looked at, not its start, so the unsigned counter stops at 0
  // without wrapping. An odd last byte is left out of the search.
  for (uint32_t i = (m_size / 2) * 2; i >= 2; i -= 2) {
    uint16_t u;
    std::memcpy(&u, m_data + i - 2, 2);
    if (u == c) {
      if (!makeOwned()) return false;
      m_data[i - 2] = m_data[i - 1] = 0;
      m_size = i;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- padding

int DataBuffer::appendPadding(int scheme, int blockSize) {
  if (!canaryOk()) return 0;
  // Any block size other than 8 is treated as 16, so p is at most 16 and fits pad. A size of 13
  // gives p = 3, and a size of 16 gives p = 16, a full block of padding.
  uint32_t block = blockSize == 8 ? 8 : 16;
  uint32_t p = block - m_size % block;
  bool aligned = p == block;
  unsigned char pad[16];
  uint32_t n = p;
  // For p = 3, scheme 0 adds 03 03 03, scheme 1 two random bytes and 03, scheme 2 three random
  // bytes, 3 zeros and 4 spaces. Schemes 0 and 1 pad even an aligned size, since removePadding
  // always expects a length in the last byte; the others add nothing then.
  switch (scheme) {
    case 0:
      std::memset(pad, static_cast<int>(p), p);
      break;
    case 1:
      fillRandom(pad, p - 1);
      pad[p - 1] = static_cast<unsigned char>(p);
      break;
    case 2:
      if (aligned) return 0;
      fillRandom(pad, p);
      break;
    case 3:
    case 4:
      if (aligned) return 0;
      std::memset(pad, scheme == 3 ? 0 : ' ', p);
      break;
    default:
      return 0;
  }
  bool ok = append(pad, n);
  secureZero(pad, sizeof(pad));
  // The result is the number of bytes added, so 0 covers an aligned size, an unknown scheme and a
  // failed append alike.
  return ok ? static_cast<int>(n) : 0;
}

bool DataBuffer::removePadding(int scheme, int blockSize, bool strict) {
  if (!canaryOk()) return false;
  // Other schemes record no length, so there is nothing to go by; the data stays whole and the
  // call succeeds.
  if (scheme != 0 && scheme != 1) return true;
  uint32_t block = blockSize == 8 ? 8 : 16;
  if (m_size == 0) return !strict;
  uint32_t v = m_data[m_size - 1];
  if (strict) {
    if (scheme == 0) {
      // The whole last block is looked at, with masks in place of branches,
      // so the time tells neither the padding length nor which byte differed.
      const uint32_t span = m_size < block ? m_size : block;
      // Each term is 1 when its subtraction wraps below zero: v = 0 trips the first, and v = 17
      // with a block of 16 the second. Both operands are small, so the top bit can't be set in
      // another way.
      uint32_t bad = ((v - 1) >> 31) | ((block - v) >> 31) | ((span - v) >> 31);
      for (uint32_t i = 0; i < span; ++i) {
        const uint32_t inPad = (i - v) >> 31;  // 1 for the last v bytes
        bad |= inPad & ((m_data[m_size - 1 - i] ^ v) != 0);
      }
      if (bad) return false;
    } else if (v == 0 || v > block || v > m_size) {
      return false;
    }
    m_size -= v;
    return true;
  }
  // In the lenient mode, a last byte that can't be a padding length means the data is taken as
  // unpadded: it is left alone and the call still succeeds. The same goes for mismatched bytes
  // under scheme 0.
  if (v == 0 || v > block) return true;
  if (scheme == 0 && v > 1) {
    if (m_size < v) return true;
    for (uint32_t i = m_size - v; i < m_size; ++i)
      if (m_data[i] != v) return true;
  }
  // shorten stops at zero, so under scheme 1 a length above the size empties the buffer instead of
  // wrapping.
  shorten(v);
  return true;
}

// Checks the padding without removing it. The last byte is a count v that doesn't include itself,
// so v + 1 bytes must all equal v: a count of 3 means the data ends in 03 03 03 03. A count of 0
// needs only its own byte.
bool DataBuffer::checkTlsPadding(LogBase& log) const {
  if (m_size == 0) {
    log.logError("size is 0");
    return false;
  }
  if (!m_data) {
    log.logError("data is null");
    return false;
  }
  uint32_t v = m_data[m_size - 1];
  if (m_size < v + 1) {
    log.logError("data buffer not large enough for indicated padding.");
    return false;
  }
  for (uint32_t i = m_size - 1 - v; i < m_size - 1; ++i) {
    if (m_data[i] != v) {
      log.logError("incorrect padding byte value.");
      return false;
    }
  }
  return true;
}

}  // namespace varnok
