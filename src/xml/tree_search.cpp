// Child lookups, breadth-first subtree searches, sorting and scrubbing.
#include <cstring>

#include "core/data_buffer.h"
#include "core/ptr_array.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "text/content_coding.h"
#include "text/text_ops.h"
#include "xml/tree_node.h"
#include "xml/tree_walk.h"

namespace varnok {

namespace {

// The text in the stored form of non-CDATA content.
const char* storedForm(const char* text, bool cdata, StringBuffer& scratch) {
  // Returns either the caller's own text or the buffer of scratch, so scratch has to outlive the
  // result. CDATA is held unescaped and needs no conversion; in other content "a<b" is stored as
  // "a&lt;b" and must be looked up in that form.
  if (cdata || !std::strpbrk(text, "&<>")) return text;
  scratch.setString(text);
  encodeXmlAmpLtGt(scratch);
  return scratch.getString();
}

}  // namespace

// Compares stored bytes rather than decoded text. A null text counts as empty, and a node without
// a content buffer equals only the empty text.
bool TreeNode::contentEquals(const char* text, bool caseSensitive) const {
  if (!isValid()) return false;
  if (!text) text = "";
  if (!m_content) return *text == 0;
  StringBuffer scratch;
  const char* want = storedForm(text, m_cdata, scratch);
  size_t n = std::strlen(want);
  // Lengths are compared after escaping: "a<b" needs 6 stored bytes, not 3. The test must come
  // before memcmp, which would otherwise read n bytes from a content buffer that may be shorter.
  if (n != m_contentLen) return false;
  return caseSensitive ? std::memcmp(m_content, want, n) == 0 : strICmpSafe(m_content, want) == 0;
}

// Unlike contentEquals, a null pattern or a missing content buffer never matches, not even for the
// pattern "*". The pattern is escaped like the content, so "*<*" is matched as "*&lt;*".
bool TreeNode::contentMatches(const char* pattern, bool caseSensitive) const {
  if (!isValid() || !pattern || !m_content) return false;
  StringBuffer scratch;
  return wildcardMatch(m_content, storedForm(pattern, m_cdata, scratch), caseSensitive);
}

// ---------------------------------------------------------------- children

TreeNode* TreeNode::findChild(const char* tag, const StringPair* pair) const {
  if (!isValid() || !tag) return nullptr;
  for (uint32_t i = 0; i < m_numChildren; ++i) {
    TreeNode* c = m_children[i];
    // Tags are compared case-sensitively, and a null pair means that the tag alone decides. The
    // first match in child order wins.
    if (c->tagMatches(tag, false) && (!pair || c->hasAttributePair(*pair))) return c;
  }
  return nullptr;
}

bool TreeNode::hasChildWithTag(const char* tag) const { return findChild(tag, nullptr) != nullptr; }

TreeNode* TreeNode::findChildWithAttr(const char* tag, const char* attrName,
                                      const char* valuePattern) const {
  if (!isValid() || !tag) return nullptr;
  for (uint32_t i = 0; i < m_numChildren; ++i) {
    TreeNode* c = m_children[i];
    // The m_attrs test guards the call after it, since an element without attributes may have no
    // set at all. Only the value is a pattern; the attribute name is compared case-sensitively.
    if (c->tagMatches(tag, false) && c->m_attrs &&
        c->m_attrs->hasMatchingAttribute(attrName, true, valuePattern))
      return c;
  }
  return nullptr;
}

// n counts from 0 among the matching children, while the result is an index among all children.
// With children a, b, a, tag "a" and n = 1, the first a lowers n to 0, b leaves it alone and the
// last a returns 2.
int TreeNode::indexOfNthChildWithTag(int n, const char* tag) const {
  if (!isValid() || !tag || n < 0) return -1;
  for (uint32_t i = 0; i < m_numChildren; ++i)
    if (m_children[i]->tagMatches(tag, false) && n-- == 0) return static_cast<int>(i);
  return -1;
}

TreeNode* TreeNode::getNthChildWithTag(int n, const char* tag) const {
  int i = indexOfNthChildWithTag(n, tag);
  // An invalid node, a null tag and a negative n all arrive here as -1, so m_children, which is
  // null for a childless node, is indexed only after a real match.
  return i < 0 ? nullptr : m_children[i];
}

// Uses the same tag test as indexOfNthChildWithTag, so the values of n that find a child there run
// from 0 to this count minus 1.
int TreeNode::numChildrenWithTag(const char* tag) const {
  if (!isValid() || !tag) return 0;
  int count = 0;
  for (uint32_t i = 0; i < m_numChildren; ++i)
    if (m_children[i]->tagMatches(tag, false)) ++count;
  return count;
}

// Counts with tagEquals, the test that getNthChildWithTagAndContent applies, rather than the
// tagMatches of the plain tag lookups.
int TreeNode::numChildrenWithTagExact(const char* tag) const {
  if (!isValid() || !tag) return 0;
  int count = 0;
  for (uint32_t i = 0; i < m_numChildren; ++i)
    if (m_children[i]->tagEquals(tag)) ++count;
  return count;
}

TreeNode* TreeNode::getNthChildWithTagAndContent(int n, const char* tag,
                                                 const char* content) const {
  if (!isValid() || n < 0) return nullptr;
  if (!tag) tag = "";
  for (uint32_t i = 0; i < m_numChildren; ++i) {
    TreeNode* c = m_children[i];
    // The decrement stands last so that n drops only for a child that passes both tests. Null
    // content is taken as empty by contentEquals and so finds children without content.
    if (c->tagEquals(tag) && c->contentEquals(content, true) && n-- == 0) return c;
  }
  return nullptr;
}

TreeNode* TreeNode::getNthChildWithContent(int n, const char* content) const {
  if (!isValid() || n < 0) return nullptr;
  for (uint32_t i = 0; i < m_numChildren; ++i) {
    TreeNode* c = m_children[i];
    if (c->contentEquals(content, true) && n-- == 0) return c;
  }
  return nullptr;
}

bool TreeNode::hasChildWithContent(const char* content) const {
  return getNthChildWithContent(0, content) != nullptr;
}

bool TreeNode::hasChildWithTagAndContent(const char* tag, const char* content) const {
  return getNthChildWithTagAndContent(0, tag, content) != nullptr;
}

// The search includes this node itself, so a caller that wants the record after a hit must go on
// from that hit's next sibling. An invalid sibling ends the search.
TreeNode* TreeNode::findNextRecord(const char* tag, const char* contentPattern) {
  for (TreeNode* n = this; n; n = n->m_next) {
    if (!n->isValid()) return nullptr;
    // Only the first child with the tag is tested in each record; a later child of the same tag is
    // not tried when the first fails the pattern.
    TreeNode* c = n->findChild(tag, nullptr);
    if (c && c->contentMatches(contentPattern, true)) return n;
  }
  return nullptr;
}

// ---------------------------------------------------------------- searches

namespace {

// Holds no state between calls: each call walks again from top and drops nodes up to and including
// `after`. Visiting all matches one by one therefore repeats the earlier part of the walk each
// time.
template <class Match>
TreeNode* searchBreadthFirst(TreeNode* top, TreeNode* after, Match match) {
  BreadthFirstWalk walk;
  walk.start(top);
  bool looking = after == nullptr;
  while (TreeNode* n = walk.next()) {
    if (!looking) {
      // The node `after` is only compared by address, never read. If the walk does not meet it,
      // for instance because it has left this subtree, nothing is tested and the result is null.
      looking = n == after;
      continue;
    }
    if (n->isValid() && match(n)) return n;
  }
  return nullptr;
}

}  // namespace

TreeNode* TreeNode::searchForTag(TreeNode* after, const char* tag) {
  if (!isValid() || !tag) return nullptr;
  return searchBreadthFirst(this, after, [tag](TreeNode* n) { return n->tagMatches(tag, false); });
}

TreeNode* TreeNode::searchForAttribute(TreeNode* after, const char* tag, const char* attrName,
                                       bool caseSensitive, const char* valuePattern) {
  if (!isValid()) return nullptr;
  // A null, empty or "*" tag accepts every element here, whereas searchForTag returns null for a
  // null tag. caseSensitive goes to the attribute lookup alone; the tag comparison stays
  // case-sensitive.
  bool anyTag = !tag || !*tag || std::strcmp(tag, "*") == 0;
  return searchBreadthFirst(this, after, [&](TreeNode* n) {
    return (anyTag || n->tagMatches(tag, false)) && n->m_attrs &&
           n->m_attrs->hasMatchingAttribute(attrName, caseSensitive, valuePattern);
  });
}

// The tag must be equal, while the content is a case-sensitive wildcard pattern. A null pattern
// finds nothing, because contentMatches refuses it.
TreeNode* TreeNode::searchForContent(TreeNode* after, const char* tag, const char* pattern) {
  if (!isValid() || !tag) return nullptr;
  return searchBreadthFirst(this, after, [&](TreeNode* n) {
    return n->tagEquals(tag) && n->contentMatches(pattern, true);
  });
}

TreeNode* TreeNode::searchAllForContent(TreeNode* after, const char* pattern) {
  if (!isValid()) return nullptr;
  return searchBreadthFirst(this, after,
                            [&](TreeNode* n) { return n->contentMatches(pattern, true); });
}

// ---------------------------------------------------------------- subtree operations

void TreeNode::accumulateTagContent(const char* tag, StringBuffer& out, const char* skipList) {
  if (!isValid()) return;
  StringBuffer t(tag ? tag : "");
  t.trimWhitespace();
  // A tag that is null, blank or "*" selects every element that has content.
  bool all = t.length() == 0 || t.equals("*");
  ExtPtrArraySb skips;
  // The list owns the strings that split puts into it and frees them when it goes out of scope.
  skips.setOwnsItems(true);
  if (skipList && *skipList) StringBuffer(skipList).split(skips, '|', false, false);
  auto skipped = [&skips](const TreeNode* n) {
    for (int i = 0; i < skips.getSize(); ++i)
      if (skips.sbAt(i) && skips.sbAt(i)->equals(n->getTag())) return true;
    return false;
  };
  bool first = true;
  BreadthFirstWalk walk;
  walk.start(this);
  while (TreeNode* n = walk.next()) {
    if (!n->isValid()) continue;
    if ((all || n->tagEquals(t.getString())) && n->hasContent()) {
      // The separator depends on what this call has added, not on what out already held. Elements
      // without content never get here, so the contents "x", "" and "y" give "x y", with a single
      // space.
      if (!first) out.appendChar(' ');
      n->copyDecodedContent(out);
      first = false;
    }
    // Tested after the element's own text was taken: a tag in the skip list cuts off what lies
    // below the element, not the element itself.
    if (skipped(n)) walk.skipChildrenOfLast();
  }
}

// Decodes each element's content by itself and joins the bytes in breadth-first order. On failure
// it stops at once, and out keeps what earlier elements added.
bool TreeNode::appendBinaryContent(DataBuffer& out, ExtPtrArray* items) {
  if (!isValid()) return false;
  BreadthFirstWalk walk;
  walk.start(this);
  while (TreeNode* n = walk.next()) {
    if (!n->isValid() || !n->hasContent()) continue;
    // With src="ext" the content is a number that picks an entry of items, and that entry's bytes
    // are added undecoded. Content longer than 7 bytes is decoded as base64 whatever the attribute
    // says.
    if (n->m_contentLen <= 7 && items && n->hasAttributeWithValue("src", "ext")) {
      DataBuffer* item = dynamic_cast<DataBuffer*>(items->elementAt(n->getContentInt()));
      // An entry that is not a DataBuffer adds nothing and does not fail the call.
      if (item && !out.appendDb(*item)) return false;
      continue;
    }
    if (!decodeBase64(n->m_content, n->m_contentLen, out)) return false;
  }
  return true;
}

// The counter goes up once for each element that had the attribute. It is added to, not reset, so
// one counter can total several calls.
void TreeNode::pruneAttribute(const char* attrName, int& counter) {
  forEachPreorder(this, [&](TreeNode* n) {
    if (!n->isValid()) return false;
    if (n->hasAttribute(attrName)) {
      n->removeAttribute(attrName);
      ++counter;
    }
    return true;
  });
}

// This node can itself be among the removed. If its tag matches and it has a parent, it is
// detached and is deleted when no handle points into it, so a caller must hold a handle to go on
// using it.
void TreeNode::pruneTag(const char* tag, int& counter) {
  if (!isValid()) return;
  std::vector<TreeNode*> doomed;
  BreadthFirstWalk walk;
  walk.start(this);
  while (TreeNode* n = walk.next()) {
    if (!n->isValid()) continue;
    if (n->tagEquals(tag)) {
      ++counter;
      // Elements below a match go away with it. Were they listed too, the loop at the end could
      // reach a node already freed with its ancestor. For nested elements a > b > b, pruning "b"
      // counts 1 and lists the outer b alone.
      walk.skipChildrenOfLast();
      if (n->m_parent) doomed.push_back(n);
    }
  }
  // Removed after the walk so that the walk never meets a freed node.
  for (TreeNode* n : doomed) n->removeFromParent();
}

// Judges by tag names alone, of this element and its direct children; no signature is checked.
bool TreeNode::isXmlSignature() const {
  if (!isValid()) return false;
  const char* tag = getTag();
  StringBuffer prefix;
  if (std::strcmp(tag, "Signature") != 0) {
    // Splits at the first colon: "ds:Signature" gives the prefix "ds", while "a:b:Signature"
    // leaves "b:Signature" and is refused.
    const char* colon = std::strchr(tag, ':');
    if (!colon || std::strcmp(colon + 1, "Signature") != 0) return false;
    prefix.appendN(tag, static_cast<uint32_t>(colon - tag));
  }
  // A child may carry the element's own prefix or none, so "ds:Signature" accepts both
  // "ds:SignedInfo" and "SignedInfo". An unprefixed "Signature" accepts unprefixed children only.
  auto hasChild = [&](const char* local) {
    if (prefix.length()) {
      StringBuffer full;
      full.append3(prefix.getString(), ":", local);
      for (uint32_t i = 0; i < m_numChildren; ++i)
        if (m_children[i]->tagEquals(full.getString())) return true;
    }
    for (uint32_t i = 0; i < m_numChildren; ++i)
      if (m_children[i]->tagEquals(local)) return true;
    return false;
  };
  return hasChild("SignedInfo") && hasChild("SignatureValue");
}

// ---------------------------------------------------------------- sorting

namespace {

class TreeNodeSorter : public VarnokQSorter {
 public:
  ~TreeNodeSorter() override {
    m_attrName = nullptr;
    m_recordTag = nullptr;
  }

