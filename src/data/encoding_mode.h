// The encoding selection of BinData and StringBuilder: an encoding chosen by
// name, base64 when the name is not one the encoding table knows.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class XString;

class EncodingMode {
 public:
  explicit EncodingMode(XString& name);

  // Appends (or, without append, replaces the output with) the text form.
  bool encode(const void* data, uint32_t n, XString& out, bool append, LogBase& log) const;
  // Appends the bytes the text decodes to.
  bool decode(XString& text, DataBuffer& out, LogBase& log) const;
  // The text converted to the charset (no byte-order mark), then encoded.
  bool encodeString(XString& text, XString& charset, XString& out, LogBase& log) const;

 private:
  int m_id;
};

}  // namespace varnok
