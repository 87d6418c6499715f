// The XString methods that load and save files.
#include <strings.h>

#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/target_read.h"
#include "platform/code_pages.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

bool convertBytes(int fromCp, int toCp, const void* p, uint32_t n, DataBuffer& out, LogBase& log) {
  EncodingConvert conv;
  return conv.EncConvert(fromCp, toCp, static_cast<const unsigned char*>(p), n, out, log);
}

// The bytes a save writes: the ANSI form for "ansi" (the default), else the conversion.
bool fileBytes(XString& xs, const char* charsetName, bool withBom, DataBuffer& out) {
  // A null name means "ansi", matched in any letter case. That branch takes no account of withBom;
  // the conversion by name does.
  if (!charsetName) charsetName = "ansi";
  if (strcasecmp(charsetName, "ansi") == 0) return out.appendSb(xs.getAnsiSb());
  return xs.getConvertedByName(charsetName, withBom, out);
}

}  // namespace

bool loadFromFile(XString& xs, const char* path, const char* charsetName, LogBase& log) {
  // Emptied first, so that a failed load or a failed check does not leave the old text behind.
  xs.clear();
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, path, &log)) return false;
  std::string cs = charsetName ? charsetName : "";
  size_t verify = cs.find("-verify");
  if (verify != std::string::npos) {
    // Takes out the 7 characters of "-verify", so "utf-8-verify" becomes "utf-8". The rest names
    // the charset for the check and for the final conversion.
    cs.erase(verify, 7);
    // UTF-8 is checked directly on the bytes; other charsets need the trial conversion below.
    if (strcasecmp(cs.c_str(), "utf-8") == 0) {
      StringBuffer sb;
      sb.appendN(bytes.getData(), bytes.getSize());
      if (!sb.isValidUtf8()) {
        log.logError("Is not valid utf-8.");
        return false;
      }
    } else {
      _vnCharset charset;
      if (charset.setByName(cs.c_str()) && charset.getCodePage()) {
        EncodingConvert conv;
        DataBuffer trial;
        LogNull quiet;
        // The UTF-32 result is thrown away: the conversion is run just to learn whether the bytes
        // fit the charset. hadErrors is asked too, since a conversion may return true and still
        // have met bad bytes. The quiet log keeps its messages out of the caller's log.
        if (!conv.EncConvert(charset.getCodePage(), kCodePageUtf32Le, bytes.getData(),
                             bytes.getSize(), trial, quiet) ||
            conv.hadErrors()) {
          log.logError("Bytes are not valid for the charset.");
          log.logData("charset", cs.c_str());
          return false;
        }
      }
    }
  }
  return setFromBytesInCharset(xs, cs.c_str(), bytes, &log);
}

bool readFile(XString& xs, const char* path, const char* charsetName, LogBase& log) {
  return loadFromFile(xs, path, charsetName, log);
}

bool saveToFile(XString& xs, const char* path, const char* charsetName, bool withBom,
                const TargetStart* start) {
  DataBuffer bytes;
  fileBytes(xs, charsetName, withBom, bytes);
  return saveToFileUtf8(bytes, path, nullptr, start);
}

bool saveToFileWithBom(XString& xs, const char* path, const char* charsetName) {
  return saveToFile(xs, path, charsetName, true);
}

// Equal content counts as success without a write, so the file is left untouched. A failed
// conversion returns before the target is compared or written.
bool saveToFileIfChanged(XString& xs, const char* path, const char* charsetName, bool withBom) {
  DataBuffer bytes;
  if (!fileBytes(xs, charsetName, withBom, bytes)) return false;
  if (targetHolds(path, bytes.getData(), bytes.getSize())) return true;
  return FileSys::writeEntireFileUtf8(path, bytes, nullptr);
}

bool saveToFileCharsetX(XString& xs, const XString& path, const XString& charsetName,
                        LogBase* log) {
  XString p, cs;
  p.copyFromX(path);
  cs.copyFromX(charsetName);
  _vnCharset charset;
  // A charset name that is not known falls back to UTF-8.
  int cp = charset.setByName(cs.getUtf8()) ? charset.getCodePage() : kCodePageUtf8;
  // UTF-8 needs no conversion, so the string's own UTF-8 buffer is saved directly.
  if (cp == kCodePageUtf8) return saveToFile(xs.getUtf8Sb(), p.getUtf8(), log);
  // convertBytes takes its log by reference, so this one stands in when the caller passed null.
  LogNull quiet;
  DataBuffer bytes;
  const StringBuffer& u = xs.getUtf8Sb();
  convertBytes(kCodePageUtf8, cp, u.getString(), u.length(), bytes, log ? *log : quiet);
  return saveToFileUtf8(bytes, p.getUtf8(), log);
}

}  // namespace varnok
