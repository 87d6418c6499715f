// ClsXml: child access by position, tag, tag path, content and attribute.
#include <cstring>

#include "core/data_buffer.h"
#include "data/cls_string_builder.h"
#include "text/content_coding.h"
#include "xml/cls_xml_frame.h"

namespace varnok {

namespace {

// Treats a node that exists but fails isValid() the same as a missing one, so callers need one
// null test. Nearly every lookup result below goes through it before it is used.
TreeNode* validOrNull(TreeNode* n) { return (n && n->isValid()) ? n : nullptr; }

// Turns a null tag into the empty string and strips surrounding whitespace, so " item " is looked
// up as "item". Methods that skip this step pass the caller's text to the lookup as it came.
void setTrimmed(StringBuffer& sb, const char* s) {
  sb.setString(s ? s : "");
  sb.trimWhitespace();
}

// The words "true" and "false" are tested first, in any letter case; other text counts as true
// when intValue() is not 0. So "TRUE" and "2" give true, while "False", "0" and a null node give
// false.
bool boolFromContent(const TreeNode* n) {
  if (!n) return false;
  StringBuffer c(n->getContentRaw());
  if (c.equalsNoCase("true")) return true;
  if (c.equalsNoCase("false")) return false;
  return c.intValue() != 0;
}

}  // namespace

// The element a walked path reaches (no creation, nothing logged).
TreeNode* ClsXml::childByPathQuiet(const char* path) {
  // Takes no lock and makes no tree check of its own. Callers must have passed the tree check and
  // must hold the document lock for as long as they use the returned node.
  LogNull quiet;
  StringBuffer last;
  return validOrNull(navigatePath(path, false, false, last, quiet));
}

// ---------------------------------------------------------------- handles on children

ClsXml* ClsXml::getChild(int index) {
  // The order is this object's lock, then the tree check, then the document lock. Keep it in new
  // methods: a method that took the two locks the other way round could deadlock against this one.
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getChild(index));
  return n ? handleOn(n) : nullptr;
}

bool ClsXml::getChild2(int index) {
  CritSecExitor lock(this);
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getChild(index));
  if (!n) return false;
  // Re-points this object at the child instead of returning a new handle, so later calls are
  // relative to that child. When the lookup fails, the return above leaves the object where it
  // was.
  moveTo(n);
  return true;
}

ClsXml* ClsXml::GetChild(int index) {
  MethodFrame frame(this, "GetChild");
  // The tree check is made here with m_log because getChild repeats it quietly. Without this line
  // a call on an object with no tree would return null and log nothing.
  if (!checkTree(m_log)) return nullptr;
  return getChild(index);
}

bool ClsXml::GetChild2(int index) {
  MethodFrame frame(this, "GetChild2");
  return getChild2(index);
}

ClsXml* ClsXml::getChildWithTag(const char* tag) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  StringBuffer t;
  setTrimmed(t, tag);
  // resolveTagPath accepts a path as well as a plain tag. It gets m_log, so only the tree check is
  // quiet here, not the path walk.
  TreeNode* n = validOrNull(resolveTagPath(t.getString(), m_log));
  return n ? handleOn(n) : nullptr;
}

ClsXml* ClsXml::findChild(const char* tag) { return getChildWithTag(tag); }

// Same lookup as getChildWithTag, but on success this object itself moves to the element found. On
// false it still stands on its old element.
bool ClsXml::findChild2(const char* tag) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer t;
  setTrimmed(t, tag);
  TreeNode* n = validOrNull(resolveTagPath(t.getString(), m_log));
  if (!n) return false;
  moveTo(n);
  return true;
}

ClsXml* ClsXml::GetChildWithTag(XString& tag) {
  MethodFrame frame(this, "GetChildWithTag");
  if (!checkTree(m_log)) return nullptr;
  return getChildWithTag(tag.getUtf8());
}

ClsXml* ClsXml::FindChild(XString& tag) {
  MethodFrame frame(this, "FindChild");
  if (!checkTree(m_log)) return nullptr;
  return getChildWithTag(tag.getUtf8());
}

bool ClsXml::FindChild2(XString& tag) {
  MethodFrame frame(this, "FindChild2");
  if (!checkTree(m_log)) return false;
  return findChild2(tag.getUtf8());
}

ClsXml* ClsXml::getChildWithContent(const char* content) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  // Asks for match number 0, so when several children have this content the caller gets just one
  // of them. The content is passed as given, with no trimming.
  TreeNode* n = validOrNull(m_tree->getNthChildWithContent(0, content));
  return n ? handleOn(n) : nullptr;
}

