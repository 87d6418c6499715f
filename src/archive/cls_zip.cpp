/*
 * Presents a ZIP archive as a public object over a shared model that holds the entries, the
 * settings and the archive images they read from. Opening maps an image and fills the model;
 * appending adds entries that are read when the archive is written; writing, extracting and
 * listing walk the model's entries. Images and entries carry an owner id, which lets one model
 * hold several archives. Public calls mostly take the document lock first and then open a log
 * context, and the private helpers count on that. Entries are handed out as objects that name the
 * model and an entry id.
 */
#include "archive/cls_zip.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "archive/cls_zip_entry.h"
#include "archive/sfx_config.h"
#include "archive/zip_extract.h"
#include "archive/zip_reader.h"
#include "archive/zip_system.h"
#include "archive/zip_writer.h"
#include "compress/varnok_deflate.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "fileio/file_list.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/log_util.h"
#include "fileio/memory_data.h"
#include "fileio/varnok_handle.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"
#include "fileio/path_text.h"
#include "fileio/tree_folders.h"
#include "text/cls_encode.h"
#include "text/content_coding.h"
#include "text/sys_time.h"
#include "xml/cls_xml.h"
#include "core/data_buffer.h"

namespace varnok {

namespace {

// Ids start at 1 and are drawn by each new ClsZip and by each AppendZip. The counter is atomic
// because objects may be created on several threads at once.
std::atomic<uint32_t> g_nextOwnerId{1};

// Opens a public method: the lock is taken first and the log context second, so on return the
// context closes while the lock is still held. It declares two locals and uses `this`, so it fits
// once per scope in a member function.
#define VN_FRAME(name)      \
  DocumentCall locks(this); \
  LogContextExitor ctx(this, name)

// Only A to Z are folded. Bytes of multi-byte UTF-8 characters pass unchanged, so the text stays
// valid, but accented letters keep their case. A null pointer gives an empty string.
std::string lowerAscii(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

void sbToX(const StringBuffer& sb, XString& out) {
  out.clear();
  out.setFromSbUtf8(sb);
}

}  // namespace

// The model is not made here: createNewCls attaches it, and the methods use m_zs without testing
// it, so objects should come from there.
ClsZip::ClsZip() : m_ownerId(g_nextOwnerId.fetch_add(1)) {
  m_classId = kClassId;
  m_fileName.setFromUtf8("unnamed.zip");
  m_appendFromDir.setString(".");
}

// m_zs is null when createNewCls deletes an object whose model could not be allocated. Otherwise
// the model is emptied first and then this object's reference is given back; the model is counted
// and may live on with other holders.
ClsZip::~ClsZip() {
  if (m_zs) {
    m_zs->clearZipSystem();
    m_zs->decRefCount();
  }
}

ClsZip* ClsZip::createNewCls() {
  ClsZip* z = new (std::nothrow) ClsZip();
  if (!z) return nullptr;
  z->m_zs = new (std::nothrow) ZipSystem();
  if (!z->m_zs) {
    delete z;
    return nullptr;
  }
  // This is the reference that the destructor gives back.
  z->m_zs->incRefCount();
  return z;
}

DocumentLock* ClsZip::documentLock() {
  return m_zs;
}

// Null passes straight through, so callers can wrap the result of a creation or a search without
// testing it first. The wrapper is made from the entry's id and its index, not from the pointer.
ClsZipEntry* ClsZip::wrapEntry(ZipEntryBase* e) {
  if (!e) return nullptr;
  // A new entry is the last one: the hint finds it without a search.
  int index = static_cast<int>(m_zs->entries.size()) - 1;
  m_zs->getEntryById(e->entryId(), index);
  return ClsZipEntry::forEntry(m_zs, e->entryId(), index);
}

// ---------------------------------------------------------------------------
// Opening

void ClsZip::clearZip() {
  // m_fileName and m_comment are left alone on purpose of use: WriteZip still needs the file name
  // after this call to open what it has just written.
  m_loc = zipfmt::EndRecordLocation();
  m_openedZipPath.clear();
  m_zs->clearZipSystem();
}

// The image must already be registered under m_ownerId and hold its bytes; WriteZip and
// openFromMemory both see to that before they call. The end record's place is left in m_loc.
bool ClsZip::openImage(LogBase& log) {
  MemoryData* img = m_zs->findMemoryData(m_ownerId);
  if (!img) {
    log.logError("No mapped zip (2)");
    return false;
  }
  DataBuffer comment;
  bool ok = zipOpenFromMemData(*m_zs, *img, m_ownerId, m_loc, comment, log);
  if (comment.getSize()) zipCommentToUtf8(comment.getData(), comment.getSize(), m_comment);
  return ok;
}

// With `additional` the present entries stay and the new archive's are added beside them;
// otherwise the model is emptied first. `target` chooses how the file is opened. m_openedZipPath
// is left empty here, and the callers set it once the open has succeeded.
bool ClsZip::openZip(const char* path, bool additional, LogBase& log, bool target) {
  LogContextExitor ctx(log, "openZip");
  log.logData("zipPath", path);
  log.logDataInt("oemCodePage", m_zs->oemCodePage);
  m_loc = zipfmt::EndRecordLocation();
  m_openedZipPath.clear();
  if (!additional) m_zs->clearZipSystem();
  m_fileName.setFromUtf8(path);
  MemoryData* img = nullptr;
  if (additional) {
    std::unique_ptr<MemoryData> fresh(MemoryData::createNewObject());
    img = fresh.get();
    // The model takes ownership, while `img` goes on pointing at the same object. If the
    // allocation failed, nothing is added and the null test below ends the call.
    if (img) m_zs->addMemoryData(std::move(fresh), m_ownerId);
  } else {
    img = m_zs->newMemoryData(m_ownerId);
  }
  if (!img) {
    log.logError("No mapped zip (4)");
    return false;
  }
  if (!(target ? img->setDataFromTarget(path, &log) : img->setDataFromFile(path, &log)))
    return false;
  DataBuffer comment;
  bool ok = zipOpenFromMemData(*m_zs, *img, m_ownerId, m_loc, comment, log);
  if (comment.getSize()) zipCommentToUtf8(comment.getData(), comment.getSize(), m_comment);
  if (ok && m_zs->encryption) {
    log.logDataInt("encryption", m_zs->encryption);
    log.logDataInt("keyLength", m_zs->aesKeyLength);
  }
  return ok;
}

bool ClsZip::OpenZip(XString& path) {
  VN_FRAME("OpenZip");
  if (path.getUtf8Sb().endsWith(".gz"))
    m_log.logError(
        "Warning: The .gz file extension indicates a GZip file format.  This is not the same "
        "format as a .zip archive.  Gzip compressed files should be decompressed using "
        "Varnok.Gzip (or VnGzip)");
  bool ok = openZip(path.getUtf8(), false, m_log);
  if (ok) m_openedZipPath.copyFromX(path);
  logSuccessFailure(ok);
  return ok;
}

// Reads the archive through setDataFromTarget, the way an update will reach it, and records the
// path, so that a later write to the same name knows it is replacing its own source.
bool ClsZip::openZipToUpdate(XString& path, LogBase& log) {
  DocumentCall locks(this);
  bool ok = openZip(path.getUtf8(), false, log, true);
  if (ok) m_openedZipPath.copyFromX(path);
  return ok;
}

bool ClsZip::openFromMemory(const unsigned char* bytes, uint32_t n, LogBase& log) {
  if (n == 0) {
    log.logError("Data length must be > 0");
    return false;
  }
  log.logDataInt("oemCodePage", m_zs->oemCodePage);
  // The bytes are copied before clearZip runs. A failed allocation therefore leaves the current
  // archive as it was, and input that lies inside the current image can still be read.
  unsigned char* copy = static_cast<unsigned char*>(allocBytes(n));
  if (!copy) {
    log.logError("Failed to copy zip in-memory zip image.");
    log.logDataUint32("numBytes", n);
    return false;
  }
  std::memcpy(copy, bytes, n);
  clearZip();
  MemoryData* img = m_zs->newMemoryData(m_ownerId);
  if (!img) {
    // Until the image has it, the copy belongs to this function and must be freed here.
    freeBytes(copy);
    return false;
  }
  // The image is marked as owner of the copy before it receives it.
  img->ownsMemory = true;
  img->setMemory(copy, n);
  return openImage(log);
}

bool ClsZip::OpenFromMemory(DataBuffer& data) {
  VN_FRAME("OpenFromMemory");
  bool ok = openFromMemory(data.getData(), data.getSize(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::OpenFromByteData(DataBuffer& data) {
  VN_FRAME("OpenFromByteData");
  bool ok = openFromMemory(data.getData(), data.getSize(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// The locks of both objects are taken before the document lock, the same order as in the other
// methods with an object argument. A null argument gives false.
bool ClsZip::OpenBd(ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("OpenBd");
  bool ok = false;
  if (bd) {
    ok = openFromMemory(bd->data.getData(), bd->data.getSize(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

// Nothing is written to disk: the entries are dropped and the name is kept for a later write.
bool ClsZip::NewZip(XString& path) {
  DocumentCall locks(this);
  clearZip();
  m_fileName.copyFromX(path);
  return true;
}

void ClsZip::CloseZip() {
  DocumentCall locks(this);
  clearZip();
}

// The file is opened in a temporary object, so the archive held here is not disturbed. The first
// valid entry that is neither a null entry nor a folder decides the answer; an archive that cannot
// be opened, or has no such entry, gives false.
bool ClsZip::IsPasswordProtected(XString& path) {
  VN_FRAME("IsPasswordProtected");
  // The temporary object is reference counted, so the deleter gives back a reference instead of
  // calling delete.
  std::unique_ptr<ClsZip, void (*)(ClsZip*)> tmp(createNewCls(),
                                                 [](ClsZip* z) { if (z) z->decRefCount(); });
  if (!tmp) return false;
  bool answer = false;
  if (tmp->openZip(path.getUtf8(), false, m_log)) {
    for (auto& e : tmp->m_zs->entries) {
      if (!e->isValid() || e->kind() == kZipNull || e->isDirectory()) continue;
      answer = e->isPasswordProtected();
      break;
    }
  }
  m_log.logDataBool("passwordProtected", answer);
  return answer;
}

// Only entries read from an archive are tested, and the first encrypted one settles the result.
// With nothing to test the answer is true.
bool ClsZip::VerifyPassword() {
  VN_FRAME("VerifyPassword");
  m_log.logDataInt("NumEntries", static_cast<int>(m_zs->getNumEntries()));
  for (auto& e : m_zs->entries) {
    if (e->kind() != kZipMapped) continue;
    bool notEncrypted = true;
    bool ok = zipVerifyPassword(static_cast<ZipEntryMapped&>(*e), notEncrypted, m_log);
    // An entry whose local header was loaded and shows no encryption says nothing about the
    // password, so the search goes on. If the header was not loaded, the failure is reported here.
    if (notEncrypted && !ok && static_cast<ZipEntryMapped&>(*e).info.localLoaded) continue;
    m_log.logInfo(ok ? "Password is valid" : "Password is NOT valid.");
    return ok;
  }
  return true;
}

// One password serves both directions; the DecryptPassword and EncryptPassword properties set them
// apart.
void ClsZip::SetPassword(XString& password) {
  DocumentCall locks(this);
  m_zs->decryptPassword.setString(password.getUtf8());
  m_zs->encryptPassword.setString(password.getUtf8());
}

// ---------------------------------------------------------------------------
// Properties

#define ZS_BOOL(Name, field)                  \
  bool ClsZip::get_##Name() {                 \
    DocumentCall locks(this);                 \
    return m_zs->field;                       \
  }                                           \
  void ClsZip::put_##Name(bool v) {           \
    DocumentCall locks(this);                 \
    m_zs->field = v;                          \
  }
// Each line makes a getter and setter pair, under the document lock, for a field of the model.
ZS_BOOL(CaseSensitive, caseSensitive)
ZS_BOOL(ClearArchiveAttribute, clearArchiveAttribute)
ZS_BOOL(ClearReadOnlyAttr, clearReadOnlyAttr)
ZS_BOOL(DiscardPaths, discardPaths)
ZS_BOOL(IgnoreAccessDenied, ignoreAccessDenied)
ZS_BOOL(OverwriteExisting, overwriteExisting)
ZS_BOOL(TextFlag, textFlag)
ZS_BOOL(Zipx, zipx)
#undef ZS_BOOL

#define ZS_TEXT(Name, field)                  \
  void ClsZip::get_##Name(XString& out) {     \
    DocumentCall locks(this);                 \
    sbToX(m_zs->field, out);                  \
  }                                           \
  void ClsZip::put_##Name(XString& v) {       \
    DocumentCall locks(this);                 \
    m_zs->field.setString(v.getUtf8());       \
  }
ZS_TEXT(DecryptPassword, decryptPassword)
ZS_TEXT(EncryptPassword, encryptPassword)
ZS_TEXT(PathPrefix, pathPrefix)
ZS_TEXT(PwdProtCharset, pwdCharset)
ZS_TEXT(TempDir, tempDir)
#undef ZS_TEXT

void ClsZip::get_AppendFromDir(XString& out) {
  DocumentCall locks(this);
  sbToX(m_appendFromDir, out);
}
void ClsZip::put_AppendFromDir(XString& v) {
  DocumentCall locks(this);
  m_appendFromDir.setString(v.getUtf8());
}
void ClsZip::get_Comment(XString& out) {
  DocumentCall locks(this);
  sbToX(m_comment, out);
}
void ClsZip::put_Comment(XString& v) {
  DocumentCall locks(this);
  m_comment.setString(v.getUtf8());
}
// The value 5 is how the model records PasswordProtect. It is reported as 0 here, and
// get_PasswordProtect shows it instead.
int ClsZip::get_Encryption() {
  DocumentCall locks(this);
  return m_zs->encryption == 5 ? 0 : m_zs->encryption;
}
// A comment that begins with this marker is dropped whenever the setting is written, also when the
// value does not change. The SFX configuration receives only whether encryption is on.
void ClsZip::put_Encryption(int v) {
  DocumentCall locks(this);
  m_zs->encryption = v;
  if (m_comment.beginsWith(";*.AZ-\r\n-#_#;")) m_comment.clear();
  sfxConfig().setBool("Encryption", v != 0);
}
int ClsZip::get_EncryptKeyLength() {
  DocumentCall locks(this);
  return m_zs->aesKeyLength;
}
void ClsZip::put_EncryptKeyLength(int v) {
  DocumentCall locks(this);
  m_zs->aesKeyLength = v;
  sfxConfig().setInt("KeyLength", v);
}
// Folders are left out of this count, as are entries that are not valid.
int ClsZip::get_FileCount() {
  DocumentCall locks(this);
  int n = 0;
  for (auto& e : m_zs->entries)
    if (e->isValid() && !e->isDirectory()) ++n;
  return n;
}
void ClsZip::get_FileName(XString& out) {
  DocumentCall locks(this);
  out.copyFromX(m_fileName);
}
void ClsZip::put_FileName(XString& v) {
  DocumentCall locks(this);
  m_fileName.copyFromX(v);
}
int ClsZip::get_NumEntries() {
  DocumentCall locks(this);
  return static_cast<int>(m_zs->getNumEntries());
}
int ClsZip::get_OemCodePage() {
  DocumentCall locks(this);
  return m_zs->oemCodePage;
}
void ClsZip::put_OemCodePage(int v) {
  DocumentCall locks(this);
  m_zs->oemCodePage = v;
}
bool ClsZip::get_PasswordProtect() {
  DocumentCall locks(this);
  return m_zs->encryption == 5;
}
// Switching on replaces whatever encryption was set. Switching off clears only the value 5, so an
// AES setting of 4 survives put_PasswordProtect(false).
void ClsZip::put_PasswordProtect(bool v) {
  DocumentCall locks(this);
  if (v)
    m_zs->encryption = 5;
  else if (m_zs->encryption == 5)
    m_zs->encryption = 0;
}
void ClsZip::get_ZipxDefaultAlg(XString& out) {
  DocumentCall locks(this);
  sbToX(m_zs->zipxAlgName, out);
}
// The name is stored lowered and trimmed, so " LZMA " reads back as "lzma" and selects method 14.
// A name outside the table is stored too, but zipxMethod keeps its earlier value.
void ClsZip::put_ZipxDefaultAlg(XString& v) {
  DocumentCall locks(this);
  StringBuffer& n = m_zs->zipxAlgName;
  n.setString(v.getUtf8());
  n.toLowerCase();
  n.trimWhitespace();
  static const std::map<std::string, int> ids = {
      {"deflate", 8}, {"deflate64", 8}, {"ppmd", 98}, {"lzma", 14}, {"bzip2", 12}};
  auto it = ids.find(n.getString());
  if (it != ids.end()) m_zs->zipxMethod = it->second;
}

// ---------------------------------------------------------------------------
// Adding

ZipEntryBase* ClsZip::appendDataEntry(const char* name, const void* bytes, uint32_t n,
                                      LogBase& log) {
  // This is the shared way in for text and byte entries: a null or empty name is refused before
  // the model is touched. The pointer returned belongs to the model, and callers pass it to
  // wrapEntry.
  if (!name || !*name) {
    log.logError("No filename was provided");
    return nullptr;
  }
  return m_zs->createDataEntry(m_ownerId, name, bytes, n, true);
}

ClsZipEntry* ClsZip::AppendString(XString& name, XString& text) {
  VN_FRAME("AppendString");
  return wrapEntry(appendDataEntry(name.getUtf8(), text.getUtf8(), text.getSizeUtf8(), m_log));
}

ClsZipEntry* ClsZip::AppendString2(XString& name, XString& text, XString& charset) {
  VN_FRAME("AppendString2");
  DataBuffer bytes;
  std::string cs = lowerAscii(charset.getUtf8());
  // The name iso-8859-1 is converted as windows-1252, which also has characters from 0x80 to 0x9F:
  // the euro sign becomes the byte 0x80, where strict iso-8859-1 has no place for it.
  text.getConvertedDefaultUtf8(cs == "iso-8859-1" ? "windows-1252" : cs.c_str(), bytes);
  return wrapEntry(appendDataEntry(name.getUtf8(), bytes.getData(), bytes.getSize(), m_log));
}

ClsZipEntry* ClsZip::AppendData(XString& name, DataBuffer& data) {
  VN_FRAME("AppendData");
  return wrapEntry(appendDataEntry(name.getUtf8(), data.getData(), data.getSize(), m_log));
}

ClsZipEntry* ClsZip::AppendBd(XString& name, ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("AppendBd");
  if (!bd) return nullptr;
  return wrapEntry(appendDataEntry(name.getUtf8(), bd->data.getData(), bd->data.getSize(), m_log));
}

// Decoding comes before the entry is made, so bad input leaves the archive without a stray entry.
ClsZipEntry* ClsZip::AppendDataEncoded(XString& name, XString& encoding, XString& data) {
  VN_FRAME("AppendDataEncoded");
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  DataBuffer bytes;
  if (!enc.decodeBinary(data, bytes, false, m_log)) {
    m_log.logData("filename", name.getUtf8());
    m_log.logData("encoding", encoding.getUtf8());
    m_log.logError("Failed to decode input data.");
    return nullptr;
  }
  return wrapEntry(appendDataEntry(name.getUtf8(), bytes.getData(), bytes.getSize(), m_log));
}

// The input is already deflated. It is inflated here and held as plain data, so the entry is
// compressed again with the archive's settings when it is written.
ClsZipEntry* ClsZip::appendCompressedEntry(const char* name, const DataBuffer& deflated) {
  if (!name || !*name) {
    m_log.logError("No filename was provided.");
    return nullptr;
  }
  DataBuffer inflated;
  // Whatever the inflater produced is kept, also after a failure.
  VarnokDeflate::inflateDbPM(false, deflated, inflated, false, nullptr, m_log);
  // The entry is made without data and receives the inflated bytes in the next step, once it is
  // known to exist.
  ZipEntryData* e = m_zs->createDataEntry(m_ownerId, name, nullptr, 0, false);
  if (e) e->data.takeData(inflated);
  return wrapEntry(e);
}

ClsZipEntry* ClsZip::AppendCompressed(XString& name, DataBuffer& data) {
  VN_FRAME("AppendCompressed");
  ClsZipEntry* r = appendCompressedEntry(name.getUtf8(), data);
  logSuccessFailure(r != nullptr);
  return r;
}

// The base64 text must hold deflated bytes, not the plain content, since it ends in
// appendCompressedEntry. Input that decodes to nothing is refused before an entry is made.
ClsZipEntry* ClsZip::AppendBase64(XString& name, XString& data) {
  VN_FRAME("AppendBase64");
  if (name.isEmpty()) {
    m_log.logError("No filename was provided");
    logSuccessFailure(false);
    return nullptr;
  }
  if (data.isEmpty()) {
    m_log.logError("Base64 data is invalid");
    logSuccessFailure(false);
    return nullptr;
  }
  DataBuffer bytes;
  decodeBase64(data.getUtf8(), data.getSizeUtf8(), bytes);
  if (bytes.getSize() == 0) {
    m_log.logError("Base64 data size is 0");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsZipEntry* r = appendCompressedEntry(name.getUtf8(), bytes);
  logSuccessFailure(r != nullptr);
  return r;
}

// As with AppendBase64, the decoded bytes are taken as deflated data.
ClsZipEntry* ClsZip::AppendHex(XString& name, XString& data) {
  VN_FRAME("AppendHex");
  if (name.isEmpty()) {
    m_log.logError("No filename was provided");
    logSuccessFailure(false);
    return nullptr;
  }
  DataBuffer bytes;
  hexDecodeAppend(data.getUtf8(), data.getSizeUtf8(), bytes);
  ClsZipEntry* r = appendCompressedEntry(name.getUtf8(), bytes);
  logSuccessFailure(r != nullptr);
  return r;
}

ClsZipEntry* ClsZip::AppendNew(XString& name) {
  VN_FRAME("AppendNew");
  return wrapEntry(m_zs->createDataEntry(m_ownerId, name.getUtf8(), nullptr, 0, true));
}

ClsZipEntry* ClsZip::AppendNewDir(XString& name) {
  VN_FRAME("AppendNewDir");
  return wrapEntry(m_zs->createDirEntry(m_ownerId, name.getUtf8()));
}

ClsZipEntry* ClsZip::InsertNew(XString& name, int /*beforeIndex*/) {
  VN_FRAME("InsertNew");
  if (name.isEmpty()) {
    m_log.logError("empty filename");
    return nullptr;
  }
  return wrapEntry(m_zs->createDataEntry(m_ownerId, name.getUtf8(), nullptr, 0, true));
}

// Patterns are matched against the whole relative path, without regard to case, after backslashes
// are turned into slashes; SetExclusions does the same to the patterns, so the two sides agree.
bool ClsZip::isExcluded(const char* relPath) {
  std::string p = relPath ? relPath : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  for (const auto& pat : m_exclusions)
    if (wildcardMatch(p.c_str(), pat.c_str(), false)) return true;
  return false;
}

namespace {

// Leading blanks are passed over. "/x", "\x" and "C:x" all count as absolute. Testing p[0] before
// p[1] keeps the look at the second character from running past the end of an empty string.
bool isAbsolutePattern(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p[0] == '/' || p[0] == '\\' || (p[0] && p[1] == ':');
}

// Exactly one slash is put between the parts unless the first already ends in one: "a" and "a/"
// both give "a/b". An empty side adds no slash, so a name never gains a leading one here.
std::string joinZipPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

// For "a/b/c.txt" this gives "a/b", and lastPart gives "c.txt". A name without a slash has an
// empty parent and is its own last part.
std::string parentOf(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string() : p.substr(0, s);
}

std::string lastPart(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string withSlashes(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

// Turns a full path into one that can stand in an archive: "C:/data/x" becomes "data/x", and each
// leading slash is removed, not just the first.
std::string stripRoot(std::string p) {
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);
  while (!p.empty() && p[0] == '/') p.erase(0, 1);
  return p;
}

// An absolute pattern, or any pattern without AppendFromDir, is taken
// against the current directory; others are joined to AppendFromDir. `full`
// is folded as text (the entries' names come from it); `walk` is the path
// as the kernel reads it, where the files are found (".." after a link goes
// up from where the link leads).
void fullPathFor(const StringBuffer& appendFromDir, const std::string& pat, XString& full,
                 XString& walk) {
  XString joined;
  if (isAbsolutePattern(pat.c_str()) || appendFromDir.length() == 0) {
    joined.setFromUtf8(pat.c_str());
  } else {
    XString base, rel;
    base.setFromSbUtf8(appendFromDir);
    rel.setFromUtf8(pat.c_str());
    FileSys::combinePaths(base, rel, joined);
  }
  FileSys::getFullPath(joined, full);
  FileSys::getPathFromCurrentDir(joined, walk);
}

}  // namespace

// Three kinds of input are told apart: a folder named without a star, whose whole content is
// walked; a single existing file, passed to AppendOneFileOrDir; and a wildcard, whose parent
// folder is walked with the last part as pattern. The in-archive folder is settled before the
// walk, and each file's relative path is then joined to it.
bool ClsZip::appendFileEx(XString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                          bool includeHidden, bool includeSystem, int& numAdded) {
  LogContextExitor ctx(m_log, "appendFileEx");
  numAdded = 0;
  std::string pat = withSlashes(pattern.getUtf8());
  bool absolute = isAbsolutePattern(pat.c_str());
  XString full, walk;
  fullPathFor(m_appendFromDir, pat, full, walk);
  std::string fullPath = withSlashes(full.getUtf8());
  const std::string walkPath = withSlashes(walk.getUtf8());
  std::string prefix = withSlashes(m_zs->pathPrefix.getString());
  bool discard = m_zs->discardPaths;
  std::string baseDir, namePart, inZipBase;
  bool failed = false;
  if (pat.find('*') == std::string::npos && FileSys::isDirectory(walk, &failed, nullptr)) {
    baseDir = walkPath;
    namePart = "*";
    // For the folder "/data/docs" the names start below it, so a file is stored as "a.txt" under
    // the prefix. With saveExtraPath it becomes "data/docs/a.txt", unless paths are discarded.
    inZipBase = !saveExtraPath ? prefix : (discard ? std::string() : stripRoot(fullPath));
  } else {
    if (pat.find('*') == std::string::npos) {
      if (!FileSys::fileExistsUtf8(walk.getUtf8(), nullptr)) {
        m_log.logError("File or directory not found.");
        return false;
      }
      XString p2;
      p2.setFromUtf8(pat.c_str());
      // The assignment yields 1, so the expression is true exactly when the append worked, and
      // numAdded stays 0 after a failure.
      return AppendOneFileOrDir(p2, saveExtraPath) && (numAdded = 1);
    }
    baseDir = parentOf(walkPath);
    namePart = lastPart(pat);
    if (absolute) {
      inZipBase = !saveExtraPath ? prefix : (discard ? std::string() : parentOf(stripRoot(fullPath)));
    } else if (!prefix.empty()) {
      inZipBase = parentOf(discard ? stripRoot(prefix) : joinZipPath(stripRoot(prefix), pat));
    } else {
      inZipBase = discard ? std::string() : parentOf(pat);
    }
  }
  m_log.logData("BaseDir", baseDir.c_str());
  m_log.logData("InzipBase", inZipBase.c_str());
  _vnFileList2 walker;
  XString bd;
  bd.setFromUtf8(baseDir.c_str());
  walker.setBaseDir(bd);
  // The walker reads "*" as "no extension"; "*.*" is its every-name pattern.
  walker.pattern.setFromUtf8(namePart == "*" ? "*.*" : namePart.c_str());
  walker.setRecurse(recurse);
  walker.setArchiveOnly(archiveOnly);
  walker.setIncludeHidden(includeHidden);
  walker.setIncludeSystem(includeSystem);
  // Files of the pattern; the recursion adds the sub-directories it enters.
  walker.setWantDirectories(false);
  walker.ignoreAccessDenied = m_zs->ignoreAccessDenied;
  FileMatchingSpec spec;
  if (!walker.addFiles(spec, nullptr, nullptr, m_log)) {
    m_log.logError("Failed to add files.");
    return false;
  }
  for (walker.first(); walker.hasCurrent(); walker.next()) {
    XString rel, fp;
    walker.getRelativePath(rel);
    walker.getFullPath(fp);
    std::string relPath = withSlashes(rel.getUtf8());
    bool isDir = walker.isDirectory();
    // Without paths a folder entry would have no meaning, so only files are added.
    if (discard && isDir) continue;
    bool inExcludedDir = false;
    for (const auto& d : m_excludedDirs) {
      // Slashes around both sides make the comparison cover whole path parts: the excluded name
      // "obj" is found in "/src/obj/a.o/" but not in "/src/objects/a.o/". Case does not matter.
      std::string lower = "/" + lowerAscii(relPath.c_str()) + "/";
      if (lower.find("/" + lowerAscii(d.c_str()) + "/") != std::string::npos) inExcludedDir = true;
    }
    if (inExcludedDir || isExcluded(relPath.c_str())) continue;
    // Exclusions were tested on the relative path; the stored name is built only now, with the
    // in-archive folder in front.
    std::string inZip =
        pathtext::storedEntryName(joinZipPath(inZipBase, discard ? lastPart(relPath) : relPath));
    bool nf = false, ad = false;
    ZipEntryFile* e = m_zs->createFileEntry(m_ownerId, isDir, inZip.c_str(), fp.getUtf8(), m_log,
                                            &nf, &ad);
    // The call ends at the first entry that cannot be made. Those added before it stay in the
    // model.
    if (!e) {
      m_log.logError("Failed to create the zip file entry.");
      m_log.logData("entryPath", inZip.c_str());
      return false;
    }
    ++numAdded;
  }
  m_log.logDataInt("numAdded", numAdded);
  return true;
}

// Hidden and system files are included, the archive attribute is not asked for, and no extra path
// is saved.
bool ClsZip::AppendFiles(XString& pattern, bool recurse) {
  return AppendFilesEx(pattern, recurse, false, false, true, true);
}

bool ClsZip::AppendFilesEx(XString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                           bool includeHidden, bool includeSystem) {
  VN_FRAME("AppendFilesEx");
  int n = 0;
  bool ok = appendFileEx(pattern, recurse, saveExtraPath, archiveOnly, includeHidden,
                         includeSystem, n);
  logSuccessFailure(ok);
  return ok;
}

// A pattern that fails does not stop the rest: the others are still added and the result is false.
// An empty list succeeds with nothing added.
bool ClsZip::AppendMultiple(ClsStringArray* patterns, bool recurse) {
  CritSecPairExitor argLock(this, patterns);
  VN_FRAME("AppendMultiple");
  if (!patterns) return false;
  bool ok = true;
  int total = 0;
  for (int i = 0; i < patterns->get_Count(); ++i) {
    XString p;
    patterns->GetString(i, p);
    int n = 0;
    if (appendFileEx(p, recurse, false, false, true, true, n))
      total += n;
    else
      ok = false;
  }
  m_log.logDataInt("totalNumFilesAdded", total);
  return ok;
}

// A folder gives one entry for itself; what it contains is not walked. The file is looked for
// along `walk`, while the entry's name is taken from `full`, so "." is stored under the current
// folder's real name.
bool ClsZip::AppendOneFileOrDir(XString& path, bool saveExtraPath) {
  VN_FRAME("AppendOneFileOrDir");
  std::string p = withSlashes(path.getUtf8());
  XString full, walk;
  fullPathFor(m_appendFromDir, p, full, walk);
  bool failed = false;
  bool isDir = FileSys::isDirectory(walk, &failed, nullptr);
  if (!isDir && !FileSys::fileExistsUtf8(walk.getUtf8(), nullptr)) {
    XString cwd;
    FileSys::getCurrentDir(cwd);
    m_log.logData("currentWorkingDirectory", cwd.getUtf8());
    m_log.logError("File or directory not found.");
    logSuccessFailure(false);
    return false;
  }
  std::string prefix = withSlashes(m_zs->pathPrefix.getString());
  std::string fullPath = withSlashes(full.getUtf8());
  std::string base;
  // "src/a.c" is stored as "a.c" below the prefix. With saveExtraPath it stays "src/a.c", without
  // the prefix; if paths are discarded as well, the base stays empty.
  if (!saveExtraPath)
    base = prefix;
  else if (!m_zs->discardPaths)
    base = isAbsolutePattern(p.c_str()) ? parentOf(stripRoot(fullPath)) : parentOf(p);
  std::string name = pathtext::storedEntryName(joinZipPath(base, lastPart(fullPath)));
  bool ok;
  if (isDir) {
    m_log.logInfo("Appending directory...");
    // The closing slash is how a ZIP archive marks an entry as a folder.
    ok = m_zs->createDirEntry(m_ownerId, (name + "/").c_str()) != nullptr;
  } else {
    bool nf = false, ad = false;
    ok = m_zs->createFileEntry(m_ownerId, false, name.c_str(), walk.getUtf8(), m_log, &nf, &ad) !=
         nullptr;
  }
  logSuccessFailure(ok);
  return ok;
}

// openZip overwrites the name, the comment, the end-record place and the opened path. These
// describe the archive being built, so they are saved first and put back after the open, also when
// it fails. The owner id goes back as well, so later entries count as this object's own.
bool ClsZip::AppendZip(XString& path) {
  VN_FRAME("AppendZip");
  m_log.logData("zipPath", path.getUtf8());
  XString keepName;
  keepName.copyFromX(m_fileName);
  StringBuffer keepComment;
  keepComment.appendSb(m_comment);
  zipfmt::EndRecordLocation keepLoc = m_loc;
  XString keepOpened;
  keepOpened.copyFromX(m_openedZipPath);
  // The other archive's image gets an owner id of its own inside this model.
  uint32_t saved = m_ownerId;
  m_ownerId = g_nextOwnerId.fetch_add(1);
  bool ok = openZip(path.getUtf8(), true, m_log);
  m_ownerId = saved;
  m_fileName.copyFromX(keepName);
  m_comment.clear();
  m_comment.appendSb(keepComment);
  m_loc = keepLoc;
  m_openedZipPath.copyFromX(keepOpened);
  if (!ok) m_log.logError("Failed to open zip.");
  return ok;
}

// The level is held within 0 to 9, so 12 becomes 9 and -3 becomes 0. It is kept for the model and
// given to the entries already there; level 0 also switches them to method 0, stored without
// compression.
void ClsZip::SetCompressionLevel(int level) {
  VN_FRAME("SetCompressionLevel");
  m_log.logDataInt("level", level);
  level = level < 0 ? 0 : level > 9 ? 9 : level;
  m_zs->compressionLevel = level;
  for (auto& e : m_zs->entries) {
    e->setCompressionLevel(level);
    if (level == 0) e->setCompressionMethod(0);
  }
}

void ClsZip::AddNoCompressExtension(XString& ext) {
  m_zs->addNoCompressExt(ext.getUtf8());
}
void ClsZip::RemoveNoCompressExtension(XString& ext) {
  m_zs->removeNoCompressExt(ext.getUtf8());
}
bool ClsZip::IsNoCompressExtension(XString& ext) {
  return m_zs->isNoCompressExt(ext.getUtf8());
}

// The new list replaces the old one, and a null argument leaves no exclusions at all.
void ClsZip::SetExclusions(ClsStringArray* patterns) {
  CritSecPairExitor argLock(this, patterns);
  VN_FRAME("SetExclusions");
  m_exclusions.clear();
  if (!patterns) return;
  for (int i = 0; i < patterns->get_Count(); ++i) {
    XString p;
    patterns->GetString(i, p);
    m_exclusions.push_back(withSlashes(p.getUtf8()));
    m_log.logData("exclusion", m_exclusions.back().c_str());
  }
}

// The caller gets a new array: changing it does not change the exclusions in force.
ClsStringArray* ClsZip::GetExclusions() {
  VN_FRAME("GetExclusions");
  m_log.logDataInt("numExclusions", static_cast<int>(m_exclusions.size()));
  ClsStringArray* a = ClsStringArray::createNewCls();
  if (!a) return nullptr;
  for (const auto& p : m_exclusions) a->appendUtf8(p.c_str());
  return a;
}

// Only the last part of the path is kept, so "src/obj" excludes every folder named "obj", wherever
// the walk meets it.
void ClsZip::ExcludeDir(XString& name) {
  DocumentCall locks(this);
  StringBuffer sb;
  sb.setString(name.getUtf8());
  sb.trimWhitespace();
  m_excludedDirs.push_back(lastPart(withSlashes(sb.getString())));
}

// ---------------------------------------------------------------------------
// Writing

bool ClsZip::checkEncryptionSettings(LogBase& log) {
  // Run before any byte is written. Besides judging the settings it may change them: with no
  // encrypt password, the decrypt password is copied into its place and used from then on.
  int enc = m_zs->encryption;
  if (enc >= 1 && enc <= 3) {
    // These settings only mark entries: the data would go out in the clear
    // while the archive claims encryption.
    log.logError(
        "Encryption settings 1, 2 and 3 apply no cipher; use 4 (WinZip AES) or set "
        "PasswordProtect.");
    return false;
  }
  if (enc == 0 || m_zs->encryptPassword.length()) return true;
  if (m_zs->decryptPassword.length() == 0) {
    log.logError("Cannot create encrypted zip without a password.");
    return false;
  }
  log.logInfo("No encrypt password, using decrypt password for encryption.");
  m_zs->encryptPassword.setString(m_zs->decryptPassword.getString());
  return true;
}

// Entries and their directory go out first, and the end records follow, built from the totals that
// zipWriteEntries leaves in `stats`. Both calls must get the same options. With centralDirOnly the
// end records are left to the caller.
bool ClsZip::writeZipToOutput(_vnOutput& out, int64_t base, bool centralDirOnly, LogBase& log) {
  log.logDataInt("oemCodePage", m_zs->oemCodePage);
  log.logDataInt("encryption", m_zs->encryption == 5 ? 0 : m_zs->encryption);
  if (!checkEncryptionSettings(log)) return false;
  ZipWriteOptions opt;
  opt.forceZip64 = m_forceZip64;
  opt.base = base;
  ZipWriteStats stats;
  if (!zipWriteEntries(*m_zs, out, opt, stats, nullptr, log)) return false;
  if (centralDirOnly) return true;
  DataBuffer comment;
  // The stored comment is in the ANSI code page. A comment that converts to nothing is logged, and
  // the archive is still written, with an empty comment.
  if (m_comment.length()) {
    XString c;
    c.setFromSbUtf8(m_comment);
    comment.append(c.getAnsi(), c.getSizeAnsi());
    if (comment.getSize() == 0) {
      log.logError("Zip comment has non-ANSI characters that will be lost.");
    }
  }
  if (!zipWriteEndRecords(out, opt, stats, comment, log)) return false;
  // The new archive is protected with the encrypt password, so reading it back, as WriteZip does
  // next, needs the same one for decryption.
  m_zs->decryptPassword.setString(m_zs->encryptPassword.getString());
  return true;
}

// The archive is built in a buffer of its own because positions inside it count from 0, while
// `out` may already hold other bytes.
bool ClsZip::writeZipToDb(DataBuffer& out, LogBase& log) {
  log.logData("targetZipPath", m_fileName.getUtf8());
  LogContextExitor ctx(log, "writeZipToOutput");
  DataBuffer archive;
  OutputDataBuffer sink(archive);
  bool ok = writeZipToOutput(sink, 0, false, log);
  // An entry stored after its compressed form grew leaves bytes past the end.
  int64_t end = sink._getPosition();
  // The position marks the true end: with 1000 bytes in the buffer and the position at 940, the
  // last 60 are cut off.
  if (end >= 0 && static_cast<uint64_t>(end) < archive.getSize())
    archive.setSize(static_cast<uint32_t>(end));
  out.appendDb(archive);
  return ok;
}

// The archive is written beside its target and replaces it only when
// complete, also when the target is the archive being read.
bool ClsZip::writeZipToFile(LogBase& log) {
  log.logData("targetZipPath", m_fileName.getUtf8());
  // True when the target name equals the path this archive was opened from and that file still
  // exists. Its image must then be let go before the file can be replaced.
  const bool overSource = !m_openedZipPath.isEmpty() && m_openedZipPath.equalsX(m_fileName) &&
                          FileSys::fileExistsUtf8(m_fileName.getUtf8(), nullptr);
  if (overSource) log.logInfo("File already exists at target zip path.");
  // Moving the held look out of the member makes it serve one write only; a later write starts
  // without it unless holdWriteStart is called again.
  const std::shared_ptr<const TargetStart> start = std::move(m_writeStart);
  std::unique_ptr<OutputFile> f(OutputFile::createNewFile(
      m_fileName.getUtf8(), &log, BesideTarget::Mode::kReplace, nullptr, start.get()));
  if (!f) {
    log.logError("Failed to create output file.");
    return false;
  }
  bool ok;
  if (f->writesInPlace()) {
    // A FIFO or device cannot be seeked back over to finish the headers:
    // the archive is made in memory and written out whole.
    DataBuffer archive;
    ok = writeZipToDb(archive, log);
    _vnIoParams io(nullptr);
    ok = ok && f->writeDb(archive, io, &log);
  } else {
    {
      LogContextExitor ctx(log, "writeZipToOutput");
      ok = writeZipToOutput(*f, 0, false, log);
    }
    // As in writeZipToDb, bytes beyond the final position are left over and must not stay in the
    // file.
    if (ok) f->truncateAt(f->_getPosition(), &log);
  }
  // The source is read no more: it is let go before it is replaced.
  if (ok && overSource) clearZip();
  // Called after a failed write too, with ok false, so the output file learns that its content
  // must not take the target's name.
  if (!f->commitOutputFile(ok, &log)) {
    if (ok) log.logError("Unable to replace the existing zip with the new zip.");
    return false;
  }
  return true;
}

// Records how the target looks now, for the next writeZipToFile to use, however much later that
// write begins.
void ClsZip::holdWriteStart() {
  holdWriteStart(OutputFile::lookAtStart(m_fileName.getUtf8()));
}

void ClsZip::holdWriteStart(TargetStart start) {
  m_writeStart = std::make_shared<const TargetStart>(std::move(start));
}

namespace {
// Sets the flag from the log's option for one write and clears it on every way out, early returns
// included. It holds a reference, so the flag must outlive the scope.
struct ForceZip64Scope {
  ForceZip64Scope(bool& flag, LogBase& log) : m_flag(flag) {
    m_flag = log.hasUncommonOption("ForceZip64");
  }
  ~ForceZip64Scope() { m_flag = false; }
  bool& m_flag;
};
}  // namespace

// After a successful write the model is cleared and filled again from the new file, so the entries
// now read from there. The opened path is recorded last, which lets the next WriteZip see that it
// overwrites its own source.
bool ClsZip::WriteZip() {
  VN_FRAME("WriteZip");
  ForceZip64Scope force(m_forceZip64, m_log);
  bool ok = writeZipToFile(m_log);
  if (ok) {
    clearZip();
    MemoryData* img = m_zs->newMemoryData(m_ownerId);
    ok = img && img->setDataFromFile(m_fileName.getUtf8(), &m_log) && openImage(m_log);
    if (!img) m_log.logError("No mapped zip (5)");
    if (ok) m_openedZipPath.copyFromX(m_fileName);
  }
  logSuccessFailure(ok);
  return ok;
}

// Differs from WriteZip in what follows success: the model is emptied and the new file is not
// opened again.
bool ClsZip::WriteZipAndClose() {
  VN_FRAME("WriteZipAndClose");
  ForceZip64Scope force(m_forceZip64, m_log);
  bool ok = writeZipToFile(m_log);
  if (ok) clearZip();
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::WriteToMemory(DataBuffer& out) {
  VN_FRAME("WriteToMemory");
  ForceZip64Scope force(m_forceZip64, m_log);
  bool ok = writeZipToDb(out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZip::WriteBd(ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("WriteBd");
  ForceZip64Scope force(m_forceZip64, m_log);
  bool ok = false;
  if (bd) {
    ok = writeZipToDb(bd->data, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

namespace {

// The directory and end records of an existing archive, read before it is
// appended to in place, with every byte from its central directory to the
// end of the file: what the append overwrites, and puts back if it fails.
struct OldDirectory {
  // `tail` runs from the start of the central directory to the end of the file, and `centralDir`
  // is its first part. In a file of 10000 bytes with a directory of 900 at offset 9000, tail holds
  // 1000 bytes and centralDir the first 900 of them.
  zipfmt::EndRecordLocation loc;
  DataBuffer centralDir;
  DataBuffer comment;
  DataBuffer tail;
  int64_t length = 0;
};

// Reads the archive at `path` into `img` (which keeps the file open) and
// its old directory; false (logged) when it cannot be appended to in place.
bool readOldDirectory(const char* path, MemoryData& img, OldDirectory& old, LogBase& log) {
  LogContextExitor ctx(log, "openExistingZip");
  // The archive is read as the update will reach it, never blocking on a FIFO.
  if (!img.setDataFromTarget(path, &log)) return false;
  if (!zipLocateCentralDirectory(img, old.loc, old.comment, log)) return false;
  if (!zipCheckAppendPlace(img, old.loc, log)) {
    log.logError(
        "The archive cannot be appended to in place: its directory is not where its end "
        "record says, or does not account for its entries. Nothing was written.");
    return false;
  }
  const uint64_t length = img.getDataLength64();
  const uint64_t size = old.loc.centralDirSize;
  const uint64_t at = old.loc.centralDirOffset;
  // The tail is held in memory to be put back; a DataBuffer holds at most 4 GiB.
  if (length - at > 0xFFFFFFF0u) {
    log.logError("The archive's central directory is too large to append to in place.");
    return false;
  }
  LogContextExitor c2(log, "getCentralDir");
  // The limit tested above makes this cast lossless.
  const uint32_t n = static_cast<uint32_t>(length - at);
  const unsigned char* p = img.getBytesAt(at, n, &log);
  if (!p || !old.tail.append(p, n)) return false;
  old.length = static_cast<int64_t>(length);
  // An archive without entries has a directory of size 0; nothing is appended then and the read
  // still succeeds.
  return !size || old.centralDir.append(p, static_cast<uint32_t>(size));
}

// Opens the archive read into `img` to write it, with a second handle held
// for a put-back: both reach the file that was read, whatever takes its
// name later.
bool openOldArchive(XString& path, MemoryData& img, const OldDirectory& old, VarnokHandle& h,
                    VarnokHandle& held, LogBase& log) {
  // The archive read is updated where it stands: one gone meanwhile is not
  // made anew (an empty file would be left at its name).
  if (!FileSys::openExistingForUpdate(h, path, nullptr, &log)) {
    log.logError("Failed to open the archive to append to it.");
    return false;
  }
  // The offsets in `old` hold only for the file they were read from. The handle opened for writing
  // must therefore reach the same file as the reading handle, and the length must not have
  // changed.
  const VarnokHandle* read = img.fileHandle();
  if (!read || !h.sameFileAs(*read) || h.getFileSize64(&log) != old.length) {
    log.logError("The archive changed while it was read.");
    return false;
  }
  if (!h.duplicateInto(held)) {
    log.logError("Failed to hold the archive open for a put-back.");
    fio::logLastWindowsError(&log);
    return false;
  }
  return true;
}

// Puts back what an append in place overwrote and cuts the file to its old
// length. Those bytes lie within the old length, so this needs no free
// space; the cut comes first, giving back what the append took. Both steps
// are tried whatever failed before. A file whose close failed is reached
// through `held`, the handle kept across the close: never by its name, which
// may name another file by then.
void putBackArchive(std::unique_ptr<OutputFile>& f, XString& path, VarnokHandle& held,
                    const OldDirectory& old, LogBase& log) {
  LogContextExitor ctx(log, "putBackArchive");
  // A second OutputFile is made on the held handle only when the first was never made or is closed
  // already.
  if ((!f || !f->isOpen()) && held.isHandleOpen())
    f.reset(new (std::nothrow) OutputFile(path.getUtf8(), held));
  bool ok = f && f->isOpen();
  if (ok) {
    bool cut = f->truncateAt(old.length, &log);
    _vnIoParams io(nullptr);
    // The old bytes go back to where they came from. With a directory at 9000 and a tail of 1000
    // bytes, the write ends at 10000, exactly the old length.
    const bool wrote = f->_seekAbsolute(static_cast<int64_t>(old.loc.centralDirOffset), &log) &&
                       f->writeDb(old.tail, io, &log);
    // A cut that failed the first time is tried once more after the write.
    if (!cut) cut = f->truncateAt(old.length, &log);
    ok = f->commitOutputFile(cut && wrote, &log);
  }
  if (ok) {
    log.logInfo("The archive is put back as it was before the append.");
  } else {
    log.logError("Failed to put the archive back as it was before the append.");
  }
}

}  // namespace

// The file ends up as the old entries' data, the new entries' data, the new headers, the old
// headers and new end records. The old data is never moved, so the offsets in the old headers stay
// right. The old directory and the encryption settings are checked before the file is opened for
// writing, so a refusal there changes nothing.
bool ClsZip::QuickAppend(XString& existingZipPath) {
  VN_FRAME("QuickAppend");
  LogContextExitor ctx2(m_log, "quickAppend");
  m_log.logData("exitingZipPath", existingZipPath.getUtf8());
  OldDirectory old;
  MemoryData img;
  if (!readOldDirectory(existingZipPath.getUtf8(), img, old, m_log) ||
      !checkEncryptionSettings(m_log)) {
    logSuccessFailure(false);
    return false;
  }
  // This object's entries overwrite the old central directory; the old
  // headers follow the new ones, and the end records are written anew.
  VarnokHandle h, held;
  bool ok = openOldArchive(existingZipPath, img, old, h, held, m_log);
  // openOldArchive needed the image's handle to compare files. Its content is already copied into
  // `old`, so the image can go before writing starts.
  img.clearData();
  std::unique_ptr<OutputFile> f(ok ? new (std::nothrow) OutputFile(existingZipPath.getUtf8(), h)
                                   : nullptr);
  if (!f) {
    logSuccessFailure(false);
    return false;
  }
  // Writing starts on top of the old directory; from here on a failure has to go through
  // putBackArchive.
  ok = f->_seekAbsolute(static_cast<int64_t>(old.loc.centralDirOffset), &m_log);
  ZipWriteOptions opt;
  ZipWriteStats stats;
  if (ok) {
    LogContextExitor c3(m_log, "writeZipToOutput");
    ok = zipWriteEntries(*m_zs, *f, opt, stats, nullptr, m_log);
  }
  _vnIoParams io(nullptr);
  ok = ok && f->writeDb(old.centralDir, io, &m_log);
  if (ok) {
    // The end records must describe both sets of headers: 3 new ones and 10 old ones are recorded
    // as 13, with the byte sizes added up likewise.
    stats.centralDirSize += old.centralDir.getSize();
    stats.numHeaders += old.loc.numEntries;
    // The cut removes whatever the old file still has beyond the new end records.
    ok = zipWriteEndRecords(*f, opt, stats, old.comment, m_log) &&
         f->truncateAt(f->_getPosition(), &m_log);
  }
  // The append counts only once its file is closed.
  if (ok) ok = f->commitOutputFile(true, &m_log);
  if (!ok) putBackArchive(f, existingZipPath, held, old, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Extracting

bool ClsZip::nameMatches(const char* name, const char* pattern) {
  // No pattern matches every name. A pattern with a star is a wildcard; any other must equal the
  // full entry name, so "a.txt" does not match "docs/a.txt". The CaseSensitive setting applies to
  // both.
  if (!pattern) return true;
  if (std::strchr(pattern, '*')) return wildcardMatch(name, pattern, m_zs->caseSensitive);
  if (m_zs->caseSensitive) return std::strcmp(name, pattern) == 0;
  return lowerAscii(name) == lowerAscii(pattern);
}

bool ClsZip::unzipFromBaseDir(const char* baseDir, bool ignoreZipDirs, const char* pattern,
                              bool onlyNewer, int& numUnzipped) {
  // Files are staged entry by entry and take their names at the end. An entry that fails is logged
  // and the loop goes on, so the result tells whether all of them worked, while numUnzipped counts
  // along the way.
  LogContextExitor ctx(m_log, "unzipFromBaseDir");
  CritSecExitor zsLock(m_zs);
  std::set<std::string> failedDirs, knownDirs;
  ZipExtractParams p;
  // The parameters point at locals of this function, which carry what one entry learned about
  // folders over to the next; they must not be kept beyond this call.
  p.knownDirs = &knownDirs;
  p.baseDir = baseDir;
  p.discardPaths = ignoreZipDirs;
  p.clearReadOnly = m_zs->clearReadOnlyAttr;
  p.ignoreAccessDenied = m_zs->ignoreAccessDenied;
  p.failedDirs = &failedDirs;
  p.folders = std::make_shared<TreeFolders>();
  p.folders->holdRoot(zipBaseDirText(baseDir));
  StagedFiles staged;
  p.staged = &staged;
  // Targets this run has staged, with their entries' times: a staged file
  // takes its name only at the end, so a later entry of the same name sees
  // it here rather than on the disk.
  std::map<std::string, int64_t> stagedTimes;
  bool ok = true;
  for (auto& up : m_zs->entries) {
    ZipEntryBase* e = up.get();
    if (!e->isValid() || e->kind() == kZipNull) continue;
    StringBuffer name;
    e->getFileName(name);
    if (!nameMatches(name.getString(), pattern)) continue;
    std::string target;
    int64_t entryTime = 0;
    // The target is worked out only if a rule may skip the entry: extraction of newer files alone,
    // or no overwriting. Folders are never skipped by these rules.
    const bool checked = !e->isDirectory() && (onlyNewer || !m_zs->overwriteExisting) &&
                         zipSafeOutputPath(baseDir, name.getString(), false, target);
    if (checked) {
      uint16_t d = 0, tm = 0;
      e->getFileTime(d, tm);
      VarnokSysTime st;
      st.setFromDosDateTime(d, tm);
      entryTime = st.toFileTime().unixTime;
      auto earlier = stagedTimes.find(target);
      // A name counts as taken if an earlier entry of this run staged it or the disk has it.
      // Without overwriting, the first of two entries with the same name therefore wins.
      bool exists =
          earlier != stagedTimes.end() || FileSys::fileExistsUtf8(target.c_str(), nullptr);
      if (!m_zs->overwriteExisting && exists) {
        if (m_log.verbose()) m_log.logData("excludeNoOverwrite", name.getString());
        continue;
      }
      // Only entries read from an archive are compared by time. An equal time is not newer: an
      // entry at 1000 is skipped against a file at 1000 and extracted against one at 998.
      if (onlyNewer && exists && e->kind() == kZipMapped) {
        FileTime64 ft;
        XString t;
        t.setFromUtf8(target.c_str());
        bool known = earlier != stagedTimes.end();
        if (known) ft.unixTime = earlier->second;
        // For a target staged in this run, the earlier entry's time is used, since the disk does
        // not show that file yet. If the time on disk cannot be read, the entry is extracted.
        if ((known || FileSys::getLastModTime(t, ft, nullptr)) && entryTime <= ft.unixTime) {
          if (m_log.verbose()) m_log.logData("excludeNotNewer", name.getString());
          continue;
        }
      }
    }
    if (!zipInflateToBaseDir(*e, p, numUnzipped, nullptr, m_log)) {
      m_log.logData("failedEntry", name.getString());
      ok = false;
    } else if (checked) {
      // Noted only after the entry was extracted without failure, so a failed one does not make a
      // later entry of the same name look present.
      stagedTimes[target] = entryTime;
    }
  }
  // commitEach stands first so that it runs even when an entry failed; the files that did work
  // still get their names.
  return staged.commitEach(&m_log) && ok;
}

// The Unzip and Extract methods all come through here. A blank folder name means the current
// folder. The result is the number extracted, or -1 if any entry failed, even when others were
// written.
int ClsZip::unzipCommon(const char* method, XString& dir, const char* pattern, bool onlyNewer,
                        bool ignoreZipDirs) {
  DocumentCall locks(this);
  LogContextExitor ctx(this, method);
  StringBuffer base;
  base.setString(dir.getUtf8());
  base.trimWhitespace();
  if (base.length() == 0) base.setString(".");
  m_log.logDataInt("oemCodePage", m_zs->oemCodePage);
  m_log.logData("unzipDir", dir.getUtf8());
  if (pattern) m_log.logData("matchPattern", pattern);
  int n = 0;
  bool ok = unzipFromBaseDir(base.getString(), ignoreZipDirs, pattern, onlyNewer, n);
  m_log.logDataInt("numUnzipped", n);
  if (!ok) m_log.logError("Not all files extracted successfully.");
  logSuccessFailure(ok);
  return ok ? n : -1;
}

int ClsZip::Unzip(XString& dir) { return unzipCommon("Unzip", dir, nullptr, false, false); }
int ClsZip::UnzipInto(XString& dir) { return unzipCommon("UnzipInto", dir, nullptr, false, true); }
int ClsZip::UnzipNewer(XString& dir) { return unzipCommon("UnzipNewer", dir, nullptr, true, false); }
int ClsZip::UnzipMatching(XString& dir, XString& pattern, bool) {
  // The temporary string from withSlashes lives until the full call ends, so its c_str stays valid
  // all through the extraction.
  return unzipCommon("UnzipMatching", dir, withSlashes(pattern.getUtf8()).c_str(), false, false);
}
int ClsZip::UnzipMatchingInto(XString& dir, XString& pattern, bool) {
  return unzipCommon("UnzipMatchingInto", dir, withSlashes(pattern.getUtf8()).c_str(), false, true);
}
// The Extract methods turn the count into a bool: 0 files is a success, and only -1 gives false.
bool ClsZip::Extract(XString& dir) { return unzipCommon("Extract", dir, nullptr, false, false) >= 0; }
bool ClsZip::ExtractInto(XString& dir) {
  return unzipCommon("ExtractInto", dir, nullptr, false, true) >= 0;
}
bool ClsZip::ExtractNewer(XString& dir) {
  return unzipCommon("ExtractNewer", dir, nullptr, true, false) >= 0;
}
bool ClsZip::ExtractMatching(XString& dir, XString& pattern) {
  return unzipCommon("ExtractMatching", dir, withSlashes(pattern.getUtf8()).c_str(), false,
                     false) >= 0;
}

bool ClsZip::ExtractOne(ClsZipEntry* entry, XString& dir) {
  // The entry is an object of its own: both object locks, then the entry
  // list (the entry's, when it is of this archive).
  CritSecPairExitor both(this, entry);
  DocumentExitor entries(m_zs);
  LogContextExitor ctx(this, "ExtractOne");
  // The tests run left to right: a null entry is never used, and an entry of another archive's
  // model is refused before anything is extracted.
  bool ok = entry && entry->zipSystem() == m_zs && entry->extractTo(dir.getUtf8(), false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Finding and listing

ClsZipEntry* ClsZip::FirstEntry() {
  VN_FRAME("FirstEntry");
  return wrapEntry(m_zs->getEntryAt(0));
}

// The index is already known, so the wrapper is made from it directly, without the search in
// wrapEntry.
ClsZipEntry* ClsZip::GetEntryByIndex(int index) {
  VN_FRAME("GetEntryByIndex");
  int n = static_cast<int>(m_zs->getNumEntries());
  if (index < 0 || index >= n) {
    m_log.logError("Index out of range");
    m_log.logDataInt("index", index);
    m_log.logDataInt("numEntries", n);
    return nullptr;
  }
  ZipEntryBase* e = m_zs->getEntryAt(static_cast<size_t>(index));
  if (!e) {
    m_log.logError("NULL entry returned.");
    return nullptr;
  }
  m_log.logDataInt("entryType", e->kind());
  m_log.logDataInt64("entryId", e->entryId());
  return ClsZipEntry::forEntry(m_zs, e->entryId(), index);
}

ClsZipEntry* ClsZip::GetEntryByID(int id) {
  VN_FRAME("GetEntryByID");
  int index = -1;
  return wrapEntry(m_zs->getEntryById(static_cast<uint32_t>(id), index));
}

// Slashes are unified and trailing ones removed on both sides, so "docs", "docs/" and "docs\" find
// the same folder entry. If several entries share a name, the first is returned.
ClsZipEntry* ClsZip::GetEntryByName(XString& name) {
  VN_FRAME("GetEntryByName");
  if (name.isEmpty()) {
    m_log.logError("null parameter");
    return nullptr;
  }
  auto norm = [](const char* s) {
    std::string r = withSlashes(s);
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
  };
  std::string want = norm(name.getUtf8());
  m_log.logData("entryToFind", want.c_str());
  bool cs = m_zs->caseSensitive;
  for (size_t i = 0; i < m_zs->entries.size(); ++i) {
    ZipEntryBase* e = m_zs->entries[i].get();
    if (!e->isValid()) continue;
    StringBuffer n;
    e->getFileName(n);
    std::string have = norm(n.getString());
    if (cs ? have == want : lowerAscii(have.c_str()) == lowerAscii(want.c_str())) {
      m_log.logInfo("Found entry and returning ZipEntry object...");
      return ClsZipEntry::forEntry(m_zs, e->entryId(), static_cast<int>(i));
    }
  }
  m_log.logData("filename", want.c_str());
  m_log.logError("File not found in zip archive");
  return nullptr;
}

// Returns the first valid entry, in archive order, whose full name fits the wildcard. The
// comparison ignores case whatever CaseSensitive says, and folder entries can match too.
ClsZipEntry* ClsZip::FirstMatchingEntry(XString& pattern) {
  VN_FRAME("FirstMatchingEntry");
  if (pattern.isEmpty()) {
    m_log.logError("null parameter");
    return nullptr;
  }
  std::string pat = withSlashes(pattern.getUtf8());
  m_log.logData("pattern", pat.c_str());
  for (size_t i = 0; i < m_zs->entries.size(); ++i) {
    ZipEntryBase* e = m_zs->entries[i].get();
    if (!e->isValid()) continue;
    StringBuffer n;
    e->getFileName(n);
    std::string name = withSlashes(n.getString());
    if (wildcardMatch(name.c_str(), pat.c_str(), false)) {
      m_log.logData("match", name.c_str());
      return ClsZipEntry::forEntry(m_zs, e->entryId(), static_cast<int>(i));
    }
  }
  m_log.logError("Matching file not found in zip archive.");
  return nullptr;
}

bool ClsZip::DeleteEntry(ClsZipEntry* entry) {
  CritSecPairExitor argLock(this, entry);
  VN_FRAME("DeleteEntry");
  if (!entry) return false;
  m_log.logDataInt64("entryId", entry->entryId());
  // The model is compared before the id is used, because an id from another archive's model could
  // also belong to an entry here.
  bool ok = entry->zipSystem() == m_zs && m_zs->deleteEntry(entry->entryId(), -1);
  m_log.logInfo(ok ? "Deleted entry." : "Nothing deleted.");
  return ok;
}

namespace {

// The map sorts folders and merges those of the same name; the multiset sorts files but keeps
// repeats, so two entries with one name are both listed.
struct DirNode {
  std::map<std::string, DirNode> dirs;
  std::multiset<std::string> files;
};

// Working byte by byte is fine for UTF-8, where the bytes of multi-byte characters never equal
// these ASCII signs. Apostrophes can stay, as the attribute is written in double quotes.
void escapeXml(const std::string& s, StringBuffer& out) {
  for (char c : s) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.appendChar(c);
    }
  }
}

// Within each folder, subfolders come before files. The recursion goes as deep as the folders are
// nested.
void emitNode(const DirNode& n, StringBuffer& out) {
  for (const auto& [name, child] : n.dirs) {
    out.append("<dir name=\"");
    escapeXml(name, out);
    out.append("\">");
    emitNode(child, out);
    out.append("</dir>");
  }
  for (const auto& f : n.files) {
    out.append("<file>");
    escapeXml(f, out);
    out.append("</file>");
  }
}

}  // namespace

// Entry names are first gathered into a tree and then written as XML. Folders that have no entry
// of their own still appear, because operator[] creates each one on the way down to a file.
bool ClsZip::GetDirectoryAsXML(XString& out) {
  VN_FRAME("GetDirectoryAsXML");
  out.clear();
  DirNode root;
  for (auto& e : m_zs->entries) {
    if (!e->isValid()) continue;
    StringBuffer n;
    e->getFileName(n);
    std::string name = withSlashes(n.getString());
    // A folder entry ends in a slash; left in place, it would add an empty last part and so a
    // nameless folder.
    if (!name.empty() && name.back() == '/') name.pop_back();
    // Parts split at '/', except inside double quotes; empty parts are kept.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : name) {
      if (c == '"') quoted = !quoted;
      if (c == '/' && !quoted)
        parts.emplace_back();
      else
        parts.back().push_back(c);
    }
    bool isDir = e->isDirectory();
    DirNode* cur = &root;
    // All parts of a folder entry are folders; for a file the last part is its name. "a/b/c.txt"
    // has three parts, so two levels are entered. `parts` starts with one element, so the
    // subtraction cannot go below zero.
    size_t dirCount = isDir ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < dirCount; ++i) cur = &cur->dirs[parts[i]];
    if (!isDir) cur->files.insert(parts.back());
  }
  StringBuffer xml;
  xml.append("<?xml version=\"1.0\" encoding=\"utf-8\"?><zip_contents>");
  emitNode(root, xml);
  xml.append("</zip_contents>");
  // The text passes through ClsXml, so the caller gets the document as that class writes it; the
  // temporary object is released afterwards.
  ClsXml* doc = ClsXml::createNewCls();
  if (!doc) return false;
  XString text;
  text.setFromSbUtf8(xml);
  doc->LoadXml2(text, false);
  doc->GetXml(out);
  doc->decRefCount();
  return true;
}

// The cast depends on the task having been asked for a caller of kClassId; a null task gives null.
ClsZip* ClsZip::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  DocumentCall locks(this);
  return static_cast<ClsZip*>(caller);
}

}  // namespace varnok
