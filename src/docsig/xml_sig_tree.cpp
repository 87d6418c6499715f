/*
 * Scans XML text once from left to right and records each element in a flat vector, linked by
 * parent and child indices. Names, attribute values and text runs are views into the scanned text,
 * so that text must outlive the tree. While scanning, one stack holds the open elements and
 * another the namespace declarations in scope, and both shrink together at an end tag. Values stay
 * raw until a reader decodes them, and the query methods work on the finished vector, where an
 * element always comes before its descendants.
 */
#include "docsig/xml_sig_tree.h"

#include "core/log_base.h"
#include "docsig/xml_canon.h"
#include "docsig/xml_dtd.h"

namespace varnok {

const char* const kXmlDsigNs = "http://www.w3.org/2000/09/xmldsig#";

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
// Counts open elements: a start tag is refused when 4096 are already open.
constexpr size_t kMaxDepth = 4096;

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Character references and the predefined entities decoded; other entity
// references are left as written.
void decodeRefs(std::string_view s, std::string& out) {
  // Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    // Without a closing semicolon nothing further can be a reference, so the rest is copied
    // unchanged.
    if (semi == npos) {
      out.append(s.data() + i, s.size() - i);
      return;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    uint32_t cp;
    // A character reference that either helper rejects falls through the name tests and is copied
    // as written by the last branch.
    if (!name.empty() && name[0] == '#' && xmlDecodeCharRef(name.substr(1), cp) &&
        xmlAppendChar(cp, out)) {
    } else if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else {
      out.append(s.data() + i, semi + 1 - i);
    }
    i = semi;
  }
}

}  // namespace

std::string_view XmlSigNode::attr(std::string_view name) const {
  for (auto& a : attrs)
    if (a.first == name) return a.second;
  // An absent attribute and an empty one look the same here; hasAttr tells them apart.
  return {};
}

bool XmlSigNode::hasAttr(std::string_view name) const {
  for (auto& a : attrs)
    if (a.first == name) return true;
  return false;
}

std::string XmlSigNode::textContent() const {
  std::string out;
  // Runs are split by child elements and comments, so "ab<!--x-->cd" is stored as two runs and
  // joined to "abcd". Text inside child elements is not included.
  for (auto run : text) decodeRefs(run, out);
  return out;
}

std::vector<int> XmlSigTree::childrenNamed(int node, std::string_view ns,
                                           std::string_view local) const {
  std::vector<int> out;
  for (int c : nodes[static_cast<size_t>(node)].children)
    if (nodes[static_cast<size_t>(c)].is(ns, local)) out.push_back(c);
  return out;
}

int XmlSigTree::firstChild(int node, std::string_view ns, std::string_view local) const {
  for (int c : nodes[static_cast<size_t>(node)].children)
    if (nodes[static_cast<size_t>(c)].is(ns, local)) return c;
  return -1;
}

int XmlSigTree::byId(const std::string& id) const {
  auto it = ids.find(id);
  // Both failure results are negative, so a caller must test the sign before using the result as
  // an index into nodes.
  return it == ids.end() ? -1 : it->second;
}

bool XmlSigTree::isAncestor(int ancestor, int node) const {
  // Starts at the parent, so a node is not its own ancestor.
  for (int p = nodes[static_cast<size_t>(node)].parent; p >= 0;
       p = nodes[static_cast<size_t>(p)].parent)
    if (p == ancestor) return true;
  return false;
}

bool XmlSigTree::lookupNs(int node, std::string_view prefix, std::string_view& uri) const {
  if (prefix == "xml") {
    uri = kXmlNs;
    return true;
  }
  // The nearest declaration wins. An xmlns="" also matches the empty prefix and ends the walk with
  // an empty URI, which hides a default namespace declared further out.
  for (int i = node; i >= 0; i = nodes[static_cast<size_t>(i)].parent)
    for (const auto& d : nodes[static_cast<size_t>(i)].nsDecls)
      if (d.first == prefix) {
        uri = d.second;
        return true;
      }
  uri = {};
  return prefix.empty();
}

