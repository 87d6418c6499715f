// ClsXml: creating, grafting, extracting, swapping, copying and removing
// elements, and sorting children.
#include <cstring>

#include "core/data_buffer.h"
#include "text/content_coding.h"
#include "xml/cls_xml_frame.h"

namespace varnok {

namespace {

// Changes the element tree behind a ClsXml handle: it creates children, moves elements between
// documents, swaps, copies, removes and sorts. Most public methods open a MethodFrame for the
// object lock and a clean log, check that the handle's element is usable, take the document lock
// and leave the work to TreeNode. The lower-case methods take the same locks again when called
// from the public ones, so both locks must be re-entrant. Taking an element out of its parent
// gives it a document of its own, so code that calls detach or pruneTag has to consider whether
// the old document still has handles.
TreeNode* validOrNull(TreeNode* n) { return (n && n->isValid()) ? n : nullptr; }

// A tag as creation takes it: trimmed, inner spaces as "_".
void setCreationTag(StringBuffer& t, const char* tag) {
  // A null tag counts as empty. Trimming has to come before the replacement, or outer blanks would
  // turn into underscores: " unit price " becomes "unit_price".
  t.setString(tag ? tag : "");
  t.trimWhitespace();
  t.replaceChar(' ', '_');
}

// Deletes a document that detach left without handles.
void dropIfUnused(TreeInfo* doc) {
  // Null means there is no document to delete, so the result of detach can be passed straight in.
  if (doc) deleteTreeInfo(doc);
}

}  // namespace

// ---------------------------------------------------------------- creation

TreeNode* ClsXml::createChildByPath(const char* tag, const char* content, LogBase&) {
  // Takes no lock itself: the callers hold the object lock and the document lock around it.
  if (!m_tree || !m_tree->isValid()) return nullptr;
  StringBuffer t;
  setCreationTag(t, tag);
  if (!content) content = "";
  // The last "|" parts the new element's tag from the path to its parent: "a|b|c" creates c under
  // a|b. The tag was normalized as a whole before this, so "my list|item one" is walked as
  // "my_list" and creates "item_one".
  const char* bar = std::strrchr(t.getString(), '|');
  if (!bar) return TreeNode::createChildWithContent(m_tree, t.getString(), content);
  StringBuffer parentPath, last;
  parentPath.appendN(t.getString(), static_cast<uint32_t>(bar - t.getString()));
  // Walking with create on adds missing tag steps along the way. If a later step fails, the
  // elements already added stay in the tree. An empty parent path, as in "|c", yields the handle's
  // own element.
  TreeNode* parent = validOrNull(navigatePath(parentPath.getString(), false, true, last, m_log));
  if (!parent) return nullptr;
  return TreeNode::createChildWithContent(parent, bar + 1, content);
}

// The log may be null, in which case messages go to a LogNull. The result is a new handle on the
// created element; newChild2 does the same work without making a handle.
ClsXml* ClsXml::newChild(const char* tag, const char* content, LogBase* log) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return nullptr;
  LogNull quiet;
  DocumentExitor dl(m_docLock);
  TreeNode* n = createChildByPath(tag, content, log ? *log : quiet);
  return n ? handleOn(n) : nullptr;
}

bool ClsXml::newChild2(const char* tag, const char* content, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return createChildByPath(tag, content, log) != nullptr;
}

bool ClsXml::newChild2Base64(const char* tag, const DataBuffer& bytes) {
  StringBuffer b64;
  ContentCoding cc;
  cc.encodeBase64(bytes.getData(), bytes.getSize(), b64);
  return newChild2(tag, b64.getString(), m_log);
}

bool ClsXml::newChild2Qp(const char* tag, const char* text) {
  StringBuffer qp;
  ContentCoding cc;
  // The length falls back to 0 for a null text, so strlen is never called on null.
  cc.encodeQuotedPrintable(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, qp);
  return newChild2(tag, qp.getString(), m_log);
}

bool ClsXml::newChild2Bool(const char* tag, bool flag) {
  return newChild2(tag, flag ? "true" : "false", m_log);
}

// Unlike createChildByPath, this does not split the tag at "|" but passes it on whole. A negative
// index counts as 0. The caller must hold the locks and have checked m_tree.
TreeNode* ClsXml::newChildNode(int index, const char* tag, const char* content) {
  StringBuffer t;
  setCreationTag(t, tag);
  return TreeNode::createChildAt(m_tree, index < 0 ? 0 : index, t.getString(),
                                 content ? content : "");
}

ClsXml* ClsXml::newChildAt(int index, const char* tag, const char* content) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  TreeNode* n = newChildNode(index, tag, content);
  return n ? handleOn(n) : nullptr;
}

