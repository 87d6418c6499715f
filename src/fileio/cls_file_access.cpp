#include "fileio/cls_file_access.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/appended_bytes.h"
#include "fileio/buffer_files.h"
#include "fileio/file_data_source.h"
#include "fileio/file_info.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/output_file.h"
#include "fileio/path_text.h"
#include "fileio/target_read.h"
#include "fileio/text_files.h"
#include "fileio/xstr_util.h"
#include "platform/code_pages.h"
#include "platform/win_file.h"
#include "text/cls_date_time.h"
#include "text/file_time64.h"
#include "text/sys_time.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

constexpr uint32_t kCompareBlock = 16384;

std::string extensionText(XString& ext) {
  std::string e = ext.getUtf8();
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  return pathtext::trimWs(e);
}

std::string partName(const std::string& prefix, int k, const std::string& ext) {
  return pathtext::trimWs(prefix) + std::to_string(k) + "." + ext;
}

int openCodeFromWindowsError(uint32_t err) {
  switch (err) {
    case platform::ERROR_FILE_NOT_FOUND:
    case platform::ERROR_PATH_NOT_FOUND:
      return 2;
    case platform::ERROR_ACCESS_DENIED:
      return 1;
    case platform::ERROR_TOO_MANY_OPEN_FILES:
      return 7;
    default:
      return 3;
  }
}

}  // namespace

ClsFileAccess::ShortFrame::ShortFrame(ClsFileAccess& obj, const char* name) : m_obj(obj) {
  obj.logShortHeader(name);
}

ClsFileAccess::ShortFrame::~ShortFrame() {
  m_obj.m_log.leaveContext();
}

ClsFileAccess::ClsFileAccess() = default;

ClsFileAccess::~ClsFileAccess() {
  m_openErrorMsg.clear();
  m_handle.closeHandle();
}

ClsFileAccess* ClsFileAccess::createNewCls() {
  return new (std::nothrow) ClsFileAccess();
}

const char* ClsFileAccess::openErrorText(int code) {
  static const char* const kTexts[] = {
      "Success.",
      "Access denied.",
      "File not found.",
      "General (non-specific) open error.",
      "File aleady exists.",
      "Path refers to a directory and the access requested involves writing",
      "Too many symbolic links were encountered in resolving path.",
      "The process already has the maximum number of files open.",
      "Pathname is too long.",
      "The system limit on the total number of open files has been reached. ",
      "Pathname refers to a device special file and no corresponding device exists.",
      "Insufficient kernel memory was available. ",
      "Pathname was to be created but the device containing pathname has no room for the new "
      "file. ",
      "A component used as a directory in pathname is not, in fact, a directory.",
      "Pathname refers to a regular file, too large to be opened",
      "Pathname refers to a file on a read-only filesystem and write access was requested. ",
      "Pathname refers to an executable image which is currently being executed and write "
      "access was requested. ",
  };
  if (code < 0 || code >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) {
    return "Unknown file open error.";
  }
  return kTexts[code];
}

void ClsFileAccess::get_FileOpenErrorMsg(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_openErrorMsg);
}

void ClsFileAccess::get_CurrentDir(XString& out) {
  FileSys::getCurrentDir(out);
}

void ClsFileAccess::setOpenErrorMsg() {
  m_openErrorMsg.setFromUtf8(openErrorText(m_openError));
}

void ClsFileAccess::resetForOpen() {
  m_openError = 0;
  m_openErrorMsg.clear();
  m_fragmentPos = 0;
  m_handle.closeHandle();
  m_appending = false;
  m_endOfFile = false;
}

// ---- Opening ---------------------------------------------------------------

bool ClsFileAccess::openBy(OpenKind kind, XString& path, const char* name) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, name);
  resetForOpen();
  int reason = 0;
  const bool exclusive = m_lockOnOpen;
  VarnokHandle* h = nullptr;
  switch (kind) {
    case OpenKind::kRead:
      h = FileSys::openForReadWin32(path, exclusive, true, &reason, &m_log);
      break;
    case OpenKind::kWrite:
      h = FileSys::openForWriteWin32(path, exclusive, true, &reason, &m_log);
      break;
    case OpenKind::kReadWrite:
      h = FileSys::openForReadWriteWin32(path, exclusive, true, &reason, &m_log);
      break;
    case OpenKind::kAppend:
      h = FileSys::openForAppendWin32(path, exclusive, true, &reason, &m_log);
      break;
  }
  m_openError = reason;
  if (h) {
    m_handle.takeHandle(*h);
    m_appending = platform::HandleAppends(m_handle.nativeHandle());
    delete h;
  }
  setOpenErrorMsg();
  logSuccessFailure(h != nullptr);
  return h != nullptr;
}

