// The server-sent event stream cut into events as its bytes arrive (after
// any chunked coding is undone): an event ends with CR LF CR LF, LF LF or
// CR CR, the terminator included; an event written with LF alone gets CR LF
// line ends. An event that passes 1 MiB without its end is refused.
#pragma once

#include <cstddef>
#include <string>

namespace varnok {

class RestEventCutter {
 public:
  static constexpr size_t kMaxEvent = 1 << 20;

  void append(const unsigned char* p, size_t n) {
    m_pending.append(reinterpret_cast<const char*>(p), n);
  }
  // The next complete event; false while none is complete.
  bool next(std::string& event);
  // The bytes of an unfinished event passed the limit.
  bool overLimit() const { return m_pending.size() > kMaxEvent; }
  size_t pending() const { return m_pending.size(); }

 private:
  std::string m_pending;
};

}  // namespace varnok
