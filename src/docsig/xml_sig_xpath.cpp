/*
 * Works out which elements an XPath transform removes from the signed content, for a small set of
 * expression shapes, and refuses the rest with a reason in why. The text is split into tokens, a
 * recursive-descent parser turns them into paths made of steps, and an evaluator runs those paths
 * over the element tree. Each entry point checks the parsed shape before it runs anything. Results
 * are indices into the tree's nodes, appended to out, and they count only when the call returns
 * true.
 */
#include "docsig/xml_sig_xpath.h"

#include <algorithm>
#include <cstdint>

#include "docsig/xml_sig_tree.h"

namespace varnok {

namespace {

constexpr int kDocument = -1;  // the root node
// Both special items are negative, so "item < 0" tells them from elements. Their order matters
// too: the axis code compares against them to detect the end of a walk.
constexpr int kHere = -2;      // the text node of the XPath element (here())

struct Token {
  enum Kind { kName, kLiteral, kNumber, kSym, kEnd } kind = kEnd;
  std::string text;
};

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// For example, not(ancestor-or-self::ds:Signature) gives the tokens not, (, ancestor-or-self, ::,
// ds:Signature, ) and the end mark. Hyphens belong to names, so an axis is one token, and so is a
// prefixed name.
bool tokenize(std::string_view s, std::vector<Token>& out, std::string& why) {
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token t;
    if (isNameStart(c)) {
      size_t b = i;
      while (i < n && isNameChar(s[i])) ++i;
      // A prefixed name ("p:local" or "p:*"), not an axis ("a::").
      if (i + 1 < n && s[i] == ':' && s[i + 1] != ':') {
        ++i;
        if (s[i] == '*')
          ++i;
        else
          while (i < n && isNameChar(s[i])) ++i;
      }
      t.kind = Token::kName;
      t.text.assign(s.substr(b, i - b));
    } else if (c >= '0' && c <= '9') {
      size_t b = i;
      while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
      t.kind = Token::kNumber;
      t.text.assign(s.substr(b, i - b));
    } else if (c == '"' || c == '\'') {
      size_t e = s.find(c, i + 1);
      if (e == std::string_view::npos) {
        why = "An XPath literal is not closed.";
        return false;
      }
      t.kind = Token::kLiteral;
      t.text.assign(s.substr(i + 1, e - i - 1));
      i = e + 1;
    } else {
      t.kind = Token::kSym;
      // A doubled slash or colon must be taken before the single characters. A lone colon is in
      // neither list and is refused.
      if ((c == '/' || c == ':') && i + 1 < n && s[i + 1] == c) {
        t.text.assign(s.substr(i, 2));
        i += 2;
      } else if (c == '/' || c == '(' || c == ')' || c == '[' || c == ']' || c == '@' || c == '=' ||
                 c == '|' || c == '*' || c == '>') {
        t.text.assign(1, c);
        ++i;
      } else {
        why = "The XPath expression uses an operator this library does not evaluate.";
        return false;
      }
    }
    out.push_back(std::move(t));
  }
  // The end mark guarantees at least one token, which peek relies on when it clamps its index.
  out.push_back(Token{});
  return true;
}

enum class Axis {
  kChild,
  kDescendant,
  kDescendantOrSelf,
  kParent,
  kAncestor,
  kAncestorOrSelf,
  kSelf
};

// The two namespace fields are views borrowed from the tree or the extra declarations, so those
// must outlive the parsed steps.
struct Step {
  Axis axis = Axis::kChild;
  bool anyNode = false;  // node()
  bool anyName = false;  // "*" or "p:*"
  std::string_view ns;
  std::string local;
  uint32_t position = 0;  // [n], 0 when none
  bool hasAttrTest = false;
  std::string_view attrNs;
  std::string attrLocal;
  std::string attrValue;
};

// "//": /descendant-or-self::node()/
Step anyDescendant() {
  Step d;
  d.axis = Axis::kDescendantOrSelf;
  d.anyNode = true;
  return d;
}

// With no steps the path selects its starting item itself: the root node, or the text node for
// here().
struct Path {
  bool fromHere = false;  // here()/... (else from the root node)
  std::vector<Step> steps;
};

// The grammar runs from union_ through path and relative to step, all moving the shared cursor m_i
// forward. A mismatch found by take sets no message, so callers supply a general one when why is
// still empty.
class Parser {
 public:
  Parser(const XmlSigTree& tree, int xpathNode, std::vector<Token> toks, std::string& why,
         const XmlSigXPath::NsDecls* extraNs = nullptr)
      : m_tree(tree), m_ctx(xpathNode), m_t(std::move(toks)), m_why(why), m_extraNs(extraNs) {}