bool ClsFileAccess::OpenForRead(XString& path) {
  return openBy(OpenKind::kRead, path, "OpenForRead");
}
bool ClsFileAccess::OpenForWrite(XString& path) {
  return openBy(OpenKind::kWrite, path, "OpenForWrite");
}
bool ClsFileAccess::OpenForReadWrite(XString& path) {
  return openBy(OpenKind::kReadWrite, path, "OpenForReadWrite");
}
bool ClsFileAccess::OpenForAppend(XString& path) {
  return openBy(OpenKind::kAppend, path, "OpenForAppend");
}

bool ClsFileAccess::FileOpen(XString& path, unsigned access, unsigned share, unsigned disposition,
                             unsigned flags) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileOpen");
  resetForOpen();
  uint32_t err = 0;
  std::unique_ptr<VarnokHandle> h(
      createFileHandleWin32(path.getUtf8(), access, share, disposition, flags, &err, &m_log));
  if (h) {
    m_handle.takeHandle(*h);
    m_appending = platform::HandleAppends(m_handle.nativeHandle());
  } else {
    m_log.logDataUint32("dwLastError", err);
    m_openError = openCodeFromWindowsError(err);
  }
  setOpenErrorMsg();
  return h != nullptr;
}

void ClsFileAccess::FileClose() {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileClose");
  m_endOfFile = false;
  if (!m_handle.isHandleOpen()) return;
  // A close can be where a write is lost (EIO, ENOSPC on a network file
  // system): LastMethodSuccess and the log say so.
  const bool closed = m_handle.closeHandle();
  if (!closed) {
    m_log.logError("Failed to close the file: what was written may not have reached it.");
    fio::logLastWindowsError(&m_log);
  }
  put_LastMethodSuccess(closed);
}

// ---- Reading and writing the open file --------------------------------------

bool ClsFileAccess::readAppend(int count, DataBuffer& out) {
  if (count == 0) {
    m_log.logError("Requested number of bytes is zero");
    return true;
  }
  // A negative count would size the buffer and the read from garbage.
  if (count < 0) {
    m_log.logError("Requested number of bytes is negative");
    m_log.logDataInt("numBytes", count);
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(count);
  const uint64_t need = static_cast<uint64_t>(out.getSize()) + n + 32;
  if (need > 0xFFFFFFFFull || !out.ensureBuffer(static_cast<uint32_t>(need))) {
    m_log.logMemoryAllocFailure(1085, count);
    return false;
  }
  uint32_t got = 0;
  bool eof = false;
  if (!m_handle.readBytesChunked(out.getData() + out.getSize(), n, &got, &eof, &m_log)) {
    return false;
  }
  out.addToSize(got);
  if (eof) m_endOfFile = true;
  return true;
}

bool ClsFileAccess::FileRead(int count, DataBuffer& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileRead");
  out.clear();
  if (!m_handle.isHandleOpen()) {
    m_log.logError("No file is open.");
    return false;
  }
  return readAppend(count, out);
}

// One write(2) a call. On a file opened to append, a write that landed in
// part (a full disk, the file-size limit) is taken back where no other
// writer's bytes can go with it.
bool ClsFileAccess::writeBytes(const void* data, uint32_t n) {
  if (!m_appending) return FileSys::writeToHandle(m_handle, data, n, &m_log);
  if (!data || n == 0) return true;
  uint64_t put = 0;
  if (m_handle.writeFileBytes(data, n, &put, &m_log)) return true;
  if (put > 0) AppendedBytes::takeBackShortWrite(m_handle, put, &m_log);
  return false;
}

bool ClsFileAccess::FileWrite(DataBuffer& data) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileWrite");
  return writeBytes(data.getData(), data.getSize());
}

bool ClsFileAccess::appendConverted(XString& text, int codePage) {
  DataBuffer bytes;
  text.getConvertedCp(codePage, bytes);
  return writeBytes(bytes.getData(), bytes.getSize());
}

bool ClsFileAccess::AppendAnsi(XString& text) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "AppendAnsi");
  return appendConverted(text, static_cast<int>(platform::ansiCodePage()));
}

bool ClsFileAccess::AppendText(XString& text, XString& charset) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "AppendText");
  _vnCharset cs;
  cs.setByName(charset.getAnsi());
  DataBuffer bytes;
  getConvertedByCharset(text, cs, bytes);
  return writeBytes(bytes.getData(), bytes.getSize());
}

