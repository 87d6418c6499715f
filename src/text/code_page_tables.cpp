/*
 * Builds tables that convert between code pages and Unicode from compact run lists, on first
 * demand, and shares them between threads without a lock. An ensure call finds the page's slot,
 * fills a private table when the slot is empty and publishes it. The matching get call only loads
 * the slot, so it gives null until an ensure call has succeeded. Towards Unicode, multi-byte pages
 * use a hash and single-byte pages a flat table of 256 entries; from Unicode both use a hash.
 */
#include "text/code_page_tables.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "platform/code_pages.h"

namespace varnok {

namespace {

#include "text/tables/code_pages.inc"

constexpr size_t kPageCount = std::size(kCodePages);
constexpr int kSingleByteBuildSlots = 283;

// One slot per code page and direction. Published once by compare-and-set,
// never changed or freed afterwards.
std::atomic<HashConvert*> g_fromUnicode[kPageCount];
std::atomic<HashConvert*> g_toUnicodeHash[kPageCount];
std::atomic<UnicodeLookup*> g_toUnicodeLookup[kPageCount];

// A binary search, so kCodePages has to stay sorted by rising codePage or pages will be missed.
const CodePageData* findData(int codePage) {
  auto it = std::lower_bound(std::begin(kCodePages), std::end(kCodePages), codePage,
                             [](const CodePageData& d, int cp) { return d.codePage < cp; });
  return it != std::end(kCodePages) && it->codePage == codePage ? &*it : nullptr;
}

// The slot index of a code page; pages that share tables use the other's.
int slotIndex(int codePage) {
  const CodePageData* d = findData(codePage);
  if (!d) return -1;
  // Pages with shared tables resolve to one slot and are built once. A page that merely borrows
  // another's data keeps its own slot, since its finished table can differ.
  if (d->share == MultiByteShare::SharedTables) d = findData(d->dataCodePage);
  return d ? static_cast<int>(d - kCodePages) : -1;
}

// Calls f(code, unit) for every mapping of a run list.
template <class F>
void forEachRun(const uint16_t* runs, uint32_t len, F&& f) {
  // A run starts with a code and a count. With bit 15 of the count set, one unit follows and both
  // sides rise together: 0x41, 0x801A, 0x41 maps the 26 codes 0x41 to 0x5A to themselves.
  // Otherwise count units follow, one per code, and a zero unit leaves its code unmapped.
  uint32_t i = 0;
  while (i + 1 < len) {
    uint32_t start = runs[i];
    uint32_t count = runs[i + 1];
    if (count & 0x8000) {
      if (i + 2 >= len) return;
      uint32_t unit = runs[i + 2];
      for (uint32_t k = 0; k < (count & 0x7FFF); ++k) f(start + k, unit + k);
      i += 3;
      continue;
    }
    // A run that would reach past the end of the list stops the walk, so nothing beyond len is
    // read.
    if (i + 2 + count > len) return;
    for (uint32_t k = 0; k < count; ++k)
      if (runs[i + 2 + k]) f(start + k, runs[i + 2 + k]);
    i += 2 + count;
  }
}

// The value holds the bytes in the order they are written to text: 0x8140 is stored as 81 40, a
// code up to 0xFF as one byte.
bool addCode(HashConvert& t, uint16_t key, uint32_t code) {
  uint8_t v[2];
  if (code > 0xFF) {
    v[0] = static_cast<uint8_t>(code >> 8);
    v[1] = static_cast<uint8_t>(code);
    return t.addMapping(key, v, 2);
  }
  v[0] = static_cast<uint8_t>(code);
  return t.addMapping(key, v, 1);
}

bool loadFromUnicode(const CodePageData& d, HashConvert& t) {
  bool ok = true;
  auto add = [&](uint32_t code, uint32_t unit) {
    // the lowest code of a repeated character wins
    if (ok && t.lookup(static_cast<uint16_t>(unit)).length == 0)
      ok = addCode(t, static_cast<uint16_t>(unit), code);
  };
  // One-byte codes go first: add keeps the mapping it finds, so they win over two-byte codes for
  // the same character.
  forEachRun(d.oneByteRuns, d.oneByteRunsLen, add);
  if (d.twoByteRuns) forEachRun(d.twoByteRuns, d.twoByteRunsLen, add);
  // Corrections are pairs of unit and code that override the runs. The old mapping has to go
  // first, and a code of 0 leaves the character without one.
  for (uint32_t i = 0; ok && i + 1 < d.correctionsLen; i += 2) {
    uint16_t unit = d.corrections[i];
    t.removeMapping(unit);
    if (d.corrections[i + 1]) ok = addCode(t, unit, d.corrections[i + 1]);
  }
  return ok;
}

bool loadToUnicode(const CodePageData& d, HashConvert& t) {
  bool ok = true;
  forEachRun(d.oneByteRuns, d.oneByteRunsLen, [&](uint32_t code, uint32_t unit) {
    t.setSingleByte(static_cast<uint8_t>(code), static_cast<uint16_t>(unit));
  });
  if (!d.twoByteRuns) return true;
  forEachRun(d.twoByteRuns, d.twoByteRunsLen, [&](uint32_t code, uint32_t unit) {
    // The unit is stored low byte first. For code 0x8140 and unit 0x3000 the value is 00 30 and
    // the key 0x4081.
    uint8_t v[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
    // key: first byte low, second byte high
    uint16_t key = static_cast<uint16_t>((code >> 8) | (code & 0xFF) << 8);
    if (ok) ok = t.addMapping(key, v, 2);
  });
  return ok;
}

// Publishes a table into an empty slot; a loser keeps the winner's table and
// destroys its own when its owner goes out of scope.
template <class T>
void publish(std::atomic<T*>& slot, std::unique_ptr<T>& table) {
  // The release half of the exchange makes the filled table visible to threads that load the
  // pointer with acquire, so a table must be complete before it gets here.
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, table.get(), std::memory_order_acq_rel))
    table.release();
}

// ISO-8859-1 reads as its superset windows-1252, but writes only what it
// holds itself: U+0000 to U+00FF, each as its own byte. The characters that
// only windows-1252 has (the euro sign, curly quotes, ...) are unconvertible.
bool latin1Only(HashConvert& t) {
  for (uint32_t u = 0x100; u < 0x10000; ++u)
    if (t.lookup(static_cast<uint16_t>(u)).length) t.removeMapping(static_cast<uint16_t>(u));
  // Windows-1252 writes U+20AC as 0x80. The loop above has removed that, and this one makes U+0080
  // own the byte.
  for (uint32_t u = 0x80; u < 0x100; ++u) {
    HashValue v = t.lookup(static_cast<uint16_t>(u));
    if (v.length == 1 && v.b0 == u) continue;
    if (v.length) t.removeMapping(static_cast<uint16_t>(u));
    if (!addCode(t, static_cast<uint16_t>(u), u)) return false;
  }
  return true;
}

std::unique_ptr<HashConvert> buildFromUnicode(const CodePageData& d, LogBase& log) {
  std::unique_ptr<HashConvert> t = newHashConvert(d.codePage);
  if (!t) return nullptr;
  t->init(d.primarySlots);
  const CodePageData* src = d.dataCodePage != d.codePage ? findData(d.dataCodePage) : &d;
  if (!src || !loadCodePageTable(*src, *t, true, log)) return nullptr;
  if (d.codePage == kCodePageLatin1 && !latin1Only(*t)) return nullptr;
  // loadCodePageTable has set this flag from the source page, so the page's own value has to be
  // set after it.
  t->setAsciiIdentity(d.asciiIdentity);
  return t;
}

}  // namespace

