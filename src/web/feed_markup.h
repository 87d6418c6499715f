// The markup of feed elements as their source wrote it. The XML tree keeps
// an element's text in one buffer apart from its child elements, so an
// element of mixed content (text between child elements) loses the order of
// the two. The feed getters that return content as markup (Atom's html and
// xhtml content, Rss descriptions) take it from here, in document order,
// while the element still has the shape it was parsed with.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "xml/tree_node.h"

namespace varnok {

class FeedMarkup {
 public:
  enum class Kind { kAtom, kRss };

  // The observer of one parse. `fragmentRoot`: the parsed text is a piece
  // that goes under an element of xhtml or xml type (Atom's AddElementXHtml
  // and the like), so its root is kept as such an element's first child is.
  class Recorder : public XmlSourceSpans {
   public:
    Recorder(FeedMarkup& m, Kind kind, bool fragmentRoot)
        : m_markup(m), m_kind(kind), m_fragmentRoot(fragmentRoot) {}
    void elementClosed(TreeNode* node, const char* outer, size_t outerLen, const char* inner,
                       size_t innerLen) override;

   private:
    bool subtreeMixed(TreeNode* node);
    FeedMarkup& m_markup;
    Kind m_kind;
    bool m_fragmentRoot;
    std::unordered_set<const TreeNode*> m_mixed;  // closed nodes with mixed content below
  };

  // The element's own markup (from its start tag to its end tag), or the
  // markup between its tags, as written; false when none was kept or the
  // element changed since.
  bool outer(TreeNode* node, std::string& out);
  bool inner(TreeNode* node, std::string& out);
  bool empty();

 private:
  struct Entry {
    std::string text;
    std::string shape;  // the element as the tree writes it, when kept
  };
  void keep(TreeNode* node, bool outer, const char* text, size_t n);
  bool lookup(TreeNode* node, bool outer, std::string& out);
  static std::string shapeOf(TreeNode* node);

  std::mutex m_lock;
  std::unordered_map<const TreeNode*, Entry> m_outer, m_inner;
};

using FeedMarkupPtr = std::shared_ptr<FeedMarkup>;

class ClsXml;
class LogBase;

// Parses a downloaded feed into the document (as XML, never as the name of
// a file), keeping the markup of its mixed content: `markup` becomes a new
// table when the text parses.
void loadDownloadedFeed(ClsXml& xml, const std::string& text, FeedMarkup::Kind kind,
                        FeedMarkupPtr& markup, LogBase& log);

}  // namespace varnok
