#include "fileio/appended_bytes.h"

#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/beside_file.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "fileio/xstr_util.h"
#include "platform/win_file.h"

namespace varnok {

namespace {

// The name the append opens (FileSys::openHandleForAppend repairs it the
// same way).
std::string openedName(const XString& path) {
  return pathtext::sanitizeWindowsPath(pathtext::toNative(fio::utf8Of(path)), true);
}

}  // namespace

bool AppendedBytes::open(VarnokHandle& h, const XString& path, LogBase* log, const OpenWait* wait) {
  const std::string name = openedName(path);
  const bool existed = platform::GetPathFacts(name.c_str(), true, nullptr);
  if (!FileSys::openHandleForAppend(h, path, nullptr, log, wait)) return false;
  begin(h, existed, path);
  return true;
}

void AppendedBytes::begin(VarnokHandle& h, bool existed, const XString& path) {
  m_regular = platform::HandleKind(h.nativeHandle()) == platform::kKindFile;
  m_existed = existed;
  m_split = false;
  m_start = m_end = -1;
  m_held.closeHandle();
  m_folder.closeHandle();
  m_name.clear();
  if (!existed && m_regular) holdFolder(h, openedName(path));
}

// The folder the made file was opened in, held with its name while that
// name holds the file: a removal later never reads the path again, so a
// folder moved or swapped for a link meanwhile changes nothing it does.
void AppendedBytes::holdFolder(VarnokHandle& h, const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  m_name = name.substr(slash == std::string::npos ? 0 : slash + 1);
  m_folder.adoptNative(platform::OpenFolder(folder.c_str()));
  platform::NodeFacts at, own;
  if (!m_folder.isHandleOpen() || m_name.empty() ||
      !platform::GetNodeFactsIn(m_folder.nativeHandle(), m_name.c_str(), &at) ||
      !platform::GetHandleFacts(h.nativeHandle(), &own) || !platform::SameNode(at, own)) {
    m_folder.closeHandle();
    m_name.clear();
  }
}

AppendedBytes::AppendedBytes() = default;

AppendedBytes::~AppendedBytes() {
  dropStage();
}

void AppendedBytes::dropStage() {
  if (m_stageFile) m_stageFile->discard(m_stage);
  m_stageFile.reset();
}

// The file is opened (a free name made) now, as open(2) would when the call
// begins, and the append goes into that open file: a link or file put at
// the name later is never followed. A transfer that fails removes a file it
// made while it is still its own, empty and at the name (takeBack).
bool AppendedBytes::openStaged(VarnokHandle& h, const XString& path, LogBase* log,
                               const OpenWait* wait) {
  dropStage();
  return open(h, path, log, wait) && stage(path, log);
}

bool AppendedBytes::stage(const XString& path, LogBase* log) {
  dropStage();
  if (!m_regular) return true;
  auto beside = std::make_unique<BesideTarget>();
  LogNull quiet;
  if (!beside->openStaging(openedName(path).c_str(), m_stage, &quiet)) {
    std::string folder;
    if (!platform::GetTempPath(folder) ||
        !beside->openStaging((folder + "received").c_str(), m_stage, log)) {
      fio::logError(log, "Failed to make a temporary file to receive the appended bytes in.");
      return false;
    }
    fio::logInfo(log,
                 "The file's folder gives no temporary file beside it: the bytes are received "
                 "in the temporary folder until they are appended.");
  }
  m_stageFile = std::move(beside);
  return true;
}

bool AppendedBytes::appendStaged(VarnokHandle& h, const XString& path, LogBase* log) {
  (void)path;
  if (!m_stageFile) return true;
  uint64_t put = 0;
  const bool all = platform::AppendFileWhole(m_stage.nativeHandle(), h.nativeHandle(), &put);
  wrote(h, put);
  if (!all) {
    fio::logError(log, "Failed to append the received bytes to the file.");
    fio::logLastWindowsError(log);
  }
  dropStage();
  return all;
}

// An append leaves the position just after the bytes it put.
void AppendedBytes::wrote(VarnokHandle& h, uint64_t n) {
  if (!m_regular || n == 0) return;
  const int64_t end = h.getFilePointer64(nullptr);
  if (end < 0) {
    m_split = true;
    return;
  }
  const int64_t start = end - static_cast<int64_t>(n);
  if (m_start < 0)
    m_start = start;
  else if (start != m_end)
    m_split = true;
  m_end = end;
}

bool AppendedBytes::close(VarnokHandle& h) {
  if (m_regular) h.duplicateInto(m_held);
  if (!h.closeHandle()) return false;
  m_held.closeHandle();
  return true;
}

void AppendedBytes::takeBack(VarnokHandle& h, const XString& path, LogBase* log) {
  dropStage();
  if (!m_regular) return;
  VarnokHandle& file = h.isHandleOpen() ? h : m_held;
  if (!file.isHandleOpen()) {
    fio::logError(log,
                  "The file cannot be reached again after its failed close: the bytes this "
                  "call appended stay.");
    logRange(log);
    return;
  }
  // A made file goes only once it was emptied while no other open of it
  // existed, its name removed before any other could be made; otherwise
  // another process may hold it and would write to a removed file.
  (void)path;
  if (!cutBack(file, log) && !m_existed) {
    fio::logInfo(log,
                 "The file this call created stays: another process may have opened it by its "
                 "name meanwhile.");
  }
  h.closeHandle();
  m_held.closeHandle();
}

void AppendedBytes::keep() {
  m_existed = true;
  m_split = false;
  m_start = m_end = -1;
}

// Cut only where no other writer can be appending: another writer's bytes
// after ours, or another open of the file (a process that takes no lock),
// leave ours in place.
bool AppendedBytes::cutBack(VarnokHandle& file, LogBase* log) {
  // Nothing appended: a made file is looked at all the same (still empty,
  // and no other open of it) before its name goes.
  if (m_start < 0 && m_existed) return true;
  const int64_t start = m_start < 0 ? 0 : m_start, end = m_start < 0 ? 0 : m_end;
  // A made file whose name did not hold it once opened (a link there) is
  // not removed by that name.
  const bool remove = !m_existed && m_folder.isHandleOpen();
  int removal = m_existed ? -1 : platform::kNameOfOtherFile;
  const int cut =
      m_split ? platform::kCutSizeChanged
              : platform::CutBackWhileOnlyOpen(file.nativeHandle(), end, start,
                                               remove ? m_folder.nativeHandle() : platform::INVALID_HANDLE_VALUE,
                                               remove ? m_name.c_str() : nullptr, &removal);
  switch (cut) {
    case platform::kCutDone:
      if (!m_existed) logRemoval(removal, log);
      return true;
    case platform::kCutSizeChanged:
      fio::logInfo(log,
                   "Another writer appended to the file meanwhile: the bytes this call "
                   "appended stay, as cutting them would cut the other writer's too.");
      fio::logDataInt64(log, "fileSize", file.getFileSize64(log));
      break;
    case platform::kCutNotSure:
      fio::logInfo(log,
                   "The file may be open to another writer: the bytes this call appended "
                   "stay, as cutting them could cut that writer's too.");
      break;
    case platform::kCutNoLease:
      fio::logInfo(log,
                   "No write lease could be had on the file (its owner's, or CAP_LEASE, is "
                   "needed, and a file system that grants leases): the bytes this call "
                   "appended stay, as nothing proves that no other writer's follow them.");
      break;
    default:
      fio::logError(log, "Failed to cut the file back to its length before the append.");
      fio::logLastWindowsError(log);
  }
  logRange(log);
  return false;
}

// What the removal of the file this call made found: a file rotated in
// under the name meanwhile, or one another writer has written to, stays.
void AppendedBytes::logRemoval(int removal, LogBase* log) {
  switch (removal) {
    case platform::kNameRemoved:
    case platform::kNameFree:
      return;
    case platform::kNameOfOtherFile:
      fio::logInfo(log,
                   "The file this call created is not removed: another file now stands at "
                   "its name.");
      return;
    case platform::kFileNotEmpty:
      fio::logInfo(log,
                   "The file this call created is not removed: it holds another writer's "
                   "bytes.");
      return;
    case platform::kFileInUse:
      fio::logInfo(log,
                   "The file this call created is not removed, empty: another writer has it "
                   "open.");
      return;
    default:
      fio::logError(log, "Failed to remove the empty file this call created.");
      fio::logLastWindowsError(log);
  }
}

void AppendedBytes::logRange(LogBase* log) const {
  if (m_start < 0) return;
  fio::logDataInt64(log, "appendedFrom", m_start);
  fio::logDataInt64(log, "appendedTo", m_end);
}

AppendedRecords::AppendedRecords(const XString& path, const OpenWait& wait)
    : m_path(path), m_wait(wait) {}

AppendedRecords::~AppendedRecords() {
  close(nullptr);
}

// The records are read back by the name: a file removed from it or renamed
// away meanwhile (another file now standing there) is closed, its records
// kept, and the name opened again, as a record's own open would find it. A
// FIFO or device stays held: its reader reads one stream. Where the file
// system gives the name and the open file different numbers, each record
// opens the name again, as a record's own open did.
bool AppendedRecords::nameStillHeld() const {
  if (platform::HandleKind(m_file.nativeHandle()) != platform::kKindFile) return true;
  platform::PathFacts at;
  uint64_t device = 0, fileNumber = 0;
  return platform::GetPathFacts(openedName(m_path).c_str(), true, &at) &&
         platform::GetHandleIdentity(m_file.nativeHandle(), &device, &fileNumber) &&
         at.device == device && at.fileNumber == fileNumber;
}

bool AppendedRecords::append(const void* data, uint32_t n, LogBase* log) {
  if (!data || n == 0) return true;
  if (m_file.isHandleOpen() && !nameStillHeld()) {
    fio::logInfo(log,
                 "The file no longer stands at its name: the records so far stay in it, and "
                 "the name is opened again.");
    if (!close(log)) return false;
  }
  if (!m_file.isHandleOpen() && !m_appended.open(m_file, m_path, log, &m_wait)) {
    fio::logData(log, "filename", fio::utf8Of(m_path));
    fio::logError(log, "Failed to open the file for appending.");
    return false;
  }
  uint64_t put = 0;
  const bool wrote = m_file.writeFileBytes(data, n, &put, log);
  m_appended.wrote(m_file, put);
  if (wrote) {
    m_appended.keep();
    return true;
  }
  fio::logData(log, "filename", fio::utf8Of(m_path));
  fio::logError(log, "Failed to write complete file (2)");
  m_appended.takeBack(m_file, m_path, log);
  m_file.closeHandle();
  return false;
}

bool AppendedRecords::close(LogBase* log) {
  if (!m_file.isHandleOpen() || m_appended.close(m_file)) return true;
  fio::LogScope ctx(log, "CloseFileError");
  fio::logLastWindowsError(log);
  fio::logData(log, "filename", fio::utf8Of(m_path));
  return false;
}

}  // namespace varnok
