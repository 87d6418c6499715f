/*
 * Turns bytes in a named charset into text by one of three routes: appended as UTF-8, appended as
 * ANSI, or converted into a UTF-8 buffer that is then appended.
 */
#include "fileio/text_files.h"

#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/path_text.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"

namespace varnok::fio {

bool takeTextFromEncodedBytes(const DataBuffer& bytes, const char* charset, XString& out,
                              LogBase* log, bool append) {
  if (!append) out.clear();
  if (bytes.getSize() == 0) return true;
  std::string name;
  // Quotes go before the trim, so white space inside them goes too: "  ansi " with its quotes ends
  // as ansi. A null charset counts as an empty name.
  for (const char* c = charset ? charset : ""; *c; ++c) {
    if (*c != '"') name += *c;
  }
  name = pathtext::trimWs(name);
  StringBuffer nameSb;
  nameSb.append(name.c_str());
  const auto* data = reinterpret_cast<const char*>(bytes.getData());
  if (name.empty() || nameSb.equalsNoCase("utf-8") || !isKnownCharsetStr(name.c_str())) {
    return out.appendUtf8N(data, bytes.getSize());
  }
  if (nameSb.equalsNoCase("ansi")) return out.appendAnsiN(data, bytes.getSize());
  LogNull nullLog;
  EncodingConvert conv;
  DataBuffer utf8;
  bool ok = conv.convertFromCharsetName(name.c_str(), kCodePageUtf8, bytes.getData(),
                                        bytes.getSize(), utf8, log ? *log : nullLog);
  // Whatever the conversion left in the buffer is appended even when ok is false, so out can
  // change on failure.
  out.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  return ok;
}

}  // namespace varnok::fio
