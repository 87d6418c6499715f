// The charset engine as the core's text types reach it. The engine sits in
// text/, above the core, and registers itself at module start (wireSeams);
// until then a conversion between two forms of a text reports failure and
// yields nothing, and case mapping of wide text changes nothing.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;

// No virtual destructor: the engine lives to the process's end, and a text
// converted during exit still finds it whole.
class TextCodec {
 public:
  // The id of the encoding-mode table that reads a text's ANSI form.
  static constexpr int kEncodingIdAnsi = 6;

  // Bytes in code page fromCp appended to out in code page toCp; withBom
  // puts toCp's preamble first.
  virtual bool convert(int fromCp, int toCp, const unsigned char* p, uint32_t n, DataBuffer& out,
                       bool withBom, LogBase& log) = 0;
  // The code page of a charset name in codePage (the engine's default for a
  // name it does not know, when it returns false).
  virtual bool codePageOfName(const char* name, int& codePage) = 0;
  // Text in an id of the encoding-mode table (base64, hex, ...) decoded and
  // appended to out.
  virtual bool decodeById(int id, const StringBuffer& text, DataBuffer& out, LogBase& log) = 0;
  // UTF-16 code units mapped in place to lower or upper case.
  virtual void mapCase16(DataBuffer& units, bool upper) = 0;

 protected:
  ~TextCodec() = default;
};

void setTextCodec(TextCodec* codec);
TextCodec* textCodec();  // the registered engine, or nullptr

}  // namespace varnok
