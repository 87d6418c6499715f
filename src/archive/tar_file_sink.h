// TarFileSink: the file an extracted TAR entry is written to. It is written
// beside its path and replaces what is there (a symbolic link itself, never
// written through) only when close() ends a complete entry, or with the
// other files of its run when stage() does (fileio/staged_files.h);
// destroyed without either, it leaves nothing (fileio/beside_file.h). It
// sets the entry's times on the open file, with few system calls per entry.
#pragma once

#include <cstdint>
#include <memory>

#include "fileio/beside_file.h"
#include "fileio/output.h"
#include "fileio/staged_files.h"
#include "fileio/tree_folders.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;

class TarFileSink : public _vnOutput {
 public:
  ~TarFileSink() override;
  // Creates the file (null with a log line when it cannot be made); the
  // folders below `root`, the extraction's own, are entered without links
  // (BesideTarget::setRoot), kept in `folders` for the run.
  static std::unique_ptr<TarFileSink> create(const char* path, LogBase& log,
                                             const std::string& root,
                                             std::shared_ptr<TreeFolders> folders = nullptr);

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  // Access and modification times in Unix seconds.
  bool setTimes(int64_t accessed, int64_t modified, LogBase& log);
  // BesideTarget::setReadOnly: the write bits the file takes with its name.
  void setReadOnly(bool readOnly) { m_target->setReadOnly(readOnly); }
  // Puts the complete file in place.
  bool close(LogBase& log);
  // The complete file takes its name with the other files of `staged`;
  // `after` runs once it has.
  bool stage(StagedFiles& staged, LogBase& log, StagedFiles::AfterRename after = {});
  uint64_t bytesWritten = 0;

 private:
  TarFileSink() = default;
  std::unique_ptr<BesideTarget> m_target = std::make_unique<BesideTarget>();
  VarnokHandle m_file;
  int m_fd = -1;
};

}  // namespace varnok
