#include "web/rest_events.h"

#include <cstring>

namespace varnok {

bool RestEventCutter::next(std::string& event) {
  size_t end = 0;
  for (const char* t : {"\r\n\r\n", "\n\n", "\r\r"}) {
    size_t at = m_pending.find(t);
    if (at != std::string::npos && (!end || at + std::strlen(t) < end)) end = at + std::strlen(t);
  }
  if (!end) return false;
  event.assign(m_pending, 0, end);
  m_pending.erase(0, end);
  if (event.find('\r') == std::string::npos) {
    std::string crlf;
    crlf.reserve(event.size() * 2);
    for (char c : event) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    event.swap(crlf);
  }
  return true;
}

}  // namespace varnok