ClsXml* ClsXml::GetChildWithContent(XString& content) {
  MethodFrame frame(this, "GetChildWithContent");
  if (!checkTree(m_log)) return nullptr;
  return getChildWithContent(content.getUtf8());
}

ClsXml* ClsXml::GetChildExact(XString& tag, XString& content) {
  MethodFrame frame(this, "GetChildExact");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  // Tag and content must match on the same child. The tag goes straight to the node lookup, so it
  // is not split as a path.
  TreeNode* n =
      validOrNull(m_tree->getNthChildWithTagAndContent(0, tag.getUtf8(), content.getUtf8()));
  return n ? handleOn(n) : nullptr;
}

ClsXml* ClsXml::getChildWithAttr(const char* tag, const char* attr, const char* pattern,
                                 LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  StringBuffer path, last;
  setTrimmed(path, tag);
  // splitTagPath walks to the element that holds the last step and puts that step's tag in last.
  // If the path already picks out one element, last is empty and the returned node is that
  // element.
  TreeNode* parent = validOrNull(splitTagPath(m_tree, path, last, log));
  if (!parent) return nullptr;
  TreeNode* n = nullptr;
  // With a tag left in last, the search runs over the children of parent. With none left, parent
  // is the element the path named, so the attribute test applies to it directly and it becomes the
  // result or nothing does.
  if (last.length())
    n = parent->findChildWithAttr(last.getString(), attr, pattern);
  else if (parent->hasAttributeWithValue(attr, pattern))
    n = parent;
  n = validOrNull(n);
  return n ? handleOn(n) : nullptr;
}

ClsXml* ClsXml::GetChildWithAttr(XString& tag, XString& attr, XString& pattern) {
  MethodFrame frame(this, "GetChildWithAttr");
  if (!checkTree(m_log)) return nullptr;
  // The path walk is silenced for this call, while a missing tree was already reported to m_log by
  // the check above.
  LogNull quiet;
  return getChildWithAttr(tag.getUtf8(), attr.getUtf8(), pattern.getUtf8(), quiet);
}

ClsXml* ClsXml::getNthChildWithTag(const char* tag, int n, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return nullptr;
  DocumentExitor dl(m_docLock);
  StringBuffer path, last;
  setTrimmed(path, tag);
  // An empty or blank tag means this element itself, whatever n is: a tag of "  " with n = 5 is
  // trimmed to length 0 and returns a handle on m_tree.
  if (path.length() == 0) return handleOn(m_tree);
  TreeNode* parent = validOrNull(splitTagPath(m_tree, path, last, log));
  if (!parent) return nullptr;
  // n counts among the children of the element the path leads to, not among the children of this
  // one.
  TreeNode* found = validOrNull(parent->getNthChildWithTag(n, last.getString()));
  return found ? handleOn(found) : nullptr;
}

ClsXml* ClsXml::GetNthChildWithTag(XString& tag, int n) {
  MethodFrame frame(this, "GetNthChildWithTag");
  if (!checkTree(m_log)) return nullptr;
  return getNthChildWithTag(tag.getUtf8(), n, m_log);
}

bool ClsXml::GetNthChildWithTag2(XString& tag, int n) {
  MethodFrame frame(this, "GetNthChildWithTag2");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  // The tag is looked up directly on m_tree. Unlike getNthChildWithTag, this does no path split,
  // no trimming, and has no special case for an empty tag.
  TreeNode* found = validOrNull(m_tree->getNthChildWithTag(n, tag.getUtf8()));
  if (!found) return false;
  moveTo(found);
  return true;
}

ClsXml* ClsXml::FindOrAddNewChild(XString& tag) {
  MethodFrame frame(this, "FindOrAddNewChild");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  // The result is kept as it is, without validOrNull, because the next line must tell two cases
  // apart. A node that exists but is not valid returns null; only a true absence goes on to create
  // a child. Folding both into null would add a second element beside the invalid one.
  TreeNode* n = resolveTagPath(tag.getUtf8(), m_log);
  if (n) return n->isValid() ? handleOn(n) : nullptr;
  return newChild(tag.getUtf8(), "", &m_log);
}

ClsXml* ClsXml::FindNextRecord(XString& tag, XString& pattern) {
  MethodFrame frame(this, "FindNextRecord");
  if (!checkTree(m_log)) return nullptr;
  DocumentExitor dl(m_docLock);
  StringBuffer path, last;
  setTrimmed(path, tag.getUtf8());
  TreeNode* start = validOrNull(splitTagPath(m_tree, path, last, m_log));
  // A path that ends on one chosen element leaves no tag in last, and without a tag there is
  // nothing to look for, so the result is null. getChildWithAttr differs: there an empty last
  // makes it test the element itself.
  if (!start || last.length() == 0) return nullptr;
  TreeNode* rec = validOrNull(start->findNextRecord(last.getString(), pattern.getUtf8()));
  return rec ? handleOn(rec) : nullptr;
}

