// Encodings, the sized bzip2 container, charset conversion, whole files and
// small byte tools.
#include <cstring>
#include <utility>

#include "compress/varnok_bzip2.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/random.h"
#include "fileio/buffer_files.h"
#include "platform/code_pages.h"

namespace varnok {

// Declares two named locals in the caller's own scope, so it has to stand as a full statement at
// the top of a member, never as the body of an unbraced if. Destruction runs in reverse order: the
// log context closes while the lock is still held. Helpers such as shareUu and inflate leave it
// out and run under the frame of the member that calls them.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

// Copies the object's uu mode and file name into a temporary encoder, which starts without them.
// It has to run before the encoding to have an effect on it.
void ClsCrypt2::shareUu(_clsEncode& enc) {
  StringBuffer mode;
  getUuModeSb(mode);
  enc.setUuModeSb(mode);
  XString name;
  get_UuFilename(name);
  enc.put_UuFilename(name);
}

// The opposite direction of shareUu: the mode and name held by the temporary encoder replace the
// object's own, where the UuMode and UuFilename getters then find them.
void ClsCrypt2::takeUu(_clsEncode& enc) {
  StringBuffer mode;
  enc.getUuModeSb(mode);
  setUuModeSb(mode);
  XString name;
  enc.get_UuFilename(name);
  put_UuFilename(name);
}

// The encoding comes from the argument through a temporary encoder, so the object's EncodingMode
// is not changed. The ENC members further down encode with the object itself instead.
bool ClsCrypt2::Encode(DataBuffer& data, XString& encoding, XString& out) {
  VN_FRAME("Encode");
  _clsEncode enc;
  encoderFor(encoding, enc);
  if (getEncodingId() == kUu) shareUu(enc);
  bool ok = enc.encodeBinary(data, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// A failed decode leaves the object's uu mode and file name as they were.
bool ClsCrypt2::Decode(XString& encodedText, XString& encoding, DataBuffer& out) {
  VN_FRAME("Decode");
  _clsEncode enc;
  encoderFor(encoding, enc);
  bool ok = enc.decodeBinary(encodedText, out, false, m_log);
  if (ok && getEncodingId() == kUu) takeUu(enc);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::EncodeString(XString& text, XString& charset, XString& encoding, XString& out) {
  VN_FRAME("EncodeString");
  if (m_log.verbose()) {
    m_log.logDataMax("inputString", text, 400);
    m_log.logDataX("charset", charset);
    m_log.logDataX("encoding", encoding);
  }
  _clsEncode enc;
  encoderFor(encoding, enc);
  shareUu(enc);
  enc.encodeString(text, charset, false, out, m_log);
  if (m_log.verbose()) m_log.logDataMax("result", out, 400);
  return true;
}

bool ClsCrypt2::DecodeString(XString& encodedText, XString& charset, XString& encoding,
                             XString& out) {
  VN_FRAME("DecodeString");
  _clsEncode enc;
  encoderFor(encoding, enc);
  enc.decodeString(encodedText, charset, false, out, m_log);
  // Has to follow the decoding: before it, the encoder holds only the values it was set up with.
  takeUu(enc);
  return true;
}

// Goes through raw bytes with one encoder per side, so no charset is involved. For example, "4142"
// from hex to base64 becomes the bytes 41 42 and then "QUI=".
bool ClsCrypt2::ReEncode(XString& encodedData, XString& fromEncoding, XString& toEncoding,
                         XString& out) {
  VN_FRAME("ReEncode");
  _clsEncode from;
  encoderFor(fromEncoding, from);
  DataBuffer bytes;
  from.decodeBinary(encodedData, bytes, false, m_log);
  _clsEncode to;
  encoderFor(toEncoding, to);
  to.encodeBinary(bytes, out, false, m_log);
  return true;
}

// ---------------------------------------------------------------------------
// The sized bzip2 container

bool ClsCrypt2::CompressBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("CompressBytes");
  return VarnokBzip2::compressWithHeader(data, out, m_log);
}

bool ClsCrypt2::CompressBytesENC(DataBuffer& data, XString& out) {
  VN_FRAME("CompressBytesENC");
  DataBuffer packed;
  // The && keeps the encoder from running on a container that was not completed.
  return VarnokBzip2::compressWithHeader(data, packed, m_log) &&
         encodeBinary(packed, out, false, m_log);
}

// The text is compressed as bytes in the object's Charset. InflateString decodes by that setting
// too, so a different Charset at that time can yield different text.
bool ClsCrypt2::CompressString(XString& text, DataBuffer& out) {
  VN_FRAME("CompressString");
  DataBuffer bytes;
  return textToBytes(text, bytes, true) && VarnokBzip2::compressWithHeader(bytes, out, m_log);
}

bool ClsCrypt2::CompressStringENC(XString& text, XString& out) {
  VN_FRAME("CompressStringENC");
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  DataBuffer packed;
  bool ok = VarnokBzip2::compressWithHeader(bytes, packed, m_log) &&
            encodeBinary(packed, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Clears out before reading in, so the two must be different buffers. Old content of the caller's
// buffer cannot mix with the result.
bool ClsCrypt2::inflate(const DataBuffer& in, DataBuffer& out) {
  out.clear();
  return VarnokBzip2::decompressWithHeader(in, out, m_log);
}

bool ClsCrypt2::InflateBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("InflateBytes");
  bool ok = inflate(data, out);
  logSuccessFailure(ok);
  return ok;
}

// If the decoding fails, inflate is never reached and out keeps its earlier content.
bool ClsCrypt2::InflateBytesENC(XString& encodedData, DataBuffer& out) {
  VN_FRAME("InflateBytesENC");
  DataBuffer packed;
  bool ok = decodeBinary(encodedData, packed, false, m_log) && inflate(packed, out);
  logSuccessFailure(ok);
  return ok;
}

// Turns inflated bytes into text by the object's Charset. Code pages below 100, zero and negative
// values included, give way to the platform's ANSI code page; 1252 or 65001 are used as they are.
void ClsCrypt2::inflatedToText(const DataBuffer& bytes, XString& out) {
  int cp = m_charset.getCodePage();
  XString text;
  ClsBase::bytesToStringByCodePage(
      cp <= 0 || (cp >= 1 && cp <= 99) ? static_cast<int>(platform::ansiCodePage()) : cp, bytes,
      text, m_log);
  // A conversion that yields nothing from non-empty input falls back to taking the bytes as ANSI
  // text, so the content is not lost. Empty input skips this and gives empty text.
  if (text.isEmpty() && bytes.getSize() > 0)
    text.appendAnsiN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  out.copyFromX(text);
}

bool ClsCrypt2::InflateString(DataBuffer& data, XString& out) {
  VN_FRAME("InflateString");
  DataBuffer bytes;
  if (inflate(data, bytes)) inflatedToText(bytes, out);
  return true;
}

bool ClsCrypt2::InflateStringENC(XString& encodedData, XString& out) {
  VN_FRAME("InflateStringENC");
  DataBuffer packed;
  DataBuffer bytes;
  if (decodeBinary(encodedData, packed, false, m_log) && inflate(packed, bytes))
    inflatedToText(bytes, out);
  return true;
}

// ---------------------------------------------------------------------------
// Charsets and files

bool ClsCrypt2::StringToBytes(XString& text, XString& charset, DataBuffer& out) {
  VN_FRAME("StringToBytes");
  _vnCharset cs;
  // An unknown name falls back to utf-8 here without a log entry, while BytesToString logs the
  // name first. Both use the charset argument, not the object's Charset.
  if (!cs.setByName(charset.getUtf8())) cs.setByName("utf-8");
  return ClsBase::stringToBytesByCodePage(cs.getCodePage(), false, text, out, m_log);
}

bool ClsCrypt2::BytesToString(DataBuffer& data, XString& charset, XString& out) {
  VN_FRAME("BytesToString");
  _vnCharset cs;
  if (!cs.setByName(charset.getUtf8())) {
    m_log.logError("Unrecognized fromCharset");
    m_log.logDataX("charset", charset);
    cs.setByName("utf-8");
  }
  XString text;
  bool ok = ClsBase::bytesToStringByCodePage(cs.getCodePage(), data, text, m_log);
  out.setFromUtf8(text.getUtf8());  // the text ends at its first zero character
  return ok;
}

bool ClsCrypt2::ReadFile(XString& path, DataBuffer& out) {
  VN_FRAME("ReadFile");
  return loadFileUtf8(out, path.getUtf8(), &m_log);
}

bool ClsCrypt2::WriteFile(XString& path, DataBuffer& data) {
  VN_FRAME("WriteFile");
  return saveToFileUtf8(data, path.getUtf8(), &m_log);
}

// ---------------------------------------------------------------------------
// Small tools

bool ClsCrypt2::TrimEndingWith(XString& text, XString& ending, XString& out) {
  VN_FRAME("TrimEndingWith");
  StringBuffer s(text.getUtf8());
  const char* e = ending.getUtf8();
  // Length in UTF-8 bytes, the unit in which s is shortened. The ending is removed as often as it
  // repeats: "a.txt.txt" with ".txt" gives "a". The test n > 0 is needed because an empty ending
  // would cut nothing per round, and the loop might never end.
  const uint32_t n = static_cast<uint32_t>(std::strlen(e));
  while (n > 0 && s.endsWith(e)) s.shorten(n);
  out.setFromSbUtf8(s);
  return true;
}

bool ClsCrypt2::GenerateUuid(XString& out) {
  VN_FRAME("GenerateUuid");
  StringBuffer uuid;
  generateUuid(uuid);
  out.setFromSbUtf8(uuid);
  return true;
}

bool ClsCrypt2::GenRandomBytesENC(int numBytes, XString& out) {
  VN_FRAME("GenRandomBytesENC");
  DataBuffer bytes;
  // Encodes with the object's EncodingMode, and only if the random bytes were obtained.
  bool ok = appendRandomBytes(numBytes, bytes) && encodeBinary(bytes, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Reverses each group of four bytes in a copy, so the input stays unchanged. The bytes 01 02 03 04
// 05 06 07 become 04 03 02 01 07 06 05, and a second call on the result restores them. No setting
// of the object is read.
bool ClsCrypt2::ByteSwap4321(DataBuffer& data, DataBuffer& out) {
  out.copyFrom(data);
  unsigned char* p = out.getData();
  const uint32_t n = out.getSize();
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::swap(p[i], p[i + 3]);
    std::swap(p[i + 1], p[i + 2]);
  }
  // After the loop n - i is 0 to 3. Swapping the first and last byte reverses a tail of two or
  // three, the middle one staying in place; a single byte is left alone, and empty data never
  // touches p.
  if (n - i >= 2) std::swap(p[i], p[n - 1]);  // a tail of 2 or 3 bytes
  return true;
}

#undef VN_FRAME

}  // namespace varnok