ClsXml* ClsXml::NewChild(XString& tag, XString& content) {
  MethodFrame frame(this, "NewChild");
  if (!checkTree(m_log)) return nullptr;
  return newChild(tag.getUtf8(), content.getUtf8(), &m_log);
}

void ClsXml::NewChild2(XString& tag, XString& content) {
  MethodFrame frame(this, "NewChild2");
  if (!checkTree(m_log)) return;
  newChild2(tag.getUtf8(), content.getUtf8(), m_log);
}

void ClsXml::NewChildInt2(XString& tag, int value) {
  MethodFrame frame(this, "NewChildInt2");
  if (!checkTree(m_log)) return;
  StringBuffer v;
  v.appendInt(value);
  newChild2(tag.getUtf8(), v.getString(), m_log);
}

ClsXml* ClsXml::NewChildBefore(int index, XString& tag, XString& content) {
  MethodFrame frame(this, "NewChildBefore");
  if (!checkTree(m_log)) return nullptr;
  // Held across both the count and the insertion, so that no other thread can change the children
  // between them and shift what the index means.
  DocumentExitor dl(m_docLock);
  // With 3 children, index 4 goes to newChild, while 3 and below go to newChildAt. The two routes
  // treat the tag differently: newChild walks "a|b" as a path, newChildAt does not.
  if (m_tree->getNumChildren() < index) return newChild(tag.getUtf8(), content.getUtf8(), &m_log);
  return newChildAt(index, tag.getUtf8(), content.getUtf8());
}

ClsXml* ClsXml::NewChildAfter(int index, XString& tag, XString& content) {
  MethodFrame frame(this, "NewChildAfter");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  // With 3 children, index 0 creates at position 1 and index 1 at position 2, while 2 or more goes
  // to newChild. A negative index is treated as 0 and so gives position 1.
  if (index < m_tree->getNumChildren() - 1)
    return newChildAt((index < 0 ? 0 : index) + 1, tag.getUtf8(), content.getUtf8());
  return newChild(tag.getUtf8(), content.getUtf8(), &m_log);
}

// ---------------------------------------------------------------- grafting

bool ClsXml::insertChildTree(int index, ClsXml* other, LogBase&) {
  // Moves the other handle's element, with all below it, under this one. Nothing is copied, so the
  // other handle stays on the same element, which is now part of this tree.
  if (!other || other == this) return false;
  CritSecPairExitor both(this, other);
  if (!checkTreeQuiet() || !other->checkTreeQuiet()) return false;
  // Both documents for the whole move: the element leaves its tree and
  // joins this one, whose lock its document's lock is merged into.
  DocumentPairExitor docs(m_docLock, other->m_docLock);
  TreeNode* mine = m_tree;
  TreeNode* moved = other->m_tree;
  // Two different handles can sit on one element, so comparing the handles above is not enough.
  if (mine == moved) return false;
  // An element cannot be put below itself, since that would close the tree into a ring. Only
  // elements of the same document can be related, so the walk up is skipped for others.
  if (mine->getDocument() == moved->getDocument() && moved->isAncestorOf(mine)) return false;
  // An element with a parent is first cut out into a document of its own, so the steps below deal
  // only with a root.
  if (moved->getParent()) {
    TreeInfo* old = moved->detach(false);
    dropIfUnused(old);
  }
  TreeInfo* movedDoc = moved->getDocument();
  bool ok;
  {
    // The document link is cleared before the adoption; if it is still null after a failure,
    // nothing has taken the element over.
    moved->setDocument(nullptr);
    // A negative index means the end. The count is read after the detach, so an element moved
    // within the same parent is no longer counted among the children: with 3 of them, it goes to
    // position 2.
    ok = mine->adoptRootAt(index < 0 ? mine->getNumChildren() : index, movedDoc);
    if (!ok && !moved->getDocument()) {
      // Not adopted: the element stays the root of its own document.
      moved->setDocument(movedDoc);
      // Both directions of the link are restored, from element to document and from document to
      // root. An element that had a parent before is not put back there.
      movedDoc->m_root = moved;
      return false;
    }
  }
  // The element has left this document, so nothing would refer to it any more and it has to be
  // freed here.
  deleteTreeInfo(movedDoc);
  return ok;
}

bool ClsXml::AddChildTree(ClsXml* tree) {
  MethodFrame frame(this, "AddChildTree", tree);
  return insertChildTree(-1, tree, m_log);
}

// A negative index puts the tree at the end, because insertChildTree reads it that way.
void ClsXml::InsertChildTreeBefore(int index, ClsXml* tree) {
  MethodFrame frame(this, "InsertChildTreeBefore", tree);
  insertChildTree(index, tree, m_log);
}

