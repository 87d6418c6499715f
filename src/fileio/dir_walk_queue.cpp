/*
 * Push only sorts directories into real ones and links; next decides about repeats, when a
 * directory is taken out, by its device and file number. Callers may push between calls of next,
 * and clear also forgets the identities already entered.
 */
#include "fileio/dir_walk_queue.h"

#include "core/log_base.h"
#include "platform/win_file.h"

namespace varnok {

void DirWalkQueue::push(const std::string& dir) {
  bool isLink = false;
  platform::GetDirectoryIdentity(dir.c_str(), nullptr, nullptr, &isLink);
  (isLink ? m_links : m_dirs).push_back(dir);
}

bool DirWalkQueue::next(std::string& dir, LogBase& log) {
  while (!empty()) {
    // Chosen again on each pass, so real directories pushed between calls still go before waiting
    // links.
    std::deque<std::string>& from = m_dirs.empty() ? m_links : m_dirs;
    dir = from.front();
    from.pop_front();
    uint64_t device = 0, fileNumber = 0;
    bool isLink = false;
    // a directory whose identity cannot be read is searched, and its search reports why
    if (!platform::GetDirectoryIdentity(dir.c_str(), &device, &fileNumber, &isLink)) return true;
    if (m_entered.insert({device, fileNumber}).second) return true;
    log.logInfo(isLink ? "A symbolic link to a directory already walked was not followed."
                       : "A directory already walked was not entered again.");
    log.logData("path", dir.c_str());
  }
  return false;
}

void DirWalkQueue::clear() {
  m_dirs.clear();
  m_links.clear();
  m_entered.clear();
}

}  // namespace varnok
