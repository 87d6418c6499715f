/*
 * Builds, loads, edits and reads an Atom document through the children of its root, addressed by
 * tag and zero-based index. Public methods take the object's lock and a log context, then mostly
 * go through element(), which finds a child and hands back a reference the caller must release.
 * Beside the XML tree, m_markup keeps the source text of parsed pieces, so that getElementText()
 * can return markup as it was written. Methods that remove a root child or load another document
 * reset m_cursor before the tree changes.
 */
#include "web/cls_atom.h"

#include <cstdio>
#include <cstring>

#include "core/cls_task.h"
#include "core/document_lock.h"
#include "core/log_base.h"
#include "text/cls_date_time.h"
#include "text/date_parser.h"
#include "text/sys_time.h"
#include "text/text_ops.h"
#include "web/feed_cursor.h"
#include "web/web_fetch.h"
#include "xml/cls_xml.h"
#include "xml/tree_node.h"
#include "xml/tree_walk.h"

namespace varnok {

namespace {

// NewFeed() loads this one and NewEntry() the next; elements are then added below the root tag.
const char kFeedTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<feed>\r\n</feed>";
const char kEntryTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<entry></entry>";

// A new document handle from parsed text, or null when it does not parse.
ClsXml* parsed(XString& text, FeedMarkup& markup, bool fragment) {
  ClsXml* doc = ClsXml::createNewCls();
  if (!doc) return nullptr;
  LogNull quiet;
  // The recorder fills the markup object of the document that will receive the tree, so
  // sourceMarkup() can later find the text of the nodes parsed here.
  FeedMarkup::Recorder rec(markup, FeedMarkup::Kind::kAtom, fragment);
  if (!doc->loadXmlText(text.getUtf8Sb(), true, quiet, &rec)) {
    doc->decRefCount();
    return nullptr;
  }
  return doc;
}

// The first "link" below `top` (breadth first) whose rel matches `rel`. A
// link without rel is an "alternate" one (RFC 4287 4.2.7.2).
TreeNode* findLink(TreeNode* top, const char* rel) {
  if (!top) return nullptr;
  const bool alternate = std::strcmp(rel, "alternate") == 0;
  BreadthFirstWalk walk;
  walk.start(top);
  // Level by level, a link directly under the root is met before one inside an entry, even when
  // the entry comes first in the text.
  while (TreeNode* n = walk.next()) {
    if (!n->isValid() || !n->tagMatches("link", false)) continue;
    AttributeSet* a = n->getAttributes();
    if (a && a->hasMatchingAttribute("rel", true, rel)) return n;
    if (alternate && !n->hasAttribute("rel")) return n;
  }
  return nullptr;
}

}  // namespace

// Example: 5 March 2024, 07:08:09 GMT gives "2024-03-05T07:08:09Z". Fractions of a second are not
// written.
void formatAtomDate(VarnokSysTime& t, StringBuffer& out) {
  t.toGmt();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  out.setString(buf);
}

ClsAtom* ClsAtom::createNewCls() {
  return new ClsAtom();
}

ClsAtom::ClsAtom() {
  m_classId = kClassId;
  m_xml = ClsXml::createNewCls();
}

// Drops only this object's reference: an entry from GetEntry() and its feed each hold their own
// handle, so one can go before the other.
ClsAtom::~ClsAtom() {
  if (isValidObject() && m_xml) m_xml->decRefCount();
  m_xml = nullptr;
}

// The document lock is held while the raw node pointer is in use; the returned handle outlives it.
// m_cursor carries state from one lookup to the next, so it must be reset when a root child is
// about to go away. Null means no document or no such child.
ClsXml* ClsAtom::element(const char* tag, int index) {
  if (!m_xml) return nullptr;
  DocumentCall dl(m_xml);
  TreeNode* node = nthChildWithTag(m_xml->getTreeNode(), tag, index, m_cursor);
  return node ? ClsXml::createFromNode(m_xml, node) : nullptr;
}

int ClsAtom::count(const char* tag) {
  if (!m_xml) return 0;
  LogNull quiet;
  return m_xml->numChildrenHavingTag(tag, quiet);
}

// Returns the index of the new element among those with its tag, or -1. With two "author" children
// present, adding a third makes count() 3 and the result 2.
int ClsAtom::addText(const char* tag, const char* value) {
  LogNull quiet;
  if (!m_xml || !m_xml->newChild2(tag, value, quiet)) return -1;
  return count(tag) - 1;
}

void ClsAtom::replaceDocument(const char* text) {
  m_cursor.reset();
  // A new object, not a cleared one: entries handed out earlier still point to the former markup
  // and go on using it.
  m_markup = std::make_shared<FeedMarkup>();
  StringBuffer sb(text);
  LogNull quiet;
  m_xml->loadXmlText(sb, true, quiet);
}

int ClsAtom::AddElement(XString& tag, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddElement");
  return addText(tag.getUtf8(), value.getUtf8());
}

int ClsAtom::AddElementDateStr(XString& tag, XString& dateStr) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddElementDateStr");
  VarnokSysTime t;
  // A date that does not parse is replaced by the current time, so the element is added either
  // way.
  if (!t.setFromRfc822(dateStr.getUtf8(), m_log)) t.setCurrentGmt();
  StringBuffer text;
  formatAtomDate(t, text);
  return addText(tag.getUtf8(), text.getString());
}

