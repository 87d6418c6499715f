// ClsXml: breadth-first subtree searches that resume after an earlier match.
#include <cstring>

#include "core/ptr_array.h"
#include "xml/cls_xml_frame.h"

namespace varnok {

namespace {

void setTrimmed(StringBuffer& sb, const char* s) {
  sb.setString(s ? s : "");
  sb.trimWhitespace();
}

}  // namespace

// The walk of a search is kept after each match. A search resumed after the
// match it returned last (same start element, same document, no structural
// change since) continues that walk, so walking through all k matches costs
// one pass over the subtree instead of k. The after handle's lock is held
// (its element is only compared, never followed).
template <class Match>
TreeNode* ClsXml::resumableSearch(ClsXml* afterHandle, Match match) {
  TreeNode* after = afterHandle ? afterHandle->m_tree : nullptr;
  TreeInfo* doc = m_tree->getDocument();
  int treeId = m_tree->getTreeId();
  uint64_t version = doc ? doc->structureVersion() : 0;
  if (!m_search) m_search = std::make_unique<SearchState>();
  SearchState& s = *m_search;
  bool resume = after && s.top == m_tree && s.last == after && s.treeId == treeId &&
                s.version == version && !s.walk.empty();
  if (!resume) {
    s.walk.start(m_tree);
    s.top = m_tree;
    s.treeId = treeId;
    s.version = version;
    if (after) {
      TreeNode* n;
      while ((n = s.walk.next()) != nullptr && n != after) {
      }
      if (!n) {
        s.last = nullptr;
        return nullptr;
      }
    }
  }
  while (TreeNode* n = s.walk.next()) {
    if (n->isValid() && match(n)) {
      s.last = n;
      return n;
    }
  }
  s.last = nullptr;
  return nullptr;
}

TreeNode* ClsXml::searchTagNode(ClsXml* after, const char* tag) {
  StringBuffer t;
  setTrimmed(t, tag);
  if (!tag) return nullptr;
  return resumableSearch(after, [&t](TreeNode* n) { return n->tagMatches(t.getString(), false); });
}

TreeNode* ClsXml::searchAttrNode(ClsXml* after, const char* tag, const char* attr, bool cs,
                                 const char* pattern) {
  StringBuffer t, a;
  setTrimmed(t, tag);
  setTrimmed(a, attr);
  bool anyTag = t.length() == 0 || t.equals("*");
  return resumableSearch(after, [&](TreeNode* n) {
    return (anyTag || n->tagMatches(t.getString(), false)) && n->getAttributes() &&
           n->getAttributes()->hasMatchingAttribute(a.getString(), cs, pattern);
  });
}

ClsXml* ClsXml::searchForTag(ClsXml* after, const char* tag) {
  CritSecPairExitor both(this, after);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  TreeNode* n = searchTagNode(after, tag);
  return n ? handleOn(n) : nullptr;
}

ClsXml* ClsXml::searchForAttribute(ClsXml* after, const char* tag, const char* attr,
                                   bool caseSensitive, const char* pattern) {
  CritSecPairExitor both(this, after);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  TreeNode* n = searchAttrNode(after, tag, attr, caseSensitive, pattern);
  return n ? handleOn(n) : nullptr;
}

ClsXml* ClsXml::SearchForTag(OptionalObj<ClsXml> after, XString& tag) {
  MethodFrame frame(this, "SearchForTag", after.get());
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  TreeNode* n = searchTagNode(after.get(), tag.getUtf8());
  return n ? handleOn(n) : nullptr;
}

bool ClsXml::SearchForTag2(OptionalObj<ClsXml> after, XString& tag) {
  MethodFrame frame(this, "SearchForTag2", after.get());
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = searchTagNode(after.get(), tag.getUtf8());
  if (!n) return false;
  moveTo(n);
  return true;
}

namespace {

auto contentMatcher(const StringBuffer* tag, const char* pattern) {
  return [tag, pattern](TreeNode* n) {
    return (!tag || n->tagEquals(tag->getString())) && n->contentMatches(pattern, true);
  };
}

}  // namespace

ClsXml* ClsXml::SearchForContent(OptionalObj<ClsXml> after, XString& tag, XString& pattern) {
  MethodFrame frame(this, "SearchForContent", after.get());
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  StringBuffer t;
  setTrimmed(t, tag.getUtf8());
  TreeNode* n = resumableSearch(after.get(), contentMatcher(&t, pattern.getUtf8()));
  return n ? handleOn(n) : nullptr;
}

bool ClsXml::SearchForContent2(OptionalObj<ClsXml> after, XString& tag, XString& pattern) {
  MethodFrame frame(this, "SearchForContent2", after.get());
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer t;
  setTrimmed(t, tag.getUtf8());
  TreeNode* n = resumableSearch(after.get(), contentMatcher(&t, pattern.getUtf8()));
  if (!n) return false;
  moveTo(n);
  return true;
}

ClsXml* ClsXml::SearchAllForContent(OptionalObj<ClsXml> after, XString& pattern) {
  MethodFrame frame(this, "SearchAllForContent", after.get());
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  TreeNode* n = resumableSearch(after.get(), contentMatcher(nullptr, pattern.getUtf8()));
  return n ? handleOn(n) : nullptr;
}

bool ClsXml::SearchAllForContent2(OptionalObj<ClsXml> after, XString& pattern) {
  MethodFrame frame(this, "SearchAllForContent2", after.get());
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = resumableSearch(after.get(), contentMatcher(nullptr, pattern.getUtf8()));
  if (!n) return false;
  moveTo(n);
  return true;
}

ClsXml* ClsXml::SearchForAttribute(OptionalObj<ClsXml> after, XString& tag, XString& attr, XString& pattern) {
  MethodFrame frame(this, "SearchForAttribute", after.get());
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  TreeNode* n = searchAttrNode(after.get(), tag.getUtf8(), attr.getUtf8(), true, pattern.getUtf8());
  return n ? handleOn(n) : nullptr;
}

bool ClsXml::SearchForAttribute2(OptionalObj<ClsXml> after, XString& tag, XString& attr, XString& pattern) {
  MethodFrame frame(this, "SearchForAttribute2", after.get());
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = searchAttrNode(after.get(), tag.getUtf8(), attr.getUtf8(), true, pattern.getUtf8());
  if (!n) return false;
  moveTo(n);
  return true;
}

void ClsXml::findSignatures(ExtPtrArrayRc& list, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  LogContextExitor ctx(log, "findSignatures");
  m_tree->findSignatures(*this, list, log);
  log.logDataInt("numSignaturesFound", list.getSize());
}

void TreeNode::findSignatures(ClsXml& tmpl, ExtPtrArrayRc& list, LogBase& log) {
  LogContextExitor ctx(log, "findSignatures");
  BreadthFirstWalk walk;
  walk.start(this);
  while (TreeNode* n = walk.next()) {
    if (!n->isValid() || !n->isXmlSignature()) continue;
    ClsXml* h = ClsXml::createFromNode(&tmpl, n);
    if (h) list.appendObject(h);
  }
}

}  // namespace varnok
