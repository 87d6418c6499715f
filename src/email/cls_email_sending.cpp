// Email: what the mail sender reads of an e-mail: the SMTP reverse path,
// every recipient address, a copy with the replacement patterns applied and
// the size estimate of a send.
#include <cstring>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "email/cls_email.h"
#include "mime/mime_header.h"

namespace varnok {

namespace {

// Produces what a mail sender needs from an e-mail: the reverse path, the recipient addresses, a
// personalised copy and a size estimate. The ordered pairs in m_replacePatterns are applied to
// addresses, header values and text bodies, while the stored e-mail itself stays unchanged.
// Replacement resumes after the inserted text, so turning "a" into "aa" ends, and an empty search
// string is skipped because it would match everywhere.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Entries without an address are passed over, and out is left untouched when the field yields
// none.
bool firstAddressOf(const MimeMessage2& root, const char* field, StringBuffer& out, LogBase& log) {
  std::vector<_vnEmailAddress> list;
  root.getAddressList(field, list, log);
  for (const _vnEmailAddress& a : list) {
    if (!a.m_address.length()) continue;
    out.setSb(a.m_address);
    return true;
  }
  return false;
}

}  // namespace

// Patterns run in order on the result of the one before: with a to b and then b to c, the text "a"
// ends as "c". It takes no lock, so callers must hold the object's.
void ClsEmail::applyReplacePatterns(std::string& text) const {
  for (const auto& pr : m_replacePatterns) replaceAll(text, pr.first, pr.second);
}

bool ClsEmail::hasReplacePatterns() {
  CritSecExitor lock(this);
  return !m_replacePatterns.empty();
}

// The first source with an address wins: the bounce address set on this object, then its header
// field, Return-Path, From and Reply-To. With none of them, or no valid e-mail, out is empty.
void ClsEmail::getSmtpReversePath(StringBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "getSmtpReversePath");
  out.clear();
  Email2* e = m_email.get();
  if (!e || !e->isValid()) return;
  const MimeMessage2& root = e->root();
  StringBuffer v;
  const char* how = "fromNothing";
  if (m_bounceAddress.length()) {
    v.setSb(m_bounceAddress);
    how = "fromVnxBounceAddr";
  } else if (firstAddressOf(root, "VNX-Bounce-Address", v, log)) {
    how = "fromVnxBounceAddr";
  } else if (firstAddressOf(root, "Return-Path", v, log)) {
    how = "fromReturnPath";
  } else if (firstAddressOf(root, "From", v, log)) {
    how = "fromAddr822";
  } else if (firstAddressOf(root, "Reply-To", v, log)) {
    how = "fromReplyTo";
  } else {
    v.clear();
  }
  if (log.verbose()) log.logInfo(how);
  v.trimWhitespace();
  std::string s(v.getString(), v.length());
  applyReplacePatterns(s);
  out.appendN(s.data(), static_cast<uint32_t>(s.size()));
}

// Appends to out without clearing it, and keeps an address twice if it is listed twice.
void ClsEmail::getAllRecipientAddresses(std::vector<std::string>& out, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "getAllRecipientAddressesA");
  Email2* e = m_email.get();
  if (!e || !e->isValid()) return;
  for (int kind = 1; kind <= 3; ++kind) {
    std::vector<_vnEmailAddress> list;
    e->getRecipients(kind, list, log);
    for (const _vnEmailAddress& a : list) {
      if (!a.m_address.length()) continue;
      std::string s(a.m_address.getString(), a.m_address.length());
      applyReplacePatterns(s);
      out.push_back(std::move(s));
    }
  }
}

// The caller owns the returned copy and must delete it; null means no valid e-mail or a failed
// clone.
Email2* ClsEmail::cloneWithReplacements(LogBase& log) {
  CritSecExitor lock(this);
  Email2* e = m_email.get();
  if (!e || !e->isValid()) return nullptr;
  Email2* copy = e->clone_v3(log);
  if (!copy) return nullptr;
  // An explicit stack walks the part tree without recursion.
  std::vector<MimeMessage2*> work{&copy->root()}, changed;
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    bool replaced = false;
    for (const auto& pr : m_replacePatterns)
      replaced |= p->header().replaceInValues(pr.first.c_str(), pr.second.c_str(), log);
    // Text bodies are held decoded, so a pattern is replaced in the text
    // itself, whatever transfer encoding the part is written with.
    if (!p->isMultipart() && p->getContentType().beginsWithNoCase("text/")) {
      DataBuffer& body = p->getBodyBuffer();
      std::string s(reinterpret_cast<const char*>(body.getData()), body.getSize());
      applyReplacePatterns(s);
      // Sizes are compared first, so memcmp only sees buffers of equal length.
      replaced |= s.size() != body.getSize() ||
                  (!s.empty() && memcmp(s.data(), body.getData(), s.size()) != 0);
      body.clear();
      body.append(s.data(), static_cast<uint32_t>(s.size()));
    }
    if (replaced) changed.push_back(p);
    for (int i = 0; i < p->getNumParts(); ++i)
      if (MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
  // Edits are reported once, after the walk, for just the parts that changed.
  MimeMessage2::noteEdited(changed);
  // The Bcc addresses are held in a list beside the headers, so the header pass does not reach
  // them.
  for (_vnEmailAddress& a : copy->bccList()) {
    std::string s(a.m_address.getString(), a.m_address.length());
    applyReplacePatterns(s);
    a.m_address.setString(s.c_str());
  }
  // Header values were changed above, so fields cached from them must be read again.
  copy->root().refreshCachedFields(log);
  return copy;
}

int64_t ClsEmail::estimateSendSize() {
  CritSecExitor lock(this);
  Email2* e = m_email.get();
  if (!e || !e->isValid()) return 0;
  int64_t size = static_cast<int64_t>(e->estimateMimeSize());
  // The getters lock this object again, which relies on the critical section being re-entrant.
  if (get_SendSigned()) size += 2000;
  if (get_SendEncrypted()) size = size * 100 / 80;
  // For 8000 bytes, signing gives 10000, encryption 12500, and this margin 18750. Multiplying
  // before dividing keeps the integer rounding small.
  return size * 3 / 2;
}

}  // namespace varnok
