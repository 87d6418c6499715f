// Content codings: base64 (MIME lines, unbroken, URL alphabet), base32,
// base58, ascii85, the 43-character code ("eda"), quoted-printable, MIME
// encoded words (RFC 2047) and extended parameter values (RFC 2231).
//
// Byte counts are unsigned 32-bit. Encoders append text to a StringBuffer;
// decoders append bytes to a DataBuffer unless said otherwise. A false result
// means the output could not grow, unless another reason is given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class StringBuffer;
class DataBuffer;
class LogBase;
class ProgressMonitor;
class _vnOutput;

class ContentCoding {
 public:
  ContentCoding() = default;
  virtual ~ContentCoding() = default;

  // Values of 10 or less store 10.
  void setMaxLineLength(int n) { m_maxLineLength = n <= 10 ? 10 : n; }
  int getMaxLineLength() const { return m_maxLineLength; }
  // Q encoded words also encode ",".
  void setEncodeCommas(bool on) { m_encodeCommas = on; }
  // The quoted-printable decoder turns "=00" + four hex digits + ";" into
  // an HTML decimal character reference.
  void setDecodeCharRefs(bool on) { m_decodeCharRefs = on; }

  // Base64 in lines of the smallest multiple of 4 characters not below the
  // maximum line length, CR LF after each and at the end.
  bool encodeBase64(const void* data, uint32_t n, StringBuffer& out);
  bool encodeBase64ToOutput(const void* data, uint32_t n, _vnOutput& out, ProgressMonitor* pm,
                            LogBase& log);

  bool encodeQuotedPrintable(const void* data, uint32_t n, StringBuffer& out);
  bool encodeQuotedPrintableToOutput(const void* data, uint32_t n, _vnOutput& out,
                                     ProgressMonitor* pm, LogBase& log);
  // Fails for a null or empty text.
  bool decodeQuotedPrintable(const char* text, uint32_t n, DataBuffer& out);

  // One encoded word: "=?" charset "?B?" or "?Q?" text "?=".
  bool encodeBWord(const void* data, uint32_t n, const char* charset, StringBuffer& out);
  bool encodeQWord(const void* data, uint32_t n, const char* charset, StringBuffer& out);
  // A header value as encoded words, folded (CR LF and a space) when long.
  bool encodeBWords(const void* text, uint32_t n, bool split, int codePage, const char* charset,
                    StringBuffer& out, LogBase& log);
  bool encodeQWords(const void* text, uint32_t n, bool split, int codePage, const char* charset,
                    StringBuffer& out);

 private:
  int m_maxLineLength = 76;
  bool m_encodeCommas = false;
  bool m_decodeCharRefs = false;
};

// ---- Base64 ----
class ByteSink;
// The text of ContentCoding::encodeBase64, written through a sink.
bool encodeBase64Lines(const void* data, size_t n, int lineLength, ByteSink& sink);
bool encodeBase64NoCrLf(const void* data, uint32_t n, StringBuffer& out);
// URL alphabet with "=" padding.
bool encodeModBase64(const void* data, uint32_t n, StringBuffer& out);
// A new NUL-terminated block (free with freeBytes); null for no input.
char* encodeBase64Alloc(const void* data, uint32_t n, uint32_t* outLen);
// Replaces the DataBuffer's content with the decoded bytes (lenient: bytes
// outside the alphabet skipped, stops at the first "=" or NUL).
bool decodeBase64(const char* text, uint32_t n, DataBuffer& out);
unsigned char* decodeBase64Alloc(const char* text, uint32_t n, uint32_t* outLen);
// ok is false only when memory ran out.
unsigned char* decodeBase64AllocChecked(const char* text, uint32_t n, uint32_t* outLen, bool* ok);
// Decodes a NUL-terminated text and appends the bytes.
bool decodeBase64ToSb(StringBuffer& out, const char* text);
// Upper bound of the encoded size, used to reserve space.
uint32_t base64EncodedSize(uint32_t n, uint32_t lineLength);
bool isBase64Chars(const char* s, uint32_t n);
bool isUtf16Base64Chars(const char* s, uint32_t n);
// 2 when the bytes begin with the UTF-16LE byte-order mark, else 0.
uint32_t utf16LeBomLength(const char* s, uint32_t n);

// ---- Hexadecimal ----
// Two digits per byte (upper case unless lower), ":" between bytes when asked.
bool appendHexText(const void* data, uint32_t n, bool lower, bool colons, StringBuffer& out);

// ---- Base32 (RFC 4648), and its extended-hex alphabet ----
bool encodeBase32(const void* data, uint32_t n, StringBuffer& out);
bool decodeBase32(const char* text, uint32_t n, DataBuffer& out);
bool encodeBase32Hex(const void* data, uint32_t n, StringBuffer& out);
bool decodeBase32Hex(const char* text, uint32_t n, DataBuffer& out);

// ---- Base58, the 43-character code, ascii85 ----
bool encodeBase58(const void* data, uint32_t n, StringBuffer& out, LogBase& log);
bool decodeBase58(const char* text, DataBuffer& out, LogBase& log);
bool encodeEda(const void* data, uint32_t n, StringBuffer& out);
bool decodeEda(const char* text, uint32_t n, DataBuffer& out);
bool encodeAscii85(const void* data, uint32_t n, StringBuffer& out);
bool decodeAscii85(const StringBuffer& text, DataBuffer& out, LogBase& log);

// ---- Q encoding and encoded words ----
// New NUL-terminated blocks (free with freeBytes).
char* encodeQ(const void* data, uint32_t n, uint32_t* outLen);
char* encodeQPhrase(const void* data, uint32_t n, uint32_t* outLen);  // also encodes ","
// n 0 means up to the NUL. The result is NUL-terminated.
unsigned char* decodeQ(const char* text, uint32_t n, uint32_t* outLen);
// Decodes every encoded word of a header value in place, to UTF-8.
bool QB_DecodeToUtf8(StringBuffer& value, LogBase& log);
// The same parse, appending the raw decoded bytes.
bool decodeEncodedWordsRaw(const StringBuffer& value, DataBuffer& out);
// An RFC 2231 value ("charset''text" or plain) to UTF-8.
bool decodeStarEncoded(const StringBuffer& value, const char* defaultCharset, StringBuffer& out,
                       StringBuffer& charsetOut, LogBase& log);

}  // namespace varnok
