#include "data/encoding_mode.h"

#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "platform/memory_advice.h"
#include "text/cls_encode.h"
#include "text/codec_loops.h"
#include "text/content_coding.h"
#include "text/hex_simd.h"

namespace varnok {

namespace {

std::string_view utf8View(XString& s) {
  const StringBuffer& sb = s.getUtf8Sb();
  return {sb.getString(), sb.getSize()};
}

// The names nearly every call spells exactly so are matched without the
// table's normalising pass.
int encodingId(std::string_view name) {
  if (name == "hex") return _clsEncode::kHex;
  if (name == "base64") return _clsEncode::kBase64;
  const std::string z(name);
  int id = _clsEncode::encodingNameToId(z.c_str());
  return id != 0 && _clsEncode::isEncodingId(id) ? id : _clsEncode::kBase64;
}

// Hexadecimal written straight into room made once at the end of the text.
bool appendHex(const unsigned char* data, uint32_t n, bool lower, StringBuffer& out) {
  char* room = out.tailRoom(2 * n);
  if (!room) return false;
  platform::adviseLargeBlock(room, 2 * n);  // filled at once
  hexEncodeFast(data, n, room, lower);
  out.addLength(2 * n);
  return true;
}

}  // namespace

EncodingMode::EncodingMode(std::string_view name) : m_id(encodingId(name)) {}

EncodingMode::EncodingMode(XString& name) : EncodingMode(utf8View(name)) {}

bool EncodingMode::isHex() const {
  return m_id == _clsEncode::kHex;
}

bool EncodingMode::isBase64() const {
  return m_id == _clsEncode::kBase64;
}

// Encoded straight into the text's UTF-8 form; a failure leaves the text as
// it was (empty without append). A result text is usually new: clearing it
// then would only cost time.
bool EncodingMode::encode(const void* data, uint32_t n, XString& out, bool append,
                          LogBase& log) const {
  if (!append && !out.isEmpty()) out.clear();
  StringBuffer& utf8 = out.getUtf8SbRw();
  const uint32_t before = utf8.getSize();
  if ((m_id == _clsEncode::kHex || m_id == _clsEncode::kHexLower) && data && n && n <= 0x7FFFFFF0u)
    return appendHex(static_cast<const unsigned char*>(data), n, m_id == _clsEncode::kHexLower,
                     utf8);
  if (_clsEncode::encodeById(m_id, data, n, utf8, EncodeOptions(), log)) return true;
  utf8.truncateTo(before);
  return false;
}

EncodingMode::Direct EncodingMode::decodeDirect(std::string_view text, DataBuffer& out) const {
  const auto n = static_cast<uint32_t>(text.size());
  switch (m_id) {
    case _clsEncode::kHex:
    case _clsEncode::kHexLower: {
      if (n == 0) return Direct::Done;
      if (n % 2 != 0) return Direct::Other;
      unsigned char* p = out.getAppendPtr(n / 2 + 1);
      if (!p) return Direct::NoMemory;
      platform::adviseLargeBlock(p, n / 2);  // filled at once
      if (!hexDecodeStrict(text.data(), n, p)) return Direct::Other;
      out.addToSize(n / 2);
      return Direct::Done;
    }
    case _clsEncode::kBase64:
    case _clsEncode::kBase64Mime: {
      // The decoder skips white space itself.
      if (n == 0) return Direct::Done;
      unsigned char* p = out.getAppendPtr(static_cast<uint32_t>(base64DecodeBound(n)));
      if (!p) return Direct::NoMemory;
      platform::adviseLargeBlock(p, n / 4 * 3);  // filled at once
      out.addToSize(static_cast<uint32_t>(base64DecodeRaw(text.data(), n, p)));
      return Direct::Done;
    }
    case _clsEncode::kQp: {
      // Decoded in place onto the output; an empty text keeps the general path's failure.
      if (n == 0) return Direct::Other;
      ContentCoding cc;
      return cc.decodeQuotedPrintable(text.data(), n, out) ? Direct::Done : Direct::Failed;
    }
    default:
      return Direct::Other;
  }
}

bool EncodingMode::decode(std::string_view text, DataBuffer& out, LogBase& log) const {
  const Direct d = decodeDirect(text, out);
  if (d != Direct::Other) return d == Direct::Done;
  StringBuffer copy;
  if (!copy.appendN(text.data(), static_cast<uint32_t>(text.size()))) return false;
  return _clsEncode::decodeById(m_id, copy, out, true, log);
}

bool EncodingMode::decode(XString& text, DataBuffer& out, LogBase& log) const {
  const Direct d = decodeDirect(utf8View(text), out);
  if (d != Direct::Other) return d == Direct::Done;
  return _clsEncode::decodeById(m_id, text.getUtf8Sb(), out, true, log);
}

bool EncodingMode::encodeString(XString& text, XString& charset, XString& out, LogBase& log) const {
  DataBuffer bytes;
  text.getConvertedByName(charset.getUtf8(), false, bytes);
  return encode(bytes.getData(), bytes.getSize(), out, false, log);
}

}  // namespace varnok