  // Looking past the end yields the end mark again, so lookahead needs no bounds check.
  const Token& peek(size_t k = 0) const { return m_t[std::min(m_i + k, m_t.size() - 1)]; }
  bool sym(const char* s) const { return peek().kind == Token::kSym && peek().text == s; }
  bool name(const char* s) const { return peek().kind == Token::kName && peek().text == s; }
  bool atEnd() const { return peek().kind == Token::kEnd; }
  bool take(const char* s) {
    // Matches symbols and names but not literals, so a quoted 'not' is not mistaken for the word.
    if (!sym(s) && !name(s)) return false;
    ++m_i;
    return true;
  }
  bool fail(const char* msg) {
    // The first message is kept, since it comes from the deepest point and is the most specific.
    if (m_why.empty()) m_why = msg;
    return false;
  }

  // QName -> namespace and local name, resolved at the XPath element. An
  // unprefixed name has no namespace (XPath 1.0 ignores the default).
  bool qname(const std::string& q, std::string_view& ns, std::string& local, bool& any) {
    size_t colon = q.find(':');
    any = false;
    if (colon == std::string::npos) {
      ns = {};
      local = q;
      return true;
    }
    std::string_view prefix = std::string_view(q).substr(0, colon);
    bool found = false;
    // Extra declarations take precedence over those in scope in the tree, and the last one
    // matching the prefix wins.
    if (m_extraNs)
      for (const auto& d : *m_extraNs)
        if (d.first == prefix) {
          ns = d.second;
          found = true;
        }
    if (!found && !m_tree.lookupNs(m_ctx, prefix, ns)) ns = {};
    // A prefix bound to an empty URI is refused like an undeclared one; otherwise the name would
    // match elements without a namespace.
    if (ns.empty()) return fail("An XPath prefix is not declared in scope of the XPath element.");
    local = q.substr(colon + 1);
    any = local == "*";
    return true;
  }

  bool step(Step& st, bool axisGiven, Axis axis) {
    st.axis = axis;
    // A name is an axis only when "::" follows; otherwise it is left for the node test and the
    // axis stays as passed in.
    if (!axisGiven && peek().kind == Token::kName && peek(1).kind == Token::kSym &&
        peek(1).text == "::") {
      const std::string& a = peek().text;
      if (a == "child")
        st.axis = Axis::kChild;
      else if (a == "descendant")
        st.axis = Axis::kDescendant;
      else if (a == "descendant-or-self")
        st.axis = Axis::kDescendantOrSelf;
      else if (a == "parent")
        st.axis = Axis::kParent;
      else if (a == "ancestor")
        st.axis = Axis::kAncestor;
      else if (a == "ancestor-or-self")
        st.axis = Axis::kAncestorOrSelf;
      else if (a == "self")
        st.axis = Axis::kSelf;
      else
        return fail("The XPath expression uses an axis this library does not evaluate.");
      m_i += 2;
    }
    if (take("*")) {
      // This must follow the axis check, since a bare name is also the start of an axis.
      st.anyName = true;
    } else if (name("node") && peek(1).kind == Token::kSym && peek(1).text == "(") {
      m_i += 2;
      if (!take(")")) return fail("Expected \")\" after node(.");
      st.anyNode = true;
    } else if (peek().kind == Token::kName) {
      std::string q = peek().text;
      ++m_i;
      // node( was handled above, so any other name before a parenthesis is a function call.
      if (sym("("))
        return fail("The XPath expression calls a function this library does not evaluate.");
      if (!qname(q, st.ns, st.local, st.anyName)) return false;
    } else {
      return fail("Expected a node test in the XPath expression.");
    }
    while (take("[")) {
      if (peek().kind == Token::kNumber) {
        // One predicate per step at most: Step has no record of predicate order, and a[1][@x="y"]
        // differs from a[@x="y"][1].
        if (st.position != 0 || st.hasAttrTest)
          return fail("The XPath expression has more predicates than are evaluated.");
        st.position = static_cast<uint32_t>(
            std::min<size_t>(std::stoul(peek().text.substr(0, 9)), 1000000000u));
        // Zero in this field means no predicate, so letting [0] through would select every match
        // instead of none.
        if (st.position == 0) return fail("An XPath position predicate of 0 selects nothing.");
        ++m_i;
      } else if (take("@")) {
        if (st.position != 0 || st.hasAttrTest || peek().kind != Token::kName)
          return fail("The XPath expression has a predicate this library does not evaluate.");
        bool any = false;
        std::string q = peek().text;
        ++m_i;
        if (!qname(q, st.attrNs, st.attrLocal, any)) return false;
        // The only attribute form accepted is a named attribute equal to a literal; existence
        // tests such as [@Id] and wildcards are refused.
        if (any || !take("=") || peek().kind != Token::kLiteral)
          return fail("The XPath expression has a predicate this library does not evaluate.");
        st.attrValue = peek().text;
        ++m_i;
        st.hasAttrTest = true;
      } else {
        return fail("The XPath expression has a predicate this library does not evaluate.");
      }
      if (!take("]")) return fail("Expected \"]\" in the XPath expression.");
    }
    return true;
  }

