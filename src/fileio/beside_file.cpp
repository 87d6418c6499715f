#include "fileio/beside_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "core/log_base.h"
#include "fileio/log_util.h"
#include "fileio/open_wait.h"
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

// A temporary file's name: a hidden name that keeps the target's (cut to
// leave room within the 255 bytes a name may have, at a character boundary).
std::string tempNameFor(std::string base) {
  size_t keep = base.size() < 200 ? base.size() : 200;
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  base.resize(keep);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                static_cast<unsigned long long>(nextTempNumber()));
  return "." + base + suffix;
}

void logFailure(LogBase* log, const char* text, const std::string& path) {
  fio::logError(log, text);
  fio::logData(log, "path", path);
  fio::logLastWindowsError(log);
}

}  // namespace

BesideTarget::~BesideTarget() {
  removeTemp();
}

void BesideTarget::removeTemp() {
  if (!m_tempName.empty()) RemoveNameIn(m_folder.nativeHandle(), m_tempName.c_str());
  m_temp.clear();
  m_tempName.clear();
  m_folder.closeHandle();
  m_given = false;
}

bool BesideTarget::open(const char* target, Mode mode, VarnokHandle& h, LogBase* log,
                        const OpenWait* wait) {
  removeTemp();
  m_mode = mode;
  m_inPlace = false;
  std::string path = target ? target : "";
  if (path.empty()) {
    fio::logError(log, "The output file path is empty.");
    return false;
  }
  // Only kReplace follows a link at the name to the file it names.
  std::string final = path;
  if (mode == Mode::kReplace && !ResolveWriteTarget(path.c_str(), final)) {
    logFailure(log, "Failed to resolve the output file's links.", path);
    return false;
  }
  setFinal(std::move(final));
  m_finalName = m_final.substr(m_dir.size());
  return openByKind(h, log, wait);
}

void BesideTarget::setFinal(std::string path) {
  m_final = std::move(path);
  const size_t slash = m_final.rfind('/');
  m_dir = slash == std::string::npos ? std::string() : m_final.substr(0, slash + 1);
}

bool BesideTarget::openIn(VarnokHandle& folder, const char* name, const char* shown, Mode mode,
                          VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  removeTemp();
  m_mode = mode;
  m_inPlace = false;
  setFinal(shown ? shown : "");
  m_finalName = name ? name : "";
  m_folder.takeHandle(folder);
  m_given = true;
  if (!m_folder.isHandleOpen() || m_finalName.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    logFailure(log, "Failed to create the output file.", m_final);
    removeTemp();
    return false;
  }
  const bool opened = openByKind(h, log, wait);
  if (!opened) removeTemp();
  return opened;
}

bool BesideTarget::openByKind(VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  // A node that changes kind while it is opened is looked at again.
  m_keepBits = false;
  for (int look = 0; look < 4; ++look) {
    int kind = 0;
    const bool found =
        m_given ? GetPermissionBitsIn(m_folder.nativeHandle(), m_finalName.c_str(), &m_bits, &kind)
                : GetPermissionBits(m_final.c_str(), &m_bits, &kind);
    if (!found) kind = 0;
    m_kind = kind;
    if (kind != 0 && kind != kKindDirectory && m_mode == Mode::kNoReplace) {
      SetLastError(ERROR_FILE_EXISTS);
      logFailure(log, "The output file already exists.", m_final);
      return false;
    }
    switch (kind) {
      case 0:
      case kKindFile:
      case kKindLink:
        // A replaced file lends its mode; a replaced link does not.
        m_keepBits = m_fixed || kind == kKindFile;
        if (m_fixed) m_bits = m_fixedBits;
        return openBeside(h, log);
      case kKindCharDevice:
      case kKindFifo: {
        const int opened =
            m_given ? openInPlaceIn(kind, h, log, wait) : openInPlace(kind, h, log, wait);
        if (opened >= 0) return opened == 1;
        break;
      }
      default:
        SetLastError(ERROR_ACCESS_DENIED);
        logFailure(log, kindRefusal(kind), m_final);
        return false;
    }
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  logFailure(log, "The output path kept changing while it was opened.", m_final);
  return false;
}

bool BesideTarget::openBeside(VarnokHandle& h, LogBase* log) {
  if (!m_given) {
    const std::string folder = m_dir.empty()       ? "."
                               : m_dir.size() == 1 ? m_dir
                                                   : m_dir.substr(0, m_dir.size() - 1);
    m_folder.adoptNative(OpenFolder(folder.c_str()));
    if (!m_folder.isHandleOpen()) {
      logFailure(log, "Failed to create the output file.", m_final);
      return false;
    }
  }
  const uint32_t bits = m_fixed ? m_fixedBits : 0666;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = tempNameFor(m_finalName);
    HANDLE opened = CreateNewFileIn(m_folder.nativeHandle(), name.c_str(),
                                    GENERIC_READ | GENERIC_WRITE, 0, bits);
    if (opened != INVALID_HANDLE_VALUE) {
      h.adoptNative(opened);
      m_tempName = name;
      m_temp = m_dir + name;
      return true;
    }
    const uint32_t err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      if (refusedBeside()) return openFileInPlace(h, log);
      logFailure(log, "Failed to create the output file.", m_dir + name);
      m_folder.closeHandle();
      return false;
    }
  }
  m_folder.closeHandle();
  logFailure(log, "Failed to find a free temporary name beside the output file.", m_final);
  return false;
}