// ---------------------------------------------------------------- tests and counts

bool ClsXml::HasChildWithContent(XString& content) {
  MethodFrame frame(this, "HasChildWithContent");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->hasChildWithContent(content.getUtf8());
}

bool ClsXml::hasChildWithTag(const char* tag) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  // Tests the tag on m_tree directly. HasChildWithTag is the variant that accepts a path.
  return m_tree->hasChildWithTag(tag);
}

bool ClsXml::HasChildWithTag(XString& tag) {
  MethodFrame frame(this, "HasChildWithTag");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer path(tag.getUtf8()), last;
  // Read before splitTagPath is given the buffer, so the test below sees the caller's text
  // whatever the split does to it.
  unsigned char lastByte = path.lastChar();
  TreeNode* parent = validOrNull(splitTagPath(m_tree, path, last, m_log));
  // A path ending in ']' picks one element by index, so splitTagPath returns that element itself.
  // Reaching it is already the answer, and there is no tag left to look for under it.
  if (lastByte == ']') return parent != nullptr;
  return parent && parent->hasChildWithTag(last.getString());
}

bool ClsXml::HasChildWithTagAndContent(XString& tag, XString& content) {
  MethodFrame frame(this, "HasChildWithTagAndContent");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer path(tag.getUtf8()), last;
  unsigned char lastByte = path.lastChar();
  TreeNode* parent = validOrNull(splitTagPath(m_tree, path, last, m_log));
  if (!parent) return false;
  // For an indexed path the element reached is the candidate, so its own content is compared. In
  // the other case the comparison runs over the children of parent that have the tag in last.
  if (lastByte == ']') return parent->contentEquals(content.getUtf8(), true);
  return parent->hasChildWithTagAndContent(last.getString(), content.getUtf8());
}

bool ClsXml::ChildContentMatches(XString& tag, XString& pattern, bool caseSensitive) {
  MethodFrame frame(this, "ChildContentMatches");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer t;
  setTrimmed(t, tag.getUtf8());
  TreeNode* n = validOrNull(resolveTagPath(t.getString(), m_log));
  return n && n->contentMatches(pattern.getUtf8(), caseSensitive);
}

int ClsXml::numChildrenHavingTag(const char* tag, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  StringBuffer path, last;
  setTrimmed(path, tag);
  unsigned char lastByte = path.lastChar();
  TreeNode* parent = validOrNull(splitTagPath(m_tree, path, last, log));
  if (!parent) return 0;
  // An indexed path names a single element, so the count is 1 if it was reached and 0 if not. For
  // example "row[2]" gives 1 when that row exists, however many rows there are, while "row" gives
  // the number of row children.
  if (lastByte == ']') return 1;
  return parent->numChildrenWithTag(last.getString());
}

int ClsXml::NumChildrenHavingTag(XString& tag) {
  MethodFrame frame(this, "NumChildrenHavingTag");
  if (!checkTree(m_log)) return 0;
  return numChildrenHavingTag(tag.getUtf8(), m_log);
}

int ClsXml::TagIndex(XString& tag) {
  MethodFrame frame(this, "TagIndex");
  if (!checkTree(m_log)) return -1;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(resolveTagPath(tag.getUtf8(), m_log));
  // The index is the position within the found node's own parent. For a path of several steps that
  // parent is not this element, so the number can't be passed to GetChild on this object.
  return n ? n->indexInParent() : -1;
}

// ---------------------------------------------------------------- values

bool ClsXml::getChildContentSb(const char* path, StringBuffer& out, bool append) {
  // Clearing comes before the checks, so with append false a failed call leaves out empty and not
  // with old text. With append true, existing text is kept and the content is added after it.
  if (!append) out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = childByPathQuiet(path);
  return n && n->copyDecodedContent(out);
}

bool ClsXml::GetChildContent(XString& tag, XString& out) {
  MethodFrame frame(this, "GetChildContent");
  out.clear();
  if (!checkTree(m_log)) return false;
  // out was cleared above, before the tree check, so append mode is enough here and the result
  // still holds only the child's content.
  return getChildContentSb(tag.getUtf8(), out.getUtf8SbRw(), true);
}

