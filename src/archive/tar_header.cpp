/*
 * Turns 512-byte TAR header blocks into TarHeader values and holds the helpers that write such
 * fields back. parseHeader fills an object from a block; for an extension entry, parsePax or
 * setLongName then puts values on top, and a merge call combines them with the header that
 * follows. The overrides bits record which values came from PAX records, so the merge can tell
 * them from plain header values. toXml, logRawTarHeader and rawHeaderToQp turn the results into
 * text.
 */
#include "archive/tar_header.h"

#include <strings.h>

#include <cstring>

#include "archive/tar_gzip_header.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/data_source.h"
#include "text/content_coding.h"
#include "text/file_time64.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// The fields follow each other without gaps, so an offset plus its width gives the next one: magic
// at 257 with 6 bytes leads to version at 263. The prefix ends at 500, and the last 12 bytes of
// the block have no field here.
constexpr int kNameOff = 0, kModeOff = 100, kUidOff = 108, kGidOff = 116, kSizeOff = 124,
              kMtimeOff = 136, kChkOff = 148, kTypeOff = 156, kLinkOff = 157, kMagicOff = 257,
              kVersionOff = 263, kUnameOff = 265, kGnameOff = 297, kDevMajOff = 329,
              kDevMinOff = 337, kPrefixOff = 345;

// Every byte NUL, space or an octal digit.
bool octalField(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c != 0 && c != ' ' && (c < '0' || c > '7')) return false;
  }
  return true;
}

// The octal number after leading spaces and tabs, up to a space, tab or NUL.
int64_t octalValue(const unsigned char* p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = (v << 3) | static_cast<uint64_t>(p[i] - '0');
  return static_cast<int64_t>(v & 0x7fffffffffffffffULL);
}

// A text that fills its whole field has no NUL, so the search is bounded by the width; a name of
// exactly 100 bytes comes back complete.
std::string fieldText(const unsigned char* p, int width) {
  const void* nul = memchr(p, 0, static_cast<size_t>(width));
  size_t n = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p)
                 : static_cast<size_t>(width);
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool allZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// A 32-bit-field value: base-256 when the top bit is set, else octal.
bool numericField(const unsigned char* p, int width, int validated, int32_t& out) {
  // Callers pass a `validated` one less than the width, so the last byte may hold any terminator;
  // octalValue still counts it when it is a digit.
  if (p[0] & 0x80) {
    out = static_cast<int32_t>(TarHeader::decodeBase256(p, width));
    return true;
  }
  if (!octalField(p, validated)) return false;
  out = static_cast<int32_t>(octalValue(p, width));
  return true;
}

// A uid written as '+' and base64 of its base-256 bytes.
bool base64Uid(const unsigned char* p, int width, int32_t& out) {
  // Each character adds 6 bits, and a byte is taken whenever 8 are there. "+ABCD" gives the bits
  // of 0, 1, 2 and 3, so the bytes 0x00 0x10 0x83 and the uid 4227. Characters outside the
  // alphabet are skipped, and no usable character gives 0.
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char bytes[8];
  int nBytes = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (int i = 1; i < width && p[i] && p[i] != '='; ++i) {
    const char* at = strchr(kAlphabet, p[i]);
    if (!at || !*at) continue;
    acc = (acc << 6) | static_cast<uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (nBytes < 8) bytes[nBytes++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  out = nBytes ? static_cast<int32_t>(TarHeader::decodeBase256(bytes, nBytes)) : 0;
  return true;
}

uint64_t decimalValue(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Stops before v * 10 + 9 could pass 64 bits; the digits that remain are dropped. A fraction
    // ends the loop as well, so "1700000000.5" gives whole seconds.
    if (v > (UINT64_MAX - 9) / 10) break;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  return v;
}

// Covers element content only; quotes are not escaped, so the result must not go into an
// attribute.
void appendEscaped(StringBuffer& xml, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': xml.append("&amp;"); break;
      case '<': xml.append("&lt;"); break;
      case '>': xml.append("&gt;"); break;
      default: xml.appendChar(c);
    }
  }
}

