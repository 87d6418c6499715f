// CSV text loaded under each combination of the parsing options, then written back, sorted
// and read cell by cell.
#include <cstddef>
#include <cstdint>

#include "core/xstring.h"
#include "data/cls_csv.h"
#include "fuzz_util.h"

// The first input byte configures a reader and the rest is its text, so one corpus entry fixes
// both the options and the data. Sorting comes after the cell reads, and the second save therefore
// writes the reordered rows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kDelimiters[] = {",", ";", "\t", "|", " "};
  fuzz::Input in(data, size);
  // Bits 0 to 4 are the switches and the top three bits, modulo 5, the delimiter: 0x24 turns
  // quotes on and picks ";".
  const uint8_t flags = in.take();
  varnok::ClsCsv* csv = varnok::ClsCsv::createNewCls();
  if (!csv) return 0;
  csv->put_AutoTrim(flags & 1);
  csv->put_Crlf(flags & 2);
  csv->put_EnableQuotes(flags & 4);
  csv->put_EscapeBackslash(flags & 8);
  csv->put_HasColumnNames(flags & 16);
  varnok::XString delimiter, text, out;
  delimiter.appendUtf8(kDelimiters[(flags >> 5) % 5]);
  csv->put_Delimiter(delimiter);
  text.appendUtf8N(in.chars(), in.size());
  if (csv->LoadFromString(text)) {
    csv->SaveToString(out);
    const int rows = csv->get_NumRows();
    for (int r = 0; r < rows && r < 8; ++r) {
      // The column count is asked for each row; the 8 by 8 cap bounds the work on large tables.
      for (int c = 0; c < csv->GetNumCols(r) && c < 8; ++c) csv->GetCell(r, c, out);
    }
    csv->SortByColumnIndex(0, flags & 1, flags & 2);
    csv->SaveToString(out);
  }
  csv->decRefCount();
  return 0;
}
