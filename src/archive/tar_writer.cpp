// The writing half of ClsTar: headers, file data and the end blocks, passed
// through a staging buffer into the output directly or through deflate
// (inside a gzip member) or bzip2.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/cls_tar.h"
#include "archive/tar_frame.h"
#include "compress/varnok_bzip2.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "fileio/output_file.h"
#include "fileio/path_text.h"

namespace varnok {

namespace {

// Output leaves in pieces of at most this size, 262144 bytes, which is 512 tar blocks of 512
// bytes.
constexpr uint32_t kStageSize = 256 * 1024;
// copyFileToTar asks for up to eight of these, 160000 bytes, in one read.
constexpr uint32_t kReadPiece = 20000;

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The match is case-sensitive, so "run.sh" counts as a script and "run.SH" does not. The answer
// picks m_scriptFileMode for the entry's header.
bool isScript(const std::string& path) {
  return endsWith(path, ".sh") || endsWith(path, ".csh") || endsWith(path, ".bash") ||
         endsWith(path, ".bsh");
}

// Both separators count: "/a/b.txt" and "a\b.txt" give "b.txt", and a path without a separator
// comes back whole.
std::string finalPart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Octal in a 7-digit field, or base-256 when the value needs more.
void putId(unsigned char* field, int32_t v) {
  // A negative id turns into a large unsigned value, so -1 becomes 4294967295 and takes the
  // base-256 branch below.
  uint32_t u = static_cast<uint32_t>(v);
  // Octal 010000000 is 2097152, the first value that needs an eighth octal digit; 2097151 is still
  // written as text.
  if (u < 010000000) {
    tarfield::putOctal(field, 8, u, 7);
    return;
  }
  tarfield::writeBase256(u, field, 8);
}

struct FileStat {
  bool isDir = false;
  uint64_t size = 0;
  int64_t mtime = 0;
};

bool statPath(const std::string& path, FileStat& st) {
  struct stat sb;
  // stat follows symbolic links, so a link is archived as the file or directory it points to.
  if (::stat(path.c_str(), &sb) != 0) return false;
  st.isDir = S_ISDIR(sb.st_mode);
  // A directory reports size 0 whatever the file system says, because no data blocks follow its
  // header.
  st.size = st.isDir ? 0 : static_cast<uint64_t>(sb.st_size);
  st.mtime = sb.st_mtime;
  return true;
}

// A name formed with a ".." part is stored without it, so that it never
// climbs out of the folder it is extracted into (pathtext::storedEntryName),
// keeping a leading "./" (the form package archives use); any other name is
// stored as formed.
std::string storedName(const std::string& name) {
  const std::vector<std::string> parts = pathtext::pathNames(name);
  if (std::find(parts.begin(), parts.end(), "..") == parts.end()) return name;
  const std::string out = pathtext::storedEntryName(name);
  // An empty result stays empty instead of becoming a bare "./".
  return name.compare(0, 2, "./") == 0 && !out.empty() ? "./" + out : out;
}

}  // namespace

// Edits the path in place: prefix "logs" turns "a.txt" into "logs/a.txt". Callers run it before
// storedName, so a ".." inside the prefix is handled as well.
void ClsTar::applyDirPrefix(std::string& path) const {
  if (!m_dirPrefix.empty()) path = m_dirPrefix + "/" + path;
}

// The three public writers differ only in the compression kind and the label under which the path
// is logged; the work is done in writeArchive.
bool ClsTar::WriteTar(XString& tarPath) {
  TAR_FRAME("WriteTar");
  bool ok = writeArchive(tarPath, Compress::kNone, "outputFile");
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::WriteTarGz(XString& path) {
  TAR_FRAME("WriteTarGz");
  bool ok = writeArchive(path, Compress::kGzip, "tarGzFilePath");
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::WriteTarBz2(XString& path) {
  TAR_FRAME("WriteTarBz2");
  bool ok = writeArchive(path, Compress::kBzip2, "tarBz2FilePath");
  logSuccessFailure(ok);
  return ok;
}

// Resets all per-archive state, opens the output, writes any gzip framing around the tar stream
// and then commits or drops the file. The members set here are shared with flushStage and
// writeToTarOutput, so those work only while this call is running.
bool ClsTar::writeArchive(XString& path, Compress kind, const char* pathLogName) {
  computeMatchFlags();
  m_log.logData("tarFormat", m_writeFormat.c_str());
  m_log.logData(pathLogName, path.getUtf8());
  m_compress = kind;
  // Tells the first flushStage call to begin the compressed stream and the CRC rather than
  // continue them. A value left from an earlier archive would continue a stream that has no
  // beginning.
  m_firstChunk = true;
  m_uncompressedCount = 0;
  m_staged = 0;
  m_stage.resize(kStageSize);
  // Nothrow allocation yields null on failure, and null is also the normal value for a codec that
  // is not wanted. The check below therefore tests each pointer together with the kind.
  m_deflater.reset(kind == Compress::kGzip ? new (std::nothrow) VarnokDeflate() : nullptr);
  m_bzip2.reset(kind == Compress::kBzip2 ? new (std::nothrow) VarnokBzip2() : nullptr);
  if ((kind == Compress::kGzip && !m_deflater) || (kind == Compress::kBzip2 && !m_bzip2)) {
    m_log.logError("Out of memory.");
    return false;
  }
  std::unique_ptr<OutputFile> file(OutputFile::createNewFile(path.getUtf8(), &m_log));
  if (!file) return false;
  // A borrowed pointer: the local unique_ptr owns the file, and m_output is cleared again before
  // the file is committed.
  m_output = file.get();
  _vnIoParams io(nullptr);
  bool ok = true;
  if (kind == Compress::kGzip) {
    // The fourth byte, the gzip flags, is zero, so no optional fields such as a file name follow
    // and the deflate data starts right after these ten bytes. They go straight to the output
    // because the staging buffer holds only tar bytes that are still to be compressed.
    static const unsigned char kGzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    ok = m_output->writeBytes(kGzipHeader, sizeof kGzipHeader, io, &m_log);
  }
  ok = ok && writeTarToOutput(m_log);
  if (ok && kind == Compress::kGzip) {
    m_log.logDataInt64("originalDataSize", static_cast<int64_t>(m_uncompressedCount));
    // The gzip trailer is the CRC-32 and then the length, both of the uncompressed tar bytes. The
    // length is kept modulo 2^32: for 5368709120 bytes the field holds 1073741824. It can only be
    // written after the last flush, when both values are final.
    ok = m_output->writeUint32Le(m_crc.endStream(), io, &m_log) &&
         m_output->writeUint32Le(static_cast<uint32_t>(m_uncompressedCount), io, &m_log);
  }
  // A failed archive leaves nothing: the file goes only when complete.
  m_output = nullptr;
  ok = file->commitOutputFile(ok, &m_log);
  m_stage.clear();
  m_stage.shrink_to_fit();
  m_deflater.reset();
  m_bzip2.reset();
  return ok;
}

// Writes the single files first, then the contents of each directory root, then the end blocks.
// The first failure ends the whole run, and writeArchive passes that result to the commit.
bool ClsTar::writeTarToOutput(LogBase& log) {
  bool verbose = log.verbose();
  for (const std::string& entry : m_files) {
    std::string local, inTar;
    // An entry may carry its own archive name as ESC, local path, ESC, name. With ESC "a" ESC "b",
    // the closing ESC is at index 2, so local is "a" and the stored name is "b". Such a name is
    // used without the directory prefix.
    if (!entry.empty() && entry[0] == '\x1b') {
      size_t close = entry.find('\x1b', 1);
      if (close == std::string::npos) {
        log.logError("Did not find closing ESC char.");
        return false;
      }
      local = entry.substr(1, close - 1);
      inTar = entry.substr(close + 1);
      if (inTar.empty()) {
        log.logError("pathInTar is empty.");
        return false;
      }
    } else {
      local = entry;
      // Only the last part of the local path is kept, so "/home/x/a.txt" is stored as "a.txt"
      // before any prefix. A directory listed here gets a header alone; its contents are walked
      // only for directory roots.
      inTar = finalPart(entry);
      applyDirPrefix(inTar);
      inTar = storedName(inTar);
    }
    if (!writeFileToOutput(local, inTar, log)) {
      log.logError("Failed to write file to output.");
      log.logData("fullFilePath", local.c_str());
      log.logData("relFilePath", inTar.c_str());
      return false;
    }
  }
  for (const DirRoot& root : m_dirRoots) {
    LogContextExitor rootCtx(log, "NextDirRoot", verbose);
    if (verbose) log.logData("dirRoot", root.dirPath.c_str());
    // Depth-first walk: a directory is written before what it holds.
    // Symbolic links to directories are written as directories but not
    // entered, so a link cycle cannot make the walk endless.
    std::vector<std::string> pending{std::string()};
    // The vector serves as a stack of paths relative to the root. The empty string stands for the
    // root itself, which is opened but gets no entry of its own.
    while (!pending.empty()) {
      std::string rel = std::move(pending.back());
      pending.pop_back();
      std::string dirFull = rel.empty() ? root.dirPath : root.dirPath + "/" + rel;
      DIR* d = opendir(dirFull.c_str());
      if (!d) {
        log.logError("Failed to open directory.");
        log.logData("dirPath", dirFull.c_str());
        return false;
      }
      std::vector<std::pair<std::string, bool>> children;
      while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        // A symbolic link is reported as DT_LNK, so isDir is false for it even when it points to a
        // directory.
        bool isDir = e->d_type == DT_DIR;
        // Some file systems do not report a type. lstat looks at the link rather than its target,
        // which keeps the rule that links are not entered.
        if (e->d_type == DT_UNKNOWN) {
          struct stat sb;
          isDir = lstat((dirFull + "/" + e->d_name).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
        }
        children.emplace_back(e->d_name, isDir);
      }
      closedir(d);
      // readdir returns names in no defined order; sorting makes the order of entries depend on
      // the names alone.
      std::sort(children.begin(), children.end());
      std::vector<std::string> subdirs;
      for (const auto& [childName, isDir] : children) {
        std::string childRel = rel.empty() ? childName : rel + "/" + childName;
        std::string full = root.dirPath + "/" + childRel;
        if (verbose) log.logData("fullPath", full.c_str());
        // The root's own prefix sits inside the general one: m_dirPrefix "p", pathPrefix "r" and
        // child "a/b" give "p/r/a/b".
        std::string inTar = root.pathPrefix.empty() ? childRel : root.pathPrefix + "/" + childRel;
        applyDirPrefix(inTar);
        inTar = storedName(inTar);
        if (!writeFileToOutput(full, inTar, log)) {
          log.logError("Failed to write file to output.");
          log.logData("fullFilePath", full.c_str());
          log.logData("relFilePath", inTar.c_str());
          return false;
        }
        // writeFileToOutput also returns true for an excluded path, so an excluded directory is
        // still entered and its children are matched by their own full paths.
        if (isDir) subdirs.push_back(childRel);
      }
      // Pushed in reverse so that the first name is popped first: with "a" and "b", "b" goes on
      // the stack before "a", and everything below "a" is written before anything below "b".
      for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(*it);
    }
  }
  // Two blocks of zeros mark the end of a tar archive.
  static const unsigned char kZero[TarHeader::kBlock] = {};
  if (!writeToTarOutput(kZero, sizeof kZero, log)) return false;
  if (!writeToTarOutput(kZero, sizeof kZero, log)) return false;
  // The final flush also ends the compressed stream, so nothing may be staged after it.
  return flushStage(true, log);
}

// Writes one entry as header, data and padding to a block boundary. True means that the walk may
// go on, which includes the case of an excluded path that produced no output.
bool ClsTar::writeFileToOutput(const std::string& localPath, std::string pathInTar,
                               LogBase& log) {
  bool verbose = log.verbose();
  // Tested before the file is looked up, so an excluded path that does not exist is no error.
  if (isExcludedByMatch(localPath)) {
    if (verbose) log.logData("excludedByMatch", localPath.c_str());
    return true;
  }
  FileStat st;
  if (!statPath(localPath, st)) {
    if (verbose) log.logData("loadFileInfoFailed", localPath.c_str());
    log.logError("File does not exist.");
    return false;
  }
  std::replace(pathInTar.begin(), pathInTar.end(), '\\', '/');
  if (!writeTarHeaderToOutput(pathInTar, st.isDir, st.size, st.mtime, log)) {
    log.logError("Failed to write TAR header.");
    return false;
  }
  if (verbose) {
    log.logDataInt64("fileSize", static_cast<int64_t>(st.size));
    log.logDataBool("isDirectory", st.isDir);
  }
  // Directories and empty files consist of the header block only.
  if (st.isDir || st.size == 0) return true;
  if (!copyFileToTar(localPath, st.size, log)) return false;
  // A file of 1300 bytes fills two blocks and 276 bytes of a third, so 236 zeros follow. Without
  // them the next header would not start on a block boundary.
  uint32_t tail = static_cast<uint32_t>(st.size % TarHeader::kBlock);
  return tail == 0 || writeZeros(TarHeader::kBlock - tail, log);
}

// Adds exactly size bytes to the stream, the number already promised in the header. Data appended
// to the file in the meantime is not read, since the loop stops when left reaches 0.
bool ClsTar::copyFileToTar(const std::string& localPath, uint64_t size, LogBase& log) {
  int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log.logError("Failed to open source file for TAR archive.");
    log.logData("fullPath", localPath.c_str());
    return false;
  }
  uint64_t left = size;
  bool ok = true;
  // Reads land straight in the staging buffer.
  while (left > 0) {
    // Flushing a full buffer first keeps room above zero. A read of 0 bytes would return 0 and
    // look like the end of the file.
    if (m_staged == m_stage.size() && !flushStage(false, log)) {
      log.logError("Failed to write file data to TAR output.");
      ok = false;
      break;
    }
    uint32_t room = static_cast<uint32_t>(m_stage.size()) - m_staged;
    // With an empty buffer and a large file the first read asks for 160000 bytes and, if that is
    // filled, the next for the remaining 102144.
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>({left, room, kReadPiece * 8}));
    ssize_t got = ::read(fd, m_stage.data() + m_staged, want);
    // A signal interrupted the read before any data arrived, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    m_staged += static_cast<uint32_t>(got);
    left -= static_cast<uint64_t>(got);
  }
  ::close(fd);
  if (!ok) {
    log.logError("Failed to copy file contents to TAR.");
    return false;
  }
  if (left > 0) {
    // The file shrank after its header was written: the entry keeps its
    // declared size, filled with zeros, so the archive stays readable.
    log.logError("File became shorter while being archived; the rest is filled with zeros.");
    log.logData("fullPath", localPath.c_str());
    // Goes block by block because writeZeros has only one block of zeros to copy from. If 700 of
    // 1000 declared bytes were read, 300 zeros are added here and the caller still pads the usual
    // 24.
    while (left > 0) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, TarHeader::kBlock));
      if (!writeZeros(n, log)) return false;
      left -= n;
    }
  }
  return true;
}