int ClsAtom::AddElementDt(XString& tag, ClsDateTime* dt) {
  // The pair lock covers dt too, because formatAtomDate() moves the time it is given to GMT in
  // place.
  CritSecPairExitor lock(this, dt);
  LogContextExitor ctx(this, "AddElementDt");
  if (!dt) return -1;
  StringBuffer text;
  formatAtomDate(dt->getSysTime(), text);
  return addText(tag.getUtf8(), text.getString());
}

// The HTML is stored as text content, not parsed into child nodes; type="html" tells a reader of
// the feed to interpret it as markup.
int ClsAtom::AddElementHtml(XString& tag, XString& html) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddElementHtml");
  if (!m_xml) return -1;
  ClsXml* child = m_xml->newChild(tag.getUtf8(), html.getUtf8(), nullptr);
  if (!child) return -1;
  child->updateAttribute("type", "html", m_log);
  child->decRefCount();
  return count(tag.getUtf8()) - 1;
}

// Parses the text as a fragment and hangs its tree below a new element. `type` may be null, in
// which case no type attribute is written. Both handles obtained here are released once the tree
// is attached.
int ClsAtom::addParsedElement(const char* tag, XString& text, const char* type) {
  if (!m_xml) return -1;
  ClsXml* child = m_xml->newChild(tag, "", nullptr);
  if (!child) return -1;
  if (type) child->updateAttribute("type", type, m_log);
  ClsXml* doc = parsed(text, *m_markup, true);
  if (!doc) {
    m_log.logError("The XML does not parse.");
    child->decRefCount();
    return -1;
  }
  child->AddChildTree(doc);
  doc->decRefCount();
  child->decRefCount();
  return count(tag) - 1;
}

int ClsAtom::AddElementXHtml(XString& tag, XString& xhtml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddElementXHtml");
  return addParsedElement(tag.getUtf8(), xhtml, "application/xhtml+xml");
}

int ClsAtom::AddElementXml(XString& tag, XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddElementXml");
  // Without a type attribute, getElementText() later takes its untyped path and returns the inner
  // source of the whole element.
  return addParsedElement(tag.getUtf8(), xml, nullptr);
}

// The root of the parsed text becomes a child of this document's root whatever its tag is, but
// get_NumEntries() and GetEntry() see it only when that tag is "entry".
void ClsAtom::AddEntry(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddEntry");
  ClsXml* doc = parsed(xml, *m_markup, false);
  if (!doc || !m_xml) {
    m_log.logError("The entry XML does not parse.");
    if (doc) doc->decRefCount();
    return;
  }
  m_xml->AddChildTree(doc);
  doc->decRefCount();
}

