/*
 * Compresses and uncompresses LZW data between files, memory and text. Each operation takes the
 * object's lock, wraps its input in a data source and its output in a buffer sink or a BesideFile,
 * and hands both to VarnokLzw. Uncompressing goes through one shared helper that tries LZW first
 * and then reads the same input again as gzip. Text is turned into bytes before compression and
 * back only after the whole input is unpacked. File outputs end with a commit that receives the
 * codec's result and decides the final one.
 */
#include "compress/cls_unix_compress.h"

#include <cstring>
#include <memory>

#include "compress/cls_gzip.h"
#include "compress/varnok_lzw.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "fileio/beside_file.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

ClsUnixCompress::ClsUnixCompress() {
  m_classId = kClassId;
}

// Returns null when memory runs out instead of throwing, so the caller has to test the result.
ClsUnixCompress* ClsUnixCompress::createNewCls() {
  return new (std::nothrow) ClsUnixCompress();
}

// The lock is declared first and so destroyed last, which means the log context closes while the
// lock is still held. The macro expands to two declarations, so it belongs at function scope and
// not under an unbraced if.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

namespace {
// Remembers that the call was aborted, so that no gzip retry follows.
class AbortNotingParams : public _vnIoParams {
 public:
  AbortNotingParams() : _vnIoParams(nullptr) {}
  // Once an abort is seen the answer stays true for the life of the object, and m_aborted can be
  // read after the codec has returned.
  bool checkAbort(LogBase* log) override {
    if (_vnIoParams::checkAbort(log)) m_aborted = true;
    return m_aborted;
  }
  bool m_aborted = false;
};
}  // namespace

// Returns true if either LZW or gzip can read the source. failNumber marks the calling method in
// the log, and the value 6, passed by UncompressFile, also makes a failed output reset end the
// call.
bool ClsUnixCompress::decompressWithRetry(_vnDataSource& src, _vnOutput& out, int failNumber) {
  AbortNotingParams io;
  if (VarnokLzw::decompressSource(src, out, true, io, m_log)) return true;
  // An abort also makes the LZW step return false, so it must be told apart from bad data before
  // the gzip attempt.
  if (io.m_aborted) return false;
  // The fixed text, the longest int (11 characters) and the NUL need 38 bytes, so 48 is enough.
  char text[48];
  snprintf(text, sizeof text, "Invalid compressed data (%d)", failNumber);
  m_log.logError(text);
  // The LZW attempt may have consumed input and written output, so both are set back before gzip
  // starts from the first byte.
  src.rewind();
  // The reset stands first in the condition so that it runs for every failNumber; swapping the
  // operands would skip it for all but 6.
  if (!out._resetOutput(&m_log) && failNumber == 6) return false;
  m_log.logInfo("Checking to see if this is really GZip data..");
  std::unique_ptr<ClsGzip> gz(ClsGzip::createNewCls());
  if (!gz) return false;
  uint32_t mtime = 0;
  // The same io object is passed on, so an abort request is honoured here too. The time read from
  // the gzip header is not used.
  bool ok = gz->unGzipAllMembers(src, &out, mtime, false, io, m_log);
  if (ok) m_log.logInfo("Successfully ungzipped data.");
  return ok;
}

// Converts text to bytes in the named charset and asks for a byte order mark for UTF-8 (65001) and
// UTF-16 (1200, 1201), unless the name starts with no-bom-. So utf-8 gives bom true, and
// no-bom-utf-8 gives false.
bool ClsUnixCompress::textToBytes(XString& text, XString& charset, DataBuffer& out) {
  _vnCharset cs;
  StringBuffer name;
  name.append(charset.getUtf8());
  bool noBom = name.beginsWithNoCase("no-bom-");
  cs.setByName(charset.getUtf8());
  int cp = cs.getCodePage();
  bool bom = !noBom && (cp == 65001 || cp == 1200 || cp == 1201);
  return stringToCharsetBytes(cs, text, out, bom, false, false, m_log);
}

