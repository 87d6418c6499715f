// Conversions between Python values and library values, shared by every
// method and property wrapper of the module. Each argument converter stores
// its default in the target first, then converts; on failure it leaves a
// Python exception set and returns false.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace varnok {
class XString;
class DataBuffer;
class ClsBase;
}  // namespace varnok

namespace varnok::py {

// The layout of every object of the module's types: the interpreter's header
// and the public object, of which the Python object owns one reference.
struct PyVarnokObject {
  PyObject_HEAD ClsBase* m_impl;
};

inline ClsBase* implOf(PyObject* self) {
  return reinterpret_cast<PyVarnokObject*>(self)->m_impl;
}

bool pyArgToBool(PyObject* value, bool& out);
bool pyArgToInt(PyObject* value, int32_t& out);
bool pyArgToUInt(PyObject* value, uint32_t& out);
bool pyArgToInt64(PyObject* value, int64_t& out);
// A str, taken as its UTF-8 form. A str holding a NUL character is refused
// with ValueError: the library works on NUL-terminated text, so the rest of
// the string would be dropped without notice.
bool pyArgToXString(PyObject* value, XString& out);
// The checks of pyArgToXString without the copy: the str's own UTF-8 form,
// which stays valid and unchanged while the str is alive, so the copy can be
// made with the interpreter lock released.
bool pyArgUtf8(PyObject* value, const char*& utf8, uint32_t& size);
// The copy of such a text into the argument (needs no interpreter lock); a
// large one goes into memory advised for huge pages. False when memory runs out.
bool pyTextCopy(const char* utf8, uint32_t size, XString& out);

// The bytes of a memoryview argument, pinned while the interpreter lock is
// held and read while it is released. Exactly a memoryview is accepted; a
// non-contiguous one is read through a contiguous copy.
class PyBytesView {
 public:
  PyBytesView() = default;
  ~PyBytesView();
  PyBytesView(const PyBytesView&) = delete;
  PyBytesView& operator=(const PyBytesView&) = delete;

  // With the interpreter lock held; false with the TypeError set.
  bool open(PyObject* value);
  // Needs no interpreter lock; false when memory runs out.
  bool copyTo(DataBuffer& out) const;
  // Lets the buffer refer to the bytes, for a call that only reads them; the
  // view outlives the call.
  void lendTo(DataBuffer& out) const;

 private:
  Py_buffer m_view{};
  bool m_held = false;
  PyObject* m_copy = nullptr;
};

PyObject* pyBoolFromBool(bool b);
// The text's UTF-8 form as str, NUL characters included; invalid UTF-8
// bytes become U+FFFD (for property values, which cannot fail).
PyObject* pyStrFromXString(XString& s);
// A method's text result. Text that is not valid UTF-8 fails the call: the
// reason goes to the object's log, LastMethodSuccess becomes false and the
// result has U+FFFD in place of the bad bytes.
PyObject* pyStrResult(ClsBase* obj, XString& s);
// Writes an exception that escaped a library call to the object's log.
void logEscaped(ClsBase* obj, const char* what);
// A read-only memoryview of the buffer's bytes: over a bytes copy, or for a
// large buffer that owns its memory, over that memory taken from it (the
// buffer is left empty).
PyObject* pyMemoryViewFromDataBuffer(DataBuffer& db);
PyObject* pyNone();

// The interpreter parser's TypeError for a wrong count of positional
// arguments; returns null.
PyObject* argCountError(size_t expected, Py_ssize_t given);

// Sets the TypeError for an object argument that is not an instance of the
// expected type.
void setObjectTypeError(const PyTypeObject* expected);

}  // namespace varnok::py
