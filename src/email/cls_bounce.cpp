#include "email/cls_bounce.h"

#include <new>
#include <string>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/varnok_object.h"
#include "core/xstring.h"
#include "email/bounce_check.h"
#include "email/cls_email.h"
#include "fileio/buffer_files.h"

namespace varnok {

ClsBounce* ClsBounce::createNewCls() {
  return new (std::nothrow) ClsBounce();
}

void ClsBounce::get_BounceAddress(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  out.setFromSbUtf8(m_bounceAddress);
}

void ClsBounce::get_BounceData(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  out.setFromSbUtf8(m_bounceData);
}

bool ClsBounce::examineEmailInner(ClsEmail& email) {
  Email2* e = email.getEmail2();
  if (!e || !e->isValid()) {
    m_log.logError("Email is empty");
    return false;
  }
  BounceCheck check;
  std::string address, data;
  int type = check.checkEmailInner(*e, address, data, m_log);
  m_bounceType.store(type);
  m_log.logDataInt("BounceType", type);
  m_log.logData("BounceAddress", address.c_str());
  m_log.logData("BounceTypeDescrip", bounceTypeName(type));
  m_bounceAddress.clear();
  m_bounceAddress.appendN(address.data(), static_cast<uint32_t>(address.size()));
  m_bounceData.clear();
  m_bounceData.appendN(data.data(), static_cast<uint32_t>(data.size()));
  std::string().swap(data);
  return true;
}

bool ClsBounce::ExamineEmail(ClsEmail* email) {
  if (!email) return false;
  // Both locks together, neither held while the other is waited for.
  CritSecPairExitor locks(this, email);
  LogContextExitor ctx(this, "ExamineEmail");
  bool ok = examineEmailInner(*email);
  logSuccessFailure(ok);
  return ok;
}

bool ClsBounce::examineTemporary(XString& mime) {
  ClsEmail* email = ClsEmail::createNewCls();
  if (!email) return false;
  _clsOwner owner(email);
  email->SetFromMimeText(mime);
  return examineEmailInner(*email);
}

bool ClsBounce::ExamineEml(XString& path) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "ExamineEml");
  StringBuffer sb;
  bool ok = loadFromFile(sb, path, &m_log);
  if (ok) {
    XString text;
    text.takeUtf8Sb(sb);
    ok = examineTemporary(text);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsBounce::ExamineMime(XString& mimeText) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "ExamineMime");
  bool ok = examineTemporary(mimeText);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
