// AppendedBytes: the bytes one call appends to a file, so that a call that
// fails takes back exactly those. The file is cut back to where they began
// only while it still ends where they end (nobody appended after them, nor
// between them); otherwise they stay, and the log says so. A file that the
// call itself created, left empty, is removed. What went to a FIFO or device
// cannot be taken back.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class VarnokHandle;
class XString;
struct OpenWait;

class AppendedBytes {
 public:
  // Opens `path` into `h` to append (FileSys::openHandleForAppend) and
  // begins; false (logged) when it cannot be opened.
  bool open(VarnokHandle& h, const XString& path, LogBase* log, const OpenWait* wait);
  // `h` was just opened to append; `existed` tells whether a file stood at
  // the name before the open.
  void begin(VarnokHandle& h, bool existed);
  // After a write that put `n` bytes at the end (all or part of its bytes).
  void wrote(VarnokHandle& h, uint64_t n);
  // The call failed. `h` is the open file, or closed after a failed close
  // (the file at `path` is then opened again to be cut).
  void takeBack(VarnokHandle& h, const XString& path, LogBase* log);

 private:
  bool m_regular = false;
  bool m_existed = true;
  bool m_split = false;  // another writer's bytes came between two of ours
  int64_t m_start = -1;  // where our first byte went
  int64_t m_end = -1;    // just after our last byte
};

}  // namespace varnok
