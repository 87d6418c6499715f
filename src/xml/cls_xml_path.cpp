// ClsXml: the path language. A path is a "|"-separated list of steps walked
// from the handle's element; VarnokPath performs a final command on the
// element reached.
#include <cstring>

#include "xml/cls_xml_frame.h"

namespace varnok {

namespace {

// Walks "|"-separated paths from a handle's element and acts on the element reached. navigatePath
// cuts the path into steps and walkStep resolves each against the current element; a null from one
// step ends the walk. varnokPath holds the last step back as a command, while the update and count
// methods walk the full path. resolveTagPath and splitTagPath serve methods that take a tag or a
// path to one. These walkers lock nothing themselves, so callers must hold the object and document
// locks.
bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }

// Reads an index as the path language does; false when malformed.
bool readIndex(const char* p, int i, int j, int k, bool& star, int& out) {
  star = false;
  out = 0;
  // Just the first character decides here, so "i]" takes the value of i and whatever follows the
  // letter is not looked at.
  switch (*p) {
    case 'I': case 'i': out = i; return true;
    case 'J': case 'j': out = j; return true;
    case 'K': case 'k': out = k; return true;
    case '*': star = true; return true;
    default: break;
  }
  const char* q = p;
  while (isSpaceTab(*q)) ++q;
  bool neg = false;
  if (*q == '+' || *q == '-') neg = *q++ == '-';
  int64_t v = 0;
  while (*q >= '0' && *q <= '9') {
    v = v * 10 + (*q++ - '0');
    // Capping after each digit keeps the next multiplication well inside 64 bits, however long the
    // number: "99999999999" ends as 2147483647, which still fits the int result.
    if (v > 0x7fffffff) v = 0x7fffffff;
  }
  // Fails only if nothing at all was consumed, as for "]" or "x]". Reading stops at the first
  // character that is not a digit, so the closing bracket needs no check.
  if (q == p) return false;
  out = static_cast<int>(neg ? -v : v);
  return true;
}

// Fails a step, writing the reason only to a verbose log.
TreeNode* failStep(LogBase& log, const char* reason) {
  if (log.verbose()) log.logError(reason);
  return nullptr;
}

// A missing and an invalid element both end the step with null; only the logged reason differs.
TreeNode* checked(TreeNode* n, LogBase& log, const char* none, const char* invalid) {
  if (!n) return failStep(log, none);
  if (!n->isValid()) return failStep(log, invalid);
  return n;
}

}  // namespace

