// The one frame through which every Python method and property reaches a
// public object. A type is a declarative table of its members:
//
//   PyTypeObject* pyTypeLog() {
//     static py::Type<ClsLog> type = py::Type<ClsLog>("Log", &ClsLog::createNewCls)
//         .logMembers()
//         .method<&ClsLog::LogInfo>("LogInfo")
//         .property<&ClsLog::get_VerboseLogging, &ClsLog::put_VerboseLogging>("VerboseLogging");
//     return type.object();
//   }
//
// The wrapper of each member is generated from the member function's
// signature:
// - parameters: `XString&` (str), `std::string_view` (str, read in place),
//   `DataBuffer&` (memoryview, copied; a `const DataBuffer&` is read in
//   place), `int` and `bool` ("i"), `unsigned` ("k", modulo 2^32), `int64_t`
//   ("L"), `double` ("d"), a pointer to a public class (an object of its
//   Python type), and a trailing `ProgressEvent*`, always given null;
// - a method tagged `py::TextResult` or `py::BytesResult` fills its last
//   `XString&` or `DataBuffer&` parameter, which becomes the Python result;
// - results: bool (a success flag, stored in LastMethodSuccess; tag boolean
//   tests with `py::BoolTest`), a public-class pointer (a new Python object,
//   or None; tag `py::ObjectStatus` where a failed call may still return
//   one), integers (a status count with `py::IntStatus`), double and void.
// Methods take their arguments from the call's vector (no tuple is built),
// convert them with the interpreter lock held, copy texts and bytes and call
// the library with it released, and convert the result with it held again.
// Property accessors take the object's lock (`property`), waiting for it with
// the interpreter lock released, or touch one relaxed atomic without it
// (`atomicProperty`: numbers and flags watched while a method runs). An
// exception that escapes the library is logged and fails the call
// (MemoryError when memory ran out).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/document_lock.h"
#include "core/progress_event.h"
#include "core/python/py_convert.h"
#include "core/xstring.h"

namespace varnok::py {

// Result-kind tags for `Type::method`.
struct AutoKind {};
// A boolean that is a tested value (HasElement, IsCached): LastMethodSuccess
// is left as it was.
struct BoolTest {};
// An integer result that is also the call's status (a count or a value, -1
// on failure): LastMethodSuccess records whether it is other than -1. Other
// integer results (an index, a value looked up) leave LastMethodSuccess alone.
struct IntStatus {};
// An object result that a failed call may still return (what a loop over
// several items got before it ended early): LastMethodSuccess is what the
// method recorded in `m_lastMethodSuccess`, and false without an object.
struct ObjectStatus {};
// The method fills its last `XString&` parameter; the Python result is that
// text (LastMethodSuccess takes a bool result).
struct TextResult {};
// The method fills its last `DataBuffer&` parameter; the Python result is a
// read-only memoryview of it.
struct BytesResult {};

template <class Cls>
struct TypeSlot {
  // The static type object of the class's Python type, readied by module
  // initialisation; also used to check object arguments and to wrap results.
  static inline PyTypeObject object{};
  static inline Cls* (*factory)() = nullptr;
};

// A new Python object of the class's own type for a public object handed out
// by the library; takes over that reference. None for null.
template <class Cls>
PyObject* wrap(Cls* obj) {
  if (!obj) return pyNone();
  PyTypeObject* type = &TypeSlot<Cls>::object;
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) {
    static_cast<ClsBase*>(obj)->decRefCount();
    return nullptr;
  }
  reinterpret_cast<PyVarnokObject*>(self)->m_impl = static_cast<ClsBase*>(obj);
  return self;
}