bool ClsFileAccess::AppendUtf8BOM() {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "AppendUtf8BOM");
  return writeBytes("\xEF\xBB\xBF", 3);
}

bool ClsFileAccess::AppendUnicodeBOM() {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "AppendUnicodeBOM");
  return writeBytes("\xFF\xFE", 2);
}

bool ClsFileAccess::FileSeek(int offset, int origin) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileSeek");
  if (origin == 2) return m_handle.setFilePointerRelative(offset, &m_log, true);
  if (origin == 1) return m_handle.setFilePointerRelative(offset, &m_log, false);
  return m_handle.setFilePointerAbsolute(static_cast<int64_t>(offset), &m_log);
}

bool ClsFileAccess::Truncate() {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "Truncate");
  if (!m_handle.isHandleOpen()) {
    m_log.logError("File not open");
    return false;
  }
  int64_t pos = m_handle.getFilePointer64(&m_log);
  if (pos < 0) return false;
  return m_handle.truncateAt(pos, &m_log);
}

// ---- Whole files -----------------------------------------------------------

bool ClsFileAccess::SetCurrentDir(XString& path) {
  return FileSys::setCurrentDir(path);
}

bool ClsFileAccess::ReadEntireFile(XString& path, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadEntireFile");
  return loadFileUtf8(out, path.getUtf8(), &m_log);
}

bool ClsFileAccess::WriteEntireFile(XString& path, DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "WriteEntireFile");
  return FileSys::writeEntireFile(path, data.getData(), data.getSize(), &m_log);
}

bool ClsFileAccess::ReadEntireTextFile(XString& path, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadEntireTextFile");
  out.clear();
  DataBuffer bytes;
  bool ok = loadFileUtf8(bytes, path.getUtf8(), &m_log);
  if (ok) fio::takeTextFromEncodedBytes(bytes, charset.getUtf8(), out, &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFileAccess::WriteEntireTextFile(XString& path, XString& text, XString& charset,
                                        bool includePreamble) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "WriteEntireTextFile");
  m_log.logData("filename", path.getUtf8());
  m_log.logData("charset", charset.getUtf8());
  m_log.logDataInt("includePreamble", includePreamble ? 1 : 0);
  _vnCharset cs;
  cs.setByName(charset.getAnsi());
  DataBuffer bytes;
  if (includePreamble) {
    getConvertedWithPreambleByCharset(text, cs, bytes);
  } else {
    getConvertedByCharset(text, cs, bytes);
  }
  m_log.logDataInt64("numOutputBytes", bytes.getSize());
  return FileSys::writeEntireFile(path, bytes.getData(), bytes.getSize(), &m_log);
}

bool ClsFileAccess::ReadBinaryToEncoded(XString& path, XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadBinaryToEncoded");
  out.clear();
  DataBuffer bytes;
  bool ok = loadFileUtf8(bytes, path.getUtf8(), &m_log);
  if (ok) {
    m_log.logDataInt("fileSize", static_cast<int>(bytes.getSize()));
    StringBuffer encoded;
    encodeDB(bytes, encoding.getUtf8(), encoded);
    out.setFromUtf8(encoded.getString());
  }
  logSuccessFailure(ok);
  return ok;
}

int ClsFileAccess::ReplaceStrings(XString& path, XString& charset, XString& str1, XString& str2) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReplaceStrings");
  DataBuffer bytes;
  // The file it rewrites is read as a writer reads its target: a FIFO or
  // device at the name is never opened to read.
  if (!readTargetFile(path.getUtf8(), bytes, &m_log)) {
    logSuccessFailure(false);
    return -1;
  }
  int codePage = 0;
  const unsigned char* p = bytes.getData();
  if (bytes.getSize() >= 4 && p[0] == 0xFE && p[1] == 0xFF) {
    codePage = kCodePageUtf16Be;
  } else if (bytes.getSize() >= 4 && p[0] == 0xFF && p[1] == 0xFE) {
    codePage = kCodePageUtf16Le;
  } else {
    _vnCharset cs;
    cs.setByName(charset.getAnsi());
    codePage = cs.getCodePage();
  }
  int n = -1;
  DataBuffer find, repl;
  bool ok = true;
  if (!str1.getConvertedCp(codePage, find)) {
    m_log.logError("Unable to get str1 in specified charset.");
    ok = false;
  } else if (find.getSize() == 0) {
    m_log.logError("str1 is empty.");
    ok = false;
  } else if (!str2.isEmpty() && !str2.getConvertedCp(codePage, repl)) {
    m_log.logError("Unable to get str2 in specified charset.");
    ok = false;
  }
  if (ok) {
    n = static_cast<int>(
        bytes.replaceAllBytes(find.getData(), find.getSize(), repl.getData(), repl.getSize()));
    if (n > 0 && !FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log)) ok = false;
  }
  m_log.logDataInt("n", ok ? n : -1);
  logSuccessFailure(ok);
  return ok ? n : -1;
}

