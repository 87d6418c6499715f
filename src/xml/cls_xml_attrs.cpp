// ClsXml: attributes, tag properties and scrubbing.
#include <cstring>

#include "xml/cls_xml_frame.h"

namespace varnok {

namespace {

uint32_t len32(const char* s) { return s ? static_cast<uint32_t>(std::strlen(s)) : 0; }

}  // namespace

// ---------------------------------------------------------------- internal operations

bool ClsXml::addAttribute(const char* name, const char* value) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  StringBuffer n(name ? name : "");
  n.trimWhitespace();
  if (!value) value = "";
  DocumentExitor dl(m_docLock);
  if (n.length()) m_tree->addAttributeSb(n, value, len32(value), false, false);
  return true;
}

bool ClsXml::updateAttribute(const char* name, const char* value, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTree(log) || !name) return false;
  if (!value) value = "";
  DocumentExitor dl(m_docLock);
  if (*name) m_tree->updateAttribute(name, len32(name), value, len32(value), false, false);
  return true;
}

bool ClsXml::updateAttributeInt(const char* name, int value, LogBase& log) {
  StringBuffer v;
  v.appendInt(value);
  return updateAttribute(name, v.getString(), log);
}

bool ClsXml::removeAttribute(const char* name) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  StringBuffer n(name ? name : "");
  n.trimWhitespace();
  DocumentExitor dl(m_docLock);
  m_tree->removeAttribute(n.getString());
  return true;
}

bool ClsXml::getAttrValue(const char* name, StringBuffer& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  StringBuffer n(name ? name : "");
  n.trimWhitespace();
  DocumentExitor dl(m_docLock);
  return m_tree->getAttributeValueByName(n.getString(), out);
}

int ClsXml::getAttrValueInt(const char* name) {
  StringBuffer v;
  return getAttrValue(name, v) ? v.intValue() : 0;
}

bool ClsXml::hasAttrWithValue(const char* name, const char* value) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->hasAttributeWithValue(name, value);
}

bool ClsXml::getAttributeName(int index, StringBuffer& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  m_tree->getAttributeName(index, out);
  return true;
}

bool ClsXml::getAttributeValue(int index, StringBuffer& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->getAttributeValue(index, out);
}

bool ClsXml::tagEquals(const char* name) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return std::strcmp(m_tree->getTag(), name ? name : "") == 0;
}

bool ClsXml::tagMatches(const char* name, bool caseInsensitive) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet() || !name) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->tagMatches(name, caseInsensitive);
}

bool ClsXml::getTag(StringBuffer& out) {
  CritSecExitor lock(this);
  out.clear();
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return out.append(m_tree->getTag());
}

const char* ClsXml::getTagPtr() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return "";
  DocumentExitor dl(m_docLock);
  return m_tree->getTag();
}

bool ClsXml::setTag(const char* name) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->setTag(name);
}

// ---------------------------------------------------------------- public members

int ClsXml::get_NumAttributes() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  return m_tree->getNumAttributes();
}

bool ClsXml::GetAttributeName(int index, XString& out) {
  MethodFrame frame(this, "GetAttributeName");
  out.clear();
  if (!checkTree(m_log)) return false;
  return getAttributeName(index, out.getUtf8SbRw());
}

bool ClsXml::GetAttributeValue(int index, XString& out) {
  MethodFrame frame(this, "GetAttributeValue");
  out.clear();
  if (!checkTree(m_log)) return false;
  return getAttributeValue(index, out.getUtf8SbRw());
}

int ClsXml::GetAttributeValueInt(int index) {
  MethodFrame frame(this, "GetAttributeValueInt");
  if (!checkTree(m_log)) return 0;
  StringBuffer v;
  return getAttributeValue(index, v) ? v.intValue() : 0;
}

bool ClsXml::GetAttrValue(XString& name, XString& out) {
  MethodFrame frame(this, "GetAttrValue");
  out.clear();
  if (!checkTree(m_log)) return false;
  return getAttrValue(name.getUtf8(), out.getUtf8SbRw());
}

int ClsXml::GetAttrValueInt(XString& name) {
  MethodFrame frame(this, "GetAttrValueInt");
  if (!checkTree(m_log)) return 0;
  return getAttrValueInt(name.getUtf8());
}

bool ClsXml::HasAttribute(XString& name) {
  MethodFrame frame(this, "HasAttribute");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->hasAttribute(name.getUtf8());
}

bool ClsXml::HasAttrWithValue(XString& name, XString& value) {
  MethodFrame frame(this, "HasAttrWithValue");
  if (!checkTree(m_log)) return false;
  return hasAttrWithValue(name.getUtf8(), value.getUtf8());
}

bool ClsXml::AddAttribute(XString& name, XString& value) {
  MethodFrame frame(this, "AddAttribute");
  if (!checkTree(m_log)) return false;
  return addAttribute(name.getUtf8(), value.getUtf8());
}

bool ClsXml::AddAttributeInt(XString& name, int value) {
  MethodFrame frame(this, "AddAttribute");
  if (!checkTree(m_log)) return false;
  StringBuffer v;
  v.appendInt(value);
  return addAttribute(name.getUtf8(), v.getString());
}

bool ClsXml::UpdateAttribute(XString& name, XString& value) {
  MethodFrame frame(this, "UpdateAttribute");
  return updateAttribute(name.getUtf8(), value.getUtf8(), m_log);
}

