// The Charset methods that read and write files.
#include <cstring>
#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/memory_data.h"
#include "fileio/output_file.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/cls_charset.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

constexpr uint32_t kStreamThreshold = 9999999;
constexpr uint32_t kPiece = 128000;
// A piece with no safe place to cut is carried on up to this size, then cut.
constexpr uint32_t kMaxCarry = 4u << 20;

bool isIso2022(int cp) {
  return (cp >= 50220 && cp <= 50229) || cp == 52936;
}

bool isUtf16(int cp) {
  return cp == kCodePageUtf16Le || cp == kCodePageUtf16Be;
}

bool isUtf32(int cp) {
  return cp == kCodePageUtf32Le || cp == kCodePageUtf32Be || cp == kCodePageUtf32LeAlias ||
         cp == kCodePageUtf32BeAlias;
}

// How many bytes of a piece can be converted now without cutting a
// character or an escape run; the rest waits for the next piece. 0 means no
// safe place was found.
uint32_t safeCut(const unsigned char* p, uint32_t n, int cp, bool last) {
  if (last) return n;
  if (isUtf32(cp)) return n / 4 * 4;
  if (isUtf16(cp)) {
    uint32_t k = n / 2 * 2;
    if (k >= 2) {
      unsigned hi = cp == kCodePageUtf16Le ? p[k - 1] : p[k - 2];
      if (hi >= 0xD8 && hi <= 0xDB) k -= 2;  // keep a surrogate pair together
    }
    return k;
  }
  if (isIso2022(cp)) {
    // After a line break the text is back in ASCII; just before an escape
    // the next piece states its own designation.
    for (uint32_t k = n; k > 0; --k)
      if (p[k - 1] == '\n') return k;
    for (uint32_t k = n; k > 1; --k)
      if (p[k - 1] == 0x1B) return k - 1;
    return 0;
  }
  if (cp == kCodePageUtf7) {
    // A character outside the base64 set ends any shifted run.
    for (uint32_t k = n; k > 0; --k) {
      unsigned char c = p[k - 1];
      bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
      if (c < 0x80 && !base64) return k;
    }
    return 0;
  }
  // Multi-byte pages (and UTF-8) never use bytes below 0x30 inside a
  // character; single-byte pages can be cut anywhere, and this is as good.
  for (uint32_t k = n; k > 0; --k)
    if (p[k - 1] < 0x30) return k;
  return 0;
}

// The designation in force at the end of an ISO-2022 text, to be put in
// front of the next piece (empty when the text is back in ASCII).
std::string iso2022State(const unsigned char* p, uint32_t n) {
  std::string designation, header;
  bool shifted = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == 0x0E) shifted = true;
    if (p[i] == 0x0F) shifted = false;
    if (p[i] != 0x1B || i + 2 >= n) continue;
    uint32_t len = p[i + 1] == '$' && (p[i + 2] == '(' || p[i + 2] == ')') ? 4 : 3;
    if (i + len > n) continue;
    std::string seq(reinterpret_cast<const char*>(p + i), len);
    if (p[i + 1] == '$' && p[i + 2] == ')') {
      header = seq;  // ISO-2022-KR designates once, then shifts with SO/SI
    } else {
      designation = seq;
    }
  }
  if (designation == "\x1b(B" || designation == "\x1b(J") designation.clear();
  if (shifted) return header + "\x0e";
  return header.empty() ? designation : header + designation;
}

}  // namespace

