// Flat tables for the hot paths between a table code page and code points:
// one array read per character, no hashing. Each is built once per code page
// from the process-wide conversion tables (code_page_tables.h) and gives
// exactly what they give, for the pages whose conversion those tables decide
// alone with ASCII as itself; other pages have none.
#pragma once

#include <cstdint>
#include <memory>

namespace varnok {

// Bytes to UTF-16 units (never a surrogate, never U+0000 but for byte 0).
struct DirectDecodeTable {
  int codePage = 0;
  bool multiByte = false;
  // The unit of a byte standing alone, 0 when it is no character (byte 0 is
  // U+0000). Bytes 0x00-0x7F are always themselves.
  uint16_t single[256] = {};
  // Single-byte pages: the bytes from identityFrom to 0xFF are their own
  // units (0x100: none are).
  uint32_t identityFrom = 0x100;
  // Multi-byte pages: the unit of a lead byte 0x80-0xFF and any next byte,
  // at (lead - 0x80) * 256 + next; 0 when the two are no character.
  std::unique_ptr<uint16_t[]> pairs;
};

// Code points of the Basic Multilingual Plane to bytes.
struct DirectEncodeTable {
  int codePage = 0;
  bool multiByte = false;
  // 0: not a character of the page; up to 0xFF: that byte; above: two
  // bytes, the high one first. U+0000 to U+007F are themselves (U+0000 is
  // entered as 0), no surrogate has a code.
  std::unique_ptr<uint16_t[]> codes;  // 65536 entries
};

// The table of a code page, built on first use; null for a page that has
// none (or when memory ran out building it).
const DirectDecodeTable* directDecodeTable(int codePage);
const DirectEncodeTable* directEncodeTable(int codePage);

}  // namespace varnok
