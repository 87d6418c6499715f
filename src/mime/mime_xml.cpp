// MIME headers and part trees as XML ("mime_message", "header", "body",
// "subpart") and back. Both directions walk with explicit stacks.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/document_lock.h"
#include "core/log_base.h"
#include "mime/email_address.h"
#include "mime/mime_message.h"
#include "text/content_coding.h"
#include "xml/cls_xml.h"
#include "xml/tree_node.h"

namespace varnok {

namespace {

// Has no line breaks, unlike the writer's preamble, since it is stored as a part's body text.
const char kPreambleText[] = "This is a multi-part message in MIME format.";

// Returns null when the child cannot be created. Null or empty content leaves the element without
// content.
TreeNode* newElement(TreeNode* parent, const char* tag, const char* content) {
  TreeNode* n = TreeNode::createChild(parent, tag);
  if (n && content && *content) n->setContent(content);
  return n;
}

// Both children are created even when a value is empty, because xmlHeaderToText skips an address
// that lacks either element.
bool addressToXml(const _vnEmailAddress& a, TreeNode* parent) {
  TreeNode* addr = newElement(parent, "address", nullptr);
  if (!addr) return false;
  return newElement(addr, "addr", a.m_address.getString()) &&
         newElement(addr, "name", a.m_name.getString());
}

// An asterisk may not stand in an XML attribute name, but continued or encoded MIME parameters use
// it: filename*0 becomes filename__ASTERISK__0. xmlHeaderToText turns it back.
void addAttr(TreeNode* node, const StringBuffer& name, const StringBuffer& value) {
  StringBuffer n;
  n.setSb(name);
  n.replaceAll("*", "__ASTERISK__");
  node->addAttribute(n.getString(), n.length(), value.getString(), value.length(), false, false);
}

// XML carries no NUL, and its nodes take C text, which would end a value at
// its first NUL and hide the rest (an "a\0.exe" filename shown as "a"): a
// value goes into XML without its NULs, every other byte kept.
void dropNuls(StringBuffer& v) {
  const char* s = v.getString();
  uint32_t n = v.length();
  // Most values end here unchanged; the copy is made for those that hold a NUL.
  if (!s || !std::memchr(s, 0, n)) return;
  std::string kept;
  for (uint32_t i = 0; i < n; ++i)
    if (s[i]) kept.push_back(s[i]);
  v.clear();
  v.appendN(kept.data(), static_cast<uint32_t>(kept.size()));
}

// Turns "attachment; filename=a.pdf" into the content "attachment" and an attribute filename. A
// value without a semicolon becomes the content as it is.
void attributeListToXml(const StringBuffer& value, TreeNode* node) {
  if (!value.containsChar(';')) {
    node->setContent(value.getString());
    return;
  }
  ExtPtrArraySb pieces;
  // The array frees the pieces that split puts in it, on each way out.
  pieces.setOwnsItems(true);
  value.split(pieces, ';', true, true);
  for (int i = 0; i < pieces.getSize(); ++i) {
    StringBuffer* piece = pieces.sbAt(i);
    if (!piece) continue;
    if (i == 0) {
      StringBuffer first;
      first.setSb(*piece);
      first.trimWhitespace();
      node->setContent(first.getString());
      continue;
    }
    // A piece without an equals sign has no name to store it under and is left out.
    if (!piece->containsChar('=')) continue;
    StringBuffer name, v;
    piece->splitNameValue(name, v, true);
    if (name.length()) addAttr(node, name, v);
  }
}

// Expects a lower-case tag; fieldToXml lowers it first. A tag added here or in isListAddressTag
// also belongs in isAddressLineTag, or the way back would not read its address elements.
bool isOneAddressTag(const StringBuffer& t) {
  return t.equals("return-path") || t.equals("vnx-bounce-address") || t.equals("from") ||
         t.equals("sender") || t.equals("reply-to");
}

bool isListAddressTag(const StringBuffer& t) {
  return t.equals("to") || t.equals("cc") || t.equals("bcc") || t.equals("x-rcpt-to");
}

// The element is named after the field in lower case. Address fields become address elements, the
// two content fields become content with attributes, and both start from the stored value. Other
// fields go out as one text, encoded for code page cp.
bool fieldToXml(MimeField& f, TreeNode* parent, int cp, const MimeControl& control,
                LogBase& log) {
  LogContextExitor ctx(log, "mimeFieldToXml");
  StringBuffer tag;
  f.name().copyTo(tag);
  tag.toLowerCase();
  if (isOneAddressTag(tag) || isListAddressTag(tag) || tag.equals("content-type") ||
      tag.equals("content-disposition")) {
    TreeNode* el = newElement(parent, tag.getString(), nullptr);
    if (!el) return false;
    StringBuffer value;
    f.value().copyTo(value);
    dropNuls(value);
    // One reading with Email's: a single-address field gives its first
    // mailbox as the list parser reads it.
    std::vector<_vnEmailAddress> list;
    _vnEmailAddress::parseEmailAddressList(std::string_view(value.getString(), value.length()),
                                           list, 0, log);
    if (isOneAddressTag(tag)) {
      // Further mailboxes of a single-address field are not written. An empty list leaves the
      // element empty.
      if (!list.empty()) addressToXml(list[0], el);
    } else if (isListAddressTag(tag)) {
      // A value in which no address was found is kept as text. It has no addr child, so
      // xmlHeaderToText passes over it.
      if (list.empty()) newElement(el, "description", value.getString());
      for (const auto& a : list) addressToXml(a, el);
    } else {
      attributeListToXml(value, el);
    }
    return true;
  }
  StringBuffer v;
  f.emitMfEncodedValue(v, cp, control, log);
  dropNuls(v);
  return newElement(parent, tag.getString(), v.getString()) != nullptr;
}

// Returns false when the header element itself cannot be made; a field that fails is passed over
// and the rest still go out. bcc, when given, adds an element of its own after the fields.
bool headerToXml(MimeHeader& h, TreeNode* parent, int cp,
                 const std::vector<_vnEmailAddress>* bcc, LogBase& log) {
  LogContextExitor ctx(log, "mimeHeaderToXml");
  // 0 means the caller has no code page to impose, so the header's own is used.
  if (cp == 0) cp = h.m_codePage;
  TreeNode* header = newElement(parent, "header", nullptr);
  if (!header) return false;
  for (int i = 0; i < h.getNumFields(); ++i)
    if (MimeField* f = h.getFieldAt(i)) fieldToXml(*f, header, cp, h.m_control, log);
  if (bcc && !bcc->empty()) {
    TreeNode* b = newElement(header, "bcc", nullptr);
    for (const auto& a : *bcc)
      if (b) addressToXml(a, b);
  }
  return true;
}

void decodedContent(const TreeNode* n, StringBuffer& out) {
  out.clear();
  if (n) n->copyDecodedContent(out);
}

// Encoded words marked 8bit carry raw bytes of no named charset; they are turned back into those
// bytes. Text without the marker is left alone, its other encoded words included.
void rawFromEightBitWords(StringBuffer& text) {
  if (!text.containsNoCase("?8bit?")) return;
  DataBuffer raw;
  decodeEncodedWordsRaw(text, raw);
  text.clear();
  text.appendN(raw.getData(), raw.getSize());
}

// Holds the tags of isOneAddressTag and isListAddressTag together. Case is ignored, since the XML
// read here need not have lower-case tags.
bool isAddressLineTag(const char* tag) {
  static const char* const kTags[] = {"from", "return-path", "VNX-Bounce-Address", "sender",
                                      "reply-to", "to", "cc", "bcc", "x-rcpt-to"};
  for (const char* t : kTags)
    if (strcasecmp(tag, t) == 0) return true;
  return false;
}

// Rebuilds header text for loadMimeHeaderText, one field per child element. A content-type element
// with content text/plain and attribute charset utf-8 gives: content-type: text/plain;
// charset="utf-8".
void xmlHeaderToText(const TreeNode* header, StringBuffer& out) {
  for (int i = 0; i < header->getNumChildren(); ++i) {
    const TreeNode* el = header->getChild(i);
    if (!el) continue;
    out.append2(el->getTag(), ": ");
    if (isAddressLineTag(el->getTag())) {
      bool first = true;
      for (int k = 0; k < el->getNumChildren(); ++k) {
        const TreeNode* a = el->getChild(k);
        const TreeNode* addr = a ? a->findChild("addr", nullptr) : nullptr;
        const TreeNode* name = a ? a->findChild("name", nullptr) : nullptr;
        // Checked before first is cleared, so a skipped element leaves no stray comma.
        if (!addr || !name) continue;
        // The tab makes the next line a continuation of the same field; without it the address
        // would be read as a new field.
        if (!first) out.append(",\n\t");
        first = false;
        StringBuffer n, ad;
        decodedContent(name, n);
        n.trimWhitespace();
        if (n.length()) {
          rawFromEightBitWords(n);
          // The rebuilt header is read as MIME: an 8-bit name goes in as one
          // UTF-8 encoded word, so no charset guess (from an encoded word of
          // another field) can misread it; a 7-bit name is quoted and escaped.
          if (n.is7bit(0)) {
            _vnEmailAddress::appendQuotedName(n, out);
          } else {
            ContentCoding cc;
            cc.encodeBWord(n.getString(), n.length(), "utf-8", out);
          }
          out.appendChar(' ');
        }
        decodedContent(addr, ad);
        out.append3("<", ad.getString(), ">");
      }
    } else {
      StringBuffer content;
      decodedContent(el, content);
      rawFromEightBitWords(content);
      while (content.lastChar() == ' ') content.shorten(1);
      out.appendSb(content);
      for (int k = 0; k < el->getNumAttributes(); ++k) {
        StringBuffer name, value;
        el->getAttributeName(k, name);
        el->getAttributeValue(k, value);
        // An attribute without a value is dropped, not written as an empty parameter.
        if (!name.length() || !value.length()) continue;
        name.replaceAll("__ASTERISK__", "*");
        out.append3("; ", name.getString(), "=\"");
        out.appendSb(value);
        out.appendChar('"');
      }
    }
    out.appendChar('\n');
  }
}

}  // namespace

bool _vnEmailAddress::toXml(ClsXml& node, LogBase& log) const {
  (void)log;
  // The guard comes before getTreeNode and lives until the return, so the node pointer is both
  // fetched and used under it.
  DocumentCall lock(&node);
  TreeNode* n = node.getTreeNode();
  return n && addressToXml(*this, n);
}

bool MimeField::mimeFieldToXml(ClsXml& parent, int cp, const MimeControl& control, LogBase& log) {
  DocumentCall lock(&parent);
  TreeNode* n = parent.getTreeNode();
  return isValidField() && n && fieldToXml(*this, n, cp, control, log);
}

// Returns true even when the element has no tree node, in which case nothing is written.
bool MimeField::attributeListToXml(ClsXml& node, LogBase& log) {
  (void)log;
  DocumentCall lock(&node);
  if (TreeNode* n = node.getTreeNode()) {
    StringBuffer value;
    m_value.copyTo(value);
    dropNuls(value);
    // Qualified because the member function of the same name hides the free one here; unqualified,
    // the call would not find it.
    varnok::attributeListToXml(value, n);
  }
  return true;
}

bool MimeHeader::mimeHeaderToXml(ClsXml& parent, int cp, const std::vector<_vnEmailAddress>* bcc,
                                 LogBase& log) {
  DocumentCall lock(&parent);
  TreeNode* node = parent.getTreeNode();
  return node && headerToXml(*this, node, cp, bcc, log);
}

namespace {

bool isXmlSafeText(const StringBuffer& t) {
  if (t.contains("]]>") || !t.isValidUtf8()) return false;
  // Unsigned, since with a signed char the bytes from 0x80 up would be negative and count as
  // control bytes.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(t.getString());
  for (uint32_t i = 0; i < t.length(); ++i)
    if (s[i] < 0x20 && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
  return true;
}

}  // namespace

// Fills element with this part's header and body, then those of the parts below it. Each work item
// pairs a part with the element made for it. On false, element may already hold part of the tree.
bool MimeMessage2::getMimeXml(ClsXml& element, LogBase& log) {
  LogContextExitor ctx(log, "getMimeXml");
  DocumentCall lock(&element);
  struct Item {
    MimeMessage2* part;
    TreeNode* element;
  };
  std::vector<Item> work{{this, element.getTreeNode()}};
  while (!work.empty()) {
    Item it = work.back();
    work.pop_back();
    MimeMessage2* p = it.part;
    if (!p || !p->isValidPart() || !it.element) continue;
    if (!headerToXml(p->m_header, it.element, p->m_charset.getCodePage(), nullptr, log))
      return false;
    TreeNode* body = newElement(it.element, "body", nullptr);
    if (!body) return false;
    std::vector<Item> children;
    // The elements of all children are created here, in order, so the document's order does not
    // depend on when each child is filled.
    for (MimeMessage2* c : p->m_parts) {
      TreeNode* sub = newElement(body, "subpart", nullptr);
      TreeNode* mm = sub ? newElement(sub, "mime_message", nullptr) : nullptr;
      if (c && mm) children.push_back({c, mm});
    }
    // Pushed in reverse, so the first child is popped and filled first.
    for (auto r = children.rbegin(); r != children.rend(); ++r) work.push_back(*r);
    if (!p->m_body.getSize()) continue;
    // These two encodings give plain ASCII text and need neither CDATA nor the attribute: the
    // reader learns the encoding from the part's own header.
    bool coded = p->m_encoding.equalsNoCase("base64") ||
                 p->m_encoding.equalsNoCase("quoted-printable");
    StringBuffer text;
    p->encodeBodyAsStored(text, log);
    if (!coded) {
      body->setCdata(true);
      // A body with NUL bytes went out in base64 inside CDATA; the attribute
      // lets the reader restore the same bytes.
      if (memchr(p->m_body.getData(), 0, p->m_body.getSize())) {
        body->addAttribute("encoding", 8, "base64", 6, false, false);
      } else if (!isXmlSafeText(text)) {
        // "]]>", a byte XML forbids or bytes that are not UTF-8 cannot stand in
        // CDATA: base64 keeps the document well-formed and the bytes intact.
        StringBuffer b64;
        ContentCoding cc;
        cc.encodeBase64(text.getString(), text.length(), b64);
        text.setSb(b64);
        body->addAttribute("encoding", 8, "base64", 6, false, false);
      }
    }
    body->setContentN(text.getString(), text.length());
  }
  return true;
}

bool MimeMessage2::getXmlText(StringBuffer& out, LogBase& log) {
  ClsXml* xml = ClsXml::createNewCls();
  if (!xml) return false;
  xml->setTag("mime_message");
  bool ok = getMimeXml(*xml, log);
  if (ok) ok = xml->getXml(false, out, log);
  // Reached whether the calls above succeed or fail, so the reference from createNewCls is given
  // back on both ways.
  xml->decRefCount();
  return ok;
}

// Replaces this part's content by header text and a body. The header has to come first: the
// charset and transfer encoding read from it decide how the body is decoded. The parts in the list
// are appended and pass to this part.
bool MimeMessage2::loadFromXmlParts(const StringBuffer& headerText, const char* body,
                                    uint32_t bodyLen, std::vector<MimeMessage2*>& parts,
                                    LogBase& log) {
  if (!body) bodyLen = 0;
  clearPart();
  m_header.loadMimeHeaderText(headerText.getString(), nullptr, log);
  // Brings m_charset and m_encoding in line with the new header; both are read below.
  refreshCachedFields(log);
  StringBuffer ctv;
  m_header.getFieldValue("Content-Type", ctv);
  // For these media types a charset named in the header is dropped, so that it does not act on
  // binary content. application/xml falls under this too, yet counts as text below.
  if ((ctv.containsNoCase("image/") || ctv.containsNoCase("audio/") ||
       ctv.containsNoCase("video/") || ctv.containsNoCase("application/")) &&
      m_charset.getCodePage())
    clearCharset(log);
  bool isText = ctv.containsNoCase("text/") || ctv.containsNoCase("application/xml");
  _vnCharset cs;
  StringBuffer probe;
  probe.appendN(body ? body : "", bodyLen);
  // Body text from XML is taken as UTF-8, code page 65001. Code page 1200, UTF-16, is kept when
  // the body shows =00, the quoted-printable form of the zero bytes that plain letters have in
  // UTF-16.
  cs.setByCodePage(m_charset.getCodePage() == 1200 && probe.contains("=00") ? 1200 : 65001);
  StringBuffer enc;
  m_encoding.copyTo(enc);
  setMimeBodyByEncoding(enc.length() ? enc.getString() : nullptr, body, bodyLen, cs, isText, true,
                        log);
  for (MimeMessage2*& p : parts) {
    appendPart(p);
    // The slot is emptied so that a caller cleaning up its list does not free a part that is now
    // in the tree.
    p = nullptr;
  }
  return true;
}

namespace {

// One part still to fill and the element it is read from. The element is borrowed from the parsed
// tree, which must outlive the job.
struct XmlBuild {
  const TreeNode* element;
  MimeMessage2* part;
};

// Each job must pass this test before it is queued, because buildOne uses header and body without
// checking them. Null is accepted and gives false.
bool hasHeaderAndBody(const TreeNode* el) {
  return el && el->findChild("header", nullptr) && el->findChild("body", nullptr);
}

// Fills one part from its element and returns the sub-parts still to fill.
void buildOne(const XmlBuild& job, bool preamble, std::vector<XmlBuild>& pending, LogBase& log) {
  const TreeNode* header = job.element->findChild("header", nullptr);
  const TreeNode* body = job.element->findChild("body", nullptr);
  StringBuffer headerText;
  xmlHeaderToText(header, headerText);
  std::string bodyText;
  std::vector<XmlBuild> children;
  // A body without child elements is a leaf and its content is the text; otherwise its subpart
  // elements count.
  if (!body->getNumChildren()) {
    StringBuffer content;
    decodedContent(body, content);
    StringBuffer marker;
    // Undoes the base64 that getMimeXml adds for bytes CDATA cannot hold. It is separate from the
    // part's transfer encoding, which loadFromXmlParts handles afterwards.
    if (body->getAttributeValueByName("encoding", marker) && marker.equals("base64")) {
      DataBuffer raw;
      decodeBase64(content.getString(), content.length(), raw);
      bodyText.assign(reinterpret_cast<const char*>(raw.getData()), raw.getSize());
    } else {
      bodyText.assign(content.getString(), content.length());
    }
  } else {
    for (int i = 0; i < body->getNumChildren(); ++i) {
      const TreeNode* sub = body->getChild(i);
      if (!sub || !sub->tagEquals("subpart")) continue;
      // Just the first child of a subpart is looked at; if it lacks a header or body, the subpart
      // is skipped and its siblings are still read.
      const TreeNode* mm = sub->getFirstChild();
      if (!hasHeaderAndBody(mm)) continue;
      MimeMessage2* child = MimeMessage2::createNewObject();
      if (child) children.push_back({mm, child});
    }
  }
  if (bodyText.empty() && !children.empty() && preamble) bodyText = kPreambleText;
  // The list is empty because the children are attached below. That has to follow the load, which
  // begins by clearing the part.
  std::vector<MimeMessage2*> none;
  job.part->loadFromXmlParts(headerText, bodyText.data(), static_cast<uint32_t>(bodyText.size()),
                             none, log);
  // Children are linked while still empty and filled later from pending, so from here on the top
  // part's tree holds them.
  for (const XmlBuild& c : children) job.part->appendPart(c.part);
  // Reversed, so that the stack gives the first child back first.
  for (auto r = children.rbegin(); r != children.rend(); ++r) pending.push_back(*r);
}

}  // namespace

namespace {

// Returns null when el is null or lacks a header or body, or when no part can be created. The
// caller receives the top part, with all others linked below it.
MimeMessage2* buildFromElement(const TreeNode* el, bool preamble, LogBase& log) {
  if (!hasHeaderAndBody(el)) return nullptr;
  MimeMessage2* top = MimeMessage2::createNewObject();
  std::vector<XmlBuild> work;
  if (top) work.push_back({el, top});
  while (!work.empty()) {
    XmlBuild job = work.back();
    work.pop_back();
    buildOne(job, preamble, work, log);
  }
  return top;
}

// Contents are kept untrimmed, so that the line breaks a body begins or ends
// with come back.
TreeNode* parseMimeXml(const StringBuffer& xml, LogBase& log) {
  return TreeNode::parseXmlSb(xml, &log, false, false, false);
}

}  // namespace

MimeMessage2* MimeMessage2::mimeFromXml(const StringBuffer& xml, const char* tag, bool preamble,
                                        LogBase& log) {
  TreeNode* root = parseMimeXml(xml, log);
  if (!root) return nullptr;
  if (!tag) tag = "mime_message";
  // The root itself may be the wanted element; otherwise the tree is searched. No match gives
  // null, which buildFromElement answers with null.
  const TreeNode* el = root->tagEquals(tag) ? root : root->searchForTag(nullptr, tag);
  MimeMessage2* top = buildFromElement(el, preamble, log);
  // Done after building, since the jobs point into this tree; root and el are invalid from here
  // on.
  deleteTreeInfo(root->getDocument());
  return top;
}

// Appends one message per matching element, in document order, and hands them to the caller. False
// means the XML did not parse; matches without a header or body are skipped, so true can come with
// nothing added.
bool MimeMessage2::mimeListFromXml(const StringBuffer& xml, const char* tag,
                                   std::vector<MimeMessage2*>& out, bool preamble, LogBase& log) {
  TreeNode* root = parseMimeXml(xml, log);
  if (!root) return false;
  if (!tag) tag = "mime_message";
  std::vector<const TreeNode*> work{root};
  while (!work.empty()) {
    const TreeNode* n = work.back();
    work.pop_back();
    if (n->tagEquals(tag)) {
      if (MimeMessage2* p = buildFromElement(n, preamble, log)) out.push_back(p);
      // A matching element is not searched further: its nested mime_message elements are sub-parts
      // of that message, not messages of their own.
      continue;
    }
    // Last child first, so the stack gives them back in document order.
    for (int i = n->getNumChildren() - 1; i >= 0; --i)
      if (const TreeNode* c = n->getChild(i)) work.push_back(c);
  }
  deleteTreeInfo(root->getDocument());
  return true;
}

}  // namespace varnok