  // Steps after a "/" or "//" (or the first relative step).
  bool relative(Path& p) {
    // "a/b//c" becomes four steps: child a, child b, descendant-or-self node(), child c. A slash
    // must be followed by a step, so a trailing one fails in step.
    for (;;) {
      Step st;
      if (!step(st, false, Axis::kChild)) return false;
      p.steps.push_back(std::move(st));
      if (take("/")) continue;
      if (take("//")) {
        p.steps.push_back(anyDescendant());
        continue;
      }
      return true;
    }
  }

  // An absolute path, a path from here(), or (when allowed) a relative one.
  bool path(Path& p, bool relativeAllowed) {
    // The parenthesis is checked because an element may itself be named "here".
    if (name("here") && peek(1).kind == Token::kSym && peek(1).text == "(") {
      m_i += 2;
      if (!take(")")) return fail("Expected \")\" after here(.");
      p.fromHere = true;
      if (take("/")) return relative(p);
      if (take("//")) {
        p.steps.push_back(anyDescendant());
        return relative(p);
      }
      return true;
    }
    if (take("/")) {
      // A single slash is a whole path: no steps, so it selects the root node.
      if (atEnd() || sym("|") || sym(")")) return true;
      return relative(p);
    }
    if (take("//")) {
      p.steps.push_back(anyDescendant());
      return relative(p);
    }
    if (!relativeAllowed)
      return fail("The XPath expression is not a location path from the root or from here().");
    return relative(p);
  }

  bool union_(std::vector<Path>& out, bool relativeAllowed) {
    do {
      Path p;
      if (!path(p, relativeAllowed)) return false;
      out.push_back(std::move(p));
    } while (take("|"));
    return true;
  }

  size_t pos() const { return m_i; }
  void seek(size_t i) { m_i = i; }

 private:
  const XmlSigTree& m_tree;
  int m_ctx;
  std::vector<Token> m_t;
  size_t m_i = 0;
  std::string& m_why;
  const XmlSigXPath::NsDecls* m_extraNs;
};

class Evaluator {
 public:
  Evaluator(const XmlSigTree& tree, int xpathNode) : m_tree(tree), m_here(xpathNode) {}

  bool matches(int item, const Step& st) const {
    // node() accepts the root and the text item as well, which lets "//" start from the root node.
    if (st.anyNode) return attrMatches(item, st);
    if (item < 0) return false;  // the root node and text match node() only
    const XmlSigNode& n = m_tree.nodes[static_cast<size_t>(item)];
    if (n.ns != st.ns) return false;
    if (!st.anyName && n.local != st.local) return false;
    return attrMatches(item, st);
  }

  bool attrMatches(int item, const Step& st) const {
    if (!st.hasAttrTest) return true;
    if (item < 0) return false;
    const XmlSigNode& n = m_tree.nodes[static_cast<size_t>(item)];
    for (const auto& a : n.attrs) {
      std::string_view q = a.first;
      size_t colon = q.find(':');
      std::string_view local = colon == std::string_view::npos ? q : q.substr(colon + 1);
      // Stays empty for an unprefixed attribute, even where a default namespace is in scope.
      std::string_view ns;
      // An unprefixed attribute has no namespace.
      if (colon != std::string_view::npos && !m_tree.lookupNs(item, q.substr(0, colon), ns))
        continue;
      if (ns != st.attrNs || local != st.attrLocal) continue;
      // A temporary node borrows textContent to decode the raw value, so a&amp;b in the document
      // equals the literal 'a&b'.
      XmlSigNode tmp;
      tmp.text.push_back(a.second);
      if (tmp.textContent() == st.attrValue) return true;
    }
    return false;
  }

