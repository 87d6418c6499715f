// The XML element tree: TreeNode is one element, TreeInfo the document that
// owns every node reachable from its root and its prolog (XML declaration,
// style sheets, DOCTYPE, other processing instructions) and refers to its
// lock.
//
// Non-CDATA content is held escaped ("&", "<", ">" as entities; parsed text
// exactly as it stood); attribute values are held unescaped. Every walk over
// a tree (parse, emit, search, copy, destroy) is iterative, so nesting depth
// is bounded only by memory.
//
// Callers hold the document lock around every operation (detach and the
// adoption of another document excepted, which take it themselves). The lock
// is a counted DocumentLock shared by every document split off from one
// another (a removed element keeps the lock of the tree it left), so that an
// Xml handle, which follows its element, always knows its lock; a document
// adopted into another merges its lock into the other's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/crit_sec.h"
#include "core/document_lock.h"
#include "core/str_utils.h"
#include "core/varnok_object.h"
#include "xml/attribute_set.h"

namespace varnok {

class DataBuffer;
class ExtPtrArray;
class ExtPtrArrayRc;
class StringPair;
class LogBase;
class StringBuffer;
class TreeInfo;
class ClsXml;
class TreeNode;

// Told by the parser of each element that an end tag closes, once the
// element is complete: the source text it spans (from the "<" of its start
// tag to the end of its end tag) and the text between its two tags.
class XmlSourceSpans {
 public:
  virtual ~XmlSourceSpans() = default;
  virtual void elementClosed(TreeNode* node, const char* outer, size_t outerLen, const char* inner,
                             size_t innerLen) = 0;
};

class TreeNode : public VarnokObject {
 public:
  static constexpr unsigned char kAlive = 206;
  static constexpr unsigned char kDead = 49;
  static constexpr uint32_t kInlineTag = 16;

  TreeNode();
  ~TreeNode() override;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  // Nodes live in storage with a block header (node_arena.h).
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(size_t size);
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // ---- Creation ----
  static TreeNode* createNewObject();
  static TreeNode* createRoot(const char* tag);
  static TreeNode* createRootWithContent(const char* tag, const char* content);
  static TreeNode* createChild(TreeNode* parent, const char* tag);
  static TreeNode* createChildWithContent(TreeNode* parent, const char* tagSpec,
                                          const char* content);
  static TreeNode* createChildAfter(TreeNode* parent, const char* spec, const char* content);
  static TreeNode* createChildAt(TreeNode* parent, int index, const char* tag,
                                 const char* content);
  TreeNode* insertChildSorted(const char* tag, const char* content);
  TreeNode* findOrAddChild(const char* tag, const StringPair* pair);

  // ---- Tag ----
  const char* getTag() const;
  uint32_t getTagLen() const;
  bool setTag(const char* text);
  bool setTagN(const char* text, uint32_t n);
  void prefixNumericTag();
  bool tagEquals(const char* text) const;
  bool tagMatches(const char* name, bool caseInsensitive) const;
  static void sanitizeTag(char* tag);

  // ---- Content ----
  const char* getContentPtr() const { return m_content; }
  const char* getContentRaw() const { return m_content ? m_content : ""; }
  uint32_t getContentLen() const { return m_contentLen; }
  bool hasContentBuffer() const { return m_content != nullptr; }
  bool copyDecodedContent(StringBuffer& out) const;
  bool copyRawContent(StringBuffer& out) const;
  bool takeContent(StringBuffer& out);
  int getContentInt() const;
  bool hasContent() const { return m_content && m_contentLen; }
  bool contentIsBase64() const;
  bool setContent(const char* text);
  bool setContentN(const char* bytes, uint32_t length);
  bool appendContent(const char* text);
  bool appendContentN(const char* bytes, uint32_t length);
  bool getCdata() const { return m_cdata; }
  bool setCdata(bool on);
  bool copyContentFrom(const TreeNode& other);
  // Appends bytes as they are (no escaping); creates the buffer.
  bool appendRawContent(const char* bytes, uint32_t length);
  void releaseContent();
  // Trims space, TAB, CR and LF at both ends of the stored content.
  void trimContent();
  bool contentEquals(const char* text, bool caseSensitive) const;
  bool contentMatches(const char* pattern, bool caseSensitive) const;

  // ---- Navigation ----
  int getNumChildren() const { return static_cast<int>(m_numChildren); }
  TreeNode* getChild(int index) const;
  TreeNode* getFirstChild() const { return m_numChildren ? m_children[0] : nullptr; }
  TreeNode* getLastChild() const { return m_numChildren ? m_children[m_numChildren - 1] : nullptr; }
  TreeNode* getPrevSibling() const { return m_prev; }
  TreeNode* getNextSibling() const { return m_next; }
  TreeNode* getParent() const { return m_parent; }
  TreeNode* getRoot() const;
  int indexOfChild(const TreeNode* node) const;
  int indexInParent() const;
  bool isAncestorOf(const TreeNode* other) const;
  TreeInfo* getDocument() const { return m_doc; }

