/*
 * Holds the entries of an archive, the byte images they were read from and the settings for both.
 * An opened entry refers to its image by id and looks it up on each use; its central header is
 * filled in beforehand, while ensureLocalHeader() fetches the local one on demand. ZipSystem owns
 * entries and images, so the raw pointers it hands out last only until the object is replaced,
 * deleted or cleared. Its methods that work on these lists take the document lock, and some call
 * each other while holding it, so the lock has to be re-entrant.
 */
#include "archive/zip_system.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_info.h"
#include "platform/code_pages.h"
#include "text/sys_time.h"

namespace varnok {

namespace {

// One counter serves all ZipSystem objects, so entries of different archives do not share ids
// until it wraps.
std::atomic<uint32_t> g_nextEntryId{1};

uint32_t takeEntryId() {
  uint32_t id = g_nextEntryId.fetch_add(1, std::memory_order_relaxed);
  // Skips 0 when the 32-bit counter wraps. Relaxed order is enough, since only the uniqueness of
  // the number matters.
  return id ? id : g_nextEntryId.fetch_add(1, std::memory_order_relaxed);
}

void currentDos(uint16_t& dosDate, uint16_t& dosTime) {
  VarnokSysTime now;
  now.setCurrentLocal();
  now.toDosDateTime(false, dosDate, dosTime);
}

// Creates the string even for a null name, after which hasNewName() is true and the empty name
// counts as set.
void normaliseName(const char* in, std::unique_ptr<StringBuffer>& out) {
  if (!out) out = std::make_unique<StringBuffer>();
  out->setString(in ? in : "");
  out->replaceChar('\\', '/');
}

}  // namespace

void ZipWriteInfo::clear() {
  compressedSize = uncompressedSize = localHeaderOffset = 0;
  crc32 = 0;
  dosDate = dosTime = 0;
  methodWritten = actualMethod = flags = 0;
  version = 10;
  encryptionKind = 0;
  aesStrength = 0;
  unicodePathExtra.clear();
}

bool zipNameIsTextLike(const char* utf8Name) {
  StringBuffer n;
  n.setString(utf8Name ? utf8Name : "");
  n.toLowerCase();
  return n.endsWith(".txt") || n.endsWith(".xml") || n.endsWith(".html") || n.endsWith(".htm");
}

void zipCommentToUtf8(const unsigned char* p, uint32_t n, StringBuffer& out) {
  out.clear();
  out.appendN(p, n);
  // Plain ASCII passes this test too, so only bytes that are not valid UTF-8 take the ANSI
  // conversion.
  if (out.isValidUtf8()) return;
  XString x;
  x.appendAnsiN(reinterpret_cast<const char*>(p), n);
  out.setString(x.getUtf8());
}

// ---------------------------------------------------------------------------
// ZipEntryBase

ZipEntryBase::ZipEntryBase(ZipSystem* owner, uint8_t kind, uint32_t imageId)
    : m_owner(owner), m_kind(kind), m_entryId(takeEntryId()), m_imageId(imageId) {}

ZipEntryBase::~ZipEntryBase() {
  m_stamp = 0;
}

void ZipEntryBase::getFileName(StringBuffer& out) {
  out.clear();
  if (m_name) out.appendSb(*m_name);
}

void ZipEntryBase::setFileName(const char* utf8) {
  normaliseName(utf8, m_name);
}

// An entry kind without a time of its own reports the present moment, so two calls can differ.
void ZipEntryBase::getFileTime(uint16_t& dosDate, uint16_t& dosTime) {
  currentDos(dosDate, dosTime);
}

// A time set explicitly wins; otherwise the virtual getFileTime() supplies the header's time, the
// source file's or the current one, depending on the kind.
void ZipEntryBase::getLastModTime(uint16_t& dosDate, uint16_t& dosTime) {
  if (m_timeSet) {
    dosDate = m_dosDate;
    dosTime = m_dosTime;
    return;
  }
  getFileTime(dosDate, dosTime);
}

void ZipEntryBase::setLastModDos(uint16_t dosDate, uint16_t dosTime) {
  m_dosDate = dosDate;
  m_dosTime = dosTime;
  m_timeSet = true;
}

void ZipEntryBase::getComment(StringBuffer& out) {
  out.clear();
  if (m_comment) out.appendSb(*m_comment);
}

// Null or empty text still creates the string, so hasNewComment() turns true and a mapped entry
// stops showing its stored comment.
void ZipEntryBase::setComment(const char* utf8) {
  if (!m_comment) m_comment = std::make_unique<StringBuffer>();
  m_comment->setString(utf8 ? utf8 : "");
}

// Taking over the id lets callers that hold it find the replacement through getEntryById(). The
// image id is not taken: the replacement keeps its own.
void ZipEntryBase::copyEntryAttributes(ZipEntryBase& from) {
  m_entryId = from.m_entryId;
  m_timeSet = from.m_timeSet;
  m_dosTime = from.m_dosTime;
  m_dosDate = from.m_dosDate;
  // A mapped entry has its time in the central header, not in the fields copied above. It is
  // fetched and marked as set, or the replacement would report the time of its own contents.
  if (from.m_timeSet == false && from.m_kind == kZipMapped) {
    from.getFileTime(m_dosDate, m_dosTime);
    m_timeSet = true;
  }
  if (from.m_comment) setComment(from.m_comment->getString());
  StringBuffer name;
  // The virtual call resolves a stored name as well, which then becomes an explicit name of this
  // entry.
  from.getFileName(name);
  setFileName(name.getString());
  m_textFlagSet = from.m_textFlagSet;
  m_textFlag = from.m_textFlag;
  skipped = from.skipped;
  // Goes through the virtual getter because a mapped entry derives its level from the method: 0
  // when stored, 6 otherwise.
  m_level = static_cast<uint8_t>(from.getCompressionLevel());
}

// ---------------------------------------------------------------------------
// ZipEntryMapped

void ZipEntryMapped::getFileName(StringBuffer& out) {
  // A name set by the caller comes first, then the decoded one, and the raw bytes only when both
  // are absent.
  out.clear();
  if (m_name) {
    out.appendSb(*m_name);
    return;
  }
  if (info.decodedName.length()) {
    out.appendSb(info.decodedName);
    return;
  }
  out.appendN(info.rawName.getData(), info.rawName.getSize());
}

// Accepts the DOS directory bit, or else an empty entry whose raw name ends in '/'. Without the
// bit, "docs/" with size 0 is a directory, and with size 12 it is not.
bool ZipEntryMapped::isDirectory() {
  if (info.cdh.externalAttr & 0x10) return true;
  uint32_t n = info.rawName.getSize();
  return info.cdh.rawUncompressedSize == 0 && n > 0 &&
         info.rawName.getData()[n - 1] == '/';
}

void ZipEntryMapped::getComment(StringBuffer& out) {
  out.clear();
  if (hasNewComment()) {
    out.append(newCommentText());
    return;
  }
  zipCommentToUtf8(info.comment.getData(), info.comment.getSize(), out);
}

// Looked up afresh each time, so an entry whose image has been removed gets null instead of a
// stale pointer.
MemoryData* ZipEntryMapped::image() {
  return m_owner ? m_owner->findMemoryData(m_imageId) : nullptr;
}

bool ZipEntryMapped::ensureLocalHeader(LogBase& log) {
  if (info.localLoaded) return true;
  MemoryData* img = image();
  if (!img) {
    log.logError("No archive image for the entry.");
    return false;
  }
  const unsigned char* p = img->getBytesAt(info.cdh.localHeaderOffset, zipfmt::kLocalSize, &log);
  if (!p) {
    log.logError("Failed to access local file header");
    log.logDataInt64("filePosition", static_cast<int64_t>(info.cdh.localHeaderOffset));
    return false;
  }
  info.lfh.unpack(p);
  // Uses the local header's own name and extra lengths, which may differ from the central ones.
  // With the header at 1000, a name of 8 and an extra field of 20 bytes, the extra field starts at
  // 1038 and the data at 1058.
  uint64_t extraPos = info.cdh.localHeaderOffset + zipfmt::kLocalSize + info.lfh.nameLen;
  info.localExtra.clear();
  if (info.lfh.extraLen) {
    const unsigned char* e = img->getBytesAt(extraPos, info.lfh.extraLen, &log);
    if (!e) {
      log.logError("Failed to get extra field after file header");
      log.logDataInt64("filePosition", static_cast<int64_t>(extraPos));
      return false;
    }
    info.localExtra.append(e, info.lfh.extraLen);
    // The marker counts only when it is the entire extra field. It overwrites the kind and key
    // length held so far, so isAesEncrypted() may answer differently after this load.
    if (info.lfh.extraLen == 20 && zipfmt::rd32(e) == zipfmt::kMarkerMagic) {
      info.encryptionKind = static_cast<int>(zipfmt::rd32(e + 8));
      info.keyLength = static_cast<int>(zipfmt::rd32(e + 12));
      if (log.verbose()) {
        log.logInfo("Varnok Encrypted.");
        log.logDataInt("encryption", info.encryptionKind);
        log.logDataInt("keylen", info.keyLength);
      }
    }
  }
  info.dataOffset = extraPos + info.lfh.extraLen;
  // Set last, so that a failed read leaves the entry unloaded and a later call tries again.
  info.localLoaded = true;
  return true;
}

// ---------------------------------------------------------------------------
// ZipEntryFile

bool ZipEntryFile::loadFileInfo(LogBase& log, bool* notFound, bool* accessDenied) {
  vnFileInfo fi;
  if (!fi.loadFileInfoUtf8(sourcePath.getString(), &log)) {
    log.logError("Failed to get zip entry file info.");
    // The two flags are written on failure only; the caller has to initialise them.
    if (notFound) *notFound = fi.notFound;
    if (accessDenied) *accessDenied = fi.accessDenied;
    written = false;
    return false;
  }
  // A caller's claim that this is a directory is kept; the file system can only add to it.
  isDir = isDir || fi.isDirectory;
  size = fi.isDirectory ? 0 : static_cast<uint64_t>(fi.size);
  attributes = fi.attributes;
  fi.getDosDateTime(srcDosDate, srcDosTime, &log);
  return true;
}

// ---------------------------------------------------------------------------
// ZipSystem

ZipSystem::ZipSystem() : oemCodePage(static_cast<int>(platform::oemCodePage())) {
  pwdCharset.setString("ansi");
  tempDir.setString(".");
  zipxAlgName.setString("deflate");
  for (const char* ext : {"zip", "gif", "jpg", "gz", "rar", "jar", "tgz", "bz2", "z", "rpm",
                          "msi", "png"})
    addNoCompressExt(ext);
}

ZipSystem::~ZipSystem() {
  decryptPassword.secureClear();
  encryptPassword.secureClear();
}

void ZipSystem::clearZipSystem() {
  CritSecExitor lock(this);
  entries.clear();
  m_current.reset();
  m_images.clear();
}

// Removes every dot, not just a leading one: " .JPG" becomes "jpg" and "tar.gz" becomes "targz".
// Null gives an empty string.
std::string ZipSystem::normaliseExt(const char* ext) {
  StringBuffer sb;
  sb.setString(ext ? ext : "");
  sb.trimWhitespace();
  sb.removeChar('.');
  sb.toLowerCase();
  return std::string(sb.getString(), sb.length());
}

void ZipSystem::addNoCompressExt(const char* ext) {
  CritSecExitor lock(this);
  m_noCompress.insert(normaliseExt(ext));
}

void ZipSystem::removeNoCompressExt(const char* ext) {
  CritSecExitor lock(this);
  std::string e = normaliseExt(ext);
  // "*" empties the whole list, including the defaults added by the constructor.
  if (e == "*")
    m_noCompress.clear();
  else
    m_noCompress.erase(e);
}

bool ZipSystem::isNoCompressExt(const char* ext) {
  CritSecExitor lock(this);
  return m_noCompress.count(normaliseExt(ext)) != 0;
}

// Destroys the previous current image, so pointers to it become invalid. Images stored by
// addMemoryData() are not affected.
MemoryData* ZipSystem::newMemoryData(uint32_t id) {
  CritSecExitor lock(this);
  m_current.reset(MemoryData::createNewObject());
  m_currentId = id;
  return m_current.get();
}

// Ids are not checked for duplicates; findMemoryData() returns the first match, and the current
// image before any of these.
void ZipSystem::addMemoryData(std::unique_ptr<MemoryData> image, uint32_t id) {
  CritSecExitor lock(this);
  m_images.push_back({id, std::move(image)});
}

MemoryData* ZipSystem::findMemoryData(uint32_t id) {
  CritSecExitor lock(this);
  if (m_current && m_currentId == id) return m_current.get();
  for (auto& img : m_images)
    if (img.id == id) return img.data.get();
  return nullptr;
}

// Searches the added images only; the current one goes when it is replaced or the system is
// cleared.
void ZipSystem::removeMemoryData(uint32_t id) {
  CritSecExitor lock(this);
  for (size_t i = 0; i < m_images.size(); ++i) {
    if (m_images[i].id != id) continue;
    m_images.erase(m_images.begin() + static_cast<long>(i));
    return;
  }
}

ZipEntryBase* ZipSystem::getEntryAt(size_t index) {
  CritSecExitor lock(this);
  if (index >= entries.size()) return nullptr;
  ZipEntryBase* e = entries[index].get();
  return e && e->isValid() ? e : nullptr;
}

// The hint is trusted only if the entry there really has the id, so a stale or negative one merely
// costs a search. It is corrected on success and left alone when nothing is found.
ZipEntryBase* ZipSystem::getEntryById(uint32_t id, int& indexHint) {
  CritSecExitor lock(this);
  if (indexHint >= 0 && static_cast<size_t>(indexHint) < entries.size() &&
      entries[indexHint]->entryId() == id)
    return entries[indexHint].get();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->entryId() == id) {
      indexHint = static_cast<int>(i);
      return entries[i].get();
    }
  }
  return nullptr;
}