void ClsUnixCompress::bytesToText(const DataBuffer& bytes, XString& charset, XString& out) {
  // The text ends at the first NUL byte of the data.
  const unsigned char* nul =
      static_cast<const unsigned char*>(memchr(bytes.getData(), 0, bytes.getSize()));
  DataBuffer upTo;
  upTo.append(bytes.getData(),
              nul ? static_cast<uint32_t>(nul - bytes.getData()) : bytes.getSize());
  appendFromEncodedDb(out, upTo, charset.getUtf8());
}

// A target that is not a directory is used as it stands. For a directory, the name comes from the
// input: a.txt becomes a.txt.Z when compressing, and a.tar.Z becomes a.tar when uncompressing.
void ClsUnixCompress::outputName(XString& inPath, XString& outPath, bool compressing,
                                 XString& out) {
  out.copyFromX(outPath);
  bool failed = false;
  if (!FileSys::isDirectory(outPath, &failed, nullptr)) return;
  XString part;
  FileSys::getFinalPathPart(inPath, part);
  StringBuffer name;
  name.append(part.getUtf8());
  if (compressing) {
    name.append(".Z");
  } else {
    // The last extension is cut whatever it is, and a name without a dot stays unchanged. With the
    // input's own directory as target that gives the input path again, which UncompressFile
    // refuses.
    const char* dot = strrchr(name.getString(), '.');
    if (dot) name.shorten(static_cast<uint32_t>(strlen(dot)));
  }
  part.setFromUtf8(name.getString());
  FileSys::combineDirAndFilename(outPath, part, out);
}

namespace {
// Opens an input file: false (and the source's log) when it is missing.
bool openInput(_vnFileDataSource& src, XString& path, LogBase& log) {
  if (!FileSys::fileExists(path, nullptr, &log)) {
    log.logError("File does not exist.");
    return false;
  }
  return src.openDataSourceFile(path, &log);
}
}  // namespace

