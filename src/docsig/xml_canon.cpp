/*
 * Writes the canonical form of an XML text, or of one element in it, in a pass over the bytes
 * without building a tree. xmlCanonicalize chooses whole-document or subset mode and starts a
 * Walk, which checks the syntax as it goes and appends output only while emit() holds. The Walk's
 * stacks of open elements and namespaces grow with start tags and are cut back in endElement.
 * Repeated subset calls on one text can use an index, made by a Walk that writes nothing, so that
 * only the ancestors' start tags and the chosen subtree are read.
 */
#include "docsig/xml_canon.h"

#include <algorithm>
#include <cstring>

#include "core/log_base.h"
#include "http/http_url.h"

namespace varnok {

// These are the W3C algorithm identifiers, so every character counts: the plain exclusive one ends
// in "#" and the plain inclusive ones do not. The WithComments forms name the variants that keep
// comments.
const char* const kC14N10 = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char* const kC14N10Comments = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
const char* const kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char* const kExcC14NComments = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
// The Uri suffix keeps these strings apart from the mode value kC14N11 that canonMode is compared
// with.
const char* const kC14N11Uri = "http://www.w3.org/2006/12/xml-c14n11";
const char* const kC14N11CommentsUri = "http://www.w3.org/2006/12/xml-c14n11#WithComments";

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
// With eight entities open at once, a ninth nested reference is refused.
constexpr int kMaxEntityDepth = 8;
// 1 << 20 is 1048576 bytes of replacement text, summed over a whole walk. An entity of 1024 bytes
// can be referenced 1024 times; the next reference fails.
constexpr size_t kMaxEntityBytes = 1u << 20;

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Folds ASCII letters only, so the result does not depend on the locale: "ID" equals "id", and
// other bytes must match exactly.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view prefixOf(std::string_view qname) {
  size_t c = qname.find(':');
  return c == npos ? std::string_view() : qname.substr(0, c);
}

// Only the first colon splits: a:b:c gives b:c.
std::string_view localOf(std::string_view qname) {
  size_t c = qname.find(':');
  return c == npos ? qname : qname.substr(c + 1);
}

// Line ends as an XML processor reports them: CR LF and a lone CR become LF.
void appendLines(std::string_view s, std::string& out) {
  // "a\r\nb\rc" comes out as "a\nb\nc": the LF behind a CR is skipped, so the pair counts once.
  size_t i = 0;
  while (i < s.size()) {
    size_t cr = s.find('\r', i);
    if (cr == npos) {
      out.append(s.data() + i, s.size() - i);
      return;
    }
    out.append(s.data() + i, cr - i);
    out += '\n';
    i = cr + 1;
    if (i < s.size() && s[i] == '\n') ++i;
  }
}

// run marks the first byte not yet written, so unchanged stretches are copied whole. Tab, LF and
// CR get here through character references, since attrValue turns literal ones into spaces;
// written as references, they survive the next parse.
void escapeAttr(std::string_view v, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char* rep;
    switch (v[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\t':
        rep = "&#x9;";
        break;
      case '\n':
        rep = "&#xA;";
        break;
      case '\r':
        rep = "&#xD;";
        break;
      default:
        // This continues the for loop, so an ordinary byte skips the copy below and run stays
        // where it is.
        continue;
    }
    out.append(v.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(v.data() + run, v.size() - run);
}

// Takes decoded character references, which may yield markup characters: &#38; decodes to "&" and
// is written as &amp;. A CR is kept as &#xD; because a literal one would be read back as a line
// end.
void escapeTextChar(std::string_view chars, std::string& out) {
  for (char c : chars) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        out += c;
    }
  }
}

struct RawAttr {
  std::string_view name;
  std::string_view raw;
};

// name points into the text or, for a defaulted attribute, into the DTD. nsUri points into decls
// or at kXmlNs and stays empty for an unprefixed attribute, so it holds only while decls is
// unchanged.
struct Attr {
  std::string_view name;
  std::string value;
  std::string_view nsUri;  // the sort key
};

// Serves two stacks: decls holds what the source declares, rendered what the output already shows.
struct NsDecl {
  std::string_view prefix;
  std::string uri;
};

// One open element, with the heights of three stacks taken before its own tag added to them.
// Cutting the stacks back to these heights ends the element's scope.
struct Frame {
  std::string_view qname;
  size_t nsBegin;
  size_t renderedBegin;
  size_t xmlAttrBegin;
};

}  // namespace

// The prefix is ignored, so Id, ID and xml:id all count, whereas AssertionID must match in case.
bool xmlIsIdAttrName(std::string_view name) {
  std::string_view local = localOf(name);
  return ieq(local, "id") || local == "AssertionID";
}

