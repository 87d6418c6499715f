/*
 * Walks a directory tree through a queue of normalised paths rather than by recursion: the files
 * of each directory taken from it are counted and sized, then its subdirectories are counted and
 * pushed. The totals are reset first and grow during the walk, so a false return leaves partial
 * figures. The aborted flag tells an abort from the sink apart from a stop by the callback.
 */
#include "fileio/tree_size.h"

#include <string>

#include "core/log_base.h"
#include "core/progress_event.h"
#include "core/ptr_array.h"
#include "core/xstring.h"
#include "fileio/dir_walk_queue.h"
#include "fileio/file_list.h"
#include "fileio/file_sys.h"
#include "fileio/path_text.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

// Trimmed, native separators, one trailing separator.
std::string normalisedDir(const std::string& dir) {
  std::string d = pathtext::toNative(pathtext::trimWs(dir));
  if (d.empty() || d.back() != pathtext::kSep) d += pathtext::kSep;
  return d;
}

// Polls the sink for an abort once the interval has passed since the last
// poll; a tick count that went backwards only restarts the interval.
class Heartbeat {
 public:
  Heartbeat(ProgressEvent* sink, uint32_t intervalMs)
      : m_sink(sink), m_interval(intervalMs), m_last(platform::GetTickCount()) {}

  bool aborted() {
    if (!m_sink || m_interval == 0) return false;
    uint32_t now = platform::GetTickCount();
    // Without this check the unsigned subtraction below would wrap to a huge value and poll at
    // once.
    if (now < m_last) {
      m_last = now;
      return false;
    }
    // Strictly more than the interval must pass: with 100 ms and a last poll at 1000, tick 1100
    // does not poll and 1101 does.
    if (now - m_last <= m_interval) return false;
    m_last = now;
    bool abort = false;
    m_sink->abortPoll(&abort);
    return abort;
  }

 private:
  ProgressEvent* m_sink;
  uint32_t m_interval;
  uint32_t m_last;
};

}  // namespace

bool treeSize(const XString& dir, bool recurse, const FileMatchingSpec& matchSpec,
              int64_t& totalBytes, int& fileCount, int& dirCount, _vnTreeSizeCb* callback,
              ProgressEvent* sink, uint32_t heartbeatMs, bool& aborted, LogBase& log) {
  LogContextExitor ctx(log, "treeSize");
  totalBytes = 0;
  fileCount = 0;
  dirCount = 0;
  aborted = false;
  const uint32_t start = platform::GetTickCount();
  _vnFileList list;
  list.matchSpec.copyFrom(matchSpec);
  list.matchSpec.rebuildLists();
  Heartbeat heartbeat(sink, heartbeatMs);
  const XString all("*");
  DirWalkQueue queue;
  queue.push(normalisedDir(const_cast<XString&>(dir).getUtf8()));
  for (std::string next; queue.next(next, log);) {
    if ((aborted = heartbeat.aborted())) return false;
    XString current(next.c_str());
    ExtPtrArraySb files;
    files.setOwnsItems(true);
    if (getFilesInDirectory(current, all, list.matchSpec, files, log)) {
      fileCount += files.getSize();
      for (int i = 0; i < files.getSize(); ++i) {
        // A file whose size cannot be read stays in fileCount but adds no bytes.
        bool ok = false;
        int64_t size = FileSys::fileSize64Utf8(files.getStringAt(i), nullptr, &ok);
        if (ok && size > 0) totalBytes += size;
      }
    }
    if ((aborted = heartbeat.aborted())) return false;
    if (callback && !callback->onTreeSizeProgress(log)) return false;
    // Without recursion the walk ends after the starting directory and dirCount stays 0.
    if (!recurse) continue;
    ExtPtrArraySb dirs;
    dirs.setOwnsItems(true);
    // A directory whose subdirectories cannot be listed is passed over, and the walk can still
    // return true.
    if (!getDirsInDirectory(current, all, list.matchSpec, dirs, log)) continue;
    dirCount += dirs.getSize();
    for (int i = 0; i < dirs.getSize(); ++i) queue.push(normalisedDir(dirs.getStringAt(i)));
  }
  log.logElapsedMs("treeSize", start);
  return true;
}

}  // namespace varnok
