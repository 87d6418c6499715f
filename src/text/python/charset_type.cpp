// The Python type Charset.
//
// ConvertToUnicode and ConvertFromUnicode have wrappers of their own for the
// common case: the bytes are decoded straight into the result str's code
// points, and the str's own code points are encoded straight into the result
// bytes, with no UTF-16 or UTF-8 form between. Every call they cannot serve
// (other settings or code pages, other argument types, texts the frame
// refuses) goes to the frame's wrapper unchanged, so the results, the log,
// LastMethodSuccess and the errors stay the frame's.
#include <cstring>

#include "core/python/py_frame.h"
#include "platform/memory_advice.h"
#include "text/cls_charset.h"
#include "text/direct_codec_loops.h"

namespace varnok::py {

namespace {

using DirectOutcome = ClsCharset::DirectOutcome;
using detail::GilRelease;
using detail::Outcome;

// The frame's wrappers, for the calls the direct ones leave to them.
PyCFunction g_fullToUnicode = nullptr;
PyCFunction g_fullFromUnicode = nullptr;

// Inputs up to this many bytes or characters convert in one released
// stretch into memory on the stack, then are copied into the result; longer
// ones are converted in place in the result object.
constexpr size_t kSmall = 4096;

// Texts and buffers cross with 32-bit sizes; longer ones are the frame's.
constexpr size_t kMaxBytes = 0xFFFFFFFFu;
constexpr Py_ssize_t kMaxChars = 0x3FFFFFFF;  // whose UTF-8 form fits 32 bits

// The largest code point to create a str with, from the OR of its non-ASCII
// units (a str's kind must be the smallest that holds it).
Py_UCS4 maxCharOf(uint32_t unitBits) {
  if (unitBits < 0x80) return 0x7F;
  if (unitBits < 0x100) return 0xFF;
  return 0xFFFF;
}

void narrowUnits(const uint16_t* units, size_t n, Py_UCS1* out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<Py_UCS1>(units[i]);
}

// A new str holding n 2-byte units, in the kind they need; the copy of a
// large one is made with the interpreter lock released.
PyObject* strFromUnits(const uint16_t* units, size_t n, uint32_t unitBits) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), maxCharOf(unitBits));
  if (!str) return nullptr;
  void* data = PyUnicode_DATA(str);
  const bool wide = PyUnicode_KIND(str) == PyUnicode_2BYTE_KIND;
  auto copy = [&] {
    if (wide)
      std::memcpy(data, units, 2 * n);
    else
      narrowUnits(units, n, static_cast<Py_UCS1*>(data));
  };
  if (n <= kSmall) {
    copy();
  } else {
    GilRelease unlocked;
    platform::adviseLargeBlock(data, wide ? 2 * n : n);
    copy();
  }
  return str;
}

// The result of a direct call once the interpreter lock is back: null with
// MemoryError when memory ran out; an empty result with LastMethodSuccess
// false when the library failed otherwise (as the frame does).
bool escaped(Outcome outcome, bool& done) {
  if (outcome == Outcome::Done) return false;
  done = true;
  if (outcome == Outcome::NoMemory) PyErr_NoMemory();
  return true;
}

PyObject* escapedResult(Outcome outcome, bool text) {
  if (outcome == Outcome::NoMemory) return nullptr;
  if (text) return PyUnicode_New(0, 0);
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, 0);
  if (!bytes) return nullptr;
  PyObject* view = PyMemoryView_FromObject(bytes);
  Py_DECREF(bytes);
  return view;
}

// ---- ConvertToUnicode ----

// The bytes of a contiguous memoryview argument, pinned for the call.
class PinnedBytes {
 public:
  PinnedBytes() = default;
  ~PinnedBytes() {
    if (m_held) PyBuffer_Release(&m_view);
  }
  PinnedBytes(const PinnedBytes&) = delete;
  PinnedBytes& operator=(const PinnedBytes&) = delete;

  bool open(PyObject* o) {
    if (!PyMemoryView_Check(o)) return false;
    if (PyObject_GetBuffer(o, &m_view, PyBUF_C_CONTIGUOUS) != 0) {
      PyErr_Clear();
      return false;
    }
    m_held = true;
    PyObject* base = PyMemoryView_GET_BASE(o);
    m_fixed = base && PyBytes_CheckExact(base);
    return true;
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(m_view.buf); }
  size_t size() const { return static_cast<size_t>(m_view.len); }
  // True when the bytes cannot change during the call (a view of bytes);
  // other exporters may be written to by another thread meanwhile.
  bool fixed() const { return m_fixed; }

