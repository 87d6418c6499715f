#include "web/feed_markup.h"

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

// Whether the element's "type" attribute names one of the markup kinds.
bool typeHas(TreeNode* node, const char* word) {
  StringBuffer type;
  return node && node->getAttributeValueByName("type", type) && type.contains(word);
}

}  // namespace

// Mixed content: text of its own beside child elements, here or below.
bool FeedMarkup::Recorder::subtreeMixed(TreeNode* node) {
  bool mixed = node->getNumChildren() > 0 && node->hasContent();
  for (int i = 0; !mixed && i < node->getNumChildren(); ++i)
    mixed = m_mixed.count(node->getChild(i)) > 0;
  if (mixed) m_mixed.insert(node);
  return mixed;
}

void FeedMarkup::Recorder::elementClosed(TreeNode* node, const char* outer, size_t outerLen,
                                         const char* inner, size_t innerLen) {
  if (!subtreeMixed(node)) return;
  TreeNode* parent = node->getParent();
  if (m_kind == Kind::kRss) {
    if (node->tagEquals("description")) m_markup.keep(node, false, inner, innerLen);
    return;
  }
  // Atom: the first child of an xhtml or xml element is returned as its XML;
  // an html element with child elements as the markup they stand in.
  bool firstOfMarkup =
      parent ? parent->getChild(0) == node && (typeHas(parent, "xhtml") || typeHas(parent, "xml"))
             : m_fragmentRoot;
  if (firstOfMarkup) m_markup.keep(node, true, outer, outerLen);
  if (typeHas(node, "html") && !typeHas(node, "xhtml")) m_markup.keep(node, false, inner, innerLen);
}

std::string FeedMarkup::shapeOf(TreeNode* node) {
  StringBuffer sb;
  node->emitXml(true, sb, 0, 0, true);
  return std::string(sb.getString(), sb.length());
}

void FeedMarkup::keep(TreeNode* node, bool outer, const char* text, size_t n) {
  Entry e{std::string(text, n), shapeOf(node)};
  std::lock_guard<std::mutex> g(m_lock);
  (outer ? m_outer : m_inner)[node] = std::move(e);
}

bool FeedMarkup::lookup(TreeNode* node, bool outer, std::string& out) {
  if (!node) return false;
  std::lock_guard<std::mutex> g(m_lock);
  auto& map = outer ? m_outer : m_inner;
  auto it = map.find(node);
  if (it == map.end()) return false;
  // A node that changed (or a new one in the place of a removed one) is
  // written as the tree holds it.
  if (shapeOf(node) != it->second.shape) {
    map.erase(it);
    return false;
  }
  out = it->second.text;
  return true;
}

bool FeedMarkup::outer(TreeNode* node, std::string& out) {
  return lookup(node, true, out);
}

bool FeedMarkup::inner(TreeNode* node, std::string& out) {
  return lookup(node, false, out);
}

void loadDownloadedFeed(ClsXml& xml, const std::string& text, FeedMarkup::Kind kind,
                        FeedMarkupPtr& markup, LogBase& log) {
  StringBuffer sb;
  sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
  auto fresh = std::make_shared<FeedMarkup>();
  FeedMarkup::Recorder rec(*fresh, kind, false);
  if (xml.loadXmlText(sb, true, log, &rec))
    markup = fresh;
  else
    log.logInfo("The downloaded text is not XML.");
}

bool FeedMarkup::empty() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_outer.empty() && m_inner.empty();
}

}  // namespace varnok