void ClsAtom::AddLink(XString& rel, XString& href, XString& title, XString& type) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddLink");
  if (!m_xml) return;
  ClsXml* link = m_xml->newChild("link", "", nullptr);
  if (!link) return;
  // rel and href are written even when empty; title and type only when they have a value.
  link->addAttribute("rel", rel.getUtf8());
  link->addAttribute("href", href.getUtf8());
  if (!title.isEmpty()) link->addAttribute("title", title.getUtf8());
  if (!type.isEmpty()) link->addAttribute("type", type.getUtf8());
  link->decRefCount();
}

// Empty parts get no child element, so GetPersonInfo() later returns false for them.
void ClsAtom::AddPerson(XString& tag, XString& name, XString& uri, XString& email) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPerson");
  if (!m_xml) return;
  ClsXml* person = m_xml->newChild(tag.getUtf8(), "", nullptr);
  if (!person) return;
  LogNull quiet;
  if (!name.isEmpty()) person->newChild2("name", name.getUtf8(), quiet);
  if (!uri.isEmpty()) person->newChild2("uri", uri.getUtf8(), quiet);
  if (!email.isEmpty()) person->newChild2("email", email.getUtf8(), quiet);
  person->decRefCount();
}

void ClsAtom::DeleteElement(XString& tag, int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DeleteElement");
  ClsXml* e = element(tag.getUtf8(), index);
  if (!e) return;
  // Reset after the lookup and before the removal: element() has just used the cursor, which must
  // not refer to a node that is leaving the tree.
  m_cursor.reset();
  e->RemoveFromTree();
  e->decRefCount();
}

void ClsAtom::DeleteElementAttr(XString& tag, int index, XString& attr) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DeleteElementAttr");
  ClsXml* e = element(tag.getUtf8(), index);
  if (!e) return;
  // The root's children stay as they are, so the cursor needs no reset here.
  e->removeAttribute(attr.getUtf8());
  e->decRefCount();
}

void ClsAtom::DeletePerson(XString& tag, int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DeletePerson");
  ClsXml* e = element(tag.getUtf8(), index);
  if (!e) return;
  m_cursor.reset();
  e->RemoveFromTree();
  e->decRefCount();
}

// Replaces the document with the feed at the URL. The three settings made first stay in force on
// this object after the call.
bool ClsAtom::DownloadAtom(XString& url, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DownloadAtom");
  put_MimicFireFox(true);
  // The feed is asked for afresh, and the answer is not put into the cache.
  put_FetchFromCache(false);
  put_UpdateCache(false);
  std::string text;
  bool ok = fetchText(*this, url.getUtf8(), text, pev, m_log, nullptr, kMaxFeedBytes);
  m_cursor.reset();
  if (ok) {
    loadDownloadedFeed(*m_xml, text, FeedMarkup::Kind::kAtom, m_markup, m_log);
  } else {
    // A failed fetch empties the document, so that the previous feed is not taken for the one
    // asked for.
    m_xml->Clear();
    m_markup = std::make_shared<FeedMarkup>();
  }
  logSuccessFailure(ok);
  return ok;
}

