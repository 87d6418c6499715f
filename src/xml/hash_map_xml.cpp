// Reading the XML form of _vnHashMap (<hashtable><e><k>key</k><v>value</v></e>
// ...</hashtable>) through the XML parser, the XString faces of both
// directions, and the Hashtable type's AddFromXmlSb, which reads it.
#include <cstring>

#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "data/cls_hashtable.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "text/text_ops.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

// The text of an element: CDATA as it is, other content with its entity
// and character references decoded.
void elementText(const TreeNode* n, StringBuffer& out) {
  out.clear();
  if (!n) return;
  n->copyRawContent(out);
  if (!n->getCdata()) decodeHtmlEntities(out);
}

}  // namespace

bool _vnHashMap::loadXmlSb(const StringBuffer& text, LogBase& log) {
  if (!isUsable()) return false;
  StringBuffer doc;
  doc.appendSb(text);
  if (!doc.containsChar('<') && doc.length() < 1024) {
    // A short text without markup names a file to load.
    DataBuffer file;
    if (loadFileUtf8(file, text.getString(), &log)) {
      doc.clear();
      doc.appendN(file.getData(), file.getSize());
    }
  }
  TreeNode* root = TreeNode::parseXmlSb(doc, nullptr, false, false, false);
  if (!root) return true;  // not parsed: the table is unchanged
  StringBuffer key, value;
  for (TreeNode* e = root->getFirstChild(); e; e = e->getNextSibling()) {
    elementText(e->getChild(0), key);
    if (key.length() == 0) continue;
    elementText(e->getChild(1), value);
    insertString(key.getString(), value.getString());
  }
  deleteTreeInfo(root->getDocument());
  return true;
}

bool _vnHashMap::toXml(XString& out) const {
  StringBuffer sb;
  if (!toXmlSb(sb)) return false;
  return out.appendSbUtf8(sb);
}

bool _vnHashMap::loadXml(XString& text, LogBase& log) {
  StringBuffer sb;
  sb.append(text.getUtf8());
  return loadXmlSb(sb, log);
}

bool ClsHashtable::AddFromXmlSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "AddFromXmlSb");
  if (!ensureMap()) return false;
  StringBuffer text;
  text.appendSb(sb->text.getUtf8Sb());
  return m_map->loadXmlSb(text, m_log);
}

}  // namespace varnok