namespace detail {

template <class F>
struct MemFn;
template <class R, class C, class... Ps>
struct MemFn<R (C::*)(Ps...)> {
  using Ret = R;
  using Params = std::tuple<Ps...>;
};
template <class R, class C, class... Ps>
struct MemFn<R (C::*)(Ps...) const> : MemFn<R (C::*)(Ps...)> {};
// A function of the type's Python glue that takes the object first: for
// members whose arguments need classes the object's own layer cannot name.
template <class R, class C, class... Ps>
struct MemFn<R (*)(C*, Ps...)> {
  using Ret = R;
  using Params = std::tuple<Ps...>;
};

enum class Kind {
  InText,
  OutText,
  InBytes,
  OutBytes,
  Int,
  Bool,
  UInt,
  Int64,
  Double,
  Object,
  Progress
};

// One converter per C++ type. `arg` reads a method argument under the
// interpreter's own rules for the type's format ("i", "k", "L", "d"): an
// exact int or float is read directly, anything else goes to the
// interpreter's parser so that its errors stand unchanged. `value` reads a
// property value with the converter texts of the setters.
template <class T>
struct Conv;

// The interpreter's parser for one value in one format, for the slow path.
template <class T>
bool parseFormat(PyObject* o, const char* format, T& out) {
  return PyArg_Parse(o, format, &out) != 0;
}

template <>
struct Conv<int> {
  static bool arg(PyObject* o, int& out) {
    if (PyLong_CheckExact(o)) {
      int overflow = 0;
      long v = PyLong_AsLongAndOverflow(o, &overflow);
      if (!overflow && v >= INT32_MIN && v <= INT32_MAX) {
        out = static_cast<int>(v);
        return true;
      }
    }
    return parseFormat(o, "i", out);
  }
  static bool value(PyObject* o, int& out) { return pyArgToInt(o, out); }
};
template <>
struct Conv<bool> {
  // A method argument is a 32-bit integer, true when not zero.
  static bool arg(PyObject* o, bool& out) {
    int v = 0;
    if (!Conv<int>::arg(o, v)) return false;
    out = v != 0;
    return true;
  }
  static bool value(PyObject* o, bool& out) { return pyArgToBool(o, out); }
};
template <>
struct Conv<unsigned> {
  // Taken modulo 2^32, as the "k" format does.
  static bool arg(PyObject* o, unsigned& out) {
    unsigned long v = 0;
    if (PyLong_CheckExact(o)) {
      v = PyLong_AsUnsignedLongMask(o);
      if (v != static_cast<unsigned long>(-1) || !PyErr_Occurred()) {
        out = static_cast<unsigned>(v);
        return true;
      }
      PyErr_Clear();
    }
    if (!parseFormat(o, "k", v)) return false;
    out = static_cast<unsigned>(v);
    return true;
  }
  static bool value(PyObject* o, unsigned& out) { return pyArgToUInt(o, out); }
};
template <>
struct Conv<int64_t> {
  static bool arg(PyObject* o, int64_t& out) {
    if (PyLong_CheckExact(o)) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (!overflow && !(v == -1 && PyErr_Occurred())) {
        out = v;
        return true;
      }
      PyErr_Clear();
    }
    long long v = 0;
    if (!parseFormat(o, "L", v)) return false;
    out = v;
    return true;
  }
  static bool value(PyObject* o, int64_t& out) { return pyArgToInt64(o, out); }
};
template <>
struct Conv<double> {
  static bool arg(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
      out = PyFloat_AS_DOUBLE(o);
      return true;
    }
    return parseFormat(o, "d", out);
  }
};

// A text argument is checked with the interpreter lock held and copied in
// the call's released stretch: the caller's reference keeps the str alive.
struct TextArg {
  const char* utf8 = nullptr;
  uint32_t size = 0;
  XString value;
};
template <>
struct Conv<XString> {
  static bool arg(PyObject* o, TextArg& l) { return pyArgUtf8(o, l.utf8, l.size); }
  static bool prepare(TextArg& l) { return pyTextCopy(l.utf8, l.size, l.value); }
  static bool value(PyObject* o, XString& out) { return pyArgToXString(o, out); }
};

// A bytes argument: the memoryview's contiguous bytes are pinned with the
// interpreter lock held and copied in the released stretch.
struct BytesArg {
  PyBytesView view;
  DataBuffer value;
};
template <>
struct Conv<DataBuffer> {
  static bool arg(PyObject* o, BytesArg& l) { return l.view.open(o); }
  static bool prepare(BytesArg& l) { return l.view.copyTo(l.value); }
  static bool value(PyObject* o, DataBuffer& out) {
    PyBytesView view;
    if (!view.open(o)) return false;
    if (view.copyTo(out)) return true;
    PyErr_NoMemory();
    return false;
  }
};

// Classifies one parameter; `Out` marks the method's output parameter.
template <class T, bool Out, class = void>
struct Param {
  static_assert(sizeof(T) == 0, "parameter type not supported by the Python frame");
};

template <class S>
struct TextIn {
  static constexpr Kind kind = Kind::InText;
  using Local = TextArg;
  static bool convert(PyObject* o, Local& l) { return Conv<XString>::arg(o, l); }
  static bool prepare(Local& l) { return Conv<XString>::prepare(l); }
  static S pass(Local& l) { return l.value; }
};
template <>
struct Param<XString&, false> : TextIn<XString&> {};
template <>
struct Param<const XString&, false> : TextIn<const XString&> {};

// A text read in place: a `std::string_view` parameter gets the str's own
// UTF-8 form, with the checks and error texts of an `XString&` parameter and a
// leading byte-order mark left out as an XString leaves it. The caller's
// reference keeps the str, and so that form, alive for the whole call.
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

template <class D>
struct BytesIn {
  static constexpr Kind kind = Kind::InBytes;
  using Local = BytesArg;
  static bool convert(PyObject* o, Local& l) { return Conv<DataBuffer>::arg(o, l); }
  static bool prepare(Local& l) { return Conv<DataBuffer>::prepare(l); }
  static D pass(Local& l) { return l.value; }
};
template <>
struct Param<DataBuffer&, false> : BytesIn<DataBuffer&> {};
// A method that only reads its bytes reads them where they are.
template <>
struct Param<const DataBuffer&, false> : BytesIn<const DataBuffer&> {
  static bool prepare(Local& l) {
    l.view.lendTo(l.value);
    return true;
  }
};

