#include "text/direct_code_tables.h"

#include <atomic>
#include <new>

#include "core/log_base.h"
#include "text/code_page_tables.h"
#include "text/hash_convert.h"

namespace varnok {

namespace {

// Pages whose conversion does more than the table walk: a reordering pass
// (Mac Arabic), stateful or multi-byte codings of their own, the digit fold
// before Arabic targets.
bool decodesByTableAlone(int cp) {
  return cp >= 100 && cp != 10004 && cp != 50220 && cp != 50221 && cp != 50222 && cp != 50225 &&
         cp != 54936 && cp != 55000;
}

bool encodesByTableAlone(int cp) {
  return decodesByTableAlone(cp) && cp != 1256 && cp != 28596;
}

bool isSurrogate(uint32_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

// A unit the flat table can stand for: no surrogate (the text would not be
// valid) and no U+0000 from a byte other than 0.
bool plainUnit(uint32_t u) {
  return u != 0 && !isSurrogate(u);
}

bool fillSingleByte(const UnicodeLookup& lu, DirectDecodeTable& t) {
  // a byte that stands for several characters needs the engine's walk
  if (!lu.asciiIdentity || lu.sequencesLen) return false;
  for (int b = 0; b < 256; ++b) {
    uint16_t u = b < 0x80 ? static_cast<uint16_t>(b) : lu.units[b];
    if (b >= 0x80 && u && isSurrogate(u)) return false;
    t.single[b] = u;
  }
  uint32_t from = 0x100;
  while (from > 0x80 && t.single[from - 1] == from - 1) --from;
  t.identityFrom = from;
  return true;
}

bool fillMultiByte(const HashConvert& h, DirectDecodeTable& t) {
  if (!h.isAsciiIdentity()) return false;
  t.pairs.reset(new (std::nothrow) uint16_t[128 * 256]);
  if (!t.pairs) return false;
  for (int b = 0; b < 256; ++b) {
    uint16_t u = b < 0x80 ? static_cast<uint16_t>(b) : h.singleByte(static_cast<uint8_t>(b));
    if (b >= 0x80 && u && isSurrogate(u)) return false;
    t.single[b] = u;
  }
  for (uint32_t lead = 0x80; lead < 0x100; ++lead) {
    for (uint32_t next = 0; next < 256; ++next) {
      HashValue v = h.lookup(static_cast<uint16_t>(lead | next << 8));
      uint16_t u = 0;
      if (v.length == 2) {
        u = static_cast<uint16_t>(v.b0 | v.b1 << 8);
        if (!plainUnit(u)) return false;
      }
      t.pairs[(lead - 0x80) * 256 + next] = u;
    }
  }
  return true;
}

std::unique_ptr<DirectDecodeTable> buildDecode(int cp) {
  if (!decodesByTableAlone(cp) || !findCodePageData(cp)) return nullptr;
  LogNull log;
  if (!ensureHashToUnicode(cp, log)) return nullptr;
  std::unique_ptr<DirectDecodeTable> t(new (std::nothrow) DirectDecodeTable);
  if (!t) return nullptr;
  t->codePage = cp;
  t->multiByte = isMultiByteCodePage(cp);
  if (t->multiByte) {
    const HashConvert* h = getHashToUnicode(cp);
    if (!h || !fillMultiByte(*h, *t)) return nullptr;
  } else {
    const UnicodeLookup* lu = getUnicodeLookup(cp);
    if (!lu || !fillSingleByte(*lu, *t)) return nullptr;
  }
  return t;
}

std::unique_ptr<DirectEncodeTable> buildEncode(int cp) {
  if (!encodesByTableAlone(cp) || !findCodePageData(cp)) return nullptr;
  LogNull log;
  if (!ensureHashFromUnicode(cp, log)) return nullptr;
  const HashConvert* h = getHashFromUnicode(cp);
  if (!h || !h->isAsciiIdentity()) return nullptr;
  std::unique_ptr<DirectEncodeTable> t(new (std::nothrow) DirectEncodeTable);
  if (!t) return nullptr;
  t->codePage = cp;
  t->multiByte = isMultiByteCodePage(cp);
  t->codes.reset(new (std::nothrow) uint16_t[65536]);
  if (!t->codes) return nullptr;
  for (uint32_t u = 0; u < 65536; ++u) {
    uint16_t code = 0;
    HashValue v = u < 0x80 ? HashValue{} : h->lookup(static_cast<uint16_t>(u));
    if (u < 0x80) {
      code = static_cast<uint16_t>(u);
    } else if (v.length) {
      // A code with a zero first byte would read as a shorter one.
      if (v.b0 == 0 || isSurrogate(u)) return nullptr;
      code = v.length == 1 ? v.b0 : static_cast<uint16_t>(v.b0 << 8 | v.b1);
      if (v.length == 2 && !t->multiByte) return nullptr;
    }
    t->codes[u] = code;
  }
  return t;
}

// One slot per served page and direction, published once by compare-and-set
// and kept for the process; a page without a table holds the sentinel, so
// that its build is tried once.
constexpr int kMaxPages = 256;

template <class T>
struct Slots {
  std::atomic<T*> slots[kMaxPages];
  T none;
};

template <class T, class Build>
const T* tableFor(Slots<T>& s, int cp, Build build) {
  const int i = servedCodePageIndex(cp);
  if (i < 0 || i >= kMaxPages) return nullptr;
  T* t = s.slots[i].load(std::memory_order_acquire);
  if (!t) {
    std::unique_ptr<T> made = build(cp);
    T* fresh = made ? made.get() : &s.none;
    T* expected = nullptr;
    if (s.slots[i].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      made.release();
      t = fresh;
    } else {
      t = expected;
    }
  }
  return t == &s.none ? nullptr : t;
}

Slots<DirectDecodeTable> g_decode;
Slots<DirectEncodeTable> g_encode;

}  // namespace

const DirectDecodeTable* directDecodeTable(int codePage) {
  return tableFor(g_decode, codePage, buildDecode);
}

const DirectEncodeTable* directEncodeTable(int codePage) {
  return tableFor(g_encode, codePage, buildEncode);
}

}  // namespace varnok
