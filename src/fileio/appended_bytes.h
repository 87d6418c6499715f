// AppendedBytes: the bytes one call appends to a file, so that a call that
// fails takes back exactly those, and only where no other writer's bytes
// can be cut with them: the file is cut back to where they began only while
// it still ends where they end (nobody appended after them, nor between
// them) and the call's open is the file's only one, held so across the cut
// (another process may append without any lock). Otherwise they stay, and
// the log says so and where they lie (appendedFrom, appendedTo). A file that
// the call itself created is removed only once emptied so, while its name
// still names it; otherwise it stays: another process may hold it. The file is reached through the
// call's own handle (a duplicate of it kept across the close), never opened again by name. What
// went to a FIFO or device cannot be taken back.
#pragma once

#include <cstdint>

#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;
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
  // Closes `h`: true once the close succeeded (the append then counts). A
  // duplicate of the handle is kept across the close, for takeBack.
  bool close(VarnokHandle& h);
  // The call failed. `h` is the open file, or closed after a failed close()
  // (the duplicate kept then reaches the same file).
  void takeBack(VarnokHandle& h, const XString& path, LogBase* log);

 private:
  // True when the call's bytes are taken back (a made file: emptied while
  // the call's open was its only one, and its name removed).
  bool cutBack(VarnokHandle& file, const XString& path, LogBase* log);
  static void logRemoval(int removal, LogBase* log);
  void logRange(LogBase* log) const;

  bool m_regular = false;
  bool m_existed = true;
  bool m_split = false;  // another writer's bytes came between two of ours
  int64_t m_start = -1;  // where our first byte went
  int64_t m_end = -1;    // just after our last byte
  VarnokHandle m_held;   // the file across its close
};

}  // namespace varnok
