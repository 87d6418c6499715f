// Email: the report parts of received notifications.
#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_string_array.h"
#include "email/cls_email.h"

namespace varnok {

// A missing or invalid message gives 0, so a loop that calls GetReport up to this count does not
// run.
int ClsEmail::get_NumReports() {
  Email2* e = m_email.get();
  return e && e->isValid() ? e->getNumReports() : 0;
}

bool ClsEmail::GetReport(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetReport");
  out.clear();
  Email2* e = guard();
  StringBuffer text;
  // text is copied to out only on success; after a failure out stays empty from the clear above.
  bool ok = e && e->getReport(index, text);
  if (ok) out.appendSbUtf8(text);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetDeliveryStatusInfo(XString& fieldName, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetDeliveryStatusInfo");
  out.clear();
  Email2* e = guard();
  StringBuffer value;
  bool ok = e && e->getDeliveryStatusInfo(fieldName.getUtf8(), value, m_log);
  if (ok) out.appendSbUtf8(value);
  logSuccessFailure(ok);
  return ok;
}

// Null means that there was no usable message or no array could be made. A message that names no
// recipients gives an empty array and success.
ClsStringArray* ClsEmail::GetDsnFinalRecipients() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetDsnFinalRecipients");
  Email2* e = guard();
  if (!e) {
    logSuccessFailure(false);
    return nullptr;
  }
  ClsStringArray* arr = ClsStringArray::createNewCls();
  if (!arr) return nullptr;
  std::vector<std::string> list;
  e->getDsnFinalRecipients(list, m_log);
  for (const std::string& r : list) arr->appendUtf8(r.c_str());
  logSuccessFailure(true);
  return arr;
}

// Does the work of CreateReply and CreateForward. member names the log context, so the log shows
// the method the caller used.
ClsEmail* ClsEmail::derivedCopy(const char* member, bool reply) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, member);
  Email2* e = guard();
  // All changes are made on a clone, so this email stays as it is.
  Email2* copy = e ? e->clone_v3(m_log) : nullptr;
  if (!copy) {
    logSuccessFailure(false);
    return nullptr;
  }
  if (reply) {
    copy->convertToReply(m_log);
    // A reply drops the attachments; the forward branch has no such step.
    copy->removeAllAttachments(m_log);
  } else {
    copy->convertToForward(m_log);
  }
  ClsEmail* out = createFromEmail2(copy);
  logSuccessFailure(out != nullptr);
  return out;
}

ClsEmail* ClsEmail::CreateReply() {
  return derivedCopy("CreateReply", true);
}

ClsEmail* ClsEmail::CreateForward() {
  return derivedCopy("CreateForward", false);
}

// ---- Delivery and disposition notifications ----

ClsEmail* ClsEmail::createReport(const char* kind, const char* partType, XString& explanation,
                                 XString& xml, bool headerOnly, LogBase& log) {
  // Takes no lock itself; CreateDsn and CreateMdn hold it while the message is read.
  Email2* e = guard();
  if (!e) return nullptr;
  DataBuffer source;
  LogNull quiet;
  // The message is first written out as MIME, the source the report is built from. The null log
  // keeps the notes of that step out of the caller's log.
  e->assembleMimeBody(source, false, quiet);
  // The wrapper is made before the report, because the report is created with the wrapper's
  // m_common.
  ClsEmail* out = createNewCls();
  if (!out) return nullptr;
  Email2* report = Email2::createReport(kind, partType, explanation.getUtf8(), xml.getUtf8(),
                                        headerOnly, source, out->m_common.get(), log);
  if (!report) {
    // Gives up the only reference to the wrapper, which would otherwise leak.
    out->decRefCount();
    return nullptr;
  }
  out->m_email.reset(report);
  return out;
}

ClsEmail* ClsEmail::CreateDsn(XString& explanation, XString& xmlStatusFields, bool headerOnly) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CreateDsn");
  // The two calls differ only in the report kind and the type of its status part; CreateMdn passes
  // the disposition pair.
  ClsEmail* out = createReport("delivery-status", "message/delivery-status", explanation,
                               xmlStatusFields, headerOnly, m_log);
  logSuccessFailure(out != nullptr);
  return out;
}

ClsEmail* ClsEmail::CreateMdn(XString& explanation, XString& xmlStatusFields, bool headerOnly) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CreateMdn");
  ClsEmail* out = createReport("disposition-notification", "message/disposition-notification",
                               explanation, xmlStatusFields, headerOnly, m_log);
  logSuccessFailure(out != nullptr);
  return out;
}

bool ClsEmail::IsMultipartReport() {
  CritSecExitor lock(this);
  Email2* e = m_email && m_email->isValid() ? m_email.get() : nullptr;
  // Only the outermost content type counts, in any letter case: "Multipart/Report" matches, a
  // report nested deeper does not.
  return e && e->root().getContentType().equalsNoCase("multipart/report");
}

}  // namespace varnok
