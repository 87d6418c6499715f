// ClsXml: the public class of the Python type Xml and the XML handle through
// which the library builds, reads and writes XML. A handle stands on one
// element of a shared document (TreeInfo); the document lives while any
// handle stands in it. Lock order: the handle's own lock, then the document
// lock. The handle keeps a reference to that lock itself (documents split
// off from one another share it, see tree_node.h), so it knows the lock to
// take without reading its element, which another thread may be moving.
#pragma once

#include <cstdint>
#include <memory>

#include "core/cls_base.h"
#include "xml/tree_node.h"
#include "xml/tree_walk.h"

namespace varnok {

class ClsBinData;
class ClsStringBuilder;
class DataBuffer;
class ExtPtrArray;
class ExtPtrArrayRc;
class LogBase;
class StringBuffer;
class XString;

class ClsXml : public ClsBase {
 public:
  static constexpr uint32_t kXmlStamp = 0x11bbdce9;

  ClsXml();
  // A handle without an element, for createFromNode.
  explicit ClsXml(std::nullptr_t);
  ~ClsXml() override;

  static ClsXml* createNewCls();
  // A handle on `node` (a new "unnamed" document when it is null or invalid),
  // copying the emit and sort settings of `source`.
  static ClsXml* createFromNode(const ClsXml* source, TreeNode* node);

  bool getSerialized(XString& out) override;
  // The lock of the document the handle stands in.
  DocumentLock* documentLock() override;

  // ---- Handle (Part of the handle itself) ----
  bool checkTree(LogBase& log);
  bool checkTreeQuiet();
  void releaseTree();
  void takeTreeFrom(ClsXml* other);
  void CopyRef(ClsXml* other);
  int get_TreeId();
  TreeNode* getTreeNode() const { return m_tree; }
  TreeInfo* getDocument() const { return m_tree ? m_tree->getDocument() : nullptr; }
  bool isValidXml() const { return m_xmlStamp == kXmlStamp; }

  // ---- Loading, saving, document properties ----
  bool LoadXml(XString& xml);
  bool LoadXml2(XString& xml, bool autoTrim);
  bool LoadSb(ClsStringBuilder* sb, bool autoTrim);
  bool LoadBd(ClsBinData* bd, bool autoTrim);
  bool LoadXmlFile(XString& path);
  bool LoadXmlFile2(XString& path, bool autoTrim);
  bool GetXml(XString& out);
  bool GetXmlSb(ClsStringBuilder* sb);
  bool GetXmlBd(ClsBinData* bd);
  bool SaveXml(XString& path);
  void AddStyleSheet(XString& text);
  int RemoveStyleSheet(XString& name, XString& value);
  void get_Encoding(XString& out);
  void put_Encoding(XString& name);
  bool get_Standalone();
  void put_Standalone(bool on);
  bool get_EmitBom();
  void put_EmitBom(bool on);
  bool get_EmitCompact();
  void put_EmitCompact(bool on);
  bool get_EmitXmlDecl() { return m_emitXmlDecl; }
  void put_EmitXmlDecl(bool on);
  void get_DocType(XString& out);
  void put_DocType(XString& text);

  // `spans`, when given, hears of each element's source text as it is parsed.
  bool loadXml(const StringBuffer& text, bool autoTrim, LogBase& log,
               XmlSourceSpans* spans = nullptr);
  bool loadXmlFile(const char* pathUtf8, bool autoTrim, LogBase& log,
                   XmlSourceSpans* spans = nullptr);
  // Parses the text as XML (never as the name of a file): text that came
  // from a server.
  bool loadXmlText(const StringBuffer& text, bool autoTrim, LogBase& log,
                   XmlSourceSpans* spans = nullptr);
  bool getXml(bool compact, StringBuffer& out, LogBase& log);
  bool getXmlNoDecl(StringBuffer& out);
  bool saveXml(const char* pathUtf8, LogBase& log);
  bool setEncoding(const char* charset);
  // The bytes SaveXml writes (charset of the declaration, byte-order mark).
  bool getXmlBytes(DataBuffer& out, LogBase& log);

  // ---- Content ----
  void get_Content(XString& out);
  void put_Content(XString& text);
  int get_ContentInt();
  void put_ContentInt(int v);
  bool get_Cdata();
  void put_Cdata(bool on);
  bool get_IsBase64();
  bool AppendToContent(XString& text);
  void AddToContent(int amount);
  bool ContentMatches(XString& pattern, bool caseSensitive);
  bool DecodeEntities(XString& text, XString& out);
  bool QEncodeContent(XString& charset, DataBuffer& data);
  bool BEncodeContent(XString& charset, DataBuffer& data);
  bool DecodeContent(DataBuffer& out);
  bool EncryptContent(XString& password);
  bool DecryptContent(XString& password);
  bool SetBinaryContent(DataBuffer& data, bool zip, bool encrypt, XString& password);
  bool SetBinaryContentFromFile(XString& path, bool zip, bool encrypt, XString& password);
  bool GetBinaryContent(bool unzip, bool decrypt, XString& password, DataBuffer& out);
  bool SaveBinaryContent(XString& path, bool unzip, bool decrypt, XString& password);
  bool ZipContent();
  bool UnzipContent();
  bool ZipTree();
  bool UnzipTree();

