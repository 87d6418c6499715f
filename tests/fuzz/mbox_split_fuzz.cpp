// Reads arbitrary bytes as an mbox file: the line-end normalisation and the
// split at "From " lines that MailMan.LoadMbx runs before parsing.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "smtppop/mbox_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::DataBuffer db;
  db.append(data, static_cast<uint32_t>(size));
  varnok::StringBuffer text;
  varnok::mboxNormalize(db, text);
  const char* begin = text.getString();
  const char* end = begin + text.length();
  varnok::mboxForEachMessage(text, [&](const char* p, uint32_t n) {
    if (p < begin || p + n > end || n == 0) __builtin_trap();
  });
  return 0;
}