bool ClsXml::GetChildContentSb(XString& tag, ClsStringBuilder* sb) {
  // This object's lock and the builder's together, then the document's.
  CritSecPairExitor locks(this, sb);
  MethodFrame frame(this, "GetChildContentSb");
  // A null builder ends the call here, before sb->text is touched. The content is then appended,
  // so text already in the builder stays in front of it.
  if (!checkTree(m_log) || !sb) return false;
  return getChildContentSb(tag.getUtf8(), sb->text.getUtf8SbRw(), true);
}

bool ClsXml::getChildContentByIndexSb(int index, StringBuffer& out) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getChild(index));
  // Adds to out without clearing it first. GetChildContentByIndex does the clearing for its own
  // callers.
  return n && n->copyDecodedContent(out);
}

bool ClsXml::GetChildContentByIndex(int index, XString& out) {
  MethodFrame frame(this, "GetChildContentByIndex");
  out.clear();
  if (!checkTree(m_log)) return false;
  return getChildContentByIndexSb(index, out.getUtf8SbRw());
}

// Hands back the pointer from getTag without copying the text. No tree and no such child both give
// "", never null, so callers can use the result as a string without a test.
const char* ClsXml::getChildTagPtr(int index) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return "";
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getChild(index));
  return n ? n->getTag() : "";
}

const char* ClsXml::getChildContentPtr(int index) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return "";
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getChild(index));
  // This is the raw stored content. getChildContentByIndexSb goes through copyDecodedContent
  // instead, so the two can differ for the same child.
  return n ? n->getContentRaw() : "";
}

bool ClsXml::GetChildTag(int index, XString& out) {
  MethodFrame frame(this, "GetChildTag");
  out.clear();
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getChild(index));
  return n && out.setFromUtf8(n->getTag());
}

bool ClsXml::GetChildTagByIndex(int index, XString& out) {
  MethodFrame frame(this, "GetChildTagByIndex");
  out.clear();
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->getChild(index));
  return n && out.setFromUtf8(n->getTag());
}

bool ClsXml::getChildAttrValueSb(const char* tag, const char* attr, StringBuffer& out) {
  out.clear();
  // Null names are turned away after out has been cleared, so this exit also leaves an empty
  // result.
  if (!tag || !attr) return false;
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->findChild(tag, nullptr));
  return n && n->getAttributeValueByName(attr, out);
}

bool ClsXml::GetChildAttrValue(XString& tag, XString& attr, XString& out) {
  MethodFrame frame(this, "GetChildAttrValue");
  out.clear();
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  // Walks tag as a path, where getChildAttrValueSb passes it to findChild. The tree check is the
  // quiet one too, so a missing tree gives false without a log entry.
  TreeNode* n = childByPathQuiet(tag.getUtf8());
  return n && n->getAttributeValueByName(attr.getUtf8(), out.getUtf8SbRw());
}

int ClsXml::getChildIntValue(const char* path) {
  CritSecExitor lock(this);
  // No tree gives -1, while a missing child gives 0, the same as a child whose content is 0.
  // GetChildIntValue checks the tree first and returns 0 for that case.
  if (!checkTreeQuiet()) return -1;
  DocumentExitor dl(m_docLock);
  TreeNode* n = childByPathQuiet(path);
  return n ? n->getContentInt() : 0;
}

int ClsXml::GetChildIntValue(XString& tag) {
  MethodFrame frame(this, "GetChildIntValue");
  if (!checkTree(m_log)) return 0;
  return getChildIntValue(tag.getUtf8());
}

bool ClsXml::GetChildBoolValue(XString& tag) {
  MethodFrame frame(this, "GetChildBoolValue");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  return boolFromContent(childByPathQuiet(tag.getUtf8()));
}

bool ClsXml::childContentEquals(const char* tag, const char* content) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer t;
  setTrimmed(t, tag);
  TreeNode* n = validOrNull(m_tree->findChild(t.getString(), nullptr));
  // A null content is compared as the empty string. A missing child is false even then, so absent
  // and empty are not the same here.
  return n && n->contentEquals(content ? content : "", true);
}

bool ClsXml::takeChildContent(const char* tag, StringBuffer& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  TreeNode* n = validOrNull(m_tree->findChild(tag, nullptr));
  return n && n->takeContent(out);
}

bool ClsXml::getChildContentQp(const char* path, StringBuffer& out) {
  out.clear();
  StringBuffer decoded;
  // The lookup fills a private copy and its locks are released on return, so the quoted-printable
  // decoding below runs without holding up the document.
  if (!getChildContentSb(path, decoded, false)) return false;
  ContentCoding cc;
  DataBuffer bytes;
  cc.decodeQuotedPrintable(decoded.getString(), decoded.length(), bytes);
  // Copied by length, so decoded bytes with the value zero do not cut the result short.
  return out.appendN(bytes.getData(), bytes.getSize());
}