bool ClsFileAccess::FileContentsEqual(XString& path1, XString& path2) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FileContentsEqual");
  m_log.logData("path1", path1.getUtf8());
  m_log.logData("path2", path2.getUtf8());
  bool ok1 = false, ok2 = false;
  int64_t s1 = FileSys::fileSize64(path1, &m_log, &ok1);
  int64_t s2 = FileSys::fileSize64(path2, &m_log, &ok2);
  if (!ok1 || !ok2) return false;
  if (s1 != s2) {
    m_log.logInfo("File sizes are different.");
    return false;
  }
  _vnFileDataSource a, b;
  if (!a.openDataSourceFile(path1, &m_log) || !b.openDataSourceFile(path2, &m_log)) return false;
  std::unique_ptr<unsigned char[]> bufA(new (std::nothrow) unsigned char[kCompareBlock]);
  std::unique_ptr<unsigned char[]> bufB(new (std::nothrow) unsigned char[kCompareBlock]);
  if (!bufA || !bufB) return false;
  if (a.endOfStream()) return true;
  for (;;) {
    if (b.endOfStream()) return true;
    uint32_t na = 0, nb = 0;
    if (!a.readSourcePM(bufA.get(), kCompareBlock, &na, nullptr, &m_log)) {
      m_log.logError("Failed to read more from file 1 source.");
      return false;
    }
    if (!b.readSourcePM(bufB.get(), kCompareBlock, &nb, nullptr, &m_log)) {
      m_log.logError("Failed to read more from file 2 source.");
      return false;
    }
    if (na != nb) {
      m_log.logError("Failed to read equal amounts from each file.");
      return false;
    }
    if (std::memcmp(bufA.get(), bufB.get(), na) != 0) return false;
    if (a.endOfStream()) return true;
  }
}