 private:
  Py_buffer m_view{};
  bool m_held = false;
  bool m_fixed = false;
};

// Decodes n bytes into at least n units of room; returns the count.
size_t decodeTo16(const DirectDecodeTable& t, const unsigned char* p, size_t n, uint16_t* out,
                  uint32_t& unitBits) {
  if (t.multiByte) return decodeMultiByte(t, p, n, out, unitBits);
  const SingleByteScan scan = scanSingleByte(t, p, n);
  decodeSingleByte16(t, p, n, out, scan);
  unitBits = scan.unitBits;
  return n - scan.dropped;
}

// Bytes that may change meanwhile are copied first, so that the passes
// over them agree.
PyObject* decodeSmall(ClsCharset* cs, const PinnedBytes& in, bool& done) {
  const unsigned char* p = in.data();
  const size_t n = in.size();
  unsigned char copy[kSmall];
  uint16_t units[kSmall];
  size_t count = 0;
  uint32_t bits = 0;
  bool ok = false;
  Outcome outcome;
  {
    GilRelease unlocked;
    outcome = detail::guarded(cs, [&] {
      if (!in.fixed()) p = static_cast<const unsigned char*>(std::memcpy(copy, p, n));
      done = cs->runDirectToUnicode(nullptr, ok, [&](const DirectDecodeTable& t) {
        count = decodeTo16(t, p, n, units, bits);
        return DirectOutcome::Ok;
      });
    });
  }
  if (escaped(outcome, done)) return escapedResult(outcome, true);
  if (!done) return nullptr;
  cs->m_lastMethodSuccess = ok;
  return strFromUnits(units, count, bits);
}

// A multi-byte page's result, decoded into a 2-byte str of one unit per
// byte: cut to its length, or copied into the 1-byte kind its units fit.
PyObject* fitDecoded(PyObject* str, size_t count, uint32_t bits) {
  if (bits >= 0x100) {
    // On failure the str is left as it was, still ours.
    if (PyUnicode_Resize(&str, static_cast<Py_ssize_t>(count)) == 0) return str;
    Py_DECREF(str);
    return nullptr;
  }
  PyObject* narrow = strFromUnits(PyUnicode_2BYTE_DATA(str), count, bits);
  Py_DECREF(str);
  return narrow;
}

// The bytes are read in two passes (the scan of a single-byte page, then the
// decoding) and must not change between them.
PyObject* decodeLarge(ClsCharset* cs, const unsigned char* p, size_t n, bool& done) {
  const DirectDecodeTable* table = nullptr;
  SingleByteScan scan;
  Outcome outcome;
  {
    GilRelease unlocked;
    outcome = detail::guarded(cs, [&] {
      table = cs->directSourceTable();
      if (table && !table->multiByte) scan = scanSingleByte(*table, p, n);
    });
  }
  if (escaped(outcome, done)) return escapedResult(outcome, true);
  if (!table) return nullptr;
  const bool multi = table->multiByte;
  const size_t room = multi ? n : n - scan.dropped;
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(room),
                                multi ? 0xFFFF : maxCharOf(scan.unitBits));
  if (!str) {
    done = true;
    return nullptr;
  }
  void* data = PyUnicode_DATA(str);
  const int kind = PyUnicode_KIND(str);
  size_t count = room;
  uint32_t bits = 0;
  bool ok = false;
  {
    GilRelease unlocked;
    platform::adviseLargeBlock(data, room * static_cast<size_t>(kind));
    outcome = detail::guarded(cs, [&] {
      done = cs->runDirectToUnicode(table, ok, [&](const DirectDecodeTable& t) {
        if (multi)
          count = decodeMultiByte(t, p, n, static_cast<uint16_t*>(data), bits);
        else if (kind == PyUnicode_1BYTE_KIND)
          decodeSingleByte8(t, p, n, static_cast<uint8_t*>(data), scan);
        else
          decodeSingleByte16(t, p, n, static_cast<uint16_t*>(data), scan);
        return DirectOutcome::Ok;
      });
    });
  }
  if (escaped(outcome, done) || !done) {
    Py_DECREF(str);
    return done ? escapedResult(outcome, true) : nullptr;
  }
  cs->m_lastMethodSuccess = ok;
  return multi ? fitDecoded(str, count, bits) : str;
}