// Text of the archive, decoded from its charset into UTF-8 and escaped.
void appendDecoded(StringBuffer& xml, const std::string& bytes, const char* charset) {
  std::string utf8;
  // Decoding comes before escaping because in a charset such as ISO-2022-JP a byte equal to '<'
  // can be part of another character.
  tarDecodeCharset(bytes, charset, utf8);
  appendEscaped(xml, utf8);
}

void elementLine(StringBuffer& xml, const char* tag, const std::string& text, const char* charset) {
  xml.append("\t\t<");
  xml.append(tag);
  xml.append(">");
  appendDecoded(xml, text, charset);
  xml.append("</");
  xml.append(tag);
  xml.append(">\r\n");
}

void numberLine(StringBuffer& xml, const char* tag, int64_t v) {
  char buf[96];
  snprintf(buf, sizeof buf, "\t\t<%s>%lld</%s>\r\n", tag, static_cast<long long>(v), tag);
  xml.append(buf);
}

}  // namespace

void tarDecodeCharset(const std::string& bytes, const char* charset, std::string& utf8) {
  // A null or empty charset counts as UTF-8, and the bytes are then copied without a check.
  if (!charset || !*charset || strcasecmp(charset, "utf-8") == 0 || strcasecmp(charset, "utf8") == 0) {
    utf8 = bytes;
    return;
  }
  XString x;
  appendFromEncodedN(x, bytes.data(), static_cast<uint32_t>(bytes.size()), charset);
  utf8 = x.getUtf8();
}

// parseHeader calls this first, so a reused object carries no PAX values or override bits over
// from an earlier entry.
void TarHeader::clear() {
  name.clear();
  prefix.clear();
  overrides = 0;
  path.clear();
  mode = uid = gid = 0;
  size = mtime = atime = ctime = 0;
  chksum = 0;
  typeflag = 0;
  memset(magic, 0, sizeof magic);
  memset(version, 0, sizeof version);
  linkname.clear();
  uname.clear();
  gname.clear();
  isDirectory = false;
}

int64_t TarHeader::decodeBase256(const unsigned char* field, int width) {
  // Bit 6 of the first byte is the sign of a two's-complement number.
  uint64_t v = (field[0] & 0x40) ? ~0ULL : 0;
  // Bit 7 only marks the format and is dropped, so the first byte gives 6 bits. Twelve bytes of
  // 0xFF decode to -1, and 0x80 followed by zeros and a final 0x01 0x00 decodes to 256. In fields
  // wider than 8 bytes the upper bits are shifted out.
  v = (v << 6) | (field[0] & 0x3f);
  for (int i = 1; i < width; ++i) v = (v << 8) | field[i];
  return static_cast<int64_t>(v);
}

bool TarHeader::readHeader(_vnDataSource& src, unsigned char* copy, bool& endOfArchive,
                           LogBase& log) {
  unsigned char block[kBlock];
  // A source that ends here without a zero block counts as an error, not as the end of the
  // archive.
  if (tarReadFull(src, block, kBlock, 0, log) < kBlock) {
    log.logError("Failed to read TAR header.");
    return false;
  }
  // Copied before parsing, so the caller has the raw block even when parseHeader rejects it.
  if (copy) memcpy(copy, block, kBlock);
  return parseHeader(block, endOfArchive, log);
}

namespace {

// The stored sum is over unsigned bytes; some old writers summed signed
// chars, and readers accept both.
bool checksumMatches(const unsigned char* b, int32_t stored) {
  if (static_cast<uint32_t>(stored) == tarfield::checksum(b)) return true;
  int32_t sum = 256;
  // The two sums differ by 256 for each byte from 0x80 up: 0xE9 counts as 233 unsigned and as -23
  // signed. The checksum field itself is left out and stands in the sum as the starting 256, as in
  // tarfield::checksum.
  for (int i = 0; i < 512; ++i)
    if (i < kChkOff || i >= kTypeOff) sum += static_cast<signed char>(b[i]);
  return sum == stored;
}

}  // namespace

