// Related items: making them (by Content-ID or Content-Location), placing
// them beside the HTML body, finding, naming and dropping them, and the
// repair that moves attachments an HTML body refers to (by Content-ID) into
// its related container.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/string_buffer.h"
#include "crypto/random.h"
#include "email/email2.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

MimeMessage2* newRelatedContainer(LogBase& log) {
  MimeMessage2* c = MimeMessage2::createNewObject();
  if (!c) return nullptr;
  StringBuffer boundary;
  generateBoundary(boundary);
  c->setContentTypeFields("multipart/related", nullptr, nullptr, nullptr, boundary.getString(),
                          nullptr, nullptr, log);
  return c;
}

// The path after its last "/" or "\".
std::string leafOf(const char* path) {
  std::string p = path ? path : "";
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

bool hasLineBreakOrNul(const char* s) {
  return s && strpbrk(s, "\r\n") != nullptr;
}

// A new part with Content-Type (and its name parameter) and the transfer
// encoding a related or attached part of that media type gets.
MimeMessage2* newItemPart(const char* mediaType, const char* name, LogBase& log) {
  MimeMessage2* p = MimeMessage2::createNewObject();
  if (!p) return nullptr;
  p->setContentTypeFields(mediaType, name && *name ? name : nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, log);
  p->updateContentTypeHeader(log);
  StringBuffer t(mediaType);
  p->setTransferEncoding(t.beginsWithNoCase("text") ? "quoted-printable" : "base64", log);
  return p;
}

void typeFor(const char* given, const char* name, StringBuffer& out) {
  out.setString(given ? given : "");
  if (!out.length() && name && strchr(name, '.')) {
    std::string ext = strrchr(name, '.') + 1;
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    contentTypeFromExtension(ext.c_str(), out);
  }
  if (!out.length()) out.setString("application/octet-stream");
}

bool loadBody(MimeMessage2& p, const char* path, const char* context, LogBase& log) {
  LogContextExitor ctx(log, context);
  DataBuffer data;
  if (!FileSys::fileExistsUtf8(path, nullptr) || !loadFileUtf8(data, path, &log)) {
    log.logData("filename", path);
    log.logError("File does not exist, or cannot open file.");
    return false;
  }
  p.setBodyRaw(data.getData(), data.getSize());
  return true;
}

MimeMessage2* withLocation(MimeMessage2* p, const char* nameInHtml, LogBase& log) {
  if (!p) return nullptr;
  p->setDisposition("inline", nameInHtml, log);
  p->setHeaderField("Content-Location", nameInHtml, log);
  return p;
}

}  // namespace

bool Email2::generateContentId(MimeMessage2& part, LogBase& log) {
  StringBuffer uuid;
  bool ok = generateUuid(uuid);
  StringBuffer host;
  getComputerName(host);
  StringBuffer clean;
  for (const char* c = host.getString(); *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (alnum) clean.appendChar(*c);
  }
  if (!clean.length()) clean.setString("unknown");
  StringBuffer id("<CID-");
  id.appendSb(uuid);
  id.appendChar('@');
  id.appendSb(clean);
  id.appendChar('>');
  if (log.verbose()) log.logData("generatedContentId", id.getString());
  part.setHeaderField("Content-ID", id.getString(), log);
  return ok;
}

MimeMessage2* Email2::createRelatedFromFile(const char* path, const char* mediaType, LogBase& log) {
  if (!path || !*path || hasLineBreakOrNul(path)) return nullptr;
  std::string name = leafOf(path);
  StringBuffer type;
  typeFor(mediaType, name.c_str(), type);
  MimeMessage2* p = newItemPart(type.getString(), name.c_str(), log);
  if (!p) return nullptr;
  if (!generateContentId(*p, log))
    log.logError("Failed to generate Content-ID for related item (1)");
  if (!loadBody(*p, path, "loadIntoRelatedBody", log)) {
    delete p;
    return nullptr;
  }
  return p;
}

MimeMessage2* Email2::createRelatedFromFileWithLocation(const char* path, const char* nameInHtml,
                                                        LogBase& log) {
  if (!path || !*path || !nameInHtml || !*nameInHtml || hasLineBreakOrNul(nameInHtml))
    return nullptr;
  StringBuffer type;
  typeFor(nullptr, leafOf(path).c_str(), type);
  MimeMessage2* p = withLocation(newItemPart(type.getString(), nameInHtml, log), nameInHtml, log);
  if (p && !loadBody(*p, path, "loadIntoRelatedBody2", log)) {
    delete p;
    return nullptr;
  }
  return p;
}

MimeMessage2* Email2::createRelatedFromData(const char* name, const char* mediaType,
                                            const DataBuffer& data, LogBase& log) {
  if (!name || !*name || hasLineBreakOrNul(name)) return nullptr;
  StringBuffer type;
  typeFor(mediaType, name, type);
  MimeMessage2* p = newItemPart(type.getString(), leafOf(name).c_str(), log);
  if (!p) return nullptr;
  if (!generateContentId(*p, log))
    log.logError("Failed to generate Content-ID for related item (2)");
  p->setBodyRaw(data.getData(), data.getSize());
  return p;
}