// Typed markup yields its first child with its own tags, other content yields the text inside the
// element. In both cases the recorded source is preferred and the tree serves when there is none.
// False means the element is missing; an empty element gives true and empty text.
bool ClsAtom::getElementText(const char* tag, int index, StringBuffer& out) {
  out.clear();
  ClsXml* e = element(tag, index);
  if (!e) return false;
  StringBuffer type;
  bool hasType = e->getAttrValue("type", type);
  // Markup of mixed content comes as the source wrote it, in document order.
  std::string source;
  // Both tests are needed, since "xhtml" does not contain "xml": the first matches type="xhtml",
  // the second "text/xml".
  if (hasType && (type.contains("xhtml") || type.contains("xml"))) {
    ClsXml* first = e->getChild(0);
    if (first) {
      LogNull quiet;
      if (sourceMarkup(first, true, source))
        out.appendN(source.data(), static_cast<uint32_t>(source.size()));
      else
        first->getXml(false, out, quiet);
      first->decRefCount();
    } else {
      // A typed element without a child node gives its content as it stands, with no entity
      // decoding.
      e->getContentSb(out);
    }
  } else if (sourceMarkup(e, false, source)) {
    out.appendN(source.data(), static_cast<uint32_t>(source.size()));
  } else {
    e->getContentSb(out);
    // Only this fallback decodes entities; recorded source is returned as written.
    decodeHtmlEntities(out);
  }
  e->decRefCount();
  return true;
}

// `outer` includes the element's own tags, otherwise only what lies between them. False makes the
// caller fall back to the tree. The document lock is held while the node is looked up.
bool ClsAtom::sourceMarkup(ClsXml* x, bool outer, std::string& out) {
  DocumentCall dl(x);
  TreeNode* n = x->getTreeNode();
  return outer ? m_markup->outer(n, out) : m_markup->inner(n, out);
}

bool ClsAtom::GetElement(XString& tag, int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetElement");
  out.clear();
  StringBuffer sb;
  bool ok = getElementText(tag.getUtf8(), index, sb);
  out.setFromSbUtf8(sb);
  return ok;
}

bool ClsAtom::GetElementAttr(XString& tag, int index, XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetElementAttr");
  out.clear();
  ClsXml* e = element(tag.getUtf8(), index);
  if (!e) return false;
  StringBuffer v;
  bool ok = e->getAttrValue(attr.getUtf8(), v);
  e->decRefCount();
  // Runs for a missing attribute as well, where v is still empty; `ok` alone tells a missing
  // attribute from an empty one.
  decodeHtmlEntities(v);
  out.setFromSbUtf8(v);
  return ok;
}

int ClsAtom::GetElementCount(XString& tag) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetElementCount");
  return count(tag.getUtf8());
}

// On false, `out` depends on the cause: a missing element leaves it untouched, a text that does
// not parse sets it to the current time.
bool ClsAtom::getElementDate(const char* tag, int index, VarnokSysTime& out) {
  StringBuffer text;
  if (!getElementText(tag, index, text)) return false;
  text.trimWhitespace();
  if (_vnDateParser::parseIso8601(text, out)) return true;
  // A date without a time of day is not an instant: the current time stands in.
  out.setCurrentGmt();
  return false;
}

bool ClsAtom::GetElementDateStr(XString& tag, int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetElementDateStr");
  out.clear();
  VarnokSysTime t;
  if (!getElementDate(tag.getUtf8(), index, t)) return false;
  t.getRfc822String(out);
  return true;
}

ClsDateTime* ClsAtom::GetElementDt(XString& tag, int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetElementDt");
  ClsDateTime* dt = ClsDateTime::createNewCls();
  if (!dt) return nullptr;
  VarnokSysTime t;
  // Set beforehand because getElementDate() leaves t alone when the element is missing. The caller
  // thus gets a date object in each case, holding the current time when no date could be read.
  t.setCurrentGmt();
  getElementDate(tag.getUtf8(), index, t);
  dt->setFromSysTime(t);
  return dt;
}

// Returns a new object on the same document, so edits to the entry show up in the feed. The caller
// owns the result.
ClsAtom* ClsAtom::GetEntry(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEntry");
  ClsXml* e = element("entry", index);
  if (!e) return nullptr;
  ClsAtom* a = createNewCls();
  if (!a) {
    e->decRefCount();
    return nullptr;
  }
  // The constructor made an empty document; it is released before e takes its place. The reference
  // from element() passes to the new object, so e is not released here.
  if (a->m_xml) a->m_xml->decRefCount();
  a->m_xml = e;
  // The entry's nodes were recorded in the feed's markup, so the entry needs the same object to
  // return their source.
  a->m_markup = m_markup;
  return a;
}