bool ClsCharset::ConvertFile(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertFile");
  bool ok = convertFileImpl(inPath, outPath, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::ConvertFileNoPreamble(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertFileNoPreamble");
  bool ok = convertFileImpl(inPath, outPath, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::convertFileImpl(XString& inPath, XString& outPath, bool withPreamble) {
  if (unknownCharsetFails()) return false;
  // The output goes where its path reached when the call began, however
  // long the input takes to read.
  const TargetStart start = OutputFile::lookAtStart(outPath.getUtf8());
  m_log.logDataInt("FromCodePage", m_fromCodePage);
  m_log.logDataInt("ToCodePage", m_toCodePage);
  bool sized = false;
  uint32_t size = FileSys::fileSize32Utf8(inPath.getUtf8(), &m_log, &sized);
  if (!sized) {
    m_log.logError("Failed to get file size.");
    return false;
  }
  m_log.logDataUint32("FileSize", size);
  DataBuffer preamble;
  if (withPreamble) appendPreambleForCodePage(m_toCodePage, preamble);
  if (size > kStreamThreshold) return streamFile(inPath.getUtf8(), outPath.getUtf8(), preamble);
  DataBuffer data;
  if (!loadFileUtf8(data, inPath.getUtf8(), &m_log)) {
    m_log.logError("Failed to load input file");
    return false;
  }
  resetLast();
  keepLastInput(data);
  EncodingConvert conv;
  configure(conv);
  DataBuffer out;
  out.appendDb(preamble);
  bool converted =
      conv.EncConvert(m_fromCodePage, m_toCodePage, data.getData(), data.getSize(), out, m_log);
  if (m_saveLast)
    m_lastOutput.append(out.getData() + preamble.getSize(), out.getSize() - preamble.getSize());
  if (!converted) {
    m_log.logData("from_charset", m_fromCharsetName.getString());
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logData("filename", inPath.getUtf8());
    m_log.logError("Non-convertable characters may have been dropped or substituted");
  }
  if (!saveToFileUtf8(out, outPath.getUtf8(), &m_log, &start)) {
    m_log.logError("Failed to write output file");
    return false;
  }
  return true;
}

// Large files go through in pieces with one converter. A piece is cut only
// where no character or escape run spans the cut; the rest of it is carried
// into the next piece, and an ISO-2022 designation still in force is put in
// front of it, so the result equals the conversion of the whole file.
bool ClsCharset::streamFile(const char* inPath, const char* outPath, const DataBuffer& preamble) {
  m_log.logError("Streaming file...");
  MemoryData in;
  if (!in.setDataFromFile(inPath, &m_log)) {
    m_log.logError("Failed to open input file");
    return false;
  }
  bool created = false;
  int reason = 0;
  OutputFile out(outPath, 1, &created, &reason, &m_log);
  if (!created) {
    m_log.logError("Failed to create output file");
    return false;
  }
  bool writeOk = out.writeDbPM(preamble, nullptr, &m_log);
  EncodingConvert conv;
  configure(conv);
  const uint64_t total = in.getDataLength64();
  DataBuffer pending;  // carried bytes, then the new piece
  std::string prefix;  // ISO-2022 state for the next piece
  bool converted = true;
  for (uint64_t offset = 0; offset < total && writeOk;) {
    uint32_t k = total - offset < kPiece ? static_cast<uint32_t>(total - offset) : kPiece;
    const unsigned char* p = in.getBytesAt(offset, k, &m_log);
    if (!p) {
      m_log.logError("Failed to read complete file");
      return false;
    }
    pending.append(p, k);
    offset += k;
    const bool last = offset >= total;
    uint32_t cut = safeCut(pending.getData(), pending.getSize(), m_fromCodePage, last);
    if (cut == 0 && pending.getSize() < kMaxCarry) continue;
    if (cut == 0) cut = pending.getSize();
    DataBuffer piece;
    piece.append(prefix.data(), static_cast<uint32_t>(prefix.size()));
    piece.append(pending.getData(), cut);
    if (isIso2022(m_fromCodePage)) prefix = iso2022State(piece.getData(), piece.getSize());
    DataBuffer result;
    converted = conv.EncConvert(m_fromCodePage, m_toCodePage, piece.getData(), piece.getSize(),
                                result, m_log) &&
                converted;
    writeOk = out.writeDbPM(result, nullptr, &m_log);
    pending.removeHead(cut);
  }
  if (!out.commitOutputFile(writeOk, &m_log)) writeOk = false;
  if (!converted) {
    m_log.logData("from_charset", m_fromCharsetName.getString());
    m_log.logData("to_charset", m_toCharsetName.getString());
    m_log.logData("filename", inPath);
    m_log.logError("Non-convertable characters may have been dropped or substituted");
  }
  if (!writeOk) {
    m_log.logError("Failed to write output file");
    return false;
  }
  return true;
}

bool ClsCharset::ReadFile(XString& path, DataBuffer& out) {
  LogContextExitor ctx(this, "ReadFile");
  bool ok = loadFileUtf8(out, path.getUtf8(), &m_log);
  if (!ok) m_log.logError("Failed to read file");
  return ok;
}

bool ClsCharset::ReadFileToString(XString& path, XString& charset, XString& out) {
  LogContextExitor ctx(this, "ReadFileToString");
  out.clear();
  bool ok = loadFromFile(out, path.getUtf8(), charset.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::WriteFile(XString& path, DataBuffer& data) {
  LogContextExitor ctx(this, "WriteFile");
  return FileSys::writeEntireFileUtf8(path.getUtf8(), data, &m_log);
}

bool ClsCharset::WriteStringToFile(XString& text, XString& path, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "WriteStringToFile");
  m_log.logData("path", path.getUtf8());
  m_log.logData("charset", charset.getUtf8());
  DataBuffer bytes;
  text.getConvertedByName(charset.getUtf8(), false, bytes);
  bool ok = FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCharset::VerifyFile(XString& charset, XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyFile");
  m_lastInput.clear();
  if (!isKnownCharsetStr(charset.getUtf8())) {
    m_log.logError("Invalid charset name");
    m_log.logData("charset", charset.getUtf8());
    return false;
  }
  DataBuffer data;
  if (!loadFileUtf8(data, path.getUtf8(), &m_log)) return false;
  keepLastInput(data);
  bool ok = verifyBytes(charset.getUtf8(), data, true);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