void ClsXml::InsertChildTreeAfter(int index, ClsXml* tree) {
  MethodFrame frame(this, "InsertChildTreeAfter", tree);
  // Index 0 gives position 1, and -1 gives position 0, ahead of the present children. Index -2
  // gives -1, which insertChildTree takes as the end.
  insertChildTree(index + 1, tree, m_log);
}

// ---------------------------------------------------------------- extracting

ClsXml* ClsXml::extract(TreeNode* node) {
  node = validOrNull(node);
  // A root has no parent to be taken from, so it yields null, as does a missing or invalid
  // element.
  if (!node || !node->getParent()) return nullptr;
  // The detach comes before handleOn, so that the new handle is made on the element in its new
  // document and not in the old one.
  node->detach(false);
  return handleOn(node);
}

ClsXml* ClsXml::ExtractChildByIndex(int index) {
  MethodFrame frame(this, "ExtractChildByIndex");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  return extract(m_tree->getChild(index));
}

ClsXml* ClsXml::ExtractChildByName(XString& tag, XString& attr, XString& value) {
  MethodFrame frame(this, "ExtractChildByName");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  StringBuffer path(tag.getUtf8()), last, name(attr.getUtf8());
  path.trimWhitespace();
  name.trimWhitespace();
  // "list|item" gives the element list and the tag "item". A path ending in an index, such as
  // "list|item[2]", gives the item itself and an empty last tag.
  TreeNode* parent = validOrNull(splitTagPath(m_tree, path, last, m_log));
  if (!parent) return nullptr;
  TreeNode* found = nullptr;
  // With no last tag, the path has already picked the element. An attribute name then only
  // requires that attribute to be present; the value is not compared.
  if (last.length() == 0)
    found = (name.length() == 0 || parent->hasAttribute(name.getString())) ? parent : nullptr;
  else if (name.length())
    found = parent->searchForAttribute(nullptr, last.getString(), name.getString(), true,
                                       value.getUtf8());
  else
    found = parent->findChild(last.getString(), nullptr);
  return extract(found);
}

// ---------------------------------------------------------------- swapping and copying

bool ClsXml::SwapNode(ClsXml* other) {
  MethodFrame frame(this, "SwapNode", other);
  if (!other) return false;
  if (other == this) return true;
  if (!checkTree(m_log) || !other->checkTree(m_log)) return false;
  // Both handles are on one element, so there is nothing to swap and the call counts as done.
  if (m_tree == other->m_tree) return true;
  DocumentPairExitor docs(m_docLock, other->m_docLock);
  return m_tree->swapNode(*other->m_tree);
}

bool ClsXml::SwapTree(ClsXml* other) {
  MethodFrame frame(this, "SwapTree", other);
  if (!other) return false;
  if (other == this) return true;
  if (!checkTree(m_log) || !other->checkTree(m_log)) return false;
  if (m_tree == other->m_tree) return true;
  DocumentPairExitor docs(m_docLock, other->m_docLock);
  // An element and one of its own descendants cannot trade places, because the subtree would have
  // to end up inside itself.
  if (m_tree->isAncestorOf(other->m_tree) || other->m_tree->isAncestorOf(m_tree)) return false;
  return m_tree->swapTree(*other->m_tree);
}

void ClsXml::Copy(ClsXml* other) {
  MethodFrame frame(this, "Copy", other);
  if (!other || other == this || !checkTree(m_log)) return;
  TreeNode* src = validOrNull(other->m_tree);
  if (!src || src == m_tree) return;
  DocumentPairExitor docs(m_docLock, other->m_docLock);
  // The tag is held in a separate buffer, so setTag does not read from storage that belongs to
  // either element.
  StringBuffer tag(src->getTag());
  m_tree->setTag(tag.getString());
  m_tree->copyContentFrom(*src);
  m_tree->copyAttributesFrom(*src);
}

void ClsXml::Clear() {
  MethodFrame frame(this, "Clear");
  // There is no check of the element first, so the call also goes ahead on a handle whose element
  // is no longer valid and gives it a new document.
  releaseTree();
  replaceWithNewDocument("unnamed");
}

// ---------------------------------------------------------------- removal

void ClsXml::removeNode(TreeNode* node) {
  // Filtering here lets callers pass the result of a lookup directly, even when it found nothing.
  node = validOrNull(node);
  if (node) node->removeFromParent();
}

