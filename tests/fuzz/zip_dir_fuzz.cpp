// Reads arbitrary bytes as a ZIP archive image: the end records, the
// central directory and every entry's local header, and the check that an
// append in place makes of them; then decodes each entry (both encryptions
// tried with a fixed password) into a sink that discards the bytes, and
// extracts path names through the safe-path rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/zip_extract.h"
#include "archive/zip_reader.h"
#include "archive/zip_system.h"
#include "core/log_base.h"
#include "fileio/memory_data.h"
#include "fileio/output.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  LogNull log;
  ZipSystem* zs = new ZipSystem();
  zs->incRefCount();
  zs->decryptPassword.setString("password");
  MemoryData* img = zs->newMemoryData(1);
  img->ownsMemory = false;
  img->setMemory(data, static_cast<uint32_t>(size));
  zipfmt::EndRecordLocation loc;
  DataBuffer comment;
  zipOpenFromMemData(*zs, *img, 1, loc, comment, log);
  // The check an append in place makes, on whatever end record was found.
  if (zipLocateCentralDirectory(*img, loc, comment, log)) zipCheckAppendPlace(*img, loc, log);
  for (size_t i = 0; i < zs->getNumEntries(); ++i) {
    ZipEntryBase* e = zs->getEntryAt(i);
    if (!e) continue;
    StringBuffer name;
    e->getFileName(name);
    std::string path;
    if (zipSafeOutputPath("/base", name.getString(), false, path) &&
        path.compare(0, 6, "/base/") != 0)
      abort();
    _vnOutput discard;
    zipInflateToOutput(*e, discard, nullptr, log);
    bool notEncrypted = false;
    if (e->kind() == kZipMapped)
      zipVerifyPassword(*static_cast<ZipEntryMapped*>(e), notEncrypted, log);
  }
  zs->decRefCount();
  return 0;
}
