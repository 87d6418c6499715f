// StringBuffer file loading and saving, on the library's file layer.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/varnok_handle.h"
#include "platform/code_pages.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

// Replaces the content by its conversion from a UTF-16 form to UTF-8.
void convertWholeFromUtf16(StringBuffer& sb, int fromCp) {
  LogNull quiet;
  EncodingConvert conv;
  DataBuffer out;
  out.setSecure(sb.isSecure());
  conv.EncConvert(fromCp, kCodePageUtf8, reinterpret_cast<const unsigned char*>(sb.getString()),
                  sb.length(), out, quiet);
  sb.clear();
  sb.appendN(out.getData(), out.getSize());
}

}  // namespace

bool loadFromFile(StringBuffer& sb, const XString& path, LogBase* logIn) {
  LogNull nullLog;
  LogBase& log = logIn ? *logIn : nullLog;
  VarnokHandle h;
  int reason = 0;
  if (!FileSys::openHandleForRead(h, path, &reason, &log)) return false;
  XString name;
  name.copyFromX(path);
  int64_t size = h.getFileSize64(&log);
  if (size == 0) return true;
  if (size < 0) {
    log.logData("filename", name.getUtf8());
    log.logError("Failed to get file size when loading string from file");
    return false;
  }
  char* room = size > 0xFFFFFFFFLL - 8 ? nullptr : sb.tailRoom(static_cast<uint32_t>(size) + 4);
  if (!room) {
    log.logError("Out of memory reading file into string m_buffer");
    log.logDataInt64("fileSize", size);
    return false;
  }
  uint32_t want = static_cast<uint32_t>(size);
  uint32_t got = 0;
  bool eof = false;
  bool ok = h.readBytesChunked(room, want, &got, &eof, &log);
  if (!ok || got != want) {
    room[0] = 0;
    if (!ok) {
      log.logData("filename", name.getUtf8());
      log.logError("Failed to read data from file");
    } else {
      log.logDataUint32("filesize", want);
      log.logDataUint32("bytes_received", got);
      log.logData("filename", name.getUtf8());
      log.logError("Failed to read the entire file (3)");
    }
    return false;
  }
  sb.addLength(want);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sb.getString());
  uint32_t len = sb.length();
  if (len >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    convertWholeFromUtf16(sb, kCodePageUtf16Le);
  } else if (len >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    convertWholeFromUtf16(sb, kCodePageUtf16Be);
  } else {
    // Text appended in bulk never ends in NUL bytes.
    while (len && p[len - 1] == 0) --len;
    sb.truncateTo(len);
    if (len > 3 && hasUtf8Bom(p, len)) sb.removeChunk(0, 3);
  }
  return true;
}

bool loadFromFileAnsiPath(StringBuffer& sb, const char* path, LogBase* log) {
  XString xs;
  xs.setFromAnsi(path);
  return loadFromFile(sb, xs, log);
}

bool saveToFile(const StringBuffer& sb, const char* path, LogBase* log) {
  return FileSys::writeEntireFileUtf8(path, sb.getString(), sb.length(), log);
}

StringBuffer* createFromFile(const XString& path, LogBase* logIn) {
  LogNull nullLog;
  LogBase& log = logIn ? *logIn : nullLog;
  XString copy;
  copy.copyFromX(path);
  StringBuffer clean;
  clean.appendN(copy.getUtf8(), copy.getSizeUtf8() < 999 ? copy.getSizeUtf8() : 999);
  if (clean.beginsWithNoCase("file:///")) {
    // "file:///C:/x" names C:/x; on this platform "file:///tmp/x" names /tmp/x.
    const char* rest = clean.getString() + 8;
    bool drive =
        ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z') && (rest[1] == ':' || rest[1] == '|');
    clean.removeChunk(0, drive ? 8 : 7);
  }
  clean.replaceChar('|', ':');
  bool ok = false;
  int64_t size = FileSys::fileSize64Utf8(clean.getString(), &log, &ok);
  if (!ok) return nullptr;
  if (size < 0 || size + 200 > 0xFFFFFFFFLL) {
    log.logError("File too large to hold in memory");
    return nullptr;
  }
  StringBuffer* sb = StringBuffer::createNewObject();
  if (!sb) {
    log.logError("File too large to hold in memory.");
    return nullptr;
  }
  XString cleanPath(clean.getString());
  if (loadFromFile(*sb, cleanPath, &log)) return sb;
  delete sb;
  return nullptr;
}

StringBuffer* createFromFileUtf8(const char* path, LogBase* log) {
  XString xs(path);
  return createFromFile(xs, log);
}

}  // namespace varnok
