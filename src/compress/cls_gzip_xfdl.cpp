// Gzip.XfdlToXml: an XFDL form document (a first line naming the encoding,
// then base64 of gzip members or of "asc-gzip" blocks) to its XML text.
#include <strings.h>

#include <cstring>
#include <string>

#include "compress/cls_gzip.h"
#include "compress/varnok_deflate.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// The value of the first encoding="..." (or '...') in the bytes.
std::string xmlEncodingOf(const DataBuffer& db) {
  // The search stops at the first quoted value, so a later encoding= in the document has no
  // effect.
  const char* p = reinterpret_cast<const char*>(db.getData());
  size_t n = db.getSize();
  static const char kKey[] = "encoding=";
  // The key has 9 characters and sizeof also counts its NUL, so i + 10 < n keeps the quote and the
  // byte after it in range. For encoding="utf-8" at i = 0, q is 9, end stops at 15 and the five
  // bytes from 10 are returned.
  for (size_t i = 0; p && i + sizeof kKey < n; ++i) {
    if (memcmp(p + i, kKey, sizeof kKey - 1) != 0) continue;
    size_t q = i + sizeof kKey - 1;
    char quote = p[q];
    // An unquoted value is passed over and the search goes on, while an opening quote without its
    // partner ends the search with an empty result.
    if (quote != '"' && quote != '\'') continue;
    size_t end = q + 1;
    while (end < n && p[end] != quote) ++end;
    if (end >= n) return std::string();
    return std::string(p + q + 1, end - q - 1);
  }
  return std::string();
}

bool containsNoCase(const std::string& s, const char* what) {
  return strcasestr(s.c_str(), what) != nullptr;
}

}  // namespace

// Blocks of: compressed length (2 bytes, big-endian), uncompressed length
// (2 bytes, unused), then two header bytes and raw deflate data.
bool ClsGzip::inflateAscGzip(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  const unsigned char* p = in.getData();
  uint32_t n = in.getSize();
  // pos never passes n, because each advance is first checked against n - pos; the unsigned
  // subtractions therefore cannot wrap. Empty input skips the loop and returns true.
  uint32_t pos = 0;
  _vnIoParams io(nullptr);
  while (pos < n) {
    if (n - pos < 2) {
      log.logError("Failed to get compressed len (asc-gzip)");
      return false;
    }
    uint32_t clen = (static_cast<uint32_t>(p[pos]) << 8) | p[pos + 1];
    pos += 2;
    if (n - pos < 2) {
      log.logError("Failed to get uncompressed len (asc-gzip)");
      return false;
    }
    pos += 2;
    // clen counts the two header bytes, so without this test clen - 2 could wrap to a huge length.
    if (clen < 2) {
      // Too short to hold the two header bytes: nothing to inflate.
      log.logError("Failed to get compressed data (asc-gzip).");
      return false;
    }
    if (n - pos < clen) {
      log.logError("Failed to get compressed data (asc-gzip).");
      return false;
    }
    _vnMemoryDataSource src;
    // With length bytes 00 0A, clen is 10: two header bytes are skipped, 8 bytes are inflated, and
    // pos later moves by the full 10 to the next block.
    src.borrowData(p + pos + 2, clen - 2);
    OutputDataBuffer sink(out);
    if (!VarnokDeflate::inflateFromSource(false, src, sink, false, io, 30000, log)) {
      log.logError("Failed to inflate asc-gzip");
      return false;
    }
    pos += clen;
  }
  return true;
}

// The output is cleared first and filled only after the data has been unpacked, so a failed
// unpacking leaves it empty.
bool ClsGzip::XfdlToXml(XString& xfdlText, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "XfdlToXml");
  out.clear();
  StringBuffer text;
  text.append(xfdlText.getAnsi());
  text.toCRLF();
  const char* all = text.getString();
  const char* lf = strchr(all, '\n');
  std::string firstLine;
  // Without a line feed the whole text is taken as base64, and the empty firstLine leads to the
  // gzip member branch below.
  const char* body = all;
  if (lf) {
    firstLine.assign(all, static_cast<size_t>(lf - all + 1));
    size_t b = firstLine.find_first_not_of(" \t\r\n");
    size_t e = firstLine.find_last_not_of(" \t\r\n");
    firstLine = b == std::string::npos ? std::string() : firstLine.substr(b, e - b + 1);
    m_log.logData("firstLine", firstLine.c_str());
    body = lf + 1;
  } else {
    m_log.logInfo("No LF found?");
  }
  DataBuffer decoded;
  decodeBase64(body, static_cast<uint32_t>(strlen(body)), decoded);
  m_log.logDataUint32("decodedSize", decoded.getSize());
  DataBuffer plain;
  bool ok;
  if (containsNoCase(firstLine, "asc-gzip")) {
    // The size test is needed because inflateAscGzip reports success for zero blocks.
    ok = decoded.getSize() > 0 && inflateAscGzip(decoded, plain, m_log);
  } else {
    _vnMemoryDataSource src;
    src.borrowData(decoded.getData(), decoded.getSize());
    OutputDataBuffer sink(plain);
    _vnIoParams io(nullptr);
    uint32_t mtime = 0;
    ok = unGzipAllMembers(src, &sink, mtime, false, io, m_log);
  }
  if (ok) {
    std::string charset = xmlEncodingOf(plain);
    // An encoding value that mentions gzip names the packing and not a character set, so it is
    // dropped and the default can apply.
    if (containsNoCase(charset, "gzip")) charset.clear();
    const unsigned char* d = plain.getData();
    // A UTF-8 byte order mark overrides the declared name, so this test has to come after the name
    // was read.
    if (plain.getSize() >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) charset = "utf-8";
    if (!charset.empty())
      m_log.logData("charset", charset.c_str());
    else
      charset = "windows-1252";
    m_log.logDataUint32("ungzippedSize", plain.getSize());
    // The copy keeps the bytes for a second conversion, as windows-1252, when the first one yields
    // no text. Neither conversion changes ok, so true can come with an empty output.
    DataBuffer copy;
    copy.appendDb(plain);
    takeFromEncodedDb(out, plain, charset.c_str());
    if (out.isEmpty()) takeFromEncodedDb(out, copy, "windows-1252");
  }
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