  // ---- Structure ----
  bool insertChild(int index, TreeNode* node, int handleCount);
  bool appendChild(TreeNode* node, int handleCount);
  // Moves the root of another document in as a child (taking both locks and
  // merging the other's lock into this one's); the other document is left
  // without root for the caller to delete.
  bool adoptRootAt(int index, TreeInfo* other);
  bool adoptRoot(TreeInfo* other);
  // Moves this node and its subtree into a document of their own. The old
  // document loses the moved handles under its lock; when none are left it
  // is deleted (deleteOld) or returned for the caller to delete once no lock
  // of it is held. Otherwise null.
  TreeInfo* detach(bool deleteOld);
  void removeChildAt(int index);
  void removeAllChildren();
  void removeChildrenWithTag(const char* tag);
  void removeChildrenWithContent(const char* text);
  bool swapNode(TreeNode& other);
  bool swapTree(TreeNode& other);
  void setDocument(TreeInfo* doc);
  void relinkChildren();
  // Removes this node (detached) and deletes its new document when no
  // handle points into it; the basis of every removal.
  void removeFromParent();

  // ---- Handles and identity ----
  bool addHandleRef();
  bool releaseHandleRef();
  int getHandleCount() const { return m_handleCount; }
  int getDocHandleCount() const;
  int sumHandleCounts() const;
  int getTreeId() const;
  bool isValid() const { return m_validity == kAlive; }

  // ---- Document settings ----
  bool getEmitBom() const;
  void setEmitBom(bool on);
  bool getEmitCompact() const;
  void setEmitCompact(bool on);
  bool getXmlEncoding(StringBuffer& out, bool& found) const;
  void setXmlEncoding(const char* name);
  void ensureXmlEncoding(const char* name);
  void ensureXmlVersion();
  bool getXmlStandalone(StringBuffer& out, bool& found) const;
  void setXmlStandalone(const char* value);
  void addStyleSheet(const char* text);
  int removeStyleSheets(const char* name, const char* value);

  // ---- Attributes ----
  AttributeSet* getAttributes() const { return m_attrs; }
  int getNumAttributes() const;
  void getAttributeName(int index, StringBuffer& out) const;
  bool getAttributeValue(int index, StringBuffer& out) const;
  bool getAttributeValueByName(const char* name, StringBuffer& out) const;
  bool hasAttribute(const char* name) const;
  bool hasAttributeWithValue(const char* name, const char* value) const;
  bool hasAttributePair(const StringPair& pair) const;
  bool removeAttribute(const char* name);
  void removeAllAttributes();
  bool updateAttribute(const char* name, uint32_t nameLen, const char* value, uint32_t valueLen,
                       bool unique, bool lowercase);
  bool addAttributeSb(StringBuffer& name, const char* value, uint32_t valueLen, bool unique,
                      bool lowercase);
  bool addAttribute(const char* name, uint32_t nameLen, const char* value, uint32_t valueLen,
                    bool unique, bool lowercase);
  bool copyAttributesFrom(const TreeNode& other);
  static void sanitizeAttrName(StringBuffer& name);

  // ---- Parsing ----
  static TreeNode* parseXmlSb(const StringBuffer& text, LogBase* log, bool autoTrim,
                              bool uniqueAttrs, bool lowercaseAttrs,
                              XmlSourceSpans* spans = nullptr);
  static TreeNode* parseXmlDb(const DataBuffer& bytes, LogBase* log, bool autoTrim,
                              bool uniqueAttrs, bool lowercaseAttrs);
  static TreeNode* parseXmlFile(const char* path, LogBase* log, bool autoTrim, bool uniqueAttrs,
                                bool lowercaseAttrs, XmlSourceSpans* spans = nullptr);
  static TreeNode* parseXmlBytes(const char* text, uint32_t len, bool autoTrim, bool uniqueAttrs,
                                 bool lowercaseAttrs, XmlSourceSpans* spans = nullptr);

  // ---- Writing ----
  void emitXml(bool compact, StringBuffer& out, int index, int depth, bool omitDecl);
  bool emitStartTag(bool compact, StringBuffer& out, int depth);
  void emitContent(StringBuffer& out);
  void emitEndTag(bool compact, StringBuffer& out, int depth);

  // ---- Sorting and scrubbing ----
  void sortByTag(bool ascending, bool caseInsensitive);
  void sortByContent(bool ascending, bool caseInsensitive);
  void sortByAttribute(const char* attrName, bool ascending, bool caseInsensitive);
  void sortByAttributeInt(const char* attrName, bool ascending);
  void sortRecordsByContent(const char* recordTag, bool ascending, bool caseInsensitive);
  void sortRecordsByContentInt(const char* recordTag, bool ascending);
  void sortRecordsByAttribute(const char* recordTag, const char* attrName, bool ascending,
                              bool caseInsensitive);
  void scrub(const char* options);

