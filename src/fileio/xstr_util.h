// Conversions between XString and std::string for the file layer, which does
// its path work on UTF-8 std::string.
#pragma once

#include <string>

#include "core/xstring.h"

namespace varnok::fio {

inline std::string utf8Of(const XString& s) {
  return const_cast<XString&>(s).getUtf8();
}
inline void setUtf8(XString& out, const std::string& text) {
  out.setFromUtf8(text.c_str());
}

}  // namespace varnok::fio