bool ZipSystem::appendEntry(std::unique_ptr<ZipEntryBase> entry) {
  if (!entry) return false;
  CritSecExitor lock(this);
  entries.push_back(std::move(entry));
  return true;
}

bool ZipSystem::replaceEntry(uint32_t id, std::unique_ptr<ZipEntryBase> replacement) {
  CritSecExitor lock(this);
  for (auto& e : entries) {
    if (e->entryId() != id) continue;
    // Must come before the move, which destroys the old entry. The replacement must not be null;
    // if no id matches, it is destroyed on return.
    replacement->copyEntryAttributes(*e);
    e = std::move(replacement);
    return true;
  }
  return false;
}

bool ZipSystem::deleteEntry(uint32_t id, int indexHint) {
  CritSecExitor lock(this);
  // Besides checking that the entry exists, this call corrects indexHint, which the erase below
  // relies on.
  if (!getEntryById(id, indexHint)) return false;
  entries.erase(entries.begin() + indexHint);
  return true;
}

// Pass -1 to start at the first entry. foundIndex is left unchanged when null is returned.
ZipEntryBase* ZipSystem::nextEntryAfterIndex(int index, int& foundIndex) {
  CritSecExitor lock(this);
  for (size_t i = static_cast<size_t>(index + 1); i < entries.size(); ++i) {
    if (entries[i]->kind() == kZipNull) continue;
    foundIndex = static_cast<int>(i);
    return entries[i].get();
  }
  return nullptr;
}

