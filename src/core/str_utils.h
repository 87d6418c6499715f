// NUL-terminated string, byte-range and 64-bit helpers shared by all engine
// code. They treat null pointers without faulting (as empty strings, or as
// nothing to do), fold the upper half of Latin-1 in case-insensitive work,
// and parse and write numbers without the C locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class StringBuffer;
class ExtPtrArray;
class VarnokQSorter;

// ---- Null-safe string and memory functions ----
uint32_t strLenSafe(const char* s);
int strCmpSafe(const char* a, const char* b);
int strNCmpSafe(const char* a, const char* b, uint32_t n);
int strICmpSafe(const char* a, const char* b);  // folds ASCII letters only
int strNICmpSafe(const char* a, const char* b, uint32_t n);
void strCpySafe(char* dst, const char* src);
// Copies at most n bytes, stopping after the source's NUL, and zero-fills the
// rest of the n-byte field; no terminator when the source fills the field.
void strNCpyPad(char* dst, const char* src, uint32_t n);
const char* strChrSafe(const char* s, int c);
const char* strRChrSafe(const char* s, int c);
const char* strChrEither(const char* s, int c1, int c2);
const char* strStrSafe(const char* s, const char* pattern);
const char* strNStr(const char* data, const char* pattern, uint32_t n);
// First position of the NUL-terminated pattern in a byte range.
const unsigned char* findInBytes(const unsigned char* data, uint32_t len, const char* pattern);
void memSetSafe(void* dst, int value, uint32_t n);
void memCpySafe(void* dst, const void* src, uint32_t n);
int memCompare(const void* a, const void* b, uint32_t n);  // -1, 0 or 1
char* strDupSafe(const char* s);                           // free with freeBytes
long strToLongSafe(const char* s, char** end, int base);
void getEnvironmentVariable(const char* name, StringBuffer& out);

// ---- Case-insensitive functions (ASCII letters and Latin-1 0xE0..0xFE) ----
unsigned char foldLatin1(unsigned char c);
bool strEqualsNoCase(const char* a, const char* b);
bool strNEqualsNoCase(const char* a, const char* b, uint32_t n);
const char* strStrNoCase(const char* s, const char* pattern);
const char* strStrNoCaseN(const char* s, const char* pattern, uint32_t n);
// 16-bit text with explicit lengths, Unicode case folding.
const uint16_t* wcsStrNoCaseN(const uint16_t* s, uint32_t slen, const uint16_t* pattern,
                              uint32_t plen);
void toLowerLatin1(char* s);
bool hasXmlSpecialChars(const char* s);
bool isSevenBitText(const char* s);
// True when some non-empty pattern of a string-buffer array matches the name.
bool matchesAnyPattern(const char* name, const ExtPtrArray& patterns, bool caseSensitive);

// ---- Number parsing (no locale, no overflow checks: values wrap) ----
uint32_t parseUnsignedDecimal(const char* s);
uint32_t parseUnsignedDecimalCount(const char* s, uint32_t& consumed);
int32_t parseSignedDecimal(const char* s);
int32_t parseSignedDecimalCount(const char* s, uint32_t& consumed);
uint32_t parseUnsignedDecimalN(const char* s, uint32_t width, uint32_t& consumed);
int32_t parseSignedDecimalN(const char* s, uint32_t width, uint32_t& consumed);
uint32_t hexToUint(const char* s);
uint32_t hexToUintCount(const char* s, uint32_t& consumed);
uint32_t hexToUintN(const char* s, uint32_t width, uint32_t& consumed);
uint32_t hexPrefixToUint(const char* s, uint32_t width);
uint32_t octalToUint(const char* s);
uint32_t octalToUintCount(const char* s, uint32_t& consumed);
bool isOctalField(const unsigned char* bytes, uint32_t len);
// Reads digits up to and including the byte at `last`; the position after the
// number, or null when there is no digit.
const char* parseUintBounded(const char* start, const char* last, uint32_t& value);
const char* parseInt64Bounded(const char* start, const char* last, int64_t& value);

