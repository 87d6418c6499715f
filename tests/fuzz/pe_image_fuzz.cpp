// Parses arbitrary bytes as a PE32 image and its resource tree, looks up a
// named resource, replaces icon group 0 with an icon file taken from the
// input's tail, and builds the image again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/pe_exe_image.h"
#include "core/log_base.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string base = "/tmp/vn_pe_fuzz_" + std::to_string(getpid());
  size_t icoLen = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
  const uint8_t* exe = data + 2;
  size_t exeLen = size - 2 - icoLen;
  LogNull log;
  auto img = ExeImage::loadExeBytes(exe, exeLen, log);
  if (!img) return 0;
  const unsigned char* found = nullptr;
  uint32_t n = 0;
  img->findNamedResource("ZIPDATA", found, n, nullptr);
  std::string ico = base + ".ico";
  if (FILE* f = fopen(ico.c_str(), "wb")) {
    fwrite(exe + exeLen, 1, icoLen, f);
    fclose(f);
  }
  img->replaceIconGroup(ico, 0, log);
  img->removeNamedResource("OLDDATA");
  std::vector<unsigned char> out;
  img->buildExe(out, log);
  unlink(ico.c_str());
  return 0;
}
