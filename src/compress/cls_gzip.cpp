/*
 * Packs files, memory, strings and BinData objects into gzip data and unpacks or examines such
 * data. The calls that write gzip data meet in gzipToOutput, which takes the level and header
 * fields from the object; those that read it meet in unGzipAllMembers, which runs readGzipMember
 * in a loop. Reading stores the name, comment, extra bytes and time it finds in the same members
 * that writing uses, so a later CompressMemory on the object picks them up unless they are set
 * again. Output files are created first, then filled, then committed with the outcome of the work.
 */
#include "compress/cls_gzip.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "compress/gzip_member.h"
#include "compress/varnok_deflate.h"
#include "compress/varnok_lzw.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "fileio/beside_file.h"
#include "fileio/buffer_files.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"
#include "text/cls_date_time.h"
#include "text/text_ops.h"

namespace varnok {

namespace {
// In milliseconds. It is handed separately to each header read and to inflateMemberBody, so it is
// not a limit on a whole archive.
constexpr uint32_t kReadTimeoutMs = 30000;
}

// Compares device and inode numbers instead of the text of the paths, so a.gz, ./a.gz and a
// symbolic or hard link to it count as one file. If either path cannot be examined the answer is
// false, which covers the usual case of a target that does not exist yet.
bool pathsNameSameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

ClsGzip::ClsGzip() {
  m_classId = kClassId;
}

ClsGzip* ClsGzip::createNewCls() {
  return new (std::nothrow) ClsGzip();
}

// ---------------------------------------------------------------------------
// Properties

void ClsGzip::get_Comment(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_comment);
}
void ClsGzip::put_Comment(XString& v) {
  CritSecExitor lock(this);
  m_comment.copyFromX(v);
}
int ClsGzip::get_CompressionLevel() {
  return m_level;
}
void ClsGzip::put_CompressionLevel(int v) {
  // Clamps to the nearest limit: -3 becomes 0 and 12 becomes 9.
  m_level = v < 0 ? 0 : v > 9 ? 9 : v;
}
void ClsGzip::get_ExtraData(DataBuffer& out) {
  CritSecExitor lock(this);
  out.clear();
  out.appendDb(m_extra);
}
void ClsGzip::put_ExtraData(DataBuffer& v) {
  CritSecExitor lock(this);
  m_extra.clear();
  m_extra.appendDb(v);
}
void ClsGzip::get_Filename(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_filename);
}
void ClsGzip::put_Filename(XString& v) {
  CritSecExitor lock(this);
  m_filename.copyFromX(v);
}
bool ClsGzip::get_UseCurrentDate() {
  return m_useCurrentDate;
}
void ClsGzip::put_UseCurrentDate(bool v) {
  m_useCurrentDate = v;
}

// Takes the object's lock and starts a log context with the method's name. Both are locals of the
// calling function and last until it returns; the lock, declared first, is released last. No other
// local in that scope may be called lock or ctx.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

namespace {
// A date object holding a file time; the caller owns the reference.
ClsDateTime* dateOf(const FileTime64& t) {
  ClsDateTime* dt = ClsDateTime::createNewCls();
  if (dt) dt->SetFromUnixTime64(false, t.unixTime);
  return dt;
}
}  // namespace

void ClsGzip::get_LastModStr(XString& out) {
  CritSecExitor lock(this);
  ClsDateTime* dt = dateOf(m_lastMod);
  if (!dt) return;
  dt->GetAsRfc822(true, out);
  dt->decRefCount();
}

void ClsGzip::put_LastModStr(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(m_log, "put_LastModStr");
  ClsDateTime* dt = ClsDateTime::createNewCls();
  if (!dt) return;
  // Text that does not parse stands for the current time.
  if (!dt->SetFromRfc822(text)) dt->SetFromCurrentSystemTime();
  m_lastMod = dt->toFileTime();
  m_hasLastMod = true;
  dt->decRefCount();
}

ClsDateTime* ClsGzip::GetDt() {
  CritSecExitor lock(this);
  return dateOf(m_lastMod);
}

bool ClsGzip::SetDt(ClsDateTime* dt) {
  CritSecPairExitor lock(this, dt);
  if (!dt) return false;
  m_lastMod = dt->toFileTime();
  m_hasLastMod = true;
  return true;
}

// ---------------------------------------------------------------------------
// Writing