// ---- Integer to text (caller's buffer; a terminating NUL is written) ----
uint32_t intToDecimal(int32_t v, char* buf);     // buf >= 12 bytes; returns the length
uint32_t uintToDecimal(uint32_t v, char* buf);   // buf >= 11 bytes
uint32_t uintToHexLower(uint32_t v, char* buf);  // buf >= 9 bytes
uint32_t uintToHexUpper(uint32_t v, char* buf);
void hex2Lower(unsigned char v, char* buf);  // 3 bytes
void hex2Upper(unsigned char v, char* buf);
void hex4Lower(uint16_t v, char* buf);  // 5 bytes
void hex4Upper(uint16_t v, char* buf);
void hex8Lower(uint32_t v, char* buf);  // 9 bytes
void hex8Upper(uint32_t v, char* buf);
uint32_t uintToOctal(uint32_t v, uint32_t minDigits, char* buf);  // buf >= 12 bytes
void reverseBytes(unsigned char* buf, uint32_t n);

// ---- Byte order (littleEndian true: little-endian, false: big-endian) ----
void writeUint16(bool littleEndian, uint16_t v, unsigned char* out);
void writeUint32(bool littleEndian, uint32_t v, unsigned char* out);
void writeUint64(bool littleEndian, uint32_t low, uint32_t high, unsigned char* out);
uint16_t readUint16(bool littleEndian, const unsigned char* p);
uint32_t readUint32(bool littleEndian, const unsigned char* p);
uint64_t readUint64(bool littleEndian, const unsigned char* p);
// A 4-byte big-endian length and that many bytes (the SSH string form).
void readLengthPrefixed(const unsigned char*& cursor, uint32_t& remaining,
                        const unsigned char*& slice, uint32_t& sliceLen);

// ---- UTF-8 checks ----
bool hasUtf8Bom(const unsigned char* p, uint32_t len);
// One well-formed UTF-8 sequence of 1 to 4 bytes (no over-long forms, no
// encoded surrogates, nothing above U+10FFFF).
bool isLegalUtf8Sequence(const unsigned char* p, uint32_t len);
// A quick judgement on the start of the data (limit 0: 131072 bytes).
bool looksLikeUtf8(const unsigned char* p, uint32_t len, uint32_t limit);

// ---- Allocation (never throws; null instead) ----
void* allocBytes(uint32_t n);
void* allocZeroed(uint32_t n);
// Resizes a block from allocBytes (n > 0); null on failure, the block kept.
void* reallocBytes(void* p, uint32_t n);
int16_t* allocInt16Array(uint32_t count);
int32_t* allocInt32Array(uint32_t count);
int64_t* allocInt64Array(uint32_t count);
void freeBytes(void* p);
// Test seam: called with every block just before freeBytes releases it
// (null: no observer). Lets tests see that secrets were wiped.
void setFreeBytesObserver(void (*observer)(void* block));
// Zeroes n bytes in a way the compiler does not remove.
void secureZero(void* p, size_t n);

// ---- Sorting and matching ----
void quickSort(void* base, uint32_t count, uint32_t elemSize, int compareType,
               VarnokQSorter* sorter);
bool wildcardMatch(const char* text, const char* pattern, bool caseSensitive);

// ---- TLS protocol versions ----
int tlsVersionFromName(const char* name);
void tlsVersionToName(int code, StringBuffer& out);

// ---- 64-bit helpers (values as low and high 32-bit words) ----
int64_t makeInt64(uint32_t low, uint32_t high);
void splitInt64(int64_t v, uint32_t& low, uint32_t& high);
bool exceeds32Bits(uint32_t low, uint32_t high);
bool exceeds31Bits(uint32_t low, uint32_t high);
uint32_t clampToUint32(uint32_t low, uint32_t high);
int32_t toInt32OrZero(uint32_t low, uint32_t high);
// Digits 0-9 then a-z; '-' only in radix 10. buf >= 66 bytes. Returns the length.
uint32_t int64ToText(uint32_t low, uint32_t high, char* buf, int radix);
uint32_t int64ToDecimal(uint32_t low, uint32_t high, char* buf);
bool appendInt64Decimal(uint32_t low, uint32_t high, StringBuffer& sb);
// -1 when the value is negative, else 0.
int parseInt64Decimal(const char* s, uint32_t& low, uint32_t& high);
int64_t parseOctal64(const char* s);

}  // namespace varnok
