// The XML writer: a node's subtree as UTF-8 text, indented (CRLF line ends,
// four spaces per level, at most 200) or compact. Non-CDATA content is
// written as stored (it is held escaped); attribute values are escaped here.
// The walk follows the sibling links, so any depth is written without
// recursion.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

// A growable output block; handed to the caller's StringBuffer at the end
// without a copy when that buffer was empty.
class OutBlock {
 public:
  ~OutBlock() { std::free(m_p); }

  void put(char c) {
    if (m_len + 1 >= m_cap && !grow(1)) return;
    m_p[m_len++] = c;
  }
  void put(const char* s, size_t n) {
    if (!n) return;
    if (m_len + n >= m_cap && !grow(n)) return;
    std::memcpy(m_p + m_len, s, n);
    m_len += n;
  }
  void putStr(const char* s) { put(s, std::strlen(s)); }
  void crlf() { put("\r\n", 2); }
  void spaces(size_t n) {
    if (m_len + n >= m_cap && !grow(n)) return;
    std::memset(m_p + m_len, ' ', n);
    m_len += n;
  }
  bool failed() const { return m_failed; }

  void moveTo(StringBuffer& out) {
    if (m_failed || m_len == 0) return;
    if (out.length() == 0 && m_len < 0xFFFFFFF0u) {
      m_p[m_len] = 0;
      DataBuffer db;
      db.takeOwnershipSizeCap(m_p, static_cast<uint32_t>(m_len + 1), static_cast<uint32_t>(m_cap));
      m_p = nullptr;
      out.takeFromDb(db);
      return;
    }
    out.appendN(m_p, static_cast<uint32_t>(m_len));
  }

 private:
  bool grow(size_t n) {
    if (m_failed) return false;
    size_t cap = m_cap ? m_cap * 2 : 4096;
    while (cap <= m_len + n) cap *= 2;
    char* p = static_cast<char*>(std::realloc(m_p, cap));
    if (!p) {
      m_failed = true;
      return false;
    }
    m_p = p;
    m_cap = cap;
    return true;
  }

  char* m_p = nullptr;
  size_t m_len = 0;
  size_t m_cap = 0;
  bool m_failed = false;
};

inline size_t indentFor(int depth) { return static_cast<size_t>(depth > 50 ? 50 : depth) * 4; }

}  // namespace

class XmlWriter {
 public:
  XmlWriter(OutBlock& out, bool compact) : m_out(out), m_compact(compact) {}

  void prolog(TreeInfo& doc, bool omitDecl) {
    if (!omitDecl) {
      AttributeSet& decl = doc.m_declaration;
      if (decl.hasAttribute("standalone")) {
        StringBuffer v;
        decl.getAttributeValueByName("standalone", v);
        decl.removeAttribute("standalone");
        decl.addAttribute("standalone", 10, v.getString(), v.length());
      }
      m_out.put("<?xml", 5);
      decl.serializeTo(m_out);
      m_out.put("?>", 2);
      m_out.crlf();
    }
    for (StringBuffer* sb : doc.m_styleSheets) {
      m_out.put(sb->getString(), sb->length());
      m_out.crlf();
    }
    if (doc.m_docType && doc.m_docType->length()) {
      m_out.put(doc.m_docType->getString(), doc.m_docType->length());
      if (!m_compact) m_out.crlf();
    }
    if (doc.m_instructions && doc.m_instructions->length()) {
      m_out.put(doc.m_instructions->getString(), doc.m_instructions->length());
      if (!m_compact) m_out.crlf();
    }
  }

  // Start tag and content; true when the element was written whole (empty form).
  bool open(const TreeNode& n, int depth) {
    if (!m_compact) m_out.spaces(indentFor(depth));
    m_out.put('<');
    putTag(n);
    if (n.m_attrs) n.m_attrs->serializeTo(m_out);
    if (!n.hasContent() && n.m_numChildren == 0) {
      m_out.put("/>", 2);
      if (!m_compact) m_out.crlf();
      return true;
    }
    m_out.put('>');
    content(n);
    return false;
  }

