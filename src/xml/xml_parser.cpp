// The forgiving XML parser: one forward pass over UTF-8 text that never
// reports an error and returns the tree built when the text ends or the root
// closes. References are kept as they stand in content (never expanded) and
// a DOCTYPE is stored as text, so no external entity is ever fetched and no
// entity ever grows the document.
#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "text/text_ops.h"
#include "xml/node_arena.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

inline bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The remaining text begins with `word` (ASCII, compared ignoring case).
bool startsNoCase(const char* p, const char* end, const char* word) {
  for (; *word; ++word, ++p)
    if (p >= end || lowerAscii(*p) != *word) return false;
  return true;
}

bool startsWith(const char* p, const char* end, const char* word, size_t n) {
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

const char* skipWs(const char* p, const char* end) {
  while (p < end && isWs(*p)) ++p;
  return p;
}

const char* findByte(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
  return hit ? static_cast<const char*>(hit) : end;
}

const char* findStr(const char* p, const char* end, const char* s, size_t n) {
  while (p < end) {
    p = findByte(p, end, s[0]);
    if (p >= end) return end;
    if (startsWith(p, end, s, n)) return p;
    ++p;
  }
  return end;
}

void appendUtf8(StringBuffer& out, uint32_t cp) {
  if (cp < 0x80) {
    out.appendChar(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.append2Chars(static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.append3Chars(static_cast<char>(0xE0 | (cp >> 12)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.append2Chars(static_cast<char>(0xF0 | (cp >> 18)),
                     static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.append2Chars(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The character of a numeric reference "&#...;" at p (p at "&#"); 0 when
// the reference is not well formed. `len` receives its length.
uint32_t numericRef(const char* p, const char* end, uint32_t& len) {
  const char* q = p + 2;
  bool hex = q < end && (*q == 'x' || *q == 'X');
  if (hex) ++q;
  const char* digits = q;
  uint32_t cp = 0;
  while (q < end && *q != ';' && q - digits < 8) {
    char c = *q;
    int d = (c >= '0' && c <= '9') ? c - '0'
            : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    ++q;
  }
  if (q >= end || *q != ';' || q == digits || cp == 0 || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  len = static_cast<uint32_t>(q + 1 - p);
  return cp;
}

// Decodes an attribute value (or text joined to a CDATA section) in one
// pass: the five predefined entities and every well-formed numeric character
// reference; anything else stays.
void decodeReferences(StringBuffer& v) {
  static const struct {
    const char* ent;
    uint32_t len;
    char c;
  } kNamed[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
                {"&amp;", 5, '&'}};
  const char* p = v.getString();
  const char* end = p + v.length();
  if (!std::memchr(p, '&', v.length())) return;
  StringBuffer out;
  while (p < end) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (!amp) break;
    out.appendN(p, static_cast<uint32_t>(amp - p));
    p = amp;
    uint32_t len = 0;
    if (amp + 1 < end && amp[1] == '#') {
      uint32_t cp = numericRef(amp, end, len);
      if (cp) {
        appendUtf8(out, cp);
        p += len;
        continue;
      }
    } else {
      bool done = false;
      for (const auto& e : kNamed) {
        if (static_cast<uint32_t>(end - amp) >= e.len && std::memcmp(amp, e.ent, e.len) == 0) {
          out.appendChar(e.c);
          p += e.len;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out.appendChar('&');
    ++p;
  }
  if (p < end) out.appendN(p, static_cast<uint32_t>(end - p));
  v.setSb(out);
}

void decodeDeclValue(StringBuffer& v) {
  if (!v.containsChar('&')) return;
  v.replaceAll("&lt;", "<");
  v.replaceAll("&gt;", ">");
  v.replaceAll("&apos;", "'");
  v.replaceAll("&quot;", "\"");
  v.replaceAll("&amp;", "&");
}

}  // namespace

class XmlParser {
 public:
  XmlParser(const char* text, uint32_t len, bool autoTrim, bool uniqueAttrs, bool lowerAttrs,
            XmlSourceSpans* spans)
      : m_p(text),
        m_end(text + strnlen(text, len)),
        m_autoTrim(autoTrim),
        m_unique(uniqueAttrs),
        m_lower(lowerAttrs),
        m_spans(spans) {}

  TreeNode* run() {
    m_root = TreeNode::createRoot("empty");
    if (!m_root) return nullptr;
    m_doc = m_root->m_doc;
    while (m_p < m_end && step()) {
    }
    return m_root;
  }

 private:
  // One pass of the main loop; false when parsing stops.
  bool step() {
    if (!m_cur) {
      m_p = skipWs(m_p, m_end);
      if (m_p >= m_end) return false;
      m_p = findByte(m_p, m_end, '<');
      if (m_p >= m_end) return false;
      ++m_p;
      return markup();
    }
    const char* ws = m_p;
    m_p = skipWs(m_p, m_end);
    m_pendWs = ws;
    m_pendLen = m_autoTrim ? 0 : static_cast<uint32_t>(m_p - ws);
    return charData();
  }

  // Character data up to the next markup that is neither a CDATA section nor
  // a comment: its text and CDATA pieces are one run, added whole and in order (with
  // autoTrim only the run's ends are trimmed). An element that holds a CDATA
  // section keeps its content raw, so text joined to it is decoded.
  bool charData() {
    TreeNode* n = m_cur;
    bool first = true;
    // With autoTrim, the white space that ends a text piece before a comment or a
    // CDATA section: inside the run if more follows, else trimmed with the run's end.
    m_heldWs.clear();
    for (;;) {
      if (startsWith(m_p, m_end, "<![CDATA[", 9)) {
        const char* b = m_p + 9;
        const char* close = findStr(b, m_end, "]]>", 3);
        if (!n->m_content && !n->reserveContent(120)) return false;
        beginRun(first);
        appendHeldWs(n);
        makeRaw(n);
        n->appendRawContent(b, static_cast<uint32_t>(close - b));
        if (close >= m_end) return false;
        m_p = close + 3;
        continue;
      }
      // A comment is left out of the text it splits: the pieces read as one
      // (`pay 1<!--x-->0` is "pay 10", as the canonical form without comments has it).
      if (startsWith(m_p, m_end, "<!--", 4)) {
        const char* close = findStr(m_p + 4, m_end, "-->", 3);
        if (close >= m_end) return false;
        m_p = close + 3;
        // Nothing read yet: white space after the comment still leads the run.
        if (first && m_autoTrim) m_p = skipWs(m_p, m_end);
        continue;
      }
      const char* lt = findByte(m_p, m_end, '<');
      const bool last = lt >= m_end || (!startsWith(lt, m_end, "<![CDATA[", 9) &&
                                        !startsWith(lt, m_end, "<!--", 4));
      const char* e = lt;
      if (m_autoTrim)
        while (e > m_p && isWs(e[-1])) --e;
      if (e > m_p) {
        beginRun(first);
        appendHeldWs(n);
        appendText(n, m_p, e);
      } else if (first && last && m_pendLen && n->m_numChildren == 0) {
        n->appendRawContent(m_pendWs, m_pendLen);
      }
      if (!last && !first) m_heldWs.append(e, static_cast<size_t>(lt - e));
      if (lt >= m_end) return false;
      m_p = lt;
      if (!last) continue;
      ++m_p;
      return markup();
    }
  }

  // Before the first piece of a run: the whitespace that led to it, or one
  // space between it and content already there.
  void beginRun(bool& first) {
    if (!first) return;
    first = false;
    if (m_pendLen)
      m_cur->appendRawContent(m_pendWs, m_pendLen);
    else if (m_cur->m_contentLen)
      m_cur->appendRawContent(" ", 1);
  }

  void appendHeldWs(TreeNode* n) {
    if (m_heldWs.empty()) return;
    n->appendRawContent(m_heldWs.data(), static_cast<uint32_t>(m_heldWs.size()));
    m_heldWs.clear();
  }

  // Content held in escaped form turns raw (its references decoded), as a
  // CDATA section joins it.
  void makeRaw(TreeNode* n) {
    if (n->m_cdata) return;
    n->m_cdata = true;
    if (!n->m_contentLen || !std::memchr(n->m_content, '&', n->m_contentLen)) return;
    m_value.clearKeepMemory();
    m_value.appendN(n->m_content, n->m_contentLen);
    decodeReferences(m_value);
    n->m_contentLen = 0;
    n->appendRawContent(m_value.getString(), m_value.length());
  }

  void appendText(TreeNode* n, const char* b, const char* e) {
    if (!n->m_cdata || !std::memchr(b, '&', static_cast<size_t>(e - b))) {
      n->appendRawContent(b, static_cast<uint32_t>(e - b));
      return;
    }
    m_value.clearKeepMemory();
    m_value.appendN(b, static_cast<uint32_t>(e - b));
    decodeReferences(m_value);
    n->appendRawContent(m_value.getString(), m_value.length());
  }

  // Just after a "<".
  bool markup() {
    if (m_p >= m_end) return false;
    char kind = *m_p;
    m_p = skipWs(m_p, m_end);
    if (m_p >= m_end) return false;
    switch (kind) {
      case '!': return bang();
      case '?': return instruction();
      case '/': return endTag();
      default: return startTag();
    }
  }

  bool bang() {
    if (startsNoCase(m_p, m_end, "!--")) {
      const char* close = findStr(m_p + 3, m_end, "-->", 3);
      if (close >= m_end) return false;
      m_p = close + 3;
      return true;
    }
    if (startsNoCase(m_p, m_end, "!doctype")) {
      int depth = 1;
      const char* q = m_p;
      for (; q < m_end; ++q) {
        if (*q == '<') ++depth;
        else if (*q == '>' && --depth == 0) break;
      }
      if (q >= m_end) return false;
      StringBuffer& dt = m_doc->docType();
      dt.appendChar('<');
      dt.appendN(m_p, static_cast<uint32_t>(q + 1 - m_p));
      dt.appendChar('\n');
      m_p = q + 1;
      return true;
    }
    const char* gt = findByte(m_p, m_end, '>');
    if (gt >= m_end) return false;
    m_p = gt + 1;
    return true;
  }

  bool instruction() {
    ++m_p;
    if (startsNoCase(m_p, m_end, "xml ")) {
      while (m_p < m_end && !isWs(*m_p) && *m_p != '/' && *m_p != '>') ++m_p;
      m_p = skipWs(m_p, m_end);
      if (m_p < m_end && *m_p == '/') ++m_p;
      TreeInfo::parseXmlDeclAttrs(m_p, m_end, &m_doc->m_declaration);
      return true;
    }
    if (startsNoCase(m_p, m_end, "xml-stylesheet")) {
      const char* gt = findByte(m_p, m_end, '>');
      StringBuffer* sb = StringBuffer::createNewObject();
      if (sb) {
        sb->append("<?");
        sb->appendN(m_p, static_cast<uint32_t>(gt - m_p));
        sb->appendChar('>');
        m_doc->m_styleSheets.push_back(sb);
      }
      if (gt >= m_end) return false;
      // Step over the ">" so that it does not become part of a text run.
      m_p = gt + 1;
      return true;
    }
    const char* close = findStr(m_p, m_end, "?>", 2);
    if (close >= m_end) return false;
    StringBuffer& ins = m_doc->instructions();
    ins.append("<?");
    ins.appendN(m_p, static_cast<uint32_t>(close + 2 - m_p));
    ins.appendChar('\n');
    m_p = close + 2;
    return true;
  }

  bool endTag() {
    const char* lt = m_p - 1;  // the "<" of "</"
    const char* q = m_p;
    while (q < m_end && *q != '>' && *q != '<') ++q;
    m_p = (q < m_end && *q == '>') ? q + 1 : q;
    if (!m_cur) return true;
    if (!m_autoTrim && m_cur->m_numChildren) {
      m_cur->trimContent();
      if (m_cur->m_contentLen == 0) m_cur->releaseContent();
    }
    if (m_spans && !m_open.empty()) {
      const OpenTag o = m_open.back();
      m_open.pop_back();
      m_spans->elementClosed(m_cur, o.outer, static_cast<size_t>(m_p - o.outer), o.inner,
                             static_cast<size_t>(lt - o.inner));
    }
    if (!m_cur->m_parent) return false;
    m_cur = m_cur->m_parent;
    return true;
  }

  bool startTag() {
    const char* outer = m_p - 1;  // the "<"
    const char* name = m_p;
    while (m_p < m_end && !isWs(*m_p) && *m_p != '/' && *m_p != '>') ++m_p;
    if (m_p >= m_end) return false;
    const char* nameEnd = m_p;
    m_p = skipWs(m_p, m_end);
    bool selfClosing = false;
    if (m_p < m_end && *m_p == '/') {
      selfClosing = true;
      ++m_p;
    }
    TreeNode* node = m_root;
    if (m_cur) {
      void* room = m_arena.allocate(sizeof(TreeNode));
      if (!room) return false;
      node = new (room) TreeNode();
      if (!m_cur->appendChild(node, 0)) {
        delete node;
        return false;
      }
    }
    // setTagN removes "<" with every other byte a tag may not hold.
    node->setTagN(name, static_cast<uint32_t>(nameEnd - name));
    m_cur = node;
    while (m_p < m_end && *m_p != '>') attribute(selfClosing);
    if (m_p < m_end) ++m_p;
    if (!selfClosing) {
      if (m_spans) m_open.push_back({outer, m_p});
      return true;
    }
    if (!m_cur->m_parent) return false;
    m_cur = m_cur->m_parent;
    return true;
  }

  void attribute(bool& selfClosing) {
    const char* b = m_p;
    bool clean = true;
    while (m_p < m_end && !isWs(*m_p) && *m_p != '=' && *m_p != '/' && *m_p != '>') {
      char c = *m_p++;
      if (c == '"' || c == '\'' || c == '<') clean = false;
    }
    m_name.clearKeepMemory();
    if (clean) {
      m_name.appendN(b, static_cast<uint32_t>(m_p - b));
    } else {
      for (const char* q = b; q < m_p; ++q)
        if (*q != '"' && *q != '\'' && *q != '<') m_name.appendChar(*q);
    }
    m_p = skipWs(m_p, m_end);
    const char* vb = m_p;
    uint32_t vlen = 0;
    bool decoded = false;
    if (m_p < m_end && *m_p == '=') {
      m_p = skipWs(m_p + 1, m_end);
      if (m_p < m_end && (*m_p == '"' || *m_p == '\'')) {
        char q = *m_p++;
        vb = m_p;
        m_p = findByte(m_p, m_end, q);
      } else {
        vb = m_p;
        while (m_p < m_end && *m_p != '"' && *m_p != '\'') ++m_p;
      }
      vlen = static_cast<uint32_t>(m_p - vb);
      if (std::memchr(vb, '&', vlen)) {
        m_value.clearKeepMemory();
        m_value.appendN(vb, vlen);
        decodeReferences(m_value);
        decoded = true;
      }
      if (m_p < m_end) ++m_p;  // the closing quote
    }
    if (m_name.length()) {
      if (decoded)
        m_cur->addAttributeSb(m_name, m_value.getString(), m_value.length(), m_unique, m_lower);
      else
        m_cur->addAttributeSb(m_name, vb, vlen, m_unique, m_lower);
    }
    m_p = skipWs(m_p, m_end);
    if (m_p < m_end && *m_p == '/') {
      selfClosing = true;
      m_p = skipWs(m_p + 1, m_end);
    }
  }

  const char* m_p;
  const char* m_end;
  bool m_autoTrim, m_unique, m_lower;
  TreeNode* m_root = nullptr;
  TreeInfo* m_doc = nullptr;
  TreeNode* m_cur = nullptr;
  const char* m_pendWs = nullptr;
  uint32_t m_pendLen = 0;
  StringBuffer m_name;
  StringBuffer m_value;
  std::string m_heldWs;
  // The elements of one parse share blocks of storage.
  NodeArena m_arena;
  // With an observer of source spans: where each open element began.
  struct OpenTag {
    const char* outer;
    const char* inner;
  };
  XmlSourceSpans* m_spans;
  std::vector<OpenTag> m_open;
};

bool TreeInfo::parseXmlDeclAttrs(const char*& p, const char* end, AttributeSet* target) {
  StringBuffer name, value;
  for (;;) {
    p = skipWs(p, end);
    if (p >= end) return true;
    if (*p == '>') {
      ++p;
      return true;
    }
    const char* b = p;
    while (p < end && !isWs(*p) && *p != '=' && *p != '?' && *p != '>') ++p;
    // Only the bytes a name may hold are kept, so that the declaration is
    // written back as a declaration.
    name.clearKeepMemory();
    for (const char* q = b; q < p; ++q)
      if (xmlNameCharOk(static_cast<unsigned char>(*q))) name.appendChar(*q);
    p = skipWs(p, end);
    value.clearKeepMemory();
    if (p < end && *p == '=') {
      p = skipWs(p + 1, end);
      bool quoted = false;
      if (p < end && *p == '"') {
        ++p;
        quoted = true;
      }
      const char* vb = p;
      auto stopQuoted = [](char c) { return c == '"' || c == '\'' || c == '\r' || c == '\n'; };
      if (p < end && *p == '\'') {
        vb = ++p;
        while (p < end && !stopQuoted(*p)) ++p;
      } else if (quoted) {
        while (p < end && !stopQuoted(*p)) ++p;
      } else {
        while (p < end && !isWs(*p) && *p != '"' && *p != '\'') ++p;
      }
      value.appendN(vb, static_cast<uint32_t>(p - vb));
      value.removeChar('"');
      decodeDeclValue(value);
      if (p < end && *p == '"') ++p;
      if (p < end && *p == '\'') ++p;
    }
    if (target) target->addAttribute(name.getString(), name.length(), value.getString(), value.length());
    p = skipWs(p, end);
    if (p < end && *p == '?') p = skipWs(p + 1, end);
    if (p >= end) return true;
    if (*p == '>') {
      ++p;
      return true;
    }
  }
}

TreeNode* TreeNode::parseXmlBytes(const char* text, uint32_t len, bool autoTrim, bool uniqueAttrs,
                                  bool lowercaseAttrs, XmlSourceSpans* spans) {
  XmlParser parser(text ? text : "", text ? len : 0, autoTrim, uniqueAttrs, lowercaseAttrs, spans);
  return parser.run();
}

TreeNode* TreeNode::parseXmlSb(const StringBuffer& text, LogBase*, bool autoTrim, bool uniqueAttrs,
                               bool lowercaseAttrs, XmlSourceSpans* spans) {
  if (text.length() == 0) return nullptr;
  return parseXmlBytes(text.getString(), text.length(), autoTrim, uniqueAttrs, lowercaseAttrs,
                       spans);
}

TreeNode* TreeNode::parseXmlDb(const DataBuffer& bytes, LogBase*, bool autoTrim,
                               bool uniqueAttrs, bool lowercaseAttrs) {
  return parseXmlBytes(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize(), autoTrim,
                       uniqueAttrs, lowercaseAttrs);
}

TreeNode* TreeNode::parseXmlFile(const char* path, LogBase* log, bool autoTrim, bool uniqueAttrs,
                                 bool lowercaseAttrs, XmlSourceSpans* spans) {
  LogNull quiet;
  LogBase& lg = log ? *log : quiet;
  DataBuffer db;
  if (!loadFileUtf8(db, path, &lg)) return nullptr;
  if (!convertXmlToUtf8(db, lg)) return nullptr;
  return parseXmlBytes(reinterpret_cast<const char*>(db.getData()), db.getSize(), autoTrim,
                       uniqueAttrs, lowercaseAttrs, spans);
}

}  // namespace varnok
