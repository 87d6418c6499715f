#include "web/cls_rss.h"

#include <cstdlib>

#include "core/cls_task.h"
#include "core/document_lock.h"
#include "core/log_base.h"
#include "text/date_parser.h"
#include "text/sys_time.h"
#include "text/text_ops.h"
#include "web/web_fetch.h"
#include "xml/cls_xml.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

const char kRssTemplate[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"></rss>";

}  // namespace

ClsRss* ClsRss::createNewCls() {
  return new ClsRss();
}

ClsRss::ClsRss() {
  m_classId = kClassId;
  m_xml = ClsXml::createNewCls();
}

ClsRss::~ClsRss() {
  if (isValidObject() && m_xml) m_xml->decRefCount();
  m_xml = nullptr;
}

ClsRss* ClsRss::onChild(ClsXml* child) {
  if (!child) return nullptr;
  ClsRss* r = createNewCls();
  if (!r) {
    child->decRefCount();
    return nullptr;
  }
  if (r->m_xml) r->m_xml->decRefCount();
  r->m_xml = child;
  r->m_markup = m_markup;
  return r;
}

ClsXml* ClsRss::nth(const char* tag, int index) {
  if (!m_xml) return nullptr;
  StringBuffer t(tag);
  t.trimWhitespace();
  if (t.contains("|")) {
    LogNull quiet;
    return m_xml->getNthChildWithTag(t.getString(), index, quiet);
  }
  DocumentCall dl(m_xml);
  TreeNode* node = nthChildWithTag(m_xml->getTreeNode(), t.getString(), index, m_cursor);
  return node ? ClsXml::createFromNode(m_xml, node) : nullptr;
}

int ClsRss::count(const char* tag) {
  if (!m_xml) return 0;
  LogNull quiet;
  return m_xml->numChildrenHavingTag(tag, quiet);
}

void ClsRss::setOrAdd(const char* tag, const char* text) {
  if (!m_xml) return;
  ClsXml* f = m_xml->getChildWithTag(tag);
  if (f) {
    f->setContentUtf8(text);
    f->decRefCount();
    return;
  }
  LogNull quiet;
  m_xml->newChild2(tag, text, quiet);
}

ClsRss* ClsRss::addNew(const char* method, const char* tag) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  if (!m_xml) return nullptr;
  return onChild(m_xml->newChild(tag, "", nullptr));
}

ClsRss* ClsRss::AddNewChannel() {
  return addNew("AddNewChannel", "channel");
}
ClsRss* ClsRss::AddNewImage() {
  return addNew("AddNewImage", "image");
}
ClsRss* ClsRss::AddNewItem() {
  return addNew("AddNewItem", "item");
}

bool ClsRss::DownloadRss(XString& url, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DownloadRss");
  put_MimicFireFox(true);
  put_FetchFromCache(false);
  put_UpdateCache(false);
  m_log.logDataX("url", url);
  std::string text;
  bool ok = fetchText(*this, url.getUtf8(), text, pev, m_log, nullptr, kMaxFeedBytes);
  if (ok && m_xml) {
    m_cursor.reset();
    loadDownloadedFeed(*m_xml, text, FeedMarkup::Kind::kRss, m_markup, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsRss::GetAttr(XString& tag, XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttr");
  out.clear();
  ClsXml* f = m_xml ? m_xml->getChildWithTag(tag.getUtf8()) : nullptr;
  if (!f) return true;
  StringBuffer v;
  f->getAttrValue(attr.getUtf8(), v);
  f->decRefCount();
  decodeHtmlEntities(v);
  out.setFromSbUtf8(v);
  return true;
}

ClsRss* ClsRss::GetChannel(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetChannel");
  return onChild(nth("channel", index));
}

int ClsRss::GetCount(XString& tag) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCount");
  return count(tag.getUtf8());
}

bool ClsRss::GetDateStr(XString& tag, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetDate");
  out.clear();
  StringBuffer text;
  if (!m_xml || !m_xml->getChildContentSb(tag.getUtf8(), text, false)) return false;
  decodeHtmlEntities(text);
  text.trimWhitespace();
  if (text.length() == 0) return false;
  VarnokSysTime t;
  if (!_vnDateParser::parseRfc822Date(text.getString(), t, m_log)) return false;
  t.getRfc822String(out);
  return true;
}

ClsRss* ClsRss::GetImage() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetImage");
  return onChild(m_xml ? m_xml->getChildWithTag("image") : nullptr);
}

int ClsRss::GetInt(XString& tag) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetInt");
  StringBuffer text;
  if (!m_xml || !m_xml->getChildContentSb(tag.getUtf8(), text, false)) return 0;
  return static_cast<int>(std::strtol(text.getString(), nullptr, 10));
}

ClsRss* ClsRss::GetItem(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetItem");
  return onChild(nth("item", index));
}

// The markup of a field of mixed content as the source wrote it, in
// document order; false when none was kept or the field changed since.
bool ClsRss::sourceMarkup(ClsXml* field, std::string& out) {
  if (!field) return false;
  DocumentCall dl(field);
  return m_markup->inner(field->getTreeNode(), out);
}