bool ClsGzip::gzipToOutput(_vnDataSource& src, _vnOutput& out, _vnIoParams& io) {
  // The header fields come from the object, so a caller that wants its own name or time has to set
  // m_filename, m_hasLastMod and m_lastMod before this call.
  return gzipSource(src, m_level, out, &m_filename, m_hasLastMod, m_lastMod, &m_extra, &m_comment,
                    io, m_log);
}

bool ClsGzip::gzipBytes(const DataBuffer& in, DataBuffer& out) {
  _vnMemoryDataSource src;
  src.borrowData(in.getData(), in.getSize());
  OutputDataBuffer sink(out);
  _vnIoParams io(nullptr);
  return gzipToOutput(src, sink, io);
}

// Opens the input, takes its modification time for the header and compresses it into out. The
// file's time replaces one set through SetDt or put_LastModStr and stays in the object for later
// calls.
bool ClsGzip::gzipFileTo(XString& inPath, _vnOutput& out) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(inPath, &m_log)) return false;
  m_hasLastMod = FileSys::getLastModTime(inPath, m_lastMod, &m_log);
  if (!m_hasLastMod) m_lastMod.clear();
  _vnIoParams io(nullptr);
  return gzipToOutput(src, out, io);
}

bool ClsGzip::CompressFile(XString& inPath, XString& outPath) {
  VN_FRAME("CompressFile");
  m_log.logData("inPath", inPath.getUtf8());
  m_log.logData("outPath", outPath.getUtf8());
  XString target;
  target.copyFromX(outPath);
  bool failed = false;
  // A directory as target gets the input's last path part with .gz added: /in/a.txt into /out
  // gives /out/a.txt.gz.
  if (FileSys::isDirectory(outPath, &failed, nullptr)) {
    XString name;
    FileSys::getFinalPathPart(inPath, name);
    name.appendUtf8(".gz");
    FileSys::combineDirAndFilename(outPath, name, target);
  }
  m_filename.copyFromX(inPath);
  // Has to come before the output is created, while the input is still whole, and after the
  // directory case, because the comparison needs the final target.
  bool ok = !refuseSamePath(inPath, target);
  std::unique_ptr<OutputFile> out(ok ? OutputFile::createNewFile(target.getUtf8(), &m_log)
                                     : nullptr);
  // gzipFileTo runs while the argument is evaluated, so the file is filled first and
  // commitOutputFile then learns whether that worked. If out is null, the input is not opened.
  ok = out && out->commitOutputFile(gzipFileTo(inPath, *out), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::CompressFile2(XString& inPath, XString& embeddedName, XString& outPath) {
  VN_FRAME("CompressFile2");
  m_log.logData("inPath", inPath.getUtf8());
  m_log.logData("outPath", outPath.getUtf8());
  m_filename.copyFromX(embeddedName);
  bool ok = !refuseSamePath(inPath, outPath);
  std::unique_ptr<OutputFile> out(ok ? OutputFile::createNewFile(outPath.getUtf8(), &m_log)
                                     : nullptr);
  ok = out && out->commitOutputFile(gzipFileTo(inPath, *out), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::CompressFileToMem(XString& inPath, DataBuffer& out) {
  VN_FRAME("CompressFileToMem");
  m_filename.copyFromX(inPath);
  OutputDataBuffer sink(out);
  bool ok = gzipFileTo(inPath, sink);
  logSuccessFailure(ok);
  return ok;
}

// No file supplies a name or time here, so the header gets what the object holds at the moment,
// from the properties or from an earlier call.
bool ClsGzip::CompressMemToFile(DataBuffer& data, XString& outPath) {
  VN_FRAME("CompressMemToFile");
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(outPath.getUtf8(), &m_log));
  bool ok = false;
  if (out) {
    _vnMemoryDataSource src;
    src.borrowData(data.getData(), data.getSize());
    _vnIoParams io(nullptr);
    ok = out->commitOutputFile(gzipToOutput(src, *out, io), &m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::codeMemory(DataBuffer& data, DataBuffer& out, bool compress) {
  m_log.logDataUint32("inSize", data.getSize());
  bool ok = compress ? gzipBytes(data, out) : gunzipBytes(data, out);
  m_log.logDataUint32("outSize", out.getSize());
  return ok;
}

bool ClsGzip::codeBdInPlace(ClsBinData* bd, bool compress) {
  if (!bd) return false;
  CritSecExitor bdLock(bd);
  m_log.logDataUint32("inSize", bd->data.getSize());
  // The result goes into a buffer of its own, because the input is read from bd->data during the
  // work. It replaces the content on success; after a failure the BinData keeps its old bytes.
  DataBuffer out;
  bool ok = compress ? gzipBytes(bd->data, out) : gunzipBytes(bd->data, out);
  if (ok) {
    m_log.logDataUint32("outSize", out.getSize());
    bd->data.takeData(out);
  }
  return ok;
}

bool ClsGzip::CompressMemory(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("CompressMemory");
  bool ok = codeMemory(data, out, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::CompressBd(ClsBinData* bd) {
  // The BinData is coded in place under its lock, taken with this one.
  CritSecPairExitor locks(this, bd);
  // VN_FRAME takes this object's lock a second time, and codeBdInPlace does the same with the lock
  // of bd, so one thread must be able to enter a lock repeatedly.
  VN_FRAME("CompressBd");
  bool ok = codeBdInPlace(bd, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::CompressString(XString& text, XString& charset, DataBuffer& out) {
  VN_FRAME("CompressString");
  DataBuffer bytes;
  stringToCharsetNameBytes(charset.getUtf8(), text, bytes, false, false, m_log);
  bool ok = gzipBytes(bytes, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::CompressStringToFile(XString& text, XString& charset, XString& outPath) {
  VN_FRAME("CompressStringToFile");
  DataBuffer bytes, packed;
  stringToCharsetNameBytes(charset.getUtf8(), text, bytes, false, false, m_log);
  bool ok = gzipBytes(bytes, packed) &&
            FileSys::writeEntireFile(outPath, packed.getData(), packed.getSize(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::CompressStringENC(XString& text, XString& charset, XString& encoding, XString& out) {
  VN_FRAME("CompressStringENC");
  m_log.logData("charset", charset.getUtf8());
  m_log.logData("encoding", encoding.getUtf8());
  m_log.logDataUint32("inStringLen", text.getSizeUtf8());
  DataBuffer bytes, packed;
  stringToCharsetNameBytes(charset.getUtf8(), text, bytes, false, false, m_log);
  m_log.logDataUint32("preppedLen", bytes.getSize());
  bool ok = gzipBytes(bytes, packed);
  m_log.logDataUint32("gzipOutNumBytes", packed.getSize());
  if (ok) {
    StringBuffer sb;
    ok = encodeById(encodingNameToId(encoding.getUtf8()), packed.getData(), packed.getSize(), sb,
                    EncodeOptions(), m_log);
    out.appendUtf8(sb.getString());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::DeflateStringENC(XString& text, XString& charset, XString& encoding, XString& out) {
  VN_FRAME("DeflateStringENC");
  m_log.logData("charset", charset.getUtf8());
  m_log.logData("encoding", encoding.getUtf8());
  DataBuffer bytes, packed;
  stringToCharsetNameBytes(charset.getUtf8(), text, bytes, false, false, m_log);
  m_log.logDataUint32("inputLen", bytes.getSize());
  // Calls the deflate code directly, so the name, time, comment and extra bytes of the object do
  // not enter the result; m_level still applies. InflateStringENC is the counterpart and needs the
  // same charset and encoding.
  bool ok = VarnokDeflate::deflateDb(false, bytes, packed, m_level, nullptr, m_log);
  if (ok) {
    StringBuffer sb;
    ok = encodeById(encodingNameToId(encoding.getUtf8()), packed.getData(), packed.getSize(), sb,
                    EncodeOptions(), m_log);
    out.appendUtf8(sb.getString());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::InflateStringENC(XString& text, XString& charset, XString& encoding, XString& out) {
  VN_FRAME("InflateStringENC");
  StringBuffer sb;
  sb.append(text.getUtf8());
  DataBuffer packed, bytes;
  decodeById(encodingNameToId(encoding.getUtf8()), sb, packed, false, m_log);
  bool ok = VarnokDeflate::inflateDbPM(false, packed, bytes, false, nullptr, m_log);
  if (ok)
    appendFromEncodedDb(out, bytes, charset.getUtf8());
  else
    m_log.logError("Invalid compressed data (A)");
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Reading

bool ClsGzip::createNamedOutput(std::unique_ptr<_vnOutput>& created, LogBase& log) {
  // Picks the name when the caller gave no output: first the name in the header, then the source
  // path without .gz, then ungzip.dat. It runs after the header is parsed, since m_filename is
  // filled there.
  XString name;
  if (!m_filename.isEmpty()) {
    // Directories in a stored name are dropped: docs/a.txt becomes a.txt, which is relative and so
    // lands in the current directory. The branch below keeps the directory: /in/a.txt.gz gives
    // /in/a.txt beside the source.
    FileSys::getFinalPathPart(m_filename, name);
  } else {
    StringBuffer src;
    src.append(m_lastSourcePath.getUtf8());
    if (src.endsWith(".gz") || src.endsWith(".GZ")) {
      src.shorten(3);
      name.setFromUtf8(src.getString());
    } else {
      name.setFromUtf8("ungzip.dat");
      m_filename.setFromUtf8("ungzip.dat");
    }
  }
  // The chosen name can be the source itself, for example when a header stores the archive's own
  // name; creating it would then overwrite data still being read.
  if (!m_lastSourcePath.isEmpty() &&
      pathsNameSameFile(name.getUtf8(), m_lastSourcePath.getUtf8())) {
    log.logError("The output file would replace the input file.");
    return false;
  }
  m_lastOutputPath.copyFromX(name);
  created.reset(OutputFile::createNewFile(name.getUtf8(), &log));
  if (!created) log.logError("Failed to open output file.");
  return created != nullptr;
}

// Reads one member: finds the signature, parses the header, then inflates the body into out.
// created owns an output opened here while out points to it, so later members go on in the same
// file. more becomes true if data remains after the body; returning true with more false ends the
// caller's loop.
bool ClsGzip::readGzipMember(_vnDataSource& src, int index, std::unique_ptr<_vnOutput>& created,
                             _vnOutput*& out, uint32_t& mtime, bool headerOnly, bool& more,
                             _vnIoParams& io, LogBase& log) {
  more = false;
  unsigned char prev = 0, cur = 0;
  uint32_t count = 0;
  for (;;) {
    if (gzip::readExact(src, &cur, 1, io, kReadTimeoutMs, log) != 1) {
      if (index == 0) log.logError("Failed to get 1st gzip signature bytes");
      // Reaching the end of the data without a signature is an error for index 0. For a later
      // index a whole member has come before, and the bytes after it are passed over.
      return index != 0;
    }
    ++count;
    if (count == 2 && prev == 'P' && cur == 'K') {
      log.logError("This is a zip archive, not a GZIP.");
      return false;
    }
    // The search moves byte by byte and remembers the previous one, so leading bytes are skipped
    // and 1f 1f 8b still matches: the second 1f is in prev when 8b arrives. 1f 8b starts gzip
    // data, 1f 9d a .Z file.
    if (count >= 2 && prev == 0x1f && (cur == 0x8b || cur == 0x9d)) break;
    prev = cur;
  }
  if (cur == 0x9d) {
    // .Z data has no header fields to examine.
    if (headerOnly) return true;
    if (!out) {
      if (!createNamedOutput(created, log)) return false;
      out = created.get();
    }
    return VarnokLzw::decompressSource(src, *out, false, io, log);
  }
  unsigned char h[8];
  if (gzip::readExact(src, h, 8, io, kReadTimeoutMs, log) != 8) {
    if (index == 0) log.logError("Failed to get gzip signature");
    return false;
  }
  if (h[0] != 8) {
    log.logError("Invalid GZip compression method");
    log.logDataInt("compressionMethod", h[0]);
    return false;
  }
  const unsigned char flg = h[1];
  // The optional fields may be absent, so values of an earlier member or call are cleared before
  // parsing; otherwise they would appear to belong to this one.
  m_comment.clear();
  m_filename.clear();
  m_extra.clear();
  // The time is stored low byte first: 10 0e 00 00 in hex is 0x0e10, or 3600 seconds after the
  // start of 1970. The casts to uint32_t keep a high byte of 80 or more from shifting into the
  // sign bit of an int.
  mtime = h[2] | (uint32_t{h[3]} << 8) | (uint32_t{h[4]} << 16) | (uint32_t{h[5]} << 24);
  // The optional fields have to be read in the order the format fixes: extra data, name, comment,
  // header checksum. Each one present must be consumed in full, or the deflate data behind them
  // would be read from the wrong place.
  if (flg & 0x04) {
    unsigned char x[2];
    if (gzip::readExact(src, x, 2, io, kReadTimeoutMs, log) != 2) {
      log.logError("Failed to get extra length");
      return false;
    }
    // Low byte first as well: 05 01 gives 5 + 256 = 261 bytes.
    uint32_t xlen = x[0] | (uint32_t{x[1]} << 8);
    unsigned char* p = xlen ? m_extra.getAppendPtr(xlen) : nullptr;
    if (xlen && (!p || gzip::readExact(src, p, xlen, io, kReadTimeoutMs, log) != xlen)) {
      log.logError("Failed to get extra data");
      return false;
    }
    m_extra.addToSize(xlen);
  }
  // Collects a zero-terminated text of unknown length one byte at a time, so nothing past the zero
  // is taken from the source. An end of data before the zero is a failure.
  auto readText = [&](XString& into, const char* failText) {
    StringBuffer sb;
    for (;;) {
      unsigned char c;
      if (gzip::readExact(src, &c, 1, io, kReadTimeoutMs, log) != 1) {
        log.logError(failText);
        return false;
      }
      if (c == 0) break;
      sb.appendChar(static_cast<char>(c));
    }
    into.setFromAnsi(sb.getString());
    return true;
  };
  if (flg & 0x08) {
    if (!readText(m_filename, "Failed to get filename")) return false;
    m_log.logData("Filename", m_filename.getUtf8());
  }
  if (flg & 0x10) {
    if (!readText(m_comment, "Failed to get comment")) return false;
    m_log.logData("Comment", m_comment.getUtf8());
  }
  if (flg & 0x02) {
    unsigned char c[2];
    if (gzip::readExact(src, c, 2, io, kReadTimeoutMs, log) != 2) {
      log.logError("Failed to get CRC");
      return false;
    }
    log.logDataHex32("storedCrc", c[0] | (uint32_t{c[1]} << 8));
  }
  // An examination stops before any output is needed, so out may be null there and no file is
  // created. more is still false, which ends the loop after one header.
  if (headerOnly) return true;
  if (!out) {
    if (!createNamedOutput(created, log)) return false;
    out = created.get();
  }
  if (!gzip::inflateMemberBody(src, *out, io, kReadTimeoutMs, log)) {
    log.logError("Failed to inflate");
    return false;
  }
  if (!src.endOfStream()) {
    log.logDataInt64("numBytesProcessed", static_cast<int64_t>(src.getByteCount64()));
    more = true;
  }
  return true;
}

bool ClsGzip::unGzipAllMembers(_vnDataSource& src, _vnOutput* out, uint32_t& mtime, bool headerOnly,
                               _vnIoParams& io, LogBase& log) {
  std::unique_ptr<_vnOutput> created;
  bool any = false;
  for (int index = 0;; ++index) {
    bool more = false;
    uint32_t t = 0;
    // A member that has begun and fails (cut short, damaged) fails the whole;
    // only the end of the data after a whole member ends the loop.
    if (!readGzipMember(src, index, created, out, t, headerOnly, more, io, log)) return false;
    // A round that finds just trailing bytes leaves t at 0 and more false, so it must not replace
    // the time found before. With times 100 and 200 in two members and nothing after them, 100 is
    // kept, because more is false in the second round.
    if (index == 0 || more) {
      any = true;
      mtime = t;
    }
    if (!more || headerOnly) break;
  }
  // A file named by the data itself is put in place once all members are read,
  // with the data's time given through its open file before it takes the name.
  if (auto* file = dynamic_cast<OutputFile*>(created.get())) {
    if (!headerOnly && any) setFileTimeFromMtime(mtime, file, log);
    if (!file->commitOutputFile(true, &log)) return false;
  }
  if (any) {
    m_lastMod.unixTime = mtime;
  } else {
    m_lastMod.unixTime = time(nullptr);
  }
  return true;
}

bool ClsGzip::gunzipBytes(const DataBuffer& in, DataBuffer& out) {
  if (!gzipSizeFitsInMemory(in, out.getSize(), m_log)) return false;
  // Room for a typical expansion up front saves regrowing the output.
  const uint64_t guess = uint64_t{out.getSize()} + uint64_t{in.getSize()} * 8 + 1024;
  if (guess < 0x40000000u) out.ensureBuffer(static_cast<uint32_t>(guess));
  _vnMemoryDataSource src;
  src.borrowData(in.getData(), in.getSize());
  OutputDataBuffer sink(out);
  _vnIoParams io(nullptr);
  uint32_t mtime = 0;
  return unGzipAllMembers(src, &sink, mtime, false, io, m_log);
}

bool ClsGzip::refuseSamePath(XString& inPath, XString& outPath) {
  if (!pathsNameSameFile(inPath.getUtf8(), outPath.getUtf8())) return false;
  m_log.logError("The output file would replace the input file.");
  return true;
}

void ClsGzip::setFileTimeFromMtime(uint32_t mtime, OutputFile* file, LogBase& log) {
  // A stored time of 0 means that the gzip data carries none, and m_useCurrentDate asks for the
  // time of writing; both leave the file's time alone. A failure to set it is logged and does not
  // fail the call.
  if (mtime == 0 || m_useCurrentDate || !file) return;
  FileTime64 t;
  t.unixTime = mtime;
  if (!file->setAllFileTimes(t, &log)) log.logInfo("Unable to set output file date/time");
}

bool ClsGzip::UncompressFile(XString& inPath, XString& outPath) {
  VN_FRAME("UncompressFile");
  m_log.logData("inputPath", inPath.getUtf8());
  m_log.logData("outputPath", outPath.getUtf8());
  bool ok = false;
  _vnFileDataSource src;
  if (src.openDataSourceFile(inPath, &m_log)) {
    m_lastSourcePath.copyFromX(inPath);
    XString target;
    target.copyFromX(outPath);
    bool failed = false;
    if (!outPath.isEmpty() && FileSys::isDirectory(outPath, &failed, nullptr)) {
      StringBuffer name;
      XString part;
      FileSys::getFinalPathPart(inPath, part);
      name.append(part.getUtf8());
      // Cuts the last extension, whatever it is: a.tar.gz becomes a.tar and data.bin becomes data.
      // A name without a dot is kept.
      const char* dot = strrchr(name.getString(), '.');
      if (dot) name.shorten(static_cast<uint32_t>(strlen(dot)));
      part.setFromUtf8(name.getString());
      FileSys::combineDirAndFilename(outPath, part, target);
    }
    std::unique_ptr<BesideFile> out;
    ok = target.isEmpty() || !refuseSamePath(inPath, target);
    // An empty target leaves out null, and the null output given to unGzipAllMembers makes it name
    // and commit a file itself.
    if (ok && !target.isEmpty()) {
      out = std::make_unique<BesideFile>(target.getUtf8(), m_log);
      ok = out->get() != nullptr;
      if (ok) m_lastOutputPath.copyFromX(target);
    }
    uint32_t mtime = 0;
    _vnIoParams io(nullptr);
    if (ok) ok = unGzipAllMembers(src, out ? out->get() : nullptr, mtime, false, io, m_log);
    // The time goes to the file written, before it takes the name: the path is
    // not looked at again once the file stands there.
    if (ok && out) setFileTimeFromMtime(mtime, out->get(), m_log);
    if (out) ok = out->commit(ok);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::UncompressFileToMem(XString& inPath, DataBuffer& out) {
  VN_FRAME("UncompressFileToMem");
  _vnFileDataSource src;
  bool ok = src.openDataSourceFile(inPath, &m_log);
  if (ok) {
    m_lastSourcePath.copyFromX(inPath);
    OutputDataBuffer sink(out);
    _vnIoParams io(nullptr);
    uint32_t mtime = 0;
    ok = unGzipAllMembers(src, &sink, mtime, false, io, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::UncompressFileToString(XString& inPath, XString& charset, XString& out) {
  VN_FRAME("UncompressFileToString");
  _vnFileDataSource src;
  bool ok = src.openDataSourceFile(inPath, &m_log);
  DataBuffer bytes;
  if (ok) {
    OutputDataBuffer sink(bytes);
    _vnIoParams io(nullptr);
    uint32_t mtime = 0;
    ok = unGzipAllMembers(src, &sink, mtime, false, io, m_log);
  }
  if (ok)
    appendFromEncodedDb(out, bytes, charset.getUtf8());
  else
    m_log.logError("Invalid compressed data (C)");
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::UncompressMemToFile(DataBuffer& data, XString& outPath) {
  VN_FRAME("UncompressMemToFile");
  BesideFile out(outPath.getUtf8(), m_log);
  bool ok = out.get() != nullptr;
  uint32_t mtime = 0;
  if (ok) {
    _vnMemoryDataSource src;
    src.borrowData(data.getData(), data.getSize());
    _vnIoParams io(nullptr);
    ok = unGzipAllMembers(src, out.get(), mtime, false, io, m_log);
    if (ok) setFileTimeFromMtime(mtime, out.get(), m_log);
  }
  ok = out.commit(ok);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::UncompressMemory(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("UncompressMemory");
  bool ok = codeMemory(data, out, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::UncompressBd(ClsBinData* bd) {
  // The BinData is coded in place under its lock, taken with this one.
  CritSecPairExitor locks(this, bd);
  VN_FRAME("UncompressBd");
  bool ok = codeBdInPlace(bd, false);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::UncompressString(DataBuffer& data, XString& charset, XString& out) {
  VN_FRAME("UncompressString");
  DataBuffer bytes;
  bool ok = gunzipBytes(data, bytes);
  if (ok)
    appendFromEncodedDb(out, bytes, charset.getUtf8());
  else
    m_log.logError("Invalid compressed data (B)");
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::UncompressStringENC(XString& text, XString& charset, XString& encoding,
                                  XString& out) {
  VN_FRAME("UncompressStringENC");
  m_log.logData("charset", charset.getUtf8());
  m_log.logData("encoding", encoding.getUtf8());
  StringBuffer sb;
  sb.append(text.getUtf8());
  DataBuffer packed, bytes;
  decodeById(encodingNameToId(encoding.getUtf8()), sb, packed, false, m_log);
  m_log.logDataUint32("decodedSize", packed.getSize());
  bool ok = gunzipBytes(packed, bytes);
  m_log.logDataUint32("ungzipOutNumBytes", bytes.getSize());
  if (ok) {
    appendFromEncodedDb(out, bytes, charset.getUtf8());
    m_log.logDataUint32("outStrUtf8Size", out.getSizeUtf8());
  } else {
    m_log.logError("Invalid compressed data.");
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::ExamineFile(XString& inPath) {
  VN_FRAME("ExamineFile");
  _vnFileDataSource src;
  bool ok = src.openDataSourceFile(inPath, &m_log);
  if (ok) {
    m_lastSourcePath.copyFromX(inPath);
    _vnIoParams io(nullptr);
    uint32_t mtime = 0;
    // headerOnly is true, so the null output is not touched: readGzipMember returns once the first
    // header is parsed. For gzip data the results are the filename, comment, extra data and time
    // left in the properties.
    ok = unGzipAllMembers(src, nullptr, mtime, true, io, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::ExamineMemory(DataBuffer& data) {
  VN_FRAME("ExamineMemory");
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  _vnIoParams io(nullptr);
  uint32_t mtime = 0;
  bool ok = unGzipAllMembers(src, nullptr, mtime, true, io, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Helpers

bool ClsGzip::Encode(DataBuffer& data, XString& encoding, XString& out) {
  CritSecExitor lock(this);
  // Messages go to a LogNull, so this helper adds nothing to m_log.
  LogNull quiet;
  StringBuffer sb;
  bool ok = encodeById(encodingNameToId(encoding.getUtf8()), data.getData(), data.getSize(), sb,
                       EncodeOptions(), quiet);
  out.appendUtf8(sb.getString());
  return ok;
}

bool ClsGzip::Decode(XString& text, XString& encoding, DataBuffer& out) {
  CritSecExitor lock(this);
  LogNull quiet;
  StringBuffer sb;
  sb.append(text.getUtf8());
  return decodeById(encodingNameToId(encoding.getUtf8()), sb, out, true, quiet);
}

bool ClsGzip::ReadFile(XString& path, DataBuffer& out) {
  VN_FRAME("ReadFile");
  bool ok = loadFileUtf8(out, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsGzip::WriteFile(XString& path, DataBuffer& data) {
  VN_FRAME("WriteFile");
  bool ok = FileSys::writeEntireFile(path, data.getData(), data.getSize(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsGzip* ClsGzip::LoadTaskCaller(ClsTask* task) {
  // Asks the task for a caller with this class's id, which the static_cast below relies on. A null
  // task gives null.
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  return static_cast<ClsGzip*>(caller);
}

#undef VN_FRAME

}  // namespace varnok
