// ClsXml: the handle itself, its checks, sharing and release of documents.
#include "xml/cls_xml.h"

#include <new>

#include "core/corruption_hook.h"
#include "xml/cls_xml_frame.h"

namespace varnok {

ClsXml::ClsXml() {
  m_classId = 25;
  TreeNode* root = TreeNode::createRoot("unnamed");
  if (root) {
    m_tree = root;
    root->addHandleRef();
  }
}

ClsXml::~ClsXml() {
  if (m_xmlStamp != kXmlStamp) {
    doNothing();
    return;
  }
  CritSecExitor lock(this);
  if (m_xmlStamp == kXmlStamp) {
    releaseTree();
    m_xmlStamp = 0;
  }
}

ClsXml* ClsXml::createNewCls() { return new (std::nothrow) ClsXml(); }

ClsXml* ClsXml::createFromNode(const ClsXml* source, TreeNode* node) {
  ClsXml* x = nullptr;
  if (node && node->isValid()) {
    x = new (std::nothrow) ClsXml(nullptr);
    if (x) {
      CritSecExitor dl(docLockOf(node));
      x->m_tree = node;
      node->addHandleRef();
    }
  } else {
    x = createNewCls();
  }
  if (x && source) {
    x->m_emitXmlDecl = source->m_emitXmlDecl;
    x->m_sortCaseInsensitive = source->m_sortCaseInsensitive;
  }
  return x;
}

ClsXml::ClsXml(std::nullptr_t) { m_classId = 25; }

void ClsXml::replaceWithNewDocument(const char* tag) {
  m_tree = TreeNode::createRoot(tag);
  if (m_tree) m_tree->addHandleRef();
}

bool ClsXml::checkTree(LogBase& log) {
  if (!m_tree) {
    log.logError("m_tree is null.");
    return false;
  }
  if (!m_tree->isValid()) {
    log.logError("m_tree is invalid.");
    replaceWithNewDocument("rroot");
    return false;
  }
  return true;
}

bool ClsXml::checkTreeQuiet() {
  if (!m_tree) return false;
  if (!m_tree->isValid()) {
    replaceWithNewDocument("rRoot");
    return false;
  }
  return true;
}

void ClsXml::releaseTree() {
  if (!m_tree) return;
  TreeNode* node = m_tree;
  m_tree = nullptr;
  m_search.reset();
  TreeInfo* doc = node->isValid() ? node->getDocument() : nullptr;
  if (!doc || !doc->isValid()) {
    doNothing();
    return;
  }
  int remaining = -1;
  while (remaining < 0) {
    CritSecExitor dl(doc);
    // Another handle may have moved the node into a document of its own
    // before the lock was taken: follow it.
    TreeInfo* now = node->isValid() ? node->getDocument() : nullptr;
    if (now != doc) {
      if (!now || !now->isValid()) return;
      doc = now;
      continue;
    }
    node->releaseHandleRef();
    remaining = doc->m_handleCount;
  }
  // The lock is part of the document, so it is released before the delete.
  if (remaining == 0) deleteTreeInfo(doc);
}

void ClsXml::moveTo(TreeNode* node) {
  if (!node || node == m_tree) return;
  TreeNode* old = m_tree;
  CritSecExitor dl(docLockOf(node));
  node->addHandleRef();
  m_tree = node;
  if (old && old->getDocument() == node->getDocument()) {
    old->releaseHandleRef();
    return;
  }
  // A move into another document releases the old one in full.
  m_tree = old;
  TreeNode* keep = node;
  releaseTree();
  m_tree = keep;
}

void ClsXml::installParsed(TreeNode* root) {
  bool bom = false, compact = false;
  if (m_tree && m_tree->isValid()) {
    CritSecExitor dl(docLockOf(m_tree));
    bom = m_tree->getEmitBom();
    compact = m_tree->getEmitCompact();
  }
  releaseTree();
  m_tree = root;
  root->addHandleRef();
  root->setEmitBom(bom);
  root->setEmitCompact(compact);
}

void ClsXml::CopyRef(ClsXml* other) {
  CritSecExitor lock(this);
  if (!other) return;
  CritSecExitor otherLock(other);
  MethodFrame frame(this, "CopyRef");
  if (!checkTree(m_log)) return;
  TreeNode* node = other->m_tree;
  if (!node || !node->isValid() || node == m_tree) return;
  {
    CritSecExitor dl(docLockOf(node));
    node->addHandleRef();
  }
  releaseTree();
  m_tree = node;
}

void ClsXml::takeTreeFrom(ClsXml* other) {
  CritSecExitor lock(this);
  if (!m_tree) return;
  if (!checkTreeQuiet()) return;
  if (!other || other == this || !other->checkTreeQuiet()) return;
  releaseTree();
  CritSecExitor otherLock(other);
  m_tree = other->m_tree;
  m_emitXmlDecl = other->m_emitXmlDecl;
  m_sortCaseInsensitive = other->m_sortCaseInsensitive;
  other->m_tree = nullptr;
  other->m_search.reset();
}

int ClsXml::get_TreeId() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return 0;
  CritSecExitor dl(docLockOf(m_tree));
  return m_tree->getTreeId();
}

bool ClsXml::getSerialized(XString& out) {
  out.clear();
  LogNull quiet;
  CritSecExitor lock(this);
  if (!checkTree(quiet)) return false;
  return getXml(m_tree->getEmitCompact(), out.getUtf8SbRw(), quiet);
}

}  // namespace varnok
