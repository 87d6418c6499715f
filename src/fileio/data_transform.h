// DataTransform: an in-place byte stage that a data source applies to what it
// reads (decodeInPlace) and an output to what it writes (encodeInPlace). The
// ZIP encryption stages implement it; the base leaves the bytes unchanged.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;

class DataTransform {
 public:
  virtual ~DataTransform() = default;
  virtual bool decodeInPlace(unsigned char* data, uint32_t n, LogBase* log);
  virtual bool encodeInPlace(unsigned char* data, uint32_t n, LogBase* log);
};

}  // namespace varnok
