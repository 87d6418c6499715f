// ISO-2022-JP to and from Shift-JIS. All state lives in one call: a text
// split over two calls starts the second in ASCII mode.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

class Japanese {
 public:
  Japanese() = default;
  virtual ~Japanese() = default;

  void toShiftJis(const unsigned char* data, int length, DataBuffer& out, LogBase& log);
  void fromShiftJis(const unsigned char* data, int length, DataBuffer& out, LogBase& log);
};

// The Shift-JIS code of a JIS code of the IBM extension rows 0x79 to 0x7C,
// 0 when the code has none.
uint16_t jisExtensionRowToShiftJis(uint8_t j1, uint8_t j2);

}  // namespace varnok
