// TarHeader: one parsed 512-byte TAR header block (ustar, pax and GNU forms),
// with the PAX record parser, the merges of an 'x' or 'L' header into the
// header that follows it, and the XML and raw renderings of a header. The
// writing side's field encoders (octal, base-256, checksum, ustar split) sit
// here too so that reader and writer share one definition of the layout.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class LogBase;
class StringBuffer;
class _vnDataSource;

class TarHeader {
 public:
  static constexpr uint32_t kBlock = 512;
  // Data of an 'x' or 'L' entry is read whole into memory up to this size.
  static constexpr int64_t kMaxExtraData = 100000;

  // Marks of the values that came from PAX records.
  enum Override : uint32_t {
    kAtime = 1,
    kCtime = 2,
    kMtime = 4,
    kPath = 8,
    kSize = 16,
    kGid = 32,
    kGname = 64,
    kLinkpath = 128,
    kUid = 256,
    kUname = 512,
  };

  TarHeader() { clear(); }
  virtual ~TarHeader() = default;

  void clear();
  bool readHeader(_vnDataSource& src, unsigned char* copy, bool& endOfArchive, LogBase& log);
  bool parseHeader(const unsigned char* block, bool& endOfArchive, LogBase& log);
  // Applies the records of a PAX extended header's data.
  bool parsePax(const char* data, size_t n, LogBase& log);
  // The header that follows an 'x' (or 'L') header merged into this one.
  void mergeAfterPax(const TarHeader& next);
  void mergeAfterLongName(const TarHeader& next);
  // The path of an 'L' entry's data: up to the first NUL.
  void setLongName(const char* data, size_t n);

  // Appends the <entry> element; `extra` is the text of an 'L' or 'x' entry.
  bool toXml(StringBuffer& xml, const char* extra, const char* charset) const;
  static void logRawTarHeader(const unsigned char* block, LogBase& log);
  static void rawHeaderToQp(const unsigned char* block, StringBuffer& out);
  static int64_t decodeBase256(const unsigned char* field, int width);

  bool isLongNameOrPax() const { return typeflag == 'L' || typeflag == 'x'; }
  // Headers that describe other entries (a pax global header, a GNU long
  // link name): their data is metadata, never a file of its own.
  bool isMetadataOnly() const { return typeflag == 'g' || typeflag == 'K'; }

  std::string name;
  std::string prefix;
  uint32_t overrides = 0;
  std::string path;
  int32_t mode = 0;
  int32_t uid = 0;
  int32_t gid = 0;
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t atime = 0;
  int64_t ctime = 0;
  int32_t chksum = 0;
  char typeflag = '0';
  char magic[7] = {};
  char version[3] = {};
  std::string linkname;
  std::string uname;
  std::string gname;
  bool isDirectory = false;
};

// Archive bytes in `charset` as UTF-8 (unchanged for UTF-8 itself).
void tarDecodeCharset(const std::string& bytes, const char* charset, std::string& utf8);

// Field encoders of the writer.
namespace tarfield {
// Octal digits of v, at least minDigits (zero-filled), then a NUL; false
// when they do not fit the field's width.
bool putOctal(unsigned char* field, int width, uint64_t v, int minDigits);
// Octal right-aligned in `digits` digits (zero-filled), then a NUL.
void putOctalRight(unsigned char* field, int digits, uint64_t v);
// The size field: 11 octal digits and a NUL, or base-256 from 8 GiB up.
void putSize(unsigned char* field12, uint64_t size);
// The value big-endian over the field with the top bit of the first byte
// set; false when it does not fit.
bool writeBase256(uint64_t v, unsigned char* field, int width);
uint32_t checksum(const unsigned char* block);
// Stores the checksum of the block (6 octal digits, NUL, space).
void sealChecksum(unsigned char* block);
void putText(unsigned char* field, int width, const std::string& text);
// Splits a 101..255-byte path at the first '/' that leaves a name of 1..100
// bytes and a prefix of at most 155 bytes.
bool splitUstarPath(const std::string& path, std::string& name, std::string& prefix);
}  // namespace tarfield

}  // namespace varnok
