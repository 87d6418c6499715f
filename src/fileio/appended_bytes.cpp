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

bool AppendedBytes::open(VarnokHandle& h, const XString& path, LogBase* log, const OpenWait* wait,
                         bool repairName) {
  const std::string name = repairName ? openedName(path) : pathtext::toNative(fio::utf8Of(path));
  const bool existed = platform::GetPathFacts(name.c_str(), true, nullptr);
  if (!FileSys::openHandleForAppend(h, path, nullptr, log, wait, repairName)) return false;
  beginNamed(h, existed, name);
  return true;
}

bool AppendedBytes::openIn(VarnokHandle& h, VarnokHandle& folder, const char* name,
                           LogBase* log) {
  h.adoptNative(platform::OpenFileIn(folder.nativeHandle(), name, platform::FILE_APPEND_DATA,
                                     platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE));
  if (!h.isHandleOpen()) {
    fio::logWindowsError(log, platform::GetLastError());
    return false;
  }
  platform::NodeFacts node;
  if (!platform::GetHandleFacts(h.nativeHandle(), &node) ||
      platform::CreatingOpenRefused(folder.nativeHandle(), node)) {
    fio::logError(log, "The file is another user's in a shared sticky folder: it is not opened.");
    h.closeHandle();
    return false;
  }
  begin(h, true, XString());
  return true;
}

void AppendedBytes::begin(VarnokHandle& h, bool existed, const XString& path) {
  beginNamed(h, existed, openedName(path));
}

void AppendedBytes::beginNamed(VarnokHandle& h, bool existed, const std::string& name) {
  m_regular = platform::HandleKind(h.nativeHandle()) == platform::kKindFile;
  m_existed = existed;
  m_split = false;
  m_start = m_end = -1;
  m_count = 0;
  m_endKnown = true;
  m_held.closeHandle();
  m_folder.closeHandle();
  m_name.clear();
  if (!existed && m_regular) holdFolder(h, name);
}

// The folder the made file was opened in, held with its name while that
// name holds the file: a removal later never reads the path again, so a
// folder moved or swapped for a link meanwhile changes nothing it does.
// A node the open found rather than made (another user's file, or a hard
// link, put at the name between the look and the open) is not held: the
// call never removes it.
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
      !platform::GetHandleFacts(h.nativeHandle(), &own) || !platform::SameNode(at, own) ||
      own.owner != platform::ProcessOwner() || own.links != 1) {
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
  m_stage.closeHandle();
  m_staged = 0;
}

// The file is opened (a free name made) now, as open(2) would when the call
// begins, and the append goes into that open file: a link or file put at
// the name later is never followed. A transfer that fails removes a file it
// made while it is still its own, empty and at the name (takeBack).
bool AppendedBytes::openStaged(VarnokHandle& h, const XString& path, LogBase* log,
                               const OpenWait* wait) {
  dropStage();
  m_wait = wait ? *wait : OpenWait();
  return open(h, path, log, wait) && stage(path, log);
}

// Beside the file where its folder makes an unnamed file; else in the
// temporary folder, under no name anyone can reach.
bool AppendedBytes::stage(const XString& path, LogBase* log) {
  dropStage();
  if (!m_regular) return true;
  auto beside = std::make_unique<BesideTarget>();
  LogNull quiet;
  if (beside->openStaging(openedName(path).c_str(), m_stage, &quiet)) {
    m_stageFile = std::move(beside);
    return true;
  }
  std::string folder;
  if (!platform::GetTempPath(folder)) folder = "/tmp/";
  m_stage.adoptNative(platform::CreateHiddenTempFile(folder.c_str()));
  if (!m_stage.isHandleOpen()) {
    fio::logError(log, "Failed to make a temporary file to receive the appended bytes in.");
    fio::logData(log, "tempDir", folder);
    fio::logLastWindowsError(log);
    return false;
  }
  fio::logInfo(log,
               "The file's folder gives no temporary file beside it: the bytes are received "
               "in the temporary folder until they are appended.");
  return true;
}

bool AppendedBytes::stageBytes(VarnokHandle& h, const void* data, uint32_t n, bool& ok,
                               LogBase* log) {
  if (!m_stage.isHandleOpen()) return false;
  uint64_t put = 0;
  LogNull quiet;
  ok = m_stage.writeFileBytes(data, n, &put, m_stageFile ? log : &quiet);
  m_staged += put;
  if (ok) return true;
  if (m_stageFile) {
    fio::logError(log, "Failed to write the received bytes beside the file.");
    return true;
  }
  if (platform::GetLastError() != platform::ERROR_DISK_FULL) {
    fio::logError(log, "Failed to write the received bytes in the temporary folder.");
    fio::logLastWindowsError(log);
    return true;
  }
  // A temporary folder smaller than the body: the file (open since the call
  // began) takes what arrived and then the rest as it comes, as a plain
  // append does; a failed transfer then takes it all back under the cut's
  // rule.
  fio::logInfo(log,
               "The temporary folder has no room for the rest of the body: the bytes received "
               "so far are appended now and the rest as it arrives.");
  if (!appendStagedTo(h, log)) return true;
  auto* rest = static_cast<const unsigned char*>(data) + put;
  const uint32_t left = n - static_cast<uint32_t>(put);
  uint64_t direct = 0;
  ok = h.writeFileBytes(rest, left, &direct, log);
  wrote(h, direct);
  return true;
}

