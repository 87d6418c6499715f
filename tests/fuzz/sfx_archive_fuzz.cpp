// Reads arbitrary bytes (behind a start signature) as a self-extractor
// archive stream and extracts what it can into a scratch directory that is
// removed afterwards; the first byte picks a password.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/sfx_simple_archive.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string dir =
      (std::filesystem::temp_directory_path() / ("vn_sfx_fuzz_" + std::to_string(getpid())))
          .string();
  LogNull log;
  DataBuffer bytes;
  {
    OutputDataBuffer out(bytes);
    SimpleArchive writer;
    writer.setOutput(&out);
    writer.writeStartMarker(log);
  }
  bytes.append(data + 1, static_cast<uint32_t>(size - 1));
  _vnMemoryDataSource src;
  src.borrowData(bytes.getData(), bytes.getSize());
  SimpleArchive sa;
  sa.setSource(&src);
  StringBuffer msg;
  if (sa.findStartMarker(log, nullptr) && sa.readHeader(msg, log, nullptr) &&
      sa.readArgs(log, nullptr)) {
    sa.setPassword(data[0] & 1 ? "secret" : "");
    DataBuffer saved;
    bool ok = !sa.isEncrypted() || sa.verifyPassword(log, saved);
    for (int i = 0; ok && i < 64; ++i) {
      std::string out;
      bool isDir = false, skipped = false, done = false;
      if (!sa.extractSaToFile(dir, out, isDir, skipped, done, nullptr, log) || done) break;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
