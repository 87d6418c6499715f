// DataBuffer: the byte buffer of every binary interface. A growable block
// with a size and a capacity, a canary byte marking a live object, a
// borrowed flag for memory it only refers to, and a secure flag that makes
// it wipe its bytes before they are released.
//
// Sizes are 32-bit: an operation that would take the buffer past 4 GiB is
// refused, never wrapped.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"

namespace varnok {

class StringBuffer;
class LogBase;
class XString;
class DataBufferView;

// Plain search over any memory range; null when absent.
const unsigned char* findBytesIn(const unsigned char* hay, uint32_t hayLen,
                                 const unsigned char* needle, uint32_t needleLen);

class DataBuffer : public VarnokObject {
 public:
  static constexpr unsigned char kCanary = 0xDB;

  DataBuffer() = default;
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;
  ~DataBuffer() override;

  static DataBuffer* createNewObject();

  // Capacity of an owned block; 0 for a borrowed one.
  uint32_t getAllocatedSize() const override { return m_borrowed ? 0 : m_capacity; }

  // ---- Storage and size ----
  void clear();
  void secureClear();
  void secureClearWithDeallocate();
  void clearWithDeallocate() {
    if (m_data || m_canary != kCanary) return releaseHeld();
    m_size = 0;
    m_capacity = 0;
    m_borrowed = false;
  }
  bool ensureBuffer(uint32_t n);
  bool shrinkToSizePlus4();
  // A pointer to room for n bytes at the end (capacity at least size + n + 1);
  // write there, then call addToSize.
  unsigned char* getAppendPtr(uint32_t n);
  void addToSize(uint32_t n);
  void setSize(uint32_t n);
  uint32_t shorten(uint32_t n);
  void removeHead(uint32_t n);
  bool removeChunk(int offset, int n);
  void keepTail(uint32_t n);
  bool insertAt(uint32_t offset, const void* p, uint32_t n);
  bool prepend(const void* p, uint32_t n);
  // Tiered bulk growth for n more bytes; exact reallocation.
  bool growBy(uint32_t n);
  bool reallocExact(uint32_t n);
  // Room for n more bytes in a buffer filled by many appends: the capacity at
  // least doubles, and an owned block holding no secret grows in place where
  // the allocator can (large blocks are remapped, not copied).
  bool reserveMore(uint32_t n);

  // ---- Ownership and borrowing ----
  // Refers to caller memory; the buffer never writes it (a change first copies
  // the bytes into an owned block) and never frees it.
  void borrowData(const void* p, uint32_t n);
  void useExternalData(const void* p, uint32_t n) { borrowData(p, n); }
  // Adopts a heap block from allocBytes.
  void takeOwnership(void* p, uint32_t n) { takeOwnershipSizeCap(p, n, n); }
  void adoptData(void* p, uint32_t n) { takeOwnershipSizeCap(p, n, n); }
  void takeOwnershipSizeCap(void* p, uint32_t size, uint32_t capacity);
  void takeData(DataBuffer& other);
  void takeDataFrom(DataBuffer& other) { takeData(other); }
  void exchangeData(DataBuffer& other);
  // Hands the block to the caller (free with freeBytes); the buffer becomes empty.
  unsigned char* releaseData();
  void forgetData();
  bool takeString(StringBuffer& sb);
  bool copyFrom(const DataBuffer& other);

  // ---- Appending ----
  bool append(const void* p, uint32_t n);
  bool appendChar(unsigned char c);
  bool appendTwoBytes(unsigned char a, unsigned char b);
  bool appendCharN(unsigned char c, uint32_t n);
  bool appendMaybeReversed(const void* p, uint32_t n, bool reverse);
  bool appendNonNul(const void* p, uint32_t n);
  bool appendSb(const StringBuffer& sb);
  bool appendStr(const char* s);
  bool appendDb(const DataBuffer& other);
  bool appendView(DataBufferView& view);  // defined with DataBufferView
  bool appendRange(const DataBuffer& other, uint32_t offset, uint32_t n);
  bool appendRangeExact(const DataBuffer& other, uint32_t offset, uint32_t n);
  bool appendUint16Le(uint16_t v);
  bool appendUint16Be(uint16_t v);
  bool appendUint32Le(uint32_t v);
  bool appendUint32Be(uint32_t v);
  bool appendUint64Le(uint64_t v);
  bool appendUint64Be(uint64_t v);
  bool appendUtf16z(const uint16_t* p);
  bool ensureOneNulTerminator();
  // Appends the bytes in CRLF form, every bare CR and bare LF written as CR LF
  // (the form mail is signed and sent in); p may not point into this buffer.
  // Defined with StringBuffer's line-end scan.
  bool appendCrlfForm(const void* p, uint32_t n);
  // The buffer itself in CRLF form; false (unchanged) when memory runs out.
  bool toCrlfForm();

  // ---- Reading at a caller's index (advanced on success) ----
  bool readByte(uint32_t& index, unsigned char& out) const;
  bool expectByte(uint32_t& index, unsigned char value) const;
  bool parseUint16(uint32_t& index, bool littleEndian, uint16_t& out) const;
  bool parseUint32(uint32_t& index, bool littleEndian, uint32_t& out) const;
  bool parseUint64(uint32_t& index, bool littleEndian, uint32_t& low, uint32_t& high) const;
  bool readSb(uint32_t& index, uint32_t n, StringBuffer& out) const;
  bool readDb(uint32_t& index, uint32_t n, DataBuffer& out) const;
  bool readBytesAt(bool inOrder, uint32_t offset, uint32_t n, unsigned char* dst) const;