  int qsortCompare(int code, const void* a, const void* b) override {
    if (!a || !b) return 0;
    // quickSort passes the addresses of array slots, and the slots hold node pointers, hence the
    // double indirection.
    const TreeNode* x = *static_cast<TreeNode* const*>(a);
    const TreeNode* y = *static_cast<TreeNode* const*>(b);
    if (!x || !y) return 0;
    // The code selects the sort key and must agree with the number passed by the matching sort
    // method below. An unknown code makes all children compare equal.
    switch (code) {
      case 100: return text(x->getTag(), y->getTag());
      case 101: {
        StringBuffer va, vb;
        x->getAttributeValueByName(m_attrName, va);
        y->getAttributeValueByName(m_attrName, vb);
        return text(va.getString(), vb.getString());
      }
      case 102: return text(x->getContentRaw(), y->getContentRaw());
      case 103: {
        const TreeNode* rx = x->findChild(m_recordTag, nullptr);
        const TreeNode* ry = y->findChild(m_recordTag, nullptr);
        return (rx && ry) ? text(rx->getContentRaw(), ry->getContentRaw()) : 0;
      }
      case 104: {
        const TreeNode* rx = x->findChild(m_recordTag, nullptr);
        const TreeNode* ry = y->findChild(m_recordTag, nullptr);
        if (!rx || !ry) return 0;
        return number(rx->getContentInt(), ry->getContentInt(), m_ascending);
      }
      case 105: {
        const TreeNode* rx = x->findChild(m_recordTag, nullptr);
        const TreeNode* ry = y->findChild(m_recordTag, nullptr);
        if (!rx || !ry) return 0;
        StringBuffer va, vb;
        rx->getAttributeValueByName(m_attrName, va);
        ry->getAttributeValueByName(m_attrName, vb);
        return text(va.getString(), vb.getString());
      }
      case 1010: {
        StringBuffer va, vb;
        x->getAttributeValueByName(m_attrName, va);
        y->getAttributeValueByName(m_attrName, vb);
        // The order flag works the other way round for this key.
        return number(va.intValue(), vb.intValue(), !m_ascending);
      }
      default: return 0;
    }
  }

