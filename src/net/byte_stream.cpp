#include "net/byte_stream.h"

#include <memory>
#include <vector>

#include "core/log_base.h"
#include "net/socket_params.h"
#include "platform/ticks.h"
#include "platform/win_socket.h"

namespace varnok {

namespace {

// Streams readable now, without a system call (entries waiting for room to
// send are not).
int markBuffered(ByteStream* const* streams, const bool* forWrite, size_t n, bool* ready,
                 LogBase& log) {
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    ready[i] = streams[i] && !(forWrite && forWrite[i]) && streams[i]->streamReadable(log);
    if (ready[i]) ++count;
  }
  return count;
}

}  // namespace

int waitStreamsReadable(ByteStream* const* streams, size_t n, bool* ready, uint32_t timeoutMs,
                        SocketParams& sp, LogBase& log) {
  return waitStreams(streams, nullptr, n, ready, timeoutMs, sp, log);
}

int waitStreams(ByteStream* const* streams, const bool* forWrite, size_t n, bool* ready,
                uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (int now = markBuffered(streams, forWrite, n, ready, log)) return now;
  std::vector<int> fds(n, -1);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    if (streams[i]) fds[i] = streams[i]->streamWaitHandle();
    any = any || fds[i] >= 0;
  }
  if (!any) {
    log.logError("No stream to wait on.");
    return -1;
  }
  const bool poll = timeoutMs == kPollOnce;
  const uint32_t start = platform::GetTickCount();
  // Slices keep the abort check close to the caller's request.
  constexpr uint32_t kSliceMs = 100;
  for (;;) {
    uint32_t wait = 0;
    if (!poll) {
      const uint32_t elapsed = platform::GetTickCount() - start;
      const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
      wait = left < kSliceMs ? left : kSliceMs;
    }
    std::unique_ptr<bool[]> hit(new bool[n]());
    bool* flags = hit.get();
    const int rc = forWrite ? platform::pollEach(fds.data(), forWrite, int(n), int(wait), flags)
                            : platform::pollMany(fds.data(), int(n), false, int(wait), flags);
    if (rc < 0) {
      log.logError("The wait on the streams failed.");
      sp.m_fatalError = true;
      return -1;
    }
    if (rc > 0) {
      // A socket that woke the wait may carry bytes for another stream on
      // the same connection (SSH channels share one); the streams say
      // themselves whether they can be read.
      int count = 0;
      for (size_t i = 0; i < n; ++i) {
        const bool writer = forWrite && forWrite[i];
        ready[i] = flags[i] || (!writer && streams[i] && streams[i]->streamReadable(log));
        if (ready[i]) ++count;
      }
      if (count) return count;
    }
    if (sp.abortCheck(log)) {
      sp.m_aborted = true;
      log.logError("Wait aborted by application.");
      return 0;
    }
    const uint32_t elapsed = platform::GetTickCount() - start;
    if (poll || elapsed >= timeoutMs) {
      sp.m_timedOut = true;
      return 0;
    }
    if (int now = markBuffered(streams, forWrite, n, ready, log)) return now;
  }
}

}  // namespace varnok