// Output parameters and the progress sink take no Python argument.
template <class L, Kind K>
struct NoArg {
  static constexpr Kind kind = K;
  using Local = L;
  static bool prepare(Local&) { return true; }
  static L& pass(Local& l) { return l; }
};
template <>
struct Param<XString&, true> : NoArg<XString, Kind::OutText> {};
template <>
struct Param<DataBuffer&, true> : NoArg<DataBuffer, Kind::OutBytes> {};
template <>
struct Param<ProgressEvent*, false> {
  static constexpr Kind kind = Kind::Progress;
  using Local = std::nullptr_t;
  static bool prepare(Local&) { return true; }
  static ProgressEvent* pass(Local&) { return nullptr; }
};

template <class T, Kind K>
struct NumberIn {
  static constexpr Kind kind = K;
  using Local = T;
  static bool parse(PyObject* o, Local& l) { return Conv<T>::arg(o, l); }
  static bool prepare(Local&) { return true; }
  static T pass(Local& l) { return l; }
};
template <>
struct Param<int, false> : NumberIn<int, Kind::Int> {};
template <>
struct Param<bool, false> : NumberIn<bool, Kind::Bool> {};
template <>
struct Param<unsigned, false> : NumberIn<unsigned, Kind::UInt> {};
template <>
struct Param<int64_t, false> : NumberIn<int64_t, Kind::Int64> {};
template <>
struct Param<double, false> : NumberIn<double, Kind::Double> {};

template <class C>
struct Param<C*, false, std::enable_if_t<std::is_base_of_v<ClsBase, C>>> {
  static constexpr Kind kind = Kind::Object;
  using Local = C*;
  static bool convert(PyObject* o, Local& l) {
    l = nullptr;
    PyTypeObject* expected = &TypeSlot<C>::object;
    if (!expected->tp_name || !PyObject_TypeCheck(o, expected)) {
      setObjectTypeError(expected);
      return false;
    }
    ClsBase* impl = implOf(o);
    if (!impl) {
      PyErr_SetString(PyExc_TypeError, "null object");
      return false;
    }
    l = static_cast<C*>(impl);
    return true;
  }
  static bool prepare(Local&) { return true; }
  static C* pass(Local& l) { return l; }
};

// An object argument that also takes None (the member gets null).
template <class C>
struct Param<OptionalObj<C>, false> {
  static constexpr Kind kind = Kind::Object;
  using Local = OptionalObj<C>;
  static bool convert(PyObject* o, Local& l) {
    l.ptr = nullptr;
    if (o == Py_None) return true;
    return Param<C*, false>::convert(o, l.ptr);
  }
  static bool prepare(Local&) { return true; }
  static OptionalObj<C> pass(Local& l) { return l; }
};

void destructor(PyObject* self);

// `ClsBase*`: an object of any of the module's types, for members whose
// argument type has no Python type in this build.
template <>
struct Param<ClsBase*, false> {
  static constexpr Kind kind = Kind::Object;
  using Local = ClsBase*;
  static bool convert(PyObject* o, Local& l) {
    l = nullptr;
    if (!o || Py_TYPE(o)->tp_dealloc != &destructor) {
      PyErr_SetString(PyExc_TypeError, "object of a varnok2 type required");
      return false;
    }
    l = implOf(o);
    if (!l) {
      PyErr_SetString(PyExc_TypeError, "null object");
      return false;
    }
    return true;
  }
  static bool prepare(Local&) { return true; }
  static ClsBase* pass(Local& l) { return l; }
};

constexpr bool takesArg(Kind k) {
  return k == Kind::InText || k == Kind::InBytes || k == Kind::Object || k == Kind::Int ||
         k == Kind::Bool || k == Kind::UInt || k == Kind::Int64 || k == Kind::Double;
}
constexpr bool isNumber(Kind k) {
  return k == Kind::Int || k == Kind::Bool || k == Kind::UInt || k == Kind::Int64 ||
         k == Kind::Double;
}

// The index of the output parameter: the last `XString&` for TextResult,
// the last `DataBuffer&` for BytesResult, else -1.
template <class Tuple, class Target, size_t... I>
constexpr int lastIndexOf(std::index_sequence<I...>) {
  int found = -1;
  ((std::is_same_v<std::tuple_element_t<I, Tuple>, Target> ? (found = static_cast<int>(I)) : 0),
   ...);
  return found;
}

template <class Tuple, class KindTag>
constexpr int outputIndex() {
  constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Tuple>>();
  if constexpr (std::is_same_v<KindTag, TextResult>)
    return lastIndexOf<Tuple, XString&>(seq);
  else if constexpr (std::is_same_v<KindTag, BytesResult>)
    return lastIndexOf<Tuple, DataBuffer&>(seq);
  else
    return -1;
}

