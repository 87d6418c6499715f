// The values of search-expression terms for an e-mail, and the reads the
// e-mail bundle makes of MIME trees.
#include <string>

#include "core/str_utils.h"
#include "email/email2.h"
#include "email/email_reads.h"
#include "mime/mime_message.h"
#include "text/sys_time.h"

namespace varnok {

Email2* Email2::createFromMimeObject(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common,
                                     LogBase& log, SystemCerts* certs) {
  if (!root) return nullptr;
  unwrapSecurity(*root, common, certs, log);
  adjustAfterRead(*root, log);
  return adoptLoaded(std::move(root), common, log);
}

void Email2::setDateNow(LogBase& log) {
  if (!isValid()) return;
  VarnokSysTime now;
  now.setCurrentLocal();
  StringBuffer date;
  now.getRfc822Sb(date);
  m_root->setHeaderField("Date", date.getString(), log);
}

void Email2::getTermValue(const char* name, StringBuffer& out) {
  if (!isValid() || !name) return;
  if (!strEqualsNoCase(name, "body")) {
    // Appended as held, straight from the header.
    m_root->header().getFieldValue(name, out);
    return;
  }
  std::string v = emailPrimaryBody(*this);
  out.appendN(v.data(), static_cast<uint32_t>(v.size()));
}

}  // namespace varnok
