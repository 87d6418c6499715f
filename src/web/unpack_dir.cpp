#include "web/unpack_dir.h"

#include <vector>

#include "core/log_base.h"
#include "fileio/beside_file.h"
#include "platform/win_file.h"

namespace varnok {

namespace {

std::vector<std::string> segments(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string seg =
        rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!seg.empty()) out.push_back(seg);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

UnpackDir::UnpackDir(const std::string& root) : m_path(root.empty() ? "." : root) {
  m_root.adoptNative(platform::OpenFolder(m_path.c_str()));
}

bool UnpackDir::acceptable(const std::string& rel) {
  if (rel.find('\0') != std::string::npos) return false;
  std::vector<std::string> segs = segments(rel);
  if (segs.empty()) return false;
  for (const std::string& s : segs)
    if (s == "." || s == "..") return false;
  return true;
}

bool UnpackDir::openDirOf(const std::string& rel, bool isFile, std::string& leaf,
                          VarnokHandle& folder, LogBase& log) {
  if (!isOpen() || !acceptable(rel)) {
    log.logError("The path is not one that can be written below the unpack directory.");
    return false;
  }
  std::vector<std::string> segs = segments(rel);
  if (isFile) {
    leaf = segs.back();
    segs.pop_back();
  }
  folder.adoptNative(platform::OpenFolderIn(m_root.nativeHandle(), ".", false));
  for (const std::string& s : segs) {
    VarnokHandle next;
    if (folder.isHandleOpen())
      next.adoptNative(platform::OpenFolderIn(folder.nativeHandle(), s.c_str(), true));
    if (!next.isHandleOpen()) {
      const bool refused = platform::GetLastError() == platform::ERROR_DIRECTORY;
      log.logError(refused ? "A directory of the path is a link or not a directory: not entered."
                           : "Failed to create a directory.");
      log.logData("directory", s.c_str());
      folder.closeHandle();
      return false;
    }
    folder.takeHandle(next);
  }
  return folder.isHandleOpen();
}

bool UnpackDir::makeDirs(const std::string& rel, bool isFile, LogBase& log) {
  std::string leaf;
  VarnokHandle folder;
  return openDirOf(rel, isFile, leaf, folder, log);
}

bool UnpackDir::writeFile(const std::string& rel, const void* data, size_t n, LogBase& log) {
  std::string leaf;
  VarnokHandle folder;
  if (!openDirOf(rel, true, leaf, folder, log)) return false;
  const std::string shown = m_path + "/" + rel;
  BesideTarget target;
  VarnokHandle h;
  if (!target.openIn(folder, leaf.c_str(), shown.c_str(), BesideTarget::Mode::kReplaceEntry, h,
                     &log))
    return false;
  if (n > 0 && !h.writeFileBytes(data, n, nullptr, &log)) {
    target.discard(h);
    log.logError("Failed to write the file.");
    return false;
  }
  if (!target.commit(h, &log)) {
    log.logError("Failed to write the file.");
    return false;
  }
  return true;
}

}  // namespace varnok
