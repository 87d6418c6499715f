#include "net/data_log.h"

#include <strings.h>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

namespace varnok {

namespace {

constexpr int kWidth = 80;

void lineBreak(StringBuffer& out, int& col) {
  out.append("\r\n\t");
  col = 0;
}

void renderEscaped(const std::string& data, StringBuffer& out) {
  static const char* hex = "0123456789ABCDEF";
  int col = 0;
  for (unsigned char c : data) {
    bool forceBreak = false;
    switch (c) {
      case '\n': out.append("\\n"); col += 2; forceBreak = true; break;
      case '\r': out.append("\\r"); col += 2; break;
      case '\v': out.append("\\v"); col += 2; break;
      case '\b': out.append("\\b"); col += 2; break;
      case '\f': out.append("\\f"); col += 2; break;
      case '\a': out.append("\\a"); col += 2; break;
      case 0: out.append("\\0"); col += 2; break;
      case '\\': case '?': case '\'': case '"':
        out.appendChar('\\');
        out.appendChar(static_cast<char>(c));
        col += 2;
        break;
      default:
        if (c <= 0x20 || c >= 0x7F) {
          out.append("\\x");
          out.appendChar(hex[c >> 4]);
          out.appendChar(hex[c & 15]);
          col += 4;
        } else {
          out.appendChar(static_cast<char>(c));
          col += 1;
        }
    }
    if (forceBreak || col >= kWidth) lineBreak(out, col);
  }
}

void renderHex(const std::string& data, StringBuffer& out) {
  static const char* hex = "0123456789ABCDEF";
  size_t n = 0;
  for (unsigned char c : data) {
    out.appendChar(hex[c >> 4]);
    out.appendChar(hex[c & 15]);
    if (++n % 40 == 0) out.append("\r\n\t");
  }
}

}  // namespace

void DataLog::appendData(const char* name, const unsigned char* bytes, uint32_t length,
                         uint32_t offset) {
  if (offset >= length || !length || !bytes) return;
  CritSecExitor lock(this);
  std::string key = name ? name : "unnamed";
  auto it = m_ids.find(key);
  int id;
  if (it == m_ids.end()) {
    id = static_cast<int>(m_names.size());
    m_ids.emplace(key, id);
    m_names.push_back(key);
  } else {
    id = it->second;
  }
  m_entryIds.push_back(id);
  m_entryData.emplace_back(reinterpret_cast<const char*>(bytes + offset), length - offset);
}

void DataLog::appendDb(const char* name, const DataBuffer& db, uint32_t offset) {
  appendData(name, db.getData(), db.getSize(), offset);
}

void DataLog::clearLog() {
  CritSecExitor lock(this);
  m_entryIds.clear();
  m_entryData.clear();
}

void DataLog::renderLog(const char* encoding, XString& out) {
  CritSecExitor lock(this);
  bool hex = encoding && strcasecmp(encoding, "hex") == 0;
  StringBuffer sb;
  for (size_t i = 0; i < m_entryData.size(); ++i) {
    if (m_entryData[i].empty()) continue;
    sb.append("\r\n");
    sb.append(m_names[static_cast<size_t>(m_entryIds[i])].c_str());
    sb.append(": ");
    if (hex) renderHex(m_entryData[i], sb);
    else renderEscaped(m_entryData[i], sb);
  }
  sb.append("\r\n");
  out.appendSbUtf8(sb);
}

}  // namespace varnok
