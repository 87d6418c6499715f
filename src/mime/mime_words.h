// The header names and values that nearly every part of a message repeats
// (Content-Type, text/plain, base64, attachment, ...), kept once in static
// storage: a stored text equal to one of them refers to it, so a message of
// many parts holds no copy of them per part.
#pragma once

#include <cstdint>

#include "core/compact_text.h"
#include "core/string_buffer.h"

namespace varnok {

// Stores the text in dst; false only when memory runs out.
bool storeMimeText(CompactText& dst, const char* p, uint32_t n);
inline bool storeMimeText(CompactText& dst, const StringBuffer& sb) {
  return storeMimeText(dst, sb.getString(), sb.length());
}

}  // namespace varnok
