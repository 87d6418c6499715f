#include "archive/cls_zip_entry.h"

#include <memory>
#include <new>

#include "archive/zip_extract.h"
#include "archive/zip_records.h"
#include "archive/zip_system.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "fileio/output_data_buffer.h"
#include "fileio/tree_folders.h"
#include "fileio/window_source.h"
#include "text/cls_date_time.h"
#include "text/content_coding.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

#define VN_FRAME(name)              \
  DocumentCall locks(this);         \
  LogContextExitor ctx(this, name); \
  logIfRemoved()

ClsZipEntry::ClsZipEntry() {
  m_classId = kClassId;
}

ClsZipEntry::~ClsZipEntry() {
  if (m_zs) m_zs->decRefCount();
}

ClsZipEntry* ClsZipEntry::createNewCls() {
  return new (std::nothrow) ClsZipEntry();
}

ClsZipEntry* ClsZipEntry::forEntry(ZipSystem* zs, uint32_t id, int index) {
  ClsZipEntry* e = createNewCls();
  if (!e) return nullptr;
  e->m_zs = zs;
  zs->incRefCount();
  e->m_id = id;
  e->m_index = index;
  return e;
}

DocumentLock* ClsZipEntry::documentLock() {
  return m_zs;
}

ZipEntryBase* ClsZipEntry::entry() {
  if (!m_zs) return nullptr;
  ZipEntryBase* e = m_zs->getEntryById(m_id, m_index);
  return e && e->isValid() ? e : nullptr;
}

void ClsZipEntry::logIfRemoved() {
  if (!entry()) m_log.logError("The entry is no longer in its archive.");
}

void ClsZipEntry::get_Comment(XString& out) {
  DocumentCall locks(this);
  out.clear();
  if (ZipEntryBase* e = entry()) {
    StringBuffer sb;
    e->getComment(sb);
    out.setFromSbUtf8(sb);
  }
}
void ClsZipEntry::put_Comment(XString& v) {
  DocumentCall locks(this);
  if (ZipEntryBase* e = entry()) e->setComment(v.getUtf8());
}
unsigned ClsZipEntry::get_CompressedLength() {
  int64_t n = get_CompressedLength64();
  return n >= 0xffffffffLL ? 0xffffffffu : static_cast<unsigned>(n);
}
int64_t ClsZipEntry::get_CompressedLength64() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e ? static_cast<int64_t>(e->getCompressedSize64()) : 0;
}
int ClsZipEntry::get_CompressionLevel() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e ? e->getCompressionLevel() : 0;
}
void ClsZipEntry::put_CompressionLevel(int v) {
  DocumentCall locks(this);
  if (ZipEntryBase* e = entry()) e->setCompressionLevel(v < 0 ? 0 : v > 9 ? 9 : v);
}
int ClsZipEntry::get_CompressionMethod() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e ? e->getCompressionMethod() : 0;
}
void ClsZipEntry::put_CompressionMethod(int v) {
  DocumentCall locks(this);
  if (ZipEntryBase* e = entry()) e->setCompressionMethod(v);
}
int ClsZipEntry::get_Crc() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e ? static_cast<int>(e->getCrc32()) : 0;
}
int ClsZipEntry::get_EncryptionKeyLen() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e ? e->getEncryptionKeyLength() : 0;
}
int ClsZipEntry::get_EntryID() {
  DocumentCall locks(this);
  return entry() ? static_cast<int>(m_id) : 0;
}
int ClsZipEntry::get_EntryType() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e ? e->kind() : 0;
}
void ClsZipEntry::get_FileDateTimeStr(XString& out) {
  DocumentCall locks(this);
  out.clear();
  ZipEntryBase* e = entry();
  if (!e) return;
  uint16_t d = 0, t = 0;
  e->getLastModTime(d, t);
  VarnokSysTime st;
  st.setFromDosDateTime(d, t);
  st.getRfc822String(out);
}
void ClsZipEntry::put_FileDateTimeStr(XString& v) {
  DocumentCall locks(this);
  LogContextExitor ctx(m_log, "put_FileDateTimeStr");
  ZipEntryBase* e = entry();
  if (!e) return;
  VarnokSysTime st;
  if (!st.setFromRfc822(v.getUtf8(), m_log)) return;
  uint16_t d = 0, t = 0;
  st.toDosDateTime(true, d, t);
  e->setLastModDos(d, t);
}
void ClsZipEntry::get_FileName(XString& out) {
  DocumentCall locks(this);
  out.clear();
  if (ZipEntryBase* e = entry()) {
    StringBuffer sb;
    e->getFileName(sb);
    out.setFromSbUtf8(sb);
  }
}
void ClsZipEntry::put_FileName(XString& v) {
  DocumentCall locks(this);
  if (ZipEntryBase* e = entry()) e->setFileName(v.getUtf8());
}
void ClsZipEntry::get_FileNameHex(XString& out) {
  DocumentCall locks(this);
  out.clear();
  ZipEntryBase* e = entry();
  if (!e) return;
  DataBuffer raw;
  if (e->kind() == kZipMapped && !e->hasNewName()) {
    raw.appendDb(static_cast<ZipEntryMapped*>(e)->info.rawName);
  } else {
    StringBuffer sb;
    e->getFileName(sb);
    raw.append(sb.getString(), sb.length());
  }
  StringBuffer hex;
  encodeHexUpper(raw, hex);
  out.setFromSbUtf8(hex);
}
bool ClsZipEntry::get_IsAesEncrypted() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e && e->isAesEncrypted();
}
bool ClsZipEntry::get_IsDirectory() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e && e->isDirectory();
}
bool ClsZipEntry::get_TextFlag() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e && e->textFlag();
}
void ClsZipEntry::put_TextFlag(bool v) {
  DocumentCall locks(this);
  if (ZipEntryBase* e = entry()) e->setTextFlag(v);
}
unsigned ClsZipEntry::get_UncompressedLength() {
  int64_t n = get_UncompressedLength64();
  return n >= 0xffffffffLL ? 0xffffffffu : static_cast<unsigned>(n);
}
int64_t ClsZipEntry::get_UncompressedLength64() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  return e ? static_cast<int64_t>(e->getUncompressedSize64()) : 0;
}

