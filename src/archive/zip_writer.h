// Writing a ZIP archive from a ZipSystem: each entry's local header and data
// (compressed, encrypted, or copied unchanged from an opened archive), the
// central directory, the Zip64 end records when needed, and the end record.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class ZipEntryBase;
class ZipSystem;
class _vnOutput;

struct ZipWriteOptions {
  bool forceZip64 = false;
  // Position of the archive's first byte in the output.
  int64_t base = 0;
};

struct ZipWriteStats {
  uint64_t centralDirOffset = 0;
  uint64_t centralDirSize = 0;
  uint64_t numHeaders = 0;
  uint16_t versionNeeded = 45;
};

bool zipWriteLfhAndData(ZipEntryBase& e, _vnOutput& out, const ZipWriteOptions& opt,
                        bool& notFound, bool& accessDenied, ProgressMonitor* pm, LogBase& log);
bool zipWriteCentralDirEntry(ZipEntryBase& e, _vnOutput& out, const ZipWriteOptions& opt,
                             uint16_t& versionNeeded, LogBase& log);
// The local pass and the central directory pass over the entry list; with
// centralDirOnly the end records are left to the caller.
bool zipWriteEntries(ZipSystem& zs, _vnOutput& out, const ZipWriteOptions& opt,
                     ZipWriteStats& stats, ProgressMonitor* pm, LogBase& log);
// Zip64 end record and locator (when needed or forced), then the end record
// with the comment bytes.
bool zipWriteEndRecords(_vnOutput& out, const ZipWriteOptions& opt, const ZipWriteStats& stats,
                        const DataBuffer& comment, LogBase& log);

}  // namespace varnok