// A FIFO or character device is written where it is, as an open for
// writing does (a FIFO once its reader has it open, within the wait): it
// cannot be replaced by a file. 1 opened, 0 failed, -1 the node changed
// meanwhile.
int BesideTarget::openInPlace(int kind, VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  uint32_t err = 0;
  std::unique_ptr<VarnokHandle> opened(createFileHandleWin32(
      m_final.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, &err, log, wait));
  if (!opened) {
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_FILE_NOT_FOUND ||
        err == ERROR_PATH_NOT_FOUND)
      return -1;
    logFailure(log, "Failed to open the output device or FIFO.", m_final);
    return 0;
  }
  return keepInPlace(kind, *opened, h, log);
}

// What was opened must still be that node, never a file put there since.
int BesideTarget::keepInPlace(int kind, VarnokHandle& opened, VarnokHandle& h, LogBase* log) {
  if (HandleKind(opened.nativeHandle()) != kind) {
    opened.closeHandle();
    return -1;
  }
  fio::logInfo(log, kind == kKindFifo ? "Writing to the FIFO in place."
                                      : "Writing to the character device in place.");
  fio::logData(log, "path", m_final);
  h.takeHandle(opened);
  m_inPlace = true;
  return 1;
}

// openInPlace() for a name of the folder held: opened there, never through
// a link, a FIFO once its reader has it open within the wait.
int BesideTarget::openInPlaceIn(int kind, VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  ReaderWait readerWait(wait, log);
  for (;;) {
    HANDLE opened = OpenNodeIn(m_folder.nativeHandle(), m_finalName.c_str(), GENERIC_WRITE);
    if (opened != INVALID_HANDLE_VALUE) {
      VarnokHandle node;
      node.adoptNative(opened);
      return keepInPlace(kind, node, h, log);
    }
    const uint32_t err = GetLastError();
    if (err == ERROR_PIPE_NOT_CONNECTED && readerWait.pause(m_final)) continue;
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_FILE_NOT_FOUND ||
        err == ERROR_PATH_NOT_FOUND)
      return -1;
    logFailure(log, "Failed to open the output device or FIFO.", m_final);
    return 0;
  }
}

bool BesideTarget::refusedBeside() const {
  const int err = lastErrno();
  return (err == EACCES || err == EPERM) && m_kind == kKindFile && m_mode != Mode::kNoReplace;
}