template <class Tuple, int Out, size_t I>
using ParamAt = Param<std::tuple_element_t<I, Tuple>, static_cast<int>(I) == Out>;

template <class Tuple, int Out, size_t... I>
constexpr size_t countArgs(std::index_sequence<I...>) {
  return (size_t{0} + ... + (takesArg(ParamAt<Tuple, Out, I>::kind) ? 1 : 0));
}

// Position of parameter I among the Python arguments.
template <class Tuple, int Out, size_t I>
constexpr size_t argPos() {
  return countArgs<Tuple, Out>(std::make_index_sequence<I>());
}

template <class Tuple, int Out, size_t... I>
auto makeLocals(std::index_sequence<I...>) -> std::tuple<typename ParamAt<Tuple, Out, I>::Local...>;

// Releases the interpreter lock for the length of a library call.
class GilRelease {
 public:
  GilRelease() : m_state(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(m_state); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* m_state;
};

// How a library call ended, beyond its own result.
enum class Outcome { Done, NoMemory, Failed };

// Runs a library call; an exception that escapes it is written to the
// object's log and ends the call as failed (out of memory: MemoryError once
// the interpreter lock is back).
template <class F>
Outcome guarded(ClsBase* base, F&& call) {
  try {
    call();
    return Outcome::Done;
  } catch (const std::bad_alloc&) {
    logEscaped(base, "Out of memory.");
    return Outcome::NoMemory;
  } catch (const std::exception& e) {
    logEscaped(base, e.what());
  } catch (...) {
    logEscaped(base, "Unexpected exception.");
  }
  return Outcome::Failed;
}

// Sets the Python error for an outcome; null when there is one.
inline bool raiseFor(Outcome o) {
  if (o != Outcome::NoMemory) return false;
  PyErr_NoMemory();
  return true;
}

// Runs a property accessor under the object's lock, and under the lock of
// the document the object reaches when it has one. The locks are tried with
// the interpreter lock held; when a method of the object (or of another
// object of its document) runs on another thread, the interpreter lock is
// released for the wait and the accessor, the locks are left, and only then
// is the interpreter lock taken back (the order methods follow), so other
// Python threads go on meanwhile and the locks never wait for each other.
// The accessor only copies a value between the object and a local: it
// touches nothing of the interpreter. A class that reaches no shared
// document (kDocument false) asks for no document lock at all.
template <bool kDocument, class F>
Outcome lockedAccess(ClsBase* base, F&& access) {
  CritSecTryExitor lock(base);
  if (lock.busy()) {
    GilRelease unlocked;
    lock.enter();
    Outcome outcome;
    if constexpr (kDocument) {
      DocumentExitor doc(base->documentLock());
      outcome = guarded(base, access);
    } else {
      outcome = guarded(base, access);
    }
    lock.leave();
    return outcome;
  }
  if constexpr (!kDocument) return guarded(base, access);
  DocumentTryExitor doc(base->documentLock());
  if (!doc.busy()) return guarded(base, access);
  GilRelease unlocked;
  doc.enter();
  Outcome outcome = guarded(base, access);
  doc.leave();
  lock.leave();
  return outcome;
}

// Lock-free accessors: the value is one relaxed atomic (or a constant).
template <class F>
Outcome unlockedAccess(ClsBase* base, F&& access) {
  return guarded(base, access);
}

template <class R>
constexpr bool isClsPointer() {
  if constexpr (std::is_pointer_v<R>)
    return std::is_base_of_v<ClsBase, std::remove_pointer_t<R>>;
  else
    return false;
}

// Integer and float results.
template <class R>
PyObject* numberToPy(R r) {
  if constexpr (std::is_same_v<R, bool>)
    return pyBoolFromBool(r);
  else if constexpr (std::is_same_v<R, double>)
    return PyFloat_FromDouble(r);
  else if constexpr (std::is_same_v<R, int64_t>)
    return PyLong_FromLongLong(r);
  else if constexpr (std::is_unsigned_v<R>)
    return PyLong_FromUnsignedLong(r);
  else
    return PyLong_FromLong(r);
}


// ---- Descriptions of the bound members, for the tools that document the
// module (the stub generator reads them through varnok2_describe_members()).
// Each is written only when asked for, from the member's own C++ signature.

// The member a table entry points at, as the compiler names it
// ("&varnok::ClsTask::GetResultString"); only the trimmed copy is kept.
template <auto MF>
constexpr std::string_view memberPointerText() {
  std::string_view s = __PRETTY_FUNCTION__;
  s = s.substr(s.find("MF = ") + 5);
  return s.substr(0, s.find_first_of(";]"));
}
template <auto MF>
struct MemberName {
  static constexpr size_t kSize = memberPointerText<MF>().size();
  static constexpr std::array<char, kSize + 1> text = [] {
    std::array<char, kSize + 1> a{};
    constexpr std::string_view s = memberPointerText<MF>();
    for (size_t i = 0; i < kSize; ++i) a[i] = s[i];
    return a;
  }();
};

// The Python name of a public class's type ("object" when it has none).
template <class C>
void describeClass(std::string& out) {
  const char* name = TypeSlot<C>::object.tp_name;
  if (!name) {
    out += "object";
    return;
  }
  const char* dot = std::strrchr(name, '.');
  out += dot ? dot + 1 : name;
}

template <class T>
struct ObjectText;
template <class C>
struct ObjectText<C*> {
  static void describe(std::string& out) {
    if constexpr (std::is_same_v<C, ClsBase>)
      out += "object";
    else
      describeClass<C>(out);
  }
};
template <class C>
struct ObjectText<OptionalObj<C>> {
  static void describe(std::string& out) {
    describeClass<C>(out);
    out += " | None";
  }
};

// A number's Python type.
template <class T>
const char* numberText() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_floating_point_v<T>)
    return "float";
  else
    return "int";
}

