// Clocks, sleeping, user and computer names and the file opener of
// os_helpers.h.
#include "core/os_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"

namespace varnok {

int64_t currentUnixTime64() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

void currentTimeOfDay(uint32_t& seconds, uint32_t& microseconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  seconds = static_cast<uint32_t>(ts.tv_sec);
  microseconds = static_cast<uint32_t>(ts.tv_nsec / 1000);
}

int64_t currentUnixTimeMs() {
  uint32_t s = 0, us = 0;
  currentTimeOfDay(s, us);
  return static_cast<int64_t>(s) * 1000 + us / 1000;
}

void sleepMs(unsigned ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

bool sleepWithAbortCheck(unsigned ms, ProgressMonitor* pm, LogBase& log) {
  if (!pm) {
    sleepMs(ms);
    return false;
  }
  while (ms > 0) {
    const unsigned slice = ms < 50 ? ms : 50;
    sleepMs(slice);
    ms -= slice;
    if (pm->abortCheck(log)) return true;
  }
  return false;
}

namespace {

// Filled once per process; two threads arriving together write the same text.
char g_userName[400];
std::atomic<bool> g_userNameFilled{false};
char g_computerName[256 * 4];
std::atomic<bool> g_computerNameFilled{false};

}  // namespace

void getUserName(StringBuffer& out) {
  if (!g_userNameFilled.load(std::memory_order_acquire)) {
    g_userName[0] = 0;
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) {
      std::strncpy(g_userName, found->pw_name, sizeof g_userName - 1);
      g_userName[sizeof g_userName - 1] = 0;
    }
    g_userNameFilled.store(true, std::memory_order_release);
  }
  out.append(g_userName);
}

void getComputerName(StringBuffer& out) {
  out.clear();
  if (!g_computerNameFilled.load(std::memory_order_acquire)) {
    char name[sizeof g_computerName] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) std::strcpy(name, "Win32");
    std::memcpy(g_computerName, name, sizeof name);
    g_computerNameFilled.store(true, std::memory_order_release);
  }
  out.append(g_computerName);
}

namespace {

// An append opens without waiting: a FIFO that nobody reads is skipped
// (ENXIO) rather than holding the caller until a reader comes.
FILE* openForAppendNoWait(const char* path, const char* mode) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (!f) ::close(fd);
  return f;
}

}  // namespace

FILE* openFileWithFallbacks(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  const bool append = mode[0] == 'a' && !std::strchr(mode, '+');
  FILE* f = append ? openForAppendNoWait(path, mode) : std::fopen(path, mode);
  if (f || errno != ENOENT) return f;
  // A path read from a line of text may carry its line end.
  const char* cr = std::strchr(path, '\r');
  if (!cr) return nullptr;
  char cut[4096];
  const size_t n = static_cast<size_t>(cr - path);
  if (n >= sizeof cut) return nullptr;
  std::memcpy(cut, path, n);
  cut[n] = 0;
  return openFileWithFallbacks(cut, mode);
}

}  // namespace varnok