// The first entry that is not a directory decides for the whole archive; later ones are not
// examined. With directories only, the result stays 0.
void ZipSystem::detectEncryption(LogBase& log) {
  CritSecExitor lock(this);
  encryption = 0;
  for (auto& e : entries) {
    if (!e->isValid()) return;
    if (e->isDirectory()) continue;
    if (e->isWinZipAesEntry()) {
      encryption = 4;
      // Only mapped entries have `info`, so the kind must be checked before the cast.
      if (e->kind() == kZipMapped)
        aesKeyLength = static_cast<ZipEntryMapped*>(e.get())->info.keyLength;
      if (log.verbose()) log.logInfo("This zip is AES encrypted.");
    } else if (e->isPasswordProtected()) {
      encryption = 5;
      if (log.verbose()) log.logInfo("This zip is password protected.");
    } else if (log.verbose()) {
      log.logInfo("The 1st non-directory entry in this zip is not encrypted.");
    }
    return;
  }
}

ZipEntryData* ZipSystem::createDataEntry(uint32_t imageId, const char* name, const void* bytes,
                                         uint32_t n, bool useZipx) {
  auto e = std::make_unique<ZipEntryData>(this, imageId);
  e->setFileName(name);
  if (n && !e->data.append(bytes, n)) return nullptr;
  // Needs both the argument and the system's zipx setting; an empty entry keeps the default method
  // 8.
  if (useZipx && zipx && n) e->method = static_cast<uint8_t>(zipxMethod);
  // Taken before the move, which leaves `e` null.
  ZipEntryData* raw = e.get();
  return appendEntry(std::move(e)) ? raw : nullptr;
}