bool ClsZipEntry::inflateToDb(ZipEntryBase& e, DataBuffer& out) {
  // An entry that cannot fit in memory fails before any of it is decoded.
  uint64_t declared = e.getUncompressedSize64();
  if (declared > uint64_t{0xFFFFFFFFu} - out.getSize()) {
    m_log.logError("The entry is too large to inflate into memory.");
    m_log.logDataInt64("uncompressedSize", static_cast<int64_t>(declared));
    return false;
  }
  OutputDataBuffer sink(out);
  return zipInflateToOutput(e, sink, nullptr, m_log);
}

bool ClsZipEntry::replaceWith(ZipEntryBase& e, DataBuffer& bytes) {
  StringBuffer name;
  e.getFileName(name);
  m_log.logDataSb("filePath", name);
  auto fresh = std::make_unique<ZipEntryData>(m_zs, e.imageId());
  fresh->data.takeData(bytes);
  return m_zs->replaceEntry(m_id, std::move(fresh));
}

bool ClsZipEntry::AppendData(DataBuffer& data) {
  VN_FRAME("AppendData");
  ZipEntryBase* e = entry();
  bool ok = false;
  if (e && e->kind() == kZipData) {
    ok = static_cast<ZipEntryData*>(e)->data.appendDb(data);
  } else if (e) {
    DataBuffer all;
    ok = inflateToDb(*e, all) && all.appendDb(data) && replaceWith(*e, all);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::AppendString(XString& text, XString& charset) {
  DataBuffer bytes;
  text.getConvertedDefaultUtf8(charset.getUtf8(), bytes);
  return AppendData(bytes);
}

bool ClsZipEntry::storedBytes(DataBuffer& out) {
  ZipEntryBase* e = entry();
  if (!e) return false;
  if (e->kind() != kZipMapped) {
    m_log.logError("Must be an entry within an opened zip archive.");
    return false;
  }
  auto* m = static_cast<ZipEntryMapped*>(e);
  if (!m->ensureLocalHeader(m_log)) return false;
  uint64_t n = m->info.cdh.compressedSize;
  MemoryData* img = m->image();
  if (!img || n >= 0xffffffffull) return false;
  if (!n) return true;
  uint64_t len = img->getDataLength64();
  if (m->info.dataOffset > len || n > len - m->info.dataOffset) {
    m_log.logError("Entry data lies beyond the end of the archive.");
    return false;
  }
  const unsigned char* p = img->getBytesAt(m->info.dataOffset, static_cast<uint32_t>(n), &m_log);
  return p && out.append(p, static_cast<uint32_t>(n));
}

bool ClsZipEntry::Copy(DataBuffer& out) {
  VN_FRAME("Copy");
  bool ok = storedBytes(out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::CopyToBase64(XString& out) {
  VN_FRAME("CopyToBase64");
  DataBuffer raw;
  bool ok = storedBytes(raw);
  if (ok) {
    StringBuffer sb;
    encodeBase64NoCrLf(raw.getData(), raw.getSize(), sb);
    out.setFromSbUtf8(sb);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::CopyToHex(XString& out) {
  VN_FRAME("CopyToHex");
  DataBuffer raw;
  bool ok = storedBytes(raw);
  if (ok) {
    StringBuffer sb;
    encodeHexUpper(raw, sb);
    out.setFromSbUtf8(sb);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::extractTo(const char* dir, bool discardPaths, LogBase& log) {
  ZipEntryBase* e = entry();
  if (!e || !m_zs->findMemoryData(e->imageId())) return false;
  ZipExtractParams p;
  p.baseDir = dir;
  p.discardPaths = discardPaths;
  p.ignoreAccessDenied = m_zs->ignoreAccessDenied;
  // As for the archive's own extracts: every walk starts from the folder
  // held now, and a folder's time is set where the walk made it.
  p.folders = std::make_shared<TreeFolders>();
  p.folders->holdRoot(zipBaseDirText(dir));
  int count = 0;
  LogContextExitor ctx(log, "inflateToBaseDir");
  return zipInflateToBaseDir(*e, p, count, nullptr, log);
}

bool ClsZipEntry::Extract(XString& dir) {
  VN_FRAME("Extract");
  bool ok = extractTo(dir.getUtf8(), false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::ExtractInto(XString& dir) {
  VN_FRAME("ExtractInto");
  bool ok = extractTo(dir.getUtf8(), true, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsDateTime* ClsZipEntry::GetDt() {
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  if (!e) return nullptr;
  ClsDateTime* dt = ClsDateTime::createNewCls();
  if (!dt) return nullptr;
  uint16_t d = 0, t = 0;
  e->getLastModTime(d, t);
  VarnokSysTime st;
  st.setFromDosDateTime(d, t);
  dt->setFromSysTime(st);
  return dt;
}

void ClsZipEntry::SetDt(ClsDateTime* dt) {
  CritSecPairExitor argLock(this, dt);
  DocumentCall locks(this);
  ZipEntryBase* e = entry();
  if (!e || !dt) return;
  VarnokSysTime st = dt->getSysTime();
  uint16_t d = 0, t = 0;
  st.toDosDateTime(true, d, t);
  e->setLastModDos(d, t);
}

bool ClsZipEntry::Inflate(DataBuffer& out) {
  VN_FRAME("Inflate");
  ZipEntryBase* e = entry();
  bool ok = false;
  if (e) {
    LogContextExitor c2(m_log, "inflateToOutput");
    ok = inflateToDb(*e, out);
  }
  logSuccessFailure(ok);
  return ok;
}

ClsZipEntry* ClsZipEntry::NextEntry() {
  DocumentCall locks(this);
  if (!entry()) return nullptr;
  int found = 0;
  ZipEntryBase* next = m_zs->nextEntryAfterIndex(m_index, found);
  return next ? forEntry(m_zs, next->entryId(), found) : nullptr;
}

ClsZipEntry* ClsZipEntry::NextMatchingEntry(XString& pattern) {
  DocumentCall locks(this);
  if (!entry()) return nullptr;
  int index = m_index;
  int found = 0;
  while (ZipEntryBase* next = m_zs->nextEntryAfterIndex(index, found)) {
    StringBuffer name;
    next->getFileName(name);
    name.replaceChar('\\', '/');
    if (wildcardMatch(name.getString(), pattern.getUtf8(), false))
      return forEntry(m_zs, next->entryId(), found);
    index = found;
  }
  return nullptr;
}

bool ClsZipEntry::ReplaceData(DataBuffer& data) {
  VN_FRAME("ReplaceData");
  ZipEntryBase* e = entry();
  DataBuffer copy;
  bool ok = e && copy.appendDb(data) && replaceWith(*e, copy);
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::ReplaceString(XString& text, XString& charset) {
  DataBuffer bytes;
  text.getConvertedDefaultUtf8(charset.getUtf8(), bytes);
  return ReplaceData(bytes);
}

bool ClsZipEntry::UnzipToBd(ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("UnzipToBd");
  ZipEntryBase* e = entry();
  bool ok = false;
  if (e && bd) {
    ok = inflateToDb(*e, bd->data);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::UnzipToStream(ClsStream* stream) {
  VN_FRAME("UnzipToStream");
  ZipEntryBase* e = entry();
  bool ok = false;
  if (e && stream) {
    OutputStream out(stream);
    ok = zipInflateToOutput(*e, out, nullptr, m_log);
    if (!ok) stream->dropSinkFile(m_log);
    // A sink file whose commit fails did not get the entry.
    if (!stream->WriteClose()) ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::unzipText(int lineEndingMode, XString& charset, XString& out) {
  ZipEntryBase* e = entry();
  DataBuffer bytes;
  if (!e || !inflateToDb(*e, bytes)) return false;
  if (m_log.verbose()) m_log.logDataUint32("numBytesUnzipped", bytes.getSize());
  XString text;
  if (!setFromBytesInCharset(text, charset.isEmpty() ? "utf-8" : charset.getUtf8(), bytes, &m_log))
    return false;
  StringBuffer& sb = text.getUtf8SbRw();
  if (lineEndingMode == 1) sb.toLF();
  if (lineEndingMode == 2) sb.toCRLF();
  out.appendSbUtf8(sb);
  return true;
}

bool ClsZipEntry::UnzipToSb(int lineEndingMode, XString& charset, ClsStringBuilder* sb) {
  CritSecPairExitor argLock(this, sb);
  VN_FRAME("UnzipToSb");
  bool ok = false;
  if (sb) {
    ok = unzipText(lineEndingMode, charset, sb->text);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsZipEntry::UnzipToString(int lineEndingMode, XString& charset, XString& out) {
  VN_FRAME("UnzipToString");
  bool ok = unzipText(lineEndingMode, charset, out);
  logSuccessFailure(ok);
  return ok;
}

ClsZipEntry* ClsZipEntry::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  DocumentCall locks(this);
  return static_cast<ClsZipEntry*>(caller);
}

}  // namespace varnok