  bool getContentSb(StringBuffer& out);
  bool appendContentSb(StringBuffer& out);
  const char* getContentPtr();
  int getContentLength();
  bool setContentUtf8(const char* text);
  bool contentEquals(const char* text);
  bool getBoolValueAt(const char* path);
  bool setBinaryContent(const DataBuffer& data, bool zip, bool encrypt, const char* password,
                        LogBase& log);
  bool getBinaryContent(bool unzip, bool decrypt, const char* password, DataBuffer& out,
                        LogBase& log);

  // ---- Attributes and tag ----
  int get_NumAttributes();
  bool GetAttributeName(int index, XString& out);
  bool GetAttributeValue(int index, XString& out);
  int GetAttributeValueInt(int index);
  bool GetAttrValue(XString& name, XString& out);
  int GetAttrValueInt(XString& name);
  bool HasAttribute(XString& name);
  bool HasAttrWithValue(XString& name, XString& value);
  bool AddAttribute(XString& name, XString& value);
  bool AddAttributeInt(XString& name, int value);
  bool UpdateAttribute(XString& name, XString& value);
  bool UpdateAttributeInt(XString& name, int value);
  void AddOrUpdateAttribute(XString& name, XString& value);
  void AddOrUpdateAttributeI(XString& name, int value);
  void AddToAttribute(XString& name, int amount);
  bool RemoveAttribute(XString& name);
  bool RemoveAllAttributes();
  int PruneAttribute(XString& name);
  void get_Tag(XString& out);
  void put_Tag(XString& tag);
  void get_TagUnprefixed(XString& out);
  void put_TagUnprefixed(XString& text);
  void get_TagNsPrefix(XString& out);
  void put_TagNsPrefix(XString& text);
  void get_TagPath(XString& out);
  bool TagEquals(XString& tag);
  bool TagUnpEquals(XString& text);
  bool TagNsEquals(XString& text);
  void Scrub(XString& keywords);

  bool addAttribute(const char* name, const char* value);
  bool updateAttribute(const char* name, const char* value, LogBase& log);
  bool updateAttributeInt(const char* name, int value, LogBase& log);
  bool removeAttribute(const char* name);
  bool getAttrValue(const char* name, StringBuffer& out);
  int getAttrValueInt(const char* name);
  bool hasAttrWithValue(const char* name, const char* value);
  bool getAttributeName(int index, StringBuffer& out);
  bool getAttributeValue(int index, StringBuffer& out);
  bool tagEquals(const char* name);
  bool tagMatches(const char* name, bool caseInsensitive);
  bool getTag(StringBuffer& out);
  const char* getTagPtr();
  bool setTag(const char* name);

  // ---- Subtree search ----
  ClsXml* SearchForTag(OptionalObj<ClsXml> after, XString& tag);
  bool SearchForTag2(OptionalObj<ClsXml> after, XString& tag);
  ClsXml* SearchForContent(OptionalObj<ClsXml> after, XString& tag, XString& pattern);
  bool SearchForContent2(OptionalObj<ClsXml> after, XString& tag, XString& pattern);
  ClsXml* SearchAllForContent(OptionalObj<ClsXml> after, XString& pattern);
  bool SearchAllForContent2(OptionalObj<ClsXml> after, XString& pattern);
  ClsXml* SearchForAttribute(OptionalObj<ClsXml> after, XString& tag, XString& attr, XString& pattern);
  bool SearchForAttribute2(OptionalObj<ClsXml> after, XString& tag, XString& attr, XString& pattern);
  ClsXml* searchForTag(ClsXml* after, const char* tag);
  ClsXml* searchForAttribute(ClsXml* after, const char* tag, const char* attr,
                             bool caseSensitive, const char* pattern);
  void findSignatures(ExtPtrArrayRc& list, LogBase& log);

