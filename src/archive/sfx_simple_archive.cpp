#include "archive/sfx_simple_archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "archive/tar_file_sink.h"
#include "archive/tar_gzip_header.h"
#include "compress/varnok_deflate.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/aes_helpers.h"
#include "crypto/md5.h"
#include "fileio/data_source.h"
#include "fileio/file_data_source.h"
#include "fileio/file_info.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/output.h"
#include "fileio/progress_glue.h"
#include "platform/system_time.h"
#include "text/file_time64.h"

namespace varnok {

namespace {

// High bytes kept in variables, so neither signature word stands whole in
// the image of a program that carries this code.
volatile unsigned char g_markerHigh = 0x5a;
volatile unsigned char g_checkHigh = 0xa6;
constexpr uint32_t kMarkerLow = 0x3c91e7;
constexpr uint32_t kCheckLow = 0x1f4d82;
constexpr char kCheckText[4] = {'V', 'n', 'S', 'x'};
constexpr int64_t kFileTimeEpochShift = 11644473600LL;

uint64_t utcToLocalFileTime(int64_t utc) {
  time_t t = static_cast<time_t>(utc);
  struct tm lt;
  localtime_r(&t, &lt);
  int64_t local = utc + lt.tm_gmtoff;
  return static_cast<uint64_t>(local + kFileTimeEpochShift) * 10000000ULL;
}

int64_t localFileTimeToUtc(uint64_t ft) {
  int64_t local = static_cast<int64_t>(ft / 10000000ULL) - kFileTimeEpochShift;
  time_t t = static_cast<time_t>(local);
  struct tm parts;
  gmtime_r(&t, &parts);
  return platform::localFieldsToUnix(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

bool incompressibleName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* ext : {".zip", ".gz", ".gif", ".jpg"}) {
    size_t n = strlen(ext);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// A name that climbs out of the target or names an absolute place.
bool unsafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || (name.size() > 1 && name[1] == ':')) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

SimpleArchive::SimpleArchive() : m_chunk(new (std::nothrow) unsigned char[kChunkBufferSize]) {}

SimpleArchive::~SimpleArchive() = default;

uint32_t SimpleArchive::startMarker() { return (static_cast<uint32_t>(g_markerHigh) << 24) | kMarkerLow; }

uint32_t SimpleArchive::checkWord() { return (static_cast<uint32_t>(g_checkHigh) << 24) | kCheckLow; }

void SimpleArchive::setEncryption(bool on, int keyLength, const char* passwordUtf8) {
  m_encrypted = on;
  m_keyLength = keyLength;
  std::string p = passwordUtf8 ? passwordUtf8 : "";
  size_t b = p.find_first_not_of(" \t\r\n");
  size_t e = p.find_last_not_of(" \t\r\n");
  m_password = b == std::string::npos ? std::string() : p.substr(b, e - b + 1);
}

void SimpleArchive::deriveKey(DataBuffer& key) const {
  _vnMd5 md;
  uint8_t d1[16], d2[16];
  md.digestBytes(m_password.data(), m_password.size(), d1);
  std::string second = m_password + "2";
  _vnMd5 md2;
  md2.digestBytes(second.data(), second.size(), d2);
  key.clear();
  key.append(d1, 16);
  if (m_keyLength >= 256)
    key.append(d2, 16);
  else if (m_keyLength > 128)
    key.append(d2, 8);
}

bool SimpleArchive::crypt(bool encrypt, const unsigned char* data, uint32_t n, DataBuffer& out,
                          LogBase& log) {
  DataBuffer key;
  deriveKey(key);
  int bits = static_cast<int>(key.getSize() * 8);
  return encrypt ? aesEncryptWithKey(bits, nullptr, key, data, n, out, log)
                 : aesDecryptWithKey(bits, nullptr, key, data, n, out, log);
}

// ---- Writing ----

bool SimpleArchive::write(const void* data, uint32_t n, LogBase& log) {
  if (!m_out) return false;
  _vnIoParams io(nullptr);
  return n == 0 || m_out->writeBytes(data, n, io, &log);
}

bool SimpleArchive::writeU16(uint32_t v, LogBase& log) {
  unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  return write(b, 2, log);
}

bool SimpleArchive::writeU32(uint32_t v, LogBase& log) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return write(b, 4, log);
}

bool SimpleArchive::writeU64(uint64_t v, LogBase& log) {
  return writeU32(static_cast<uint32_t>(v), log) && writeU32(static_cast<uint32_t>(v >> 32), log);
}

bool SimpleArchive::writeStartMarker(LogBase& log) {
  return m_out && writeU32(startMarker(), log) && writeU32(checkWord(), log);
}

bool SimpleArchive::writeHeader(LogBase& log) {
  if (!m_out || !hasNeededPassword()) return false;
  unsigned char code = 0;
  if (m_keyLength <= 128) {
    m_keyLength = 128;
  } else if (m_keyLength < 256) {
    code = 1;
    m_keyLength = 192;
  } else {
    code = 2;
    m_keyLength = 256;
  }
  unsigned char h[6] = {1, 0, 0, 0, static_cast<unsigned char>(m_encrypted ? 1 : 0), code};
  return write(h, 6, log);
}

bool SimpleArchive::addArg(const std::string& name, const std::string& value, LogBase& log) {
  if (name.empty() || name.size() > 0xffff || value.size() > 0xffff) {
    log.logError("Argument name or value does not fit its 2-byte length.");
    return false;
  }
  return writeU16(static_cast<uint32_t>(name.size()), log) &&
         write(name.data(), static_cast<uint32_t>(name.size()), log) &&
         writeU16(static_cast<uint32_t>(value.size()), log) &&
         write(value.data(), static_cast<uint32_t>(value.size()), log);
}

bool SimpleArchive::endArgs(LogBase& log) { return writeU16(0, log); }

bool SimpleArchive::writePasswordCheck(LogBase& log) {
  if (!m_encrypted) return true;
  DataBuffer enc;
  if (!crypt(true, reinterpret_cast<const unsigned char*>(kCheckText), 4, enc, log)) return false;
  unsigned char n = static_cast<unsigned char>(enc.getSize());
  return write(&n, 1, log) && write(enc.getData(), enc.getSize(), log);
}

bool SimpleArchive::writeRecordHead(int type, const std::string& name, int64_t utcTime,
                                    uint32_t attributes, LogBase& log) {
  DataBuffer nameBytes;
  if (m_encrypted) {
    if (!crypt(true, reinterpret_cast<const unsigned char*>(name.data()),
               static_cast<uint32_t>(name.size()), nameBytes, log))
      return false;
  } else {
    nameBytes.append(name.data(), static_cast<uint32_t>(name.size()));
  }
  if (nameBytes.getSize() > 0xffff) {
    log.logError("Entry name does not fit its 2-byte length.");
    return false;
  }
  unsigned char t = static_cast<unsigned char>(type);
  return writeU32(kEntryMarker, log) && write(&t, 1, log) &&
         writeU16(nameBytes.getSize(), log) &&
         write(nameBytes.getData(), nameBytes.getSize(), log) &&
         writeU64(utcToLocalFileTime(utcTime), log) && writeU32(attributes, log);
}

bool SimpleArchive::writeDirectoryEntry(const std::string& name, int64_t utcTime,
                                        uint32_t attributes, LogBase& log) {
  return writeRecordHead(1, name, utcTime, attributes, log);
}

bool SimpleArchive::appendDirectory(const std::string& name, LogBase& log) {
  return writeRecordHead(1, name, static_cast<int64_t>(time(nullptr)), 16, log);
}

bool SimpleArchive::appendFile(const std::string& localPath, const std::string& name,
                               ProgressMonitor* pm, LogBase& log) {
  vnFileInfo info;
  if (!info.loadFileInfoUtf8(localPath.c_str(), &log)) return false;
  if (info.isDirectory)
    return writeRecordHead(1, name, info.lastModTime.unixTime, info.attributes, log);
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(localPath.c_str(), &log)) return false;
  if (!writeRecordHead(2, name, info.lastModTime.unixTime, info.attributes, log)) return false;
  return writeChunks(src, !incompressibleName(localPath), pm, log);
}

bool SimpleArchive::appendFromSource(const std::string& name, _vnDataSource& src, int64_t utcTime,
                                     uint32_t attributes, ProgressMonitor* pm, LogBase& log) {
  if (!writeRecordHead(2, name, utcTime, attributes, log)) return false;
  return writeChunks(src, !incompressibleName(name), pm, log);
}

bool SimpleArchive::appendMemory(const std::string& name, const unsigned char* data,
                                 uint32_t size, int64_t utcTime, uint32_t attributes,
                                 ProgressMonitor* pm, LogBase& log) {
  _vnMemoryDataSource src;
  src.borrowData(data, size);
  return appendFromSource(name, src, utcTime, attributes, pm, log);
}

bool SimpleArchive::appendData(const std::string& name, const unsigned char* data, uint32_t size,
                               LogBase& log) {
  return appendMemory(name, data, size, static_cast<int64_t>(time(nullptr)), 32, nullptr, log);
}

bool SimpleArchive::writeChunks(_vnDataSource& src, bool compressible, ProgressMonitor* pm,
                                LogBase& log) {
  if (!m_chunk) return false;
  if (src.endOfStream()) return writeU32(0, log);
  _vnIoParams io(pm);
  for (int readNo = 1;; ++readNo) {
    uint32_t want = compressible && readNo <= 4 ? 90000 : 1048576;
    uint32_t got = tarReadFull(src, m_chunk.get(), want, 0, log);
    if (got == 0) return writeU32(0, log);
    if (pm && fio::pmConsumeProgress(pm, got, log)) return false;
    DataBuffer packed;
    bool stored = !compressible;
    if (compressible) {
      DataBuffer in;
      in.borrowData(m_chunk.get(), got);
      if (!VarnokDeflate::deflateDb(false, in, packed, 6, nullptr, log)) return false;
      if (static_cast<double>(packed.getSize()) / got >= 0.9) {
        stored = true;
        compressible = false;
      }
    }
    if (stored) {
      packed.clear();
      packed.append(m_chunk.get(), got);
    }
    if (m_encrypted) {
      DataBuffer enc;
      if (!crypt(true, packed.getData(), packed.getSize(), enc, log)) return false;
      packed.takeData(enc);
    }
    uint32_t word = packed.getSize() | (stored ? kStoredBit : 0);
    if (!writeU32(word, log) || !write(packed.getData(), packed.getSize(), log)) return false;
    if (src.endOfStream()) return writeU32(0, log);
  }
}

bool SimpleArchive::writeEndOfArchive(LogBase& log) {
  unsigned char t = 0;
  return m_out && writeU32(kEntryMarker, log) && write(&t, 1, log);
}

// ---- Reading ----

bool SimpleArchive::readExact(void* buf, uint32_t n, LogBase& log) {
  return m_src && tarReadFull(*m_src, buf, n, 0, log) == n;
}

bool SimpleArchive::findStartMarker(LogBase& log, ProgressMonitor* /*pm*/) {
  if (!m_src) return false;
  // The check word must follow the start marker; otherwise the scan goes on
  // from after the four bytes read.
  for (;;) {
    if (!m_src->scanForMarker(startMarker(), &log)) return false;
    unsigned char w[4];
    if (!readExact(w, 4, log)) return false;
    if (le32(w) == checkWord()) return true;
  }
}

bool SimpleArchive::readHeader(StringBuffer& message, LogBase& log, ProgressMonitor* /*pm*/) {
  if (!m_src) {
    message.setString("No source");
    return false;
  }
  unsigned char h[6];
  if (!readExact(h, 6, log)) {
    message.setString("Failed to get 1st 6 bytes.");
    return false;
  }
  m_encrypted = h[4] != 0;
  m_keyLength = h[5] == 0 ? 128 : h[5] == 1 ? 192 : 256;
  if (log.verbose()) {
    log.logDataBool("aes", m_encrypted);
    if (m_encrypted) log.logDataInt("keyLength", m_keyLength);
  }
  return true;
}

bool SimpleArchive::readArgs(LogBase& log, ProgressMonitor* /*pm*/) {
  for (int i = 0; i < kMaxArgs; ++i) {
    unsigned char len[2];
    if (!readExact(len, 2, log)) return false;
    uint32_t n = len[0] | (len[1] << 8);
    if (n == 0) return true;
    std::string name(n, '\0');
    if (!readExact(name.data(), n, log) || !readExact(len, 2, log)) return false;
    uint32_t v = len[0] | (len[1] << 8);
    std::string value(v, '\0');
    if (v && !readExact(value.data(), v, log)) return false;
    if (log.verbose()) log.logData(name.c_str(), value.c_str());
    m_args[name] = std::move(value);
  }
  return true;
}

bool SimpleArchive::verifyPassword(LogBase& log, DataBuffer& saved) {
  if (!m_encrypted) return false;
  if (saved.getSize() == 0) {
    unsigned char n = 0;
    if (!readExact(&n, 1, log)) return false;
    unsigned char buf[255];
    if (!readExact(buf, n, log)) return false;
    saved.append(buf, n);
  }
  LogNull quiet;
  DataBuffer plain;
  if (!crypt(false, saved.getData(), saved.getSize(), plain, quiet)) return false;
  return plain.getSize() == 4 && memcmp(plain.getData(), kCheckText, 4) == 0;
}

bool SimpleArchive::readChunks(TarFileSink* out, LogBase& log) {
  for (;;) {
    unsigned char w[4];
    if (!readExact(w, 4, log)) {
      log.logError("Failed to read compressed size.");
      return false;
    }
    uint32_t word = le32(w);
    if (word == 0) return true;
    bool stored = (word & kStoredBit) != 0;
    uint32_t n = word & ~kStoredBit;
    if (n >= kChunkBufferSize) {
      log.logError("Too much data.");
      return false;
    }
    if (!m_chunk) {
      log.logError("Internal memory error.");
      return false;
    }
    if (!readExact(m_chunk.get(), n, log)) {
      log.logError("Failed to read compressed data.");
      return false;
    }
    if (!out) continue;
    DataBuffer bytes;
    if (m_encrypted) {
      if (!crypt(false, m_chunk.get(), n, bytes, log)) return false;
    } else {
      bytes.borrowData(m_chunk.get(), n);
    }
    DataBuffer plain;
    if (!stored) {
      if (!VarnokDeflate::inflateDbPM(false, bytes, plain, false, nullptr, log)) return false;
    }
    const DataBuffer& data = stored ? bytes : plain;
    _vnIoParams io(nullptr);
    if (!out->writeBytes(data.getData(), data.getSize(), io, &log)) return false;
  }
}

bool SimpleArchive::extractSaToFile(const std::string& baseDir, std::string& outPath, bool& isDir,
                                    bool& skipped, bool& done, ProgressMonitor* /*pm*/,
                                    LogBase& log) {
  done = true;
  skipped = isDir = false;
  unsigned char w[4];
  if (!readExact(w, 4, log)) {
    log.logError("Failed to find file marker");
    if (m_src && m_src->endOfStream()) log.logError("End of stream.");
    return false;
  }
  if (le32(w) != kEntryMarker) {
    log.logError("File marker is invalid.");
    log.logDataHex32("marker", le32(w));
    return false;
  }
  unsigned char type = 0;
  if (!readExact(&type, 1, log)) {
    log.logError("Failed to get entry type.");
    return false;
  }
  if (type == 0) {
    log.logInfo("Found end of archive.");
    return true;
  }
  unsigned char len[2];
  if (!readExact(len, 2, log)) {
    log.logError("Failed to get filename length");
    return false;
  }
  uint32_t n = len[0] | (len[1] << 8);
  std::string raw(n, '\0');
  if (!readExact(raw.data(), n, log)) {
    log.logError("Failed to get filename");
    return false;
  }
  std::string name = raw;
  if (m_encrypted) {
    DataBuffer plain;
    if (!crypt(false, reinterpret_cast<const unsigned char*>(raw.data()), n, plain, log))
      return false;
    name.assign(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
  }
  std::replace(name.begin(), name.end(), '\\', '/');
  unsigned char tb[8], ab[4];
  if (!readExact(tb, 8, log)) {
    log.logError("Failed to get filetime");
    return false;
  }
  if (!readExact(ab, 4, log)) {
    log.logError("Failed to get file attributes");
    return false;
  }
  uint64_t ft = le32(tb) | (static_cast<uint64_t>(le32(tb + 4)) << 32);
  int64_t utc = localFileTimeToUtc(ft);
  uint32_t attributes = le32(ab);
  done = false;
  if (unsafeName(name)) {
    log.logError("Skipping entry whose name is absolute or climbs out of the target directory.");
    log.logData("filename", name.c_str());
    skipped = true;
    isDir = type == 1;
    return type == 1 || readChunks(nullptr, log);
  }
  outPath = baseDir.empty() ? name : baseDir + (baseDir.back() == '/' ? "" : "/") + name;
  // Below the base no directory is walked through a symbolic link: such an
  // entry is skipped, the rest extracted, and the extraction fails.
  bool throughLink = false;
  if (type == 1) {
    isDir = true;
    if (!makeDirsNoFollow(outPath, log, baseDir.size(), &throughLink, m_folders.get())) {
      if (throughLink) {
        skipped = m_linkRefused = true;
        return true;
      }
      log.logError("Failed to ensure directory exists.");
      return false;
    }
    if (m_folders) {
      // Set where the run made the folder, never through the path.
      FileTime64 when;
      when.unixTime = utc;
      const uint64_t ft = platform::fileTimeToU64(when.toFileTime());
      m_folders->setFolderTimes(baseDir, name, ft, ft);
      return true;
    }
    struct timespec ts[2] = {};
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(utc);
    utimensat(AT_FDCWD, outPath.c_str(), ts, 0);
    return true;
  }
  if (!makeParentDirsNoFollow(outPath, log, baseDir.size(), &throughLink, m_folders.get())) {
    if (throughLink) {
      skipped = m_linkRefused = true;
      return readChunks(nullptr, log);
    }
    log.logError("Failed to ensure file can be created.");
    log.logData("filename", outPath.c_str());
    return false;
  }
  std::unique_ptr<TarFileSink> out = TarFileSink::create(outPath.c_str(), log, baseDir, m_folders);
  if (!out) {
    size_t nlen = strlen("Thumbs.db");
    if (outPath.size() >= nlen && outPath.compare(outPath.size() - nlen, nlen, "Thumbs.db") == 0) {
      skipped = true;
      return readChunks(nullptr, log);
    }
    log.logError("Failed to open file.");
    return false;
  }
  if (!readChunks(out.get(), log)) return false;
  out->setTimes(utc, utc, log);
  // The attributes' read-only bit goes to the file before it takes its name.
  if (attributes != 32) out->setReadOnly(attributes & 1);
  if (m_staged) return out->stage(*m_staged, log);
  return out->close(log);
}

}  // namespace varnok