bool ClsAtom::GetLinkHref(XString& rel, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetLinkHref");
  out.clear();
  bool ok = false;
  if (m_xml) {
    // findLink() works on raw nodes, so the document stays locked until href has been read.
    DocumentCall dl(m_xml);
    if (TreeNode* link = findLink(m_xml->getTreeNode(), rel.getUtf8())) {
      StringBuffer v;
      ok = link->getAttributeValueByName("href", v);
      out.setFromSbUtf8(v);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsAtom::GetPersonInfo(XString& tag, int index, XString& sub, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetPersonInfo");
  out.clear();
  ClsXml* e = element(tag.getUtf8(), index);
  if (!e) return false;
  StringBuffer v;
  ClsXml* c = e->getChildWithTag(sub.getUtf8());
  // False also when the person exists but has no such child; `out` is empty then.
  bool ok = c != nullptr;
  if (c) {
    c->getContentSb(v);
    c->decRefCount();
  }
  e->decRefCount();
  out.setFromSbUtf8(v);
  return ok;
}

bool ClsAtom::GetTopAttr(XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetTopAttr");
  out.clear();
  StringBuffer v;
  bool ok = m_xml && m_xml->getAttrValue(attr.getUtf8(), v);
  out.setFromSbUtf8(v);
  logSuccessFailure(ok);
  return ok;
}

bool ClsAtom::HasElement(XString& tag) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "HasElement");
  return m_xml && m_xml->hasChildWithTag(tag.getUtf8());
}

ClsAtom* ClsAtom::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  // The cast relies on GetCallerObject() having been asked for an object of this class by
  // kClassId.
  return static_cast<ClsAtom*>(caller);
}

bool ClsAtom::LoadXml(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXml");
  m_cursor.reset();
  // The recorder writes into a separate object, which replaces m_markup only after the load
  // succeeded. Until then the shared markup is untouched.
  auto markup = std::make_shared<FeedMarkup>();
  FeedMarkup::Recorder rec(*markup, FeedMarkup::Kind::kAtom, false);
  if (!m_xml || !m_xml->loadXml(xml.getUtf8Sb(), true, m_log, &rec)) return false;
  m_markup = markup;
  return true;
}

void ClsAtom::NewEntry() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NewEntry");
  replaceDocument(kEntryTemplate);
}

void ClsAtom::NewFeed() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NewFeed");
  replaceDocument(kFeedTemplate);
}

void ClsAtom::SetElementAttr(XString& tag, int index, XString& attr, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetElementAttr");
  ClsXml* e = element(tag.getUtf8(), index);
  if (!e) return;
  e->updateAttribute(attr.getUtf8(), value.getUtf8(), m_log);
  e->decRefCount();
}

void ClsAtom::SetTopAttr(XString& attr, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetTopAttr");
  if (m_xml) m_xml->updateAttribute(attr.getUtf8(), value.getUtf8(), m_log);
}

bool ClsAtom::ToXmlString(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToXmlString");
  out.clear();
  StringBuffer sb;
  if (m_xml) m_xml->getXml(false, sb, m_log);
  out.setFromSbUtf8(sb);
  // True even without a document, in which case the string is empty.
  return true;
}

// Index 0 of a missing tag creates the element; a higher index returns false. With no "subtitle"
// present, index 0 adds one and index 3 does nothing.
bool ClsAtom::updateElementText(const char* tag, int index, const char* value) {
  ClsXml* e = element(tag, index);
  if (!e) {
    if (index != 0) return false;
    return addText(tag, value) >= 0;
  }
  m_cursor.reset();
  e->setContentUtf8(value);
  // The new value is plain text: a leftover type such as "xhtml" would send getElementText()
  // looking for a child, and leftover children would mix with the text.
  e->removeAttribute("type");
  e->removeAllChildren();
  e->decRefCount();
  return true;
}