  // ---- Path language ----
  bool VarnokPath(XString& path, XString& out);
  bool UpdateAt(XString& path, bool create, XString& value);
  bool UpdateAttrAt(XString& path, bool create, XString& name, XString& value);
  int NumChildrenAt(XString& path);
  int get_I() { return m_i; }
  void put_I(int v) { m_i = v; }
  int get_J() { return m_j; }
  void put_J(int v) { m_j = v; }
  int get_K() { return m_k; }
  void put_K(int v) { m_k = v; }
  TreeNode* navigatePath(const char* path, bool splitLast, bool create, StringBuffer& lastStep,
                         LogBase& log);
  bool varnokPath(const char* path, StringBuffer& result, LogBase& log);
  bool updateAttrAt(const char* path, bool create, const char* name, const char* value,
                    LogBase& log);
  bool updateAttrAt(const char* path, bool create, const char* name, const char* value);
  TreeNode* resolveTagPath(const char* tagPath, LogBase& log);
  TreeNode* splitTagPath(TreeNode* start, StringBuffer& tagPath, StringBuffer& lastTag,
                         LogBase& log);

  // ---- Navigation ----
  ClsXml* FirstChild();
  bool FirstChild2();
  ClsXml* LastChild();
  bool LastChild2();
  ClsXml* NextSibling();
  bool NextSibling2();
  ClsXml* PreviousSibling();
  bool PreviousSibling2();
  ClsXml* GetParent();
  bool GetParent2();
  ClsXml* GetRoot();
  void GetRoot2();
  ClsXml* GetSelf();
  bool NextInTraversal2(ClsStringBuilder* state);
  int get_NumChildren();
  bool getParent2();

  // ---- Child access ----
  ClsXml* GetChild(int index);
  bool GetChild2(int index);
  ClsXml* GetChildWithTag(XString& tag);
  ClsXml* FindChild(XString& tag);
  bool FindChild2(XString& tag);
  ClsXml* GetChildWithContent(XString& content);
  ClsXml* GetChildExact(XString& tag, XString& content);
  ClsXml* GetChildWithAttr(XString& tag, XString& attr, XString& pattern);
  ClsXml* GetNthChildWithTag(XString& tag, int n);
  bool GetNthChildWithTag2(XString& tag, int n);
  ClsXml* FindOrAddNewChild(XString& tag);
  ClsXml* FindNextRecord(XString& tag, XString& pattern);
  bool HasChildWithContent(XString& content);
  bool HasChildWithTag(XString& tag);
  bool HasChildWithTagAndContent(XString& tag, XString& content);
  bool ChildContentMatches(XString& tag, XString& pattern, bool caseSensitive);
  int NumChildrenHavingTag(XString& tag);
  int TagIndex(XString& tag);
  bool GetChildContent(XString& tag, XString& out);
  bool GetChildContentSb(XString& tag, ClsStringBuilder* sb);
  bool GetChildContentByIndex(int index, XString& out);
  bool GetChildTag(int index, XString& out);
  bool GetChildTagByIndex(int index, XString& out);
  bool GetChildAttrValue(XString& tag, XString& attr, XString& out);
  int GetChildIntValue(XString& tag);
  bool GetChildBoolValue(XString& tag);
  bool TagContent(XString& tag, XString& out);
  bool AccumulateTagContent(XString& tag, XString& skipList, XString& out);
  void UpdateChildContent(XString& tag, XString& value);
  void UpdateChildContentInt(XString& tag, int value);
  void AddToChildContent(XString& tag, int amount);

  bool getChild2(int index);
  ClsXml* getChild(int index);
  const char* getChildTagPtr(int index);
  bool getChildAttrValueSb(const char* tag, const char* attr, StringBuffer& out);
  bool getChildContentByIndexSb(int index, StringBuffer& out);
  const char* getChildContentPtr(int index);
  bool childContentEquals(const char* tag, const char* content);
  ClsXml* getChildWithContent(const char* content);
  ClsXml* getChildWithTag(const char* tag);
  ClsXml* findChild(const char* tag);
  bool findChild2(const char* tag);
  bool hasChildWithTag(const char* tag);
  bool getChildContentSb(const char* path, StringBuffer& out, bool append);
  bool takeChildContent(const char* tag, StringBuffer& out);
  int getChildIntValue(const char* path);
  bool updateChildContent(const char* path, const char* value);
  bool updateChildContentInt(const char* path, int value);
  bool updateChildContentBool(const char* path, bool value);
  bool getChildContentQp(const char* path, StringBuffer& out);
  bool getChildContentBase64(const char* path, DataBuffer& out);
  bool getChildContentBool(const char* path, bool& out);
  int numChildrenHavingTag(const char* tag, LogBase& log);
  ClsXml* getNthChildWithTag(const char* tag, int n, LogBase& log);
  ClsXml* getChildWithAttr(const char* tag, const char* attr, const char* pattern, LogBase& log);
  bool accumulateTagContent(const char* tag, const char* skipList, StringBuffer& out);
  bool appendBinaryContent(DataBuffer& out, ExtPtrArray* items);