// Resolves one step from cur, or returns null. The order of the tests matters: the special forms
// come first, and only what matches none of them is taken as a child's tag. Creation applies to
// plain tags and to tags with an index, not to searches or relative moves.
TreeNode* ClsXml::walkStep(TreeNode* cur, const char* stepText, uint32_t len, bool create,
                           StringBuffer& contentMemo, LogBase& log) {
  // The step is copied out because stepText runs on into the rest of the path, and the character
  // searches below must not find a comma or bracket of a later step.
  StringBuffer step;
  step.appendN(stepText, len);
  const char* s = step.getString();
  bool verbose = log.verbose();
  if (step.equals("..")) return checked(cur->getParent(), log, "no parent element.", "invalid element.");
  if (step.equals("++"))
    return checked(cur->getNextSibling(), log, "no next sibling.", "invalid element.");
  if (step.equals("--"))
    return checked(cur->getPrevSibling(), log, "no previous sibling.", "invalid element.");
  if (step.beginsWith("/T/"))
    return checked(cur->searchForTag(nullptr, s + 3), log, "No descendent with this tag.",
                   "Invalid XML node.");
  if (step.beginsWith("/C/")) {
    StringBuffer tag(s + 3), content;
    // "/C/item,red" looks for an item with the content "red". Without a comma the content is
    // empty.
    const char* comma = std::strchr(s + 3, ',');
    if (comma) {
      tag.clear();
      tag.appendN(s + 3, static_cast<uint32_t>(comma - (s + 3)));
      content.append(comma + 1);
    }
    if (verbose) {
      log.logDataSb("tag", tag);
      log.logDataSb("content", content);
    }
    // Kept for later steps of the same path, where a "{" step without a closing brace reuses it.
    contentMemo.setSb(content);
    return checked(cur->searchForContent(nullptr, tag.getString(), content.getString()), log,
                   "No descendent with this tag and content.", "Invalid XML node.");
  }
  if (step.beginsWith("/A/")) {
    const char* c1 = std::strchr(s + 3, ',');
    // Only the first two commas separate, so the value may contain more: "/A/item,size,1,2" looks
    // for an item whose size is "1,2". With fewer than two, the step fails and is logged even when
    // the log is not verbose.
    const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
    if (!c2) {
      log.logData("InvalidCmd", s);
      return nullptr;
    }
    StringBuffer tag, name, value(c2 + 1);
    tag.appendN(s + 3, static_cast<uint32_t>(c1 - (s + 3)));
    name.appendN(c1 + 1, static_cast<uint32_t>(c2 - (c1 + 1)));
    if (verbose) {
      log.logDataSb("tag", tag);
      log.logDataSb("attrName", name);
      log.logDataSb("attrValue", value);
    }
    return checked(cur->searchForAttribute(nullptr, tag.getString(), name.getString(), true,
                                           value.getString()),
                   log, "No descendent with this tag and attribute + value.", "Invalid XML node.");
  }
  // The index counts from 0: "item[2]" is the third child tagged item, "[2]" the third child of
  // any tag.
  if (const char* br = std::strchr(s, '[')) {
    StringBuffer tag;
    tag.appendN(s, static_cast<uint32_t>(br - s));
    tag.trimWhitespace();
    bool star = false;
    int idx = 0;
    // The letters i, j and k stand for the handle's m_i, m_j and m_k, so one path text can be used
    // in a loop.
    if (!readIndex(br + 1, m_i, m_j, m_k, star, idx)) return failStep(log, "Invalid array index.");
    if (verbose) {
      log.logDataSb("cmdWithoutIndex", tag);
      log.logDataInt("idx", idx);
    }
    // An index at or past the total number of children cannot match any tag, so the lookup is
    // skipped. Without create, "*" finds nothing either; with it, "*" counts as 0.
    if ((star || idx >= cur->getNumChildren()) && !create) return nullptr;
    if (star) idx = 0;
    TreeNode* found = nullptr;
    if (idx >= 0) found = tag.length() ? cur->getNthChildWithTag(idx, tag.getString()) : cur->getChild(idx);
    // One child is added whatever the index: with 2 items present, "item[5]" creates a single
    // item, not the four needed to reach that position. Without a tag, nothing can be created.
    if (!found && tag.length() && create)
      found = TreeNode::createChildWithContent(cur, tag.getString(), "");
    return checked(found, log, "No child with this tag.", "Invalid child node.");
  }
  if (const char* open = std::strchr(s, '{')) {
    const char* close = std::strchr(open + 1, '}');
    // With both braces the text between them becomes the remembered content. If the closing one is
    // missing, the content from an earlier step is searched for again.
    if (close) {
      contentMemo.clear();
      contentMemo.appendN(open + 1, static_cast<uint32_t>(close - open - 1));
    }
    if (verbose) {
      StringBuffer before;
      before.appendN(s, static_cast<uint32_t>(open - s));
      log.logDataSb("cmdWithoutContent", before);
      log.logDataSb("cmdContent", contentMemo);
    }
    return checked(cur->getNthChildWithContent(0, contentMemo.getString()), log,
                   "No child with this content.", "Invalid child node.");
  }
  // An XML name cannot start with a digit, so such a step can be read as a position: "3" is the
  // fourth child.
  if (*s >= '0' && *s <= '9')
    return checked(cur->getChild(step.intValue()), log, "No child with this tag.",
                   "Invalid child node.");
  // An empty step stays where it is, so "a||b" leads to the same element as "a|b".
  if (!*s) return cur;
  TreeNode* found = cur->getNthChildWithTag(0, s);
  if (!found && create) {
    found = TreeNode::createChildWithContent(cur, s, "");
    if (!found) return nullptr;
  }
  return checked(found, log, "No child with this tag.", "Invalid child node.");
}

TreeNode* ClsXml::navigatePath(const char* path, bool splitLast, bool create,
                               StringBuffer& lastStep, LogBase& log) {
  lastStep.clear();
  if (!m_tree || !m_tree->isValid()) return nullptr;
  bool verbose = log.verbose();
  LogContextExitor ctx(log, "navigatePath", verbose);
  if (verbose) log.logData("path", path ? path : "");
  TreeNode* cur = m_tree;
  // Lives for one walk, so remembered content passes from step to step but not from one path to
  // the next.
  StringBuffer memo;
  const char* p = path ? path : "";
  while (*p) {
    const char* bar = std::strchr(p, '|');
    // The last step is handed back instead of walked: "a|b|*" returns the element b with "*" in
    // lastStep.
    if (!bar && splitLast) {
      lastStep.append(p);
      return cur;
    }
    uint32_t len = bar ? static_cast<uint32_t>(bar - p) : static_cast<uint32_t>(std::strlen(p));
    if (verbose) {
      StringBuffer cmd;
      cmd.appendN(p, len);
      log.logDataSb("cmd", cmd);
    }
    cur = walkStep(cur, p, len, create, memo, log);
    if (!cur) return nullptr;
    if (!bar) return cur;
    p = bar + 1;
  }
  // Reached for an empty path or one ending in "|". lastStep is empty then, even with splitLast.
  return cur;
}