  int parentOf(int item) const {
    if (item == kHere) return m_here;
    // Gives -101, below both special items, so the comparisons in axis reject it and walks upward
    // end.
    if (item < 0) return kDocument - 100;  // the root has no parent
    int p = m_tree.nodes[static_cast<size_t>(item)].parent;
    return p < 0 ? kDocument : p;
  }

  void descendants(int item, std::vector<int>& out) const {
    if (item == kHere) return;
    if (item == kDocument) {
      for (size_t i = 0; i < m_tree.nodes.size(); ++i) out.push_back(static_cast<int>(i));
      return;
    }
    // Elements are stored in document order: the subtree is the run of
    // nodes after it that starts before its end.
    const XmlSigNode& n = m_tree.nodes[static_cast<size_t>(item)];
    // In <a><b><c/></b><d/></a>, b ends at offset 14. c starts at 6 and is taken; d starts at 14
    // and ends the run.
    for (size_t i = static_cast<size_t>(item) + 1;
         i < m_tree.nodes.size() && m_tree.nodes[i].start < n.end; ++i)
      out.push_back(static_cast<int>(i));
  }

  // The axis from one item, in proximity order.
  void axis(int item, Axis a, std::vector<int>& out) const {
    switch (a) {
      case Axis::kSelf:
        out.push_back(item);
        break;
      case Axis::kChild:
        if (item == kDocument) {
          if (!m_tree.nodes.empty()) out.push_back(0);
        } else if (item >= 0) {
          for (int c : m_tree.nodes[static_cast<size_t>(item)].children) out.push_back(c);
        }
        break;
      case Axis::kDescendantOrSelf:
        out.push_back(item);
        [[fallthrough]];
      case Axis::kDescendant:
        descendants(item, out);
        break;
      case Axis::kParent: {
        int p = parentOf(item);
        // Lets through elements and the root node, but not the value that stands for no parent.
        if (p >= kHere) out.push_back(p);
        break;
      }
      case Axis::kAncestorOrSelf:
        out.push_back(item);
        [[fallthrough]];
      case Axis::kAncestor:
        // Pushes the nearest ancestor first, which is what makes ancestor::Q[1] mean the closest
        // one. The root node comes last.
        for (int p = parentOf(item); p >= kDocument; p = parentOf(p)) {
          out.push_back(p);
          if (p == kDocument) break;
        }
        break;
    }
  }

  std::vector<int> run(const Path& p) const {
    std::vector<int> ctx{p.fromHere ? kHere : kDocument};
    for (const Step& st : p.steps) {
      std::vector<int> next;
      for (int item : ctx) {
        std::vector<int> ax;
        axis(item, st.axis, ax);
        // Positions are counted afresh for each context item, so //b[1] selects the first b child
        // of every parent, not one b in the whole document.
        uint32_t count = 0;
        for (int x : ax) {
          if (!matches(x, st)) continue;
          ++count;
          if (st.position == 0 || count == st.position) next.push_back(x);
          // count is at least 1 here, so a step without a position (0) never stops early.
          if (count == st.position) break;
        }
      }
      // Different context items can reach the same node. Sorting by index restores document order
      // and puts duplicates side by side for unique.
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      ctx = std::move(next);
    }
    return ctx;
  }

 private:
  const XmlSigTree& m_tree;
  int m_here;
};

bool elementsOnly(const std::vector<int>& in, std::vector<int>& out, std::string& why) {
  for (int x : in) {
    // Results are used as indices into nodes, so the root node and the here() text item have to be
    // refused.
    if (x < 0) {
      why = "The XPath expression selects nodes other than elements.";
      return false;
    }
    out.push_back(x);
  }
  return true;
}

bool sameName(const Step& a, const Step& b) {
  // Positions are not compared, because the count() form needs them to differ; its caller checks
  // them separately.
  return a.ns == b.ns && a.local == b.local && a.anyName == b.anyName && !a.anyNode && !b.anyNode &&
         !a.hasAttrTest && !b.hasAttrTest;
}

}  // namespace