bool ClsFileAccess::SplitFile(XString& path, XString& prefix, XString& extension, int partSize,
                              XString& destDir) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SplitFile");
  const std::string ext = extensionText(extension);
  m_log.logData("path", path.getUtf8());
  m_log.logData("prefix", prefix.getUtf8());
  m_log.logData("extension", ext.c_str());
  m_log.logDataInt("partSize", partSize);
  // No byte would ever go into a part, so parts would be made without end.
  if (partSize <= 0) {
    m_log.logError("The part size must be greater than zero.");
    logSuccessFailure(false);
    return false;
  }
  uint32_t bufSize = 0;
  std::unique_ptr<unsigned char[]> buf;
  for (uint32_t size : {200000u, 50000u, 20000u}) {
    buf.reset(new (std::nothrow) unsigned char[size + 32]);
    if (buf) {
      bufSize = size;
      break;
    }
  }
  if (!buf) {
    m_log.logMemoryAllocFailure(1110, 20000);
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataInt("bufSize", static_cast<int>(bufSize));
  _vnFileDataSource src;
  if (!src.openDataSourceFile(path, &m_log)) {
    m_log.logError("Failed to open input file.");
    logSuccessFailure(false);
    return false;
  }
  const int64_t total = src.getFileSize64(&m_log);
  m_log.logDataInt64("fileSize", total);
  bool ok = true;
  int64_t remaining = total < 0 ? 0 : total;
  const std::string prefixText = prefix.getUtf8();
  const std::string dir = destDir.getUtf8();
  // The folder is the one its path reached when the call began: every part
  // goes there, by its name in it, whatever is put at the folder's path while
  // the earlier parts are read.
  const TargetStart folder = OutputFile::lookAtFolderStart(dir.empty() ? "." : dir.c_str());
  for (int k = 1; ok && remaining > 0; ++k) {
    std::string partPath = pathtext::combineDirAndFilename(dir, partName(prefixText, k, ext));
    m_log.logData("outputFile", partPath.c_str());
    const TargetStart start =
        OutputFile::lookAtNameIn(folder, partPath.c_str(), BesideTarget::Mode::kReplace);
    std::unique_ptr<OutputFile> out(OutputFile::createNewFile(
        partPath.c_str(), &m_log, BesideTarget::Mode::kReplace, nullptr, &start));
    if (!out) {
      m_log.logError("Failed to open output file.");
      ok = false;
      break;
    }
    m_log.logData("nextPartPath", partPath.c_str());
    int64_t owed = std::min<int64_t>(partSize, remaining);
    int64_t written = 0;
    while (owed > 0) {
      uint32_t want = static_cast<uint32_t>(std::min<int64_t>(owed, bufSize));
      uint32_t got = 0;
      if (!src.readSourcePM(buf.get(), want, &got, nullptr, &m_log) || got == 0) {
        ok = false;
        break;
      }
      if (!out->writeBytesPM(buf.get(), got, nullptr, &m_log)) {
        m_log.logError("Failed to write output file.");
        ok = false;
        break;
      }
      owed -= got;
      remaining -= got;
      written += got;
    }
    m_log.logDataInt64("numBytesWritten", written);
    if (!out->commitOutputFile(ok, &m_log)) ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsFileAccess::ReassembleFile(XString& srcDirPath, XString& prefix, XString& splitExtension,
                                   XString& outFilePath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReassembleFile");
  m_log.logData("srcDirPath", srcDirPath.getUtf8());
  m_log.logData("prefix", prefix.getUtf8());
  m_log.logData("splitExtension", splitExtension.getUtf8());
  m_log.logData("outFilePath", outFilePath.getUtf8());
  const std::string ext = extensionText(splitExtension);
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(outFilePath.getUtf8(), &m_log));
  if (!out) {
    logSuccessFailure(false);
    return false;
  }
  const std::string dir = srcDirPath.getUtf8();
  const std::string prefixText = prefix.getUtf8();
  bool ok = true;
  for (int k = 1;; ++k) {
    std::string partPath = pathtext::combineDirAndFilename(dir, partName(prefixText, k, ext));
    _vnFileDataSource part;
    if (!part.openDataSourceFileUtf8(partPath.c_str(), k == 1 ? &m_log : nullptr)) {
      if (k == 1) ok = false;
      break;
    }
    uint64_t n = 0;
    if (!part.copyToOutputPM(*out, &n, nullptr, &m_log)) {
      ok = false;
      break;
    }
  }
  ok = out->commitOutputFile(ok, &m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---- Copies, moves, deletes, existence and sizes -----------------------------

bool ClsFileAccess::FileCopy(XString& existingPath, XString& newPath, bool failIfExists) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileCopy");
  m_log.logData("FromFile", existingPath.getUtf8());
  m_log.logData("ToFile", newPath.getUtf8());
  if (FileSys::copyFile(existingPath, newPath, failIfExists, &m_log)) return true;
  m_log.logError("Failed to copy file");
  return false;
}

bool ClsFileAccess::FileRename(XString& existingPath, XString& newPath) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileRename");
  return FileSys::moveFile(existingPath, newPath, &m_log);
}

bool ClsFileAccess::FileDelete(XString& path) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileDelete");
  return FileSys::deleteFileUtf8(path.getUtf8(), &m_log);
}

bool ClsFileAccess::FileExists(XString& path) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileExists");
  m_log.logData("path", path.getUtf8());
  bool exists = FileSys::fileExists(path, nullptr, &m_log);
  m_log.logDataInt("retval", exists ? 1 : 0);
  return exists;
}

int ClsFileAccess::FileExists3(XString& path) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileExists3");
  m_log.logData("path", path.getUtf8());
  bool unsure = false;
  bool exists = FileSys::fileExists(path, &unsure, &m_log);
  int r = unsure ? -1 : (exists ? 1 : 0);
  m_log.logDataInt("retval", r);
  return r;
}

int ClsFileAccess::FileSize(XString& path) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileSize");
  bool ok = false;
  return static_cast<int>(FileSys::fileSize32Utf8(path.getUtf8(), &m_log, &ok));
}

bool ClsFileAccess::FileSizeStr(XString& path, XString& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileSizeStr");
  out.clear();
  bool ok = false;
  int64_t size = FileSys::fileSize64Utf8(path.getUtf8(), &m_log, &ok);
  if (ok) out.appendInt64(size);
  return ok;
}

// ---- Directories -----------------------------------------------------------

bool ClsFileAccess::DirCreate(XString& path) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "DirCreate");
  return FileSys::createDirWin32(path, &m_log);
}