// n must not exceed TarHeader::kBlock, the size of the array it copies from. Zero writes nothing.
bool ClsTar::writeZeros(uint32_t n, LogBase& log) {
  static const unsigned char kZero[TarHeader::kBlock] = {};
  return writeToTarOutput(kZero, n, log);
}

// Copies bytes into the staging buffer, splitting them wherever it fills up. Success means only
// that they are staged; an output error can surface in a later call or in the final flush.
bool ClsTar::writeToTarOutput(const unsigned char* data, uint32_t n, LogBase& log) {
  if (!m_output) {
    log.logError("No output object for writing file to tar..");
    return false;
  }
  while (n > 0) {
    // A full buffer is flushed only when another byte needs the room, so the last bytes of the
    // archive are still staged when the final flush comes.
    if (m_staged == m_stage.size() && !flushStage(false, log)) return false;
    uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(m_stage.size()) - m_staged);
    memcpy(m_stage.data() + m_staged, data, take);
    m_staged += take;
    data += take;
    n -= take;
  }
  return true;
}

// Sends the staged bytes on, raw or compressed, and empties the buffer. The count is reset before
// the outcome is known, so after a failure those bytes cannot be flushed again and the archive has
// to be given up.
bool ClsTar::flushStage(bool last, LogBase& log) {
  _vnIoParams io(nullptr);
  const unsigned char* p = m_stage.data();
  uint32_t n = m_staged;
  m_staged = 0;
  if (m_compress == Compress::kNone) return n == 0 || m_output->writeBytes(p, n, io, &log);
  // Counts the input of the compressor, not its output, since the gzip trailer needs the
  // uncompressed length.
  m_uncompressedCount += n;
  DataBuffer packed;
  bool ok;
  if (m_compress == Compress::kGzip) {
    if (m_firstChunk) m_crc.beginStream();
    m_crc.moreData(p, n);
    // The first chunk begins the stream, later ones continue it, and the last one also ends it. An
    // archive that fits in the buffer does both in a single call.
    ok = m_firstChunk ? m_deflater->beginCompress(p, n, packed, log, nullptr)
                      : m_deflater->moreCompress(p, n, packed, log, nullptr);
    if (ok && last) ok = m_deflater->endCompress(packed, log, nullptr);
  } else {
    DataBuffer in;
    in.borrowData(p, n);
    ok = m_firstChunk ? m_bzip2->beginCompressDb(in, packed, log, nullptr)
                      : m_bzip2->moreCompressDb(in, packed, log, nullptr);
    if (ok && last) ok = m_bzip2->endCompressDb(packed, log, nullptr);
  }
  m_firstChunk = false;
  return ok && m_output->writeDb(packed, io, &log);
}