// On false the object may be partly filled, since fields are stored as they are read. An all-zero
// block returns true with endOfArchive set and the object cleared, so callers must test that flag
// before using the fields.
bool TarHeader::parseHeader(const unsigned char* b, bool& endOfArchive, LogBase& log) {
  endOfArchive = false;
  clear();
  if (b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4) {
    log.logError("This is a .zip archive, not a TAR archive.");
    return false;
  }
  // Three single-byte tests come first, so an ordinary header is not scanned in full. This looks
  // at one block only.
  if (b[0] == 0 && b[kTypeOff] == 0 && b[kSizeOff] == 0 && allZero(b, kBlock)) {
    endOfArchive = true;
    if (log.verbose()) log.logInfo("end-of-tar indicated by two all-zero blocks.");
    return true;
  }
  bool verbose = log.verbose();
  name = fieldText(b + kNameOff, 100);
  path = name;
  if (verbose) log.logData("filename", name.c_str());
  typeflag = static_cast<char>(b[kTypeOff]);
  isDirectory = typeflag == '5';

  // Eleven octal digits reach 8 GiB minus 1, so larger sizes come in base-256. That form can be
  // negative, which the test below rejects before the size is used to step through the archive.
  if (b[kSizeOff] & 0x80) {
    if (verbose) log.logInfo("Size is Base256");
    size = decodeBase256(b + kSizeOff, 12);
  } else if (allZero(b + kSizeOff, 11)) {
    size = 0;
  } else {
    if (!octalField(b + kSizeOff, 11)) return false;
    size = octalValue(b + kSizeOff, 11);
  }
  if (size < 0) {
    log.logError("Invalid size, header is likely garbage.");
    return false;
  }
  if (verbose) log.logDataInt64("fileSize", size);

  if (!octalField(b + kModeOff, 7)) return false;
  mode = static_cast<int32_t>(octalValue(b + kModeOff, 8));
  if (b[kUidOff] == '+') {
    base64Uid(b + kUidOff, 8, uid);
  } else if (!numericField(b + kUidOff, 8, 7, uid)) {
    return false;
  }
  if (!numericField(b + kGidOff, 8, 7, gid)) return false;
  if (!octalField(b + kMtimeOff, 11)) return false;
  mtime = octalValue(b + kMtimeOff, 12);
  if (!octalField(b + kChkOff, 7)) return false;
  chksum = static_cast<int32_t>(octalValue(b + kChkOff, 8));
  // The checksum is compared only after the numeric fields have passed their own tests, so a block
  // with a stray character in one of them is rejected without the checksum message.
  if (!checksumMatches(b, chksum)) {
    log.logError("The header checksum does not match the header.");
    log.logDataInt("storedChecksum", chksum);
    return false;
  }

  linkname = fieldText(b + kLinkOff, 100);
  uname = fieldText(b + kUnameOff, 32);
  gname = fieldText(b + kGnameOff, 32);
  memcpy(magic, b + kMagicOff, 6);
  memcpy(version, b + kVersionOff, 2);
  prefix = fieldText(b + kPrefixOff, 155);
  // Joins what splitUstarPath took apart: prefix "a/b" and name "c.txt" give "a/b/c.txt".
  if (!prefix.empty()) path = prefix + "/" + name;
  // Old-style entries have no directory type and show a directory only by the slash at the end.
  // The merge methods repeat this test because they can change the path.
  if (typeflag == 0 && size == 0 && !path.empty() && path.back() == '/') isDirectory = true;
  return true;
}

