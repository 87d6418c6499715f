// The public class behind the Python type ServerSentEvent: one event of a
// text/event-stream, parsed from the text the REST event readers cut out.
#pragma once

#include <string>

#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsServerSentEvent : public ClsBase {
 public:
  static ClsServerSentEvent* createNewCls();
  ClsServerSentEvent() = default;
  ~ClsServerSentEvent() override = default;

  bool LoadEvent(XString& eventText);
  void get_Data(XString& out);
  void get_EventName(XString& out);
  void get_LastEventId(XString& out);
  int get_Retry();

  // The parse itself (for tests and the fuzz target).
  void loadEventText(const std::string& text);
  void setEventField(const std::string& name, const std::string& value);
  const std::string& data() const { return m_data; }
  const std::string& eventName() const { return m_eventName; }
  const std::string& lastEventId() const { return m_lastEventId; }
  int retry() const { return m_retry; }

 private:
  std::string m_eventName;
  std::string m_data;
  std::string m_lastEventId;
  int m_retry = 0;
};

}  // namespace varnok
