// The process-wide random generator and the helpers built on it. The
// generator is Fortuna's AES-256 counter-mode generator keyed from the
// operating system (getrandom, or /dev/urandom), never from the time. It is
// reseeded from the system after every MiB of output and whenever the process
// id changes, so a forked child never repeats its parent's bytes. Every
// function takes the generator's lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;

// n bytes from the operating system's generator straight (no process state).
bool osEntropy(void* dst, size_t n);

// n random bytes at dst; true for n = 0; false when the generator fails.
bool randomFill(size_t n, void* dst);
// One 32-bit output (0 when the generator fails).
uint32_t randomUint32();
// low..high inclusive, from a 24-bit uniform fraction scaled to the range;
// low when the generator fails or high <= low.
int randomIntInRange(int low, int high);
// 1, 2, 3, ... for the life of the process (0 skipped on wrap); 0 once the
// generator has been finalized or cannot start.
uint32_t nextSequenceNumber();
// Gives the core's tasks their ids from that counter (called from wireSeams).
void registerTaskIds();
// Wipes the generator; later requests fail.
void randomFinalize();

// n bytes from the operating system's generator; false (logged) on failure.
bool getEntropy(uint32_t n, unsigned char* dst, LogBase& log);
// Appends n random bytes; true for n = 0; false for a negative count, when
// the buffer cannot grow or the generator fails (nothing appended then).
bool appendRandomBytes(int n, DataBuffer& out);
// The same, logging "Failed to generate random bytes." on failure.
bool appendRandomBytesLogged(int n, DataBuffer& out, LogBase& log);
// n random bytes none of which is zero, from 32-bit outputs whose four bytes
// are all non-zero; fails after 1000 rejected outputs in a row.
bool appendRandomNonZeroBytes(int n, DataBuffer& out, LogBase& log);
// n random bytes appended to out as text in the named encoding ("base64",
// "hex" upper-case, ...); false when the generator fails.
bool randomEncoded(int n, const char* encoding, StringBuffer& out);
// Appends a random version-4 UUID: 36 lower-case characters, 8-4-4-4-12.
bool generateUuid(StringBuffer& out);

}  // namespace varnok