PyObject* convertToUnicode(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  auto* cs = static_cast<ClsCharset*>(implOf(self));
  PinnedBytes in;
  if (!cs || nargs != 1 || !in.open(args[0]) || in.size() == 0 || in.size() > kMaxBytes)
    return callFull(g_fullToUnicode, self, args, nargs);
  cs->m_lastMethodSuccess = false;
  bool done = false;
  PyObject* r = nullptr;
  if (in.size() <= kSmall)
    r = decodeSmall(cs, in, done);
  else if (in.fixed())
    r = decodeLarge(cs, in.data(), in.size(), done);
  return done ? r : callFull(g_fullToUnicode, self, args, nargs);
}

// ---- ConvertFromUnicode ----

// A str's code points in place.
struct TextUnits {
  int kind = 0;
  const void* data = nullptr;
  size_t length = 0;
};

DirectEncoded encodeUnits(const DirectEncodeTable& t, const TextUnits& text, unsigned char* out) {
  switch (text.kind) {
    case PyUnicode_1BYTE_KIND:
      return encodeDirect(t, static_cast<const uint8_t*>(text.data), text.length, out);
    case PyUnicode_2BYTE_KIND:
      return encodeDirect(t, static_cast<const uint16_t*>(text.data), text.length, out);
    default:
      return encodeDirect(t, static_cast<const uint32_t*>(text.data), text.length, out);
  }
}

DirectOutcome encodeOutcome(const DirectEncoded& r) {
  if (r.refused) return DirectOutcome::NotDone;
  return r.dropped ? DirectOutcome::Failed : DirectOutcome::Ok;
}

PyObject* viewOf(PyObject* bytes) {
  if (!bytes) return nullptr;
  PyObject* view = PyMemoryView_FromObject(bytes);
  Py_DECREF(bytes);
  return view;
}

PyObject* encodeSmall(ClsCharset* cs, const TextUnits& text, bool& done) {
  unsigned char out[2 * kSmall];
  DirectEncoded r;
  bool ok = false;
  Outcome outcome;
  {
    GilRelease unlocked;
    outcome = detail::guarded(cs, [&] {
      done = cs->runDirectFromUnicode(nullptr, ok, [&](const DirectEncodeTable& t) {
        r = encodeUnits(t, text, out);
        return encodeOutcome(r);
      });
    });
  }
  if (escaped(outcome, done)) return escapedResult(outcome, false);
  if (!done) return nullptr;
  cs->m_lastMethodSuccess = ok;
  return viewOf(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out),
                                          static_cast<Py_ssize_t>(r.written)));
}

PyObject* encodeLarge(ClsCharset* cs, const TextUnits& text, bool& done) {
  const DirectEncodeTable* table = nullptr;
  Outcome outcome;
  {
    GilRelease unlocked;
    outcome = detail::guarded(cs, [&] { table = cs->directTargetTable(); });
  }
  if (escaped(outcome, done)) return escapedResult(outcome, false);
  if (!table) return nullptr;
  const size_t room = text.length * (table->multiByte ? 2 : 1);
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room));
  if (!bytes) {
    done = true;
    return nullptr;
  }
  auto* out = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes));
  DirectEncoded r;
  bool ok = false;
  {
    GilRelease unlocked;
    platform::adviseLargeBlock(out, room);
    outcome = detail::guarded(cs, [&] {
      done = cs->runDirectFromUnicode(table, ok, [&](const DirectEncodeTable& t) {
        r = encodeUnits(t, text, out);
        return encodeOutcome(r);
      });
    });
  }
  if (escaped(outcome, done) || !done) {
    Py_DECREF(bytes);
    return done ? escapedResult(outcome, false) : nullptr;
  }
  cs->m_lastMethodSuccess = ok;
  if (r.written < room && _PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(r.written)) < 0)
    return nullptr;
  return viewOf(bytes);
}

