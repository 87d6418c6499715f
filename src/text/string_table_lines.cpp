// The string table's line readers and writers: lines of text, and files in a charset.
#include <cstdio>
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_table.h"
#include "core/xstring.h"
#include "platform/code_pages.h"
#include "text/encoding_convert.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Bytes of one string with its trailing CR and LF removed.
uint32_t withoutLineEnd(const char* p, uint32_t n) {
  while (n && (p[n - 1] == '\r' || p[n - 1] == '\n')) --n;
  return n;
}

// Resolves the charset name and opens the file; null (logged) on failure.
FILE* openLineFile(const char* charsetName, const XString& path, const char* mode,
                   _vnCharset& charset, LogBase& log) {
  if (!charset.setByName(charsetName)) {
    log.logData("invalidCharsetName", charsetName ? charsetName : "");
    return nullptr;
  }
  XString p;
  p.copyFromX(path);
  FILE* f = std::fopen(p.getUtf8(), mode);
  if (!f) log.logError(std::strerror(errno));
  return f;
}

}  // namespace

bool _vnStringTable::appendLines(const char* text) {
  CritSecExitor lock(this);
  if (!text) return true;
  const char* p = text;
  while (*p) {
    const char* lf = std::strchr(p, '\n');
    const char* end = lf ? lf : p + std::strlen(p);
    if (!appendBytes(p, withoutLineEnd(p, static_cast<uint32_t>(end - p)))) return false;
    if (!lf) break;
    p = lf + 1;
  }
  return true;
}

bool _vnStringTable::loadFromFile(int maxLineLength, const char* charsetName, const XString& path,
                                  LogBase& log) {
  CritSecExitor lock(this);
  _vnCharset charset;
  FILE* f = openLineFile(charsetName, path, "rb", charset, log);
  if (!f) return false;
  const int limit = maxLineLength > 1 ? maxLineLength : 2;
  char* line = static_cast<char*>(allocBytes(static_cast<uint32_t>(limit) + 2));
  if (!line) {
    log.logError("Memory allocate failed.");
    log.logDataInt("maxLineLen", maxLineLength);
    std::fclose(f);
    return false;
  }
  const int cp = charset.getCodePage();
  bool first = true;
  while (std::fgets(line, limit, f)) {
    const char* s = line;
    uint32_t n = static_cast<uint32_t>(std::strlen(line));
    if (first && cp == kCodePageUtf8 && n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) {
      s += 3;
      n -= 3;
    }
    first = false;
    n = withoutLineEnd(s, n);
    if (cp == kCodePageUtf8) {
      appendBytes(s, n);
      continue;
    }
    DataBuffer utf8;
    EncodingConvert conv;
    conv.EncConvert(cp, kCodePageUtf8, reinterpret_cast<const unsigned char*>(s), n, utf8, log);
    appendBytes(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  }
  freeBytes(line);
  std::fclose(f);
  return true;
}

bool _vnStringTable::renderLines(const char* charsetName, DataBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  _vnCharset charset;
  if (!charset.setByName(charsetName)) {
    log.logData("invalidCharsetName", charsetName ? charsetName : "");
    return false;
  }
  const int cp = charset.getCodePage();
  for (int i = 0; i < m_count; ++i) {
    const auto* s =
        reinterpret_cast<const unsigned char*>(m_text.getString() + m_offsets.elementAt(i));
    const auto n = static_cast<uint32_t>(m_lengths.elementAt(i));
    if (cp == kCodePageUtf8) {
      out.append(s, n);
    } else {
      EncodingConvert conv;
      conv.EncConvert(kCodePageUtf8, cp, s, n, out, log);
    }
    // Lines end in CR LF, as the file format has always had them.
    out.append("\r\n", 2);
  }
  return true;
}

}  // namespace varnok
