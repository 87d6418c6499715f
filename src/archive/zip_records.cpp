/*
 * Converts the fixed ZIP records between little-endian bytes and structs, and digs out what the
 * directory reader needs around them. For a central header, unpack() runs first and keeps the raw
 * 32-bit fields; parseCentralExtras() then tests those to see which 64-bit values the Zip64 field
 * must supply. For the end record, findEndRecord() gives the position and readEndRecord() the
 * values. The functions keep no state between calls, and the fixed-record ones take no length, so
 * the caller must have the whole record in memory.
 */
#include "archive/zip_records.h"

#include "core/string_buffer.h"

namespace varnok::zipfmt {

void ZipCentralDirHeader::unpack(const unsigned char* p) {
  versionMadeBy = rd16(p + 4);
  versionNeeded = rd16(p + 6);
  flags = rd16(p + 8);
  method = rd16(p + 10);
  dosTime = rd16(p + 12);
  dosDate = rd16(p + 14);
  crc32 = rd32(p + 16);
  rawCompressedSize = rd32(p + 20);
  rawUncompressedSize = rd32(p + 24);
  nameLen = rd16(p + 28);
  extraLen = rd16(p + 30);
  commentLen = rd16(p + 32);
  diskStart = rd16(p + 34);
  internalAttr = rd16(p + 36);
  externalAttr = rd32(p + 38);
  rawLocalHeaderOffset = rd32(p + 42);
  // The raw fields keep their all-ones value, because parseCentralExtras() uses it to tell which
  // of these three the Zip64 field has to fill.
  compressedSize = rawCompressedSize == kAll32 ? 0 : rawCompressedSize;
  uncompressedSize = rawUncompressedSize == kAll32 ? 0 : rawUncompressedSize;
  localHeaderOffset = rawLocalHeaderOffset == kAll32 ? 0 : rawLocalHeaderOffset;
}

// Sizes are written from the raw fields, so changing only compressedSize or uncompressedSize does
// not alter the record. Bytes 42 to 45 are left for the caller to fill.
void ZipCentralDirHeader::pack42(unsigned char* p) const {
  wr32(p, kSigCentral);
  wr16(p + 4, versionMadeBy);
  wr16(p + 6, versionNeeded);
  wr16(p + 8, flags);
  wr16(p + 10, method);
  wr16(p + 12, dosTime);
  wr16(p + 14, dosDate);
  wr32(p + 16, crc32);
  wr32(p + 20, rawCompressedSize);
  wr32(p + 24, rawUncompressedSize);
  wr16(p + 28, nameLen);
  wr16(p + 30, extraLen);
  wr16(p + 32, commentLen);
  wr16(p + 34, diskStart);
  wr16(p + 36, internalAttr);
  wr32(p + 38, externalAttr);
}

void ZipLocalFileHeader::unpack(const unsigned char* p) {
  versionNeeded = rd16(p + 4);
  flags = rd16(p + 6);
  method = rd16(p + 8);
  dosTime = rd16(p + 10);
  dosDate = rd16(p + 12);
  crc32 = rd32(p + 14);
  compressedSize = rd32(p + 18);
  uncompressedSize = rd32(p + 22);
  nameLen = rd16(p + 26);
  extraLen = rd16(p + 28);
}

// Writes 30 bytes; the name and then the extra field follow them, so nameLen and extraLen must
// match what the caller appends.
void ZipLocalFileHeader::pack(unsigned char* p) const {
  wr32(p, kSigLocal);
  wr16(p + 4, versionNeeded);
  wr16(p + 6, flags);
  wr16(p + 8, method);
  wr16(p + 10, dosTime);
  wr16(p + 12, dosDate);
  wr32(p + 14, crc32);
  wr32(p + 18, compressedSize);
  wr32(p + 22, uncompressedSize);
  wr16(p + 26, nameLen);
  wr16(p + 28, extraLen);
}

namespace {

// False when the field lacks a value that a 0xFFFFFFFF sent it to.
bool takeZip64(const unsigned char* d, uint32_t size, ZipCentralDirHeader& h) {
  uint32_t pos = 0;
  bool complete = true;
  // Consumes 8 bytes only for a value whose raw form is all ones. When they are missing, the value
  // keeps its 0 and pos stays put.
  auto take = [&](uint32_t raw, uint64_t& value) {
    if (raw != kAll32) return;
    if (pos + 8 > size) {
      complete = false;
      return;
    }
    value = rd64(d + pos);
    pos += 8;
  };
  // The Zip64 field holds only the values that overflowed, in this fixed order, so the order of
  // the calls matters. If only the offset is all ones, it is read from byte 0. If both sizes are
  // and the field has 8 bytes, the uncompressed size is filled and the result is false.
  take(h.rawUncompressedSize, h.uncompressedSize);
  take(h.rawCompressedSize, h.compressedSize);
  take(h.rawLocalHeaderOffset, h.localHeaderOffset);
  return complete;
}

}  // namespace

void parseCentralExtras(const unsigned char* p, uint32_t n, ZipCentralDirHeader& h,
                        CentralExtras& out) {
  forEachExtraField(p, n, [&](uint16_t id, const unsigned char* d, uint16_t size) {
    if (id == 0x0001) {
      out.hasZip64 = true;
      // d points past the 4-byte id and size, so this is the position of the id: 0 when the Zip64
      // field comes first.
      out.zip64Offset = static_cast<uint32_t>(d - 4 - p);
      out.zip64Complete = takeZip64(d, size, h);
    } else if (id == 0x9901 && size >= 7) {
      out.hasAes = true;
      out.aesVendorVersion = rd16(d);
      int strength = d[4];
      out.aesKeyBits = strength == 2 ? 192 : strength == 3 ? 256 : 128;
      out.aesActualMethod = rd16(d + 5);
    } else if (id == 0x7075 && size >= 5) {
      out.hasUnicodePath = true;
      // Skips the version byte and the 4-byte CRC. The pointer borrows from p, so the extra bytes
      // must outlive `out`.
      out.unicodePath = d + 5;
      out.unicodePathLen = size - 5u;
    }
  });
}

// Starts 22 bytes before the end, so a returned offset leaves room for a full end record; a
// 22-byte tail is tested at offset 0 only. Going backwards, the last signature wins. The index is
// signed so that the loop can end below 0.
int64_t findEndRecord(const unsigned char* tail, uint32_t tailLen) {
  if (tailLen < kEndSize) return -1;
  // The nearest candidate ends its signature 16 bytes before the end.
  for (int64_t i = static_cast<int64_t>(tailLen) - kEndSize; i >= 0; --i) {
    const unsigned char* q = tail + i;
    if (q[0] == 0x50 && q[1] == 0x4b && q[2] == 0x05 && q[3] == 0x06) return i;
  }
  return -1;
}

void readEndRecord(const unsigned char* end, const unsigned char* zip64End,
                   EndRecordLocation& loc, bool& usedTotalField) {
  usedTotalField = false;
  uint16_t onDisk = rd16(end + 8);
  uint16_t total = rd16(end + 10);
  uint32_t size = rd32(end + 12);
  uint32_t offset = rd32(end + 16);
  loc.commentLen = rd16(end + 20);
  loc.numEntries = onDisk;
  // A count of 0 beside a non-zero total gives way to the total: 0 and 5 yield 5 entries, and the
  // caller is told.
  if (onDisk == 0 && total != 0) {
    loc.numEntries = total;
    usedTotalField = true;
  }
  loc.centralDirSize = size;
  loc.centralDirOffset = offset;
  if (!zip64End) return;
  // Each value is replaced on its own, and only if its short form is all ones; an offset of 5000
  // stays 5000 even when a Zip64 record is present.
  if (onDisk == kAll16 || total == kAll16) loc.numEntries = rd64(zip64End + 32);
  if (size == kAll32) loc.centralDirSize = rd64(zip64End + 40);
  if (offset == kAll32) loc.centralDirOffset = rd64(zip64End + 48);
}

namespace {

bool isValidUtf8Bytes(const unsigned char* p, uint32_t n) {
  StringBuffer sb;
  sb.appendN(p, n);
  return sb.isValidUtf8();
}

}  // namespace

int guessNameCodePage(int codePage, const unsigned char* name, uint32_t n) {
  if ((codePage != 437 && codePage != 850) || n == 0) return codePage;
  int for858 = 0, for1252 = 0;
  int utf8Known = -1;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned c = name[i];
    bool sure858 = c == 0x81 || c == 0x83 || (c >= 0x85 && c <= 0x90) ||
                   (c >= 0x95 && c <= 0x9f) || c == 0xa1 || c == 0xa4 || c == 0xa5;
    if (sure858) return 858;
    if (c == 0xa0 || c == 0xa2 || c == 0xa3) {
      ++for858;
      continue;
    }
    bool latin = (c >= 0xa6 && c <= 0xb4) || (c >= 0xb9 && c <= 0xbc) ||
                 (c >= 0xbf && c <= 0xc5) || (c >= 0xc8 && c <= 0xcf) || c >= 0xef;
    if (!latin) continue;
    // Validity is checked once, at the first such byte, and remembered. A valid UTF-8 name returns
    // here, before its later bytes can vote: the bytes C3 81 give 65001, though 81 alone would
    // give 858.
    if (utf8Known < 0) utf8Known = isValidUtf8Bytes(name, n) ? 1 : 0;
    if (utf8Known == 1) return 65001;
    ++for1252;
  }
  // A tie goes to 1252: one A0 and one C4 in a name that is not UTF-8 count 1 to 1.
  if (for858 > 0 && for858 > for1252) return 858;
  if (for1252 > 0) return 1252;
  return codePage;
}

}  // namespace varnok::zipfmt
