// The file layer's writer of the files the core's logs save.
#include "core/log_file_writer.h"
#include "fileio/file_sys.h"
#include "fileio/fileio_seams.h"

namespace varnok {

namespace {

bool writeWholeFile(const char* utf8Path, const void* data, uint32_t n) {
  return FileSys::writeEntireFileUtf8(utf8Path, data, n, nullptr);
}

}  // namespace

void registerLogFileWriter() {
  setLogFileWriter(&writeWholeFile);
}

}  // namespace varnok