MimeMessage2* Email2::createRelatedFromDataWithLocation(const char* name, const DataBuffer& data,
                                                        LogBase& log) {
  if (!name || !*name || hasLineBreakOrNul(name)) return nullptr;
  StringBuffer type;
  typeFor(nullptr, leafOf(name).c_str(), type);
  MimeMessage2* p = withLocation(newItemPart(type.getString(), name, log), name, log);
  if (p) p->setBodyRaw(data.getData(), data.getSize());
  return p;
}

MimeMessage2* Email2::createAttachedMessagePart(const DataBuffer& mime, LogBase& log) {
  MimeMessage2* p = MimeMessage2::createNewObject();
  if (!p) return nullptr;
  p->setContentType("message/rfc822", true, log);
  p->setBodyRaw(mime.getData(), mime.getSize());
  return p;
}

bool Email2::attachMessage(const DataBuffer& mime, LogBase& log) {
  MimeMessage2* p = createAttachedMessagePart(mime, log);
  return p && addAttachment(p, log);
}

// ---- Finding and naming ----

MimeMessage2* Email2::findRelatedContainer() const {
  if (!isValid()) return nullptr;
  const MimeMessage2& root = *m_root;
  if (root.isMultipartRelated()) return const_cast<MimeMessage2*>(&root);
  for (int i = 0; i < root.getNumParts(); ++i)
    if (MimeMessage2* c = root.getPart(i); c && c->isMultipartRelated()) return c;
  for (int i = 0; i < root.getNumParts(); ++i) {
    MimeMessage2* c = root.getPart(i);
    if (!c || !c->getNumParts()) continue;
    if (MimeMessage2* r = findMultipart(*c, 3, 1)) return r;
  }
  return nullptr;
}

namespace {
bool firstIsHtml(const MimeMessage2& c) {
  return c.getNumParts() > 0 && c.getPart(0) && c.getPart(0)->getContentType().equals("text/html");
}
}  // namespace

MimeMessage2* Email2::getRelatedItem(int index) const {
  MimeMessage2* c = findRelatedContainer();
  if (!c || index < 0) return nullptr;
  int at = firstIsHtml(*c) ? index + 1 : index;
  return at < c->getNumParts() ? c->getPart(at) : nullptr;
}

int Email2::getNumRelatedItems() const {
  MimeMessage2* c = findRelatedContainer();
  if (!c) return 0;
  return c->getNumParts() - (firstIsHtml(*c) ? 1 : 0);
}

void Email2::dropRelatedItem(int index) {
  MimeMessage2* c = findRelatedContainer();
  if (!c || index < 0 || index + 1 >= c->getNumParts()) return;
  c->noteEdited();
  c->deletePartAt(index + 1);
}

void Email2::dropRelatedItems() {
  MimeMessage2* c = findRelatedContainer();
  if (c && c->getNumParts() > 1) c->noteEdited();
  while (c && c->getNumParts() > 1) c->deletePartAt(c->getNumParts() - 1);
}

bool Email2::addRelatedHeader(int index, const char* name, const char* value, LogBase& log) {
  MimeMessage2* p = getRelatedItem(index);
  if (!p) {
    log.logError("Failed to find related sub-part.");
    return false;
  }
  p->noteEdited();
  return p->setHeaderField(name, value, log);
}

bool Email2::extensionForContentType(const char* mediaType, StringBuffer& out) {
  if (!mediaType) return false;
  for (int i = 0;; i += 2) {
    const char* type = contentTypeTableEntry(i);
    if (!type || !*type) return false;
    if (strcasecmp(type, mediaType) == 0) {
      out.append(contentTypeTableEntry(i + 1));
      return true;
    }
  }
}

void Email2::getAttachmentFilename(const MimeMessage2& part, StringBuffer& out, LogBase& log) {
  out.clear();
  if (part.getFilenameSb().length())
    part.getFilenameSb().copyTo(out);
  else if (part.contentType().m_name.length())
    part.contentType().m_name.copyTo(out);
  if (!out.length()) {
    StringBuffer loc;
    part.header().getFieldValue("content-location", loc);
    loc.trimWhitespace();
    if (loc.length() && loc.containsChar('.')) {
      out.setSb(loc);
    } else {
      out.setString("attachedFile.");
      if (!extensionForContentType(part.getContentType().getString(), out)) out.append("dat");
    }
  }
  // Raw ISO-2022-JP text was read by the header reader where it keeps the
  // value's shape; escapes left in the value stay, as Mime shows them.
  if (out.contains("?Q?") || out.contains("?B?")) QB_DecodeToUtf8(out, log);
}