// One parameter: its Python type, or "-" when it takes no Python argument.
template <class T, bool Out>
void describeParam(std::string& out) {
  using P = Param<T, Out>;
  if constexpr (P::kind == Kind::Object)
    ObjectText<T>::describe(out);
  else if constexpr (P::kind == Kind::InText)
    out += "str";
  else if constexpr (P::kind == Kind::InBytes)
    out += "memoryview";
  else if constexpr (isNumber(P::kind))
    out += numberText<std::remove_cv_t<std::remove_reference_t<T>>>();
  else
    out += "-";
}

// A result or a property value of type R.
template <class R>
void describeValue(std::string& out) {
  if constexpr (std::is_void_v<R>)
    out += "None";
  else if constexpr (isClsPointer<R>()) {
    describeClass<std::remove_pointer_t<R>>(out);
    out += " | None";
  } else
    out += numberText<R>();
}

// Whether the frame takes the object's lock around each of the class's methods that take no
// other object: a class whose members only compute on the object's own fields says so with
// `static constexpr bool kFrameLocksMembers = true;`, and then none of its members can touch
// them unlocked. Methods over another object take the locks themselves (both together), and
// classes whose calls wait for a peer or a stream without their lock (a read beside a
// property) keep doing so.
template <class C, class = void>
struct FrameLocksMembers : std::false_type {};
template <class C>
struct FrameLocksMembers<C, std::void_t<decltype(C::kFrameLocksMembers)>>
    : std::bool_constant<C::kFrameLocksMembers> {};

template <class Tuple, size_t... I>
constexpr bool anyObjectParam(std::index_sequence<I...>) {
  return (false || ... ||
          (Param<std::tuple_element_t<I, Tuple>, false>::kind == Kind::Object));
}

template <class Cls, auto MF, class KindTag>
struct Method {
  using Fn = MemFn<decltype(MF)>;
  using R = typename Fn::Ret;
  using Params = typename Fn::Params;
  static constexpr size_t kNumParams = std::tuple_size_v<Params>;
  using Seq = std::make_index_sequence<kNumParams>;
  static constexpr int kOut = outputIndex<Params, KindTag>();
  static constexpr bool kIntStatus = std::is_same_v<KindTag, IntStatus>;
  static constexpr bool kObjectStatus = std::is_same_v<KindTag, ObjectStatus>;
  static_assert(std::is_same_v<KindTag, AutoKind> || std::is_same_v<KindTag, BoolTest> ||
                    kIntStatus || kObjectStatus || kOut >= 0,
                "a text or bytes result needs an XString& or DataBuffer& parameter");
  static_assert(!kObjectStatus || isClsPointer<R>(), "an object status result is an object");
  static_assert(!kIntStatus || (std::is_integral_v<R> && std::is_signed_v<R> &&
                                !std::is_same_v<R, bool>),
                "an integer status result is a signed integer");
  static constexpr size_t kNumArgs = countArgs<Params, kOut>(Seq());
  static constexpr bool kObjectResult = isClsPointer<R>();
  static constexpr bool kFrameLock =
      FrameLocksMembers<Cls>::value && !anyObjectParam<Params>(Seq());
  static constexpr bool kRecords =
      (std::is_same_v<R, bool> && !std::is_same_v<KindTag, BoolTest>) || kObjectResult ||
      kIntStatus;
  template <size_t I>
  using P = ParamAt<Params, kOut, I>;
  using Locals = decltype(makeLocals<Params, kOut>(Seq()));