// In a record such as "20 mtime=1700000000" the key starts after the number and its spaces and
// ends at '='. Lines without a '=' are skipped, as are unknown keys; a key that comes twice keeps
// its last value.
bool TarHeader::parsePax(const char* data, size_t n, LogBase& log) {
  bool verbose = log.verbose();
  size_t pos = 0;
  while (pos < n) {
    const char* line = data + pos;
    const void* nl = memchr(line, '\n', n - pos);
    size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - line) : n - pos;
    // Steps over the newline too. Without one, pos becomes n + 1, which also ends the loop.
    pos += len + 1;
    if (len == 0) continue;
    size_t i = 0;
    while (i < len && line[i] != ' ') ++i;
    while (i < len && line[i] == ' ') ++i;
    size_t keyStart = i;
    while (i < len && line[i] != '=' && i - keyStart <= 99) ++i;
    if (i >= len || line[i] != '=') continue;
    std::string key(line + keyStart, i - keyStart);
    std::string value(line + i + 1, len - i - 1);
    // Paths keep their whole length (the record is bounded by its entry's
    // size); other values are cut after 999 bytes.
    if (key != "path" && key != "linkpath" && value.size() > 999) value.resize(999);
    if (verbose) {
      log.logData("paxName", key.c_str());
      log.logData("paxValue", value.c_str());
    }
    if (key == "atime") {
      atime = static_cast<int64_t>(decimalValue(value) & 0x7fffffffffffffffULL);
      overrides |= kAtime;
    } else if (key == "ctime") {
      ctime = static_cast<int64_t>(decimalValue(value) & 0x7fffffffffffffffULL);
      overrides |= kCtime;
    } else if (key == "mtime") {
      mtime = static_cast<int64_t>(decimalValue(value) & 0x7fffffffffffffffULL);
      overrides |= kMtime;
    } else if (key == "path") {
      path = value;
      // The record replaces the whole path, so the two header parts would no longer match it.
      name.clear();
      prefix.clear();
      overrides |= kPath;
    } else if (key == "size") {
      size = static_cast<int64_t>(decimalValue(value) & 0x7fffffffffffffffULL);
      overrides |= kSize;
    } else if (key == "uid") {
      uid = static_cast<int32_t>(decimalValue(value));
      overrides |= kUid;
    } else if (key == "gid") {
      gid = static_cast<int32_t>(decimalValue(value));
      overrides |= kGid;
    } else if (key == "uname") {
      uname = value;
      overrides |= kUname;
    } else if (key == "gname") {
      gname = value;
      overrides |= kGname;
    } else if (key == "linkpath") {
      linkname = value;
      overrides |= kLinkpath;
    }
  }
  return true;
}

// Before the call this object describes the extension entry itself, and `next` is the header of
// the real file. The type therefore comes from `next`, while size, path, uname and gname do so
// only when no PAX record set them.
void TarHeader::mergeAfterPax(const TarHeader& next) {
  typeflag = next.typeflag;
  isDirectory = next.isDirectory;
  mtime = next.mtime;
  // Without a size record, size still holds the length of the PAX data, which would be wrong for
  // the file's own content.
  if (!(overrides & kSize)) size = next.size;
  if (!(overrides & kPath)) {
    path = next.path;
    name = next.name;
    prefix = next.prefix;
  }
  if (!(overrides & kUname)) uname = next.uname;
  if (!(overrides & kGname)) gname = next.gname;
  memcpy(magic, next.magic, sizeof magic);
  memcpy(version, next.version, sizeof version);
  // A PAX path ending in '/' on an old-style entry names a directory too.
  if (typeflag == 0 && size == 0 && !path.empty() && path.back() == '/') isDirectory = true;
}

void TarHeader::mergeAfterLongName(const TarHeader& next) {
  // The assignment below overwrites the whole object, so the values that must outlive it are saved
  // first. A plain header block gives no atime or ctime, so `next` has nothing to put in their
  // place.
  std::string longPath = path;
  std::string longName = name;
  std::string longPrefix = prefix;
  uint32_t marks = overrides;
  int64_t a = atime, c = ctime;
  *this = next;
  path = longPath;
  name = longName;
  prefix = longPrefix;
  overrides = marks;
  atime = a;
  ctime = c;
  if (typeflag == 0 && size == 0 && !path.empty() && path.back() == '/') isDirectory = true;
}

