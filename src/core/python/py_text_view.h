// A text parameter read in place: a member taking `std::string_view` gets
// the str argument's own UTF-8 form, with no copy into an XString. The
// checks and the TypeError/ValueError texts are those of an `XString&`
// parameter, and a leading byte-order mark is left out as an XString does.
// The caller's reference keeps the str, and so its UTF-8 form, alive and
// unchanged for the whole call, the released stretch included. Include this
// header after py_frame.h in the type tables whose members take views.
#pragma once

#include <cstring>
#include <string_view>

#include "core/python/py_frame.h"

namespace varnok::py::detail {

template <>
struct Param<std::string_view, false> {
  static constexpr Kind kind = Kind::InText;
  using Local = std::string_view;
  static bool convert(PyObject* o, Local& l) {
    const char* utf8 = nullptr;
    uint32_t size = 0;
    if (!pyArgUtf8(o, utf8, size)) return false;
    if (size >= 3 && std::memcmp(utf8, "\xEF\xBB\xBF", 3) == 0) utf8 += 3, size -= 3;
    l = std::string_view(utf8, size);
    return true;
  }
  static bool prepare(Local&) { return true; }
  static std::string_view pass(Local& l) { return l; }
};

}  // namespace varnok::py::detail