  // "<C++ member>\t<C++ parameter count>\t<parameter types>\t<result type>".
  static void describe(std::string& out) {
    out += MemberName<MF>::text.data();
    out += '\t';
    out += std::to_string(kNumParams);
    out += '\t';
    describeParams(out, Seq());
    out += '\t';
    if constexpr (kOut >= 0) {
      using OutT = std::tuple_element_t<static_cast<size_t>(kOut), Params>;
      out += std::is_same_v<OutT, XString&> ? "str" : "memoryview";
    } else {
      describeValue<R>(out);
    }
  }
  template <size_t... I>
  static void describeParams([[maybe_unused]] std::string& out, std::index_sequence<I...>) {
    ((out += (I ? "," : ""), describeParam<std::tuple_element_t<I, Params>, static_cast<int>(I) == kOut>(out)), ...);
  }

  static int flags() { return kNumArgs == 0 ? METH_NOARGS : METH_FASTCALL; }
  static PyCFunction function() {
    if constexpr (kNumArgs == 0)
      return &call0;
    else
      return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
  }

  static PyObject* call0(PyObject* self, PyObject*) { return call(self, nullptr, 0); }

  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    ClsBase* base = implOf(self);
    if (!base) {
      PyErr_SetString(PyExc_TypeError, "null object");
      return nullptr;
    }
    if constexpr (kRecords) base->m_lastMethodSuccess = false;
    if constexpr (kNumArgs > 0) {
      if (static_cast<size_t>(nargs) != kNumArgs) return argCountError(kNumArgs, nargs);
    }
    Locals locals;
    if (!parseNumbers(args, locals, Seq())) return nullptr;
    if (!convertObjects(args, locals, Seq())) return nullptr;
    return invoke(static_cast<Cls*>(base), locals, Seq());
  }

  template <size_t I>
  static bool parseOne(PyObject* const* args, Locals& locals) {
    if constexpr (isNumber(P<I>::kind))
      return P<I>::parse(args[argPos<Params, kOut, I>()], std::get<I>(locals));
    else
      return true;
  }
  template <size_t... I>
  static bool parseNumbers([[maybe_unused]] PyObject* const* args,
                           [[maybe_unused]] Locals& locals, std::index_sequence<I...>) {
    return (true && ... && parseOne<I>(args, locals));
  }

  template <size_t I>
  static bool convertOne(PyObject* const* args, Locals& locals) {
    if constexpr (takesArg(P<I>::kind) && !isNumber(P<I>::kind))
      return P<I>::convert(args[argPos<Params, kOut, I>()], std::get<I>(locals));
    else
      return true;
  }
  template <size_t... I>
  static bool convertObjects([[maybe_unused]] PyObject* const* args,
                             [[maybe_unused]] Locals& locals, std::index_sequence<I...>) {
    return (true && ... && convertOne<I>(args, locals));
  }

  // The copies of text and bytes arguments, made in the released stretch.
  template <size_t... I>
  static bool prepare([[maybe_unused]] Locals& locals, std::index_sequence<I...>) {
    return (true && ... && P<I>::prepare(std::get<I>(locals)));
  }

  // The object's lock for the call when the frame takes it (kFrameLock), else nothing.
  struct FrameLock {
    explicit FrameLock([[maybe_unused]] ClsBase* base) {
      if constexpr (kFrameLock) m_lock.emplace(base);
    }
    std::conditional_t<kFrameLock, std::optional<CritSecExitor>, char> m_lock{};
  };

  template <size_t... I>
  static PyObject* invoke(Cls* obj, Locals& locals, std::index_sequence<I...>) {
    ClsBase* base = obj;
    Outcome outcome = Outcome::Done;
    if constexpr (std::is_void_v<R>) {
      {
        GilRelease unlocked;
        outcome = guarded(base, [&] {
          if (!prepare(locals, Seq())) throw std::bad_alloc();
          FrameLock lock(base);
          std::invoke(MF, obj, P<I>::pass(std::get<I>(locals))...);
        });
      }
      if (raiseFor(outcome)) return nullptr;
      return outputOr(base, locals, pyNone);
    } else {
      R r{};
      {
        GilRelease unlocked;
        outcome = guarded(base, [&] {
          if (!prepare(locals, Seq())) throw std::bad_alloc();
          FrameLock lock(base);
          r = std::invoke(MF, obj, P<I>::pass(std::get<I>(locals))...);
        });
      }
      if (raiseFor(outcome)) return nullptr;
      if (outcome == Outcome::Failed) {
        if constexpr (kIntStatus)
          r = -1;
        else
          r = R{};
      }
      if constexpr (kObjectResult) {
        if constexpr (kObjectStatus)
          base->m_lastMethodSuccess = r != nullptr && base->m_lastMethodSuccess;
        else
          base->m_lastMethodSuccess = r != nullptr;
        return wrap(r);
      } else {
        if constexpr (kIntStatus)
          base->m_lastMethodSuccess = r != -1;
        else if constexpr (kRecords)
          base->m_lastMethodSuccess = r;
        return outputOr(base, locals, [r] { return numberToPy(r); });
      }
    }
  }

  // The output parameter's value when the method has one, else the result.
  template <class F>
  static PyObject* outputOr([[maybe_unused]] ClsBase* base, Locals& locals, F result) {
    if constexpr (kOut >= 0) {
      auto& out = std::get<static_cast<size_t>(kOut)>(locals);
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(out)>, XString>)
        return pyStrResult(base, out);
      else
        return pyMemoryViewFromDataBuffer(out);
    } else {
      return result();
    }
  }
};

