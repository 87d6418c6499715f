// A writer's own look at the file it is about to replace or extend (the
// compare of a write-if-changed, the size a resume starts from). The look
// reaches what the write would reach: a link at the name is followed as the
// writer follows it and refused where the writer refuses it
// (fs.protected_symlinks), and nothing below is entered through a link. Only
// a regular file is read, opened without blocking, so a FIFO or device at the
// name is never opened for reading (which could wait for good, or take bytes
// meant for another reader): the look then finds nothing and the write goes
// on as it would for a name that holds something else.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class VarnokHandle;
struct TargetStart;

// `path` is the caller's text (UTF-8), named as the writers take it.
// Opens the regular file there for reading into `h`; false for none.
// `followLink` false, for a writer that never writes through a link at the
// name: a link there is none of its files and is not read.
// `repairName` false, for a writer that opens the name as given (no
// character repaired).
bool openTargetToRead(const char* path, VarnokHandle& h, bool followLink = true,
                      bool repairName = true);
// True when the regular file there holds exactly these bytes. `touch`: that
// file then takes the current time, through the descriptor its bytes were
// read from (the name is not looked at again).
bool targetHolds(const char* path, const void* data, uint64_t n, bool followLink = true,
                 bool touch = false);
// The whole regular file there into `out` (a file the caller rewrites);
// false (logged) for none, or a file too large to hold.
bool readTargetFile(const char* path, DataBuffer& out, LogBase* log);
// The size of the regular file there, or -1 for none (a free name, a FIFO,
// a device, a refused link).
int64_t targetFileSize(const char* path, bool repairName = true);
// The whole regular file a call's start found at its name (BesideTarget's
// lookAtStart or lookAtNameIn), read in the folder held since then, never
// through a link and never waiting: false when the name was free, holds
// something else, or now holds another node than the one looked at.
// `ownRewrite`: a later regular file of this process's owner with one name
// is read too (the writer's own rewrite of it since, or another of its
// calls'), as a replacement takes that one's mode.
bool readStartFile(const TargetStart& start, DataBuffer& out, bool ownRewrite = false);
// The same file opened into `h` with `access` (GENERIC_READ, GENERIC_WRITE),
// for a small change made where it stands.
bool openStartFile(const TargetStart& start, VarnokHandle& h, uint32_t access,
                   bool ownRewrite = false);

}  // namespace varnok