bool ClsRss::GetString(XString& tag, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetString");
  out.clear();
  StringBuffer text;
  std::string source;
  ClsXml* f = m_xml && !m_markup->empty() ? m_xml->getChildWithTag(tag.getUtf8()) : nullptr;
  bool kept = sourceMarkup(f, source);
  if (f) f->decRefCount();
  if (kept) {
    out.setFromUtf8N(source.data(), static_cast<uint32_t>(source.size()));
    return true;
  }
  if (m_xml) m_xml->getChildContentSb(tag.getUtf8(), text, false);
  decodeHtmlEntities(text);
  out.setFromSbUtf8(text);
  return true;
}

bool ClsRss::loadParsed(bool file, const StringBuffer& text) {
  m_cursor.reset();
  if (!m_xml) return false;
  auto markup = std::make_shared<FeedMarkup>();
  FeedMarkup::Recorder rec(*markup, FeedMarkup::Kind::kRss, false);
  bool ok = file ? m_xml->loadXmlFile(text.getString(), true, m_log, &rec)
                 : m_xml->loadXml(text, true, m_log, &rec);
  if (ok) m_markup = markup;
  return ok;
}

bool ClsRss::LoadRssFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadRssFile");
  return loadParsed(true, path.getUtf8Sb());
}

bool ClsRss::LoadRssString(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadRssString");
  return loadParsed(false, xml.getUtf8Sb());
}

ClsRss* ClsRss::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsRss*>(caller);
}

bool ClsRss::MGetAttr(XString& tag, int index, XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "MGetAttr");
  out.clear();
  ClsXml* f = nth(tag.getUtf8(), index);
  if (!f) return false;
  StringBuffer v;
  f->getAttrValue(attr.getUtf8(), v);
  f->decRefCount();
  decodeHtmlEntities(v);
  out.setFromSbUtf8(v);
  return true;
}

bool ClsRss::MGetString(XString& tag, int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "MGetString");
  out.clear();
  ClsXml* f = nth(tag.getUtf8(), index);
  if (!f) return false;
  std::string source;
  if (sourceMarkup(f, source)) {
    f->decRefCount();
    out.setFromUtf8N(source.data(), static_cast<uint32_t>(source.size()));
    return true;
  }
  StringBuffer v;
  f->getContentSb(v);
  f->decRefCount();
  decodeHtmlEntities(v);
  out.setFromSbUtf8(v);
  return true;
}

bool ClsRss::MSetAttr(XString& tag, int index, XString& attr, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "MSetAttr");
  ClsXml* f = nth(tag.getUtf8(), index);
  if (!f) return false;
  f->updateAttribute(attr.getUtf8(), value.getUtf8(), m_log);
  f->decRefCount();
  return true;
}

bool ClsRss::MSetString(XString& tag, int index, XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "MSetString");
  if (index < 0 || !m_xml) return false;
  ClsXml* f = nth(tag.getUtf8(), index);
  if (f) {
    f->setContentUtf8(text.getUtf8());
    f->decRefCount();
    return true;
  }
  if (index != count(tag.getUtf8())) return false;
  return m_xml->newChild2(tag.getUtf8(), text.getUtf8(), m_log);
}

void ClsRss::NewRss() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NewRss");
  if (!m_xml) return;
  m_cursor.reset();
  m_markup = std::make_shared<FeedMarkup>();
  m_xml->Clear();
  StringBuffer sb(kRssTemplate);
  m_xml->loadXmlText(sb, true, m_log);
}

void ClsRss::Remove(XString& tag) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Remove");
  if (!m_xml) return;
  m_cursor.reset();
  m_xml->removeChildrenWithTag(tag.getUtf8());
}

void ClsRss::SetAttr(XString& tag, XString& attr, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAttr");
  ClsXml* f = m_xml ? m_xml->getChildWithTag(tag.getUtf8()) : nullptr;
  if (!f) return;
  f->updateAttribute(attr.getUtf8(), value.getUtf8(), m_log);
  f->decRefCount();
}

void ClsRss::SetDateNow(XString& tag) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetDateNow");
  StringBuffer text;
  _vnDateParser::generateCurrentDateRFC822(text);
  setOrAdd(tag.getUtf8(), text.getString());
}

void ClsRss::SetDateStr(XString& tag, XString& dateStr) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetDateStr");
  VarnokSysTime t;
  if (!t.setFromRfc822(dateStr.getUtf8(), m_log)) t.setCurrentGmt();
  // The instant is written in GMT, so that GetDateStr reads it back on any zone.
  t.toGmt();
  StringBuffer text;
  _vnDateParser::formatRfc822(t, text);
  setOrAdd(tag.getUtf8(), text.getString());
}

void ClsRss::SetInt(XString& tag, int value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetInt");
  setOrAdd(tag.getUtf8(), std::to_string(value).c_str());
}

void ClsRss::SetString(XString& tag, XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetString");
  setOrAdd(tag.getUtf8(), text.getUtf8());
}

bool ClsRss::ToXmlString(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToXmlString");
  out.clear();
  StringBuffer sb;
  bool ok = m_xml && m_xml->getXml(false, sb, m_log);
  out.setFromSbUtf8(sb);
  return ok;
}

int ClsRss::get_NumChannels() {
  CritSecExitor lock(this);
  return count("channel");
}

int ClsRss::get_NumItems() {
  CritSecExitor lock(this);
  return count("item");
}

}  // namespace varnok
