// treeSize: counts the files and directories of a directory tree and totals
// the file sizes, before a tree upload, reporting progress through a
// callback and polling the caller's event sink for abort.
#pragma once

#include <cstdint>

namespace varnok {

class FileMatchingSpec;
class LogBase;
class ProgressEvent;
class XString;

class _vnTreeSizeCb {
 public:
  virtual ~_vnTreeSizeCb() = default;
  // Called after each directory; false stops the walk.
  virtual bool onTreeSizeProgress(LogBase& /*log*/) { return true; }
};

bool treeSize(const XString& dir, bool recurse, const FileMatchingSpec& matchSpec,
              int64_t& totalBytes, int& fileCount, int& dirCount, _vnTreeSizeCb* callback,
              ProgressEvent* sink, uint32_t heartbeatMs, bool& aborted, LogBase& log);

}  // namespace varnok