bool ClsXml::varnokPath(const char* path, StringBuffer& result, LogBase& log) {
  CritSecExitor lock(this);
  result.clear();
  if (!path || !checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  bool verbose = log.verbose();
  LogContextExitor ctx(log, "varnokPath", verbose);
  StringBuffer cmd;
  TreeNode* n = navigatePath(path, true, false, cmd, log);
  if (!n) return false;
  const char* c = cmd.getString();
  // Without a command the call only tells that the path exists: the result is empty and the handle
  // does not move.
  if (!*c) return true;
  if (*c == '*') {
    if (verbose) log.logInfo("Return content.");
    return n->copyDecodedContent(result);
  }
  if (*c == '$') {
    if (verbose) log.logInfo("Navigate.");
    // The only command that changes the handle; the others just read from the element found.
    moveTo(n);
    return true;
  }
  if (*c == '(') {
    StringBuffer name(c + 1);
    // "(id)" asks for the attribute id. A missing attribute gives false, which keeps it apart from
    // one that is present but empty.
    name.truncateAtChar(')');
    if (verbose) log.logDataSb("ReturnAttribute", name);
    if (n->getAttributeValueByName(name.getString(), result)) return true;
    if (verbose) {
      log.logError("Attribute not found");
      log.logDataSb("attrName", name);
    }
    return false;
  }
  if (verbose) log.logError("Invalid return command in Varnok XML path.");
  return false;
}

bool ClsXml::VarnokPath(XString& path, XString& out) {
  MethodFrame frame(this, "VarnokPath");
  out.clear();
  if (!checkTree(m_log)) return false;
  return varnokPath(path.getUtf8(), out.getUtf8SbRw(), m_log);
}

bool ClsXml::UpdateAt(XString& path, bool create, XString& value) {
  MethodFrame frame(this, "UpdateAt");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer last;
  TreeNode* n = navigatePath(path.getUtf8(), false, create, last, m_log);
  // The content is set only if the walk found an element; the log entry below covers a failed
  // walk, not a failed setContent.
  bool ok = n && n->setContent(value.getUtf8());
  if (!n) m_log.logError("Failed.");
  return ok;
}

bool ClsXml::updateAttrAt(const char* path, bool create, const char* name, const char* value,
                          LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer last;
  TreeNode* n = navigatePath(path, false, create, last, log);
  if (!n) return false;
  if (!name) name = "";
  if (!value) value = "";
  // Null name and value were replaced by empty texts above, because strlen needs real strings. The
  // result of this method tells whether the element was found.
  n->updateAttribute(name, static_cast<uint32_t>(std::strlen(name)), value,
                     static_cast<uint32_t>(std::strlen(value)), false, false);
  return true;
}

bool ClsXml::updateAttrAt(const char* path, bool create, const char* name, const char* value) {
  LogNull quiet;
  return updateAttrAt(path, create, name, value, quiet);
}

bool ClsXml::UpdateAttrAt(XString& path, bool create, XString& name, XString& value) {
  MethodFrame frame(this, "UpdateAttrAt");
  if (!checkTree(m_log)) return false;
  bool ok = updateAttrAt(path.getUtf8(), create, name.getUtf8(), value.getUtf8(), m_log);
  if (!ok) m_log.logError("Failed.");
  return ok;
}

int ClsXml::NumChildrenAt(XString& path) {
  MethodFrame frame(this, "NumChildrenAt");
  if (!checkTree(m_log)) return -1;
  DocumentExitor dl(m_docLock);
  StringBuffer last;
  TreeNode* n = navigatePath(path.getUtf8(), false, false, last, m_log);
  // A path that leads nowhere gives -1, while 0 means an element without children.
  return n ? n->getNumChildren() : -1;
}

TreeNode* ClsXml::resolveTagPath(const char* tagPath, LogBase& log) {
  if (!m_tree || !m_tree->isValid() || !tagPath) return nullptr;
  // Only a text with "|" or "[" goes through the path language. Anything else is looked up as a
  // tag, so a lone ".." is not a move to the parent here.
  if (std::strchr(tagPath, '|') || std::strchr(tagPath, '[')) {
    StringBuffer scratch;
    return navigatePath(tagPath, false, false, scratch, log);
  }
  return m_tree->findChild(tagPath, nullptr);
}

TreeNode* ClsXml::splitTagPath(TreeNode* start, StringBuffer& tagPath, StringBuffer& lastTag,
                               LogBase& log) {
  lastTag.clear();
  unsigned char last = tagPath.lastChar();
  if (last == ' ' || last == '\t' || last == '\r' || last == '\n') tagPath.trimWhitespace();
  // An index at the end names one particular element, so that element is returned and lastTag
  // stays empty.
  if (last == ']') return resolveTagPath(tagPath.getString(), log);
  const char* bar = std::strrchr(tagPath.getString(), '|');
  if (!bar) {
    // With no path in front, the whole text is the tag, to be looked for under start.
    lastTag.setSb(tagPath);
    return start;
  }
  lastTag.append(bar + 1);
  StringBuffer before;
  before.appendN(tagPath.getString(), static_cast<uint32_t>(bar - tagPath.getString()));
  // "a|b|c" returns the element a|b with "c" in lastTag. This part is resolved from m_tree, not
  // from start, so callers have to pass m_tree as start for both branches to agree.
  return resolveTagPath(before.getString(), log);
}

}  // namespace varnok
