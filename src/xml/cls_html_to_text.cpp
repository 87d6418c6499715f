/*
 * Renders HTML as plain text in stages: ClsHtmlToXml turns the page into XML, the XML is loaded as
 * a tree, and render walks that tree and sends its text through writeText. Blocks look at how the
 * output ends and add only the line ends that are missing, so neighbouring blocks share one gap.
 * writeText takes the unfinished last line back and lays it out again with the new text, so
 * positions in that line can shift. A flag about trailing space passes from one writeText call to
 * the next and is reset for each conversion. Entities are decoded last, on the finished text.
 */
#include "xml/cls_html_to_text.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "platform/ticks.h"
#include "text/text_ops.h"
#include "xml/cls_html_to_xml.h"
#include "xml/html_help.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

bool endsWith(const StringBuffer& s, const char* tail) { return s.endsWith(tail); }

// Empty output does not end in a line break either, so it gets one too.
void ensureLineBreak(StringBuffer& out) {
  if (!endsWith(out, "\r\n")) out.append("\r\n");
}

// Adds just what is missing: "abc" gets two line ends, "abc" with one line end gets one more, and
// text that already ends in an empty line gets none.
void ensureEmptyLine(StringBuffer& out) {
  if (endsWith(out, "\r\n\r\n")) return;
  out.append(endsWith(out, "\r\n") ? "\r\n" : "\r\n\r\n");
}

// Takes every tag that starts with h except html and hr, so header is laid out like h1. The
// comparison is case-sensitive and expects lower-case tags.
bool isHeading(const char* n) {
  return n[0] == 'h' && std::strcmp(n, "html") != 0 && std::strcmp(n, "hr") != 0;
}

bool oneOf(const char* n, std::initializer_list<const char*> names) {
  for (const char* s : names)
    if (std::strcmp(n, s) == 0) return true;
  return false;
}

bool blockStart(const char* n) {
  return isHeading(n) || oneOf(n, {"p", "div", "dl", "dt", "dd", "li", "ol", "ul", "blockquote"});
}

// Table cells and rows appear here but not in blockStart: they end a line without starting a new
// one.
bool blockEnd(const char* n) {
  return isHeading(n) ||
         oneOf(n, {"p", "div", "dl", "dt", "dd", "li", "ol", "td", "th", "tr", "ul", "blockquote"});
}

// The test also keeps a negative count from turning into a huge unsigned one.
void appendSpaces(StringBuffer& out, int n) {
  if (n > 0) out.appendCharN(' ', static_cast<uint32_t>(n));
}

}  // namespace

// Returns null when memory runs out, instead of throwing.
ClsHtmlToText* ClsHtmlToText::createNewCls() { return new (std::nothrow) ClsHtmlToText(); }