bool XmlSigTree::parse(std::string_view t, LogBase& log) {
  LogContextExitor ctx(log, "parseSignatureTree");
  // Nodes are filled in as the scan goes, so after a false return the vector may hold a partial
  // tree; use it only after true.
  nodes.clear();
  ids.clear();
  struct Decl {
    std::string_view prefix;
    std::string_view uri;
  };
  std::vector<Decl> decls;
  std::vector<std::pair<int, size_t>> open;  // node, decls size before it
  size_t n = t.size();
  size_t p = 0;
  bool rootDone = false;
  auto fail = [&](const char* msg) {
    log.logError(msg);
    return false;
  };
  auto resolve = [&](std::string_view prefix, std::string_view& uri) {
    if (prefix == "xml") {
      uri = kXmlNs;
      return true;
    }
    // Searches from the newest entry back, so an inner declaration of a prefix hides an outer one.
    for (size_t i = decls.size(); i-- > 0;) {
      if (decls[i].prefix == prefix) {
        uri = decls[i].uri;
        return true;
      }
    }
    uri = {};
    return prefix.empty();
  };
  while (p < n) {
    size_t lt = t.find('<', p);
    if (lt == npos) break;
    // Text outside the document element has no owner and is not kept.
    if (!open.empty() && lt > p)
      nodes[static_cast<size_t>(open.back().first)].text.push_back(t.substr(p, lt - p));
    if (t.compare(lt, 4, "<!--") == 0) {
      // The search starts after the opening four characters, so their dashes cannot also serve as
      // the end: "<!-->" is not a complete comment.
      size_t e = t.find("-->", lt + 4);
      if (e == npos) return fail("Unterminated XML comment.");
      p = e + 3;
    } else if (t.compare(lt, 9, "<![CDATA[") == 0) {
      size_t e = t.find("]]>", lt + 9);
      if (e == npos) return fail("Unterminated CDATA section.");
      p = e + 3;
    } else if (t.compare(lt, 9, "<!DOCTYPE") == 0) {
      _vnXmlDtd dtd;
      // Only the end position is used here, to step over the declaration. loadDtd has logged its
      // own failure, so no message is added.
      p = dtd.loadDtd(t, lt, log);
      if (p == npos) return false;
    } else if (t.compare(lt, 2, "<?") == 0) {
      size_t e = t.find("?>", lt + 2);
      if (e == npos) return fail("Unclosed processing instruction.");
      p = e + 2;
    } else if (t.compare(lt, 2, "</") == 0) {
      size_t gt = t.find('>', lt);
      if (gt == npos || open.empty()) return fail("Unexpected end tag.");
      std::string_view name = t.substr(lt + 2, gt - lt - 2);
      while (!name.empty() && isWs(name.back())) name.remove_suffix(1);
      XmlSigNode& node = nodes[static_cast<size_t>(open.back().first)];
      // Compares the names as written, prefix included; two prefixes bound to the same URI do not
      // match each other.
      if (name != node.qname) return fail("End tag does not match its start tag.");
      node.end = gt + 1;
      // Takes the closing element's own declarations out of scope by cutting back to the size
      // saved at its start tag.
      decls.resize(open.back().second);
      open.pop_back();
      if (open.empty()) rootDone = true;
      p = gt + 1;
    } else if (t.compare(lt, 2, "<!") == 0) {
      // Comments, CDATA and DOCTYPE share this prefix, so this test has to come after theirs.
      return fail("Expected an XML comment.");
    } else {
      if (rootDone) return fail("More than one document element.");
      if (open.size() >= kMaxDepth) return fail("Elements nest too deeply.");
      XmlSigNode node;
      node.start = lt;
      node.parent = open.empty() ? -1 : open.back().first;
      size_t q = lt + 1;
      while (q < n && !isWs(t[q]) && t[q] != '>' && t[q] != '/') ++q;
      node.qname = t.substr(lt + 1, q - lt - 1);
      if (node.qname.empty()) return fail("Element node's qname is empty.");
      size_t declsBefore = decls.size();
      bool empty = false, closed = false;
      while (q < n) {
        while (q < n && isWs(t[q])) ++q;
        if (q >= n) break;
        if (t[q] == '>') {
          ++q;
          closed = true;
          break;
        }
        if (t[q] == '/' && q + 1 < n && t[q + 1] == '>') {
          q += 2;
          closed = empty = true;
          break;
        }
        size_t ns = q;
        while (q < n && t[q] != '=' && !isWs(t[q]) && t[q] != '>') ++q;
        std::string_view name = t.substr(ns, q - ns);
        while (q < n && isWs(t[q])) ++q;
        if (q >= n || t[q] != '=' || name.empty())
          return fail("Attribute or namespace node has no value.");
        ++q;
        while (q < n && isWs(t[q])) ++q;
        if (q >= n || (t[q] != '"' && t[q] != '\''))
          return fail("Attribute or namespace value missing quotes.");
        // Looks for the same quote character that opened the value, so the other quote and ">" may
        // appear inside it.
        size_t close = t.find(t[q], q + 1);
        if (close == npos) return fail("Unterminated attribute or namespace value.");
        std::string_view value = t.substr(q + 1, close - q - 1);
        q = close + 1;
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
          std::string_view uri = value;
          if (value.find('&') != npos) {
            // A decoded URI no longer exists in the text, so it needs storage of its own. A deque
            // keeps existing strings in place as it grows, so views taken earlier stay valid.
            m_nsStore.emplace_back();
            decodeRefs(value, m_nsStore.back());
            uri = m_nsStore.back();
          }
          // "xmlns" has five characters and gives the empty prefix; "xmlns:ds" gives "ds".
          decls.push_back({name.size() > 6 ? name.substr(6) : std::string_view(), uri});
          node.nsDecls.emplace_back(decls.back().prefix, uri);
        } else {
          node.attrs.emplace_back(name, value);
        }
      }
      if (!closed) return fail("Unterminated start tag.");
      size_t colon = node.qname.find(':');
      node.local = colon == npos ? node.qname : node.qname.substr(colon + 1);
      // Resolved only after all attributes are read, because an element may use a prefix that its
      // own start tag declares.
      if (!resolve(colon == npos ? std::string_view() : node.qname.substr(0, colon), node.ns))
        return fail("Namespace prefix is not declared.");
      // The slot that the push_back below will fill; the ids and the parent's child list are given
      // it in advance.
      int index = static_cast<int>(nodes.size());
      for (auto& a : node.attrs) {
        if (!xmlIsIdAttrName(a.first)) continue;
        std::string id;
        decodeRefs(a.second, id);
        // A second element with the same value turns the entry into -2, and it stays so for later
        // ones. One element repeating the value in two id attributes keeps its index.
        auto it = ids.find(id);
        if (it == ids.end())
          ids.emplace(std::move(id), index);
        else if (it->second != index)
          it->second = -2;
      }
      if (node.parent >= 0) nodes[static_cast<size_t>(node.parent)].children.push_back(index);
      nodes.push_back(std::move(node));
      // An empty-element tag gets no end tag, so its end offset and scope are settled here and it
      // never enters the open stack.
      if (empty) {
        nodes.back().end = q;
        nodes.back().emptyTag = true;
        decls.resize(declsBefore);
        if (open.empty()) rootDone = true;
      } else {
        open.emplace_back(index, declsBefore);
      }
      p = q;
    }
  }
  // The loop also stops when no "<" is left, so elements still open show up only here.
  if (!open.empty()) return fail("The document element is not closed.");
  if (nodes.empty()) return fail("No document element.");
  return true;
}

}  // namespace varnok