struct XmlCanon::Walk {
  XmlCanon& c;
  const _vnXmlDtd* dtd;  // the canonicaliser's own, or a prepared index's
  std::string_view t;
  std::string& out;
  LogBase& log;
  bool exclusive;
  std::string_view fragmentId;
  // Counts bytes from the start of the text, a byte order mark included, as do apexOffset and
  // excludeOffsets.
  size_t startOffset;
  bool subsetMode;
  bool emitting = false;
  bool subsetDone = false;
  // Number of elements open above the selected one; the subset ends when the stack falls back to
  // it.
  size_t subsetDepth = 0;
  // Stack height with the excluded element on it, or zero when nothing is excluded. If the third
  // open element is excluded this is 3, and output resumes once its end brings the stack to 2.
  size_t excludeDepth = 0;
  int idMatches = 0;
  size_t entityBytes = 0;
  // Entities being expanded, outermost first. The callers of enterEntity push and pop, so an
  // entity is listed only while its text is read.
  std::vector<const _vnXmlDtd::Entity*> chain;
  std::vector<Frame> frames;
  std::vector<NsDecl> decls;
  // Filled in exclusive mode only; inclusive mode compares with the parent's declarations instead.
  std::vector<NsDecl> rendered;
  std::vector<Attr> xmlAttrs;  // xml:* attributes of open elements above a pending subset
  Attr fixedBase;              // C14N 1.1: the apex's xml:base joined with its ancestors'
  // Per-tag scratch, reused.
  std::vector<RawAttr> raw;
  std::vector<Attr> attrs;
  std::vector<std::pair<std::string_view, std::string_view>> nsOut;
  std::vector<const Attr*> attrOut;
  std::string scratch;
  // Building an index: the element of each open frame.
  XmlCanonIndex* building = nullptr;
  std::vector<int> openElements;
  // A subset walked from its own start tag ends with the subset.
  bool stopWhenDone = false;

  // startOffset and subsetMode get no value here and must be set before the walk starts. The
  // pointer to the DTD is taken now, but run() may fill those declarations later.
  Walk(XmlCanon& canon, std::string_view text, std::string& o, LogBase& l)
      : c(canon),
        dtd(&canon.dtd),
        t(text),
        out(o),
        log(l),
        exclusive(canon.canonMode == kExclC14N) {}

  bool fail(const char* msg) {
    log.logError(msg);
    return false;
  }

  // Parts for which this is false are still parsed and checked, just not written.
  bool emit() const { return emitting && excludeDepth == 0; }

  // ---- references ----
  const _vnXmlDtd::Entity* enterEntity(std::string_view name) {
    const _vnXmlDtd::Entity* e = dtd->findEntity(name);
    if (!e) {
      log.logError("No entity definition found");
      log.logData("entityName", std::string(name).c_str());
      return nullptr;
    }
    if (e->external) {
      log.logError("External entities are never fetched.");
      log.logData("entityName", std::string(name).c_str());
      return nullptr;
    }
    // An entity already on the chain would expand without end: if a refers to b and b to a, the
    // second visit to a stops here.
    if (std::find(chain.begin(), chain.end(), e) != chain.end()) {
      log.logError("Recursive entity reference.");
      log.logData("entityName", std::string(name).c_str());
      return nullptr;
    }
    if (static_cast<int>(chain.size()) >= kMaxEntityDepth) {
      log.logError("Entity references nest too deeply.");
      return nullptr;
    }
    // Added on each reference, so many small or nested expansions still reach the limit.
    entityBytes += e->text.size();
    if (entityBytes > kMaxEntityBytes) {
      log.logError("Entity expansion exceeds its limit.");
      return nullptr;
    }
    // Replacement text is read as character data or as part of an attribute value, never as tags,
    // so markup in it has to be refused.
    if (e->text.find('<') != std::string::npos) {
      log.logError("An entity holding markup is not supported.");
      log.logData("entityName", std::string(name).c_str());
      return nullptr;
    }
    return e;
  }

  // One reference from "&" at s[i]; sets i past its ";".
  bool textRef(std::string_view s, size_t& i, bool write) {
    size_t semi = s.find(';', i);
    if (semi == npos) return fail("Non-terminated entity.");
    std::string_view name = s.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (!name.empty() && name[0] == '#') {
      uint32_t cp;
      scratch.clear();
      if (!xmlDecodeCharRef(name.substr(1), cp) || !xmlAppendChar(cp, scratch))
        return fail("Invalid character reference.");
      if (write) escapeTextChar(scratch, out);
      return true;
    }
    // These three stay references, as the bare characters would be escaped to the same form. They
    // are tested before the DTD is asked, so a declaration of amp there has no effect.
    if (name == "amp" || name == "lt" || name == "gt") {
      if (write) {
        out += '&';
        out.append(name.data(), name.size());
        out += ';';
      }
      return true;
    }
    // Canonical text leaves quotes bare, so both references become the plain character.
    if (name == "quot" || name == "apos") {
      if (write) out += name == "quot" ? '"' : '\'';
      return true;
    }
    const _vnXmlDtd::Entity* e = enterEntity(name);
    if (!e) return false;
    chain.push_back(e);
    // The replacement text may hold further references, so text() and textRef() call each other;
    // the chain limits how deep.
    bool ok = text(e->text, true, write);
    chain.pop_back();
    return ok;
  }

  // Character data; `fromEntity`: replacement text, whose CRs come from
  // character references and are kept as "&#xD;".
  bool text(std::string_view s, bool fromEntity, bool write) {
    // run is the first byte not yet written and i the byte being looked at. With write false the
    // path is the same, so a bad reference fails the call outside the subset too.
    size_t run = 0, i = 0;
    while (i < s.size()) {
      char ch = s[i];
      if (ch != '&' && ch != '>' && ch != '\r') {
        ++i;
        continue;
      }
      if (write) out.append(s.data() + run, i - run);
      if (ch == '&') {
        if (!textRef(s, i, write)) return fail("Error emitting text node.");
      } else if (ch == '>') {
        if (write) out += "&gt;";
        ++i;
      } else {
        ++i;
        if (fromEntity) {
          if (write) out += "&#xD;";
        } else {
          if (write) out += '\n';
          if (i < s.size() && s[i] == '\n') ++i;
        }
      }
      run = i;
    }
    if (write) out.append(s.data() + run, s.size() - run);
    return true;
  }