const CodePageData* findCodePageData(int codePage) {
  return findData(codePage);
}

// Gives the page's own entry; unlike slotIndex it does not follow shared tables.
int servedCodePageIndex(int codePage) {
  const CodePageData* d = findData(codePage);
  return d ? static_cast<int>(d - kCodePages) : -1;
}

int servedCodePageCount() {
  return static_cast<int>(kPageCount);
}

bool isMultiByteCodePage(int codePage) {
  const CodePageData* d = findData(codePage);
  return d && d->multiByte;
}

bool loadCodePageTable(const CodePageData& data, HashConvert& table, bool fromUnicode,
                       LogBase& /*log*/) {
  table.setAsciiIdentity(data.asciiIdentity);
  return fromUnicode ? loadFromUnicode(data, table) : loadToUnicode(data, table);
}

void fillUnicodeLookup(const HashConvert& table, UnicodeLookup& lookup) {
  lookup.units[0] = 0;
  for (int b = 1; b < 256; ++b)
    lookup.units[b] = table.isAsciiIdentity() && b < 128
                          ? static_cast<uint16_t>(b)
                          : table.singleByte(static_cast<uint8_t>(b));
  bool ascii = true;
  // Worked out from the finished units, so a page whose runs map ASCII to itself qualifies without
  // the table's flag.
  for (int b = 1; b < 128; ++b) ascii = ascii && lookup.units[b] == b;
  lookup.asciiIdentity = ascii;
  for (int b = 0; b < 256; ++b) {
    uint32_t u = lookup.units[b];
    // An entry holds up to three UTF-8 bytes and their count in e[3]; 16-bit units never need a
    // fourth. U+20AC gives E2 82 AC and 3. A count of 0 marks an unmapped byte, hence the separate
    // case for byte 0.
    uint8_t* e = lookup.utf8[b];
    if (b == 0) {
      e[3] = 1;  // byte 0 is U+0000
    } else if (u == 0) {
      e[3] = 0;
    } else if (u < 0x80) {
      e[0] = static_cast<uint8_t>(u);
      e[3] = 1;
    } else if (u < 0x800) {
      e[0] = static_cast<uint8_t>(0xC0 | u >> 6);
      e[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      e[3] = 2;
    } else {
      e[0] = static_cast<uint8_t>(0xE0 | u >> 12);
      e[1] = static_cast<uint8_t>(0x80 | (u >> 6 & 0x3F));
      e[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      e[3] = 3;
    }
  }
}

bool ensureHashFromUnicode(int codePage, LogBase& log) {
  int i = slotIndex(codePage);
  // A page not served here is no error; the get functions return null for it.
  if (i < 0) return true;
  if (g_fromUnicode[i].load(std::memory_order_acquire)) return true;
  // Two threads may both build the table at this point; publish keeps one.
  std::unique_ptr<HashConvert> t = buildFromUnicode(kCodePages[i], log);
  if (!t) return false;
  publish(g_fromUnicode[i], t);
  return true;
}

bool ensureHashToUnicode(int codePage, LogBase& log) {
  int i = slotIndex(codePage);
  if (i < 0) return true;
  const CodePageData& d = kCodePages[i];
  if (!d.multiByte) {
    if (g_toUnicodeLookup[i].load(std::memory_order_acquire)) return true;
    // The hash is only a stepping stone: the runs are loaded into it, flattened into the lookup,
    // and it is dropped on return.
    std::unique_ptr<HashConvert> tmp = newHashConvert(codePage);
    std::unique_ptr<UnicodeLookup> lookup = newUnicodeLookup();
    if (!tmp || !lookup) return false;
    tmp->init(kSingleByteBuildSlots);
    const CodePageData* src = d.dataCodePage != d.codePage ? findData(d.dataCodePage) : &d;
    if (!src || !loadCodePageTable(*src, *tmp, false, log)) return false;
    tmp->setAsciiIdentity(d.asciiIdentity);
    fillUnicodeLookup(*tmp, *lookup);
    lookup->sequences = src->sequences;
    lookup->sequencesLen = src->sequencesLen;
    publish(g_toUnicodeLookup[i], lookup);
    return true;
  }
  if (g_toUnicodeHash[i].load(std::memory_order_acquire)) return true;
  std::unique_ptr<HashConvert> t = newHashConvert(codePage);
  if (!t) return false;
  t->init(d.primarySlots);
  // Corrections are applied only in the from-Unicode direction, so inverting that table is what
  // carries them over to this one.
  if (d.share == MultiByteShare::MacJapanese) {
    // the inverse of the from-Unicode table
    if (!ensureHashFromUnicode(codePage, log)) return false;
    const HashConvert* from = g_fromUnicode[i].load(std::memory_order_acquire);
    if (!from || !from->invertInto(*t)) return false;
  } else {
    const CodePageData* src = d.dataCodePage != d.codePage ? findData(d.dataCodePage) : &d;
    if (!src || !loadCodePageTable(*src, *t, false, log)) return false;
  }
  t->setAsciiIdentity(d.asciiIdentity);
  publish(g_toUnicodeHash[i], t);
  return true;
}

const HashConvert* getHashFromUnicode(int codePage) {
  int i = slotIndex(codePage);
  return i < 0 ? nullptr : g_fromUnicode[i].load(std::memory_order_acquire);
}

const HashConvert* getHashToUnicode(int codePage) {
  int i = slotIndex(codePage);
  return i < 0 ? nullptr : g_toUnicodeHash[i].load(std::memory_order_acquire);
}

// Null for multi-byte pages as well, whose tables are in getHashToUnicode.
const UnicodeLookup* getUnicodeLookup(int codePage) {
  int i = slotIndex(codePage);
  return i < 0 ? nullptr : g_toUnicodeLookup[i].load(std::memory_order_acquire);
}

}  // namespace varnok
