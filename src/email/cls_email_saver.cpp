// Email: the one saver of attachment, related-item and web-archive files.
// A file is written under a temporary name beside its target, opened so that
// it never follows a link or reuses a file, and then moved into place: over
// the target when replacing is allowed, else only where no entry exists, so a
// file that appears meanwhile is never replaced.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "email/cls_email.h"

namespace varnok {

namespace {

enum class Placed { kOk, kExists, kFailed };

std::string joinPath(const std::string& dir, const std::string& leaf) {
  if (dir.empty() || dir == "." || dir == "./") return leaf;
  return dir.back() == '/' ? dir + leaf : dir + "/" + leaf;
}

// Writes the bytes under a new temporary name in the directory (never
// following a link, never reusing a file); false with the reason logged.
bool writeTemp(const std::string& dir, const DataBuffer& data, std::string& temp, LogBase& log) {
  int fd = -1;
  for (int i = 0; i < 20 && fd < 0; ++i) {
    char suffix[32];
    snprintf(suffix, sizeof(suffix), ".vnpart-%08x", randomUint32());
    temp = joinPath(dir, suffix);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    log.logError("Failed to create the file.");
    log.logData("error", strerror(errno));
    return false;
  }
  const unsigned char* p = data.getData();
  uint32_t left = data.getSize();
  bool ok = true;
  while (left) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<uint32_t>(w);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    log.logError("Failed to write file");
    log.logData("error", strerror(errno));
    unlink(temp.c_str());
  }
  return ok;
}

// Moves the temporary file to the path: over any entry there (a link is
// replaced, not followed), or with noReplace only where no entry exists.
Placed moveInto(const std::string& temp, const std::string& path, bool noReplace, LogBase& log) {
  if (noReplace) {
    if (link(temp.c_str(), path.c_str()) == 0) return Placed::kOk;
    if (errno == EEXIST) return Placed::kExists;
  } else if (rename(temp.c_str(), path.c_str()) == 0) {
    return Placed::kOk;
  }
  log.logError("Failed to write file");
  log.logData("error", strerror(errno));
  return Placed::kFailed;
}

// Removes the temporary file when it leaves scope.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

bool sameContent(const std::string& path, const DataBuffer& data) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) != data.getSize()) return false;
  DataBuffer existing, a, b;
  LogNull quiet;
  if (!existing.loadFileUtf8(path.c_str(), &quiet)) return false;
  hashBytesToDb(existing.getData(), existing.getSize(), kHashSha1, a);
  hashBytesToDb(data.getData(), data.getSize(), kHashSha1, b);
  return a.equals(b);
}

// name + "_" + 4 of A-Z and 0-9 before the last "." (".tmp" added without one).
std::string uniqueDraw(const std::string& leaf) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string base = leaf.empty() ? "x" : leaf;
  size_t dot = base.find_last_of('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  std::string ext = dot == std::string::npos ? ".tmp" : base.substr(dot);
  std::string out = stem + "_";
  for (int i = 0; i < 4; ++i) out += kChars[randomIntInRange(0, 35)];
  return out + ext;
}

}  // namespace

bool ClsEmail::saveBytesAs(const char* directory, std::string& leaf, const DataBuffer& data,
                           SaveMode mode, bool sameContentCheck, const char* uniqueFailure) {
  bool overwrite = mode == SaveMode::kReplace;
  if (mode == SaveMode::kBySetting) {
    std::lock_guard<std::mutex> g(m_common->mutex());
    overwrite = m_common->m_overwriteExisting;
    m_log.logDataInt("OverwriteExisting", overwrite ? 1 : 0);
  }
  std::string dir = directory ? directory : "";
  std::string path = joinPath(dir, leaf);
  m_log.logData("combinedFilenameUtf8", path.c_str());
  TempFile temp;
  if (!writeTemp(dir, data, temp.path, m_log)) return false;
  Placed r = mode == SaveMode::kAlwaysUnique ? Placed::kExists
                                             : moveInto(temp.path, path, !overwrite, m_log);
  // A rename took the temporary file; a link leaves it for the destructor.
  if (r == Placed::kOk && overwrite) temp.path.clear();
  if (r == Placed::kExists && sameContentCheck && sameContent(path, data)) {
    m_log.logInfo("File contents are same as file on disk.");
    utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return true;
  }
  for (int draw = 0; r == Placed::kExists; ++draw) {
    if (draw > 200) {
      m_log.logError(uniqueFailure);
      return false;
    }
    std::string candidate = uniqueDraw(leaf);
    path = joinPath(dir, candidate);
    if (draw >= 10) m_log.logData("targetAlreadyExists", path.c_str());
    r = moveInto(temp.path, path, true, m_log);
    if (r == Placed::kOk) {
      leaf = candidate;
      m_log.logData("uniqueFilenameUtf8", path.c_str());
    }
  }
  if (r != Placed::kOk) return false;
  m_log.logData("savedUtf8", path.c_str());
  return true;
}

}  // namespace varnok
