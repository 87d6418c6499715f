// _vnHtml: one HTML text and the rewrites the e-mail object needs for its
// linked-domain listing and its un-spamify operation: removing "<!"
// sections, decoding character obfuscation inside anchor tags, and
// collecting the domains that links point to.
#pragma once

#include <string>
#include <vector>

namespace varnok {

class _vnHtml {
 public:
  virtual ~_vnHtml() = default;

  void setHtml(const char* bytes, size_t n) { m_html.assign(bytes ? bytes : "", bytes ? n : 0); }
  const std::string& html() const { return m_html; }

  // Every section from "<!" to the next ">" removed (to the end when none follows).
  void removeDeclarations();
  // Declarations removed, then obfuscation decoded inside every "<a " tag.
  void decodeAnchorTags();
  // Appends "http://" or "https://" and the domain of each link.
  void collectLinkDomains(std::vector<std::string>& out) const;
  // "%" + two hex digits (codes 00 to 7F) and "&#" + decimal digits decoded.
  static void decodeUrlChars(std::string& text);

 private:
  std::string m_html;
};

}  // namespace varnok