// How a property accessor reaches the object: under its lock (text, bytes,
// objects and values made of several fields) or lock-free (one relaxed
// atomic value, answered at once while a method runs).
struct Locked {};
struct LockFree {};

// Whether objects of class C may reach a shared document: C (or a class
// between it and ClsBase) overrides documentLock().
template <class C>
constexpr bool reachesDocument() {
  return !std::is_same_v<decltype(&C::documentLock), DocumentLock* (ClsBase::*)()>;
}

template <class Cls, class Mode, class F>
Outcome access(ClsBase* base, F&& f) {
  if constexpr (std::is_same_v<Mode, LockFree>)
    return unlockedAccess(base, f);
  else
    return lockedAccess<reachesDocument<Cls>()>(base, f);
}

// Property getters: `R get()` for numbers, bool and objects, `void get(XString&)`
// or `bool get(XString&)` for text, `void get(DataBuffer&)` for bytes.
template <class Cls, auto Get, class Mode = Locked>
struct Getter {
  using Fn = MemFn<decltype(Get)>;
  using R = typename Fn::Ret;
  using Params = typename Fn::Params;
  static_assert(std::is_same_v<Mode, Locked> || std::tuple_size_v<Params> == 0,
                "a lock-free property is one number or flag");

  // "<C++ getter>\t<value type>".
  static void describe(std::string& out) {
    out += MemberName<Get>::text.data();
    out += '\t';
    if constexpr (std::tuple_size_v<Params> == 1)
      out += std::is_same_v<std::tuple_element_t<0, Params>, DataBuffer&> ? "memoryview" : "str";
    else
      describeValue<R>(out);
  }

  static PyObject* get(PyObject* self, void*) {
    ClsBase* base = implOf(self);
    Cls* obj = static_cast<Cls*>(base);
    if constexpr (std::tuple_size_v<Params> == 1) {
      if constexpr (std::is_same_v<std::tuple_element_t<0, Params>, DataBuffer&>) {
        DataBuffer b;
        if (base && raiseFor(access<Cls, Mode>(base, [&] { (obj->*Get)(b); }))) return nullptr;
        return pyMemoryViewFromDataBuffer(b);
      } else {
        static_assert(std::is_same_v<std::tuple_element_t<0, Params>, XString&>,
                      "a text getter fills an XString");
        XString s;
        if (base && raiseFor(access<Cls, Mode>(base, [&] { (obj->*Get)(s); }))) return nullptr;
        return pyStrFromXString(s);
      }
    } else if constexpr (isClsPointer<R>()) {
      if (!base) return pyNone();
      R r = nullptr;
      if (raiseFor(access<Cls, Mode>(base, [&] { r = (obj->*Get)(); }))) return nullptr;
      return wrap(r);
    } else {
      R r{};
      if (base && raiseFor(access<Cls, Mode>(base, [&] { r = (obj->*Get)(); }))) return nullptr;
      return numberToPy(r);
    }
  }
};

template <class Cls, auto Put, class Mode = Locked>
struct Setter {
  using Fn = MemFn<decltype(Put)>;
  using Arg = std::tuple_element_t<0, typename Fn::Params>;
  using T = std::remove_cv_t<std::remove_reference_t<Arg>>;
  static_assert(std::is_same_v<Mode, Locked> || std::is_arithmetic_v<T>,
                "a lock-free property is one number or flag");

  // The value type it takes.
  static void describe(std::string& out) {
    if constexpr (std::is_same_v<T, XString>)
      out += "str";
    else if constexpr (std::is_same_v<T, DataBuffer>)
      out += "memoryview";
    else
      out += numberText<T>();
  }

  // The value is converted with the interpreter lock held, then stored
  // under the object's rule.
  static int set(PyObject* self, PyObject* value, void*) {
    T local{};
    if (!Conv<T>::value(value, local)) return -1;
    ClsBase* base = implOf(self);
    if (base && raiseFor(access<Cls, Mode>(base, [&] { (static_cast<Cls*>(base)->*Put)(local); })))
      return -1;
    return 0;
  }
};

template <class Cls>
PyObject* creator(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  Cls* obj = TypeSlot<Cls>::factory ? TypeSlot<Cls>::factory() : nullptr;
  if (!obj) {
    Py_DECREF(self);
    return pyNone();
  }
  reinterpret_cast<PyVarnokObject*>(self)->m_impl = static_cast<ClsBase*>(obj);
  return self;
}

void destructor(PyObject* self);

}  // namespace detail