void TarHeader::setLongName(const char* data, size_t n) {
  // The name ends at the first NUL, or takes all n bytes when there is none. No override bit is
  // set, so it is mergeAfterLongName that carries the name over to the real header.
  const void* nul = memchr(data, 0, n);
  size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : n;
  path.assign(data, len);
  name.clear();
  prefix.clear();
}

bool TarHeader::toXml(StringBuffer& xml, const char* extra, const char* charset) const {
  xml.append("\t<entry>\r\n");
  elementLine(xml, "filename", path, charset);
  elementLine(xml, "name", name, charset);
  elementLine(xml, "prefix", prefix, charset);
  char buf[160];
  snprintf(buf, sizeof buf, "\t\t<mode octal=\"%o\">%d</mode>\r\n", static_cast<unsigned>(mode),
           mode);
  xml.append(buf);
  numberLine(xml, "uid", uid);
  numberLine(xml, "gid", gid);
  numberLine(xml, "size", size);
  elementLine(xml, "magic", std::string(magic), charset);
  elementLine(xml, "version", std::string(version), charset);
  xml.append("\t\t<typeFlag>");
  // An old-style entry has type 0, and a NUL character is not allowed in XML, so the element stays
  // empty.
  if (typeflag) appendEscaped(xml, std::string(1, typeflag));
  xml.append("</typeFlag>\r\n");
  FileTime64 ft;
  ft.unixTime = mtime;
  VarnokSysTime st;
  ft.toSysTime(st);
  st.toLocal();
  StringBuffer date;
  st.getRfc822Sb(date);
  // The attribute holds the raw Unix seconds, while the text is the same moment in local time and
  // so depends on the machine's time zone.
  snprintf(buf, sizeof buf, "\t\t<mtime t=\"%lld\">", static_cast<long long>(mtime));
  xml.append(buf);
  xml.append(date.getString());
  xml.append("</mtime>\r\n");
  if (!linkname.empty()) elementLine(xml, "linkname", linkname, charset);
  if (!uname.empty()) elementLine(xml, "uname", uname, charset);
  if (!gname.empty()) elementLine(xml, "gname", gname, charset);
  if (extra && typeflag == 'L') elementLine(xml, "longFilename", extra, charset);
  if (extra && typeflag == 'x') elementLine(xml, "extendedHeader", extra, charset);
  xml.append("\t</entry>\r\n");
  return true;
}

namespace {
struct RawField {
  const char* label;
  int offset;
  int width;
};
// The order here is the order of the output in both functions below.
const RawField kRawFields[] = {
    {"name", kNameOff, 100},       {"mode", kModeOff, 8},        {"uid", kUidOff, 8},
    {"gid", kGidOff, 8},           {"size", kSizeOff, 12},       {"mtime", kMtimeOff, 12},
    {"chksum", kChkOff, 8},        {"typeflag", kTypeOff, 1},    {"linkname", kLinkOff, 100},
    {"magic", kMagicOff, 6},       {"version", kVersionOff, 2},  {"uname", kUnameOff, 32},
    {"gname", kGnameOff, 32},      {"devmajor", kDevMajOff, 8},  {"devminor", kDevMinOff, 8},
    {"prefix", kPrefixOff, 155},
};
}  // namespace

void TarHeader::logRawTarHeader(const unsigned char* block, LogBase& log) {
  LogContextExitor ctx(log, "tarHeader");
  ContentCoding cc;
  for (const RawField& f : kRawFields) {
    // Leaves out uname at 265 and all fields after it; magic at 257 and version at 263 are still
    // logged.
    if (f.offset >= kUnameOff && f.offset != kMagicOff && f.offset != kVersionOff) continue;
    StringBuffer qp;
    // Quoted-printable turns NULs and other binary bytes into printable text, so a damaged field
    // can be read in the log.
    cc.encodeQuotedPrintable(block + f.offset, static_cast<uint32_t>(f.width), qp);
    log.logData(f.label, qp.getString());
  }
}

