// ISO-2022-JP: decoding to UTF-16 as a stateful reader, and encoding from
// Shift-JIS. The encoder's state lives in one call.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

class Japanese {
 public:
  Japanese() = default;
  virtual ~Japanese() = default;

  void fromShiftJis(const unsigned char* data, int length, DataBuffer& out, LogBase& log);
};

// Reads ISO-2022-JP: ASCII, JIS-Roman, JIS X 0208 (with the NEC and IBM rows
// the encoder writes) and half-width katakana, into host-order UTF-16. The
// mode carries over from one call to the next.
class Iso2022JpDecoder {
 public:
  // Decodes data[pos..length) up to the first invalid sequence (a cell with
  // no character, half a pair, a byte the mode cannot carry) and returns its
  // length, pos left on it; returns 0 at the end of the data (an unfinished
  // escape there is dropped).
  uint32_t decode(const unsigned char* data, uint32_t length, uint32_t& pos, DataBuffer& utf16);

 private:
  enum class Mode { Ascii, Roman, Kanji, Kana };
  // Takes the escape at pos; false when the data ends inside it.
  bool readEscape(const unsigned char* data, uint32_t length, uint32_t& pos);
  Mode m_mode = Mode::Ascii;
  bool m_shiftedOut = false;
};

}  // namespace varnok
