// The encoding selection of BinData and StringBuilder: an encoding chosen by
// name, base64 when the name is not one the encoding table knows.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnok {

class DataBuffer;
class LogBase;
class XString;

class EncodingMode {
 public:
  explicit EncodingMode(std::string_view name);
  explicit EncodingMode(XString& name);

  // Appends (or, without append, replaces the output with) the text form.
  bool encode(const void* data, uint32_t n, XString& out, bool append, LogBase& log) const;
  // Appends the bytes the text (UTF-8) decodes to.
  bool decode(std::string_view text, DataBuffer& out, LogBase& log) const;
  bool decode(XString& text, DataBuffer& out, LogBase& log) const;
  // The two forms plain enough for a caller to write the text itself:
  // upper-case hexadecimal, and base64 with padding and no line breaks.
  bool isHex() const;
  bool isBase64() const;
  // The text converted to the charset (no byte-order mark), then encoded.
  bool encodeString(XString& text, XString& charset, XString& out, LogBase& log) const;

 private:
  enum class Direct { Done, Failed, NoMemory, Other };
  // The plain hexadecimal and base64 texts and quoted-printable, decoded
  // without a copy (Failed where the general decoder fails too); Other, with
  // nothing appended, when the text needs the general decoder (white space, a
  // bad digit, an other encoding).
  Direct decodeDirect(std::string_view text, DataBuffer& out) const;

  int m_id;
};

}  // namespace varnok
