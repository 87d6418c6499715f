// ZeeStream and ZeeDeflateState: the deflate encoder (RFC 1951) at levels
// 0 to 9. The caller points the stream at an input and an output area and
// calls a step; the stream writes raw deflate data only and, when asked,
// keeps the Adler-32 of the consumed input for a zlib wrapper.
#pragma once

#include <cstdint>
#include <memory>

namespace varnok {

class LogBase;
class ZeeDeflateState;

class ZeeStream {
 public:
  static constexpr int32_t kBusy = 113;
  static constexpr int32_t kFinished = 666;

  ZeeStream();
  virtual ~ZeeStream();
  ZeeStream(const ZeeStream&) = delete;
  ZeeStream& operator=(const ZeeStream&) = delete;

  bool initDeflater(int level, bool computeAdler);
  // Compresses what the areas allow; with `finish` also ends the stream and
  // sets `finished` once the whole stream has been produced.
  bool deflateStep(bool finish, bool& finished);
  // Compresses all of the input area and ends it with a full flush point,
  // after which later data never refers back.
  bool compressFullFlush(bool forceStored, LogBase& log);

  // Output or a flush point still to be delivered by a further call.
  bool hasPendingOutput() const;
  // Takes up to n bytes of the input area.
  uint32_t readInput(unsigned char* dst, uint32_t n);

  int32_t status = kBusy;
  bool computeAdler = false;
  uint32_t adler = 1;
  const unsigned char* nextIn = nullptr;
  uint32_t availIn = 0;
  uint32_t totalIn = 0;
  unsigned char* nextOut = nullptr;
  uint32_t availOut = 0;
  uint32_t totalOut = 0;

 private:
  friend class ZeeDeflateState;
  void drainPending();
  std::unique_ptr<ZeeDeflateState> m_state;
  bool m_flushing = false;
};

}  // namespace varnok
