// Files the core's logs write (the last-error tree saved as XML) go through
// the file layer, which sits higher and registers its writer at module start
// (wireSeams); until then such a write fails.
#pragma once

#include <cstdint>

namespace varnok {

using LogFileWriter = bool (*)(const char* utf8Path, const void* data, uint32_t n);
void setLogFileWriter(LogFileWriter writer);
// The whole file written through the registered writer; false without one.
bool writeLogFile(const char* utf8Path, const void* data, uint32_t n);

}  // namespace varnok
