// The time one reply from a peer may take in total. Each read waits at most
// what is left, so a peer that sends a byte now and then cannot hold a call
// past its time-out: the idle time-out bounds one wait, this bounds them all.
#pragma once

#include <chrono>
#include <cstdint>

namespace varnok {

class ReplyDeadline {
 public:
  // A total of 0 sets no limit (the time-out of 0 waits as long as it takes).
  explicit ReplyDeadline(uint32_t totalMs)
      : m_start(std::chrono::steady_clock::now()), m_totalMs(totalMs) {}

  // Restarts the count, for the next reply on the same reader.
  void restart() { m_start = std::chrono::steady_clock::now(); }
  bool limited() const { return m_totalMs != 0; }
  bool passed() const { return limited() && elapsedMs() >= m_totalMs; }
  // The wait to give the next read: what is left (at least 1 ms while time
  // remains), or 0 when there is no limit.
  uint32_t leftMs() const {
    if (!limited()) return 0;
    uint64_t e = elapsedMs();
    return e >= m_totalMs ? 1 : static_cast<uint32_t>(m_totalMs - e);
  }

 private:
  uint64_t elapsedMs() const {
    auto d = std::chrono::steady_clock::now() - m_start;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

  std::chrono::steady_clock::time_point m_start;
  uint32_t m_totalMs;
};

}  // namespace varnok
