// The bzip2 stream engines: a decoder that takes input and output space in
// pieces of any size and an encoder that does the same, both on a
// Bzip2Stream record. Codes follow the stream format's checks: 0 progress,
// 4 end of stream, negative numbers for each failed check.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace varnok {

class Bzip2DecodeState;
class Bzip2EncodeState;

struct Bzip2DecodeStateDeleter {
  void operator()(Bzip2DecodeState* p) const;
};
struct Bzip2EncodeStateDeleter {
  void operator()(Bzip2EncodeState* p) const;
};

struct Bzip2Stream {
  const unsigned char* nextIn = nullptr;
  uint32_t availIn = 0;
  unsigned char* nextOut = nullptr;
  uint32_t availOut = 0;
  // At the end of a stream: bytes after it that the decoder had kept from
  // earlier input; they come before nextIn.
  std::vector<unsigned char> afterEnd;
  std::unique_ptr<Bzip2DecodeState, Bzip2DecodeStateDeleter> decoder;
  std::unique_ptr<Bzip2EncodeState, Bzip2EncodeStateDeleter> encoder;
};

namespace bzip2 {

constexpr int kOk = 0;
constexpr int kRunOk = 1;
constexpr int kFinishOk = 3;
constexpr int kStreamEnd = 4;
constexpr int kSequenceError = -1;
constexpr int kParamError = -2;
constexpr int kMemError = -3;

int decoderInit(Bzip2Stream& s);
// `inputEnded` says no more input will come, so a block that cannot be
// completed is reported instead of waited for.
int decoderStep(Bzip2Stream& s, bool inputEnded);
int decoderEnd(Bzip2Stream& s);

int encoderInit(Bzip2Stream& s, int level, int workFactor);
// action: false runs, true finishes.
int encoderStep(Bzip2Stream& s, bool finish);
int encoderEnd(Bzip2Stream& s);

// The CRC-32 of the format (polynomial 0x04C11DB7, most significant bit first).
uint32_t crcUpdate(uint32_t crc, const unsigned char* p, size_t n);
// The byte table of that CRC: crc = (crc << 8) ^ table[(crc >> 24) ^ byte].
const uint32_t* crcByteTable();

}  // namespace bzip2

}  // namespace varnok
