// The time one reply from a peer may take in total. Each read waits at most
// what is left, so a peer that sends a byte now and then cannot hold a call
// past its time-out: the idle time-out bounds one wait, this bounds them all.
// A reply that carries bulk data (a message) earns one more time-out per MiB
// received, so a slow link that keeps a real rate is not cut off.
#pragma once

#include <chrono>
#include <cstdint>

namespace varnok {

class ReplyDeadline {
 public:
  // A total of 0 sets no limit (the time-out of 0 waits as long as it takes).
  explicit ReplyDeadline(uint32_t totalMs)
      : m_start(std::chrono::steady_clock::now()), m_baseMs(totalMs), m_allowMs(totalMs) {}

  // Starts the count again, for the next reply on the same reader.
  void restart() {
    m_start = std::chrono::steady_clock::now();
    m_allowMs = m_baseMs;
  }
  // Bulk data received: the allowance grows by one time-out per MiB.
  void credit(uint64_t bytes) {
    m_creditBytes += bytes;
    uint64_t mib = m_creditBytes >> 20;
    m_creditBytes &= (uint64_t{1} << 20) - 1;
    m_allowMs += mib * m_baseMs;
  }
  bool limited() const { return m_baseMs != 0; }
  // The time-out it was made with.
  uint32_t timeoutMs() const { return static_cast<uint32_t>(m_baseMs); }
  bool passed() const { return limited() && elapsedMs() >= m_allowMs; }
  // The wait to give the next read: what is left (at least 1 ms), capped at
  // one time-out; 0 when there is no limit.
  uint32_t leftMs() const {
    if (!limited()) return 0;
    uint64_t e = elapsedMs();
    if (e >= m_allowMs) return 1;
    uint64_t left = m_allowMs - e;
    return static_cast<uint32_t>(left < m_baseMs ? left : m_baseMs);
  }

 private:
  uint64_t elapsedMs() const {
    auto d = std::chrono::steady_clock::now() - m_start;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

  std::chrono::steady_clock::time_point m_start;
  uint64_t m_baseMs;
  uint64_t m_allowMs;
  uint64_t m_creditBytes = 0;
};

}  // namespace varnok
