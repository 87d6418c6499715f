// Reading the XML form of _vnHashMap, and the XString faces of both directions.
#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

namespace varnok {

namespace {

// A small reader for the element-only documents of the hash-table form:
// elements, text and entity references; declarations, comments and
// processing instructions are passed over.
class ElementReader {
 public:
  explicit ElementReader(const std::string& s) : m_s(s) {}

  // Moves past the root element's start tag; false when there is none.
  bool enterRoot() {
    for (;;) {
      size_t lt = m_s.find('<', m_pos);
      if (lt == std::string::npos) return false;
      m_pos = lt;
      if (skipMarkup()) continue;
      bool selfClosing = false;
      if (!readStartTag(nullptr, selfClosing) || selfClosing) return false;
      return true;
    }
  }

  // Reads the next child element of the current element: the text content
  // of each of its own children. False at the parent's end tag or the end.
  bool nextChild(std::vector<std::string>& grandchildren) {
    grandchildren.clear();
    if (!nextStart()) return false;
    bool selfClosing = false;
    if (!readStartTag(nullptr, selfClosing)) return false;
    if (selfClosing) return true;
    while (nextStart()) {
      bool empty = false;
      std::string name;
      if (!readStartTag(&name, empty)) return false;
      std::string text;
      if (!empty && !readText(name, text)) return false;
      grandchildren.push_back(text);
    }
    return skipEndTag();
  }

 private:
  bool skipMarkup() {
    static const char* const kOpen[] = {"<?", "<!--", "<!"};
    static const char* const kClose[] = {"?>", "-->", ">"};
    for (int i = 0; i < 3; ++i) {
      if (m_s.compare(m_pos, std::strlen(kOpen[i]), kOpen[i]) != 0) continue;
      size_t end = m_s.find(kClose[i], m_pos);
      m_pos = end == std::string::npos ? m_s.size() : end + std::strlen(kClose[i]);
      return true;
    }
    return false;
  }

  // Skips text and markup up to the next start tag; false at an end tag.
  bool nextStart() {
    for (;;) {
      size_t lt = m_s.find('<', m_pos);
      if (lt == std::string::npos) {
        m_pos = m_s.size();
        return false;
      }
      m_pos = lt;
      if (skipMarkup()) continue;
      return m_s.compare(m_pos, 2, "</") != 0;
    }
  }

  bool readStartTag(std::string* name, bool& selfClosing) {
    size_t gt = m_s.find('>', m_pos);
    if (gt == std::string::npos) return false;
    size_t end = m_pos + 1;
    while (end < gt && !std::strchr(" \t\r\n/", m_s[end])) ++end;
    if (name) *name = m_s.substr(m_pos + 1, end - m_pos - 1);
    selfClosing = gt > m_pos && m_s[gt - 1] == '/';
    m_pos = gt + 1;
    return true;
  }

  bool readText(const std::string& name, std::string& text) {
    std::string close = "</" + name;
    size_t end = m_s.find(close, m_pos);
    if (end == std::string::npos) return false;
    StringBuffer sb;
    sb.appendN(m_s.data() + m_pos, static_cast<uint32_t>(end - m_pos));
    sb.decodeHtmlEntities();
    text.assign(sb.getString(), sb.length());
    m_pos = end;
    return skipEndTag();
  }

  bool skipEndTag() {
    size_t gt = m_s.find('>', m_pos);
    if (gt == std::string::npos) return false;
    m_pos = gt + 1;
    return true;
  }

  const std::string& m_s;
  size_t m_pos = 0;
};

}  // namespace

bool _vnHashMap::loadXmlSb(const StringBuffer& text, LogBase& log) {
  if (!isUsable()) return false;
  std::string doc(text.getString(), text.length());
  if (doc.find('<') == std::string::npos && doc.size() < 1024) {
    // A short text without markup names a file to load.
    DataBuffer file;
    if (file.loadFileUtf8(text.getString(), &log))
      doc.assign(reinterpret_cast<const char*>(file.getData()), file.getSize());
  }
  ElementReader reader(doc);
  if (!reader.enterRoot()) return true;  // not parsed: the table is unchanged
  std::vector<std::string> parts;
  while (reader.nextChild(parts)) {
    if (parts.empty() || parts[0].empty()) continue;
    insertString(parts[0].c_str(), parts.size() > 1 ? parts[1].c_str() : "");
  }
  return true;
}

bool _vnHashMap::toXml(XString& out) const {
  StringBuffer sb;
  if (!toXmlSb(sb)) return false;
  return out.appendSbUtf8(sb);
}

bool _vnHashMap::loadXml(XString& text, LogBase& log) {
  StringBuffer sb;
  sb.append(text.getUtf8());
  return loadXmlSb(sb, log);
}

}  // namespace varnok
