/*
 * Extraction runs from an entry to a path to a checked stream of bytes. zipInflateToBaseDir turns
 * the entry's name into a path with zipSafeOutputPath, then picks a helper by the entry's kind.
 * Opened entries end in mappedInflateToOutput, which sets a window on the archive image, attaches
 * a decryption stage if needed, decodes through CheckedOutput and compares the results afterwards.
 * The output has therefore already received bytes when a check fails, and writeFileAtomically uses
 * the returned result to keep or drop the file. The sets and folders in ZipExtractParams carry
 * what the call has learned from one entry to the next.
 */
#include "archive/zip_extract.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "archive/zip_codecs.h"
#include "archive/zip_crypt.h"
#include "archive/zip_system.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/random.h"
#include "crypto/zip_crc.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/output_file.h"
#include "fileio/path_text.h"
#include "fileio/tree_folders.h"
#include "fileio/window_source.h"
#include "platform/system_time.h"
#include "platform/win_file.h"
#include "text/sys_time.h"

namespace varnok {

using namespace zipfmt;

namespace {

// Forwards to a target while keeping the CRC-32 and the count of the bytes,
// refusing to pass more than the entry declared.
class CheckedOutput : public _vnOutput {
 public:
  // The target is held by reference and must outlive this object. The CRC stream is begun here so
  // that crc() has a value even when no block arrives.
  CheckedOutput(_vnOutput& target, uint64_t limit) : m_target(target), m_limit(limit) {
    m_crc.beginStream();
  }
  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override {
    // A block that would cross the limit is refused whole and not counted: with a limit of 100 and
    // 96 bytes passed, a block of 8 makes 104 and none of it reaches the target. An entry that
    // inflates far beyond its declared size is thus stopped at the first block too many.
    if (m_count + n > m_limit) {
      m_overrun = true;
      if (log) log->logError("Entry data decodes to more bytes than its declared size.");
      return false;
    }
    m_count += n;
    m_crc.moreData(data, n);
    return m_target.writeBytes(data, n, io, log);
  }
  uint32_t crc() const { return m_crc.endStream(); }
  uint64_t count() const { return m_count; }