bool ClsXml::UpdateAttributeInt(XString& name, int value) {
  MethodFrame frame(this, "UpdateAttributeInt");
  if (!*name.getUtf8()) return false;
  return updateAttributeInt(name.getUtf8(), value, m_log);
}

void ClsXml::AddOrUpdateAttribute(XString& name, XString& value) {
  MethodFrame frame(this, "AddOrUpdateAttribute");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  if (m_tree->hasAttribute(name.getUtf8()))
    updateAttribute(name.getUtf8(), value.getUtf8(), m_log);
  else
    addAttribute(name.getUtf8(), value.getUtf8());
}

void ClsXml::AddOrUpdateAttributeI(XString& name, int value) {
  MethodFrame frame(this, "AddOrUpdateAttribute");
  if (!checkTree(m_log)) return;
  StringBuffer v;
  v.appendInt(value);
  DocumentExitor dl(m_docLock);
  if (m_tree->hasAttribute(name.getUtf8()))
    updateAttribute(name.getUtf8(), v.getString(), m_log);
  else
    addAttribute(name.getUtf8(), v.getString());
}

void ClsXml::AddToAttribute(XString& name, int amount) {
  MethodFrame frame(this, "AddToAttribute");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  const char* n = name.getUtf8();
  StringBuffer v;
  if (m_tree->getAttributeValueByName(n, v)) {
    StringBuffer sum;
    sum.appendInt(static_cast<int32_t>(static_cast<int64_t>(v.intValue()) + amount));
    m_tree->updateAttribute(n, len32(n), sum.getString(), sum.length(), false, false);
    return;
  }
  v.clear();
  v.appendInt(amount);
  m_tree->addAttribute(n, len32(n), v.getString(), v.length(), false, false);
}

bool ClsXml::RemoveAttribute(XString& name) {
  MethodFrame frame(this, "RemoveAttribute");
  if (!checkTree(m_log)) return false;
  return removeAttribute(name.getUtf8());
}

bool ClsXml::RemoveAllAttributes() {
  MethodFrame frame(this, "RemoveAllAttributes");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  m_tree->removeAllAttributes();
  return true;
}

int ClsXml::PruneAttribute(XString& name) {
  MethodFrame frame(this, "PruneAttribute");
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  int count = 0;
  m_tree->pruneAttribute(name.getUtf8(), count);
  return count;
}

// ---------------------------------------------------------------- tag

void ClsXml::get_Tag(XString& out) {
  out.clear();
  getTag(out.getUtf8SbRw());
}

void ClsXml::put_Tag(XString& tag) { setTag(tag.getUtf8()); }

void ClsXml::get_TagUnprefixed(XString& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  const char* t = m_tree->getTag();
  const char* colon = std::strchr(t, ':');
  out.setFromUtf8(colon ? colon + 1 : t);
}

void ClsXml::put_TagUnprefixed(XString& text) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  const char* t = m_tree->getTag();
  const char* colon = std::strchr(t, ':');
  StringBuffer tag;
  if (colon) tag.appendN(t, static_cast<uint32_t>(colon - t + 1));
  tag.append(text.getUtf8());
  m_tree->setTag(tag.getString());
}

void ClsXml::get_TagNsPrefix(XString& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  const char* t = m_tree->getTag();
  const char* colon = std::strchr(t, ':');
  StringBuffer& sb = out.getUtf8SbRw();
  if (colon)
    sb.appendN(t, static_cast<uint32_t>(colon - t));
  else
    sb.append(t);
}

void ClsXml::put_TagNsPrefix(XString& text) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  const char* t = m_tree->getTag();
  const char* colon = std::strchr(t, ':');
  StringBuffer local(colon ? colon + 1 : t);
  StringBuffer tag;
  const char* prefix = text.getUtf8();
  if (*prefix) tag.append2(prefix, ":");
  tag.appendSb(local);
  m_tree->setTag(tag.getString());
}

void ClsXml::get_TagPath(XString& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  std::vector<StringBuffer*> steps;
  for (TreeNode* n = m_tree; n && n->getParent(); n = n->getParent()) {
    TreeNode* parent = n->getParent();
    StringBuffer* step = new StringBuffer(n->getTag());
    if (parent->numChildrenWithTagExact(n->getTag()) >= 2) {
      int pos = 0;
      for (TreeNode* s = n->getPrevSibling(); s; s = s->getPrevSibling())
        if (s->tagEquals(n->getTag())) ++pos;
      step->appendChar('[');
      step->appendInt(pos);
      step->appendChar(']');
    }
    steps.push_back(step);
  }
  StringBuffer& sb = out.getUtf8SbRw();
  for (size_t i = steps.size(); i-- > 0;) {
    sb.appendSb(*steps[i]);
    if (i) sb.appendChar('|');
    delete steps[i];
  }
}

bool ClsXml::TagEquals(XString& tag) {
  MethodFrame frame(this, "TagEquals");
  if (!checkTree(m_log)) return false;
  return tagEquals(tag.getUtf8());
}

bool ClsXml::TagUnpEquals(XString& text) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  const char* t = m_tree->getTag();
  const char* colon = std::strchr(t, ':');
  return std::strcmp(colon ? colon + 1 : t, text.getUtf8()) == 0;
}

bool ClsXml::TagNsEquals(XString& text) {
  XString prefix;
  get_TagNsPrefix(prefix);
  return std::strcmp(prefix.getUtf8(), text.getUtf8()) == 0;
}

void ClsXml::Scrub(XString& keywords) {
  MethodFrame frame(this, "Scrub");
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  m_tree->scrub(keywords.getUtf8());
}

}  // namespace varnok