bool ClsXml::getChildContentBase64(const char* path, DataBuffer& out) {
  out.clear();
  StringBuffer decoded;
  if (!getChildContentSb(path, decoded, false)) return false;
  return decodeBase64(decoded.getString(), decoded.length(), out);
}

bool ClsXml::getChildContentBool(const char* path, bool& out) {
  out = false;
  StringBuffer decoded;
  if (!getChildContentSb(path, decoded, false)) return false;
  // Stricter than boolFromContent: only the exact text "true" sets out, so "TRUE" and "1" give
  // false. The return value says whether the content could be read, not what it was.
  out = decoded.equals("true");
  return true;
}

bool ClsXml::TagContent(XString& tag, XString& out) {
  MethodFrame frame(this, "TagContent");
  out.clear();
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  // The tag is handed whole to searchForTag, which starts from this element; it is not split into
  // path steps.
  TreeNode* n = validOrNull(m_tree->searchForTag(nullptr, tag.getUtf8()));
  return n && n->copyDecodedContent(out.getUtf8SbRw());
}

bool ClsXml::accumulateTagContent(const char* tag, const char* skipList, StringBuffer& out) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  // Adds to whatever out already holds. The true returned below means only that there was a tree,
  // not that any element had the tag.
  m_tree->accumulateTagContent(tag, out, skipList);
  return true;
}

bool ClsXml::AccumulateTagContent(XString& tag, XString& skipList, XString& out) {
  MethodFrame frame(this, "AccumulateTagContent");
  out.clear();
  if (!checkTree(m_log)) return false;
  StringBuffer& sb = out.getUtf8SbRw();
  accumulateTagContent(tag.getUtf8(), skipList.getUtf8(), sb);
  // The whitespace clean-up belongs to this public variant alone; callers of accumulateTagContent
  // get the text as gathered.
  sb.trimWhitespace();
  sb.collapseWhitespace();
  return true;
}

bool ClsXml::appendBinaryContent(DataBuffer& out, ExtPtrArray* items) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->appendBinaryContent(out, items);
}

// ---------------------------------------------------------------- updates

bool ClsXml::updateChildContent(const char* path, const char* value) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  LogNull quiet;
  StringBuffer last;
  // The third argument is true here and false in childByPathQuiet: an element missing from the
  // path is created, not reported as absent. A null value is stored as empty content.
  TreeNode* n = validOrNull(navigatePath(path, false, true, last, quiet));
  return n && n->setContent(value ? value : "");
}

bool ClsXml::updateChildContentInt(const char* path, int value) {
  StringBuffer v;
  v.appendInt(value);
  return updateChildContent(path, v.getString());
}

bool ClsXml::updateChildContentBool(const char* path, bool value) {
  // Stored as "1" or "0", which GetChildBoolValue reads back as true and false by way of
  // intValue().
  return updateChildContent(path, value ? "1" : "0");
}

void ClsXml::UpdateChildContent(XString& tag, XString& value) {
  MethodFrame frame(this, "UpdateChildContent");
  if (!checkTree(m_log)) return;
  // The result is dropped because this method returns nothing, so a caller that must know whether
  // the update worked has to read the value back.
  updateChildContent(tag.getUtf8(), value.getUtf8());
}

void ClsXml::UpdateChildContentInt(XString& tag, int value) {
  MethodFrame frame(this, "UpdateChildContentInt");
  if (!checkTree(m_log)) return;
  updateChildContentInt(tag.getUtf8(), value);
}

void ClsXml::AddToChildContent(XString& tag, int amount) {
  MethodFrame frame(this, "AddToChildContent");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  // Looks the tag up with findChild, not as a path. If the child is missing, the code below
  // creates it with amount as its content.
  TreeNode* n = validOrNull(m_tree->findChild(tag.getUtf8(), nullptr));
  StringBuffer v;
  if (n) {
    // The sum is formed in 64 bits so that it can't overflow as a signed int, then narrowed to 32.
    // Content "5" plus 3 gives "8"; 2147483647 plus 1 is held exactly and wraps to -2147483648 in
    // the cast.
    v.appendInt(static_cast<int32_t>(static_cast<int64_t>(n->getContentInt()) + amount));
    n->setContent(v.getString());
    return;
  }
  v.appendInt(amount);
  newChild2(tag.getUtf8(), v.getString(), m_log);
}

}  // namespace varnok
