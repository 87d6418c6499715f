// The HTML repair parser: one iterative pass from tag to tag with a stack
// of the kinds of open elements.
#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "text/encoding_convert.h"
#include "xml/html_help.h"
#include "xml/html_parse.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

// Turns HTML text into an XML tree: parseHtml prepares the bytes and hands them to one
// HtmlParseRun, which serves a single parse. Its main loop alternates between one token that
// starts with "<" and the text run behind it, and tag() decides what a tag opens, closes or
// implies. Two pieces of state have to move together: m_cur, the element that receives new
// children, and m_stack, the kinds of the open elements. The steps inside tag() depend on their
// order, because later ones count on the entry that earlier ones pushed or popped. The enum values
// are kinds returned by identifyTag.
enum Kind {
  kHead = 1, kBody = 3, kScript = 8, kStyle = 9, kP = 16, kPre = 24, kForm = 25, kSelect = 27,
  kOption = 28, kDl = 30, kDt = 31, kDd = 32, kOl = 33, kUl = 34, kLi = 37, kTable = 38,
  kTr = 45, kTd = 46, kTh = 47
};

inline bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only the text is lowered, so `word` must be given in lower case. Text that ends before the word
// does is no match.
bool startsNoCase(const std::string& s, size_t pos, const char* word) {
  for (size_t i = 0; word[i]; ++i)
    if (pos + i >= s.size() || lower(s[pos + i]) != word[i]) return false;
  return true;
}

bool nameIs(TreeNode* n, const char* name) { return n && strICmpSafe(n->getTag(), name) == 0; }

class HtmlParseRun {
 public:
  HtmlParseRun(const _vnHtmlParse& settings, LogBase& log) : m_set(settings), m_log(log) {}

  TreeNode* run(std::string text) {
    m_text = std::move(text);
    TreeNode* root = TreeNode::createRoot("root");
    if (!root) return nullptr;
    m_cur = root;
    // Without a "<" the whole input becomes one decoded "text" child. Otherwise parsing starts at
    // the first "<", and what stands before it gets no node.
    size_t lt = m_text.find('<');
    if (lt == std::string::npos) {
      StringBuffer t;
      t.appendN(m_text.data(), static_cast<uint32_t>(m_text.size()));
      m_set.decodeText(t, m_log);
      TreeNode::createChildWithContent(root, "text", t.getString());
      return root;
    }
    m_pos = lt;
    if (!mainLoop()) {
      // The tree is still owned here, so a failed run has to free the whole document before it
      // reports null.
      deleteTreeInfo(root->getDocument());
      return nullptr;
    }
    TreeNode* top = m_cur ? m_cur->getRoot() : nullptr;
    return top ? top : m_cur;
  }

 private:
  bool atEnd() const { return m_pos >= m_text.size(); }

  // Moves up one level in the tree and on the stack together. The outermost entry is never closed
  // here, so callers that loop on this must also test for a stack size above 1, or they would not
  // end.
  void closeOne() {
    if (m_stack.size() <= 1) return;
    if (m_cur && m_cur->getParent()) m_cur = m_cur->getParent();
    m_stack.pop_back();
  }

  bool stackHas(int kind) const {
    for (int k : m_stack)
      if (k == kind) return true;
    return false;
  }

  // Returns false only when an implied row cannot be made.
  bool mainLoop() {
    while (!atEnd()) {
      while (m_stack.size() > 500) closeOne();
      // This comes before readToken because a "<" inside script or style is content, and reading
      // it as a tag would break the script apart.
      if (!rawText()) return true;
      std::string token;
      int type = readToken(token);
      // A token without an end stops the parse, but the tree built so far is still returned. Only
      // a false from tag() makes run() discard it.
      if (type < 0) return true;
      if (type == 0 && !declaration(token)) return true;
      if (type == 1 && !comment(token)) return true;
      if (type == 2 && !tag(token)) return false;
      if (!skipWhitespace()) return true;
      if (m_text[m_pos] == '<') continue;
      if (!textRun()) return true;
    }
    return true;
  }