bool ClsUnixCompress::CompressFile(XString& inPath, XString& outPath) {
  VN_FRAME("CompressFile");
  m_log.logData("inputFile", inPath.getUtf8());
  m_log.logData("outputFile", outPath.getUtf8());
  _vnFileDataSource src;
  if (!openInput(src, inPath, m_log)) return false;
  XString target;
  outputName(inPath, outPath, true, target);
  // The test uses target and not outPath, because a directory in outPath has only now become a
  // full file name. It must come before the output is opened.
  if (pathsNameSameFile(inPath.getUtf8(), target.getUtf8())) {
    m_log.logError("The output file would replace the input file.");
    logSuccessFailure(false);
    return false;
  }
  BesideFile out(target.getUtf8(), m_log);
  if (!out) return false;
  _vnIoParams io(nullptr);
  bool ok = VarnokLzw::compressSource(src, *out, true, io, m_log);
  // commit is called after a failed compression too, so it learns the outcome, and its own result
  // becomes the method's.
  ok = out.commit(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::CompressFileToMem(XString& inPath, DataBuffer& out) {
  VN_FRAME("CompressFileToMem");
  _vnFileDataSource src;
  if (!openInput(src, inPath, m_log)) return false;
  OutputDataBuffer sink(out);
  _vnIoParams io(nullptr);
  bool ok = VarnokLzw::compressSource(src, sink, true, io, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::CompressMemory(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("CompressMemory");
  _vnMemoryDataSource src;
  // The source borrows the bytes, so data has to stay alive and unchanged until the codec returns.
  src.borrowData(data.getData(), data.getSize());
  OutputDataBuffer sink(out);
  _vnIoParams io(nullptr);
  bool ok = VarnokLzw::compressSource(src, sink, true, io, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::CompressMemToFile(DataBuffer& data, XString& outPath) {
  VN_FRAME("CompressMemToFile");
  BesideFile out(outPath.getUtf8(), m_log);
  if (!out) return false;
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  _vnIoParams io(nullptr);
  bool ok = VarnokLzw::compressSource(src, *out, true, io, m_log);
  ok = out.commit(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::CompressString(XString& text, XString& charset, DataBuffer& out) {
  VN_FRAME("CompressString");
  // Declared before the source that borrows from it, so it is destroyed after that source.
  DataBuffer bytes;
  if (!textToBytes(text, charset, bytes)) return false;
  _vnMemoryDataSource src;
  src.borrowData(bytes.getData(), bytes.getSize());
  OutputDataBuffer sink(out);
  _vnIoParams io(nullptr);
  return VarnokLzw::compressSource(src, sink, true, io, m_log);
}

bool ClsUnixCompress::CompressStringToFile(XString& text, XString& charset, XString& outPath) {
  VN_FRAME("CompressStringToFile");
  BesideFile out(outPath.getUtf8(), m_log);
  if (!out) return false;
  DataBuffer bytes;
  // The output is already open here, so a failed conversion leaves without calling commit.
  if (!textToBytes(text, charset, bytes)) return false;
  _vnMemoryDataSource src;
  src.borrowData(bytes.getData(), bytes.getSize());
  _vnIoParams io(nullptr);
  bool ok = VarnokLzw::compressSource(src, *out, true, io, m_log);
  ok = out.commit(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::UncompressFile(XString& inPath, XString& outPath) {
  VN_FRAME("UncompressFile");
  m_log.logData("inPath", inPath.getUtf8());
  m_log.logData("outPath", outPath.getUtf8());
  _vnFileDataSource src;
  if (!openInput(src, inPath, m_log)) return false;
  XString target;
  outputName(inPath, outPath, false, target);
  // The output must never replace the file being read.
  if (pathsNameSameFile(inPath.getUtf8(), target.getUtf8())) {
    m_log.logError("The output file would replace the input file.");
    logSuccessFailure(false);
    return false;
  }
  BesideFile out(target.getUtf8(), m_log);
  if (!out) return false;
  // Both the LZW and the gzip attempt write to this one output, and commit runs once, after the
  // last of them.
  bool ok = decompressWithRetry(src, *out, 6);
  ok = out.commit(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::UncompressFileToMem(XString& inPath, DataBuffer& out) {
  VN_FRAME("UncompressFileToMem");
  _vnFileDataSource src;
  if (!openInput(src, inPath, m_log)) return false;
  OutputDataBuffer sink(out);
  bool ok = decompressWithRetry(src, sink, 2);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::UncompressFileToString(XString& inPath, XString& charset, XString& out) {
  VN_FRAME("UncompressFileToString");
  m_log.logData("inPath", inPath.getUtf8());
  m_log.logData("charset", charset.getUtf8());
  _vnFileDataSource src;
  if (!openInput(src, inPath, m_log)) return false;
  // The unpacked bytes are gathered whole before decoding, so a character is not split between
  // chunks, and out is left alone if unpacking fails.
  DataBuffer bytes;
  OutputDataBuffer sink(bytes);
  bool ok = decompressWithRetry(src, sink, 1);
  if (ok) bytesToText(bytes, charset, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::UncompressMemory(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("UncompressMemory");
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  OutputDataBuffer sink(out);
  bool ok = decompressWithRetry(src, sink, 5);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::UncompressMemToFile(DataBuffer& data, XString& outPath) {
  VN_FRAME("UncompressMemToFile");
  m_log.logData("outPath", outPath.getUtf8());
  BesideFile out(outPath.getUtf8(), m_log);
  if (!out) return false;
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  bool ok = decompressWithRetry(src, *out, 4);
  ok = out.commit(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUnixCompress::UncompressString(DataBuffer& data, XString& charset, XString& out) {
  VN_FRAME("UncompressString");
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  DataBuffer bytes;
  OutputDataBuffer sink(bytes);
  bool ok = decompressWithRetry(src, sink, 3);
  if (ok) bytesToText(bytes, charset, out);
  logSuccessFailure(ok);
  return ok;
}

// A null task gives a null result. The lookup by kClassId is what justifies the static_cast below,
// and it runs before this object's lock is taken.
ClsUnixCompress* ClsUnixCompress::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  VN_FRAME("LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsUnixCompress*>(caller);
}

#undef VN_FRAME

}  // namespace varnok