bool XmlSigXPath::excludedByXPath(const XmlSigTree& tree, int xpathNode, std::string_view expr,
                                  std::vector<int>& out, std::string& why, const NsDecls* extraNs) {
  std::vector<Token> toks;
  if (!tokenize(expr, toks, why)) return false;
  Parser ps(tree, xpathNode, std::move(toks), why, extraNs);
  Evaluator ev(tree, xpathNode);
  if (ps.take("not")) {
    // not(ancestor-or-self::T[...] | ...): a node stays unless it or an
    // ancestor matches one of the steps, so the matching elements' subtrees
    // are left out.
    std::vector<Path> paths;
    if (!ps.take("(") || !ps.union_(paths, true) || !ps.take(")") || !ps.atEnd()) {
      if (why.empty()) why = "The XPath expression is not a form this library evaluates.";
      return false;
    }
    for (const Path& p : paths) {
      // Only a bare ancestor-or-self step is equivalent to removing whole subtrees. Another axis
      // or a position would need the test evaluated for each node.
      if (p.fromHere || p.steps.size() != 1 || p.steps[0].axis != Axis::kAncestorOrSelf ||
          p.steps[0].position != 0) {
        why = "The XPath expression is not a form this library evaluates.";
        return false;
      }
      Path all;
      Step st = p.steps[0];
      // ancestor-or-self::ds:Signature is run as /descendant::ds:Signature, which finds the tops
      // of the subtrees to remove. An element matched by two alternatives is appended twice.
      st.axis = Axis::kDescendant;
      all.steps.push_back(st);
      std::vector<int> got = ev.run(all);
      out.insert(out.end(), got.begin(), got.end());
    }
    return true;
  }
  if (ps.take("count")) {
    // count(ancestor-or-self::Q | here()/ancestor::Q[1]) > count(ancestor-or-self::Q):
    // true outside the nearest Q around the XPath element.
    std::vector<Path> left, right;
    // The left union adds the nearest enclosing Q to a node's own Q ancestors. Outside that Q,
    // with no other Q above, the counts are 1 > 0 and the node stays; inside it they are 1 > 1 and
    // the node goes.
    bool ok = ps.take("(") && ps.union_(left, true) && ps.take(")") && ps.take(">") &&
              ps.take("count") && ps.take("(") && ps.union_(right, true) && ps.take(")") &&
              ps.atEnd();
    ok = ok && left.size() == 2 && right.size() == 1;
    if (ok) {
      const Path& self = left[0];
      const Path& here = left[1];
      // All three paths must test the same plain name and appear in exactly this order, or the
      // comparison would not mean "outside the nearest Q".
      ok = !self.fromHere && self.steps.size() == 1 &&
           self.steps[0].axis == Axis::kAncestorOrSelf && self.steps[0].position == 0 &&
           here.fromHere && here.steps.size() == 1 && here.steps[0].axis == Axis::kAncestor &&
           here.steps[0].position == 1 && sameName(self.steps[0], here.steps[0]) &&
           !right[0].fromHere && right[0].steps.size() == 1 &&
           right[0].steps[0].axis == Axis::kAncestorOrSelf && right[0].steps[0].position == 0 &&
           sameName(self.steps[0], right[0].steps[0]);
      // The walk from here() begins with the XPath element itself. When no Q encloses it, the
      // result is empty and the call still succeeds, removing nothing.
      if (ok) return elementsOnly(ev.run(here), out, why);
    }
    if (why.empty()) why = "The XPath expression is not a form this library evaluates.";
    return false;
  }
  if (why.empty()) why = "The XPath expression is not a form this library evaluates.";
  return false;
}

bool XmlSigXPath::excludedByFilter2(const XmlSigTree& tree, int xpathNode, std::string_view filter,
                                    std::string_view expr, std::vector<int>& out,
                                    std::string& why) {
  if (filter != "subtract") {
    why = "Only the subtract filter of XPath Filter 2.0 is evaluated.";
    return false;
  }
  std::vector<Token> toks;
  if (!tokenize(expr, toks, why)) return false;
  Parser ps(tree, xpathNode, std::move(toks), why);
  std::vector<Path> paths;
  // Relative paths are refused, and leftover tokens fail too, so an expression is never evaluated
  // just in part.
  if (!ps.union_(paths, false) || !ps.atEnd()) {
    if (why.empty()) why = "The XPath expression is not a form this library evaluates.";
    return false;
  }
  Evaluator ev(tree, xpathNode);
  // Each path is checked and appended in turn, so when a later one fails, out may already hold
  // elements from earlier ones.
  for (const Path& p : paths)
    if (!elementsOnly(ev.run(p), out, why)) return false;
  return true;
}

}  // namespace varnok