// The str's code points, when the direct path may take them: not empty,
// short enough, and not starting with U+FEFF, which the full conversion
// drops as a byte-order mark.
bool directText(PyObject* o, TextUnits& text) {
  if (!PyUnicode_Check(o)) return false;
  if (PyUnicode_READY(o) < 0) {
    PyErr_Clear();  // the frame's wrapper meets it again and reports it
    return false;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
  if (n == 0 || n > kMaxChars) return false;
  if (PyUnicode_READ_CHAR(o, 0) == 0xFEFF) return false;
  text.kind = PyUnicode_KIND(o);
  text.data = PyUnicode_DATA(o);
  text.length = static_cast<size_t>(n);
  return true;
}

PyObject* convertFromUnicode(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  auto* cs = static_cast<ClsCharset*>(implOf(self));
  TextUnits text;
  if (!cs || nargs != 1 || !directText(args[0], text))
    return callFull(g_fullFromUnicode, self, args, nargs);
  cs->m_lastMethodSuccess = false;
  bool done = false;
  PyObject* r = text.length <= kSmall ? encodeSmall(cs, text, done) : encodeLarge(cs, text, done);
  return done ? r : callFull(g_fullFromUnicode, self, args, nargs);
}

}  // namespace

PyTypeObject* pyTypeCharset() {
  using C = ClsCharset;
  static Type<C> type = Type<C>("Charset", &C::createNewCls)
                            .logMembers()
                            .method<&C::CharsetToCodePage>("CharsetToCodePage")
                            .method<&C::CodePageToCharset, TextResult>("CodePageToCharset")
                            .method<&C::ConvertData, BytesResult>("ConvertData")
                            .method<&C::ConvertFile>("ConvertFile")
                            .method<&C::ConvertFileNoPreamble, BoolTest>("ConvertFileNoPreamble")
                            .method<&C::ConvertFromUnicode, BytesResult>("ConvertFromUnicode")
                            .method<&C::ConvertFromUtf16, BytesResult>("ConvertFromUtf16")
                            .method<&C::ConvertHtml, BytesResult>("ConvertHtml")
                            .method<&C::ConvertHtmlFile>("ConvertHtmlFile")
                            .method<&C::ConvertToUnicode, TextResult>("ConvertToUnicode")
                            .method<&C::ConvertToUtf16, BytesResult>("ConvertToUtf16")
                            .method<&C::EntityEncodeDec, TextResult>("EntityEncodeDec")
                            .method<&C::EntityEncodeHex, TextResult>("EntityEncodeHex")
                            .method<&C::GetHtmlCharset, TextResult>("GetHtmlCharset")
                            .method<&C::GetHtmlFileCharset, TextResult>("GetHtmlFileCharset")
                            .method<&C::HtmlDecodeToStr, TextResult>("HtmlDecodeToStr")
                            .method<&C::HtmlEntityDecode, BytesResult>("HtmlEntityDecode")
                            .method<&C::HtmlEntityDecodeFile>("HtmlEntityDecodeFile")
                            .method<&C::LowerCase, TextResult>("LowerCase")
                            .method<&C::ReadFile, BytesResult>("ReadFile")
                            .method<&C::ReadFileToString, TextResult>("ReadFileToString")
                            .method<&C::SetErrorBytes>("SetErrorBytes")
                            .method<&C::SetErrorString>("SetErrorString")
                            .method<&C::UpperCase, TextResult>("UpperCase")
                            .method<&C::UrlDecodeStr, TextResult>("UrlDecodeStr")
                            .method<&C::VerifyData, BoolTest>("VerifyData")
                            .method<&C::VerifyFile, BoolTest>("VerifyFile")
                            .method<&C::WriteFile, BoolTest>("WriteFile")
                            .method<&C::WriteStringToFile>("WriteStringToFile")
                            .property<&C::get_AltToCharset, &C::put_AltToCharset>("AltToCharset")
                            .property<&C::get_ErrorAction, &C::put_ErrorAction>("ErrorAction")
                            .property<&C::get_FromCharset, &C::put_FromCharset>("FromCharset")
                            .property<&C::get_LastInputAsHex>("LastInputAsHex")
                            .property<&C::get_LastInputAsQP>("LastInputAsQP")
                            .property<&C::get_LastOutputAsHex>("LastOutputAsHex")
                            .property<&C::get_LastOutputAsQP>("LastOutputAsQP")
                            .property<&C::get_SaveLast, &C::put_SaveLast>("SaveLast")
                            .property<&C::get_ToCharset, &C::put_ToCharset>("ToCharset");
  PyTypeObject* t = type.object();
  static const bool direct = [t] {
    replaceFastMethod(t, "ConvertToUnicode", &convertToUnicode, g_fullToUnicode);
    replaceFastMethod(t, "ConvertFromUnicode", &convertFromUnicode, g_fullFromUnicode);
    return true;
  }();
  (void)direct;
  return t;
}

}  // namespace varnok::py
