// Digests by hash id into DataBuffers: bytes and buffer sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace varnok {

class DataBuffer;
class LogBase;
class ProgressMonitor;
class _vnBufferSet;
class _vnDataSource;
class HashState;

// Appends the digest of n bytes under a hash id (hashOutputLen(id) bytes).
// False, appending nothing, for an id without a digest routine (HAVAL,
// GOST R 34.11-94, unknown ids), for a tree combine of input that is empty
// or not a multiple of 32 bytes, and when the output cannot grow.
bool hashBytesToDb(const void* data, uint32_t n, int hashId, DataBuffer& out);

// The ranges 0 to count - 1 of the set digested in order as one message.
// False as hashBytesToDb, and for a range with no pointer or a count above 256.
bool hashBufferSetToRaw(const _vnBufferSet& set, int hashId, uint8_t* out);
bool hashBufferSetToDb(const _vnBufferSet& set, int hashId, DataBuffer& out);

// Feeds every range of the set to a running digest; false for a malformed set.
bool feedBufferSet(const _vnBufferSet& set, HashState& h);

// Digests everything the source delivers, read in pieces of 20000 bytes
// (1 MiB for the SHA-256 tree hash), each piece reported to the monitor.
// False when a read fails, when the monitor asks to abort, for an id without
// a streaming digest (GOST R 34.11-94, the tree combine, HAVAL, unknown ids:
// "Invalid hash algorithm ID for hashing data source"), and for a tree hash
// of an empty source. On success appends the digest.
bool hashSourceToDb(_vnDataSource& src, int hashId, ProgressMonitor* pm, LogBase& log,
                    DataBuffer& out);
inline bool hashSourceToDb(_vnDataSource& src, int hashId, DataBuffer& out, ProgressMonitor* pm,
                           LogBase& log) {
  return hashSourceToDb(src, hashId, pm, log, out);
}

enum class SourceFeed { kDone, kReadFailed, kAborted };

// Reads the source to its end in pieces of `piece` bytes, hands each to
// `sink` and reports it to the monitor.
SourceFeed feedSourceInPieces(_vnDataSource& src, uint32_t piece, ProgressMonitor* pm, LogBase& log,
                              const std::function<void(const uint8_t*, uint32_t)>& sink);

}  // namespace varnok
