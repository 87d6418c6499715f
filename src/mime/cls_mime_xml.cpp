// ClsMime: the part tree as XML and back.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "mime/cls_mime.h"
#include "mime/cls_mime_lock.h"
#include "mime/mime_message.h"

namespace varnok {

bool ClsMime::GetXml(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetXml");
  out.clear();
  StringBuffer xml;
  {
    PartLock p(*this);
    // Without a part the buffer stays empty, and the call still succeeds with an empty text.
    if (p) p->getXmlText(xml, m_log);
  }
  out.takeUtf8Sb(xml);
  logSuccessFailure(true);
  return true;
}

bool ClsMime::SaveXml(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveXml");
  m_log.logData("path", path.getUtf8());
  StringBuffer xml;
  {
    PartLock p(*this);
    if (p) p->getXmlText(xml, m_log);
  }
  // Written after the PartLock block has ended, so the document is not kept locked during file
  // access.
  bool ok = FileSys::writeEntireFileUtf8(path.getUtf8(), xml.getString(), xml.length(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::loadFromXml(const StringBuffer& xml) {
  PartLock p(*this);
  if (!p) return false;
  // The XML becomes a tree of its own before the part is touched, so text that cannot be read
  // leaves the part as it was.
  MimeMessage2* built =
      MimeMessage2::mimeFromXml(xml, "mime_message", p->getUseMmDescription(), m_log);
  if (!built) {
    m_log.logError("Failed to create MIME from XML");
    return false;
  }
  // The part takes a copy of the tree; built still belongs to this method and is deleted below.
  p.edit()->copyFromPart(*built, m_log);
  delete built;
  return true;
}

bool ClsMime::LoadXml(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXml");
  bool ok = loadFromXml(xml.getUtf8Sb());
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::LoadXmlFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXmlFile");
  m_log.logData("path", path.getUtf8());
  StringBuffer text;
  // An unreadable file ends the call here, before the current part is touched.
  if (!loadFromFile(text, path, &m_log)) return false;
  return loadFromXml(text);
}

}  // namespace varnok
