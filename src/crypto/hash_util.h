// Digests by hash id into DataBuffers: bytes and buffer sets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class _vnBufferSet;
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

}  // namespace varnok
