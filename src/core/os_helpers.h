// The engine's thin layer over the operating system: a locale-independent
// text formatter and scanner with a directive set of their own, clocks and
// sleeping, the user and computer names, a file opener, and the registry
// functions behind the proxy setting and the product keys.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/registry.h"

namespace varnok {

class StringBuffer;
class LogBase;
class ProgressMonitor;

// Formatter. Directives: '%', an optional width (a leading '0' asks for zero
// padding), and one of d (int32_t), u (uint32_t), b (uint8_t), w (uint16_t),
// x / X (uint32_t, lower / upper-case hex) or s (text). Every argument is a
// pointer to its value. The output is always NUL-terminated within `size`.
void formatToBufferCore(char* buf, unsigned size, const char* format, const void* const* args,
                        int numArgs);
void formatToBuffer1(char* buf, unsigned size, const char* format, const void* a1);
void formatToBuffer2(char* buf, unsigned size, const char* format, const void* a1, const void* a2);
void formatToBuffer3(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3);
void formatToBuffer4(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4);
void formatToBuffer5(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4, const void* a5);
void formatToBuffer6(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4, const void* a5, const void* a6);
void formatToBuffer7(char* buf, unsigned size, const char* format, const void* a1, const void* a2,
                     const void* a3, const void* a4, const void* a5, const void* a6,
                     const void* a7);

// Scanner. Directives: '%', an optional width, and one of d (int32_t*),
// u (uint32_t*), b (uint8_t*), x / X (uint32_t*, hex), o (uint32_t*, octal,
// no width) or s (StringBuffer*). White space in the format skips any run of
// white space in the input. Returns the number of outputs stored.
int scanFormatCore(const char* input, const char* format, void* const* outs, int numOuts);
int scanFormat1(const char* input, const char* format, void* o1);
int scanFormat2(const char* input, const char* format, void* o1, void* o2);
int scanFormat3(const char* input, const char* format, void* o1, void* o2, void* o3);
int scanFormat4(const char* input, const char* format, void* o1, void* o2, void* o3, void* o4);
int scanFormat6(const char* input, const char* format, void* o1, void* o2, void* o3, void* o4,
                void* o5, void* o6);
int scanFormat7(const char* input, const char* format, void* o1, void* o2, void* o3, void* o4,
                void* o5, void* o6, void* o7);

// Time and sleeping.
int64_t currentUnixTime64();
void currentTimeOfDay(uint32_t& seconds, uint32_t& microseconds);
int64_t currentUnixTimeMs();
void sleepMs(unsigned ms);
// Without a monitor sleeps the whole time at once; with one, in slices of at
// most 50 ms with an abort check after each. True when an abort cut it short.
bool sleepWithAbortCheck(unsigned ms, ProgressMonitor* pm, LogBase& log);

// The name of the user the process runs as (empty when unknown).
void getUserName(StringBuffer& out);
// The computer's name; "Win32" when the system does not tell it.
void getComputerName(StringBuffer& out);

// Opens a file stream (modes as for fopen). When the path is not found and
// holds a CR, the part before the first CR is tried. An append ("a", "ab")
// never waits for a FIFO's reader: a FIFO nobody reads is not opened. The
// logs open their files here.
FILE* openFileWithFallbacks(const char* path, const char* mode);

// Registry. Paths use '/' between key names; empty pieces are skipped.
void closeRegKey(platform::HKEY key);
platform::HKEY openRegKeyPath(platform::HKEY root, const char* path, bool readOnly);
platform::HKEY openHkcuPath(const char* path, bool readOnly);
platform::HKEY openHklmPath(const char* path, bool readOnly);
platform::HKEY openOrCreateRegKeyPath(platform::HKEY root, const char* path, bool readOnly);
platform::HKEY openOrCreateHkcuPath(const char* path);
platform::HKEY openOrCreateHklmPath(const char* path);
platform::HKEY openSubkeyBestAccess(platform::HKEY parent, const char* name);
platform::HKEY openOrCreateSubkey(platform::HKEY parent, const char* name);
bool queryRegValue(platform::HKEY key, const char* valueName, StringBuffer& out, LogBase& log);
bool readHkcuValue(const char* path, const char* valueName, StringBuffer& out, LogBase* log);
// The proxy for a scheme ("http", "https") from the Internet Settings key.
bool getIeProxySetting(const char* scheme, StringBuffer& out, bool& enabled, LogBase& log);
platform::HKEY openCompanyKey(const char* company, LogBase* log);
platform::HKEY openOrCreateCompanyKey(const char* company, LogBase* log);
platform::HKEY openProductKey(const char* company, const char* product, LogBase* log);
bool readProductValue(const char* company, const char* product, const char* valueName,
                      StringBuffer& out, LogBase* log);

}  // namespace varnok
