#include "fileio/beside_file.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "core/log_base.h"
#include "fileio/log_util.h"
#include "fileio/output_file.h"
#include "fileio/path_text.h"
#include "fileio/varnok_handle.h"
#include "platform/win_file.h"

namespace varnok {

using namespace platform;

namespace {

// Names are made unpredictable (a seed drawn once) and distinct within the
// process (a counter); an exclusive create that still meets a taken name
// draws the next one.
uint64_t nextTempNumber() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<uint64_t> counter{0};
  uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

// The name part of a temporary file: a hidden name that keeps the target's
// (cut to leave room within the 255 bytes a name may have, at a character
// boundary).
std::string tempNameFor(const std::string& finalPath) {
  const size_t slash = finalPath.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  size_t keep = base.size() < 200 ? base.size() : 200;
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  base.resize(keep);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                static_cast<unsigned long long>(nextTempNumber()));
  return dir + "." + base + suffix;
}

void logFailure(LogBase* log, const char* text, const std::string& path) {
  fio::logError(log, text);
  fio::logData(log, "path", path);
  fio::logLastWindowsError(log);
}

}  // namespace

BesideTarget::~BesideTarget() {
  if (isActive()) DeleteFile(m_temp.c_str());
}

bool BesideTarget::open(const char* target, Mode mode, VarnokHandle& h, LogBase* log) {
  m_mode = mode;
  m_keepBits = false;
  std::string path = target ? target : "";
  if (path.empty()) {
    fio::logError(log, "The output file path is empty.");
    return false;
  }
  // Only kReplace follows a link at the name to the file it names.
  if (mode != Mode::kReplace) {
    m_final = path;
  } else if (!ResolveWriteTarget(path.c_str(), m_final)) {
    logFailure(log, "Failed to resolve the output file's links.", path);
    return false;
  }
  int kind = 0;
  if (GetPermissionBits(m_final.c_str(), &m_bits, &kind)) {
    if (kind == 2) {
      SetLastError(ERROR_ACCESS_DENIED);
      logFailure(log, "The output path is a directory.", m_final);
      return false;
    }
    if (mode == Mode::kNoReplace) {
      SetLastError(ERROR_FILE_EXISTS);
      logFailure(log, "The output file already exists.", m_final);
      return false;
    }
    // A replaced file lends its mode; a replaced link or device does not.
    m_keepBits = kind == 1;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = tempNameFor(m_final);
    uint32_t err = 0;
    std::unique_ptr<VarnokHandle> opened(
        createFileHandleWin32(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, &err, nullptr));
    if (opened) {
      h.takeHandle(*opened);
      m_temp = temp;
      return true;
    }
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      logFailure(log, "Failed to create the output file.", temp);
      return false;
    }
  }
  logFailure(log, "Failed to find a free temporary name beside the output file.", m_final);
  return false;
}

bool BesideTarget::commit(VarnokHandle& h, LogBase* log) {
  if (!isActive()) return false;
  if (m_keepBits && h.isHandleOpen() && !SetPermissionBits(h.nativeHandle(), m_bits)) {
    logFailure(log, "Failed to give the output file the replaced file's mode.", m_temp);
    discard(h);
    return false;
  }
  if (!h.closeHandle()) {
    logFailure(log, "Failed to write the output file.", m_temp);
    DeleteFile(m_temp.c_str());
    m_temp.clear();
    return false;
  }
  if (!RenameInPlace(m_temp.c_str(), m_final.c_str(), m_mode == Mode::kNoReplace)) {
    logFailure(log, "Failed to move the output file into place.", m_final);
    DeleteFile(m_temp.c_str());
    m_temp.clear();
    return false;
  }
  m_temp.clear();
  return true;
}

void BesideTarget::discard(VarnokHandle& h) {
  h.closeHandle();
  if (!isActive()) return;
  DeleteFile(m_temp.c_str());
  m_temp.clear();
}

bool BesideTarget::keepUnlessTargetExists(VarnokHandle& h) {
  h.closeHandle();
  if (!isActive()) return false;
  const bool kept = RenameInPlace(m_temp.c_str(), m_final.c_str(), true);
  if (!kept) DeleteFile(m_temp.c_str());
  m_temp.clear();
  return kept;
}

BesideFile::BesideFile(const char* target, LogBase& log, BesideTarget::Mode mode) : m_log(log) {
  m_out.reset(OutputFile::createNewFile(target, &log, mode));
}

BesideFile::~BesideFile() = default;

bool BesideFile::commit(bool ok) {
  if (!m_out) return false;
  return m_out->commitOutputFile(ok, &m_log);
}

bool writeWholeFileBeside(const char* path, const void* header, uint32_t headerLen,
                          const void* data, uint64_t dataLen, BesideTarget::Mode mode,
                          LogBase* log) {
  BesideTarget target;
  VarnokHandle h;
  std::string p = pathtext::sanitizeWindowsPath(pathtext::toNative(path ? path : ""), true);
  if (!target.open(p.c_str(), mode, h, log)) return false;
  bool ok = true;
  if (header && headerLen > 0 && !h.writeFileBytes(header, headerLen, nullptr, log)) {
    fio::logError(log, "Failed to write header");
    ok = false;
  }
  if (ok && data && dataLen > 0 && !h.writeFileBytes(data, dataLen, nullptr, log)) {
    fio::logData(log, "filename", p);
    fio::logError(log, "Failed to write complete file (1)");
    ok = false;
  }
  if (!ok) {
    target.discard(h);
    return false;
  }
  return target.commit(h, log);
}

}  // namespace varnok
