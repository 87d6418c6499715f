// StringArray's line loader on arbitrary text: the first byte picks Unique and
// Trim, a second load and a later Trim switch (which re-files every string in
// the seen-set). Without Unique and Trim the lines must be the text's parts
// (every CR gone, one final LF dropped, split at LF, a line's final NULs
// dropped), read both before (SaveToText, Find) and after the array makes
// their buffers; no stored line holds a CR or an LF, and Contains finds every
// stored line. Unless a selector bit keeps them, the text ends at its first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "data/cls_string_array.h"

namespace {

std::vector<std::string> modelLines(const uint8_t* p, size_t n) {
  std::string t;
  while (n && p[n - 1] == 0) --n;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != '\r') t.push_back(static_cast<char>(p[i]));
  if (!t.empty() && t.back() == '\n') t.pop_back();
  std::vector<std::string> out;
  if (t.empty()) return out;
  size_t pos = 0;
  for (;;) {
    size_t lf = t.find('\n', pos);
    out.push_back(t.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos));
    while (!out.back().empty() && out.back().back() == 0) out.back().pop_back();
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t sel = data[0];
  ++data;
  // The loader's callers hand it text: it ends at the first NUL, unless the
  // selector keeps NULs inside lines.
  size = sel & 16 ? size - 1 : strnlen(reinterpret_cast<const char*>(data), size - 1);
  const bool nul = std::memchr(data, 0, size) != nullptr;
  varnok::ClsStringArray* sa = varnok::ClsStringArray::createNewCls();
  if (!sa) return 0;
  const bool unique = sel & 1, trim = sel & 2;
  sa->put_Unique(unique);
  sa->put_Trim(trim);
  varnok::StringBuffer text;
  text.appendN(data, static_cast<uint32_t>(size));
  varnok::LogNull log;
  sa->appendLines(text, log);
  if (!unique && !trim) {
    std::vector<std::string> want = modelLines(data, size);
    if (static_cast<size_t>(sa->get_Count()) != want.size()) std::abort();
    // Read before any buffer is made.
    if (!nul) {
      std::string joined;
      for (size_t i = 0; i < want.size(); ++i) joined += (i ? "\r\n" : "") + want[i];
      const char* blank = " \t\r\n";
      size_t b = joined.find_first_not_of(blank), e = joined.find_last_not_of(blank);
      joined = b == std::string::npos ? "" : joined.substr(b, e - b + 1);
      varnok::XString built;
      sa->buildText(built, log);
      if (joined != built.getUtf8()) std::abort();
      for (size_t i = 0; i < want.size(); ++i) {
        int at = sa->findUtf8(want[i].c_str(), 0);
        if (at < 0 || static_cast<size_t>(at) > i || want[static_cast<size_t>(at)] != want[i])
          std::abort();
      }
    }
    for (size_t i = 0; i < want.size(); ++i) {
      varnok::StringBuffer* sb = sa->sbAt(static_cast<int>(i));
      if (!sb || std::string(sb->getString(), sb->length()) != want[i]) std::abort();
    }
  }
  if (sel & 4) sa->appendLines(text, log);
  if (sel & 8) sa->put_Trim(!trim);
  for (int i = 0; i < sa->get_Count(); ++i) {
    varnok::StringBuffer* sb = sa->sbAt(i);
    if (!sb || std::memchr(sb->getString(), '\r', sb->length()) ||
        std::memchr(sb->getString(), '\n', sb->length()))
      std::abort();
    std::string s(sb->getString(), sb->length());
    if (s.find('\0') == std::string::npos && !sa->containsUtf8(s.c_str())) std::abort();
  }
  sa->decRefCount();
  return 0;
}
