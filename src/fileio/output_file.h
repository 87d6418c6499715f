// OutputFile: an output that writes a file through a VarnokHandle, with its
// own lock around writing, closing, sizes and times.
//
// Its create paths (the replacing modes of the constructor, createNewFile,
// createFile) write beside the target (fileio/beside_file.h): the file
// appears under its name only through commitOutputFile(true); closing it,
// or destroying it, without that removes what was written and leaves an
// existing target as it was. openForAppend and the append mode write in place
// (openForAppendWhole once the bytes have all arrived),
// and so does a create whose target is a FIFO or character device. A file
// opened by openForAppend takes back what it appended when it ends without
// commitOutputFile(true) (fileio/appended_bytes.h). `wait`
// bounds how long an open waits for a FIFO's reader (fileio/open_wait.h;
// null: the default wait).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/crit_sec.h"
#include "core/xstring.h"
#include "fileio/appended_bytes.h"
#include "fileio/beside_file.h"
#include "fileio/output.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class FileTime64;
class StagedFiles;

class OutputFile : public _vnOutput, public VarnokCritSec {
 public:
  // Opens by mode: 1 replaces the file for exclusive reading and writing, 4
  // replaces it shared, any other mode appends to it.
  OutputFile(const char* path, int mode, bool* success, int* reason, LogBase* log);
  OutputFile(const char* path, int mode, bool* success, LogBase* log)
      : OutputFile(path, mode, success, nullptr, log) {}
  explicit OutputFile(const char* path);
  OutputFile(const char* path, VarnokHandle& handle);
  ~OutputFile() override;

  static OutputFile* createNewObject();
  // `start`: BesideTarget::setStart (the look made when the call began).
  static OutputFile* createNewFile(const char* path, LogBase* log,
                                   BesideTarget::Mode mode = BesideTarget::Mode::kReplace,
                                   const OpenWait* wait = nullptr,
                                   const TargetStart* start = nullptr);
  // BesideTarget::lookAtStart for an open of `path` (as createNewFile and
  // writeWholeFileBeside reach it) in `mode`.
  static TargetStart lookAtStart(const char* path,
                                 BesideTarget::Mode mode = BesideTarget::Mode::kReplace);
  // BesideTarget::lookAtFolderStart of the folder `dir` (UTF-8), and
  // lookAtNameIn for the last part of `path`, a file of that folder, as
  // createNewFile and writeWholeFileBeside name it.
  static TargetStart lookAtFolderStart(const char* dir);
  static TargetStart lookAtNameIn(const TargetStart& folder, const char* path,
                                  BesideTarget::Mode mode);
  // `root`, `folders`: BesideTarget::setRoot (a tree writer's root, and
  // the folders its run keeps).
  static OutputFile* createFile(const char* path, bool hidden, int* reason, LogBase* log,
                                BesideTarget::Mode mode = BesideTarget::Mode::kReplace,
                                const OpenWait* wait = nullptr, const char* root = nullptr,
                                std::shared_ptr<TreeFolders> folders = nullptr);
  static OutputFile* openForAppend(const char* path, LogBase* log, const OpenWait* wait = nullptr);
  // As openForAppend, for a body received from a peer: the bytes are staged
  // and reach the file whole at commitOutputFile(true), or not at all
  // (fileio/appended_bytes.h).
  static OutputFile* openForAppendWhole(const char* path, LogBase* log,
                                        const OpenWait* wait = nullptr);
  // For a file opened by openForAppend: the bytes written from now on wait
  // in a staging file, as openForAppendWhole's do, until appendStagedWrites()
  // appends them whole (a record far larger than memory should hold). False
  // (logged) when no staging file can be made: the bytes then go straight on.
  bool stageWrites(LogBase* log);
  // Appends what stageWrites() staged; false (logged) when not all of it
  // reached the file. Later writes go straight to the file.
  bool appendStagedWrites(LogBase* log);

  // Ends a created file: with `ok` it is moved over its target (false, the
  // reason logged, when that fails), without it removed. A file opened in
  // place is only closed, and the result is `ok` with a close that succeeded;
  // one opened by openForAppend counts only once its close succeeded, and
  // otherwise is cut back by what it appended.
  bool commitOutputFile(bool ok, LogBase* log);
  // As commitOutputFile(true), but a created file takes its name with the
  // other files of `staged` (fileio/staged_files.h); `after` runs once it has.
  bool stageOutputFile(StagedFiles& staged, LogBase* log, std::function<bool(LogBase*)> after = {});
  // Closes the file; a created file not yet committed is removed.
  void closeOutputFile();
  // The path the file is written to now (the temporary name of a created
  // file until it is committed).
  const char* writingPath();
  // True when the bytes go straight to their target: an appended file, or
  // a FIFO or device at the name (which cannot be seeked back over).
  bool writesInPlace();
  bool isOpen();
  int64_t getFileSize64(LogBase* log);
  bool truncateAt(int64_t position, LogBase* log);
  bool setAllFileTimes(const FileTime64& t, LogBase* log);
  // BesideTarget::setReadOnly: the file takes no write bits (or its owner's,
  // with `readOnly` false) when it is put in place; false for a file not
  // written beside its target.
  bool setReadOnly(bool readOnly = true);
  bool setFileTimes(const FileTime64& creation, const FileTime64& lastAccess,
                    const FileTime64& lastWrite, LogBase* log);

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  bool _seekToEnd(LogBase* log) override;
  bool _seekAbsolute(int64_t position, LogBase* log) override;
  int64_t _getPosition() override;
  bool _resetOutput(LogBase* log) override;
  VarnokHandle* _fileHandleForCopy() override;
  void _noteDirectWrite(uint64_t n, LogBase* log) override;

  uint64_t bytesWritten = 0;

 private:
  OutputFile();
  bool openReadWrite(bool exclusive, int* reason, LogBase* log);
  bool openBeside(BesideTarget::Mode mode, int* reason, LogBase* log,
                  const OpenWait* wait = nullptr, const char* root = nullptr,
                  const TargetStart* start = nullptr,
                  std::shared_ptr<TreeFolders> folders = nullptr);
  bool finishAppend(bool ok, LogBase* log);
  static OutputFile* openAppending(const char* path, bool staged, LogBase* log,
                                   const OpenWait* wait);

  VarnokHandle m_file;
  XString m_path;
  std::unique_ptr<BesideTarget> m_beside;
  std::unique_ptr<AppendedBytes> m_appended;
};

}  // namespace varnok
