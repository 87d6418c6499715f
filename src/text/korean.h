// ISO-2022-KR to and from EUC-KR. All state lives in one call.
#pragma once

namespace varnok {

class DataBuffer;

class Korean {
 public:
  Korean() = default;
  virtual ~Korean() = default;

  void toEucKr(const unsigned char* data, int length, DataBuffer& out);
  void fromEucKr(const unsigned char* data, int length, DataBuffer& out);
  // One stretch of a longer text: the designator only when asked for, and
  // with closeShift a final SI when the stretch ends shifted out, so that
  // whatever follows it is read as ASCII.
  void fromEucKrPart(const unsigned char* data, int length, DataBuffer& out, bool designator,
                     bool closeShift);
};

}  // namespace varnok
