// The string table's loaders: a file of lines in a charset (with a line-length limit), a
// delimited text split with and without quote and escape rules, and a StringBuilder's lines.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/xstring.h"
#include "data/cls_string_builder.h"
#include "data/cls_string_table.h"
#include "fuzz_util.h"

namespace {

// One scratch file per process, rewritten for every input.
const std::string& scratchPath() {
  // Built once, on the first call; the process id keeps fuzzers running side by side from
  // overwriting each other's file.
  static const std::string path = "/tmp/varnok_fuzz_string_table_" + std::to_string(getpid());
  return path;
}

bool writeScratch(const uint8_t* data, size_t n) {
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, n, f) == n;
  // fclose stands first so that the file is closed even after a short write, and a flush that
  // fails at close also counts as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kCharsets[] = {"utf-8",     "utf-16",      "utf-16be", "windows-1252",
                                          "shift_jis", "iso-2022-jp", "utf-7",    "ansi"};
  static const char* const kDelimiters[] = {",", ";", "\t", "|", "ab"};
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const uint8_t maxLine = in.take();
  varnok::ClsStringTable* table = varnok::ClsStringTable::createNewCls();
  if (!table) return 0;
  varnok::XString text, charset, path, delimiter, out;
  switch (sel % 3) {
    case 0:
      if (writeScratch(in.data(), in.size())) {
        // The low bits of sel also feed the loader choice: sel 9 gives 9 % 3 = 0, this case, and 9
        // >> 2 = 2, "utf-16be".
        charset.appendUtf8(kCharsets[(sel >> 2) % 8]);
        path.appendUtf8(scratchPath().c_str());
        table->AppendFromFile(maxLine, charset, path);
      }
      break;
    case 1:
      text.appendUtf8N(in.chars(), in.size());
      delimiter.appendUtf8(kDelimiters[(sel >> 2) % 5]);
      // Bits 6 and 7 overlap the delimiter index: sel 64 lands here (64 % 3 = 1), picks 16 % 5 =
      // 1, ";", and sets just the first flag.
      table->SplitAndAppend(text, delimiter, sel & 64, sel & 128);
      break;
    default: {
      varnok::ClsStringBuilder* sb = varnok::ClsStringBuilder::createNewCls();
      if (sb) {
        sb->text.appendUtf8N(in.chars(), in.size());
        table->AppendFromSb(sb);
        sb->decRefCount();
      }
      break;
    }
  }
  const int count = table->get_Count();
  // Reads back at most 16 rows, however many were loaded, reusing one output string.
  for (int i = 0; i < count && i < 16; ++i) table->StringAt(i, out);
  table->decRefCount();
  return 0;
}