  // ---- Creation, moving, removal ----
  ClsXml* NewChild(XString& tag, XString& content);
  void NewChild2(XString& tag, XString& content);
  void NewChildInt2(XString& tag, int value);
  ClsXml* NewChildBefore(int index, XString& tag, XString& content);
  ClsXml* NewChildAfter(int index, XString& tag, XString& content);
  bool AddChildTree(ClsXml* tree);
  void InsertChildTreeBefore(int index, ClsXml* tree);
  void InsertChildTreeAfter(int index, ClsXml* tree);
  ClsXml* ExtractChildByIndex(int index);
  ClsXml* ExtractChildByName(XString& tag, XString& attr, XString& value);
  bool SwapNode(ClsXml* other);
  bool SwapTree(ClsXml* other);
  void Copy(ClsXml* other);
  void Clear();
  void RemoveChild(XString& tag);
  void RemoveChildByIndex(int index);
  void RemoveChildWithContent(XString& content);
  void RemoveAllChildren();
  void RemoveFromTree();
  int PruneTag(XString& tag);

  TreeNode* createChildByPath(const char* tag, const char* content, LogBase& log);
  ClsXml* newChild(const char* tag, const char* content, LogBase* log);
  bool newChild2(const char* tag, const char* content, LogBase& log);
  bool newChild2Base64(const char* tag, const DataBuffer& bytes);
  bool newChild2Qp(const char* tag, const char* text);
  bool newChild2Bool(const char* tag, bool flag);
  ClsXml* newChildAt(int index, const char* tag, const char* content);
  bool insertChildTree(int index, ClsXml* other, LogBase& log);
  void removeAllChildren();
  void removeChildrenWithTag(const char* tag);

  // ---- Sorting ----
  void SortByTag(bool ascending);
  void SortByContent(bool ascending);
  void SortByAttribute(XString& attr, bool ascending);
  void SortByAttributeInt(XString& attr, bool ascending);
  void SortRecordsByContent(XString& tag, bool ascending);
  void SortRecordsByContentInt(XString& tag, bool ascending);
  void SortRecordsByAttribute(XString& tag, XString& attr, bool ascending);
  bool get_SortCaseInsensitive();
  void put_SortCaseInsensitive(bool on);

 private:
  class MethodFrame;
  friend class MethodFrame;

  // Stands on `node` (reference taken), releasing the element left; the node
  // was found under this handle's document lock, which the caller holds.
  void moveTo(TreeNode* node);
  // Stands on `node` (a handle reference and a reference to its document's
  // lock taken), the element left already released; the caller holds the
  // node's document lock, or the document is its own.
  void standOn(TreeNode* node);
  // Gives the handle a new document whose root carries `tag`.
  void replaceWithNewDocument(const char* tag);
  // A handle on a node found under this handle's document lock.
  ClsXml* handleOn(TreeNode* node) { return createFromNode(this, node); }
  // Stands on the root of a freshly parsed document, carrying the flags.
  void installParsed(TreeNode* root);
  // Searches with the resumable walk; `match` decides on each node.
  template <class Match>
  TreeNode* resumableSearch(ClsXml* after, Match match);
  TreeNode* searchTagNode(ClsXml* after, const char* tag);
  TreeNode* searchAttrNode(ClsXml* after, const char* tag, const char* attr, bool cs,
                           const char* pattern);
  TreeNode* childByPathQuiet(const char* path);
  TreeNode* walkStep(TreeNode* cur, const char* step, uint32_t len, bool create,
                     StringBuffer& contentMemo, LogBase& log);
  void removeNode(TreeNode* node);
  ClsXml* extract(TreeNode* node);
  bool encryptBytes(const DataBuffer& in, const char* password, DataBuffer& out);
  bool decryptBytes(const DataBuffer& in, const char* password, DataBuffer& out);
  TreeNode* newChildNode(int index, const char* tag, const char* content);

  uint32_t m_xmlStamp = kXmlStamp;
  bool m_sortCaseInsensitive = false;
  TreeNode* m_tree = nullptr;
  DocumentLock* m_docLock = nullptr;  // m_tree's document lock; one reference
  int m_i = 0, m_j = 0, m_k = 0;
  bool m_emitXmlDecl = true;

  // The walk of the last search, kept so that a search resumed after its
  // own last match continues where it stopped instead of starting over.
  struct SearchState {
    TreeNode* top = nullptr;
    TreeNode* last = nullptr;
    int treeId = 0;
    uint64_t version = 0;
    BreadthFirstWalk walk;
  };
  std::unique_ptr<SearchState> m_search;
};

}  // namespace varnok