 private:
  _vnOutput& m_target;
  uint64_t m_limit;
  uint64_t m_count = 0;
  bool m_overrun = false;
  ZipCRC m_crc;
};

// Copies the bytes out, because a later read may move the image's window away from the pointer
// getBytesAt returned. `out` must have room for n bytes.
bool readFromImage(MemoryData& img, uint64_t at, uint32_t n, unsigned char* out, LogBase& log) {
  const unsigned char* p = img.getBytesAt(at, n, &log);
  if (!p) return false;
  std::memcpy(out, p, n);
  return true;
}

// Sets up the decryption stage of an encrypted entry on its data window.
// `start` and `len` are moved past the encryption header (and the AES code).
bool attachDecryption(ZipEntryMapped& e, MemoryData& img, MemDataObjSource& src, uint64_t& start,
                      uint64_t& len, WinZipAes*& aes, LogBase& log) {
  ZipSystem* zs = e.owner();
  // Stays null unless the entry uses WinZip AES; mappedInflateToOutput takes a non-null value to
  // mean that an authentication code follows the data.
  aes = nullptr;
  if (e.isPasswordProtected()) {
    if (log.verbose()) log.logInfo("This entry is password protected.");
    // The compressed size includes the 12-byte header. A smaller value would also make the
    // unsigned `len -= 12` below wrap to a huge length.
    if (len < 12) {
      log.logError("Compressed data size too small for password-protected.");
      return false;
    }
    unsigned char head[12];
    if (!readFromImage(img, start, 12, head, log)) return false;
    StringBuffer pwd;
    zipPasswordBytes(zs->decryptPassword, zs->pwdCharset.getString(), zs->oemCodePage, pwd);
    auto pp = std::make_unique<PwdProtect>();
    pp->initKeys(reinterpret_cast<const unsigned char*>(pwd.getString()), pwd.length());
    pwd.secureClear();
    // This must run before the stage is attached: it advances the keys over the 12 header bytes,
    // and the first data byte decrypts correctly only from that state. Flag bit 3 (the data
    // descriptor) selects the DOS time instead of the CRC-32 for the check byte.
    if (!pp->checkHeader(head, e.info.cdh.dosTime, e.info.cdh.crc32, e.info.cdh.flags & 8)) {
      log.logError("Password for password-protected entry is invalid.");
      return false;
    }
    start += 12;
    len -= 12;
    // The window starts after the header, since checkHeader has already consumed those bytes with
    // the same keys.
    src.setWindow(&img, start, len);
    src.setDecodeStage(pp.release());
    return true;
  }
  // Kind 4 is what zipDecodeCentralRecord stores when it finds an AES extra field; any other kind
  // that gets here is read as plain data.
  if (e.info.encryptionKind != 4) {
    src.setWindow(&img, start, len);
    return true;
  }
  int strength = WinZipAes::strengthOf(e.info.keyLength);
  uint32_t saltLen = WinZipAes::saltLen(strength);
  // The stored data is salt, 2-byte verifier, ciphertext, 10-byte authentication code. The three
  // fixed parts must fit, or the subtraction from `len` below would wrap.
  if (len < 10 + saltLen + 2) {
    log.logError("Compressed data size too small for WZ AES.");
    return false;
  }
  // Room for the longest salt, 16 bytes for a 256-bit key, and the verifier read along with it.
  unsigned char salt[18];
  if (!readFromImage(img, start, saltLen + 2, salt, log)) {
    log.logError("Failed to read salt value for AES decryption");
    return false;
  }
  XString pwd;
  pwd.setFromUtf8(zs->decryptPassword.getString());
  auto wz = std::make_unique<WinZipAes>();
  unsigned char verifier[2];
  const char* ansi = pwd.getAnsi();
  bool ok = wz->init(strength, reinterpret_cast<const unsigned char*>(ansi), pwd.getSizeAnsi(),
                     salt, verifier, log);
  // Cleared only once init has derived the keys from the bytes getAnsi returned, and before the
  // result is tested, so a failure clears it too.
  pwd.secureClear();
  if (!ok) {
    log.logError("WinZip AES decrypt initialization failed");
    return false;
  }
  // The verifier derived from the password must equal the two bytes stored right after the salt. A
  // mismatch shows a wrong password before anything is decoded.
  if (verifier[0] != salt[saltLen] || verifier[1] != salt[saltLen + 1]) {
    log.logError("Invalid password for WinZip AES decryption;");
    return false;
  }
  start += saltLen + 2;
  // With a 256-bit key, a start of 1000 and a length of 100 become 1018 and 72: 16 + 2 bytes
  // dropped in front and 10 at the end. The code then lies at start + len = 1090, which is where
  // mappedInflateToOutput looks for it.
  len -= saltLen + 2 + 10;
  src.setWindow(&img, start, len);
  // The caller gets a plain pointer to the stage it will ask for the code after decoding, so it
  // must not use it beyond the life of `src`.
  aes = wz.release();
  src.setDecodeStage(aes);
  return true;
}

// Meaningful only after the whole entry has been decoded, because the stage builds its
// authentication code from the bytes that pass through it.
bool checkAesMac(MemoryData& img, uint64_t macPos, WinZipAes& aes, LogBase& log) {
  unsigned char mac[10];
  if (!readFromImage(img, macPos, 10, mac, log)) {
    log.logError("Failed to read WZ AES MAC.");
    return false;
  }
  return aes.checkMac(mac, log);
}

// Decodes an opened entry into `out` and then checks it. A false return can come after some or all
// of the bytes were written, so the caller must not keep what `out` holds in that case.
bool mappedInflateToOutput(ZipEntryMapped& e, _vnOutput& out, ProgressMonitor* pm,
                           LogBase& log) {
  LogContextExitor ctx(log, "mappedInflateToOutput", log.verbose());
  // The data begins after the local header's own name and extra field, whose lengths can differ
  // from the central ones, so this comes before dataOffset is used.
  if (!e.ensureLocalHeader(log)) return false;
  MemoryData* img = e.image();
  if (!img || !e.owner()) return false;
  uint64_t declared = e.info.cdh.uncompressedSize;
  uint64_t len = e.info.cdh.compressedSize;
  // An entry with no stored bytes is settled here, before decryption and decoding, which would
  // both expect input.
  if (len == 0) {
    if (declared != 0) {
      log.logError("Entry has no stored data but a non-zero size.");
      return false;
    }
    // The CRC-32 of no bytes is 0; another value says the entry is damaged.
    if (e.info.cdh.crc32 != 0) {
      log.logError("CRC-32 mismatch: the entry's data is damaged or the password is wrong.");
      log.logDataHex32("expectedCrc", e.info.cdh.crc32);
      return false;
    }
    return true;
  }
  uint64_t start = e.info.dataOffset;
  const uint64_t total = img->getDataLength64();  // a look at the archive file
  // `start > total` is tested first so that `total - start` cannot wrap; writing it as start + len
  // > total could overflow with forged 64-bit values.
  if (start > total || len > total - start) {
    log.logError("Entry data lies beyond the end of the archive.");
    return false;
  }
  MemDataObjSource src;
  WinZipAes* aes = nullptr;
  if (!attachDecryption(e, *img, src, start, len, aes, log)) return false;
  ZipCodecParams cp;
  // Method 99 only marks an AES entry; the compression really used comes from its AES extra field.
  cp.method = e.info.cdh.method == 99 ? e.info.actualMethod : e.info.cdh.method;
  cp.flags = e.info.cdh.flags;
  // The length left after attachDecryption, without salt, verifier, code or 12-byte header, since
  // the decoder never sees those bytes.
  cp.compressedSize = len;
  cp.uncompressedSize = declared;
  CheckedOutput checked(out, declared);
  if (!zipDecodeMethod(cp, src, checked, pm, log)) return false;
  // attachDecryption left start + len pointing just past the ciphertext, at the stored code.
  if (aes && !checkAesMac(*img, start + len, *aes, log)) return false;
  // CheckedOutput has already stopped entries that decode to too much; this catches those that end
  // early.
  if (checked.count() != declared) {
    log.logError("Entry data does not decode to its declared size.");
    log.logDataInt64("declaredSize", static_cast<int64_t>(declared));
    log.logDataInt64("decodedSize", static_cast<int64_t>(checked.count()));
    return false;
  }
  // AE-2 entries carry no CRC-32: their authentication code stands for it.
  bool crcStored = !(aes && e.info.aesVendorVersion == 2);
  // For AE-2 the header's CRC-32 field is not compared, as it would fail for a good entry. AE-1
  // entries get both the authentication code and the CRC-32 check.
  if (crcStored && checked.crc() != e.info.cdh.crc32) {
    log.logError("CRC-32 mismatch: the entry's data is damaged or the password is wrong.");
    log.logDataHex32("expectedCrc", e.info.cdh.crc32);
    log.logDataHex32("computedCrc", checked.crc());
    return false;
  }
  return true;
}

void setTimesFromDos(OutputFile& f, uint16_t dosDate, uint16_t dosTime, LogBase& log) {
  VarnokSysTime st;
  st.setFromDosDateTime(dosDate, dosTime);
  f.setAllFileTimes(st.toFileTime(), &log);
}

void setDirTimesFromDos(const std::string& dir, uint16_t dosDate, uint16_t dosTime,
                        LogBase& log) {
  VarnokSysTime st;
  st.setFromDosDateTime(dosDate, dosTime);
  XString p;
  p.setFromUtf8(dir.c_str());
  FileSys::setAllFileTimes(p, st.toFileTime(), &log);
}

// Always returns false, so callers can return its result directly. Trailing separators are cut so
// that "out/a/" and "out/a" count as one directory. A directory already in the set is not logged
// again; without a set every failure is logged.
bool noteFailedDir(const ZipExtractParams& p, const std::string& dir, LogBase& log) {
  std::string key = dir;
  while (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  if (p.failedDirs) {
    if (p.failedDirs->count(key)) return false;
    p.failedDirs->insert(key);
  }
  log.logData("UnzipFailedDir", key.c_str());
  return false;
}

std::string baseDirText(const char* baseDir);

// Writes the file beside its name and renames it into place when complete
// (fileio/beside_file.h), or with the run's other files when it is staged
// (`after` runs once it has its name): a failed decode leaves neither a
// partial file nor a damaged earlier copy, and a link already at the name is
// replaced, never written through.
template <class Fill>
bool writeFileAtomically(const std::string& path, bool hidden, bool& createFailed,
                         bool& accessDenied, uint16_t dosDate, uint16_t dosTime,
                         const ZipExtractParams& p, LogBase& log, Fill fill,
                         std::function<bool(LogBase*)> after = {}) {
  // The two flags let the caller tell a file that could not be created from one whose contents
  // failed; both stay false when `fill` or the final move fails.
  createFailed = false;
  accessDenied = false;
  int reason = 0;
  const std::string root = baseDirText(p.baseDir);
  std::unique_ptr<OutputFile> f(OutputFile::createFile(path.c_str(), hidden, &reason, &log,
                                                       BesideTarget::Mode::kReplaceEntry, nullptr,
                                                       root.c_str(), p.folders));
  if (!f) {
    createFailed = true;
    accessDenied = reason == 1;
    return false;
  }
  bool ok = fill(*f);
  // The times are set through the open file, before it takes its name, so no path is followed to
  // set them.
  if (ok) setTimesFromDos(*f, dosDate, dosTime, log);
  // A staged file gets its final name later, so success here means only that it is written and
  // waiting. `after` moves along with it.
  if (ok && p.staged) return f->stageOutputFile(*p.staged, &log, std::move(after));
  // Called with false as well, so that a failed fill still ends the file's temporary life. The
  // move is reported only when the contents were good, as the fill failure is reported elsewhere.
  if (!f->commitOutputFile(ok, &log)) {
    if (ok) log.logError("Failed to move the extracted file into place.");
    return false;
  }
  return !after || after(&log);
}

// The base directory as the output paths begin with it.
std::string baseDirText(const char* baseDir) {
  // A null or empty base becomes ".", and "C:\out" becomes "C:/out". Output paths are built on
  // this same text, which lets other functions use its length to find where the part below the
  // base starts.
  std::string base = baseDir && *baseDir ? baseDir : ".";
  for (char& c : base)
    if (c == '\\') c = '/';
  return base;
}

// The directories below the base are made without walking through a
// symbolic link standing there (it could lead outside the base); the base
// itself is made as given.
bool ensureParent(const std::string& path, const ZipExtractParams& p, LogBase& log) {
  std::string d = path;
  size_t slash = d.find_last_of('/');
  if (slash != std::string::npos) d.resize(slash);
  // For "out/a/b.txt" the key is "out/a". A known directory needs no further work, and one that
  // failed before fails again without a second report.
  if (p.knownDirs && p.knownDirs->count(d)) return true;
  if (p.failedDirs && p.failedDirs->count(d)) return false;
  // The base length marks the part of the path given as is; only the components after it are
  // checked for links.
  if (!makeParentDirsNoFollow(path, log, baseDirText(p.baseDir).size(), nullptr,
                              p.folders.get()))
    return noteFailedDir(p, d, log);
  if (p.knownDirs) p.knownDirs->insert(d);
  return true;
}

// Returns true for a few files that could not be created and are passed over, so success does not
// mean a file exists; `count` grows only for those written.
bool extractMappedFile(ZipEntryMapped& e, const std::string& path, const ZipExtractParams& p,
                       int& count, ProgressMonitor* pm, LogBase& log) {
  // Without stored paths the parent is the base directory, made when missing.
  if (!ensureParent(path, p, log)) return false;
  bool createFailed = false, denied = false;
  bool hidden = e.info.cdh.externalAttr & 0x02;
  // Only the read-only bit has a meaning for a regular file here. It is set
  // on the file before it takes its name, never through the path after.
  const bool readOnly = (e.info.cdh.externalAttr & 1) && !p.clearReadOnly;
  bool ok = writeFileAtomically(
      path, hidden, createFailed, denied, e.info.cdh.dosDate, e.info.cdh.dosTime, p, log,
      [&](OutputFile& f) {
        LogContextExitor ctx(log, "inflateToOutput2", log.verbose());
        if (readOnly) f.setReadOnly();
        return mappedInflateToOutput(e, f, pm, log);
      });
  if (ok) {
    ++count;
    return true;
  }
  // Only creation failures may be forgiven below. A file that was created but did not decode, pass
  // its checks or take its name is always an error.
  if (!createFailed) {
    log.logError("Unzip failed");
    log.logData("path", path.c_str());
    return false;
  }
  if (e.info.cdh.uncompressedSize == 0) {
    log.logInfo("Ignoring error because file size is zero.");
    return true;
  }
  // Matches the end of the path, case-sensitively, so Windows' thumbnail cache, often held open by
  // the system, does not fail the run.
  if (path.size() >= 9 && path.compare(path.size() - 9, 9, "Thumbs.db") == 0) return true;
  if (denied && p.ignoreAccessDenied) return true;
  log.logData("UnzipFailedFilename", path.c_str());
  return false;
}

bool extractDirectory(ZipEntryBase& e, const std::string& path, const ZipExtractParams& p,
                      LogBase& log) {
  // Without stored paths all files go straight into the base, so directories have nothing to hold.
  if (p.discardPaths) return true;
  bool ok = makeDirsNoFollow(path, log, baseDirText(p.baseDir).size(), nullptr, p.folders.get());
  // Recording the failure makes later files directly in this directory fail quietly in
  // ensureParent instead of repeating the report.
  if (!ok) noteFailedDir(p, path, log);
  uint16_t d = 0, t = 0;
  e.getLastModTime(d, t);
  if (ok && p.folders) {
    // Set where the run made the folder, never through the path.
    const std::string root = baseDirText(p.baseDir);
    VarnokSysTime st;
    st.setFromDosDateTime(d, t);
    const uint64_t ft = platform::fileTimeToU64(st.toFileTime().toFileTime());
    // The folder is named by its path below the base: root "out" and path "out/a" give "/a". The
    // std::min keeps substr from throwing if the path were shorter than the root.
    p.folders->setFolderTimes(root, path.substr(std::min(root.size(), path.size())), ft, ft);
  } else if (ok) {
    setDirTimesFromDos(path, d, t, log);
  }
  return ok;
}

// The data is in memory and is written as it stands, with no decoding or CRC-32 check. A file that
// cannot be created is an error here, without the exceptions extractMappedFile makes.
bool extractDataEntry(ZipEntryData& e, const std::string& path, const ZipExtractParams& p,
                      int& count, LogBase& log) {
  LogContextExitor ctx(log, "inflateDataEntry", log.verbose());
  if (!ensureParent(path, p, log)) return false;
  bool createFailed = false, denied = false;
  uint16_t d = 0, t = 0;
  e.getLastModTime(d, t);
  _vnIoParams io(nullptr);
  bool ok = writeFileAtomically(path, false, createFailed, denied, d, t, p, log,
                                [&](OutputFile& f) { return f.writeDb(e.data, io, &log); });
  if (ok) ++count;
  return ok;
}

// The source is a file on disk, so it is copied directly and does not pass through
// writeFileAtomically; staging and the entry's recorded time play no part.
bool extractFileEntry(ZipEntryFile& e, const std::string& path, const ZipExtractParams& p,
                      int& count, LogBase& log) {
  LogContextExitor ctx(log, "inflateFileEntry", log.verbose());
  if (!ensureParent(path, p, log)) return false;
  XString from, to;
  from.setFromUtf8(e.sourcePath.getString());
  to.setFromUtf8(path.c_str());
  if (!FileSys::copyFileEntry(from, to, &log)) return false;
  ++count;
  return true;
}

}  // namespace

std::string zipBaseDirText(const char* baseDir) {
  return baseDirText(baseDir);
}

// `out` is replaced, not appended to. It holds the password in the clear, so the caller must wipe
// it after use, as attachDecryption does.
void zipPasswordBytes(const StringBuffer& utf8, const char* charset, int namesCodePage,
                      StringBuffer& out) {
  out.clear();
  XString x;
  x.setSecureX(true);
  x.setFromUtf8(utf8.getString());
  DataBuffer db;
  // The default charset stands for the names' code page, the one writers use.
  if (!charset || !*charset || strcasecmp(charset, "ansi") == 0)
    x.getConvertedCp(namesCodePage, db);
  else
    x.getConvertedByName(charset, false, db);
  out.appendN(db.getData(), db.getSize());
  // The converted copy is wiped here, because only `out` is meant to survive the call.
  db.secureClear();
}

// Only opened entries are decoded and checked; data and file entries pass their bytes through
// unchanged. A directory writes nothing and succeeds, and an unknown kind fails.
bool zipInflateToOutput(ZipEntryBase& entry, _vnOutput& out, ProgressMonitor* pm, LogBase& log) {
  _vnIoParams io(pm);
  switch (entry.kind()) {
    case kZipMapped:
      return mappedInflateToOutput(static_cast<ZipEntryMapped&>(entry), out, pm, log);
    case kZipData:
      return out.writeDb(static_cast<ZipEntryData&>(entry).data, io, &log);
    case kZipFile: {
      auto& f = static_cast<ZipEntryFile&>(entry);
      if (f.isDir) return true;
      _vnFileDataSource src;
      if (!src.openDataSourceFileUtf8(f.sourcePath.getString(), &log)) return false;
      uint64_t n = 0;
      return src.copyToOutput(out, &n, io, 0, &log);
    }
    default:
      return false;
  }
}

// With base "out", the name "C:\a\.\b.txt" becomes "/a/./b.txt", then the parts "a" and "b.txt",
// and so "out/a/b.txt", or "out/b.txt" with discardPaths. `out` is left untouched when the name is
// refused.
bool zipSafeOutputPath(const char* baseDir, const char* name, bool discardPaths,
                       std::string& out) {
  std::string n = name ? name : "";
  for (char& c : n)
    if (c == '\\') c = '/';
  // A drive letter ("C:") is dropped; separators after it become leading.
  if (n.size() >= 2 && n[1] == ':' &&
      ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
    n.erase(0, 2);
  std::vector<std::string> parts = pathtext::pathNames(n);
  // Checked before the parts are discarded, so "../b.txt" is refused even when only "b.txt" would
  // be used.
  for (const std::string& part : parts)
    if (part == ".." || part.find('\0') != std::string::npos) return false;
  if (parts.empty()) return false;
  if (discardPaths) parts.erase(parts.begin(), parts.end() - 1);
  out = baseDirText(baseDir);
  for (const auto& part : parts) {
    // A base that already ends in a slash, such as "/", gets no second one.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out += part;
  }
  return true;
}

// The path is settled before the kind is looked at, so every kind goes through the same name
// check.
bool zipInflateToBaseDir(ZipEntryBase& entry, const ZipExtractParams& p, int& count,
                         ProgressMonitor* pm, LogBase& log) {
  StringBuffer name;
  entry.getFileName(name);
  if (name.length() == 0) {
    log.logError("Zip entry has null filename.");
    return false;
  }
  bool isDir = entry.isDirectory();
  std::string path;
  if (!zipSafeOutputPath(p.baseDir, name.getString(), p.discardPaths, path)) {
    // A name that resolves to the base directory itself names nothing to write.
    if (isDir) return true;
    log.logError("Entry name leads outside the target directory; it is not extracted.");
    log.logData("UnzipFailedFilename", name.getString());
    return false;
  }
  if (isDir) return extractDirectory(entry, path, p, log);
  switch (entry.kind()) {
    case kZipMapped: {
      LogContextExitor ctx(log, "inflateMappedEntry", log.verbose());
      return extractMappedFile(static_cast<ZipEntryMapped&>(entry), path, p, count, pm, log);
    }
    case kZipData:
      return extractDataEntry(static_cast<ZipEntryData&>(entry), path, p, count, log);
    case kZipFile:
      return extractFileEntry(static_cast<ZipEntryFile&>(entry), path, p, count, log);
    default:
      return true;
  }
}

// A plain entry returns false with notEncrypted true, so the caller must read both results to tell
// it from a wrong password.
bool zipVerifyPassword(ZipEntryMapped& e, bool& notEncrypted, LogBase& log) {
  notEncrypted = true;
  if (!e.ensureLocalHeader(log)) {
    log.logError("Failed to ensure local file info.");
    return false;
  }
  MemoryData* img = e.image();
  if (!img) return false;
  if (!e.isPasswordProtected() && e.info.encryptionKind != 4) return false;
  notEncrypted = false;
  MemDataObjSource src;
  uint64_t start = e.info.dataOffset, len = e.info.cdh.compressedSize;
  WinZipAes* aes = nullptr;
  LogNull quiet;
  // The quiet log keeps a wrong password, an expected answer here, out of the caller's log.
  bool ok = attachDecryption(e, *img, src, start, len, aes, quiet);
  // For AES the 2-byte verifier gives the answer and the data is not decoded.
  if (!ok || !e.isPasswordProtected()) return ok;
  // One wrong password in 256 passes the check byte: decode the entry (into
  // nothing) and let its CRC-32 decide.
  _vnOutput discard;
  // This sets up its own source and keys from the start; the stage attached above is not reused,
  // since its window and keys belong to the first attempt.
  return mappedInflateToOutput(e, discard, nullptr, quiet);
}

}  // namespace varnok
