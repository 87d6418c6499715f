// ClsXml: the handle itself, its checks, sharing and release of documents.
#include "xml/cls_xml.h"

#include <new>

#include "core/corruption_hook.h"
#include "xml/cls_xml_frame.h"

namespace varnok {

ClsXml::ClsXml() {
  m_classId = 25;
  TreeNode* root = TreeNode::createRoot("unnamed");
  if (root) standOn(root);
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
    // The caller holds the node's document lock.
    x = new (std::nothrow) ClsXml(nullptr);
    if (x) x->standOn(node);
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

DocumentLock* ClsXml::documentLock() {
  return m_docLock;
}

void ClsXml::standOn(TreeNode* node) {
  m_tree = node;
  node->addHandleRef();
  DocumentLock* lock = node->getDocument() ? node->getDocument()->lock() : nullptr;
  if (lock) lock->incRefCount();
  if (m_docLock) m_docLock->decRefCount();
  m_docLock = lock;
}

void ClsXml::replaceWithNewDocument(const char* tag) {
  m_tree = nullptr;
  if (TreeNode* root = TreeNode::createRoot(tag)) standOn(root);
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
  TreeNode* node = m_tree;
  DocumentLock* lock = m_docLock;
  m_tree = nullptr;
  m_docLock = nullptr;
  m_search.reset();
  if (!node) {
    if (lock) lock->decRefCount();
    return;
  }
  {
    // Under the lock the element's document stays the one it is in, though
    // another handle may have moved the element into a document of its own.
    DocumentExitor dl(lock);
    TreeInfo* doc = node->isValid() ? node->getDocument() : nullptr;
    if (!doc || !doc->isValid()) {
      doNothing();
    } else {
      node->releaseHandleRef();
      if (doc->m_handleCount == 0) deleteTreeInfo(doc);
    }
  }
  // The reference kept the lock alive while it was held.
  if (lock) lock->decRefCount();
}

void ClsXml::moveTo(TreeNode* node) {
  if (!node || node == m_tree) return;
  TreeNode* old = m_tree;
  if (old && old->getDocument() == node->getDocument()) {
    node->addHandleRef();
    m_tree = node;
    old->releaseHandleRef();
    return;
  }
  // A move into another document (under the same lock, which the node's
  // document keeps alive) releases the old one in full.
  releaseTree();
  standOn(node);
}

void ClsXml::installParsed(TreeNode* root) {
  bool bom = false, compact = false;
  if (m_tree && m_tree->isValid()) {
    DocumentExitor dl(m_docLock);
    bom = m_tree->getEmitBom();
    compact = m_tree->getEmitCompact();
  }
  releaseTree();
  standOn(root);
  root->setEmitBom(bom);
  root->setEmitCompact(compact);
}

void ClsXml::CopyRef(ClsXml* other) {
  if (!other) return;
  MethodFrame frame(this, "CopyRef", other);
  if (!checkTree(m_log)) return;
  TreeNode* node = other->m_tree;
  if (!node || !node->isValid() || node == m_tree) return;
  // A reference on the other's element first (under its lock), then this
  // handle's element let go (under its own): never both locks at once.
  ClsXml* fresh;
  {
    DocumentExitor dl(other->m_docLock);
    fresh = createFromNode(this, node);
  }
  if (!fresh) return;
  takeTreeFrom(fresh);
  fresh->decRefCount();
}

void ClsXml::takeTreeFrom(ClsXml* other) {
  if (!other || other == this) return;
  CritSecPairExitor both(this, other);
  if (!m_tree) return;
  if (!checkTreeQuiet()) return;
  if (!other->checkTreeQuiet()) return;
  releaseTree();
  m_tree = other->m_tree;
  m_docLock = other->m_docLock;
  m_emitXmlDecl = other->m_emitXmlDecl;
  m_sortCaseInsensitive = other->m_sortCaseInsensitive;
  other->m_tree = nullptr;
  other->m_docLock = nullptr;
  other->m_search.reset();
}

int ClsXml::get_TreeId() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  return m_tree->getTreeId();
}

bool ClsXml::getSerialized(XString& out) {
  out.clear();
  LogNull quiet;
  CritSecExitor lock(this);
  if (!checkTree(quiet)) return false;
  DocumentExitor dl(m_docLock);
  return getXml(m_tree->getEmitCompact(), out.getUtf8SbRw(), quiet);
}

}  // namespace varnok
