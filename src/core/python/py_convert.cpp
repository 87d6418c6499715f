#include "core/python/py_convert.h"

#include <cstdint>
#include <cstring>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

namespace varnok::py {

namespace {

bool nullObject(PyObject* value) {
  if (value) return false;
  PyErr_SetString(PyExc_TypeError, "null object");
  return true;
}

// Text from this size up becomes a str with the interpreter lock released
// for the scan and the copy: for a large document they take longer than the
// lock round trips.
constexpr size_t kLargeText = 1024 * 1024;

// True when the n bytes are 7-bit and hold no null, eight at a time.
bool plainAscii(const char* s, size_t n) {
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (((w | ((w - kLow) & ~w)) & kHigh) != 0) return false;
  }
  for (; i < n; ++i)
    if (s[i] == 0 || static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// The str for a large 7-bit text: made with the lock held, filled without.
PyObject* largeAsciiStr(const char* s, size_t n) {
  bool ascii = false;
  PyThreadState* state = PyEval_SaveThread();
  ascii = plainAscii(s, n);
  PyEval_RestoreThread(state);
  if (!ascii) return nullptr;
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (!str) return nullptr;
  state = PyEval_SaveThread();
  std::memcpy(PyUnicode_DATA(str), s, n);
  PyEval_RestoreThread(state);
  return str;
}

bool typeError(const char* text) {
  PyErr_SetString(PyExc_TypeError, text);
  return false;
}

// Texts and buffers cross with 32-bit sizes: a larger one is refused, never cut.
bool fitsIn32(Py_ssize_t n) {
  if (static_cast<uint64_t>(n) <= 0xFFFFFFFFull) return true;
  PyErr_SetString(PyExc_OverflowError, "data larger than 4 GiB");
  return false;
}

// Copies a buffer's bytes into the DataBuffer; false with the error set.
bool appendView(const Py_buffer& view, DataBuffer& out) {
  if (!fitsIn32(view.len)) return false;
  if (out.append(view.buf, static_cast<uint32_t>(view.len))) return true;
  PyErr_NoMemory();
  return false;
}

}  // namespace

bool pyArgToBool(PyObject* value, bool& out) {
  out = false;
  if (nullObject(value)) return false;
  if (PyBool_Check(value)) {
    out = value == Py_True;
    return true;
  }
  if (!PyLong_Check(value)) return typeError("boolean type required");
  // Any non-zero integer is true, however large.
  int truth = PyObject_IsTrue(value);
  if (truth < 0) return false;
  out = truth != 0;
  return true;
}

bool pyArgToInt(PyObject* value, int32_t& out) {
  out = 0;
  if (nullObject(value)) return false;
  if (!PyLong_Check(value)) return typeError("integer type required");
  long v = PyLong_AsLong(value);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
    return false;
  }
  if (v < INT32_MIN) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

bool pyArgToUInt(PyObject* value, uint32_t& out) {
  out = 0;
  if (nullObject(value)) return false;
  if (!PyLong_Check(value)) return typeError("integer type required");
  // Taken modulo 2^32, as the interpreter's "k" format does for arguments.
  unsigned long v = PyLong_AsUnsignedLongMask(value);
  if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool pyArgToInt64(PyObject* value, int64_t& out) {
  out = 0;
  if (nullObject(value)) return false;
  if (!PyLong_Check(value)) return typeError("64-bit integer type required");
  long long v = PyLong_AsLongLong(value);
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool pyArgUtf8(PyObject* value, const char*& utf8, uint32_t& size) {
  utf8 = nullptr;
  size = 0;
  if (nullObject(value)) return false;
  if (!PyUnicode_Check(value)) return typeError("string type required");
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (!s || !fitsIn32(n)) return false;
  if (std::memchr(s, 0, static_cast<size_t>(n))) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return false;
  }
  utf8 = s;
  size = static_cast<uint32_t>(n);
  return true;
}

bool pyArgToXString(PyObject* value, XString& out) {
  out.clear();
  const char* utf8 = nullptr;
  uint32_t size = 0;
  if (!pyArgUtf8(value, utf8, size)) return false;
  out.setFromUtf8N(utf8, size);
  return true;
}

bool pyArgToDataBuffer(PyObject* value, DataBuffer& out) {
  out.clear();
  if (nullObject(value)) return false;
  if (!PyMemoryView_Check(value)) return typeError("memoryview type required");
  Py_buffer view;
  if (PyObject_GetBuffer(value, &view, PyBUF_C_CONTIGUOUS) == 0) {
    const bool ok = appendView(view, out);
    PyBuffer_Release(&view);
    return ok;
  }
  PyErr_Clear();
  // A stepped view: read it through a contiguous copy.
  PyObject* copy = PyMemoryView_GetContiguous(value, PyBUF_READ, 'C');
  if (!copy) {
    PyErr_Clear();
    return typeError("contiguous memoryview type required");
  }
  bool ok = false;
  if (PyObject_GetBuffer(copy, &view, PyBUF_C_CONTIGUOUS) == 0) {
    ok = appendView(view, out);
    PyBuffer_Release(&view);
  } else {
    PyErr_Clear();
    typeError("contiguous memoryview type required");
    Py_DECREF(copy);
    return false;
  }
  Py_DECREF(copy);
  return ok;
}

PyObject* pyBoolFromBool(bool b) {
  if (b) Py_RETURN_TRUE;
  Py_RETURN_FALSE;
}

PyObject* pyStrFromXString(XString& s) {
  const StringBuffer& utf8 = s.getUtf8Sb();
  if (utf8.getSize() >= kLargeText) {
    PyObject* str = largeAsciiStr(utf8.getString(), utf8.getSize());
    if (str || PyErr_Occurred()) return str;
  }
  // One policy for every str result: a byte sequence that is not UTF-8 (a
  // Latin-1 byte loaded as it stood, a reference cut short) becomes U+FFFD
  // instead of failing the call.
  const char* text = utf8.getString();
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

PyObject* pyMemoryViewFromDataBuffer(const DataBuffer& db) {
  PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(db.getData()),
                                              static_cast<Py_ssize_t>(db.getSize()));
  if (!bytes) return nullptr;
  PyObject* view = PyMemoryView_FromObject(bytes);
  Py_DECREF(bytes);
  return view;
}

PyObject* pyNone() {
  Py_RETURN_NONE;
}

void setObjectTypeError(const PyTypeObject* expected) {
  PyErr_Format(PyExc_TypeError, "%s type required", expected ? expected->tp_name : "object");
}

}  // namespace varnok::py