  void close(const TreeNode& n, int depth) {
    if (!m_compact && n.m_numChildren) m_out.spaces(indentFor(depth));
    m_out.put("</", 2);
    putTag(n);
    m_out.put('>');
    if (!m_compact) m_out.crlf();
  }

  void content(const TreeNode& n) {
    if (!n.hasContent()) return;
    if (!n.m_cdata) {
      m_out.put(n.m_content, n.m_contentLen);
      return;
    }
    m_out.put("<![CDATA[", 9);
    // Markers inside CDATA content are dropped so that the section stays
    // whole; dropping one can join the bytes around it into another, so this
    // repeats until none is left.
    std::string text(n.m_content, n.m_contentLen);
    for (bool changed = true; changed;) {
      changed = false;
      for (const char* marker : {"<![CDATA[", "]]>"}) {
        size_t at;
        while ((at = text.find(marker)) != std::string::npos) {
          text.erase(at, std::strlen(marker));
          changed = true;
        }
      }
    }
    m_out.put(text.data(), text.size());
    m_out.put("]]>", 3);
  }

  // The subtree of `top`, written as if it were child `index` at `depth`.
  void subtree(TreeNode& top, int index, int depth, bool omitDecl) {
    TreeInfo* doc = top.m_doc;
    bool isRoot = doc->m_root == &top;
    if (isRoot) prolog(*doc, omitDecl);
    if (!isRoot && index == 0 && !m_compact) m_out.crlf();
    TreeNode* n = &top;
    int d = depth;
    for (;;) {
      bool whole = open(*n, d);
      if (!whole && n->m_numChildren == 0) close(*n, d);
      TreeNode* child = whole ? nullptr : firstValidChild(*n);
      if (child) {
        n = child;
        ++d;
        if (!m_compact) m_out.crlf();
        continue;
      }
      if (!whole && n->m_numChildren) close(*n, d);
      // Climb until a node with a following sibling, closing parents.
      for (;;) {
        if (n == &top) return;
        TreeNode* next = nextValidSibling(*n);
        if (next) {
          n = next;
          break;
        }
        n = n->m_parent;
        --d;
        close(*n, d);
      }
    }
  }

 private:
  void putTag(const TreeNode& n) {
    const char* t = n.getTag();
    if (*t)
      m_out.putStr(t);
    else
      m_out.put("nothing", 7);
  }

  static TreeNode* firstValidChild(const TreeNode& n) {
    for (uint32_t i = 0; i < n.m_numChildren; ++i)
      if (n.m_children[i]->isValid()) return n.m_children[i];
    return nullptr;
  }
  static TreeNode* nextValidSibling(const TreeNode& n) {
    for (TreeNode* s = n.m_next; s; s = s->m_next)
      if (s->isValid()) return s;
    return nullptr;
  }

  OutBlock& m_out;
  bool m_compact;
};

void TreeNode::emitXml(bool compact, StringBuffer& out, int index, int depth, bool omitDecl) {
  if (!isValid() || !m_doc || !m_doc->isValid()) return;
  OutBlock block;
  XmlWriter writer(block, compact);
  writer.subtree(*this, index, depth, omitDecl);
  block.moveTo(out);
}

bool TreeNode::emitStartTag(bool compact, StringBuffer& out, int depth) {
  if (!isValid()) return false;
  OutBlock block;
  XmlWriter writer(block, compact);
  bool whole = writer.open(*this, depth);
  block.moveTo(out);
  return whole;
}

void TreeNode::emitContent(StringBuffer& out) {
  if (!isValid()) return;
  OutBlock block;
  XmlWriter(block, true).content(*this);
  block.moveTo(out);
}

void TreeNode::emitEndTag(bool compact, StringBuffer& out, int depth) {
  if (!isValid()) return;
  OutBlock block;
  XmlWriter(block, compact).close(*this, depth);
  block.moveTo(out);
}

}  // namespace varnok