// Writes the header block of one entry, preceded by an extra entry when the path does not fit. The
// data must follow directly, as a reader takes the next size bytes to be this entry's contents.
bool ClsTar::writeTarHeaderToOutput(const std::string& pathIn, bool isDir, uint64_t size,
                                    int64_t mtime, LogBase& log) {
  std::string path = pathIn;
  std::replace(path.begin(), path.end(), '\\', '/');
  // Must come before the length test because the slash counts: a directory path of 100 bytes grows
  // to 101 and needs one of the long forms.
  if (isDir && (path.empty() || path.back() != '/')) path += '/';
  if (log.verbose()) log.logData("filePathInTar", path.c_str());
  std::string name = path, prefix;
  // The name field holds 100 bytes. A longer path goes into a pax record, is split into the ustar
  // prefix and name, or gets a LongLink entry, which also serves ustar paths above 255 bytes.
  if (path.size() > 100) {
    if (m_format == Format::kPax) {
      if (log.verbose()) log.logInfo("Writing PAX header..");
      if (!writePaxHeader(path, isDir, mtime, log)) return false;
      // The full path is in the record before this header; the name field carries just its first
      // 100 bytes.
      name = path.substr(0, 100);
    } else if (m_format == Format::kUstar && path.size() <= 255) {
      if (!tarfield::splitUstarPath(path, name, prefix)) {
        log.logError(
            "Max lengths for ustar format are 100 bytes for the filename and 155 bytes for the "
            "prefix.");
        log.logData("filePathTooLong", path.c_str());
        return false;
      }
    } else {
      if (log.verbose()) log.logInfo("Writing LongLink header..");
      if (!writeLongLinkHeader(path, log)) return false;
      name = path.substr(0, 100);
    }
  }
  unsigned char b[TarHeader::kBlock] = {};
  tarfield::putText(b, 100, name);
  // The script test uses the full path, because a name cut to 100 bytes may have lost its
  // extension.
  int mode = isDir ? m_dirMode : isScript(path) ? m_scriptFileMode : m_fileMode;
  // The mask keeps 21 bits, the most that seven octal digits can hold.
  tarfield::putOctal(b + 100, 8, static_cast<uint32_t>(mode) & 07777777, 7);
  putId(b + 108, m_userId);
  putId(b + 116, m_groupId);
  tarfield::putSize(b + 124, isDir ? 0 : size);
  // A time before 1970 is negative and would become a huge number in the unsigned cast, so it is
  // stored as 0.
  tarfield::putOctal(b + 136, 12, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)), 11);
  b[156] = isDir ? '5' : '0';
  if (m_format == Format::kGnu) {
    // Seven characters and the literal's terminating null make up the eight bytes of the GNU magic
    // and version.
    memcpy(b + 257, "ustar  ", 8);
  } else {
    // The literal is split in two because "\000" would be read as a single octal escape. The parts
    // give "ustar", a null and "00", eight bytes in all.
    memcpy(b + 257, "ustar\0" "00", 8);
    memcpy(b + 329, "0000000", 8);
    memcpy(b + 337, "0000000", 8);
  }
  // Cut to 31 bytes so that the 32-byte field keeps room for a terminating null.
  tarfield::putText(b + 265, 32, m_userName.substr(0, 31));
  tarfield::putText(b + 297, 32, m_groupName.substr(0, 31));
  tarfield::putText(b + 345, 155, prefix);
  // Has to be last: the checksum covers the whole block, so a field changed afterwards would make
  // the header invalid.
  tarfield::sealChecksum(b);
  return writeToTarOutput(b, sizeof b, log);
}

