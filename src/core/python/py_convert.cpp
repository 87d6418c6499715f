#include "core/python/py_convert.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "platform/memory_advice.h"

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

// True when the n bytes are 7-bit and hold no null, eight at a time; the
// flags of each 256-byte run are gathered without a branch, which lets the
// compiler use vector registers.
bool plainAscii(const char* s, size_t n) {
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  constexpr size_t kRun = 256;
  size_t i = 0;
  for (; i + kRun <= n; i += kRun) {
    uint64_t flags = 0;
    for (size_t j = 0; j < kRun; j += 8) {
      uint64_t w;
      std::memcpy(&w, s + i + j, 8);
      flags |= w | ((w - kLow) & ~w);
    }
    if ((flags & kHigh) != 0) return false;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (((w | ((w - kLow) & ~w)) & kHigh) != 0) return false;
  }
  for (; i < n; ++i)
    if (s[i] == 0 || static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Fills a new object's memory with the interpreter lock released; its fresh
// pages are advised first, so that the copy takes few page faults.
void fillUnlocked(void* dst, const void* src, size_t n) {
  PyThreadState* state = PyEval_SaveThread();
  platform::adviseLargeBlock(dst, n);
  std::memcpy(dst, src, n);
  PyEval_RestoreThread(state);
}

// Copies a large text into a new str's memory, checking that it is 7-bit
// with no NUL piece by piece while the piece is still in cache: one pass
// over the text instead of a scan and then a copy.
bool copyPlainAscii(char* dst, const char* src, size_t n) {
  constexpr size_t kPiece = 64 * 1024;
  for (size_t i = 0; i < n; i += kPiece) {
    const size_t k = n - i < kPiece ? n - i : kPiece;
    std::memcpy(dst + i, src + i, k);
    if (!plainAscii(dst + i, k)) return false;
  }
  return true;
}

// The str for a large 7-bit text: made with the lock held, filled without;
// null with no error set when the text is not 7-bit.
PyObject* largeAsciiStr(const char* s, size_t n) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (!str) return nullptr;
  void* dst = PyUnicode_DATA(str);
  PyThreadState* state = PyEval_SaveThread();
  platform::adviseLargeBlock(dst, n);
  const bool ascii = copyPlainAscii(static_cast<char*>(dst), s, n);
  PyEval_RestoreThread(state);
  if (ascii) return str;
  Py_DECREF(str);
  return nullptr;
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
  const char* s = nullptr;
  if (PyUnicode_IS_COMPACT_ASCII(value)) {
    // A 7-bit str is its own UTF-8 form.
    s = static_cast<const char*>(PyUnicode_DATA(value));
    n = PyUnicode_GET_LENGTH(value);
  } else {
    s = PyUnicode_AsUTF8AndSize(value, &n);
  }
  if (!s || !fitsIn32(n)) return false;
  if (std::memchr(s, 0, static_cast<size_t>(n))) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return false;
  }
  utf8 = s;
  size = static_cast<uint32_t>(n);
  return true;
}

