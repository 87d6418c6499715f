// What the text layer gives the core through the interfaces the core declares
// (called from wireSeams).
#pragma once

namespace varnok {

// XString's conversions between forms and charsets (core/text_codec.h).
void registerTextCodec();
// The local time that starts each line of the file log (core/varnok_log.h).
void registerLogLineClock();

}  // namespace varnok