  // ---- Child lookups ----
  TreeNode* findChild(const char* tag, const StringPair* pair) const;
  bool hasChildWithTag(const char* tag) const;
  TreeNode* findChildWithAttr(const char* tag, const char* attrName,
                              const char* valuePattern) const;
  TreeNode* getNthChildWithTag(int n, const char* tag) const;
  int indexOfNthChildWithTag(int n, const char* tag) const;
  int numChildrenWithTag(const char* tag) const;
  int numChildrenWithTagExact(const char* tag) const;
  TreeNode* getNthChildWithTagAndContent(int n, const char* tag, const char* content) const;
  TreeNode* getNthChildWithContent(int n, const char* content) const;
  bool hasChildWithContent(const char* content) const;
  bool hasChildWithTagAndContent(const char* tag, const char* content) const;
  TreeNode* findNextRecord(const char* tag, const char* contentPattern);

  // ---- Subtree searches (breadth first; `after` may be null) ----
  TreeNode* searchForTag(TreeNode* after, const char* tag);
  TreeNode* searchForAttribute(TreeNode* after, const char* tag, const char* attrName,
                               bool caseSensitive, const char* valuePattern);
  TreeNode* searchForContent(TreeNode* after, const char* tag, const char* contentPattern);
  TreeNode* searchAllForContent(TreeNode* after, const char* contentPattern);

  // ---- Subtree operations ----
  void accumulateTagContent(const char* tag, StringBuffer& out, const char* skipList);
  bool appendBinaryContent(DataBuffer& out, ExtPtrArray* items);
  void pruneAttribute(const char* attrName, int& counter);
  void pruneTag(const char* tag, int& counter);
  bool isXmlSignature() const;
  void findSignatures(ClsXml& tmpl, ExtPtrArrayRc& list, LogBase& log);

  // A copy of this subtree as the root of a new document (content, CDATA
  // flag, tags and attributes); null when memory runs out.
  TreeNode* cloneTree() const;

  // Lowercases the ASCII letters of the tag in place.
  void lowercaseTag();

 private:
  friend class TreeInfo;
  friend class XmlParser;
  friend class XmlWriter;
  bool growChildren(uint32_t need);
  bool reserveContent(uint32_t total);
  bool ensureAttrs(bool unique, bool lowercase);
  void unlinkFromParent();
  void releaseChildList();
  void setContentEscaped(const char* text, uint32_t n, bool append);
  char* tagStorage();

  char* m_content = nullptr;  // null: no content buffer
  uint32_t m_contentLen = 0;
  uint32_t m_contentCap = 0;
  TreeInfo* m_doc = nullptr;
  union {
    char m_tagInline[kInlineTag];
    char* m_tagHeap;
  };
  bool m_tagIsInline = true;
  bool m_cdata = false;
  unsigned char m_validity = kAlive;
  int32_t m_handleCount = 0;
  AttributeSet* m_attrs = nullptr;
  TreeNode** m_children = nullptr;  // null when the node has no children
  TreeNode* m_oneChild = nullptr;    // the storage of a lone child
  uint32_t m_numChildren = 0;
  uint32_t m_childCap = 0;
  TreeNode* m_parent = nullptr;
  TreeNode* m_next = nullptr;
  TreeNode* m_prev = nullptr;
};

class TreeInfo : public VarnokObject {
 public:
  ~TreeInfo() override;
  TreeInfo(const TreeInfo&) = delete;
  TreeInfo& operator=(const TreeInfo&) = delete;

  // A document with a lock of its own, or one sharing `lock`; null when
  // memory runs out.
  static TreeInfo* createNewObject(DocumentLock* lock = nullptr);
  // The lock of this document (as merged locks stand for others, the one to
  // take is lock()->current(); DocumentExitor does that).
  DocumentLock* lock() const { return m_lock; }
  bool isValid() const { return m_validity == TreeNode::kAlive; }
  void deleteAllNodes();
  static bool parseXmlDeclAttrs(const char*& pos, const char* end, AttributeSet* target);
  void emitStyleSheets(StringBuffer& out) const;

  // Changes whenever children are added, removed or reordered anywhere in
  // the document; resumable searches use it to know a saved walk is current.
  uint64_t structureVersion() const { return m_structureVersion; }
  void bumpStructure() { ++m_structureVersion; }

  unsigned char m_validity = TreeNode::kAlive;
  DocumentLock* m_lock = nullptr;  // one reference
  bool m_emitBom = false;
  bool m_emitCompact = false;
  TreeNode* m_root = nullptr;
  AttributeSet m_declaration;
  std::vector<StringBuffer*> m_styleSheets;
  StringBuffer* m_instructions = nullptr;  // made on first use
  StringBuffer* m_docType = nullptr;       // made on first use
  int32_t m_treeId;
  int32_t m_handleCount = 0;

  StringBuffer& instructions();
  StringBuffer& docType();
  void clearStyleSheets();

 private:
  explicit TreeInfo(DocumentLock* lock);
  uint64_t m_structureVersion = 0;
};

// True for the bytes a tag or attribute name may hold: ASCII letters and
// digits, ". - _ : !" and every byte from 0x80.
bool xmlNameCharOk(unsigned char c);

// Deletes a document and all its nodes.
void deleteTreeInfo(TreeInfo* doc);

}  // namespace varnok
