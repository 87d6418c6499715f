#include "fileio/text_files.h"

#include <memory>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/path_text.h"
#include "fileio/varnok_handle.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"

namespace varnok::fio {

bool loadEntireFile(const char* path, DataBuffer& out, LogBase* log) {
  out.clear();
  XString p(path ? path : "");
  VarnokHandle h;
  int reason = 0;
  if (!FileSys::openHandleForRead(h, p, &reason, log)) {
    if (log) log->logError("Failed to open for read.");
    return false;
  }
  int64_t size = h.getFileSize64(log);
  if (size < 0) {
    if (log) log->logError("Failed to get file size.");
    return false;
  }
  if (size == 0) return true;
  if (size > 0xFFFFFFF0LL || !out.ensureBuffer(static_cast<uint32_t>(size) + 4)) {
    if (log) log->logMemoryAllocFailure(1, static_cast<int>(size));
    return false;
  }
  uint32_t got = 0;
  bool eof = false;
  if (!h.readBytesChunked(out.getData(), static_cast<uint32_t>(size), &got, &eof, log) ||
      got != static_cast<uint32_t>(size)) {
    if (log) log->logError("Failed to read the entire file (2)");
    return false;
  }
  out.setSize(got);
  return true;
}

bool takeTextFromEncodedBytes(const DataBuffer& bytes, const char* charset, XString& out,
                              LogBase* log, bool append) {
  if (!append) out.clear();
  if (bytes.getSize() == 0) return true;
  std::string name;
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
  bool ok = conv.convertFromCharsetName(name.c_str(), 65001, bytes.getData(), bytes.getSize(), utf8,
                                        log ? *log : nullLog);
  out.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  return ok;
}

}  // namespace varnok::fio