// Writes a GNU entry of type 'L' whose data is the full path. It applies to the header that comes
// next, so nothing may be written between the two.
bool ClsTar::writeLongLinkHeader(const std::string& path, LogBase& log) {
  unsigned char b[TarHeader::kBlock] = {};
  tarfield::putText(b, 100, "././@LongLink");
  memcpy(b + 100, "0000000", 8);
  memcpy(b + 108, "0000000", 8);
  memcpy(b + 116, "0000000", 8);
  // The size includes the terminating null: a path of 150 bytes is declared as 151 and followed by
  // 361 zeros.
  tarfield::putOctalRight(b + 124, 11, path.size() + 1);
  memcpy(b + 136, "00000000000", 12);
  b[156] = 'L';
  memcpy(b + 257, "ustar  ", 8);
  tarfield::putText(b + 265, 32, m_userName.substr(0, 31));
  tarfield::putText(b + 297, 32, m_groupName.substr(0, 31));
  tarfield::sealChecksum(b);
  if (!writeToTarOutput(b, sizeof b, log)) return false;
  if (!writeToTarOutput(reinterpret_cast<const unsigned char*>(path.c_str()),
                        static_cast<uint32_t>(path.size() + 1), log))
    return false;
  uint32_t tail = static_cast<uint32_t>((path.size() + 1) % TarHeader::kBlock);
  return tail == 0 || writeZeros(TarHeader::kBlock - tail, log);
}

