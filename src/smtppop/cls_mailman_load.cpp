// MailMan's e-mail file loaders: EML files, MIME text, mbox files (split at
// their "From " lines) and the XML forms of e-mails and bundles.
#include <cstring>
#include <memory>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "email/cls_email.h"
#include "email/cls_email_bundle.h"
#include "email/email2.h"
#include "email/email_common.h"
#include "email/expression.h"
#include "fileio/buffer_files.h"
#include "smtppop/cls_mailman.h"
#include "smtppop/mbox_split.h"

namespace varnok {

namespace {

// An EML file's bytes as MIME: UTF-16LE text (with its byte-order mark)
// becomes UTF-8, a UTF-8 byte-order mark is skipped, and with
// "RemoveHdrNulls" NUL bytes in the header become spaces.
void emlBytesToMime(DataBuffer& db, bool removeHdrNulls, LogBase& log) {
  if (db.getSize() >= 2 && db.getData()[0] == 0xFF && db.getData()[1] == 0xFE) {
    DataBuffer rest;
    rest.append(db.getData() + 2, db.getSize() - 2);
    XString x;
    x.setFromBytesInCharset("utf-16le", rest, &log);
    db.clear();
    db.append(x.getUtf8(), x.getSizeUtf8());
  } else if (db.getSize() >= 3 && std::memcmp(db.getData(), "\xEF\xBB\xBF", 3) == 0) {
    DataBuffer rest;
    rest.append(db.getData() + 3, db.getSize() - 3);
    db.clear();
    db.append(rest.getData(), rest.getSize());
  }
  if (!removeHdrNulls) return;
  unsigned char* p = db.getData();
  uint32_t n = db.getSize();
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == '\n' &&
        ((i + 1 < n && p[i + 1] == '\n') || (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n')))
      break;
    if (p[i] == 0) p[i] = ' ';
  }
}

}  // namespace

ClsEmail* ClsMailMan::loadEmlFile(const char* path, LogBase& log) {
  DataBuffer db;
  ClsEmail* result = nullptr;
  if (loadFileUtf8(db, path, &log)) {
    XString opts;
    get_UncommonOptions(opts);
    emlBytesToMime(db, opts.getUtf8Sb().containsNoCase("RemoveHdrNulls"), log);
    EmailCommonRef common;
    std::unique_ptr<Email2> e(
        Email2::createFromMimeDb(db, common.get(), log, m_sysCerts.get(), m_autoUnwrapSecurity));
    if (e) {
      result = ClsEmail::createFromEmail2(e.get());
      if (result) e.release();
    }
  }
  if (!result) {
    log.logError("Failed to load EML file to create email object.");
    log.logData("filename", path);
  }
  return result;
}

ClsEmail* ClsMailMan::LoadEml(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadEml");
  return loadEmlFile(path.getUtf8(), m_log);
}

ClsEmail* ClsMailMan::loadMime2(const StringBuffer& mime, LogBase& log) {
  LogContextExitor ctx(log, "loadMime2");
  EmailCommonRef common;
  std::unique_ptr<Email2> e(Email2::createFromMimeText(mime, common.get(), log, m_sysCerts.get()));
  if (!e) return nullptr;
  if (m_resetDateOnLoad) e->setDateNow(log);
  ClsEmail* c = ClsEmail::createFromEmail2(e.get());
  if (c) e.release();
  return c;
}

ClsEmail* ClsMailMan::LoadMime(XString& mime) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadMime");
  ClsEmail* e = loadMime2(mime.getUtf8Sb(), m_log);
  if (!e) m_log.logError("Failed to create email object from MIME string");
  return e;
}

ClsEmailBundle* ClsMailMan::loadMbxInner(const char* path, LogBase& log) {
  std::unique_ptr<_vnExpression> expr;
  if (m_filter.length()) {
    log.logDataSb("filter", m_filter);
    expr = std::make_unique<_vnExpression>(m_filter.getString());
  }
  ClsEmailBundle* bundle = ClsEmailBundle::createNewCls();
  if (!bundle) return nullptr;
  DataBuffer db;
  loadFileUtf8(db, path, &log);
  StringBuffer text;
  mboxNormalize(db, text);
  db.clear();
  mboxForEachMessage(text, [&](const char* p, uint32_t n) {
    StringBuffer piece;
    piece.appendN(p, n);
    EmailCommonRef common;
    std::unique_ptr<Email2> e(
        Email2::createFromMimeText(piece, common.get(), log, m_sysCerts.get()));
    piece.clear();
    if (!e) return;
    if (expr && !expr->evaluate(e.get(), log)) return;
    if (m_resetDateOnLoad) e->setDateNow(log);
    ClsEmail* c = ClsEmail::createFromEmail2(e.get());
    if (!c) return;
    e.release();
    bundle->appendEmail(c);
  });
  return bundle;
}

ClsEmailBundle* ClsMailMan::LoadMbx(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadMbx");
  m_log.logDataX("mbxFilename", path);
  ClsEmailBundle* b = loadMbxInner(path.getUtf8(), m_log);
  logSuccessFailure(b != nullptr);
  return b;
}

ClsEmail* ClsMailMan::LoadXmlEmail(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXmlEmail");
  StringBuffer xml;
  ClsEmail* c = nullptr;
  if (loadFromFile(xml, path, &m_log)) {
    EmailCommonRef common;
    std::unique_ptr<Email2> e(Email2::createFromXml(xml, common.get(), m_log));
    if (e && (c = ClsEmail::createFromEmail2(e.get()))) e.release();
  }
  if (!c) {
    m_log.logError("Failed to load XML email");
    m_log.logDataX("path", path);
    return nullptr;
  }
  logSuccessFailure(true);
  return c;
}

ClsEmail* ClsMailMan::LoadXmlEmailString(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXmlEmailString");
  ClsEmail* c = ClsEmail::createNewCls();
  if (c && !c->LoadXmlString(xml)) {
    c->decRefCount();
    c = nullptr;
  }
  if (!c) {
    m_log.logError("Failed to load XML email");
    return nullptr;
  }
  logSuccessFailure(true);
  return c;
}

ClsEmailBundle* ClsMailMan::LoadXmlFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXmlFile");
  ClsEmailBundle* b = ClsEmailBundle::createNewCls();
  if (b &&
      !b->loadXmlFileFiltered(path.getUtf8(), m_filter.getString(), m_resetDateOnLoad, m_log)) {
    b->decRefCount();
    b = nullptr;
  }
  return b;
}

ClsEmailBundle* ClsMailMan::LoadXmlString(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXmlString");
  ClsEmailBundle* b = ClsEmailBundle::createNewCls();
  if (b && !b->loadXmlFiltered(xml.getUtf8Sb(), m_filter.getString(), m_resetDateOnLoad, m_log)) {
    b->decRefCount();
    b = nullptr;
  }
  return b;
}

}  // namespace varnok
