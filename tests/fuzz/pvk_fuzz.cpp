// Reads arbitrary bytes as a PVK private-key file, with and without a password.
#include <cstddef>
#include <cstdint>

#include "certs/pvk_key.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  LogNull log;
  DataBuffer der;
  bool notExportable = false;
  PvkToRsaDer(data, static_cast<uint32_t>(size), "", der, notExportable, log);
  PvkToRsaDer(data, static_cast<uint32_t>(size), "pvk-secret", der, notExportable, log);
  return 0;
}
