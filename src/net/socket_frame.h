// Helpers of the Socket public class's method frame: forwarding to the
// selected child, scoped busy flags and the inner connection's use count.
#pragma once

#include <optional>

#include "net/cls_socket.h"
#include "net/socket2.h"

namespace varnok {

// Holds the reference getSelectedSocket handed out.
class ClsSocketRef {
 public:
  explicit ClsSocketRef(ClsSocket* s) : m_s(s) {}
  ~ClsSocketRef() {
    if (m_s) m_s->decRefCount();
  }
  ClsSocketRef(const ClsSocketRef&) = delete;
  ClsSocketRef& operator=(const ClsSocketRef&) = delete;
  ClsSocket* get() const { return m_s; }

 private:
  ClsSocket* m_s;
};

// A member called on a parent with a selected child runs on the child.
#define VARNOK_SOCKET_FORWARD(call)                              \
  if (ClsSocketRef sel_{getSelectedSocket()}; sel_.get() != nullptr) \
  return sel_.get()->call
#define VARNOK_SOCKET_FORWARD_VOID(call)                         \
  if (ClsSocketRef sel_{getSelectedSocket()}; sel_.get() != nullptr) { \
    sel_.get()->call;                                            \
    return;                                                      \
  }

class BusyFlag {
 public:
  explicit BusyFlag(bool& f) : m_f(f) { m_f = true; }
  ~BusyFlag() { m_f = false; }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  bool& m_f;
};

// Claims an atomic flag for the length of a block; held() is false when
// another call holds it (the block then does nothing).
class BusyClaim {
 public:
  explicit BusyClaim(std::atomic<bool>& f) : m_f(f), m_held(!f.exchange(true)) {}
  ~BusyClaim() {
    if (m_held) m_f.store(false);
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  bool held() const { return m_held; }

 private:
  std::atomic<bool>& m_f;
  bool m_held;
};

// Brackets one engine call on the inner connection.
class ClsSocket::InnerUse {
 public:
  explicit InnerUse(ClsSocket& s) : m_s(s) { ++m_s.m_innerUse; }
  ~InnerUse() { --m_s.m_innerUse; }
  InnerUse(const InnerUse&) = delete;
  InnerUse& operator=(const InnerUse&) = delete;

 private:
  ClsSocket& m_s;
};

// The frame of the receive and send methods: lock, cleared log, context,
// the direction's fail reason reset and its busy flag (a receive also holds
// the connection's receive side, see Socket2::ReceiveClaim); at the end
// "Success." or "Failed.", LastMethodFailed, and reason 3 for a failure
// without one.
class ClsSocket::Frame {
 public:
  Frame(ClsSocket& s, const char* name, bool receiving);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  // False (reason 12) when another call of the same direction runs.
  bool enter();
  bool done(bool ok);
  LogBase& log() { return m_s.m_log; }

 private:
  ClsSocket& m_s;
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
  bool m_receiving;
  bool m_entered = false;
  std::optional<Socket2::ReceiveClaim> m_claim;
};

}  // namespace varnok