// Writes a pax entry of type 'x' whose single record gives the path of the entry after it, so the
// real header must follow at once.
bool ClsTar::writePaxHeader(const std::string& path, bool isDir, int64_t mtime, LogBase& log) {
  // The record length counts its own digits.
  size_t body = 6 + path.size() + 1;
  // Starts from a one-digit guess and repeats until the length agrees with itself. A 120-byte path
  // has body 127, and the guess 128 becomes 130, which holds. A 990-byte path has body 997 and
  // goes from 998 to 1000 to 1001, as the length itself gains a digit.
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) len = std::to_string(len).size() + body;
  std::string record = std::to_string(len) + " path=" + path + "\n";
  unsigned char b[TarHeader::kBlock] = {};
  tarfield::putText(b, 100, path.substr(0, 100));
  tarfield::putOctal(b + 100, 8, static_cast<uint32_t>(isDir ? m_dirMode : m_fileMode) & 07777777,
                     7);
  putId(b + 108, m_userId);
  putId(b + 116, m_groupId);
  // This is the size of the record, not of the file being archived.
  tarfield::putOctalRight(b + 124, 11, record.size());
  tarfield::putOctal(b + 136, 12, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)), 11);
  b[156] = 'x';
  memcpy(b + 257, "ustar\0" "00", 8);
  memcpy(b + 329, "0000000", 8);
  memcpy(b + 337, "0000000", 8);
  tarfield::sealChecksum(b);
  if (!writeToTarOutput(b, sizeof b, log)) return false;
  if (!writeToTarOutput(reinterpret_cast<const unsigned char*>(record.data()),
                        static_cast<uint32_t>(record.size()), log))
    return false;
  uint32_t tail = static_cast<uint32_t>(record.size() % TarHeader::kBlock);
  return tail == 0 || writeZeros(TarHeader::kBlock - tail, log);
}

}  // namespace varnok
