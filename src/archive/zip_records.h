// The fixed records of a ZIP archive (end of central directory, its Zip64
// forms, central and local file headers) and the extra fields the reader
// understands, decoded from and packed into little-endian bytes. Everything
// here works on byte ranges only, so that the directory reader can be fed
// untrusted bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

namespace zipfmt {

constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigEnd = 0x06054b50;
constexpr uint32_t kSigZip64End = 0x06064b50;
constexpr uint32_t kSigZip64Locator = 0x07064b50;
constexpr uint32_t kSigDescriptor = 0x08074b50;
constexpr uint32_t kAll32 = 0xffffffffu;
constexpr uint16_t kAll16 = 0xffff;
constexpr uint32_t kLocalSize = 30;
constexpr uint32_t kCentralSize = 46;
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kZip64EndSize = 56;
constexpr uint32_t kZip64LocatorSize = 20;
// The window searched backwards for the end record: a maximal comment plus
// the record itself, with room to spare.
constexpr uint32_t kEndSearchWindow = 66560;
// The library's 20-byte encryption marker in a local extra field.
constexpr uint32_t kMarkerMagic = 0xAB39F277;

inline uint16_t rd16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t rd32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t rd64(const unsigned char* p) {
  return static_cast<uint64_t>(rd32(p)) | (static_cast<uint64_t>(rd32(p + 4)) << 32);
}
inline void wr16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void wr32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void wr64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct ZipCentralDirHeader {
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint32_t rawCompressedSize = 0;
  uint32_t rawUncompressedSize = 0;
  uint16_t nameLen = 0;
  uint16_t extraLen = 0;
  uint16_t commentLen = 0;
  uint16_t diskStart = 0;
  uint16_t internalAttr = 0;
  uint32_t externalAttr = 0;
  uint32_t rawLocalHeaderOffset = 0;
  // After the Zip64 field: the values whose raw form is all ones, read as 0
  // until the field supplies them.
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;

  // Decodes 46 bytes (the signature is not checked here).
  void unpack(const unsigned char* p);
  // Packs the first 42 bytes (everything before the local header offset).
  void pack42(unsigned char* p) const;
  uint32_t recordSize() const { return kCentralSize + nameLen + extraLen + commentLen; }
};

struct ZipLocalFileHeader {
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLen = 0;
  uint16_t extraLen = 0;

  void unpack(const unsigned char* p);
  void pack(unsigned char* p) const;
};

// What the extra field of a central header carries for the reader.
struct CentralExtras {
  bool hasAes = false;
  int aesKeyBits = 0;
  uint16_t aesVendorVersion = 0;
  uint16_t aesActualMethod = 0;
  bool hasUnicodePath = false;
  const unsigned char* unicodePath = nullptr;
  uint32_t unicodePathLen = 0;
  bool hasZip64 = false;
  bool zip64Complete = false;  // it holds every value a 0xFFFFFFFF sent to it
  uint32_t zip64Offset = 0;  // where the Zip64 field starts in the extra bytes
};

// Calls f(id, data, size) for each field of an extra block, stopping at the
// first field that runs past the end.
template <class Byte, class F>
void forEachExtraField(Byte* p, uint32_t n, F f) {
  for (uint32_t pos = 0; pos + 4 <= n;) {
    uint16_t size = rd16(p + pos + 2);
    if (pos + 4u + size > n) return;
    f(rd16(p + pos), p + pos + 4, size);
    pos += 4u + size;
  }
}

// Parses the extra field: the Zip64 values go into the header (only those
// whose raw form is all ones, each when 8 data bytes remain for it); the
// rest is reported. Parsing stops at the first field that runs past the end.
void parseCentralExtras(const unsigned char* p, uint32_t n, ZipCentralDirHeader& h,
                        CentralExtras& out);

// The end-of-central-directory search result.
struct EndRecordLocation {
  uint64_t endOffset = 0;
  uint64_t zip64LocatorOffset = 0;
  uint64_t zip64EndOffset = 0;
  bool hasZip64 = false;
  uint64_t numEntries = 0;
  uint64_t centralDirSize = 0;
  uint64_t centralDirOffset = 0;
  uint16_t commentLen = 0;
};

// Finds the end record in the tail of an image: `tail` holds the last
// `tailLen` bytes of an image of `imageSize` bytes. Returns the offset of
// the signature within the tail, or -1.
int64_t findEndRecord(const unsigned char* tail, uint32_t tailLen);

// Takes count, size and offset from the 22-byte end record and, when
// present, the 56-byte Zip64 end record.
void readEndRecord(const unsigned char* end, const unsigned char* zip64End,
                   EndRecordLocation& loc, bool& usedTotalField);

// The code page in which a name without the UTF-8 flag is best decoded.
int guessNameCodePage(int codePage, const unsigned char* name, uint32_t n);

}  // namespace zipfmt
}  // namespace varnok