  // Raw text of script and style that starts with "<"; false at the end.
  bool rawText() {
    if (!m_inScript && !m_inStyle) return true;
    const char* closing = m_inScript ? "</script>" : "</style>";
    if (startsNoCase(m_text, m_pos, closing)) return true;
    std::string raw;
    // The first character is a "<" that is known not to begin the closing tag, so the search
    // starts one further on. Each round takes the text up to the next "<" until the closing tag or
    // the end is reached.
    do {
      size_t next = m_text.find('<', m_pos + 1);
      if (next == std::string::npos) next = m_text.size();
      raw.append(m_text, m_pos, next - m_pos);
      m_pos = next;
    } while (!atEnd() && !startsNoCase(m_text, m_pos, closing));
    if (!raw.empty() && m_cur) {
      m_cur->setCdata(true);
      if (m_cur->hasContent()) m_cur->appendContent(" ");
      m_cur->appendContent(raw.c_str());
    }
    return !atEnd();
  }

  // 0 declaration, 1 comment, 2 tag, -1 no end.
  int readToken(std::string& token) {
    size_t end;
    int type;
    if (m_text.compare(m_pos, 2, "<!") == 0) {
      if (startsNoCase(m_text, m_pos + 2, "doctype")) {
        end = m_text.find('>', m_pos);
        type = 0;
        if (end != std::string::npos) ++end;
      } else {
        // Any "<!" token other than a doctype is read as a comment. If no "-->" follows, the next
        // ">" ends it, so an unclosed comment takes up one token and not the rest of the page.
        end = m_text.find("-->", m_pos);
        if (end != std::string::npos) {
          end += 3;
        } else {
          end = m_text.find('>', m_pos);
          if (end != std::string::npos) ++end;
        }
        type = 1;
      }
      if (end == std::string::npos) return -1;
      token.assign(m_text, m_pos, end - m_pos);
      m_pos = end;
      return type;
    }
    return scanTag(token) ? 2 : -1;
  }

