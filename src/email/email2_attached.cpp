// Attached messages (message/rfc822 parts) and the messages of a
// multipart/digest: counting, finding, reading them as e-mails of their own
// and removing them. Every walk keeps its own work list.
#include <mutex>
#include <utility>
#include <vector>

#include "core/log_base.h"
#include "email/email2.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

// The index-th message/rfc822 part in walk order; `counter` ends at the
// number of messages passed over.
MimeMessage2* walkToMessage(const MimeMessage2& root, int index, int& counter) {
  std::vector<const MimeMessage2*> work{&root};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    if (Email2::isRfc822(*p)) {
      if (counter == index) return const_cast<MimeMessage2*>(p);
      ++counter;
      continue;
    }
    if (Email2::isMessageContainer(*p)) {
      for (int i = 0; i < p->getNumParts(); ++i) {
        MimeMessage2* c = p->getPart(i);
        if (!c || !Email2::isRfc822(*c)) continue;
        if (counter == index) return c;
        ++counter;
      }
      continue;
    }
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (const MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
  return nullptr;
}

}  // namespace

int Email2::getNumAttachedMessages(LogBase& log) const {
  if (!isValid()) return 0;
  int n = 0;
  std::vector<const MimeMessage2*> work{m_root.get()};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    log.logData("contentType", p->getContentType().getString());
    if (isRfc822(*p)) {
      log.logInfo("Found message attachment.");
      ++n;
      continue;
    }
    if (Email2::isMessageContainer(*p)) {
      for (int i = 0; i < p->getNumParts(); ++i) {
        const MimeMessage2* c = p->getPart(i);
        if (!c) continue;
        log.logData("contentType", c->getContentType().getString());
        if (!isRfc822(*c)) continue;
        log.logInfo("Found attached message.");
        ++n;
      }
      continue;
    }
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (const MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
  return n;
}

MimeMessage2* Email2::findAttachedMessagePart(int index) const {
  if (!isValid() || index < 0) return nullptr;
  int counter = 0;
  return walkToMessage(*m_root, index, counter);
}

Email2* Email2::readInnerMessage(const MimeMessage2& part, SystemCerts* certs, LogBase& log) const {
  std::unique_ptr<MimeMessage2> root(MimeMessage2::createNewObject());
  if (!root || !root->loadMimeDb(part.getBodyBuffer(), log)) return nullptr;
  unwrapSecurity(*root, m_common.get(), certs, log);
  adjustAfterRead(*root, log);
  return adoptLoaded(std::move(root), m_common.get(), log, true);
}

Email2* Email2::getAttachedMessage(int index, int& counter, SystemCerts* certs,
                                   LogBase& log) const {
  LogContextExitor ctx(log, "getAttachedMessage");
  if (!isValid() || index < 0) return nullptr;
  MimeMessage2* p = walkToMessage(*m_root, index, counter);
  return p ? readInnerMessage(*p, certs, log) : nullptr;
}

Email2* Email2::getAttachedMessage(int index, SystemCerts* certs, LogBase& log) const {
  int counter = 0;
  return getAttachedMessage(index, counter, certs, log);
}

bool Email2::getAttachedMessageAttr(int index, const char* field, const char* attr,
                                    StringBuffer& out, LogBase& log) const {
  out.clear();
  MimeMessage2* p = findAttachedMessagePart(index);
  if (!p) return false;
  StringBuffer f(field ? field : ""), a(attr ? attr : "");
  if (f.equalsNoCase("Content-Disposition") && a.equalsNoCase("filename"))
    p->getFilenameSb().copyTo(out);
  else
    p->getHeaderFieldAttribute(f.getString(), a.getString(), out, log);
  return out.length() > 0;
}

bool Email2::removeAttachedMessage(MimeMessage2& part, int index) {
  std::vector<MimeMessage2*> work{&part};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    if (isRfc822(*p)) continue;
    if (Email2::isMessageContainer(*p)) {
      int k = 0;
      for (int i = 0; i < p->getNumParts(); ++i) {
        MimeMessage2* c = p->getPart(i);
        if (!c || !c->isValidPart()) break;
        if (!isRfc822(*c)) continue;
        if (k++ == index) {
          p->noteEdited();
          p->deletePartAt(i);
          return true;
        }
      }
      continue;
    }
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
  return false;
}

void Email2::removeAllAttachedMessages() {
  LogNull quiet;
  while (getNumAttachedMessages(quiet) > 0)
    if (!removeAttachedMessage(0)) break;
}

MimeMessage2* Email2::findDigestContainer() const {
  return isValid() ? findMultipart(*m_root, 4, 0) : nullptr;
}

int Email2::getNumDigests() const {
  MimeMessage2* d = findDigestContainer();
  if (!d) return 0;
  int n = 0;
  for (int i = 0; i < d->getNumParts(); ++i)
    if (d->getPart(i) && isRfc822(*d->getPart(i))) ++n;
  return n;
}

Email2* Email2::getDigest(int index, SystemCerts* certs, LogBase& log) const {
  if (index < 0 || index > 10000) return nullptr;
  MimeMessage2* d = findDigestContainer();
  if (!d) return nullptr;
  int k = 0;
  for (int i = 0; i < d->getNumParts(); ++i) {
    MimeMessage2* c = d->getPart(i);
    if (!c || !isRfc822(*c)) continue;
    if (k++ == index) return readInnerMessage(*c, certs, log);
  }
  return nullptr;
}

}  // namespace varnok
