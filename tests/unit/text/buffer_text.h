// The bytes of the engine buffers as std::string, for comparisons in tests.
#pragma once

#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"

namespace varnok::test {

inline std::string str(const StringBuffer& sb) { return std::string(sb.getString(), sb.length()); }
inline std::string str(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

}  // namespace varnok::test