ZipEntryFile* ZipSystem::createDirEntry(uint32_t imageId, const char* name) {
  auto e = std::make_unique<ZipEntryFile>(this, kZipDirByName, imageId);
  e->setFileName(name);
  e->written = true;
  e->isDir = true;
  // The DOS directory bit, 0x10, as tested by ZipEntryMapped::isDirectory().
  e->attributes = 16;
  // Fixes the time at creation, so that later reads of it agree.
  currentDos(e->srcDosDate, e->srcDosTime);
  ZipEntryFile* raw = e.get();
  return appendEntry(std::move(e)) ? raw : nullptr;
}

ZipEntryFile* ZipSystem::createFileEntry(uint32_t imageId, bool isDir, const char* nameInZip,
                                         const char* sourcePath, LogBase& log, bool* notFound,
                                         bool* accessDenied) {
  auto e = std::make_unique<ZipEntryFile>(this, kZipFile, imageId);
  e->setFileName(nameInZip);
  e->sourcePath.setString(sourcePath);
  e->isDir = isDir;
  // Runs before the entry is appended, so a source that cannot be examined leaves the list
  // unchanged. It may also turn isDir on, which the method choice below depends on.
  if (!e->loadFileInfo(log, notFound, accessDenied)) return nullptr;
  e->written = true;
  if (zipx && !e->isDir) e->method = static_cast<uint8_t>(zipxMethod);
  ZipEntryFile* raw = e.get();
  return appendEntry(std::move(e)) ? raw : nullptr;
}

}  // namespace varnok