namespace {

void logRefusalInPlace(LogBase* log, const char* text, const std::string& path) {
  fio::logInfo(log, text);
  fio::logData(log, "path", path);
  fio::logLastWindowsError(log);
  fio::logInfo(log, "The file is written in place: a failure now cannot keep the old file.");
}

// The file opened in place for writing, shared with nobody: a reader of it
// in this library (a copy onto itself, an archive written over its source)
// refuses the open rather than see it cut.
HANDLE openForWritingInPlace(VarnokHandle& folder, const std::string& name) {
  HANDLE h = OpenFileIn(folder.nativeHandle(), name.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = OpenFileIn(folder.nativeHandle(), name.c_str(), GENERIC_WRITE, 0);
  return h;
}

}  // namespace

// As an open for writing would: the existing file, cut to nothing. A file of
// fixed bits (a private key) is written in place only once it has them.
bool BesideTarget::openFileInPlace(VarnokHandle& h, LogBase* log) {
  logRefusalInPlace(log, "The folder refuses a new file beside the output file.", m_final);
  VarnokHandle node;
  node.adoptNative(openForWritingInPlace(m_folder, m_finalName));
  if (!node.isHandleOpen()) {
    logFailure(log, "Failed to open the output file in place.", m_final);
    m_folder.closeHandle();
    return false;
  }
  if (m_fixed && !SetPermissionBits(node.nativeHandle(), m_fixedBits)) {
    logFailure(log, "Failed to give the output file its own mode.", m_final);
    m_folder.closeHandle();
    return false;
  }
  if (!node.truncateAt(0, log)) {
    m_folder.closeHandle();
    return false;
  }
  h.takeHandle(node);
  m_inPlace = true;
  return true;
}

// The rename was refused (another user's file in a sticky folder): the
// complete temporary file's bytes are copied over the file where it is.
bool BesideTarget::copyTempInPlace(LogBase* log) {
  logRefusalInPlace(log, "The folder refuses to replace the output file.", m_final);
  VarnokHandle from, to;
  from.adoptNative(OpenFileIn(m_folder.nativeHandle(), m_tempName.c_str(), GENERIC_READ, 0));
  to.adoptNative(openForWritingInPlace(m_folder, m_finalName));
  if (!from.isHandleOpen() || !to.isHandleOpen()) {
    logFailure(log, "Failed to open the output file in place.", m_final);
    return false;
  }
  if (m_fixed && !SetPermissionBits(to.nativeHandle(), m_fixedBits)) {
    logFailure(log, "Failed to give the output file its own mode.", m_final);
    return false;
  }
  if (to.truncateAt(0, log) && copyFileBytes(from, to, log) && to.closeHandle()) return true;
  logFailure(log, "Failed to write the output file.", m_final);
  return false;
}

const char* BesideTarget::kindRefusal(int kind) {
  switch (kind) {
    case kKindDirectory:
      return "The output path is a directory.";
    case kKindSocket:
      return "The output path is a socket.";
    case kKindBlockDevice:
      return "The output path is a block device.";
    default:
      return "The output path is not a regular file, FIFO or character device.";
  }
}

bool BesideTarget::commit(VarnokHandle& h, LogBase* log) {
  if (m_inPlace) {
    m_inPlace = false;
    if (h.closeHandle()) return true;
    logFailure(log, "Failed to write the output file.", m_final);
    return false;
  }
  if (!isActive()) return false;
  if (h.isHandleOpen() && !prepareReplacement(h, log)) {
    discard(h);
    return false;
  }
  if (!h.closeHandle()) {
    logFailure(log, "Failed to write the output file.", m_temp);
    removeTemp();
    return false;
  }
  if (!RenameInFolder(m_folder.nativeHandle(), m_tempName.c_str(), m_finalName.c_str(),
                      m_mode == Mode::kNoReplace)) {
    const bool copied = refusedBeside() && copyTempInPlace(log);
    if (!copied) logFailure(log, "Failed to move the output file into place.", m_final);
    removeTemp();
    return copied;
  }
  m_tempName.clear();
  removeTemp();
  return true;
}

// The temporary file takes what the replaced file had: its owner, group and
// extended attributes (not for a file of fixed bits, which stays the
// writer's own), its mode, and its bytes on disk before the rename.
bool BesideTarget::prepareReplacement(VarnokHandle& h, LogBase* log, bool sync) {
  int kind = 0;
  const bool replaces =
      GetPermissionBitsIn(m_folder.nativeHandle(), m_finalName.c_str(), nullptr, &kind) && kind;
  m_replaces = replaces;
  if (replaces && kind == kKindFile && !m_fixed) {
    bool allKept = true;
    if (!TakeOverOwnerAndAttributes(m_folder.nativeHandle(), m_finalName.c_str(), h.nativeHandle(),
                                    &allKept)) {
      logFailure(log, "Failed to give the output file the replaced file's attributes.", m_temp);
      return false;
    }
    if (!allKept) {
      fio::logInfo(log,
                   "The replaced file's owner, group or an extended attribute is not kept "
                   "(the process may not set it).");
      fio::logData(log, "path", m_final);
    }
  }
  if (m_keepBits && !SetPermissionBits(h.nativeHandle(), m_bits)) {
    logFailure(log, "Failed to give the output file the replaced file's mode.", m_temp);
    return false;
  }
  // Without the sync a crash soon after the rename can leave the name with
  // neither the old bytes nor the new.
  if (sync && replaces && !FlushFileBuffers(h.nativeHandle())) {
    logFailure(log, "Failed to write the output file to disk.", m_temp);
    return false;
  }
  return true;
}

bool BesideTarget::ready(VarnokHandle& h, LogBase* log) {
  m_replaces = false;
  return m_inPlace || !isActive() || !h.isHandleOpen() || prepareReplacement(h, log, false);
}

bool BesideTarget::park(VarnokHandle& h, LogBase* log) {
  if (!h.closeHandle()) {
    logFailure(log, "Failed to write the output file.", m_inPlace ? m_final : m_temp);
    return false;
  }
  m_folder.closeHandle();
  return true;
}

// The folder of a file opened by its path, opened again by that path: the
// temporary file's random name is found only in the folder it was made in.
bool BesideTarget::resume() {
  if (m_given) return m_folder.isHandleOpen();
  const std::string folder = m_dir.empty()       ? "."
                             : m_dir.size() == 1 ? m_dir
                                                 : m_dir.substr(0, m_dir.size() - 1);
  m_folder.adoptNative(OpenFolder(folder.c_str()));
  return m_folder.isHandleOpen();
}

void BesideTarget::discard(VarnokHandle& h) {
  h.closeHandle();
  m_inPlace = false;
  removeTemp();
}

bool BesideTarget::keepUnlessTargetExists(VarnokHandle& h) {
  h.closeHandle();
  m_inPlace = false;
  if (!isActive()) return false;
  const bool kept =
      RenameInFolder(m_folder.nativeHandle(), m_tempName.c_str(), m_finalName.c_str(), true);
  if (kept) m_tempName.clear();
  removeTemp();
  return kept;
}

BesideFile::BesideFile(const char* target, LogBase& log, BesideTarget::Mode mode,
                       const OpenWait* wait)
    : m_log(log) {
  m_out.reset(OutputFile::createNewFile(target, &log, mode, wait));
}

BesideFile::~BesideFile() = default;

bool BesideFile::commit(bool ok) {
  if (!m_out) return false;
  return m_out->commitOutputFile(ok, &m_log);
}

bool copyFileBytes(VarnokHandle& from, VarnokHandle& to, LogBase* log) {
  for (;;) {
    uint64_t n = 0;
    if (!CopyFileRange(from.nativeHandle(), to.nativeHandle(), uint64_t{1} << 30, &n)) {
      if (GetLastError() == ERROR_NOT_SUPPORTED) break;
      fio::logError(log, "Failed to copy the file's bytes.");
      fio::logLastWindowsError(log);
      return false;
    }
    if (n == 0) return true;
  }
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    uint32_t got = 0;
    bool eof = false;
    if (!from.readBytes(buf.data(), static_cast<uint32_t>(buf.size()), &got, &eof, log))
      return false;
    if (got == 0) return true;
    if (!to.writeFileBytes(buf.data(), got, nullptr, log)) return false;
  }
}

namespace {

bool writeBeside(const std::string& p, const void* header, uint32_t headerLen, const void* data,
                 uint64_t dataLen, BesideTarget::Mode mode, LogBase* log, const OpenWait* wait,
                 uint32_t fixedBits) {
  BesideTarget target;
  if (fixedBits != 0) target.setFixedBits(fixedBits);
  VarnokHandle h;
  if (!target.open(p.c_str(), mode, h, log, wait)) return false;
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

}  // namespace

bool writeWholeFileBeside(const char* path, const void* header, uint32_t headerLen,
                          const void* data, uint64_t dataLen, BesideTarget::Mode mode, LogBase* log,
                          const OpenWait* wait, uint32_t fixedBits) {
  std::string p = pathtext::sanitizeWindowsPath(pathtext::toNative(path ? path : ""), true);
  return writeBeside(p, header, headerLen, data, dataLen, mode, log, wait, fixedBits);
}

bool writeNativeFileBeside(const std::string& path, const void* data, uint64_t n,
                           BesideTarget::Mode mode, LogBase* log, uint32_t fixedBits) {
  return writeBeside(path, nullptr, 0, data, n, mode, log, nullptr, fixedBits);
}

}  // namespace varnok
