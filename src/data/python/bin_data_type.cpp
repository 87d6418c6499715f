// The Python type BinData (no logging members).
#include <cstring>

#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "data/encoding_mode.h"

namespace varnok::py {

namespace {

// The frame's wrapper for GetEncoded, set when pyTypeBinData installs getEncoded; calls that
// getEncoded does not finish itself are handed on to it.
PyCFunction g_fullGetEncoded = nullptr;

// Hexadecimal and base64 texts (as the encoding's name selects them) up to
// this many characters are written on the stack in the released stretch and
// copied once into the str; longer ones, and every other encoding, go through
// the frame's wrapper.
constexpr uint32_t kTextRoom = 4096;

// A short way for the common small results: it tries to encode into a stack buffer and otherwise
// passes the unchanged arguments to the wrapper, which does the whole call again. Plain hex takes
// two characters a byte, so 2048 bytes fill the 4096 characters of room.
PyObject* getEncoded(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  auto* bd = static_cast<ClsBinData*>(implOf(self));
  std::string_view name;
  if (!bd || nargs != 1 || !detail::Param<std::string_view, false>::convert(args[0], name)) {
    PyErr_Clear();  // the frame's wrapper meets it again and reports it
    return callFull(g_fullGetEncoded, self, args, nargs);
  }
  const EncodingMode mode(name);
  if (!mode.isHex() && !mode.isBase64()) return callFull(g_fullGetEncoded, self, args, nargs);
  // Cleared before the work and set again only once the str exists, so an exception or a failed
  // allocation leaves it false.
  bd->m_lastMethodSuccess = false;
  char text[kTextRoom];
  uint32_t n = 0;
  bool fits = false;
  detail::Outcome outcome;
  {
    // The lock comes back at the end of this block, before raiseFor and the other Python calls.
    // Inside it no Python object may be touched, which is why the mode is built from the name
    // beforehand and the output goes to plain memory.
    detail::GilRelease unlocked;
    outcome = detail::guarded(
        bd, [&] { fits = bd->getEncodedInto(mode, text, kTextRoom, n); });
  }
  if (detail::raiseFor(outcome)) return nullptr;
  if (outcome != detail::Outcome::Done || !fits)
    return callFull(g_fullGetEncoded, self, args, nargs);
  // A maximum character of 127 gives a str with one byte per character, so n bytes can be copied
  // straight in. This holds because the hex and base64 alphabets are ASCII.
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (!str) return nullptr;
  std::memcpy(PyUnicode_1BYTE_DATA(str), text, n);
  bd->m_lastMethodSuccess = true;
  return str;
}

}  // namespace

// Builds the type on the first call, then puts getEncoded in the place of the registered
// GetEncoded, and returns the same type on later calls.
PyTypeObject* pyTypeBinData() {
  using C = ClsBinData;
  static Type<C> type = Type<C>("BinData", &C::createNewCls)
                            .property<&C::get_NumBytes>("NumBytes")
                            .method<&C::AppendBd>("AppendBd")
                            .method<&C::AppendBinary>("AppendBinary")
                            .method<&C::AppendBom>("AppendBom")
                            .method<&C::AppendByte>("AppendByte")
                            .method<&C::AppendEncoded>("AppendEncoded")
                            .method<&C::AppendEncodedSb>("AppendEncodedSb")
                            .method<&C::AppendInt2>("AppendInt2")
                            .method<&C::AppendInt4>("AppendInt4")
                            .method<&C::AppendPadded>("AppendPadded")
                            .method<&C::AppendSb>("AppendSb")
                            .method<&C::AppendString>("AppendString")
                            .method<&C::Clear>("Clear")
                            .method<&C::ContentsEqual, BoolTest>("ContentsEqual")
                            .method<&C::GetBinary, BytesResult>("GetBinary")
                            .method<&C::GetBinaryChunk, BytesResult>("GetBinaryChunk")
                            .method<&C::GetEncoded, TextResult>("GetEncoded")
                            .method<&C::GetEncodedChunk, TextResult>("GetEncodedChunk")
                            .method<&C::GetEncodedSb>("GetEncodedSb")
                            .method<&C::GetString, TextResult>("GetString")
                            .method<&C::LoadBinary>("LoadBinary")
                            .method<&C::LoadEncoded>("LoadEncoded")
                            .method<&C::LoadFile>("LoadFile")
                            .method<&C::RemoveChunk, BoolTest>("RemoveChunk")
                            .method<&C::SecureClear>("SecureClear")
                            .method<&C::WriteFile>("WriteFile");
  PyTypeObject* t = type.object();
  // The static makes the swap happen once. It has to follow object(), since it works on the
  // finished type, and GetEncoded must be in the chain above for there to be a wrapper to fall
  // back on.
  static const bool direct = [t] {
    replaceFastMethod(t, "GetEncoded", &getEncoded, g_fullGetEncoded);
    return true;
  }();
  (void)direct;
  return t;
}

}  // namespace varnok::py
