// The entry codecs by ZIP method number: decoding from an entry's data
// source into an output (0, 1, 6, 8, 9, 12, 14, 98), and encoding a source
// into an output (0, 8, 9, 12, 14, 98). Other methods fail with a logged
// reason.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class ProgressMonitor;
class _vnDataSource;
class _vnOutput;

struct ZipCodecParams {
  int method = 0;
  uint16_t flags = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  int level = 6;
};

bool zipDecodeMethod(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out,
                     ProgressMonitor* pm, LogBase& log);
bool zipEncodeMethod(const ZipCodecParams& p, _vnDataSource& src, _vnOutput& out,
                     ProgressMonitor* pm, LogBase& log);
// Whether this build writes the method (0, 8, 9, 12 and those whose codec landed).
// Whether the writer has a coder for the method.
bool zipCanEncodeMethod(int method);

}  // namespace varnok