  // An attribute value as an XML processor normalises it: references
  // replaced, literal white space (a CR LF pair counting once) as a space.
  bool attrValue(std::string_view s, bool fromEntity, std::string& v) {
    // Appends to v without clearing it, so an entity's text lands in the middle of the value. A
    // literal newline becomes a space, while &#10; stays a newline, which escapeAttr later writes
    // as &#xA;.
    for (size_t i = 0; i < s.size(); ++i) {
      char ch = s[i];
      if (ch == '<') return fail("A \"<\" inside an attribute value.");
      if (ch == '\t' || ch == '\n') {
        v += ' ';
      } else if (ch == '\r') {
        v += ' ';
        if (!fromEntity && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      } else if (ch != '&') {
        v += ch;
      } else {
        size_t semi = s.find(';', i);
        if (semi == npos) return fail("Non-terminated entity.");
        std::string_view name = s.substr(i + 1, semi - i - 1);
        // Stops on the semicolon; the loop's own increment steps past it.
        i = semi;
        if (!name.empty() && name[0] == '#') {
          uint32_t cp;
          if (!xmlDecodeCharRef(name.substr(1), cp) || !xmlAppendChar(cp, v))
            return fail("Invalid character reference.");
        } else if (name == "amp") {
          v += '&';
        } else if (name == "lt") {
          v += '<';
        } else if (name == "gt") {
          v += '>';
        } else if (name == "quot") {
          v += '"';
        } else if (name == "apos") {
          v += '\'';
        } else {
          const _vnXmlDtd::Entity* e = enterEntity(name);
          if (!e) return false;
          chain.push_back(e);
          bool ok = attrValue(e->text, true, v);
          chain.pop_back();
          if (!ok) return false;
        }
      }
    }
    return true;
  }

  // ---- namespaces ----
  // The in-scope declaration of a prefix among decls[0, limit); null when
  // none.
  const NsDecl* lookup(std::string_view prefix, size_t limit) const {
    // Searches from the newest entry down, so the innermost declaration wins. Passing a frame's
    // nsBegin as the limit leaves out that element's own declarations and gives its parent's view.
    for (size_t i = limit; i-- > 0;)
      if (decls[i].prefix == prefix) return &decls[i];
    return nullptr;
  }
  const NsDecl* lookupRendered(std::string_view prefix) const {
    for (size_t i = rendered.size(); i-- > 0;)
      if (rendered[i].prefix == prefix) return &rendered[i];
    return nullptr;
  }

  // Without a default declaration the empty prefix means no namespace, whereas an undeclared named
  // prefix is an error. The returned view points into decls, so it must not be held across a
  // change to that stack.
  bool resolvePrefix(std::string_view prefix, std::string_view& uri) {
    if (prefix.empty()) {
      const NsDecl* d = lookup(prefix, decls.size());
      uri = d ? std::string_view(d->uri) : std::string_view();
      return true;
    }
    if (prefix == "xml") {
      uri = kXmlNs;
      return true;
    }
    const NsDecl* d = lookup(prefix, decls.size());
    if (!d) {
      log.logError("Namespace prefix is not declared.");
      log.logData("prefix", std::string(prefix).c_str());
      return false;
    }
    uri = d->uri;
    return true;
  }

  void addNs(std::string_view prefix, std::string_view uri) {
    for (auto& n : nsOut)
      if (n.first == prefix) return;
    nsOut.emplace_back(prefix, uri);
  }

  // Exclusive rule for one prefix: rendered when its in-scope value differs
  // from what the output ancestors already render.
  void exclusiveNs(std::string_view prefix, bool mustExist) {
    for (auto& n : nsOut)
      if (n.first == prefix) return;
    const NsDecl* d = lookup(prefix, decls.size());
    if (!d && !prefix.empty()) {
      (void)mustExist;
      return;
    }
    std::string_view uri = d ? std::string_view(d->uri) : std::string_view();
    const NsDecl* r = lookupRendered(prefix);
    // No default namespace counts as an empty one, so an empty xmlns is written only to cancel a
    // default that the output already shows.
    if (r ? r->uri == uri : (prefix.empty() && uri.empty())) return;
    nsOut.emplace_back(prefix, uri);
  }

  // Three rules fill nsOut. Exclusive mode takes the prefixes the tag uses plus the listed ones;
  // the top of an inclusive subset takes all that are in scope, as its ancestors are not written;
  // any other inclusive element takes what differs from its parent.
  void buildNamespaces(const Frame& f, bool apex) {
    nsOut.clear();
    if (!exclusive && !c.renderInclusiveNs) return;
    if (exclusive) {
      exclusiveNs(prefixOf(f.qname), true);
      for (auto& a : attrs) {
        std::string_view p = prefixOf(a.name);
        if (!p.empty() && p != "xml") exclusiveNs(p, true);
      }
      for (auto& p : c.inclusivePrefixes) {
        // "#default" stands for the empty prefix. A listed prefix that is not in scope adds
        // nothing.
        std::string_view pv = p == "#default" ? std::string_view() : std::string_view(p);
        if (pv == "xml") continue;
        exclusiveNs(pv, false);
      }
      // Recorded so that descendants do not repeat these declarations; endElement takes them off
      // again.
      for (auto& n : nsOut) rendered.push_back({n.first, std::string(n.second)});
    } else if (apex && subsetMode) {
      // Newest first, so the first entry met for a prefix is the one in effect and outer ones are
      // skipped.
      for (size_t i = decls.size(); i-- > 0;) {
        const NsDecl& d = decls[i];
        if (d.prefix == "xml") continue;
        bool seen = false;
        for (auto& n : nsOut) seen = seen || n.first == d.prefix;
        if (seen) continue;
        nsOut.emplace_back(d.prefix, d.uri);
      }
      // The nearest empty default declaration hides outer ones and is itself
      // not rendered.
      nsOut.erase(std::remove_if(nsOut.begin(), nsOut.end(),
                                 [](auto& n) { return n.first.empty() && n.second.empty(); }),
                  nsOut.end());
    } else {
      for (size_t i = f.nsBegin; i < decls.size(); ++i) {
        const NsDecl& d = decls[i];
        if (d.prefix == "xml") continue;
        // If the parent has the default namespace "u", declaring "u" again is dropped, while an
        // empty default is kept because it cancels the parent's.
        const NsDecl* parent = lookup(d.prefix, f.nsBegin);
        if (parent ? parent->uri == d.uri : d.uri.empty()) continue;
        addNs(d.prefix, d.uri);
      }
    }
    // The empty prefix sorts first, so the default declaration leads.
    if (nsOut.size() > 1)
      std::sort(nsOut.begin(), nsOut.end(), [](auto& a, auto& b) { return a.first < b.first; });
  }

  // ---- tags ----
  // Reads the start tag at t[lt] ("<"); fills qname and raw, returns the
  // position after it.
  size_t readStartTag(size_t lt, std::string_view& qname, bool& empty) {
    empty = false;
    raw.clear();
    size_t p = lt + 1;
    size_t n = t.size();
    size_t q = p;
    while (q < n && !isWs(t[q]) && t[q] != '>' && t[q] != '/') ++q;
    if (q == p) {
      fail("Element node's qname is empty.");
      return npos;
    }
    qname = t.substr(p, q - p);
    p = q;
    for (;;) {
      while (p < n && isWs(t[p])) ++p;
      if (p >= n) break;
      if (t[p] == '>') return p + 1;
      if (t[p] == '/') {
        if (p + 1 < n && t[p + 1] == '>') {
          empty = true;
          return p + 2;
        }
        break;
      }
      size_t ns = p;
      while (p < n && t[p] != '=' && !isWs(t[p]) && t[p] != '>' && t[p] != '/') ++p;
      std::string_view name = t.substr(ns, p - ns);
      while (p < n && isWs(t[p])) ++p;
      if (p >= n || t[p] != '=' || name.empty()) {
        fail("Attribute or namespace node has no value.");
        return npos;
      }
      ++p;
      while (p < n && isWs(t[p])) ++p;
      if (p >= n || (t[p] != '"' && t[p] != '\'')) {
        fail("Attribute or namespace value missing quotes.");
        log.logData("attributeName", std::string(name).c_str());
        return npos;
      }
      // The value runs from quote to matching quote, so a ">" inside it does not end the tag.
      size_t close = t.find(t[p], p + 1);
      if (close == npos) {
        fail("Unterminated attribute or namespace value.");
        return npos;
      }
      raw.push_back({name, t.substr(p + 1, close - p - 1)});
      p = close + 1;
      // Without this check, a="1"b="2" would pass as two attributes.
      if (p < n && !isWs(t[p]) && t[p] != '>' && t[p] != '/') {
        fail("Attributes must be separated by white space.");
        return npos;
      }
    }
    fail("Unterminated start tag.");
    return npos;
  }

  bool isIdAttr(std::string_view element, const Attr& a) const {
    return xmlIsIdAttrName(a.name) ||
           (dtd->hasTypedAttrs() && dtd->attrType(element, a.name) == "ID");
  }

  // Normalises the attributes of the tag, declares its namespaces and
  // decides whether the element starts the subset.
  bool startElement(size_t lt, std::string_view qname, bool& apex) {
    apex = false;
    // Pushed before the tag adds anything, so the recorded heights leave out its own entries, and
    // subsetDepth and excludeDepth can be read off the stack size below.
    frames.push_back({qname, decls.size(), rendered.size(), xmlAttrs.size()});
    attrs.clear();
    for (auto& r : raw) {
      attrs.push_back({r.name, std::string(), {}});
      if (!attrValue(r.raw, false, attrs.back().value)) return false;
    }
    // Defaults join before the namespace declarations are split off, so a defaulted declaration
    // takes effect like a written one. An attribute present in the tag wins over its default.
    if (dtd->hasDefaults()) {
      if (const auto* defs = dtd->defaultAttrs(qname)) {
        for (auto& d : *defs) {
          bool present = false;
          for (auto& r : raw) present = present || r.name == d.name;
          if (present) continue;
          attrs.push_back({d.name, std::string(), {}});
          if (!attrValue(d.value, false, attrs.back().value)) return false;
        }
      }
    }
    // Typed values lose leading, trailing and repeated spaces: " a  b " becomes "a b". This has to
    // precede the Id comparison, which uses the normalised value.
    if (dtd->hasTypedAttrs()) {
      for (auto& a : attrs) {
        if (dtd->attrType(qname, a.name).empty()) continue;
        std::string v;
        for (char ch : a.value) {
          if (ch == ' ' && (v.empty() || v.back() == ' ')) continue;
          v += ch;
        }
        if (!v.empty() && v.back() == ' ') v.pop_back();
        a.value.swap(v);
      }
    }
    // Namespace declarations leave the attribute list.
    size_t keep = 0;
    // keep is the next free slot. For a, xmlns:p, b the first stays in slot 0, the second moves to
    // decls and b goes to slot 1.
    for (size_t i = 0; i < attrs.size(); ++i) {
      Attr& a = attrs[i];
      if (a.name == "xmlns" || a.name.substr(0, 6) == "xmlns:") {
        std::string_view prefix = a.name.size() > 6 ? a.name.substr(6) : std::string_view();
        if (a.name.size() == 6) return fail("Empty namespace prefix.");
        // The xml prefix may be declared only with its own namespace, that namespace only with
        // this prefix, and xmlns not at all.
        if (prefix == "xmlns" || (prefix == "xml" && a.value != kXmlNs) ||
            (prefix != "xml" && a.value == kXmlNs))
          return fail("Reserved namespace declaration.");
        if (!prefix.empty() && a.value.empty()) return fail("A prefix cannot be undeclared.");
        decls.push_back({prefix, std::move(a.value)});
      } else {
        if (keep != i) attrs[keep] = std::move(a);
        ++keep;
      }
    }
    attrs.resize(keep);
    // Prefixes are resolved once all the tag's declarations are on decls: a declaration may follow
    // its use within the tag, and a later push could move the strings that nsUri points to.
    std::string_view uri;
    if (!resolvePrefix(prefixOf(qname), uri)) return false;
    for (auto& a : attrs) {
      std::string_view p = prefixOf(a.name);
      // The default namespace does not apply to attributes, so an unprefixed one is in no
      // namespace.
      if (p.empty()) continue;
      if (!resolvePrefix(p, a.nsUri)) return false;
    }
    if (subsetMode && !fragmentId.empty()) {
      for (auto& a : attrs) {
        if (a.value == fragmentId && isIdAttr(qname, a)) {
          // Counting goes on after the subset has ended, so a full walk still fails when the Id
          // turns up again later.
          if (++idMatches > 1) {
            log.logError("The Id is carried by more than one element.");
            log.logData("fragmentId", std::string(fragmentId).c_str());
            return false;
          }
          if (!subsetDone && !emitting) apex = true;
        }
      }
    } else if (subsetMode && !subsetDone && !emitting && lt >= startOffset) {
      apex = true;
    }
    if (apex) {
      emitting = true;
      subsetDepth = frames.size() - 1;
      // Tells the caller where the selected element's start tag begins.
      c.apexOffset = lt;
    } else if (subsetMode && !emitting && !subsetDone && !exclusive) {
      for (auto& a : attrs)
        if (prefixOf(a.name) == "xml") xmlAttrs.push_back({a.name, a.value, kXmlNs});
    }
    // The binary search needs excludeOffsets in ascending order. While one exclusion is active,
    // offsets nested inside it are not looked up.
    if (!c.excludeOffsets.empty() && excludeDepth == 0 &&
        std::binary_search(c.excludeOffsets.begin(), c.excludeOffsets.end(), lt))
      excludeDepth = frames.size();
    if (building) record(lt, qname);
    return true;
  }

  void record(size_t lt, std::string_view qname) {
    // Elements are numbered in document order, so their start offsets ascend, which indexedApex
    // relies on. The root gets -1 as its parent.
    int self = static_cast<int>(building->m_elements.size());
    building->m_elements.push_back({lt, openElements.empty() ? -1 : openElements.back()});
    openElements.push_back(self);
    for (auto& a : attrs) {
      if (!isIdAttr(qname, a)) continue;
      auto& slot = building->m_ids[a.value];
      // Keeps the first carrier but counts them all, so a repeated Id can be told from a unique
      // one.
      if (slot.second++ == 0) slot.first = self;
    }
  }

  void emitStartTag(bool apex) {
    const Frame& f = frames.back();
    buildNamespaces(f, apex);
    out += '<';
    out.append(f.qname.data(), f.qname.size());
    for (auto& n : nsOut) {
      out += " xmlns";
      if (!n.first.empty()) {
        out += ':';
        out.append(n.first.data(), n.first.size());
      }
      out += "=\"";
      escapeAttr(n.second, out);
      out += '"';
    }
    attrOut.clear();
    for (auto& a : attrs) attrOut.push_back(&a);
    if (apex && c.canonMode == kC14N11) {
      // C14N 1.1: the xml:base values of the omitted ancestors, outermost
      // first, are joined with the apex's own.
      bool any = false;
      std::string base;
      for (const Attr& a : xmlAttrs)
        if (a.name == "xml:base") {
          base = any ? joinUriReferences(base, a.value) : a.value;
          any = true;
        }
      if (any) {
        const Attr** own = nullptr;
        for (auto& a : attrOut)
          if (a->name == "xml:base") own = &a;
        fixedBase.name = "xml:base";
        fixedBase.nsUri = kXmlNs;
        fixedBase.value = own ? joinUriReferences(base, (*own)->value) : base;
        // own is the apex's slot in attrOut, so the joined value replaces its attribute instead of
        // standing beside it. An apex without one gains the joined value unless that is empty.
        if (own)
          *own = &fixedBase;
        else if (!fixedBase.value.empty())
          attrOut.push_back(&fixedBase);
      }
    }
    if (apex && !exclusive) {
      // The subset carries the xml:* attributes in effect from its ancestors
      // (C14N 1.1: only the inheritable xml:lang and xml:space).
      for (size_t i = xmlAttrs.size(); i-- > 0;) {
        if (c.canonMode == kC14N11 && xmlAttrs[i].name != "xml:lang" &&
            xmlAttrs[i].name != "xml:space")
          continue;
        // The loop runs from the nearest ancestor outwards and skips names already present: with
        // xml:lang "en" outside and "fr" inside, the apex gets "fr", unless it has its own.
        bool have = false;
        for (auto* a : attrOut) have = have || a->name == xmlAttrs[i].name;
        if (!have) attrOut.push_back(&xmlAttrs[i]);
      }
    }
    if (attrOut.size() > 1) {
      if (c.sortAttrsByQName) {
        std::sort(attrOut.begin(), attrOut.end(),
                  [](auto* a, auto* b) { return a->name < b->name; });
      } else {
        // Unprefixed attributes have an empty URI and come first. Within one namespace the local
        // name decides, not the prefix.
        std::sort(attrOut.begin(), attrOut.end(), [](auto* a, auto* b) {
          int k = a->nsUri.compare(b->nsUri);
          return k != 0 ? k < 0 : localOf(a->name) < localOf(b->name);
        });
      }
    }
    for (auto* a : attrOut) {
      out += ' ';
      out.append(a->name.data(), a->name.size());
      out += "=\"";
      escapeAttr(a->value, out);
      out += '"';
    }
    // Empty elements get the same ending; element() calls endElement right after, so they come out
    // as a start tag and an end tag.
    out += '>';
  }

  void endElement() {
    const Frame& f = frames.back();
    // Runs before the exclusion and subset flags are reset below, so the end tag is written or
    // left out just as the start tag was.
    if (emit()) {
      out += "</";
      out.append(f.qname.data(), f.qname.size());
      out += '>';
    }
    decls.resize(f.nsBegin);
    rendered.resize(f.renderedBegin);
    xmlAttrs.resize(std::min(xmlAttrs.size(), f.xmlAttrBegin));
    frames.pop_back();
    if (building) openElements.pop_back();
    if (excludeDepth != 0 && frames.size() < excludeDepth) excludeDepth = 0;
    if (emitting && frames.size() == subsetDepth) {
      emitting = false;
      subsetDone = true;
    }
  }

  // Compares namespace and local name, so a:x and b:x clash when both prefixes stand for one URI.
  // Sorting puts equal names side by side. It needs the nsUri values that startElement fills in.
  bool hasDuplicateAttrs() {
    if (attrs.size() < 2) return false;
    attrOut.clear();
    for (auto& a : attrs) attrOut.push_back(&a);
    std::sort(attrOut.begin(), attrOut.end(), [](auto* a, auto* b) {
      int k = a->nsUri.compare(b->nsUri);
      return k != 0 ? k < 0 : localOf(a->name) < localOf(b->name);
    });
    for (size_t i = 1; i < attrOut.size(); ++i)
      if (attrOut[i]->nsUri == attrOut[i - 1]->nsUri &&
          localOf(attrOut[i]->name) == localOf(attrOut[i - 1]->name))
        return true;
    return false;
  }

  bool element(size_t lt, size_t& pos) {
    std::string_view qname;
    bool empty = false;
    size_t p = readStartTag(lt, qname, empty);
    if (p == npos) return fail("Failed to capture element tag.");
    bool apex;
    if (!startElement(lt, qname, apex)) return false;
    if (hasDuplicateAttrs()) return fail("An attribute appears twice on one element.");
    if (emit()) emitStartTag(apex);
    if (empty) endElement();
    pos = p;
    return true;
  }

  bool pi(size_t lt, size_t& pos, std::string& dst) {
    size_t end = t.find("?>", lt + 2);
    if (end == npos) return fail("Unclosed processing instruction.");
    size_t q = lt + 2;
    while (q < end && !isWs(t[q])) ++q;
    if (q == lt + 2) return fail("Processing instruction without a target.");
    // One space replaces the white space after the target, and no space is written when nothing
    // follows.
    dst += "<?";
    dst.append(t.data() + lt + 2, q - lt - 2);
    while (q < end && isWs(t[q])) ++q;
    if (q < end) {
      dst += ' ';
      appendLines(t.substr(q, end - q), dst);
    }
    dst += "?>";
    pos = end + 2;
    return true;
  }

  bool comment(size_t lt, size_t& pos, std::string* dst) {
    if (t.compare(lt, 4, "<!--") != 0) return fail("Expected an XML comment.");
    // XML forbids "--" inside a comment, so the first one found must belong to the closing "-->".
    size_t end = t.find("--", lt + 4);
    if (end == npos) return fail("Unterminated XML comment.");
    if (end + 2 >= t.size() || t[end + 2] != '>') return fail("\"--\" inside an XML comment.");
    if (dst) appendLines(t.substr(lt, end + 3 - lt), *dst);
    pos = end + 3;
    return true;
  }

  // The content of the document element, after its start tag.
  bool content(size_t& p) {
    size_t n = t.size();
    // The stack empties when the document element ends. An empty document element has left it
    // already, so the loop does not run.
    while (!frames.empty()) {
      if (stopWhenDone && subsetDone) return true;
      size_t lt = t.find('<', p);
      if (lt == npos) return fail("The document element is not closed.");
      if (lt > p && !text(t.substr(p, lt - p), false, emit())) return false;
      p = lt;
      // Tested before the general "<!" branch, which accepts nothing but a comment.
      if (t.compare(lt, 9, "<![CDATA[") == 0) {
        size_t end = t.find("]]>", lt + 9);
        if (end == npos) return fail("Unterminated CDATA section.");
        // A CDATA section becomes escaped text. An "&" in it is a plain character, not the start
        // of a reference.
        if (emit()) {
          std::string_view body = t.substr(lt + 9, end - lt - 9);
          size_t run = 0;
          for (size_t i = 0; i < body.size(); ++i) {
            char ch = body[i];
            if (ch != '&' && ch != '<' && ch != '>' && ch != '\r') continue;
            out.append(body.data() + run, i - run);
            if (ch == '\r') {
              out += '\n';
              if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            } else {
              out += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : "&gt;";
            }
            run = i + 1;
          }
          out.append(body.data() + run, body.size() - run);
        }
        p = end + 3;
      } else if (lt + 1 < n && t[lt + 1] == '/') {
        size_t gt = t.find('>', lt);
        if (gt == npos) return fail("Unterminated end tag.");
        std::string_view name = t.substr(lt + 2, gt - lt - 2);
        while (!name.empty() && isWs(name.back())) name.remove_suffix(1);
        if (name != frames.back().qname) return fail("End tag does not match its start tag.");
        endElement();
        p = gt + 1;
      } else if (lt + 1 < n && t[lt + 1] == '!') {
        if (!comment(lt, p, emit() && c.withComments ? &out : nullptr)) return false;
      } else if (lt + 1 < n && t[lt + 1] == '?') {
        // pi always needs a destination, so outside the output it writes to scratch, which is then
        // ignored; its syntax checks still apply.
        if (emit()) {
          if (!pi(lt, p, out)) return false;
        } else {
          scratch.clear();
          if (!pi(lt, p, scratch)) return false;
        }
      } else if (!element(lt, p)) {
        return false;
      }
    }
    return true;
  }

  bool run() {
    size_t n = t.size();
    size_t p = 0;
    if (n >= 3 && static_cast<unsigned char>(t[0]) == 0xEF &&
        static_cast<unsigned char>(t[1]) == 0xBB && static_cast<unsigned char>(t[2]) == 0xBF)
      p = 3;
    bool rootSeen = false;
    bool wholeDoc = !subsetMode;
    std::string item;
    while (p < n) {
      size_t lt = t.find('<', p);
      for (size_t i = p; i < (lt == npos ? n : lt); ++i)
        if (!isWs(t[i])) return fail("Text outside the document element.");
      if (lt == npos) break;
      item.clear();
      // The XML declaration is no part of the canonical form. The white space test keeps targets
      // such as xml-stylesheet out of this branch.
      if (t.compare(lt, 5, "<?xml") == 0 && lt + 5 < n && isWs(t[lt + 5])) {
        size_t end = t.find("?>", lt);
        if (end == npos) return fail("XML declaration was not terminated.");
        p = end + 2;
        continue;
      }
      if (t.compare(lt, 9, "<!DOCTYPE") == 0) {
        if (rootSeen) return fail("A DOCTYPE after the document element.");
        // Entities, default attributes and attribute types are looked up from here on, so this
        // must precede the document element.
        p = c.dtd.loadDtd(t, lt, log);
        if (p == npos) return false;
        continue;
      }
      if (t.compare(lt, 2, "<?") == 0) {
        if (!pi(lt, p, item)) return false;
      } else if (t.compare(lt, 2, "<!") == 0) {
        if (!comment(lt, p, &item)) return false;
        if (!c.withComments) item.clear();
      } else if (t.compare(lt, 2, "</") == 0) {
        return fail("An end tag outside the document element.");
      } else {
        if (rootSeen) return fail("More than one document element.");
        rootSeen = true;
        if (!element(lt, p) || !content(p)) return false;
        continue;
      }
      // A kept comment or processing instruction is followed by a line feed before the document
      // element and preceded by one after it, so the output does not end in a line feed. Subset
      // walks drop these items.
      if (wholeDoc && !item.empty()) {
        if (rootSeen) out += '\n';
        out += item;
        if (!rootSeen) out += '\n';
      }
    }
    if (!rootSeen) return fail("No document element.");
    return true;
  }

  // The subset of one indexed element: its ancestors' start tags give the
  // namespaces, xml:* attributes and exclusions in effect, as a walk from
  // the start would have them, then its own subtree is walked.
  bool runSubset(const XmlCanonIndex& idx, int apexElement) {
    std::vector<int> ancestors;
    for (int e = idx.m_elements[static_cast<size_t>(apexElement)].parent; e >= 0;
         e = idx.m_elements[static_cast<size_t>(e)].parent)
      ancestors.push_back(e);
    // ancestors was filled from the inside out, so going backwards starts at the root and stacks
    // the declarations in source order. Text and siblings in between are not read.
    for (size_t k = ancestors.size(); k-- > 0;) {
      size_t lt = idx.m_elements[static_cast<size_t>(ancestors[k])].start;
      std::string_view qname;
      bool empty = false, apex = false;
      if (readStartTag(lt, qname, empty) == npos || !startElement(lt, qname, apex) || apex)
        return false;
    }
    size_t p = 0;
    if (!element(idx.m_elements[static_cast<size_t>(apexElement)].start, p)) return false;
    // The ancestors' frames are still open, so without this content() would read on to the end of
    // the document element.
    stopWhenDone = true;
    return subsetDone || content(p);
  }
};

bool XmlCanon::buildIndex(XmlCanonIndex& idx, LogBase& log) {
  // A walk that selects nothing checks the whole text as every subset call
  // would and records what the lookups need.
  XmlCanon probe;
  // Exclusive mode spares the walk from gathering xml:* attributes. With startOffset at npos no
  // start tag qualifies as the apex, so nothing is written.
  probe.canonMode = kExclC14N;
  std::string none;
  Walk w(probe, idx.m_text, none, log);
  w.subsetMode = true;
  w.startOffset = npos;
  w.building = &idx;
  if (!w.run()) return false;
  // An indexed walk does not pass the DOCTYPE, so the index carries the declarations itself.
  idx.m_dtd = probe.dtd;
  return true;
}

// The element a subset call selects, found through the index; -1 when the
// call walks the whole text (no index for this text yet, a text that does
// not scan cleanly, an Id carried by no element or by several: the walk
// then reports what it finds).
int XmlCanon::indexedApex(std::string_view text, std::string_view id, size_t startOffset) {
  // The text is matched by address and length, not by content, so a buffer must not be changed in
  // place while its index is in use.
  if (!index || index->m_text.data() != text.data() || index->m_text.size() != text.size() ||
      !dtd.empty())
    return -1;
  // The first call on a text walks it directly; the index is built on the second, so a text used
  // once costs no index.
  if (++index->m_uses < 2) return -1;
  if (index->m_state == XmlCanonIndex::kUnbuilt) {
    // Messages are dropped here because a failed build leads to the full walk, which reports them.
    // The failed state is kept, so the build is not tried again.
    LogNull quiet;
    index->m_state = buildIndex(*index, quiet) ? XmlCanonIndex::kReady : XmlCanonIndex::kFailed;
  }
  if (index->m_state != XmlCanonIndex::kReady) return -1;
  if (!id.empty()) {
    auto it = index->m_ids.find(std::string(id));
    return it != index->m_ids.end() && it->second.second == 1 ? it->second.first : -1;
  }
  auto& els = index->m_elements;
  // Finds the first element starting at or after the offset. Its ancestors all start before the
  // offset, so runSubset does not take one of them for the apex.
  auto it = std::lower_bound(els.begin(), els.end(), startOffset,
                             [](const XmlCanonIndex::Element& e, size_t o) { return e.start < o; });
  return it == els.end() ? -1 : static_cast<int>(it - els.begin());
}

bool XmlCanon::xmlCanonicalize(std::string_view text, const char* fragmentId, size_t startOffset,
                               std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "xmlCanonicalize");
  if (log.verbose())
    log.logInfo(canonMode == kExclC14N ? "XML_CANON_EXCL_C14N"
                : canonMode == kC14N11 ? "XML_CANON_C14N11"
                                       : "XML_CANON_C14N");
  std::string_view id = fragmentId ? std::string_view(fragmentId) : std::string_view();
  {
    // A null, empty or blank Id ends up as an empty view, which counts as no Id.
    size_t a = 0, b = id.size();
    while (a < b && isWs(id[a])) ++a;
    while (b > a && isWs(id[b - 1])) --b;
    if (a == b) id = {};
  }
  Walk w(*this, text, out, log);
  w.fragmentId = id;
  w.startOffset = startOffset;
  // Offset zero without an Id means the whole document. When an Id is given, the offset plays no
  // part in the selection.
  w.subsetMode = !id.empty() || startOffset != 0;
  w.emitting = !w.subsetMode;
  apexOffset = 0;
  // Output is appended, so emptiness is judged by the length on entry. After a failure, out may
  // already hold part of the result.
  size_t before = out.size();
  int apexElement = w.subsetMode ? indexedApex(text, id, startOffset) : -1;
  if (apexElement >= 0) {
    w.dtd = &index->m_dtd;
    if (!w.runSubset(*index, apexElement)) return false;
  } else if (!w.run()) {
    return false;
  }
  // A walk in which no element qualifies still succeeds, so that case becomes an error here.
  if (w.subsetMode && !w.subsetDone && !w.emitting) {
    if (!id.empty()) {
      log.logError("Fragment Id was not found.");
      log.logData("fragmentId", std::string(id).c_str());
    } else {
      log.logError("No element starts at or after the offset.");
    }
    return false;
  }
  // Logged, yet the call still succeeds. This happens when the selected element is itself listed
  // in excludeOffsets.
  if (out.size() == before) log.logError("Output was empty.");
  return true;
}

}  // namespace varnok