void TarHeader::rawHeaderToQp(const unsigned char* block, StringBuffer& out) {
  ContentCoding cc;
  bool first = true;
  for (const RawField& f : kRawFields) {
    if (!first) out.append("\r\n");
    first = false;
    out.append(f.label);
    out.append(": ");
    StringBuffer qp;
    cc.encodeQuotedPrintable(block + f.offset, static_cast<uint32_t>(f.width), qp);
    out.append(qp.getString());
  }
}

namespace tarfield {

// Digits are collected lowest first and then written in reverse: 420 with minDigits 6 gives
// "000644" and a NUL. When digits and NUL do not fit the width, it returns false and leaves the
// field unchanged.
bool putOctal(unsigned char* field, int width, uint64_t v, int minDigits) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  } while (v);
  while (n < minDigits) digits[n++] = '0';
  if (n + 1 > width) return false;
  for (int i = 0; i < n; ++i) field[i] = static_cast<unsigned char>(digits[n - 1 - i]);
  field[n] = 0;
  return true;
}

// Writes digits + 1 bytes, the last one a NUL. Higher bits of v are dropped, so the caller must
// check the range first, as putSize does.
void putOctalRight(unsigned char* field, int digits, uint64_t v) {
  for (int i = digits - 1; i >= 0; --i) {
    field[i] = static_cast<unsigned char>('0' + (v & 7));
    v >>= 3;
  }
  field[digits] = 0;
}

bool writeBase256(uint64_t v, unsigned char* field, int width) {
  for (int i = width - 1; i >= 0; --i) {
    field[i] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
  // Bit 7 of the first byte is needed as the format mark, so a value that reaches it does not fit.
  // The field has already been overwritten when this returns false.
  if (v || (field[0] & 0x80)) return false;
  field[0] |= 0x80;
  return true;
}

void putSize(unsigned char* field12, uint64_t size) {
  // 2^33 equals 8^11, the first value that needs a twelfth octal digit. In base-256 it ends in the
  // bytes 02 00 00 00 00. A 64-bit size leaves the upper bytes of the 12-byte field zero, so
  // writeBase256 cannot fail here.
  if (size < (1ULL << 33)) {
    putOctalRight(field12, 11, size);
    return;
  }
  writeBase256(size, field12, 12);
}

uint32_t checksum(const unsigned char* block) {
  // The checksum field counts as eight spaces, 8 * 32 = 256, whatever it holds.
  uint32_t sum = 256;
  for (int i = 0; i < kChkOff; ++i) sum += block[i];
  for (int i = kTypeOff; i < 512; ++i) sum += block[i];
  return sum;
}

// Must be the last change to a block, since a later write to another field would make the sum
// wrong. The largest sum, 504 * 255 + 256 = 128776, fits six octal digits; a sum of 5000 is stored
// as "011610", a NUL and a space.
void sealChecksum(unsigned char* block) {
  memset(block + kChkOff, 0, 8);
  uint32_t sum = checksum(block);
  putOctal(block + kChkOff, 7, sum, 6);
  block[kChkOff + 7] = ' ';
}

// Longer text is cut, and a text of full width gets no NUL, which fieldText accepts. Bytes after a
// shorter text are not touched, so the block must be zeroed beforehand.
void putText(unsigned char* field, int width, const std::string& text) {
  size_t n = text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width);
  memcpy(field, text.data(), n);
}

bool splitUstarPath(const std::string& path, std::string& name, std::string& prefix) {
  // Takes the first slash that leaves a name of 1 to 100 bytes, which gives the shortest prefix.
  // For a path of 120 bytes with slashes at 10 and 30, the first would leave 109 bytes, so the
  // second is used: prefix 30, name 89.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    size_t nameLen = path.size() - i - 1;
    if (nameLen < 1 || nameLen > 100) continue;
    // Later slashes only make the prefix longer, so the search can end here.
    if (i > 155) return false;
    prefix = path.substr(0, i);
    name = path.substr(i + 1);
    return true;
  }
  return false;
}

}  // namespace tarfield

}  // namespace varnok
