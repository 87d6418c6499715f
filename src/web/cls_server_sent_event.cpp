#include "web/cls_server_sent_event.h"

#include <climits>
#include <new>

#include "core/crit_sec.h"
#include "core/log_base.h"

namespace varnok {

namespace {

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A signed decimal: leading spaces and tabs, one sign, digits up to the
// first non-digit; 0 without digits. Values beyond 32 bits saturate.
int parseSignedDecimal(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

ClsServerSentEvent* ClsServerSentEvent::createNewCls() {
  return new (std::nothrow) ClsServerSentEvent();
}

void ClsServerSentEvent::setEventField(const std::string& name, const std::string& value) {
  if (name == "data") {
    // Data lines are joined with LF; the last one's LF goes at the end of
    // the event (the event-stream interpretation rules).
    m_data += value;
    m_data += '\n';
  } else if (name == "event") {
    m_eventName = value;
  } else if (name == "id") {
    m_lastEventId = value;
  } else if (name == "retry") {
    m_retry = parseSignedDecimal(value);
  }
}

void ClsServerSentEvent::loadEventText(const std::string& text) {
  m_eventName.clear();
  m_data.clear();
  m_lastEventId.clear();
  m_retry = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find_first_of("\r\n", pos);
    if (e == std::string::npos) e = text.size();
    size_t b = pos, end = e;
    while (b < end && isWs(text[b])) ++b;
    while (end > b && isWs(text[end - 1])) --end;
    pos = e + 1;
    if (e < text.size() && text[e] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    if (b == end || text[b] == ':') continue;
    std::string line = text.substr(b, end - b);
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      setEventField(line, "");
      continue;
    }
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    setEventField(line.substr(0, colon), line.substr(v));
  }
  if (!m_data.empty()) m_data.pop_back();
}

bool ClsServerSentEvent::LoadEvent(XString& eventText) {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(this, "LoadEvent");
  loadEventText(eventText.getUtf8());
  return true;
}

void ClsServerSentEvent::get_Data(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_data.c_str());
}
void ClsServerSentEvent::get_EventName(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_eventName.c_str());
}
void ClsServerSentEvent::get_LastEventId(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_lastEventId.c_str());
}
int ClsServerSentEvent::get_Retry() {
  CritSecExitor lock(this);
  return m_retry;
}

}  // namespace varnok