bool pyTextCopy(const char* utf8, uint32_t size, XString& out) {
  const bool bom = size >= 3 && std::memcmp(utf8, "\xEF\xBB\xBF", 3) == 0;
  if (size < kLargeText || bom) return out.setFromUtf8N(utf8, size);
  out.clear();
  StringBuffer& sb = out.getUtf8SbRw();
  char* room = sb.tailRoom(size);
  if (!room) return false;
  platform::adviseLargeBlock(room, size);
  std::memcpy(room, utf8, size);
  sb.addLength(size);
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

PyBytesView::~PyBytesView() {
  if (m_held) PyBuffer_Release(&m_view);
  Py_XDECREF(m_copy);
}

bool PyBytesView::open(PyObject* value) {
  if (nullObject(value)) return false;
  if (!PyMemoryView_Check(value)) return typeError("memoryview type required");
  if (PyObject_GetBuffer(value, &m_view, PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    // A stepped view: read it through a contiguous copy.
    m_copy = PyMemoryView_GetContiguous(value, PyBUF_READ, 'C');
    if (!m_copy || PyObject_GetBuffer(m_copy, &m_view, PyBUF_C_CONTIGUOUS) != 0) {
      PyErr_Clear();
      return typeError("contiguous memoryview type required");
    }
  }
  m_held = true;
  if (fitsIn32(m_view.len)) return true;
  return false;
}

void PyBytesView::lendTo(DataBuffer& out) const {
  out.clear();
  if (m_held && m_view.len) out.borrowData(m_view.buf, static_cast<uint32_t>(m_view.len));
}

bool PyBytesView::copyTo(DataBuffer& out) const {
  out.clear();
  if (!m_held || m_view.len == 0) return true;
  return out.append(m_view.buf, static_cast<uint32_t>(m_view.len));
}

PyObject* pyBoolFromBool(bool b) {
  if (b) Py_RETURN_TRUE;
  Py_RETURN_FALSE;
}

namespace {

PyObject* strFromUtf8(const StringBuffer& utf8, const char* errors) {
  if (utf8.getSize() >= kLargeText) {
    PyObject* str = largeAsciiStr(utf8.getString(), utf8.getSize());
    if (str || PyErr_Occurred()) return str;
  }
  return PyUnicode_DecodeUTF8(utf8.getString(), static_cast<Py_ssize_t>(utf8.getSize()), errors);
}

// A text held only in its UTF-16 form is decoded from there, without the
// UTF-8 form in between.
PyObject* strFromText(XString& s, const char* errors) {
  if (!s.isUtf8Valid() && s.isWideValid() && s.isWideUtf16()) {
    const DataBuffer& wide = s.getWideDb();
    int order = -1;                                                       // little-endian
    const uint32_t bytes = wide.getSize() >= 2 ? wide.getSize() - 2 : 0;  // less the terminator
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(wide.getData()),
                                 static_cast<Py_ssize_t>(bytes), errors, &order);
  }
  return strFromUtf8(s.getUtf8Sb(), errors);
}

}  // namespace

PyObject* pyStrFromXString(XString& s) {
  return strFromText(s, "replace");
}

PyObject* pyStrResult(ClsBase* obj, XString& s) {
  PyObject* str = strFromText(s, nullptr);
  if (str || !obj || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return str;
  PyErr_Clear();
  obj->m_lastMethodSuccess = false;
  {
    // The log is the object's, written under its lock like every other line of it; a call
    // of another thread may hold that, so the interpreter lock is let go for the wait.
    static const char kText[] =
        "The result text is not valid UTF-8 or UTF-16: U+FFFD replaces the bad bytes.";
    CritSecTryExitor lock(obj);
    if (lock.busy()) {
      PyThreadState* state = PyEval_SaveThread();
      lock.enter();
      obj->getLog().logError(kText);
      lock.leave();
      PyEval_RestoreThread(state);
    } else {
      obj->getLog().logError(kText);
    }
  }
  return strFromText(s, "replace");
}

// Runs after the library call unwound, so it takes the object's lock again:
// some logs are written only under it.
void logEscaped(ClsBase* obj, const char* what) {
  if (!obj) return;
  CritSecExitor lock(obj);
  obj->getLog().logError(what ? what : "Unexpected exception.");
}

namespace {

// A large result's own memory behind its memoryview: the buffer moves into
// this object instead of being copied into a bytes object, so a result is
// held once. Read-only, like bytes; a secure buffer is wiped when freed.
struct ResultBytes {
  PyObject_HEAD alignas(DataBuffer) unsigned char storage[sizeof(DataBuffer)];
  DataBuffer& data() { return *std::launder(reinterpret_cast<DataBuffer*>(storage)); }
};

int resultGetBuffer(PyObject* self, Py_buffer* view, int flags) {
  DataBuffer& d = reinterpret_cast<ResultBytes*>(self)->data();
  return PyBuffer_FillInfo(view, self, d.getData(), static_cast<Py_ssize_t>(d.getSize()), 1, flags);
}

void resultDealloc(PyObject* self) {
  reinterpret_cast<ResultBytes*>(self)->data().~DataBuffer();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyTypeObject* resultBytesType() {
  static PyType_Slot slots[] = {{Py_bf_getbuffer, reinterpret_cast<void*>(resultGetBuffer)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(resultDealloc)},
                                {0, nullptr}};
  static PyType_Spec spec = {"varnok2._ResultBytes", sizeof(ResultBytes), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  static PyObject* type = PyType_FromSpec(&spec);  // made once, under the interpreter lock
  return reinterpret_cast<PyTypeObject*>(type);
}

// The memoryview over a large buffer taken from `db` (left empty); null
// with an exception set.
PyObject* adoptedView(DataBuffer& db) {
  PyTypeObject* type = resultBytesType();
  if (!type) return nullptr;
  PyObject* owner = type->tp_alloc(type, 0);
  if (!owner) return nullptr;
  DataBuffer* d = new (reinterpret_cast<ResultBytes*>(owner)->storage) DataBuffer();
  d->takeData(db);
  PyObject* view = PyMemoryView_FromObject(owner);
  Py_DECREF(owner);
  return view;
}

}  // namespace

PyObject* pyMemoryViewFromDataBuffer(DataBuffer& db) {
  const size_t n = db.getSize();
  const bool large = n >= kLargeText;
  if (large && !db.isBorrowed()) return adoptedView(db);
  PyObject* bytes = PyBytes_FromStringAndSize(
      large ? nullptr : reinterpret_cast<const char*>(db.getData()), static_cast<Py_ssize_t>(n));
  if (!bytes) return nullptr;
  if (large) fillUnlocked(PyBytes_AS_STRING(bytes), db.getData(), n);
  PyObject* view = PyMemoryView_FromObject(bytes);
  Py_DECREF(bytes);
  return view;
}

PyObject* pyNone() {
  Py_RETURN_NONE;
}

PyObject* argCountError(size_t expected, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "function takes exactly %d argument%s (%zd given)",
               static_cast<int>(expected), expected == 1 ? "" : "s", given);
  return nullptr;
}

void setObjectTypeError(const PyTypeObject* expected) {
  PyErr_Format(PyExc_TypeError, "%s type required", expected ? expected->tp_name : "object");
}

}  // namespace varnok::py
