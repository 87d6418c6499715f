/*
 * Builds and edits XML trees in memory, where each node owns its tag, content, attributes and
 * child list, and a TreeInfo holds what belongs to the whole document. Content is stored escaped
 * unless the node is marked as CDATA, so setters escape and the decoding getter reverses that.
 * Linking a node points its whole subtree at the parent's document; detaching moves the subtree
 * into a fresh document under the same lock. Handles are counted on the node and on the document,
 * so a moved subtree can take its share along and a document without handles can be deleted.
 */
#include "xml/tree_node.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "text/text_ops.h"
#include "xml/node_arena.h"
#include "xml/tree_walk.h"

namespace varnok {

namespace {

// Atomic, so documents made on different threads still get different ids; the first one gets 100.
std::atomic<int32_t> g_nextTreeId{100};

// Bytes a tag or attribute name may hold: ASCII letters and digits, ". - _ : !"
// and every byte from 0x80.
struct NameChars {
  bool ok[256];
  constexpr NameChars() : ok() {
    for (int c = 0; c < 256; ++c)
      ok[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':' || c == '!' || c >= 0x80;
  }
};
constexpr NameChars kNameChars;

// The parameter is unsigned so that bytes from 0x80 index the upper half of the table; a signed
// char would give a negative index.
inline bool isNameChar(unsigned char c) { return kNameChars.ok[c]; }

inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes written for "&", "<" and ">" in escaped content.
inline const char* contentEscapeFor(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

// Decodes the five predefined entities in place in [p, p+n); returns the new length.
uint32_t decodeFiveInPlace(char* p, uint32_t n) {
  static const struct {
    const char* ent;
    uint32_t len;
    char c;
  } kEnts[] = {{"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'},
               {"&quot;", 6, '"'}};
  // Each entity shrinks to one byte, so the write position never passes the read position and no
  // second buffer is needed. For example "a&lt;b" goes from 6 bytes to 3.
  uint32_t w = 0;
  for (uint32_t r = 0; r < n;) {
    if (p[r] == '&') {
      bool done = false;
      for (const auto& e : kEnts) {
        if (r + e.len <= n && std::memcmp(p + r, e.ent, e.len) == 0) {
          p[w++] = e.c;
          // Reading goes on after the whole entity, so a decoded "&" is not looked at again:
          // "&amp;lt;" becomes "&lt;" and not "<".
          r += e.len;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    // Ordinary bytes, a lone "&" and entities outside the table are copied unchanged.
    p[w++] = p[r++];
  }
  return w;
}

}  // namespace

bool xmlNameCharOk(unsigned char c) { return isNameChar(c); }

// ---------------------------------------------------------------- lifetime

TreeNode::TreeNode() { m_tagInline[0] = 0; }

// Frees what this node owns but neither its children nor its links in the parent. Deleting a whole
// tree is the work of TreeInfo::deleteAllNodes, and a linked node must be unlinked before it is
// deleted.
TreeNode::~TreeNode() {
  if (!m_tagIsInline) std::free(m_tagHeap);
  std::free(m_content);
  delete m_attrs;
  // A lone child is held in m_oneChild, which is part of the node and must not go to free.
  if (m_children != &m_oneChild) std::free(m_children);
  m_content = nullptr;
  m_attrs = nullptr;
  m_children = nullptr;
  m_numChildren = 0;
  m_parent = m_next = m_prev = nullptr;
  m_handleCount = 0;
  m_validity = kDead;
}

// Returns null on failure, which makes the new expression in createNewObject yield null without
// running the constructor.
void* TreeNode::operator new(size_t size, const std::nothrow_t&) noexcept {
  return nodeHeapAllocate(size);
}

void* TreeNode::operator new(size_t size) {
  void* p = nodeHeapAllocate(size);
  if (!p) throw std::bad_alloc();
  return p;
}

// nodeRelease looks at the header before the object, so a plain delete works for heap nodes and
// for nodes carved from a parser block alike.
void TreeNode::operator delete(void* p) noexcept { nodeRelease(p); }

// Matches the nothrow operator new; the language calls it when a constructor throws after that
// allocation.
void TreeNode::operator delete(void* p, const std::nothrow_t&) noexcept { nodeRelease(p); }

TreeNode* TreeNode::createNewObject() { return new (std::nothrow) TreeNode(); }

// Takes over a lock reference that the caller has already obtained, and does not count it again.
// The destructor gives that reference back.
TreeInfo::TreeInfo(DocumentLock* lock) : m_lock(lock), m_treeId(g_nextTreeId.fetch_add(1)) {}

TreeInfo::~TreeInfo() {
  deleteAllNodes();
  m_validity = TreeNode::kDead;
  m_root = nullptr;
  clearStyleSheets();
  delete m_instructions;
  delete m_docType;
  m_instructions = m_docType = nullptr;
  if (m_lock) m_lock->decRefCount();
  m_lock = nullptr;
}

// Passing a lock makes the new document share it, as detach does; passing null gives the document
// a lock of its own.
TreeInfo* TreeInfo::createNewObject(DocumentLock* lock) {
  if (lock)
    lock->incRefCount();
  else
    lock = DocumentLock::createNewObject();
  if (!lock) return nullptr;
  TreeInfo* doc = new (std::nothrow) TreeInfo(lock);
  // No TreeInfo exists to give the reference back in its destructor, so it is returned here.
  if (!doc) lock->decRefCount();
  return doc;
}

// Created on first use, so a document without instructions keeps a null pointer.
StringBuffer& TreeInfo::instructions() {
  if (!m_instructions) m_instructions = new StringBuffer();
  return *m_instructions;
}

StringBuffer& TreeInfo::docType() {
  if (!m_docType) m_docType = new StringBuffer();
  return *m_docType;
}

void TreeInfo::clearStyleSheets() {
  for (StringBuffer* sb : m_styleSheets) delete sb;
  m_styleSheets.clear();
}

// Uses an explicit list instead of recursion, so a very deep tree cannot exhaust the call stack.
void TreeInfo::deleteAllNodes() {
  if (!m_root) return;
  std::vector<TreeNode*> queue;
  queue.push_back(m_root);
  // Cleared before any node goes, so a further call finds nothing to delete.
  m_root = nullptr;
  while (!queue.empty()) {
    TreeNode* n = queue.back();
    queue.pop_back();
    if (!n->isValid()) continue;
    // The children must be queued before the delete, because the node's destructor frees the array
    // that names them.
    for (uint32_t i = 0; i < n->m_numChildren; ++i) queue.push_back(n->m_children[i]);
    delete n;
  }
}

void TreeInfo::emitStyleSheets(StringBuffer& out) const {
  for (StringBuffer* sb : m_styleSheets) {
    out.appendSb(*sb);
    out.appendCrLf();
  }
}

void deleteTreeInfo(TreeInfo* doc) {
  if (doc && doc->isValid()) delete doc;
}

// ---------------------------------------------------------------- creation

TreeNode* TreeNode::createRoot(const char* tag) {
  // The node and its document are joined only after both exist and the tag is set. Until then
  // neither refers to the other, so the failure path can delete each one separately, and deleting
  // a null pointer does nothing.
  TreeNode* node = createNewObject();
  TreeInfo* doc = node ? TreeInfo::createNewObject() : nullptr;
  if (!doc || !node->setTag(tag)) {
    delete node;
    delete doc;
    return nullptr;
  }
  doc->m_root = node;
  node->m_doc = doc;
  return node;
}

TreeNode* TreeNode::createRootWithContent(const char* tag, const char* content) {
  TreeNode* node = createRoot(tag);
  if (node && !node->setContent(content)) {
    // The document owns the node as its root, so deleting the document frees both.
    delete node->m_doc;
    return nullptr;
  }
  return node;
}

// A null parent asks for a new document with this node as its root.
TreeNode* TreeNode::createChild(TreeNode* parent, const char* tag) {
  if (!parent) return createRoot(tag);
  if (!parent->isValid()) return nullptr;
  TreeNode* node = createNewObject();
  // Linking comes last, so on any failure the node is still unattached and can simply be deleted.
  // The handle count is 0 because nobody holds a handle to a new node yet.
  if (!node || !node->setTag(tag) || !parent->appendChild(node, 0)) {
    delete node;
    return nullptr;
  }
  return node;
}

TreeNode* TreeNode::createChildWithContent(TreeNode* parent, const char* tagSpec,
                                           const char* content) {
  // A comma marks a placement request in the form "before,tag". It cannot be part of a tag anyway,
  // since setTag drops it.
  if (tagSpec && std::strchr(tagSpec, ',')) return createChildAfter(parent, tagSpec, content);
  TreeNode* node = createChild(parent, tagSpec);
  if (node && content && !node->setContent(content)) {
    node->removeFromParent();
    return nullptr;
  }
  return node;
}

// The index needs no check here, as insertChild clamps it. Tag and content are set before linking,
// so a failure leaves the parent's list as it was.
TreeNode* TreeNode::createChildAt(TreeNode* parent, int index, const char* tag,
                                  const char* content) {
  if (!parent) return createRootWithContent(tag, content);
  if (!parent->isValid()) return nullptr;
  TreeNode* node = createNewObject();
  if (!node || !node->setTag(tag) || (content && !node->setContent(content)) ||
      !parent->insertChild(index, node, 0)) {
    delete node;
    return nullptr;
  }
  return node;
}

// Places the new child right after the first child that matches the text before the comma, or in
// front when that text is "*". Without a match it goes last. With children a, b, b, the spec "b,x"
// gives index 2 and the order a, b, x, b.
TreeNode* TreeNode::createChildAfter(TreeNode* parent, const char* spec, const char* content) {
  const char* comma = spec ? std::strchr(spec, ',') : nullptr;
  // This does not loop: without a comma, createChildWithContent takes its own path and does not
  // come back here.
  if (!comma) return createChildWithContent(parent, spec, content);
  const char* tag = comma + 1;
  if (!parent) return createRootWithContent(tag, content);
  if (!parent->isValid()) return nullptr;
  StringBuffer before;
  before.appendN(spec, static_cast<uint32_t>(comma - spec));
  int index = parent->getNumChildren();
  if (before.equals("*")) {
    index = 0;
  } else {
    for (uint32_t i = 0; i < parent->m_numChildren; ++i) {
      // tagMatches also understands a "*:" prefix, so "*:b,x" places x after the first b under
      // whatever prefix.
      if (parent->m_children[i]->tagMatches(before.getString(), false)) {
        index = static_cast<int>(i) + 1;
        break;
      }
    }
  }
  return createChildAt(parent, index, tag, content);
}

// Expects the children to be in byte order of tag and then content, and inserts before the first
// one that is greater. With children a and c, tag b gets index 1. With null content, equal tags
// are passed over, so the node lands after its namesakes.
TreeNode* TreeNode::insertChildSorted(const char* tag, const char* content) {
  if (!isValid()) return nullptr;
  if (!tag) tag = "";
  int index = getNumChildren();
  for (uint32_t i = 0; i < m_numChildren; ++i) {
    TreeNode* c = m_children[i];
    int cmp = std::strcmp(c->getTag(), tag);
    // The comparison uses the stored, escaped form of the child's content against the content
    // argument as given.
    if (cmp > 0 || (cmp == 0 && content && std::strcmp(c->getContentRaw(), content) > 0)) {
      index = static_cast<int>(i);
      break;
    }
  }
  return createChildAt(this, index, tag, content);
}

// The pair takes part in the search, and a newly made child gets it as an attribute, so a later
// call with the same arguments can find that child.
TreeNode* TreeNode::findOrAddChild(const char* tag, const StringPair* pair) {
  TreeNode* found = findChild(tag, pair);
  if (found) return found;
  TreeNode* node = insertChildSorted(tag, nullptr);
  if (node && pair) {
    // A copy is needed because addAttributeSb cleans the name in place.
    StringBuffer name(pair->getKey());
    const char* v = pair->getValue();
    node->addAttributeSb(name, v, static_cast<uint32_t>(std::strlen(v)), false, false);
  }
  return node;
}

// ---------------------------------------------------------------- tag

const char* TreeNode::getTag() const { return m_tagIsInline ? m_tagInline : m_tagHeap; }

uint32_t TreeNode::getTagLen() const { return static_cast<uint32_t>(std::strlen(getTag())); }

char* TreeNode::tagStorage() { return m_tagIsInline ? m_tagInline : m_tagHeap; }

// Drops unfit bytes by moving the rest forward in the same buffer, which works because the result
// is never longer: "a b/c" becomes "abc".
void TreeNode::sanitizeTag(char* tag) {
  char* w = tag;
  for (char* r = tag; *r; ++r)
    if (isNameChar(static_cast<unsigned char>(*r))) *w++ = *r;
  *w = 0;
}

bool TreeNode::setTag(const char* text) {
  return setTagN(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

// Stores the tag inside the node when it fits with its terminator, and on the heap otherwise. When
// the heap allocation fails, the old tag stays untouched.
bool TreeNode::setTagN(const char* text, uint32_t n) {
  if (!text) n = 0;
  // The old heap tag is remembered here and freed only after the copy, so the text may point into
  // the node's current tag. The inline branch uses memmove for the same reason.
  char* old = m_tagIsInline ? nullptr : m_tagHeap;
  if (n < kInlineTag) {
    if (n) std::memmove(m_tagInline, text, n);
    m_tagInline[n] = 0;
    m_tagIsInline = true;
  } else {
    char* heap = static_cast<char*>(std::malloc(n + 1));
    if (!heap) return false;
    std::memcpy(heap, text, n);
    heap[n] = 0;
    m_tagHeap = heap;
    m_tagIsInline = false;
  }
  std::free(old);
  char* t = tagStorage();
  for (uint32_t i = 0; i < n; ++i) {
    if (!isNameChar(static_cast<unsigned char>(t[i]))) {
      sanitizeTag(t);
      break;
    }
  }
  // A tag that began with "!" would be written as a comment or declaration.
  if (*t == '!') {
    // All leading marks go at once, so "!!note" becomes "note", while a "!" further in stays.
    size_t skip = std::strspn(t, "!");
    std::memmove(t, t + skip, std::strlen(t + skip) + 1);
  }
  return true;
}

// XML names may not begin with a digit, a dot or a hyphen, so "1st" becomes "A1st". setTag does
// not do this itself; it has to be asked for.
void TreeNode::prefixNumericTag() {
  const char* t = getTag();
  if (!((*t >= '0' && *t <= '9') || *t == '.' || *t == '-')) return;
  StringBuffer sb("A");
  sb.append(t);
  setTag(sb.getString());
}

// Changes ASCII letters only. Bytes of multi-byte characters stay as they are, and so does the
// length, so no new storage is needed.
void TreeNode::lowercaseTag() {
  for (char* p = tagStorage(); *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
}

bool TreeNode::tagEquals(const char* text) const {
  if (!isValid()) return false;
  return std::strcmp(getTag(), text ? text : "") == 0;
}

// A name starting with "*:" matches with or without a prefix: "*:item" fits both "item" and
// "ns:item". Other names are compared in full, so "item" does not match "ns:item".
bool TreeNode::tagMatches(const char* name, bool caseInsensitive) const {
  if (!isValid() || !name) return false;
  const char* tag = getTag();
  auto eq = [caseInsensitive](const char* a, const char* b) {
    return caseInsensitive ? strICmpSafe(a, b) == 0 : std::strcmp(a, b) == 0;
  };
  if (name[0] == '*' && name[1] == ':') {
    const char* rest = name + 2;
    if (eq(tag, rest)) return true;
    // The prefix ends at the first colon; later colons count as part of the name.
    const char* colon = std::strchr(tag, ':');
    return colon && eq(colon + 1, rest);
  }
  return eq(tag, name);
}

// ---------------------------------------------------------------- content

bool TreeNode::reserveContent(uint32_t total) {
  // The extra byte is for the terminator, which the capacity includes and m_contentLen does not.
  if (m_content && total + 1 <= m_contentCap) return true;
  // The first block is exact (most content is set once); later ones grow
  // geometrically for appends.
  uint32_t want = total + 1;
  // Setting 5 bytes first allocates exactly 6. Growing to 7 bytes then needs 8, and doubling gives
  // 12, so the next few appends need no reallocation.
  uint32_t cap = m_content ? m_contentCap * 2 : want;
  if (cap < want) cap = want;
  char* grown = static_cast<char*>(std::realloc(m_content, cap));
  if (!grown) return false;
  // Fresh memory is not cleared, so this makes the content a valid empty string at once.
  if (!m_content) grown[0] = 0;
  m_content = grown;
  m_contentCap = cap;
  return true;
}

// Adds bytes without escaping, so the caller must supply them in the form the node stores. They
// must not point into this node's own content, because growing the buffer may move it.
bool TreeNode::appendRawContent(const char* bytes, uint32_t length) {
  if (!reserveContent(m_contentLen + length)) return false;
  if (length) std::memcpy(m_content + m_contentLen, bytes, length);
  m_contentLen += length;
  m_content[m_contentLen] = 0;
  return true;
}

void TreeNode::releaseContent() {
  std::free(m_content);
  m_content = nullptr;
  m_contentLen = m_contentCap = 0;
}

// Works on the stored form, so whitespace written as an entity or character reference is kept.
// Content made only of whitespace becomes empty, and the buffer stays allocated.
void TreeNode::trimContent() {
  if (!m_content) return;
  uint32_t b = 0, e = m_contentLen;
  while (b < e && isXmlSpace(m_content[b])) ++b;
  while (e > b && isXmlSpace(m_content[e - 1])) --e;
  if (b == 0 && e == m_contentLen) return;
  std::memmove(m_content, m_content + b, e - b);
  m_contentLen = e - b;
  m_content[m_contentLen] = 0;
}

// Takes plain text and escapes it as it is stored; text that is already escaped would be escaped
// twice, turning "&amp;" into "&amp;amp;". Runs between special characters are copied in one
// piece: "a<b" is added as "a", "&lt;" and "b".
void TreeNode::setContentEscaped(const char* text, uint32_t n, bool append) {
  // Setting the length back to zero overwrites the old text but keeps its buffer.
  if (!append) m_contentLen = 0;
  // CDATA content is kept literally, so nothing in it is replaced.
  if (m_cdata) {
    appendRawContent(text, n);
    return;
  }
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char* esc = contentEscapeFor(text[i]);
    if (!esc) continue;
    appendRawContent(text + start, i - start);
    appendRawContent(esc, static_cast<uint32_t>(std::strlen(esc)));
    start = i + 1;
  }
  // Adds what follows the last special character. Even when that is nothing, this call writes the
  // terminator at the new end.
  appendRawContent(text + start, n - start);
}

bool TreeNode::setContent(const char* text) {
  if (!isValid()) return false;
  if (!text) {
    // Null empties existing content but keeps the buffer; a node that never had content still has
    // none afterwards.
    if (m_content) {
      m_contentLen = 0;
      m_content[0] = 0;
    }
    return true;
  }
  return setContentN(text, static_cast<uint32_t>(std::strlen(text)));
}

bool TreeNode::setContentN(const char* bytes, uint32_t length) {
  if (!isValid()) return false;
  if (!bytes) length = 0;
  // Runs for zero length too, so a node set to an empty string has an empty buffer and no longer
  // counts as one without content.
  if (!reserveContent(length)) return false;
  setContentEscaped(bytes, length, false);
  return m_content != nullptr;
}

bool TreeNode::appendContent(const char* text) {
  if (!text || !*text) return true;
  return appendContentN(text, static_cast<uint32_t>(std::strlen(text)));
}

bool TreeNode::appendContentN(const char* bytes, uint32_t length) {
  if (!isValid()) return false;
  if (!bytes || !length) return true;
  // The first text goes through setContentN so that it gets a buffer of fitting size; later text
  // uses the growing path.
  if (!m_content) return setContentN(bytes, length);
  setContentEscaped(bytes, length, true);
  return true;
}

// Appends to the buffer instead of replacing it. A node without content adds nothing and still
// counts as success.
bool TreeNode::copyDecodedContent(StringBuffer& out) const {
  if (!isValid() || !m_content) return true;
  uint32_t before = out.length();
  if (!out.appendN(m_content, m_contentLen)) return false;
  // Decoding starts at the old length, so text the caller already had in the buffer is left alone.
  // CDATA holds no entities, and content without "&" needs no work.
  if (!m_cdata && std::memchr(m_content, '&', m_contentLen)) decodeXmlEntitiesFrom(out, before);
  return true;
}

bool TreeNode::copyRawContent(StringBuffer& out) const {
  if (!isValid() || !m_content) return true;
  return out.appendN(m_content, m_contentLen);
}

bool TreeNode::takeContent(StringBuffer& out) {
  if (!isValid() || !m_content) return true;
  bool ok = out.appendN(m_content, m_contentLen);
  // Clears the whole capacity and not just the current length, because longer earlier content may
  // have left bytes behind the terminator.
  std::memset(m_content, 0, m_contentCap);
  m_contentLen = 0;
  return ok;
}

int TreeNode::getContentInt() const {
  if (!isValid() || !m_content) return 0;
  StringBuffer sb;
  sb.appendN(m_content, m_contentLen);
  return sb.intValue();
}

// Tests the characters only: letters, digits, "+", "/" and whitespace, then nothing but "=" and
// whitespace after the first "=". The length is not checked, and empty content passes while
// missing content does not. "QQ==" passes and "QQ=A" fails.
bool TreeNode::contentIsBase64() const {
  if (!isValid() || !m_content) return false;
  bool seenEq = false;
  for (uint32_t i = 0; i < m_contentLen; ++i) {
    char c = m_content[i];
    bool space = isXmlSpace(c);
    if (seenEq) {
      if (c != '=' && !space) return false;
      continue;
    }
    if (c == '=') {
      seenEq = true;
      continue;
    }
    bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    if (!b64 && !space) return false;
  }
  return true;
}

// The flag decides how the stored bytes are read, so existing content has to be converted with it.
// Turning it on changes "a &lt; b" to "a < b", and turning it off escapes the text again.
bool TreeNode::setCdata(bool on) {
  if (!isValid()) return false;
  if (on == m_cdata) return true;
  m_cdata = on;
  if (!m_content) return true;
  if (on) {
    m_contentLen = decodeFiveInPlace(m_content, m_contentLen);
    m_content[m_contentLen] = 0;
    return true;
  }
  // The escaped text is written into the buffer it comes from, so the source has to be copied
  // first.
  StringBuffer raw;
  raw.appendN(m_content, m_contentLen);
  setContentEscaped(raw.getString(), raw.length(), false);
  return true;
}

// Copies the stored bytes together with the flag that says how to read them, so no escaping or
// decoding is needed.
bool TreeNode::copyContentFrom(const TreeNode& other) {
  if (!isValid() || !other.isValid()) return false;
  m_cdata = other.m_cdata;
  if (!other.m_content) {
    releaseContent();
    return true;
  }
  m_contentLen = 0;
  return appendRawContent(other.m_content, other.m_contentLen);
}

// ---------------------------------------------------------------- navigation

TreeNode* TreeNode::getChild(int index) const {
  if (!isValid() || index < 0 || static_cast<uint32_t>(index) >= m_numChildren) return nullptr;
  return m_children[index];
}

// The document knows its root directly. The climb through the parents serves nodes that have no
// document yet.
TreeNode* TreeNode::getRoot() const {
  if (!isValid()) return nullptr;
  if (m_doc && m_doc->isValid() && m_doc->m_root) return m_doc->m_root;
  const TreeNode* n = this;
  while (n->m_parent && n->m_parent->isValid()) n = n->m_parent;
  return const_cast<TreeNode*>(n);
}

int TreeNode::indexOfChild(const TreeNode* node) const {
  if (!isValid() || !node) return -1;
  for (uint32_t i = 0; i < m_numChildren; ++i)
    if (m_children[i] == node) return static_cast<int>(i);
  return -1;
}

// A node without a parent reports 0, the same as a first child.
int TreeNode::indexInParent() const {
  if (!isValid() || !m_parent) return 0;
  return m_parent->indexOfChild(this);
}

// Climbs from the other node's parent, so a node is not its own ancestor. A parent that is no
// longer valid ends the search with false.
bool TreeNode::isAncestorOf(const TreeNode* other) const {
  if (!isValid() || !other) return false;
  for (const TreeNode* p = other->m_parent; p; p = p->m_parent) {
    if (!p->isValid()) return false;
    if (p == this) return true;
  }
  return false;
}

// ---------------------------------------------------------------- structure

// A lone child lives in the node itself (no allocation); a list grows on
// the heap from the second child on.
bool TreeNode::growChildren(uint32_t need) {
  if (need <= m_childCap) return true;
  if (m_childCap == 0 && need == 1) {
    m_children = &m_oneChild;
    m_childCap = 1;
    return true;
  }
  // Capacity goes from 1 to 4 and then doubles, so the second child moves the list to the heap and
  // the fifth makes it 8.
  uint32_t cap = m_childCap > 1 ? m_childCap * 2 : 4;
  while (cap < need) cap *= 2;
  TreeNode** grown;
  if (m_children == &m_oneChild) {
    // The inline slot is not a heap block and cannot be passed to realloc, so its single pointer
    // is copied into a new array.
    grown = static_cast<TreeNode**>(std::malloc(cap * sizeof(TreeNode*)));
    if (grown) grown[0] = m_oneChild;
  } else {
    grown = static_cast<TreeNode**>(std::realloc(m_children, cap * sizeof(TreeNode*)));
  }
  if (!grown) return false;
  m_children = grown;
  m_childCap = cap;
  return true;
}

// Resetting the capacity to zero lets the next child use the inline slot again.
void TreeNode::releaseChildList() {
  if (m_children != &m_oneChild) std::free(m_children);
  m_children = nullptr;
  m_numChildren = m_childCap = 0;
}

bool TreeNode::insertChild(int index, TreeNode* node, int handleCount) {
  // A node that still has a document or a parent is refused, so it cannot end up in two child
  // lists at once.
  if (!isValid() || !node || node == this || node->m_doc || node->m_parent) return false;
  if (!growChildren(m_numChildren + 1)) return false;
  // Out-of-range positions are clamped: -1 inserts in front, and an index past the end appends.
  uint32_t at = index < 0 ? 0 : static_cast<uint32_t>(index);
  if (at > m_numChildren) at = m_numChildren;
  std::memmove(m_children + at + 1, m_children + at, (m_numChildren - at) * sizeof(TreeNode*));
  m_children[at] = node;
  ++m_numChildren;
  // The sibling links repeat the order of the array, so both neighbours have to be updated with
  // every insertion.
  node->m_prev = at ? m_children[at - 1] : nullptr;
  node->m_next = at + 1 < m_numChildren ? m_children[at + 1] : nullptr;
  if (node->m_prev) node->m_prev->m_next = node;
  if (node->m_next) node->m_next->m_prev = node;
  node->m_parent = this;
  // A node without children needs just its own pointer set, which spares the walk over a subtree.
  if (node->m_numChildren)
    node->setDocument(m_doc);
  else
    node->m_doc = m_doc;
  if (m_doc) {
    // The argument is the number of handles the subtree already carries; a freshly made node
    // passes 0.
    m_doc->m_handleCount += handleCount;
    m_doc->bumpStructure();
  }
  return true;
}

bool TreeNode::appendChild(TreeNode* node, int handleCount) {
  if (!node || node->m_doc) return false;
  return insertChild(getNumChildren(), node, handleCount);
}

bool TreeNode::adoptRootAt(int index, TreeInfo* other) {
  if (!other || !other->m_root || other == m_doc) return true;
  DocumentPairExitor locks(m_doc ? m_doc->lock() : nullptr, other->lock());
  TreeNode* root = other->m_root;
  other->m_root = nullptr;
  if (!root->isValid() || root == this) return false;
  if (!insertChild(index, root, other->m_handleCount)) return false;
  // The other document's handles now stand in this one: from here on they
  // take this document's lock.
  if (m_doc && other->lock() && m_doc->lock())
    other->lock()->current()->mergeInto(m_doc->lock()->current());
  return true;
}

bool TreeNode::adoptRoot(TreeInfo* other) { return adoptRootAt(getNumChildren(), other); }

// Needs a parent whose list contains this node, which detach checks before calling. The document
// pointer is left as it was, for the caller to replace.
void TreeNode::unlinkFromParent() {
  TreeNode* parent = m_parent;
  int i = parent->indexOfChild(this);
  if (m_prev) m_prev->m_next = m_next;
  if (m_next) m_next->m_prev = m_prev;
  // Closes the gap in the array: removing index 1 of 3 children moves one pointer down.
  std::memmove(parent->m_children + i, parent->m_children + i + 1,
               (parent->m_numChildren - i - 1) * sizeof(TreeNode*));
  if (--parent->m_numChildren == 0) parent->releaseChildList();
  m_prev = m_next = nullptr;
  m_parent = nullptr;
}

// Moves the subtree into a document of its own. A non-null result is the old document with no
// handles left, which the caller must then delete. Null covers the other outcomes, including
// failure and an old document that was deleted here or is still in use.
TreeInfo* TreeNode::detach(bool deleteOld) {
  if (!isValid() || !m_parent) return nullptr;
  TreeInfo* old = m_doc;
  if (!old) return nullptr;
  bool unused = false;
  {
    // Other handles of the old document count under this lock too, so the
    // moved handles leave it and the count is tested in the same scope. The
    // new document shares the lock, so the handles that move keep theirs.
    DocumentExitor lock(old->lock());
    // The first checks ran without the lock, so another thread may have moved the node in the
    // meantime.
    if (m_doc != old || !m_parent || m_parent->indexOfChild(this) < 0) return nullptr;
    // Created before anything is unlinked, so running out of memory leaves the tree unchanged.
    TreeInfo* fresh = TreeInfo::createNewObject(old->lock());
    if (!fresh) return nullptr;
    unlinkFromParent();
    int sum = sumHandleCounts();
    fresh->m_root = this;
    fresh->m_handleCount = sum;
    setDocument(fresh);
    old->bumpStructure();
    // With 3 handles on the old document and 2 of them inside the subtree, the new document starts
    // at 2 and the old one keeps 1.
    old->m_handleCount -= sum;
    if (old->m_handleCount < 0) old->m_handleCount = 0;
    unused = old->m_handleCount == 0;
  }
  // Deletion waits until the lock scope has ended, because the document gives back its reference
  // to that same lock.
  if (!unused) return nullptr;
  if (!deleteOld) return old;
  deleteTreeInfo(old);
  return nullptr;
}

void TreeNode::removeFromParent() {
  // The node may be freed by this call, so a caller without a handle in the subtree must not use
  // it afterwards. A root that belongs to a document is left alone.
  if (!isValid()) return;
  if (!m_parent) {
    // A node that was never linked (half made) simply goes.
    if (!m_doc) delete this;
    return;
  }
  // A caller that removes a node holds a handle in its document (and often
  // its lock), so the old document stays.
  detach(false);
  TreeInfo* fresh = m_doc;
  // Without handles nobody can reach the detached subtree any more, so it goes together with its
  // new document.
  if (fresh && fresh->m_handleCount == 0) deleteTreeInfo(fresh);
}

void TreeNode::removeChildAt(int index) {
  TreeNode* child = getChild(index);
  if (child) child->removeFromParent();
}

void TreeNode::removeAllChildren() {
  while (isValid() && m_numChildren) removeChildAt(0);
}

void TreeNode::removeChildrenWithTag(const char* tag) {
  for (;;) {
    // The search starts over each time, because the removed node may be freed and the later
    // children move up in the array.
    TreeNode* c = findChild(tag, nullptr);
    if (!c) return;
    c->removeFromParent();
  }
}

void TreeNode::removeChildrenWithContent(const char* text) {
  for (;;) {
    TreeNode* c = getNthChildWithContent(0, text);
    if (!c) return;
    c->removeFromParent();
  }
}

// Exchanges tag, content and attributes, while both nodes keep their place, children and handles.
bool TreeNode::swapNode(TreeNode& other) {
  if (!isValid() || !other.isValid()) return false;
  // A tag may be stored inside the node, so the tags are exchanged by copying; content and
  // attributes are separate blocks whose pointers can be swapped.
  StringBuffer tagA(getTag()), tagB(other.getTag());
  if (!setTag(tagB.getString()) || !other.setTag(tagA.getString())) return false;
  std::swap(m_cdata, other.m_cdata);
  std::swap(m_content, other.m_content);
  std::swap(m_contentLen, other.m_contentLen);
  std::swap(m_contentCap, other.m_contentCap);
  std::swap(m_attrs, other.m_attrs);
  return true;
}

// Also exchanges the children. Neither node may lie inside the other, or the swap would make the
// tree loop back on itself.
bool TreeNode::swapTree(TreeNode& other) {
  if (!swapNode(other)) return false;
  // Handles are counted before the lists change hands. The two nodes themselves stay put, so their
  // own handles are left out.
  int countA = 0, countB = 0;
  for (uint32_t i = 0; i < m_numChildren; ++i) countA += m_children[i]->sumHandleCounts();
  for (uint32_t i = 0; i < other.m_numChildren; ++i) countB += other.m_children[i]->sumHandleCounts();
  std::swap(m_children, other.m_children);
  std::swap(m_numChildren, other.m_numChildren);
  std::swap(m_childCap, other.m_childCap);
  // A lone child kept inside a node moves with the list.
  bool mineInline = m_children == &other.m_oneChild;
  bool theirsInline = other.m_children == &m_oneChild;
  std::swap(m_oneChild, other.m_oneChild);
  if (mineInline) m_children = &m_oneChild;
  if (theirsInline) other.m_children = &other.m_oneChild;
  for (uint32_t i = 0; i < m_numChildren; ++i) {
    m_children[i]->m_parent = this;
    m_children[i]->setDocument(m_doc);
  }
  for (uint32_t i = 0; i < other.m_numChildren; ++i) {
    other.m_children[i]->m_parent = &other;
    other.m_children[i]->setDocument(other.m_doc);
  }
  if (m_doc != other.m_doc) {
    // If 1 handle leaves and 3 arrive, this document gains 2 and the other loses 2.
    if (m_doc) m_doc->m_handleCount += countB - countA;
    if (other.m_doc) other.m_doc->m_handleCount += countA - countB;
    // Handles went both ways: the two documents share one lock from here
    // on (the caller holds both).
    if (m_doc && other.m_doc) other.m_doc->lock()->current()->mergeInto(m_doc->lock()->current());
  }
  if (m_doc) m_doc->bumpStructure();
  if (other.m_doc) other.m_doc->bumpStructure();
  return true;
}

// Each node stores its document itself, so a subtree that moves has to be walked and updated node
// by node.
void TreeNode::setDocument(TreeInfo* doc) {
  forEachPreorder(this, [doc](TreeNode* n) {
    if (!n->isValid()) return false;
    n->m_doc = doc;
    return true;
  });
}

// Takes the array as the true order and rebuilds the sibling links from it, as needed after the
// array has been rearranged.
void TreeNode::relinkChildren() {
  if (!isValid() || m_numChildren < 2) return;
  for (uint32_t i = 0; i < m_numChildren; ++i) {
    m_children[i]->m_prev = i ? m_children[i - 1] : nullptr;
    m_children[i]->m_next = i + 1 < m_numChildren ? m_children[i + 1] : nullptr;
  }
  if (m_doc) m_doc->bumpStructure();
}

// ---------------------------------------------------------------- handles

bool TreeNode::addHandleRef() {
  if (!isValid()) return false;
  // The node's count rises along with the document's, so that detach can later work out how many
  // handles leave with a subtree.
  ++m_handleCount;
  if (!m_doc || !m_doc->isValid()) return false;
  ++m_doc->m_handleCount;
  return true;
}

// Lowers both counts, each stopping at zero. The result is false if either of them was already
// there.
bool TreeNode::releaseHandleRef() {
  if (!isValid() || !m_doc || !m_doc->isValid()) return false;
  bool ok = m_doc->m_handleCount > 0 && m_handleCount > 0;
  if (m_doc->m_handleCount > 0) --m_doc->m_handleCount;
  if (m_handleCount > 0) --m_handleCount;
  return ok;
}

int TreeNode::getDocHandleCount() const {
  return (isValid() && m_doc && m_doc->isValid()) ? m_doc->m_handleCount : 0;
}

// Includes this node as well as its descendants. The cast is needed for the shared tree walk; the
// counts are only read.
int TreeNode::sumHandleCounts() const {
  int sum = 0;
  forEachPreorder(const_cast<TreeNode*>(this), [&sum](TreeNode* n) {
    if (!n->isValid()) return false;
    sum += n->m_handleCount;
    return true;
  });
  return sum;
}

// 0 means that the node has no valid document, as ids are handed out from 100 up.
int TreeNode::getTreeId() const {
  return (isValid() && m_doc && m_doc->isValid()) ? m_doc->m_treeId : 0;
}

// ---------------------------------------------------------------- document settings

bool TreeNode::getEmitBom() const { return isValid() && m_doc && m_doc->m_emitBom; }
void TreeNode::setEmitBom(bool on) {
  if (isValid() && m_doc) m_doc->m_emitBom = on;
}
bool TreeNode::getEmitCompact() const { return isValid() && m_doc && m_doc->m_emitCompact; }
void TreeNode::setEmitCompact(bool on) {
  if (isValid() && m_doc) m_doc->m_emitCompact = on;
}

bool TreeNode::getXmlEncoding(StringBuffer& out, bool& found) const {
  // Clearing first means that a missing attribute leaves an empty string and not the caller's old
  // text.
  out.clearKeepMemory();
  found = isValid() && m_doc && m_doc->m_declaration.getAttributeValueByName("encoding", out);
  return found;
}

void TreeNode::ensureXmlVersion() {
  if (!isValid() || !m_doc) return;
  if (!m_doc->m_declaration.hasAttribute("version"))
    m_doc->m_declaration.addAttribute("version", 7, "1.0", 3);
}

void TreeNode::setXmlEncoding(const char* name) {
  if (!isValid() || !m_doc) return;
  // An XML declaration must have a version, and it has to come before the encoding, so it is added
  // first.
  ensureXmlVersion();
  // The old value is removed before the new one is added, so a null name simply takes the encoding
  // out.
  m_doc->m_declaration.removeAttribute("encoding");
  if (name)
    m_doc->m_declaration.addAttribute("encoding", 8, name,
                                      static_cast<uint32_t>(std::strlen(name)));
}

void TreeNode::ensureXmlEncoding(const char* name) {
  if (!isValid() || !m_doc) return;
  // An encoding that is already declared is left as it is.
  if (!m_doc->m_declaration.hasAttribute("encoding")) setXmlEncoding(name);
}

bool TreeNode::getXmlStandalone(StringBuffer& out, bool& found) const {
  out.clearKeepMemory();
  found = isValid() && m_doc && m_doc->m_declaration.getAttributeValueByName("standalone", out);
  return found;
}

// Null removes the setting, but the declaration still gets its version.
void TreeNode::setXmlStandalone(const char* value) {
  if (!isValid() || !m_doc) return;
  ensureXmlVersion();
  m_doc->m_declaration.removeAttribute("standalone");
  if (value)
    m_doc->m_declaration.addAttribute("standalone", 10, value,
                                      static_cast<uint32_t>(std::strlen(value)));
}

void TreeNode::addStyleSheet(const char* text) {
  if (!isValid() || !m_doc) return;
  // The document owns the stored text and deletes it in clearStyleSheets; null text is stored as
  // an empty entry.
  StringBuffer* sb = new (std::nothrow) StringBuffer(text ? text : "");
  if (!sb) return;
  sb->trimWhitespace();
  m_doc->m_styleSheets.push_back(sb);
}

// Removes the entries that contain name="value", where "*" leaves that side open: "href" with "*"
// looks for href= and "*" with "a.css" looks for ="a.css". Returns how many went, or -1 without a
// document, which differs from 0 for no match.
int TreeNode::removeStyleSheets(const char* name, const char* value) {
  if (!isValid() || !m_doc) return -1;
  if (!name) name = "";
  if (!value) value = "";
  auto& list = m_doc->m_styleSheets;
  // Two stars need their own case, because the pattern would shrink to "=" and miss entries
  // without an equals sign.
  bool all = std::strcmp(name, "*") == 0 && std::strcmp(value, "*") == 0;
  StringBuffer pattern;
  if (std::strcmp(name, "*") != 0) pattern.append(name);
  pattern.appendChar('=');
  if (std::strcmp(value, "*") != 0) pattern.append3("\"", value, "\"");
  int removed = 0;
  // Going backwards keeps the positions still to be visited unchanged when an entry is erased.
  for (size_t i = list.size(); i-- > 0;) {
    if (!all && !list[i]->contains(pattern.getString())) continue;
    delete list[i];
    list.erase(list.begin() + static_cast<long>(i));
    ++removed;
  }
  return removed;
}

// ---------------------------------------------------------------- attributes

int TreeNode::getNumAttributes() const {
  return (isValid() && m_attrs) ? m_attrs->getNumAttributes() : 0;
}

void TreeNode::getAttributeName(int index, StringBuffer& out) const {
  out.clearKeepMemory();
  if (isValid() && m_attrs) m_attrs->getAttributeName(index, out);
}

bool TreeNode::getAttributeValue(int index, StringBuffer& out) const {
  out.clearKeepMemory();
  return isValid() && m_attrs && m_attrs->getAttributeValue(index, out);
}

bool TreeNode::getAttributeValueByName(const char* name, StringBuffer& out) const {
  out.clearKeepMemory();
  return isValid() && m_attrs && m_attrs->getAttributeValueByName(name, out);
}

bool TreeNode::hasAttribute(const char* name) const {
  return isValid() && m_attrs && m_attrs->hasAttribute(name);
}

bool TreeNode::hasAttributeWithValue(const char* name, const char* value) const {
  return isValid() && m_attrs && m_attrs->hasAttributeWithValue(name, value);
}

bool TreeNode::hasAttributePair(const StringPair& pair) const {
  return hasAttributeWithValue(pair.getKey(), pair.getValue());
}

bool TreeNode::removeAttribute(const char* name) {
  return isValid() && m_attrs && m_attrs->removeAttribute(name);
}

void TreeNode::removeAllAttributes() {
  if (isValid() && m_attrs) m_attrs->removeAllAttributes();
}

bool TreeNode::ensureAttrs(bool unique, bool lowercase) {
  // The two settings take effect only when the set is created; later calls find it there and leave
  // its settings alone.
  if (m_attrs) return true;
  m_attrs = AttributeSet::createNewObject();
  if (!m_attrs) return false;
  m_attrs->setUniqueNames(unique);
  m_attrs->setLowercaseNames(lowercase);
  return true;
}

bool TreeNode::updateAttribute(const char* name, uint32_t nameLen, const char* value,
                               uint32_t valueLen, bool unique, bool lowercase) {
  if (!isValid() || !ensureAttrs(unique, lowercase)) return false;
  // An empty name counts as success here, whereas addAttribute reports failure for it.
  if (!name || !nameLen) return true;
  StringBuffer n;
  n.appendN(name, nameLen);
  // Removing the name first makes this a replacement, so the old value does not stay beside the
  // new one.
  m_attrs->removeAttribute(n.getString());
  return m_attrs->addAttribute(n.getString(), n.length(), value, value ? valueLen : 0);
}

// Cleans the name in place by the same character table as tags, then adds "A" where the start
// would not be a legal XML name: "my attr" becomes "myattr" and "1st" becomes "A1st".
void TreeNode::sanitizeAttrName(StringBuffer& name) {
  char* p = const_cast<char*>(name.getString());
  uint32_t w = 0, n = name.length();
  for (uint32_t r = 0; r < n; ++r)
    if (isNameChar(static_cast<unsigned char>(p[r]))) p[w++] = p[r];
  if (w != n) name.truncateTo(w);
  char c = name.charAt(0);
  if ((c >= '0' && c <= '9') || c == '-' || c == '.') name.prepend("A");
}

bool TreeNode::addAttributeSb(StringBuffer& name, const char* value, uint32_t valueLen,
                              bool unique, bool lowercase) {
  if (!isValid()) return false;
  // This changes the caller's buffer, so the caller sees the name as it was stored.
  sanitizeAttrName(name);
  if (!ensureAttrs(unique, lowercase)) return false;
  return m_attrs->addAttributeSb(name, value, value ? valueLen : 0);
}

bool TreeNode::addAttribute(const char* name, uint32_t nameLen, const char* value,
                            uint32_t valueLen, bool unique, bool lowercase) {
  if (!name || !nameLen) return false;
  // The name comes with a length and need not end in a zero byte; the copy also shields the
  // caller's text from the cleaning.
  StringBuffer n;
  n.appendN(name, nameLen);
  return addAttributeSb(n, value, valueLen, unique, lowercase);
}

bool TreeNode::copyAttributesFrom(const TreeNode& other) {
  if (!isValid() || !other.isValid()) return false;
  // Empties the existing set without deleting it, so this node's own settings for names stay in
  // force.
  if (m_attrs) m_attrs->removeAllAttributes();
  // A node without attributes reports 0, so the loop never touches a null set.
  int n = other.getNumAttributes();
  StringBuffer name, value;
  for (int i = 0; i < n; ++i) {
    other.m_attrs->getAttributeAt(i, name, value);
    name.trimWhitespace();
    if (name.length() == 0) continue;
    addAttributeSb(name, value.getString(), value.length(), false, false);
  }
  return true;
}

// ---------------------------------------------------------------- copies

TreeNode* TreeNode::cloneTree() const {
  // The copy becomes the root of a new document with its own lock. It takes over tags, content and
  // attributes, but no handles and none of the document's settings.
  if (!isValid()) return nullptr;
  TreeNode* top = createRoot(getTag());
  if (!top) return nullptr;
  // Walk the source in preorder, building the copy alongside.
  struct Pair {
    const TreeNode* src;
    TreeNode* dst;
  };
  // The explicit stack avoids deep recursion. Children are appended in source order when their
  // parent is handled, so the order in which the stack is emptied does not affect the result.
  std::vector<Pair> stack;
  stack.push_back({this, top});
  bool ok = true;
  while (!stack.empty() && ok) {
    Pair p = stack.back();
    stack.pop_back();
    ok = p.dst->copyContentFrom(*p.src) &&
         (!p.src->m_attrs || (p.dst->ensureAttrs(false, false) &&
                              p.dst->m_attrs->copyFrom(*p.src->m_attrs)));
    for (uint32_t i = 0; ok && i < p.src->m_numChildren; ++i) {
      const TreeNode* c = p.src->m_children[i];
      if (!c->isValid()) continue;
      TreeNode* d = createChild(p.dst, c->getTag());
      if (!d) ok = false;
      else stack.push_back({c, d});
    }
  }
  if (!ok) {
    // Each copied node is linked as soon as it is made, so deleting the new document frees the
    // whole partial copy.
    delete top->m_doc;
    return nullptr;
  }
  return top;
}

}  // namespace varnok