// A hand-written wrapper in place of the frame's for one FASTCALL member, for
// the cases it can serve faster; `full` receives the frame's wrapper, to which
// the direct one hands every other case.
void replaceFastMethod(PyTypeObject* type, const char* name, _PyCFunctionFast direct,
                       PyCFunction& full);
inline PyObject* callFull(PyCFunction full, PyObject* self, PyObject* const* args,
                          Py_ssize_t nargs) {
  auto fast = reinterpret_cast<_PyCFunctionFast>(reinterpret_cast<void (*)()>(full));
  return fast(self, args, nargs);
}

// One bound member's description: a method, or a property with its getter
// and, unless it is read-only, its setter.
struct MemberInfo {
  const char* name;
  void (*describe)(std::string& out);
  void (*describeSetter)(std::string& out);
  bool isMethod;
};
// Keeps a readied type's member descriptions for varnok2_describe_members().
void registerMembers(const char* typeName, const std::vector<MemberInfo>* members);

// The setter mode of an `atomicProperty` whose setter takes the object's lock.
using LockedSet = detail::Locked;

template <class Cls>
class Type {
 public:
  Type(const char* name, Cls* (*factory)()) : m_name(name) {
    m_qualName = "varnok2.";
    m_qualName += name;
    TypeSlot<Cls>::factory = factory;
    atomicProperty<&ClsBase::get_LastMethodSuccess, &ClsBase::put_LastMethodSuccess>(
        "LastMethodSuccess");
  }

  template <auto MF, class KindTag = AutoKind>
  Type& method(const char* name) {
    using M = detail::Method<Cls, MF, KindTag>;
    m_methods.push_back({name, M::function(), M::flags(), name});
    m_info.push_back({name, &M::describe, nullptr, true});
    return *this;
  }

  // A property read and written under the object's lock.
  template <auto Get, auto Put = nullptr>
  Type& property(const char* name) {
    return addProperty<Get, Put, detail::Locked, detail::Locked>(name);
  }
  // A one-value number or flag held in a relaxed atomic: read (and, unless
  // `SetMode` is `LockedSet`, written) without the object's lock, so it
  // answers at once while a method runs. A setter that also reaches what a
  // method uses (the live connection) takes the lock: `LockedSet`.
  template <auto Get, auto Put = nullptr, class SetMode = detail::LockFree>
  Type& atomicProperty(const char* name) {
    return addProperty<Get, Put, detail::LockFree, SetMode>(name);
  }

  // The members shared by all types that keep a LastError log.
  Type& logMembers() {
    property<&ClsBase::get_DebugLogFilePath, &ClsBase::put_DebugLogFilePath>("DebugLogFilePath");
    property<&ClsBase::get_LastErrorHtml>("LastErrorHtml");
    property<&ClsBase::get_LastErrorText>("LastErrorText");
    property<&ClsBase::get_LastErrorXml>("LastErrorXml");
    property<&ClsBase::get_VerboseLogging, &ClsBase::put_VerboseLogging>("VerboseLogging");
    property<&ClsBase::get_Version>("Version");
    method<&ClsBase::SaveLastError>("SaveLastError");
    return *this;
  }

  // Fills the static type object on first use and returns it.
  PyTypeObject* object() {
    PyTypeObject& t = TypeSlot<Cls>::object;
    if (t.tp_name) return &t;
    t.ob_base.ob_base.ob_refcnt = 1;  // a static object, never freed
    m_methods.push_back({nullptr, nullptr, 0, nullptr});
    m_getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    t.tp_basicsize = sizeof(PyVarnokObject);
    t.tp_itemsize = 0;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CLASS_DOCUMENTATION";
    t.tp_new = &detail::creator<Cls>;
    t.tp_dealloc = &detail::destructor;
    t.tp_methods = m_methods.data();
    t.tp_getset = m_getset.data();
    t.tp_name = m_qualName.c_str();
    registerMembers(m_name, &m_info);
    return &t;
  }

  const char* name() const { return m_name; }

 private:
  template <auto Get, auto Put, class Mode, class SetMode>
  Type& addProperty(const char* name) {
    setter setFn = nullptr;
    void (*describeSet)(std::string&) = nullptr;
    if constexpr (!std::is_same_v<decltype(Put), std::nullptr_t>) {
      setFn = &detail::Setter<Cls, Put, SetMode>::set;
      describeSet = &detail::Setter<Cls, Put, SetMode>::describe;
    }
    m_getset.push_back({name, &detail::Getter<Cls, Get, Mode>::get, setFn, name, nullptr});
    m_info.push_back({name, &detail::Getter<Cls, Get, Mode>::describe, describeSet, false});
    return *this;
  }

  const char* m_name;
  std::string m_qualName;
  std::vector<PyMethodDef> m_methods;
  std::vector<PyGetSetDef> m_getset;
  std::vector<MemberInfo> m_info;
};

}  // namespace varnok::py