// ---- Placing ----

void Email2::addRelatedItem(MimeMessage2* item, LogBase& log) {
  if (!item) return;
  MimeMessage2& root = *m_root;
  if (MimeMessage2* related = findRelatedContainer()) {
    related->appendPart(item);
    related->noteEdited();
    return;
  }
  MimeMessage2* alt = m_common.get() ? findAlternativeContainer() : nullptr;
  if (alt) {
    MimeMessage2* c = newRelatedContainer(log);
    if (!c) {
      delete item;
      return;
    }
    for (int i = 0; i < alt->getNumParts(); ++i)
      if (alt->getPart(i) && alt->getPart(i)->getContentType().equalsNoCase("text/html")) {
        c->appendPart(alt->detachPartAt(i));
        break;
      }
    alt->appendPart(c);
    c->appendPart(item);
    alt->noteEdited();
    return;
  }
  if (isMixedOrReplace(root)) {
    MimeMessage2* c = newRelatedContainer(log);
    if (!c) {
      delete item;
      return;
    }
    for (int i = 0; i < root.getNumParts();) {
      MimeMessage2* p = root.getPart(i);
      if (p && !p->isMultipart() && !isAttachmentPart(*p, &root))
        c->appendPart(root.detachPartAt(i));
      else
        ++i;
    }
    c->appendPart(item);
    root.insertPartFirst(c);
    return;
  }
  if (!wrapRoot("multipart/related", log)) {
    delete item;
    return;
  }
  root.appendPart(item);
}

void Email2::fixRelated(LogBase& log) {
  LogContextExitor ctx(log, "fixRelated");
  MimeMessage2* html = findBody("text/html");
  if (!html) return;
  std::vector<MimeMessage2*> list;
  collectAttachments(list);
  const DataBuffer& body = html->getBodyBuffer();
  std::string text(reinterpret_cast<const char*>(body.getData()), body.getSize());
  for (size_t i = list.size(); i > 0; --i) {
    MimeMessage2* a = list[i - 1];
    StringBuffer cid;
    a->header().getFieldValue("Content-ID", cid);
    cid.trimWhitespace();
    std::string id = cid.getString();
    if (!id.empty() && id.front() == '<') id.erase(0, 1);
    if (!id.empty() && id.back() == '>') id.pop_back();
    if (id.empty() || text.find(id) == std::string::npos) continue;
    MimeMessage2* parent = a->getParent();
    if (!parent) continue;
    for (int k = 0; k < parent->getNumParts(); ++k)
      if (parent->getPart(k) == a) {
        // Shown by the HTML, the item is inline now.
        parent->noteEdited();
        MimeMessage2* item = parent->detachPartAt(k);
        if (item->isAttachment()) item->setDispositionType("inline", log);
        addRelatedItem(item, log);
        break;
      }
  }
  MimeMessage2& root = *m_root;
  if (isMixedOrReplace(root) && root.getNumParts() == 1 && root.getPart(0) &&
      root.getPart(0)->isMultipartAlternative()) {
    MimeMessage2* alt = root.detachPartAt(0);
    while (alt->getNumParts() > 0) root.appendPart(alt->detachPartAt(0));
    delete alt;
    root.setContentType("multipart/alternative", true, log);
  }
}

// ---- Web archives ----

void Email2::removeStrictAttachmentsNotInHtml(MimeMessage2& part, const char* html, uint32_t n,
                                              LogBase& log) {
  std::string text(html ? html : "", html ? n : 0);
  LogNull quiet;
  std::vector<MimeMessage2*> work{&part};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    for (int i = p->getNumParts() - 1; i >= 0; --i) {
      MimeMessage2* c = p->getPart(i);
      if (!c || !isStrictAttachment(*c, &log)) continue;
      StringBuffer cid;
      c->header().getFieldValue("Content-ID", cid);
      cid.removeChar('<');
      cid.removeChar('>');
      if (cid.length() && text.find(cid.getString()) != std::string::npos) {
        log.logInfo("Not removing attachment because Content-ID is found in HTML body.");
        log.logData("contentId", cid.getString());
        continue;
      }
      {
        LogContextExitor ctx(log, "removingStrictAttachment");
        const char* fields[][2] = {{"Content-Type", "contentType"},
                                   {"Content-Disposition", "contentDisposition"},
                                   {"Content-ID", "contentId"},
                                   {"Content-Location", "contentLocation"}};
        for (auto& f : fields) {
          StringBuffer v;
          c->getHeaderFieldUtf8(f[0], v, quiet);
          log.logData(f[1], v.getString());
        }
      }
      p->deletePartAt(i);
    }
    for (int i = p->getNumParts() - 1; i >= 0; --i) {
      MimeMessage2* c = p->getPart(i);
      if (c && (c->isMultipartRelated() || isMixedOrReplace(*c))) work.push_back(c);
    }
  }
}

}  // namespace varnok