  // ---- Access, comparison and search ----
  unsigned char* getData() { return m_data; }
  const unsigned char* getData() const { return m_data; }
  uint32_t getSize() const { return m_size; }
  uint32_t getCapacity() const { return m_capacity; }
  const unsigned char* getDataAt(uint32_t i) const { return i < m_size ? m_data + i : nullptr; }
  unsigned char* getDataAt(uint32_t i) { return i < m_size ? m_data + i : nullptr; }
  unsigned char* getDataAtCapacity(uint32_t i) { return i < m_capacity ? m_data + i : nullptr; }
  unsigned char byteAt(uint32_t i) const { return i < m_size ? m_data[i] : 0; }
  unsigned char firstByte() const { return m_size ? m_data[0] : 0; }
  unsigned char lastByte() const { return m_size ? m_data[m_size - 1] : 0; }
  uint32_t bytesAvailableAt(uint32_t offset, uint32_t limit) const;
  bool equals(const DataBuffer& other) const;
  bool equalsBytes(const void* p, uint32_t n) const;
  bool beginsWith(const void* p, uint32_t n) const;
  bool endsWithStr(const char* s) const;
  bool containsChar(unsigned char c) const;
  bool containsSubstring(const char* s, uint32_t limit) const;
  const unsigned char* findBytes(const void* p, uint32_t n) const;
  uint32_t indexOfBytes(const void* p, uint32_t n, bool& found) const;
  const unsigned char* findStrFrom(const char* s, uint32_t from) const;
  bool is7bit(uint32_t limit) const;
  bool hasBareLineEnd() const;
  bool looksLikeUtf16LeAscii() const;
  bool checkCanary() const { return m_canary == kCanary; }

  // ---- Transformations in place ----
  uint32_t replaceChar(unsigned char a, unsigned char b);
  void reverseBytes();
  void byteSwap16();
  void byteSwap32();
  void keepAsciiOnly();
  void keepEvenBytes();
  bool setXor(const DataBuffer& a, const DataBuffer& b);
  uint32_t replaceAllBytes(const void* find, uint32_t n, const void* repl, uint32_t m);
  // 16-bit units (the UTF-16 form of XString).
  void removeChar16(uint16_t c);
  void replaceChar16(uint16_t a, uint16_t b);
  bool truncateAtChar16(uint16_t c);
  bool truncateAtLastChar16(uint16_t c);
  // Defined with XString.
  uint32_t replaceAllUtf16Le(const XString& find, const XString& repl);

  // ---- Block-cipher padding ----
  // Schemes: 0 PKCS#7, 1 ISO 10126, 2 random, 3 zeros, 4 spaces. A block size
  // of 8 is taken as 8, anything else as 16. Returns the bytes appended.
  int appendPadding(int scheme, int blockSize);
  // Lenient by default (always succeeds, removes only what looks like padding).
  // strict: a malformed padding fails and nothing is removed (decryption).
  bool removePadding(int scheme, int blockSize, bool strict = false);
  bool checkTlsPadding(LogBase& log) const;

  // ---- Flags ----
  void setSecure(bool on) { m_secure = on; }
  bool isSecure() const { return m_secure; }
  bool isBorrowed() const { return m_borrowed; }

  // ---- Text scans (data_buffer_text.cpp) ----
  // Decimal numbers 0 to 255 separated by blanks and commas, one byte each.
  bool appendDecimalList(const char* text);
  // The code page that a byte-order mark or a zero-byte pattern suggests, or -1.
  int detectUnicodeEncoding() const;
  void stripTerminalEscapes();
  bool getXmlEncodingName(StringBuffer& out) const;

  // Named encodings, charsets and Unicode case rules: free functions of the
  // text layer (text/text_ops.h); files: of the file layer (fileio/buffer_files.h).

 private:
  bool canaryOk() const;               // calls the corruption hook when damaged
  bool growForSingle(uint32_t extra);  // the single-byte growth table
  bool makeOwned();                    // copies a borrowed block before a change
  void releaseBlock();                 // frees an owned block (wiped when secure)
  void releaseHeld();                  // clearWithDeallocate with a block or a damaged canary

  uint32_t m_size = 0;
  uint32_t m_capacity = 0;
  unsigned char m_canary = kCanary;
  bool m_borrowed = false;
  bool m_secure = false;
  unsigned char* m_data = nullptr;
};

// ==== DataBuffer encodings: free functions (data_buffer_encodings.cpp) ====
// Appends bytes as text in a named encoding; an unknown name empties out and fails.
bool encodeBytesByName(const char* name, const void* bytes, uint32_t n, StringBuffer& out);
// Two upper-case hex digits per byte, ":" between bytes when colons is set.
bool appendHexBytes(const void* bytes, uint32_t n, bool colons, StringBuffer& out);
// ==== end of DataBuffer encodings free functions ====

}  // namespace varnok
