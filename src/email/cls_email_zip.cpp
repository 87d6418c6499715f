// ZipAttachments and UnzipAttachments: the attachments packed into one zip
// attachment, and zip attachments unpacked into attachments of their own.
#include <cstring>
#include <string>
#include <vector>

#include "archive/cls_zip.h"
#include "archive/cls_zip_entry.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "email/cls_email.h"

namespace varnok {

namespace {

// Packs an e-mail's attachments into one zip attachment, or replaces zip attachments by their
// entries, working in memory under the object lock. In both directions new parts are built
// completely before old ones are removed, so a failed archive stays in the message. Unpacking is
// bounded by an absolute limit and by one relative to the archive's size, both counted per
// archive.
constexpr uint64_t kMaxInflated = 1ull << 30;  // 1 GiB in total
constexpr uint64_t kMaxRatio = 200;            // times the archive's size

// Releases one reference of a library object when it goes out of scope.
template <class T>
struct Ref {
  T* p;
  explicit Ref(T* x) : p(x) {}
  // A copy would release the same reference a second time, so copying is ruled out.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->decRefCount();
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Trusts the content type first and the file name second, taking the type's name value when no
// file name is set.
bool isZipPart(MimeMessage2& p) {
  const CompactText& t = p.getContentType();
  if (t.equalsNoCase("application/zip") || t.equalsNoCase("application/x-zip-compressed") ||
      t.equalsNoCase("application/x-zip"))
    return true;
  const CompactText& fn = p.getFilenameSb().length() ? p.getFilenameSb() : p.contentType().m_name;
  // The length must exceed 4, so "a.zip" passes while a bare ".zip" does not; the test also keeps
  // the pointer inside the string.
  return fn.length() > 4 && StringBuffer(fn.getString() + fn.length() - 4).equalsNoCase(".zip");
}

// Cuts at either kind of slash: "docs\a/b.txt" gives "b.txt", and a name ending in a slash gives
// an empty string.
std::string lastPathElement(const char* name) {
  std::string s = name ? name : "";
  size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

}  // namespace

bool ClsEmail::ZipAttachments(XString& zipName) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ZipAttachments");
  Email2* e = guard();
  if (!e) return false;
  std::vector<MimeMessage2*> atts;
  e->collectAttachments(atts);
  if (atts.empty()) {
    m_log.logInfo("No attachments to zip.");
    logSuccessFailure(true);
    // Having nothing to pack counts as success, and no empty archive is attached.
    return true;
  }
  Ref<ClsZip> zip(ClsZip::createNewCls());
  XString zipPath(zipName.isEmpty() ? "attachments.zip" : zipName.getUtf8());
  bool ok = zip && zip->NewZip(zipPath);
  for (MimeMessage2* p : atts) {
    if (!ok) break;
    const CompactText& fn =
        p->getFilenameSb().length() ? p->getFilenameSb() : p->contentType().m_name;
    XString name(cleanAttachmentFileName(fn.getString()).c_str());
    DataBuffer data;
    p->getMimeBody8Bit(data, p->getCharsetCodePage(), m_log);
    Ref<ClsZipEntry> entry(zip->AppendData(name, data));
    // An entry that could not be added ends the loop on its next pass and fails the whole call.
    ok = static_cast<bool>(entry);
  }
  DataBuffer archive;
  ok = ok && zip->WriteToMemory(archive);
  if (!ok) {
    m_log.logError("The zip archive could not be made; the attachments are kept.");
    logSuccessFailure(false);
    return false;
  }
  // The archive goes in first; only then are the attachments dropped.
  size_t count = atts.size();
  std::string leaf = safeLeafFileName(zipPath.getUtf8());
  MimeMessage2* part =
      Email2::newAttachmentPart(leaf.c_str(), archive, "application/zip", nullptr, m_log);
  ok = part && e->addAttachment(part, m_log);
  if (ok)
    for (size_t i = 0; i < count; ++i) e->dropAttachment(0, m_log);
  m_attachCacheValid = false;
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::UnzipAttachments() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UnzipAttachments");
  Email2* e = guard();
  if (!e) return false;
  std::vector<MimeMessage2*> atts;
  // The list is taken once, so a zip file that comes out of an archive is not unpacked in turn.
  e->collectAttachments(atts);
  bool ok = true;
  for (size_t ai = 0; ai < atts.size() && ok; ++ai) {
    MimeMessage2* zpart = atts[ai];
    if (!isZipPart(*zpart)) continue;
    DataBuffer archive;
    zpart->getMimeBody8Bit(archive, 0, m_log);
    Ref<ClsZip> zip(ClsZip::createNewCls());
    if (!zip || !zip->OpenFromMemory(archive)) {
      m_log.logError("An attachment named as a zip archive could not be opened.");
      ok = false;
      break;
    }
    // A 1 MiB archive may inflate to 200 MiB; above about 5.1 MiB the 1 GiB cap takes over.
    uint64_t limit = static_cast<uint64_t>(archive.getSize()) * kMaxRatio;
    if (limit > kMaxInflated) limit = kMaxInflated;
    uint64_t total = 0;
    std::vector<MimeMessage2*> made;
    int n = zip->get_NumEntries();
    for (int i = 0; i < n && ok; ++i) {
      Ref<ClsZipEntry> entry(zip->GetEntryByIndex(i));
      if (!entry || entry->get_IsDirectory()) continue;
      uint64_t declared = static_cast<uint64_t>(entry->get_UncompressedLength64());
      DataBuffer data;
      // The declared size is tested before inflating to avoid the work, and the real size
      // afterwards because the declared one may be wrong.
      if (total + declared > limit || !entry->Inflate(data) || total + data.getSize() > limit) {
        m_log.logError(total + declared > limit || total + data.getSize() > limit
                           ? "Unzipping stopped: the entries inflate past 1 GiB or 200 times "
                             "the archive's size."
                           : "An entry of the zip attachment could not be inflated.");
        ok = false;
        break;
      }
      total += data.getSize();
      XString fileName;
      entry->get_FileName(fileName);
      // Folders inside the archive are dropped, so entries from different folders can end up with
      // the same name.
      std::string leaf = lastPathElement(fileName.getUtf8());
      MimeMessage2* p = Email2::newAttachmentPart(leaf.c_str(), data, nullptr, nullptr, m_log);
      if (p) made.push_back(p);
    }
    if (!ok) {
      // These parts have not joined the message yet, so they are still owned here and must be
      // deleted. Archives handled in earlier passes stay unpacked.
      for (MimeMessage2* p : made) delete p;
      break;
    }
    for (MimeMessage2* p : made) e->addAttachment(p, m_log);
    MimeMessage2* parent = zpart->getParent();
    for (int i = 0; parent && i < parent->getNumParts(); ++i)
      if (parent->getPart(i) == zpart) {
        // The parent is marked while zpart is still in place; deleting it shifts the later
        // indexes, so the loop must stop right after.
        parent->noteEdited();
        parent->deletePartAt(i);
        break;
      }
  }
  m_attachCacheValid = false;
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
