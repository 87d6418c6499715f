// The directories a tree walk has still to enter. A directory is entered
// once at most, known by device and file number, so a symbolic link (or a
// mount) that leads back into the tree cannot repeat it; directories reached
// through links wait until the real ones are done, so that a link into the
// tree finds its target already walked.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace varnok {

class LogBase;

class DirWalkQueue {
 public:
  void push(const std::string& dir);
  // The next directory not entered before; false when none is left. A link
  // that is not followed is logged.
  bool next(std::string& dir, LogBase& log);
  bool empty() const { return m_dirs.empty() && m_links.empty(); }
  void clear();

 private:
  std::deque<std::string> m_dirs;
  std::deque<std::string> m_links;
  std::set<std::pair<uint64_t, uint64_t>> m_entered;
};

}  // namespace varnok
