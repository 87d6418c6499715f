// Helpers shared by the date tests: switching the process time zone and
// asking the system's Python for independent expected values.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "text/sys_time.h"

namespace datetest {

// A GMT value with its day of week.
inline varnok::VarnokSysTime gmt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  varnok::VarnokSysTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  t.computeDayOfWeek();
  return t;
}

inline bool haveZone(const char* name) {
  struct stat st;
  return stat((std::string("/usr/share/zoneinfo/") + name).c_str(), &st) == 0;
}

// Sets TZ for the process for the life of the object and restores it after.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

inline bool havePython() {
  struct stat st;
  return stat("/usr/bin/python3", &st) == 0;
}

// Runs a Python program (passed through a temporary file) and returns its
// standard output split into lines.
inline std::vector<std::string> pythonLines(const std::string& program) {
  std::vector<std::string> lines;
  char path[] = "/tmp/varnok_date_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return lines;
  FILE* f = fdopen(fd, "w");
  fputs(program.c_str(), f);
  fclose(f);
  std::string cmd = std::string("/usr/bin/python3 ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    std::string cur;
    int c;
    while ((c = fgetc(p)) != EOF) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(c);
      }
    }
    if (!cur.empty()) lines.push_back(cur);
    pclose(p);
  }
  remove(path);
  return lines;
}

// A Python program that starts with z = ZoneInfo(zone), the datetime names
// imported and `bases`, UTC instants just before the daylight-saving changes
// of 2021 in Europe and in the United States; the body follows.
inline std::string zoneProgram(const char* zone, const std::string& body) {
  return std::string(
             "from datetime import datetime, timezone, timedelta\n"
             "from zoneinfo import ZoneInfo\n"
             "utc = timezone.utc\n"
             "bases = [datetime(2021,3,28,0,30,tzinfo=utc), datetime(2021,3,14,6,30,tzinfo=utc),\n"
             "         datetime(2021,10,31,0,30,tzinfo=utc), datetime(2021,11,7,5,30,tzinfo=utc)]\n"
             "z = ZoneInfo(\"") +
         zone + "\")\n" + body;
}

}  // namespace datetest