  bool m_caseInsensitive = false;
  bool m_ascending = true;
  // Both names are borrowed from the caller and must stay valid for the whole sort; the sorter
  // never frees them.
  const char* m_attrName = nullptr;
  const char* m_recordTag = nullptr;

 private:
  int text(const char* a, const char* b) const {
    int r = m_caseInsensitive ? strICmpSafe(a, b) : std::strcmp(a, b);
    return m_ascending ? r : -r;
  }
  static int number(int a, int b, bool ascending) {
    // Compares rather than subtracts, as a difference such as 2000000000 - (-2000000000) overflows
    // an int.
    int r = a < b ? -1 : (a > b ? 1 : 0);
    return ascending ? r : -r;
  }
};

void sortChildren(TreeNode& node, TreeNode** children, int count, int code,
                  TreeNodeSorter& sorter) {
  if (count < 2) return;
  quickSort(children, static_cast<uint32_t>(count), sizeof(TreeNode*), code, &sorter);
  // The sort moves only the pointers in the child array. The sibling links are kept in the nodes
  // themselves and have to be rebuilt, or walks along m_next, as in findNextRecord, would still
  // follow the old order.
  node.relinkChildren();
}

}  // namespace

namespace {

// Sorts the children of a node by one key; the sorter's fields name the key.
void sortBy(TreeNode& node, int code, bool ascending, bool caseInsensitive, const char* attrName,
            const char* recordTag, TreeNode** children, int count) {
  // The child array and its count come in as arguments because m_children is private and this is a
  // free function. With fewer than two children nothing is touched.
  if (!node.isValid() || count < 2) return;
  TreeNodeSorter sorter;
  sorter.m_ascending = ascending;
  sorter.m_caseInsensitive = caseInsensitive;
  sorter.m_attrName = attrName;
  sorter.m_recordTag = recordTag;
  sortChildren(node, children, count, code, sorter);
}

}  // namespace

void TreeNode::sortByTag(bool ascending, bool caseInsensitive) {
  sortBy(*this, 100, ascending, caseInsensitive, nullptr, nullptr, m_children, getNumChildren());
}

void TreeNode::sortByContent(bool ascending, bool caseInsensitive) {
  sortBy(*this, 102, ascending, caseInsensitive, nullptr, nullptr, m_children, getNumChildren());
}

void TreeNode::sortByAttribute(const char* attrName, bool ascending, bool caseInsensitive) {
  sortBy(*this, 101, ascending, caseInsensitive, attrName, nullptr, m_children, getNumChildren());
}

// Here ascending = true puts larger numbers first: 3 against 5 gives 1, so 5 goes ahead of 3. The
// case flag has no effect on a numeric key.
void TreeNode::sortByAttributeInt(const char* attrName, bool ascending) {
  sortBy(*this, 1010, ascending, true, attrName, nullptr, m_children, getNumChildren());
}

void TreeNode::sortRecordsByContent(const char* recordTag, bool ascending, bool caseInsensitive) {
  sortBy(*this, 103, ascending, caseInsensitive, nullptr, recordTag, m_children, getNumChildren());
}

// Compares the integer values of the record children, so 9 comes before 10 when ascending, where
// sortRecordsByContent would put "10" first.
void TreeNode::sortRecordsByContentInt(const char* recordTag, bool ascending) {
  sortBy(*this, 104, ascending, false, nullptr, recordTag, m_children, getNumChildren());
}

void TreeNode::sortRecordsByAttribute(const char* recordTag, const char* attrName,
                                      bool ascending, bool caseInsensitive) {
  sortBy(*this, 105, ascending, caseInsensitive, attrName, recordTag, m_children,
         getNumChildren());
}

// ---------------------------------------------------------------- scrubbing

void TreeNode::scrub(const char* options) {
  if (!isValid()) return;
  StringBuffer opts(options ? options : "");
  opts.toLowerCase();
  // Options are found as substrings of the lowercased text, so their case, their order and the
  // separator between them do not matter.
  bool attrEnds = opts.contains("attrtrimends"), attrInside = opts.contains("attrtriminside");
  bool contEnds = opts.contains("contenttrimends"), contInside = opts.contains("contenttriminside");
  bool lowerAttrs = opts.contains("lowercaseattrs"), lowerTags = opts.contains("lowercasetags");
  bool ctrl = opts.contains("removectrl");
  BreadthFirstWalk walk;
  walk.start(this);
  StringBuffer v;
  while (TreeNode* n = walk.next()) {
    if (!n->isValid()) continue;
    if (n->m_content && (contEnds || contInside || ctrl)) {
      // The work is done on a copy, so the node's buffer can be rewritten from it without source
      // and target overlapping.
      v.clearKeepMemory();
      v.appendN(n->m_content, n->m_contentLen);
      if (contEnds) v.trimWhitespace();
      if (contInside) v.collapseWhitespace();
      if (ctrl) v.removeControlChars();
      // Setting the length to 0 makes the append write from the start of the content. The raw
      // append is needed because the text is already in stored form; escaping it again would turn
      // "&lt;" into "&amp;lt;".
      n->m_contentLen = 0;
      n->appendRawContent(v.getString(), v.length());
    }
    if (n->m_attrs && (attrEnds || attrInside)) {
      for (int i = 0; i < n->m_attrs->getNumAttributes(); ++i) {
        n->m_attrs->getAttributeValue(i, v);
        uint32_t before = v.length();
        if (attrEnds) v.trimWhitespace();
        if (attrInside) v.collapseWhitespace();
        if (ctrl) v.removeControlChars();
        if (v.length() != before) n->m_attrs->shrinkAttributeValue(i, v.getString());
      }
    }
    if (lowerAttrs && n->m_attrs) n->m_attrs->lowercaseNames();
    if (lowerTags) n->lowercaseTag();
  }
}

}  // namespace varnok
