// The process-wide code-page tables: one per code page and direction, built
// from the generated mapping data the first time a conversion needs it and
// then kept, read-only, for the life of the process.
#pragma once

#include <cstdint>

#include "text/hash_convert.h"

namespace varnok {

class LogBase;

// How a multi-byte code page relates to the data it is built from.
enum class MultiByteShare : uint8_t {
  None,          // its own data and tables
  OwnTables,     // another page's mappings, in tables of its own
  SharedTables,  // the very tables of another page
  MacJapanese,   // from Unicode: the other page's mappings with the
                 // corrections applied; to Unicode: the inverse of that
};

// The generated mapping data of one code page. Runs are lists of 16-bit
// words: start code, count, then count units; or start code, 0x8000 | count,
// first unit of a run whose units rise by one. A unit of 0 marks no mapping.
// Corrections are (unit, code) pairs applied to the inverted decoding; a code
// of 0 removes the unit. Sequences list the bytes of a single-byte page that
// stand for several characters: byte, count, then count units; such a byte
// has no unit in the runs, and nothing encodes to it.
struct CodePageData {
  int codePage;
  int dataCodePage;
  int primarySlots;
  bool multiByte;
  bool asciiIdentity;
  MultiByteShare share;
  const uint16_t* oneByteRuns;
  uint32_t oneByteRunsLen;
  const uint16_t* twoByteRuns;
  uint32_t twoByteRunsLen;
  const uint16_t* corrections;
  uint32_t correctionsLen;
  const uint16_t* sequences;
  uint32_t sequencesLen;
};

// The data of a served code page, null for any other number.
const CodePageData* findCodePageData(int codePage);
bool isMultiByteCodePage(int codePage);
// The position of a served code page among all of them (0 to
// servedCodePageCount() - 1), -1 for any other number.
int servedCodePageIndex(int codePage);
int servedCodePageCount();

// True when the table exists or was built, and for code pages without tables;
// false when memory fails.
bool ensureHashFromUnicode(int codePage, LogBase& log);
bool ensureHashToUnicode(int codePage, LogBase& log);

// The published tables (null until built, and for unserved code pages).
const HashConvert* getHashFromUnicode(int codePage);
const HashConvert* getHashToUnicode(int codePage);    // multi-byte pages
const UnicodeLookup* getUnicodeLookup(int codePage);  // single-byte pages

// Expands a code page's mapping data into a table, in either direction.
bool loadCodePageTable(const CodePageData& data, HashConvert& table, bool fromUnicode,
                       LogBase& log);
// Copies the single-byte table of a to-Unicode HashConvert into a lookup.
void fillUnicodeLookup(const HashConvert& table, UnicodeLookup& lookup);

}  // namespace varnok