void ClsXml::RemoveChild(XString& tag) {
  MethodFrame frame(this, "RemoveChild");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  StringBuffer path(tag.getUtf8()), last;
  TreeNode* parent = validOrNull(splitTagPath(m_tree, path, last, m_log));
  if (!parent) {
    m_log.logData("tagPath", tag.getUtf8());
    m_log.logError("No element found at tagPath");
    return;
  }
  // The path named one element rather than a tag, as "a|b[1]" does, so just that one is removed.
  // An empty path leads to the handle's own element, which is left in place.
  if (last.length() == 0) {
    if (parent != m_tree) removeNode(parent);
    return;
  }
  // A plain last tag covers every match: "a|b" removes the b children of a, not just the first.
  parent->removeChildrenWithTag(last.getString());
}

void ClsXml::RemoveChildByIndex(int index) {
  MethodFrame frame(this, "RemoveChildByIndex");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  removeNode(m_tree->getChild(index));
}

void ClsXml::RemoveChildWithContent(XString& content) {
  MethodFrame frame(this, "RemoveChildWithContent");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  m_tree->removeChildrenWithContent(content.getUtf8());
}

void ClsXml::removeAllChildren() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  m_tree->removeAllChildren();
}

void ClsXml::RemoveAllChildren() {
  MethodFrame frame(this, "RemoveAllChildren");
  if (!checkTree(m_log)) return;
  removeAllChildren();
}

// The tag is passed on as it is, not as a path; RemoveChild is the method that splits at "|".
void ClsXml::removeChildrenWithTag(const char* tag) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  m_tree->removeChildrenWithTag(tag);
}

void ClsXml::RemoveFromTree() {
  MethodFrame frame(this, "RemoveFromTree");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  // A root already stands alone in its document, so there is nothing to take it out of.
  if (!m_tree->getParent()) return;
  // The element takes this handle into a document of its own, under the
  // same lock; the old one goes when no handle is left in it.
  dropIfUnused(m_tree->detach(false));
}

int ClsXml::PruneTag(XString& tag) {
  MethodFrame frame(this, "PruneTag");
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  // Kept before pruning, since m_tree may belong to another document afterwards. The old one is
  // then deleted only if it is still valid and no handle is counted in it.
  TreeInfo* old = m_tree->getDocument();
  int count = 0;
  m_tree->pruneTag(tag.getUtf8(), count);
  // The element itself may have been pruned into a document of its own.
  if (m_tree->getDocument() != old && old->isValid() && old->m_handleCount == 0)
    deleteTreeInfo(old);
  return count;
}

// ---------------------------------------------------------------- sorting

bool ClsXml::get_SortCaseInsensitive() { return m_sortCaseInsensitive; }

// The setting belongs to this handle, not to the document, so another handle on the same tree can
// sort differently. It changes nothing until the next sort.
void ClsXml::put_SortCaseInsensitive(bool on) {
  CritSecExitor lock(this);
  DocumentExitor dl(m_docLock);
  m_sortCaseInsensitive = on;
}

// Expands to several statements, with a return among them, so it can only be the whole body of a
// void method. The frame and the document lock then last until the sort is done.
#define VARNOK_XML_SORT(Name, call) \
  MethodFrame frame(this, Name);    \
  if (!checkTree(m_log)) return;    \
  DocumentExitor dl(m_docLock);     \
  m_tree->call

void ClsXml::SortByTag(bool ascending) {
  VARNOK_XML_SORT("SortByTag", sortByTag(ascending, m_sortCaseInsensitive));
}

void ClsXml::SortByContent(bool ascending) {
  VARNOK_XML_SORT("SortByContent", sortByContent(ascending, m_sortCaseInsensitive));
}

void ClsXml::SortByAttribute(XString& attr, bool ascending) {
  VARNOK_XML_SORT("SortByAttribute",
                  sortByAttribute(attr.getUtf8(), ascending, m_sortCaseInsensitive));
}

void ClsXml::SortByAttributeInt(XString& attr, bool ascending) {
  // The integer sorts have no use for the case setting, so it is not passed on here.
  VARNOK_XML_SORT("SortByAttributeInt", sortByAttributeInt(attr.getUtf8(), ascending));
}

void ClsXml::SortRecordsByContent(XString& tag, bool ascending) {
  VARNOK_XML_SORT("SortRecordsByContent",
                  sortRecordsByContent(tag.getUtf8(), ascending, m_sortCaseInsensitive));
}

void ClsXml::SortRecordsByContentInt(XString& tag, bool ascending) {
  VARNOK_XML_SORT("SortRecordsByContentInt", sortRecordsByContentInt(tag.getUtf8(), ascending));
}

void ClsXml::SortRecordsByAttribute(XString& tag, XString& attr, bool ascending) {
  VARNOK_XML_SORT("SortRecordsByAttribute",
                  sortRecordsByAttribute(tag.getUtf8(), attr.getUtf8(), ascending,
                                         m_sortCaseInsensitive));
}

#undef VARNOK_XML_SORT

}  // namespace varnok