  // From "<" through the first ">" outside a quoted attribute value.
  bool scanTag(std::string& out) {
    out.clear();
    size_t p = m_pos;
    const std::string& s = m_text;
    out.push_back(s[p++]);
    while (p < s.size()) {
      char c = s[p];
      if (c == '>') {
        out.push_back('>');
        m_pos = p + 1;
        return true;
      }
      if (c != '=') {
        out.push_back(c);
        ++p;
        continue;
      }
      out.push_back('=');
      ++p;
      while (p < s.size() && isWs(s[p])) out.push_back(s[p++]);
      if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
        char q = s[p];
        size_t close = s.find(q, p + 1);
        if (close == std::string::npos) return false;
        out.append(s, p, close + 1 - p);
        p = close + 1;
        while (p < s.size() && (s[p] == '"' || s[p] == '\'')) ++p;
      } else {
        // An unquoted value ends at whitespace, ">" or a quote. A stray quote there is left out of
        // the token: <a href=x"y> is passed on as <a href=xy>.
        while (p < s.size() && !isWs(s[p]) && s[p] != '>' && s[p] != '"' && s[p] != '\'')
          out.push_back(s[p++]);
        if (p < s.size() && (s[p] == '"' || s[p] == '\'')) ++p;
      }
    }
    return false;
  }

  // A child holding raw text when it has a line feed or "&".
  bool addMarked(const char* tag, StringBuffer& content) {
    TreeNode* n = TreeNode::createChild(m_cur, tag);
    if (!n) return false;
    if (content.containsChar('\n') || content.containsChar('&')) n->setCdata(true);
    n->setContent(content.getString());
    return true;
  }

  bool declaration(const std::string& token) {
    StringBuffer body;
    // Nine is the length of "<!doctype", which readToken has already matched, so <!DOCTYPE html>
    // leaves "html".
    body.append(token.c_str() + 9);
    body.removeChar('>');
    body.trimWhitespace();
    m_lastKind = 0;
    return addMarked("doctype", body);
  }

  bool comment(const std::string& token) {
    m_lastKind = 0;
    if (m_dropComments) return true;
    StringBuffer body;
    body.append(token.c_str() + (token.compare(0, 4, "<!--") == 0 ? 4 : 2));
    body.replaceAll("-->", "");
    body.trimWhitespace();
    return addMarked("comment", body);
  }

  // Closes the nearest open cell and whatever is open inside it, but does not look past a row or
  // table, so a cell around a nested table stays open. With table, tr, td, div on the stack, i
  // stops at 2 and closing goes on until table, tr remain.
  void cellRule() {
    for (size_t i = m_stack.size(); i-- > 0;) {
      int k = m_stack[i];
      if (k == kTable || k == kTr) return;
      if (k == kTd || k == kTh) {
        while (m_stack.size() > i && m_stack.size() > 1) closeOne();
        return;
      }
    }
  }

  // The same for the nearest open row. It gives up at an open cell, which is why cellRule has to
  // run first: with table, tr, td this would do nothing, while after cellRule only table, tr are
  // left and the row is closed.
  void rowRule() {
    for (size_t i = m_stack.size(); i-- > 0;) {
      int k = m_stack[i];
      if (k == kTable || k == kTd || k == kTh) return;
      if (k == kTr) {
        while (m_stack.size() > i && m_stack.size() > 1) closeOne();
        return;
      }
    }
  }

  // True when the innermost table has no open row. The search runs from the top, so a row of an
  // outer table does not count.
  bool trMissing() const {
    for (size_t i = m_stack.size(); i-- > 0;) {
      if (m_stack[i] == kTr) return false;
      if (m_stack[i] == kTable) return true;
    }
    return false;
  }

  // Keeps the open-element flags true to the tree when m_cur climbs past an element without going
  // through its end tag.
  void clearFlagsFor(TreeNode* n) {
    if (nameIs(n, "p")) m_openP = false;
    if (nameIs(n, "dd")) m_openDd = false;
    if (nameIs(n, "dt")) m_openDt = false;
    if (nameIs(n, "option")) m_openOption = false;
    if (nameIs(n, "pre")) m_inPre = false;
  }

  // The implied closes of an end tag; returns false when the tag has no
  // further effect (a form end tag deferred).
  bool impliedCloses(int K, bool& implied, int& popped) {
    implied = false;
    for (int iter = 0; iter < 399 && m_stack.back() != K && m_stack.size() > 1; ++iter) {
      implied = true;
      int t = m_stack.back();
      if (t == kP) {
        closeOne();
        continue;
      }
      if (K == kTr && t == kTd) {
        closeOne();
        continue;
      }
      if (K == kOl || K == kUl) {
        const char* want = K == kOl ? "ol" : "ul";
        if (m_cur && m_cur->getParent()) {
          while (m_cur && !nameIs(m_cur, want) && m_cur->getParent()) {
            clearFlagsFor(m_cur);
            m_cur = m_cur->getParent();
          }
        }
        while (m_stack.size() > 1 && m_stack.back() != K) m_stack.pop_back();
      }
      if (t == kForm) {
        if (m_pendingFormClose) {
          closeOne();
          m_pendingFormClose = false;
          continue;
        }
        break;
      }
      if (K == kForm) {
        // Other elements are still open inside the form, so it stays open for now. A later end tag
        // that finds the form on top of the stack closes it.
        m_pendingFormClose = true;
        return false;
      }
      break;
    }
    popped = m_stack.back();
    m_stack.pop_back();
    return true;
  }

  // Tells whether an li is open in the innermost list; an ol or ul met first ends the search, so
  // items of outer lists are not touched. For a start tag the top entry is skipped, because tag()
  // has just pushed the new tag itself.
  bool liOpen(int form) const {
    size_t i = m_stack.size();
    if (form != _vnHtmlParse::kEndTag && i) --i;
    while (i-- > 0) {
      int k = m_stack[i];
      if (k == kLi) return true;
      if (k == kOl || k == kUl) return false;
    }
    return false;
  }

  // Runs after tag() has changed the stack. On a second option the stack is select, option,
  // option: closeOne drops the top entry and moves m_cur to the select, and the remaining option
  // entry then stands for the new one. On a select end tag impliedCloses has popped one entry, and
  // closeOne takes the second.
  void openFlagCloses(int K, int form) {
    bool start = form == _vnHtmlParse::kStartTag;
    bool end = form == _vnHtmlParse::kEndTag;
    if (m_openOption && ((K == kOption && start) || (K == kSelect && end))) {
      closeOne();
      m_openOption = false;
    }
    bool dlEdge = ((K == kDt || K == kDd) && start) || (K == kDl && end);
    if (m_openDd && dlEdge) {
      closeOne();
      m_openDd = false;
    }
    if (m_openDt && dlEdge) {
      closeOne();
      m_openDt = false;
    }
  }

  void setFlags(int K, int form) {
    bool start = form == _vnHtmlParse::kStartTag;
    if (K == kP) m_openP = start;
    if (K == kOption) m_openOption = start;
    if (K == kDd) m_openDd = start;
    if (K == kDt) m_openDt = start;
    // A self-closing script, style or pre has no content, so it must not switch the parser into
    // raw text.
    if (form == _vnHtmlParse::kSelfClosing) return;
    if (K == kPre) m_inPre = start;
    if (K == kScript) m_inScript = start;
    if (K == kStyle) m_inStyle = start;
  }

  // The element of a start or self-closing tag, as the last child of the
  // current element; null when the fragment gives none.
  TreeNode* makeElement(const StringBuffer& clean, int form, const StringBuffer& name) {
    StringBuffer xml;
    xml.appendSb(clean);
    if (form == _vnHtmlParse::kStartTag) xml.append3("</", name.getString(), ">");
    TreeNode* frag = TreeNode::parseXmlSb(xml, nullptr, true, true, true);
    if (!frag) return nullptr;
    TreeInfo* doc = frag->getDocument();
    if (!*frag->getTag() || frag->getNumChildren() || (frag->tagEquals("empty") && !name.equals("empty"))) {
      deleteTreeInfo(doc);
      return nullptr;
    }
    frag->prefixNumericTag();
    frag->setDocument(nullptr);
    // The element is handed over to the tree before its own document is deleted, since the caller
    // goes on using the returned node.
    m_cur->adoptRoot(doc);
    deleteTreeInfo(doc);
    return frag;
  }

  bool tag(const std::string& token) {
    StringBuffer clean, name;
    _vnHtmlHelp::cleanTagText(token.c_str(), clean, nullptr);
    int form = 0;
    int K = _vnHtmlParse::identifyTag(clean, form, name);
    m_lastKind = K;
    if (K == _vnHtmlParse::kMalformed) return true;
    bool start = form == _vnHtmlParse::kStartTag;
    bool end = form == _vnHtmlParse::kEndTag;
    // Paragraphs do not nest, so a new p directly inside another ends the first and becomes its
    // sibling.
    if (K == kP && start && nameIs(m_cur, "p") && m_stack.size() >= 2) closeOne();
    if (K == kForm && end && m_pendingFormClose) m_pendingFormClose = false;
    if (K == kTd) {
      // A cell in a table without an open row gets an implied tr. The row goes on the stack and
      // becomes m_cur in one step, so both stay at the same depth.
      if (stackHas(kTable) && trMissing()) {
        TreeNode* tr = TreeNode::createChild(m_cur, "tr");
        if (!tr) return false;
        m_cur = tr;
        m_stack.push_back(kTr);
      }
      if (start) cellRule();
    }
    if ((K == kTr && start) || (K == kTable && end)) {
      cellRule();
      rowRule();
    }
    // An end tag with nothing open to match counts as dropped, which keeps impliedCloses from
    // running without its kind on the stack. The flag steps below still see dropped tags.
    bool dropped = m_set.isDropped(K) || (end && !stackHas(K));
    bool implied = false;
    bool pushed = false;
    bool poppedAny = false;
    int popped = 0;
    if (!dropped) {
      if (start) {
        m_stack.push_back(K);
        pushed = true;
      } else if (end) {
        if (!impliedCloses(K, implied, popped)) return true;
        poppedAny = true;
      }
    }
    openFlagCloses(K, form);
    // A new li ends the previous item. With ul, li, div open and the new li pushed, m_cur climbs
    // from div to li to ul while two entries are popped. That leaves ul, li, where the li entry
    // now stands for the new item.
    if (liOpen(form) && (K == kLi || (implied && end && (K == kOl || K == kUl)))) {
      while (m_cur) {
        bool wasLi = nameIs(m_cur, "li");
        clearFlagsFor(m_cur);
        if (!m_cur->getParent()) break;
        if (!m_stack.empty()) m_stack.pop_back();
        m_cur = m_cur->getParent();
        if (wasLi) break;
      }
    }
    setFlags(K, form);
    bool entered = false;
    if (!dropped && !end) {
      TreeNode* el = m_cur ? makeElement(clean, form, name) : nullptr;
      // Only containers are entered. A br or img gets its element, but m_cur stays, so text that
      // follows becomes its sibling.
      if (el && start && _vnHtmlParse::isContainer(K)) {
        m_cur = el;
        entered = true;
      }
    }
    bool moved = false;
    if (!dropped && end && _vnHtmlParse::isContainer(K) && m_cur && m_cur->getParent()) {
      // For these kinds the tree moves up only when m_cur really is that element. A misplaced end
      // tag could otherwise leave a table or the body too early.
      const char* guard = K == kBody ? "body" : K == _vnHtmlParse::kHtml ? "html"
                          : K == kTable ? "table" : K == kTr ? "tr" : K == kTd ? "td" : nullptr;
      if (!guard || nameIs(m_cur, guard)) {
        m_cur = m_cur->getParent();
        moved = true;
      }
    }
    // Undoes a push that opened no level, as for br, and the next line restores a pop for which
    // the tree did not move. Without both, stack and tree depth would drift apart.
    if (pushed && !entered && !m_stack.empty()) m_stack.pop_back();
    if (poppedAny && !moved) m_stack.push_back(popped);
    return true;
  }

  // False at the end of the text.
  bool skipWhitespace() {
    // Remembers whether whitespace was skipped, so that textRun can put one space back when it
    // extends an earlier text node.
    m_wsSkipped = false;
    if (!_vnHtmlParse::keepsWhitespace(m_lastKind)) {
      size_t start = m_pos;
      while (!atEnd() && isWs(m_text[m_pos])) ++m_pos;
      m_wsSkipped = m_pos > start;
    }
    return !atEnd();
  }

  bool textRun() {
    const char* closing = m_inScript ? "</script>" : m_inStyle ? "</style>" : nullptr;
    size_t start = m_pos;
    for (;;) {
      size_t next = m_text.find('<', m_pos);
      if (next == std::string::npos) {
        m_pos = m_text.size();
        break;
      }
      m_pos = next;
      // In script or style only the matching closing tag ends the run, so "if (a<b)" stays in one
      // piece.
      if (!closing || startsNoCase(m_text, next, closing)) break;
      ++m_pos;
    }
    if (m_pos > start && m_cur) {
      StringBuffer t;
      t.appendN(m_text.data() + start, static_cast<uint32_t>(m_pos - start));
      TreeNode* last = m_cur->getLastChild();
      if (last && last->tagEquals("text")) {
        // The text continues a node that a dropped tag interrupted. With custom tags dropped,
        // "one<foo> two" joins to "one two"; without this space the words would run together.
        if (m_wsSkipped) t.prepend(" ");
        if (!last->getCdata()) m_set.decodeText(t, m_log);
        last->appendContent(t.getString());
      } else {
        TreeNode* n = TreeNode::createChild(m_cur, "text");
        if (!n) return false;
        if (m_inPre || m_inScript || m_inStyle)
          n->setCdata(true);
        else
          m_set.decodeText(t, m_log);
        n->setContent(t.getString());
      }
    }
    return !atEnd();
  }

 public:
  bool m_dropComments = false;

 private:
  const _vnHtmlParse& m_set;
  LogBase& m_log;
  std::string m_text;
  size_t m_pos = 0;
  TreeNode* m_cur = nullptr;
  // Outermost first. The root has no entry, so the stack is empty while m_cur is the root at the
  // start.
  std::vector<int> m_stack;
  bool m_inPre = false, m_inScript = false, m_inStyle = false;
  bool m_openP = false, m_openOption = false, m_openDd = false, m_openDt = false;
  bool m_pendingFormClose = false;
  int m_lastKind = 0;
  bool m_wsSkipped = false;
};

}  // namespace

TreeNode* _vnHtmlParse::parseHtml(const char* input, int codePage, LogBase& log) {
  LogContextExitor ctx(log, "parseHtml");
  std::string text = input ? input : "";
  if (codePage != 65001 && codePage != 0) {
    EncodingConvert conv;
    DataBuffer utf8;
    LogNull quiet;
    // A failed conversion that still produced bytes is used as far as it got. If it produced none,
    // the input is parsed unconverted. Code page 0 skips the conversion, just as 65001 (UTF-8)
    // does.
    if (conv.EncConvert(codePage, 65001, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<uint32_t>(text.size()), utf8, quiet) ||
        utf8.getSize())
      text.assign(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  }
  std::string cleaned;
  cleaned.reserve(text.size());
  // Drops three control characters that XML 1.0 does not allow. Testing single bytes is enough in
  // UTF-8, where values below 0x80 never occur inside a longer sequence.
  for (char c : text)
    if (c != 0x19 && c != 0x1C && c != 0x1D) cleaned.push_back(c);
  HtmlParseRun run(*this, log);
  run.m_dropComments = m_dropComments;
  return run.run(std::move(cleaned));
}

}  // namespace varnok