bool AppendedBytes::appendStaged(VarnokHandle& h, const XString& path, LogBase* log) {
  (void)path;
  return appendStagedTo(h, log);
}

namespace {

constexpr WaitTexts kTurnTexts = {
    "Waiting for another append into the file to finish copying its bytes.",
    "The wait for another append into the file was aborted.",
    "Another append into the file held it without appending within the time-out.", "path"};

}  // namespace

// Another of the library's copies into the file is waited for while it goes
// on (the file grows), within the call's time-out of no growth and its
// abort; another program's lock over the turn's byte (a reader's, a
// whole-file one) is not waited for, since no copy of ours is behind it.
bool AppendedBytes::takeTurn(VarnokHandle& h, bool& held, LogBase* log) {
  held = false;
  ReaderWait wait(&m_wait, log, kTurnTexts);
  int64_t size = -1;
  std::string name;
  for (;;) {
    switch (platform::TryAppendTurn(h.nativeHandle())) {
      case platform::AppendTurn::kHeld:
        held = true;
        return true;
      case platform::AppendTurn::kUnguarded:
        return true;
      case platform::AppendTurn::kForeign:
        fio::logInfo(log,
                     "Another program holds a lock over the byte where the library's appends "
                     "take turns: the bytes are appended without waiting for it.");
        return true;
      case platform::AppendTurn::kBusy:
        break;
    }
    int64_t now = -1;
    if (platform::GetFileSizeEx(h.nativeHandle(), &now) && now != size) {
      size = now;
      wait.restart();
    }
    if (name.empty()) platform::GetFinalPathNameByHandle(h.nativeHandle(), name);
    if (!wait.pause(name)) return false;
  }
}

bool AppendedBytes::appendStagedTo(VarnokHandle& h, LogBase* log) {
  if (!m_stage.isHandleOpen()) return true;
  settleEnd(h);
  bool held = false;
  if (!takeTurn(h, held, log)) {
    fio::logError(log, "Failed to append the received bytes to the file.");
    fio::logLastWindowsError(log);
    dropStage();
    return false;
  }
  platform::AppendedRange range;
  const bool all =
      platform::AppendFileBytes(m_stage.nativeHandle(), m_staged, h.nativeHandle(), &range);
  if (held) platform::EndAppendTurn(h.nativeHandle());
  if (m_regular && range.count > 0) {
    if (m_start < 0) {
      m_start = range.start;
      m_end = range.end;
      m_count = range.count;
      m_split = m_split || range.split;
    } else {
      m_split = m_split || range.split || range.start != m_end;
      m_end = range.end;
      m_count += range.count;
    }
  }
  if (!all) {
    if (platform::GetLastError() == platform::ERROR_HANDLE_EOF) {
      fio::logError(log,
                    "The file the received bytes waited in holds fewer of them than arrived: "
                    "it was cut short by another process, so nothing of it is appended.");
      fio::logDataInt64(log, "received", static_cast<int64_t>(m_staged));
    } else {
      fio::logError(log, "Failed to append the received bytes to the file.");
    }
    fio::logLastWindowsError(log);
  }
  dropStage();
  return all;
}

// An append leaves the position just after the bytes it put: the run's
// first write says where the run began, and its end, asked once when it is
// needed, shows whether another writer's bytes came between ours.
void AppendedBytes::wrote(VarnokHandle& h, uint64_t n) {
  if (!m_regular || n == 0) return;
  if (m_start >= 0) {
    m_count += n;
    m_endKnown = false;
    return;
  }
  const int64_t end = h.getFilePointer64(nullptr);
  if (end < 0) {
    m_split = true;
    return;
  }
  m_start = end - static_cast<int64_t>(n);
  m_end = end;
  m_count = n;
  m_endKnown = true;
}

void AppendedBytes::settleEnd(VarnokHandle& file) {
  if (m_endKnown) return;
  m_endKnown = true;
  const int64_t end = file.getFilePointer64(nullptr);
  if (end < 0 || end - m_start != static_cast<int64_t>(m_count)) m_split = true;
  m_end = end < 0 ? m_start + static_cast<int64_t>(m_count) : end;
}

void AppendedBytes::takeBackShortWrite(VarnokHandle& h, uint64_t n, LogBase* log) {
  AppendedBytes one;
  one.begin(h, true, XString());
  if (!one.m_regular) return;
  one.wrote(h, n);
  if (one.cutBack(h, log))
    fio::logInfo(log, "The part of the write that landed is taken back.");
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
  m_count = 0;
  m_endKnown = true;
}

// Cut only where no other writer can be appending: another writer's bytes
// after ours, or another open of the file (a process that takes no lock),
// leave ours in place.
bool AppendedBytes::cutBack(VarnokHandle& file, LogBase* log) {
  // Nothing appended: a made file is looked at all the same (still empty,
  // and no other open of it) before its name goes.
  if (m_start < 0 && m_existed) return true;
  settleEnd(file);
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
  // One write(2) a record: where it landed is asked only to take it back.
  uint64_t put = 0;
  if (m_file.writeFileBytes(data, n, &put, log)) {
    m_appended.keep();
    return true;
  }
  m_appended.wrote(m_file, put);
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
