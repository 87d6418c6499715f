// ClsMime: the part tree as XML and back.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "mime/cls_mime.h"

namespace varnok {

namespace {

const char kXmlUnavailable[] = "MIME as XML is not available in this build";

}  // namespace

bool ClsMime::GetXml(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetXml");
  out.clear();
  m_log.logError(kXmlUnavailable);
  logSuccessFailure(false);
  return false;
}

bool ClsMime::SaveXml(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveXml");
  m_log.logData("path", path.getUtf8());
  m_log.logError(kXmlUnavailable);
  logSuccessFailure(false);
  return false;
}

bool ClsMime::LoadXml(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXml");
  (void)xml;
  m_log.logError(kXmlUnavailable);
  m_log.logError("Failed to create MIME from XML");
  logSuccessFailure(false);
  return false;
}

bool ClsMime::LoadXmlFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXmlFile");
  m_log.logData("path", path.getUtf8());
  m_log.logError(kXmlUnavailable);
  m_log.logError("Failed to create MIME from XML");
  return false;
}

}  // namespace varnok