bool ClsFileAccess::DirDelete(XString& path) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "DirDelete");
  return FileSys::removeDirectory(path, &m_log);
}

bool ClsFileAccess::DirAutoCreate(XString& filePath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DirAutoCreate");
  StringBuffer dir;
  return ensureFileDirectory(filePath.getUtf8(), dir, m_log);
}

bool ClsFileAccess::DirEnsureExists(XString& dirPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DirEnsureExists");
  return ensureDirectory(dirPath.getUtf8(), m_log);
}

bool ClsFileAccess::TreeDelete(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "TreeDelete");
  bool ok = FileSys::deleteTree(path.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---- Path parts and temporary names -----------------------------------------

bool ClsFileAccess::GetTempFilename(XString& dirPath, XString& prefix, XString& out) {
  ShortFrame frame(*this, "GetTempFilename");
  return FileSys::getTempFilenameUtf8(dirPath, prefix, out, &m_log);
}

bool ClsFileAccess::GetFileName(XString& path, XString& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "GetFileName");
  FileSys::getFinalPathPart(path, out);
  return true;
}

bool ClsFileAccess::GetDirectoryName(XString& path, XString& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "GetDirectoryName");
  out.copyFromX(path);
  FileSys::stripFilename(out);
  return true;
}

bool ClsFileAccess::GetExtension(XString& path, XString& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "GetExtension");
  std::string part = pathtext::finalPathPart(path.getUtf8());
  size_t dot = part.rfind('.');
  out.setFromUtf8(dot == std::string::npos ? part.c_str() : part.substr(dot).c_str());
  return true;
}

bool ClsFileAccess::GetFileNameWithoutExtension(XString& path, XString& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "GetFileNameWithoutExtension");
  std::string part = pathtext::finalPathPart(path.getUtf8());
  size_t dot = part.rfind('.');
  out.setFromUtf8(dot == std::string::npos ? part.c_str() : part.substr(0, dot).c_str());
  return true;
}

// ---- File times --------------------------------------------------------------

ClsDateTime* ClsFileAccess::fileTime(XString& path, int which, const char* name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, name);
  FileTime64 t;
  bool ok = which == 2   ? FileSys::getCreateTime(path, t, &m_log)
            : which == 1 ? FileSys::getLastAccessTime(path, t, &m_log)
                         : FileSys::getLastModTime(path, t, &m_log);
  ClsDateTime* dt = ok ? ClsDateTime::createNewCls() : nullptr;
  if (dt) {
    VarnokSysTime st;
    t.toSysTime(st);
    dt->setFromSysTime(st);
  }
  logSuccessFailure(dt != nullptr);
  return dt;
}

ClsDateTime* ClsFileAccess::GetFileTime(XString& path, int which) {
  return fileTime(path, which, "GetFileTime");
}

ClsDateTime* ClsFileAccess::GetLastModified(XString& path) {
  return fileTime(path, 0, "GetLastModified");
}

namespace {
// The caller holds the date's lock with its own.
FileTime64 loggedFileTime(ClsDateTime& dt, const char* name, LogBase& log) {
  dt.getSysTime().logToContext(name, log);
  return dt.toFileTime();
}
}  // namespace

bool ClsFileAccess::SetFileTimes(XString& path, ClsDateTime* createTime,
                                 ClsDateTime* lastAccessTime, ClsDateTime* lastModTime) {
  // All four locks together: the times are read under this object's lock.
  CritSecSetExitor lock(this, createTime, lastAccessTime, lastModTime);
  LogContextExitor ctx(this, "SetFileTimes");
  if (!createTime || !lastAccessTime || !lastModTime) return false;
  m_log.logData("path", path.getUtf8());
  FileTime64 c = loggedFileTime(*createTime, "createTime", m_log);
  FileTime64 a = loggedFileTime(*lastAccessTime, "lastAccessTime", m_log);
  FileTime64 w = loggedFileTime(*lastModTime, "lastModTime", m_log);
  bool ok = FileSys::setFileTimes(path, c, a, w, &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFileAccess::SetLastModified(XString& path, ClsDateTime* lastModifiedTime) {
  CritSecPairExitor lock(this, lastModifiedTime);
  LogContextExitor ctx(this, "SetLastModified");
  if (!lastModifiedTime) return false;
  m_log.logData("path", path.getUtf8());
  FileTime64 t = loggedFileTime(*lastModifiedTime, "lastModifiedTime", m_log);
  bool ok = FileSys::setAllFileTimes(path, t, &m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