// Inside pre the text is appended with its line structure kept. Otherwise the open last line is
// cut off the output, joined with the new text, cleaned of surplus whitespace, wrapped again and
// put back, so words from several elements flow into one paragraph.
void ClsHtmlToText::writeText(const char* text, int indent, int preDepth, bool join,
                              StringBuffer& out, bool wrap) {
  if (preDepth > 0) {
    StringBuffer t(text);
    if (indent && endsWith(out, "\r\n")) appendSpaces(out, indent);
    if (indent) {
      // Every line after the first gets its indent through the replacement; the first got it
      // above, if it starts a line.
      StringBuffer pad("\r\n");
      pad.appendCharN(' ', static_cast<uint32_t>(indent));
      t.replaceAll("\r\n", pad.getString());
    }
    t.toCRLF();
    // When both sides bring a line break at the seam, one is dropped: "a", break, then break, "b"
    // gives two adjacent lines and no empty one between them.
    if (endsWith(out, "\r\n") && t.beginsWith("\r\n")) out.shorten(2);
    out.appendSb(t);
    return;
  }
  // The open line is found from the end: a search from the start would make
  // the whole conversion quadratic in the length of the text.
  const char* s = out.getString();
  uint32_t lineStart = out.length();
  while (lineStart > 0 && s[lineStart - 1] != '\n') --lineStart;
  // The open line must be copied before the truncation, because s points into the text of out
  // itself.
  StringBuffer line;
  line.append(s + lineStart);
  out.truncateTo(lineStart);
  // Joined text gets no added space, but whitespace that stood in the source
  // at the boundary is kept, so that "a <a>b</a>" keeps its two words apart.
  bool boundarySpace = m_prevEndedWithSpace || (*text == ' ' || *text == '\t' ||
                                                *text == '\r' || *text == '\n');
  // A surplus space does no harm, since whitespace is collapsed below. Unjoined "Hello" and
  // "world" become "Hello world"; joined, they become "Helloworld" unless the source had
  // whitespace between them.
  if (!join || boundarySpace) line.appendChar(' ');
  line.append(text);
  size_t tl = std::strlen(text);
  // Kept in a member because the trim below removes the trailing space from the output, where the
  // next call could no longer see it. Empty text sets the flag to false.
  m_prevEndedWithSpace = tl && std::strchr(" \t\r\n", text[tl - 1]) != nullptr;
  line.replaceChar('\r', ' ');
  line.replaceChar('\n', ' ');
  line.replaceChar('\t', ' ');
  line.collapseWhitespace();
  line.trimWhitespace();
  // Replaced after collapsing and trimming, so that several in a row still give several spaces
  // here.
  line.replaceAll("&nbsp;", " ");
  int column = 0;
  // The trim has also removed the indentation of a line that was taken back, so it is written
  // again, and the column starts after it.
  if (indent && endsWith(out, "\r\n")) {
    appendSpaces(out, indent);
    column = indent;
  }
  int margin = wrap ? m_rightMargin : 0;
  std::string w;
  const char* p = line.getString();
  size_t lineBegin = 0;  // where the current output line starts in w
  for (size_t i = 0; p[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    w.push_back(static_cast<char>(c));
    // Only ASCII bytes advance the column; a multi-byte UTF-8 character adds nothing.
    if (c < 0x80) ++column;
    if (margin <= 0 || column <= margin) continue;
    size_t last = w.size() - 1;
    // The search for a space covers the last margin bytes and stops at the start of the current
    // line, so it cannot find a space in a finished line or its indentation. With margin 10,
    // "hello world" overflows at the d: last is 10, lowest is 1, and the space at 5 is found. That
    // leaves "hello" on its line and "world" on the next, with column 5.
    size_t lowest = last >= static_cast<size_t>(margin - 1) ? last - (margin - 1) : 0;
    if (lowest < lineBegin) lowest = lineBegin;
    size_t sp = std::string::npos;
    for (size_t k = last + 1; k-- > lowest;) {
      if (w[k] == ' ') {
        sp = k;
        break;
      }
    }
    std::string pad = "\r\n" + std::string(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
    if (sp != std::string::npos && sp > 0) {
      std::string tail = w.substr(sp + 1);
      w.erase(sp);
      w += pad;
      lineBegin = w.size();
      w += tail;
      column = static_cast<int>(tail.size());
    } else {
      // With no space in reach, the line is broken right after the byte just added, in the middle
      // of the word.
      w += pad;
      lineBegin = w.size();
      column = 0;
    }
  }
  out.appendN(w.data(), static_cast<uint32_t>(w.size()));
}

// Walks the tree with an explicit stack (no recursion), so any depth renders.
void ClsHtmlToText::render(TreeNode* root, StringBuffer& out) {
  // One tree level of the walk. After the first visit, next is the index of the child to process.
  // An empty href means no link target is written, and mark is the output length before the link's
  // text.
  struct Frame {
    TreeNode* node;
    int indent, preDepth, depth;
    bool join;
    int next = -1;  // -1: not begun
    std::string href;
    uint32_t mark = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{root, 0, 0, 0, false, -1, std::string(), 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    TreeNode* n = f.node;
    const char* name = n->getTag();
    if (f.next < 0) {
      // The root has depth 0. A node below level 500 is replaced by this message, and its subtree
      // is not visited.
      if (f.depth > 500) {
        writeText("[ERROR: Maximum recursion depth exceeded.]", f.indent, f.preDepth, f.join, out, true);
        stack.pop_back();
        continue;
      }
      if (std::strcmp(name, "text") == 0) {
        StringBuffer c;
        n->copyDecodedContent(c);
        writeText(c.getString(), f.indent, f.preDepth, f.join, out, true);
        stack.pop_back();
        continue;
      }
      if (std::strcmp(name, "a") == 0 && !m_suppressLinks) {
        StringBuffer h;
        n->getAttributeValueByName("href", h);
        f.href = h.getString();
        // Taken before any child is rendered, so that the text from here on is the link's own.
        f.mark = out.length();
      }
      if (oneOf(name, {"style", "head", "comment", "script"})) {
        stack.pop_back();
        continue;
      }
      if (std::strcmp(name, "br") == 0) {
        while (out.lastChar() == ' ') out.shorten(1);
        // Added without looking at what is there, so two br tags in a row give an empty line.
        out.append("\r\n");
        stack.pop_back();
        continue;
      }
      if (blockStart(name)) {
        if (oneOf(name, {"li", "ul", "ol", "div"}))
          ensureLineBreak(out);
        else
          ensureEmptyLine(out);
      }
      f.next = 0;
    }
    if (f.next < n->getNumChildren()) {
      int i = f.next++;
      TreeNode* child = n->getChild(i);
      const char* cn = child->getTag();
      // The first child of a link and the node right after a link are joined without an added
      // space, so a full stop behind a link stays attached to its last word.
      bool join = (std::strcmp(name, "a") == 0 && i == 0) ||
                  (i > 0 && std::strcmp(n->getChild(i - 1)->getTag(), "a") == 0);
      // Only li and blockquote indent, by 4 each, and the amounts add up: an li inside another li
      // is at 8.
      int indent = f.indent + (oneOf(cn, {"li", "blockquote"}) ? 4 : 0);
      int pre = f.preDepth + (std::strcmp(name, "pre") == 0 ? 1 : 0);
      int depth = f.depth + 1;
      // Adding a frame may move the vector's storage and invalidate f. The child index was
      // therefore advanced beforehand, and the loop fetches the top frame afresh.
      stack.push_back(Frame{child, indent, pre, depth, join, -1, std::string(), 0});
      continue;
    }
    if (std::strcmp(name, "hr") == 0) {
      ensureLineBreak(out);
      // The indent counts towards the width: margin 80 and indent 4 give 4 spaces and 76 dashes.
      // Without a margin the rule is 80 wide before the indent, and an indent equal to the margin
      // still leaves one dash.
      int width = m_rightMargin > 0 ? m_rightMargin : 80;
      if (f.indent && (m_rightMargin <= 0 || f.indent <= m_rightMargin)) {
        appendSpaces(out, f.indent);
        width -= f.indent;
        if (width < 1) width = 1;
      }
      out.appendCharN('-', static_cast<uint32_t>(width));
      out.append("\r\n");
    }
    if (blockEnd(name)) {
      if (oneOf(name, {"li", "ol", "ul", "th", "td", "div"}))
        ensureLineBreak(out);
      else
        ensureEmptyLine(out);
    }
    if (!f.href.empty()) {
      StringBuffer href(f.href.c_str());
      if (href.beginsWith("mailto:")) href.removeChunk(0, 7);
      StringBuffer added;
      // Rewriting the open line can leave the output no longer than it was at the mark, hence the
      // length test before reading from there.
      if (out.length() > f.mark) added.append(out.getString() + f.mark);
      added.trimWhitespace();
      // A target that repeats the visible text is left out: href "mailto:info" around the text
      // "info" adds nothing.
      bool same = out.length() > f.mark && added.equals(href.getString());
      if (!same) {
        StringBuffer bracketed("<");
        bracketed.appendSb(href);
        bracketed.appendChar('>');
        if (m_rightMargin != 0) {
          out.trimWhitespace();
          out.append("\r\n");
        }
        // Wrapping is off so that the target stays in one piece even beyond the margin. With
        // margin 0 it follows the link text on the same line after a space.
        writeText(bracketed.getString(), f.indent, f.preDepth, false, out, false);
        // The line end after the target is written as such; inside the text
        // it would be folded into a space.
        if (m_rightMargin != 0) out.append("\r\n");
      }
    }
    stack.pop_back();
  }
}

bool ClsHtmlToText::toText(XString& html, StringBuffer& out, LogBase& log) {
  out.clear();
  m_prevEndedWithSpace = false;
  if (log.verbose()) {
    const char* h = html.getUtf8();
    uint32_t n = static_cast<uint32_t>(std::strlen(h));
    logDataQPBytes(log, "inQP_utf8", h, n < 512 ? n : 512);
  }
  XString input;
  const char* h = html.getUtf8();
  const char* q = h;
  while (*q == ' ' || *q == '\t' || *q == '\r') ++q;
  // Input that starts with plain text gets an html tag in front. Only spaces, tabs and carriage
  // returns are skipped first, and blank input made of these gets no tag.
  if (*q && *q != '<') input.appendUtf8("<html>");
  input.appendUtf8(h);
  ClsHtmlToXml* conv = ClsHtmlToXml::createNewCls();
  if (!conv) return false;
  conv->put_Html(input);
  // The settings go to this temporary converter's own parser and must be in place before toXml
  // runs it.
  conv->parser().undropTagType("br");
  conv->parser().dropTagType("span");
  conv->parser().put_Nbsp(3);
  StringBuffer xml;
  uint32_t t0 = platform::GetTickCount();
  bool ok = conv->toXml(xml, log, true);
  // Released before the result is checked, so both outcomes free the converter; xml is a separate
  // buffer and outlives it.
  conv->decRefCount();
  log.logElapsedMs("toXmlTime", t0);
  if (!ok) {
    log.logError("HTML to text conversion failed.");
    return false;
  }
  {
    LogContextExitor ctx(log, "xmlToText");
    uint32_t t1 = platform::GetTickCount();
    // Loaded without trimming, so that the text elements keep the spaces at
    // their ends (the renderer collapses whitespace itself).
    TreeNode* root = TreeNode::parseXmlSb(xml, &log, false, false, false);
    if (root) {
      LogContextExitor rctx(log, "recursiveToText");
      render(root, out);
      deleteTreeInfo(root->getDocument());
    }
    log.logElapsedMs("toTextTime", t1);
  }
  // The ampersand comes last so that this step decodes one level only: "&amp;lt;" turns into
  // "&lt;" and not into "<". These three are replaced even when entity decoding is switched off.
  out.replaceAll("&lt;", "<");
  out.replaceAll("&gt;", ">");
  out.replaceAll("&amp;", "&");
  if (m_decodeEntities) {
    decodeHtmlEntities(out);
    DataBuffer decoded;
    _vnHtmlHelp::decodeNumericEntities(out, decoded, 65001, log);
    out.clear();
    // The append below takes a C string without a length, so the decoded bytes need a terminator.
    decoded.ensureOneNulTerminator();
    out.append(reinterpret_cast<const char*>(decoded.getData()));
  }
  return true;
}

bool ClsHtmlToText::ToText(XString& html, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ToText");
  m_log.logDataInt("decodeHtmlEntities", m_decodeEntities ? 1 : 0);
  out.clear();
  bool ok = toText(html, out.getUtf8SbRw(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHtmlToText::ReadFileToString(XString& path, XString& charset, XString& out) {
  LogContextExitor ctx(this, "ReadFileToString");
  return ClsHtmlToXml::readFileToString(path, charset, out, m_log);
}

bool ClsHtmlToText::WriteStringToFile(XString& text, XString& path, XString& charset) {
  LogContextExitor ctx(this, "WriteStringToFile");
  return ClsHtmlToXml::writeStringToFile(text, path, charset, m_log);
}

}  // namespace varnok