// Follows the same index rule as updateElementText(), but marks the content as HTML.
bool ClsAtom::updateElementHtml(const char* tag, int index, const char* html) {
  ClsXml* e = element(tag, index);
  if (!e) {
    if (index != 0 || !m_xml) return false;
    e = m_xml->newChild(tag, html, nullptr);
    if (!e) return false;
    e->updateAttribute("type", "html", m_log);
    e->decRefCount();
    return true;
  }
  e->setContentUtf8(html);
  e->updateAttribute("type", "html", m_log);
  e->removeAllChildren();
  e->decRefCount();
  return true;
}

// Parses before touching the tree, so text that does not parse leaves the element as it was. A
// missing element is created for index 0 only.
bool ClsAtom::updateParsedElement(const char* tag, int index, XString& text, const char* type) {
  ClsXml* doc = parsed(text, *m_markup, true);
  if (!doc) {
    m_log.logError("The XML does not parse.");
    return false;
  }
  ClsXml* e = element(tag, index);
  if (e) {
    // The old text and children go first, so that the parsed tree becomes the whole content.
    e->setContentUtf8("");
    e->removeAllChildren();
  } else if (index == 0 && m_xml) {
    e = m_xml->newChild(tag, "", nullptr);
  }
  if (!e) {
    doc->decRefCount();
    return false;
  }
  e->AddChildTree(doc);
  e->updateAttribute("type", type, m_log);
  doc->decRefCount();
  e->decRefCount();
  return true;
}

void ClsAtom::UpdateElement(XString& tag, int index, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UpdateElement");
  updateElementText(tag.getUtf8(), index, value.getUtf8());
}

void ClsAtom::UpdateElementDateStr(XString& tag, int index, XString& dateStr) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UpdateElementDateStr");
  VarnokSysTime t;
  if (!t.setFromRfc822(dateStr.getUtf8(), m_log)) t.setCurrentGmt();
  StringBuffer text;
  formatAtomDate(t, text);
  updateElementText(tag.getUtf8(), index, text.getString());
}

void ClsAtom::UpdateElementDt(XString& tag, int index, ClsDateTime* dt) {
  CritSecPairExitor lock(this, dt);
  LogContextExitor ctx(this, "UpdateElementDt");
  if (!dt) return;
  StringBuffer text;
  formatAtomDate(dt->getSysTime(), text);
  updateElementText(tag.getUtf8(), index, text.getString());
}

void ClsAtom::UpdateElementHtml(XString& tag, int index, XString& html) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UpdateElementHtml");
  updateElementHtml(tag.getUtf8(), index, html.getUtf8());
}

void ClsAtom::UpdateElementXHtml(XString& tag, int index, XString& xhtml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UpdateElementXHtml");
  updateParsedElement(tag.getUtf8(), index, xhtml, "application/xhtml+xml");
}

void ClsAtom::UpdateElementXml(XString& tag, int index, XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UpdateElementXml");
  // Unlike AddElementXml(), an update sets a type, so a later read returns the first child with
  // its tags.
  updateParsedElement(tag.getUtf8(), index, xml, "text/xml");
}

void ClsAtom::UpdatePerson(XString& tag, int index, XString& name, XString& uri, XString& email) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UpdatePerson");
  ClsXml* e = element(tag.getUtf8(), index);
  if (!e) return;
  // The three values are passed on even when empty, unlike in AddPerson(). A missing person is not
  // created.
  e->updateChildContent("name", name.getUtf8());
  e->updateChildContent("uri", uri.getUtf8());
  e->updateChildContent("email", email.getUtf8());
  e->decRefCount();
}

int ClsAtom::get_NumEntries() {
  CritSecExitor lock(this);
  // Counts direct children of the root, so entries nested deeper are not included.
  return count("entry");
}

}  // namespace varnok
