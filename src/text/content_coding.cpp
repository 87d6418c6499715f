/*
 * Turns byte blocks into text codings and back, fitting the raw loops and coding routines to
 * StringBuffer, DataBuffer or newly allocated blocks. Unbroken base64 and plain hexadecimal have a
 * known length, so they are written straight into the tail of the StringBuffer and the length is
 * added afterwards; other encoders write through a sink on the destination. Null or empty input
 * mostly counts as success and adds nothing, but quoted-printable decoding rejects it and the
 * allocating functions return null. The line length for MIME base64 and quoted-printable comes
 * from the ContentCoding object.
 */
#include "text/content_coding.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "text/base_codings.h"
#include "text/buffer_sinks.h"
#include "text/codec_loops.h"
#include "text/hex_simd.h"
#include "platform/memory_advice.h"
#include "text/quoted_printable.h"

namespace varnok {

namespace {

// A multiple of 3, so only the last piece of a run can carry padding, and a full piece encodes to
// no more than kSize characters.
constexpr size_t kBase64Piece = StagedWriter::kSize / 4 * 3;  // input bytes per staged piece

// Unbroken base64 of n bytes into a staged writer, piece by piece.
bool putBase64(StagedWriter& w, const unsigned char* p, size_t n, bool url) {
  while (n) {
    size_t k = n < kBase64Piece ? n : kBase64Piece;
    // Room for the whole piece is secured before the cursor is used, because the raw encoder
    // checks no bounds.
    if (!w.room(base64RawEncodedLen(k))) return false;
    w.advance(base64EncodeRaw(p, k, w.cursor(), url, true));
    p += k;
    n -= k;
  }
  return true;
}

}  // namespace

// Base64 in lines: each line holds the smallest multiple of 4 characters not
// below the line length; the tail group does not count toward a line, and
// CR LF always ends the text.
bool encodeBase64Lines(const void* data, size_t n, int lineLength, ByteSink& sink) {
  auto p = static_cast<const unsigned char*>(data);
  StagedWriter w(sink);
  // A line length of 76 gives 19 groups, so 57 input bytes; a length of 10 rounds up to 12
  // characters, so 9 bytes.
  const size_t lineBytes = static_cast<size_t>((lineLength + 3) / 4) * 3;
  // Lines in the loop are cut from complete groups of three only, so padding can appear only in
  // the text written after it.
  const size_t whole = n / 3 * 3;
  size_t i = 0;
  for (; i + lineBytes <= whole; i += lineBytes) {
    if (!putBase64(w, p + i, lineBytes, false) || !w.room(2)) return false;
    w.put2('\r', '\n');
  }
  // Runs even when no bytes remain: 57 bytes at length 76 give one full line with its CR LF, then
  // another CR LF.
  if (!putBase64(w, p + i, n - i, false) || !w.room(2)) return false;
  w.put2('\r', '\n');
  return w.flush();
}

namespace {

bool encodeUnbroken(const void* data, uint32_t n, StringBuffer& out, bool url) {
  if (!data || n == 0) return true;
  uint64_t len = base64RawEncodedLen(n);
  // Keeps the length within 32 bits, so the casts below lose nothing.
  if (len > 0xFFFFFFF0u) return false;
  // Written in place at the end of the text: the length is known.
  char* room = out.tailRoom(static_cast<uint32_t>(len));
  if (!room) return false;
  platform::adviseLargeBlock(room, len);
  out.addLength(static_cast<uint32_t>(
      base64EncodeRaw(static_cast<const unsigned char*>(data), n, room, url, true)));
  return true;
}

// Takes padding and white space wherever they stand, but not the "-" and "_" of the URL alphabet.
bool isBase64Byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// ---- ContentCoding ----

bool ContentCoding::encodeBase64(const void* data, uint32_t n, StringBuffer& out) {
  if (!data || n == 0) return true;
  if (!out.ensureCapacity(base64EncodedSize(n, static_cast<uint32_t>(m_maxLineLength))))
    return false;
  SbSink sink(out);
  return encodeBase64Lines(data, n, m_maxLineLength, sink);
}

bool ContentCoding::encodeQuotedPrintable(const void* data, uint32_t n, StringBuffer& out) {
  if (!data || n == 0) return true;
  // One quick pass sizes the output, so the buffer grows once.
  uint64_t expected = qpEncodedBound(static_cast<const unsigned char*>(data), n, m_maxLineLength);
  // Reserving is only a hint here: its result is ignored, a size too large for the cast skips it,
  // and the outcome is that of qpEncode.
  if (expected < 0xFFFFFFF0u) out.ensureCapacity(static_cast<uint32_t>(expected));
  SbSink sink(out);
  return qpEncode(static_cast<const unsigned char*>(data), n, m_maxLineLength, sink);
}

bool ContentCoding::decodeQuotedPrintable(const char* text, uint32_t n, DataBuffer& out) {
  if (!text || n == 0) return false;
  // A text that starts with NUL counts as empty, whatever n says.
  if (text[0] == '\0') return false;
  return qpDecodeAppend(text, n, m_decodeCharRefs, out);
}

// ---- Base64 ----

bool encodeBase64NoCrLf(const void* data, uint32_t n, StringBuffer& out) {
  return encodeUnbroken(data, n, out, false);
}

bool encodeModBase64(const void* data, uint32_t n, StringBuffer& out) {
  return encodeUnbroken(data, n, out, true);
}

char* encodeBase64Alloc(const void* data, uint32_t n, uint32_t* outLen) {
  // Cleared first, so that each early return leaves a length of 0.
  if (outLen) *outLen = 0;
  if (!data || n == 0) return nullptr;
  uint64_t len = base64RawEncodedLen(n);
  // The block needs one byte more for the NUL, and len + 1 must still fit in 32 bits.
  if (len >= 0xFFFFFFFFu) return nullptr;
  auto* block = static_cast<char*>(allocBytes(static_cast<uint32_t>(len + 1)));
  if (!block) return nullptr;
  size_t k = base64EncodeRaw(static_cast<const unsigned char*>(data), n, block, false, true);
  block[k] = '\0';
  if (outLen) *outLen = static_cast<uint32_t>(k);
  return block;
}

bool decodeBase64(const char* text, uint32_t n, DataBuffer& out) {
  // Cleared before the input is looked at, so null or empty text succeeds with an empty buffer.
  out.clear();
  if (!text || n == 0) return true;
  // The bound includes the slack for the decoder's 8-byte stores, and even the largest n keeps it
  // within 32 bits. Only the bytes really decoded are then added to the size: "TQ==" reserves 11
  // and adds 1.
  unsigned char* p = out.getAppendPtr(static_cast<uint32_t>(base64DecodeBound(n)));
  if (!p) return false;
  out.addToSize(static_cast<uint32_t>(base64DecodeRaw(text, n, p)));
  return true;
}

// A null result with ok true means there was no input. Text without a single valid character still
// returns a block, with a length of 0, so the caller must free it. The block is not
// NUL-terminated.
unsigned char* decodeBase64AllocChecked(const char* text, uint32_t n, uint32_t* outLen, bool* ok) {
  if (outLen) *outLen = 0;
  if (ok) *ok = true;
  if (!text || n == 0) return nullptr;
  auto* block =
      static_cast<unsigned char*>(allocBytes(static_cast<uint32_t>(base64DecodeBound(n))));
  if (!block) {
    if (ok) *ok = false;
    return nullptr;
  }
  size_t k = base64DecodeRaw(text, n, block);
  if (outLen) *outLen = static_cast<uint32_t>(k);
  return block;
}

// Without the ok flag, a null result does not tell empty input from failed memory.
unsigned char* decodeBase64Alloc(const char* text, uint32_t n, uint32_t* outLen) {
  return decodeBase64AllocChecked(text, n, outLen, nullptr);
}

bool decodeBase64ToSb(StringBuffer& out, const char* text) {
  if (!text) return true;
  // Decoded into a temporary because decodeBase64 replaces its target's content, while this
  // function must append to out.
  DataBuffer bytes;
  if (!decodeBase64(text, static_cast<uint32_t>(std::strlen(text)), bytes)) return false;
  return out.appendN(bytes.getData(), bytes.getSize());
}

// Computed in 64 bits and capped at the 32-bit maximum. For 57 bytes at length 76 it gives 78 + 3
// + 2 = 83, where the encoder writes 80. A line length of 0 leaves out the line breaks.
uint32_t base64EncodedSize(uint32_t n, uint32_t lineLength) {
  uint64_t chars = (4 * uint64_t{n} + 8) / 3;
  uint64_t size = chars + 3;
  if (lineLength) size += 2 * chars / lineLength;
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// Tests the characters only, not their grouping or the place of the padding; an empty non-null
// text passes.
bool isBase64Chars(const char* s, uint32_t n) {
  if (!s) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!isBase64Byte(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool isUtf16Base64Chars(const char* s, uint32_t n) {
  if (!s || n < 3) return false;
  auto p = reinterpret_cast<const unsigned char*>(s);
  // Starts behind a byte-order mark if there is one, then wants each unit to have a zero high byte
  // and a base64 low byte. With an odd n the last byte has no partner and is not examined.
  for (uint32_t i = utf16LeBomLength(s, n); i + 1 < n; i += 2)
    if (p[i + 1] != 0 || !isBase64Byte(p[i])) return false;
  return true;
}

// The casts matter where char is signed: 0xFF would otherwise read as -1 and never match.
uint32_t utf16LeBomLength(const char* s, uint32_t n) {
  return s && n >= 2 && static_cast<unsigned char>(s[0]) == 0xFF &&
                 static_cast<unsigned char>(s[1]) == 0xFE
             ? 2
             : 0;
}

// ---- Hexadecimal ----

bool appendHexText(const void* data, uint32_t n, bool lower, bool colons, StringBuffer& out) {
  auto p = static_cast<const unsigned char*>(data);
  if (!p || n == 0) return true;
  uint64_t room = uint64_t{n} * (colons ? 3 : 2);
  // With colons this limit also holds n to about a third of the 32-bit range, so the piece counter
  // below cannot wrap.
  if (room > 0xFFFFFFF0u || !out.ensureCapacity(static_cast<uint32_t>(room))) return false;
  if (!colons) {
    char* tail = out.tailRoom(static_cast<uint32_t>(room));
    platform::adviseLargeBlock(tail, room);
    hexEncodeFast(p, n, tail, lower);
    out.addLength(static_cast<uint32_t>(room));
    return true;
  }
  constexpr uint32_t kPiece = 4096;
  // Each byte takes at most three characters, a colon and two digits, so a full piece always fits.
  char chunk[3 * kPiece];
  for (uint32_t i = 0; i < n; i += kPiece) {
    uint32_t k = n - i < kPiece ? n - i : kPiece;
    size_t len = 0;
    for (uint32_t j = 0; j < k; ++j) {
      // Zero only for the very first byte, so colons also join neighbouring pieces: 01 02 03 gives
      // "01:02:03".
      if (i + j) chunk[len++] = ':';
      len += hexEncodeRaw(p + i + j, 1, chunk + len, lower);
    }
    if (!out.appendN(chunk, static_cast<uint32_t>(len))) return false;
  }
  return true;
}

// ---- Base32, base58, eda, ascii85 ----

bool encodeBase32(const void* data, uint32_t n, StringBuffer& out) {
  if (!data || n == 0) return true;
  SbSink sink(out);
  return base32Encode(static_cast<const unsigned char*>(data), n, kBase32Alphabet, sink);
}

bool decodeBase32(const char* text, uint32_t n, DataBuffer& out) {
  if (!text || n == 0) return true;
  DbSink sink(out);
  return base32Decode(text, n, kBase32Alphabet, sink);
}

// Differs from encodeBase32 only in the alphabet, so the text must be read back with
// decodeBase32Hex.
bool encodeBase32Hex(const void* data, uint32_t n, StringBuffer& out) {
  if (!data || n == 0) return true;
  SbSink sink(out);
  return base32Encode(static_cast<const unsigned char*>(data), n, kBase32HexAlphabet, sink);
}

bool decodeBase32Hex(const char* text, uint32_t n, DataBuffer& out) {
  if (!text || n == 0) return true;
  DbSink sink(out);
  return base32Decode(text, n, kBase32HexAlphabet, sink);
}

bool encodeBase58(const void* data, uint32_t n, StringBuffer& out, LogBase& log) {
  if (!data || n == 0) return true;
  SbSink sink(out);
  CodingError err = nullptr;
  bool ok = base58Encode(static_cast<const unsigned char*>(data), n, sink, &err);
  // The message is logged whenever one was set, independently of ok; a failure that sets none is
  // returned without a log entry.
  if (err) log.logError(err);
  return ok;
}

// Takes no length, so the text must be NUL-terminated.
bool decodeBase58(const char* text, DataBuffer& out, LogBase& log) {
  if (!text) return true;
  DbSink sink(out);
  CodingError err = nullptr;
  bool ok = base58Decode(text, sink, &err);
  if (err) log.logError(err);
  return ok;
}

bool encodeEda(const void* data, uint32_t n, StringBuffer& out) {
  if (!data || n == 0) return true;
  SbSink sink(out);
  return edaEncode(static_cast<const unsigned char*>(data), n, sink);
}

bool decodeEda(const char* text, uint32_t n, DataBuffer& out) {
  if (!text || n == 0) return true;
  DbSink sink(out);
  return edaDecode(text, n, sink);
}

bool encodeAscii85(const void* data, uint32_t n, StringBuffer& out) {
  if (!data || n == 0) return true;
  SbSink sink(out);
  return ascii85Encode(static_cast<const unsigned char*>(data), n, sink);
}

bool decodeAscii85(const StringBuffer& text, DataBuffer& out, LogBase& log) {
  DbSink sink(out);
  CodingError err = nullptr;
  // Empty text is not filtered out beforehand, so ascii85Decode decides how it is treated.
  bool ok = ascii85Decode(text.getString(), text.length(), sink, &err);
  if (err) log.logError(err);
  return ok;
}

}  // namespace varnok
