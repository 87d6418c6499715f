// ClsXml: moving among children, siblings, parent and root, and the
// depth-first traversal whose position lives in the caller's text.
#include <cstring>
#include <vector>

#include "data/cls_string_builder.h"
#include "xml/cls_xml_frame.h"

namespace varnok {

namespace {

// Moves a ClsXml handle through its tree or hands out new handles on related elements. The
// relation macro builds both forms from one expression: the plain one returns a handle, the one
// ending in 2 moves this handle and reports whether it could. NextInTraversal2 walks depth first,
// with the handle as the current element and the index path in the caller's text, so the two must
// stay in step between calls.
TreeNode* validOrNull(TreeNode* n) { return (n && n->isValid()) ? n : nullptr; }

}  // namespace

// One relation in both forms: a new handle, or the handle moved.
#define VARNOK_XML_RELATION(Name, expr)    \
  ClsXml* ClsXml::Name() {                 \
    MethodFrame frame(this, #Name);        \
    if (!checkTree(m_log)) return nullptr; \
    DocumentExitor dl(m_docLock);          \
    TreeNode* n = validOrNull(expr);       \
    return n ? handleOn(n) : nullptr;      \
  }                                        \
  bool ClsXml::Name##2() {                 \
    MethodFrame frame(this, #Name "2");    \
    if (!checkTree(m_log)) return false;   \
    DocumentExitor dl(m_docLock);          \
    TreeNode* n = validOrNull(expr);       \
    if (!n) return false;                  \
    moveTo(n);                             \
    return true;                           \
  }

// Each line defines a pair, here FirstChild and FirstChild2. The expression is pasted in, so it
// runs after the element check and under the document lock.
VARNOK_XML_RELATION(FirstChild, m_tree->getFirstChild())
VARNOK_XML_RELATION(LastChild, m_tree->getLastChild())
VARNOK_XML_RELATION(NextSibling, m_tree->getNextSibling())
VARNOK_XML_RELATION(PreviousSibling, m_tree->getPrevSibling())
VARNOK_XML_RELATION(GetParent, m_tree->getParent())

#undef VARNOK_XML_RELATION

bool ClsXml::getParent2() {
  // Takes the bare lock instead of a MethodFrame, so the log of a calling method is not cleared.
  CritSecExitor lock(this);
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getParent());
  if (!n) return false;
  moveTo(n);
  return true;
}

ClsXml* ClsXml::GetRoot() {
  MethodFrame frame(this, "GetRoot");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  return handleOn(m_tree->getRoot());
}

void ClsXml::GetRoot2() {
  MethodFrame frame(this, "GetRoot2");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  TreeNode* root = validOrNull(m_tree->getRoot());
  // A handle already at the root stays put.
  if (root && root != m_tree) moveTo(root);
}

ClsXml* ClsXml::GetSelf() {
  MethodFrame frame(this, "GetSelf");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  return handleOn(m_tree);
}

int ClsXml::get_NumChildren() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  return m_tree->getNumChildren();
}

bool ClsXml::NextInTraversal2(ClsStringBuilder* state) {
  // This object's lock and the state's together, then the document's.
  CritSecPairExitor locks(this, state);
  MethodFrame frame(this, "NextInTraversal2");
  if (!checkTreeQuiet() || !state) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer& s = state->text.getUtf8SbRw();
  if (s.length() == 0) {
    TreeNode* first = validOrNull(m_tree->getFirstChild());
    if (!first) return false;
    // The last number is the next child to try in the current element, and those before it are the
    // positions taken. "0|0" thus says: in child 0, try its child 0 next.
    s.setString("0|0");
    moveTo(first);
    return true;
  }
  std::vector<int> path;
  const char* p = s.getString();
  for (;;) {
    StringBuffer part;
    const char* bar = std::strchr(p, '|');
    part.appendN(p, bar ? static_cast<uint32_t>(bar - p) : static_cast<uint32_t>(std::strlen(p)));
    path.push_back(part.intValue());
    if (!bar) break;
    p = bar + 1;
  }
  for (;;) {
    int n = path.back();
    if (n >= 0 && n < m_tree->getNumChildren()) {
      // Going down adds a fresh 0: "0|0" becomes "0|0|0" if the current element has children.
      path.push_back(0);
      s.clear();
      for (size_t i = 0; i < path.size(); ++i) {
        if (i) s.appendChar('|');
        s.appendInt(path[i]);
      }
      TreeNode* child = validOrNull(m_tree->getChild(n));
      if (!child) return false;
      moveTo(child);
      return true;
    }
    // Without a further child, the last number goes and the one before it is raised: on a
    // childless element "0|0" shrinks to "0", then becomes "1", to be tried in the parent.
    path.pop_back();
    if (path.empty()) {
      // The handle is back on the element where the traversal began, and the empty text makes the
      // next call start over.
      s.clear();
      return false;
    }
    ++path.back();
    TreeNode* parent = validOrNull(m_tree->getParent());
    if (!parent) {
      m_log.logInfo("cannot move up from root.");
      return false;
    }
    moveTo(parent);
  }
}

}  // namespace varnok
