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
// - parameters: `XString&` (str), `DataBuffer&` (memoryview), `int` and
//   `bool` ("i"), `unsigned` ("k", modulo 2^32), `int64_t` ("L"), `double`
//   ("d"), a pointer to a public class (an object of its Python type), and a trailing
//   `ProgressEvent*`, always given null;
// - a method tagged `py::TextResult` or `py::BytesResult` fills its last
//   `XString&` or `DataBuffer&` parameter, which becomes the Python result;
// - results: bool (a success flag, stored in LastMethodSuccess; tag boolean
//   tests with `py::BoolTest`), a public-class pointer (a new Python object,
//   or None), integers, double and void.
// Methods release the interpreter lock around the library call; property
// accessors keep it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/progress_event.h"
#include "core/python/py_convert.h"
#include "core/xstring.h"

namespace varnok::py {

// Result-kind tags for `Type::method`.
struct AutoKind {};
// A boolean that is a tested value (HasElement, IsCached): LastMethodSuccess
// is left as it was.
struct BoolTest {};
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

// Classifies one parameter; `Out` marks the method's output parameter.
template <class T, bool Out, class = void>
struct Param {
  static_assert(sizeof(T) == 0, "parameter type not supported by the Python frame");
};

// A text argument is checked with the interpreter lock held and copied in
// the call's released stretch: the argument tuple keeps the str alive.
struct TextArg {
  const char* utf8 = nullptr;
  uint32_t size = 0;
  XString value;
};
template <class S>
struct TextIn {
  static constexpr Kind kind = Kind::InText;
  using Local = TextArg;
  static bool convert(PyObject* o, Local& l) { return pyArgUtf8(o, l.utf8, l.size); }
  static S pass(Local& l) {
    l.value.setFromUtf8N(l.utf8, l.size);
    return l.value;
  }
};
template <>
struct Param<XString&, false> : TextIn<XString&> {};
template <>
struct Param<const XString&, false> : TextIn<const XString&> {};
template <>
struct Param<XString&, true> {
  static constexpr Kind kind = Kind::OutText;
  using Local = XString;
  static XString& pass(Local& l) { return l; }
};

template <class D>
struct BytesIn {
  static constexpr Kind kind = Kind::InBytes;
  using Local = DataBuffer;
  static bool convert(PyObject* o, Local& l) { return pyArgToDataBuffer(o, l); }
  static D pass(Local& l) { return l; }
};
template <>
struct Param<DataBuffer&, false> : BytesIn<DataBuffer&> {};
template <>
struct Param<const DataBuffer&, false> : BytesIn<const DataBuffer&> {};
template <>
struct Param<DataBuffer&, true> {
  static constexpr Kind kind = Kind::OutBytes;
  using Local = DataBuffer;
  static DataBuffer& pass(Local& l) { return l; }
};

template <>
struct Param<int, false> {
  static constexpr Kind kind = Kind::Int;
  using Local = int;
  static bool parse(PyObject* o, Local& l) { return PyArg_Parse(o, "i", &l) != 0; }
  static int pass(Local& l) { return l; }
};
template <>
struct Param<bool, false> {
  // Parsed as a 32-bit integer; true when not zero.
  static constexpr Kind kind = Kind::Bool;
  using Local = bool;
  static bool parse(PyObject* o, Local& l) {
    int v = 0;
    if (!PyArg_Parse(o, "i", &v)) return false;
    l = v != 0;
    return true;
  }
  static bool pass(Local& l) { return l; }
};
template <>
struct Param<unsigned, false> {
  static constexpr Kind kind = Kind::UInt;
  using Local = unsigned;
  static bool parse(PyObject* o, Local& l) {
    unsigned long v = 0;
    if (!PyArg_Parse(o, "k", &v)) return false;
    l = static_cast<unsigned>(v);
    return true;
  }
  static unsigned pass(Local& l) { return l; }
};
template <>
struct Param<int64_t, false> {
  static constexpr Kind kind = Kind::Int64;
  using Local = int64_t;
  static bool parse(PyObject* o, Local& l) {
    long long v = 0;
    if (!PyArg_Parse(o, "L", &v)) return false;
    l = v;
    return true;
  }
  static int64_t pass(Local& l) { return l; }
};
template <>
struct Param<double, false> {
  static constexpr Kind kind = Kind::Double;
  using Local = double;
  static bool parse(PyObject* o, Local& l) { return PyArg_Parse(o, "d", &l) != 0; }
  static double pass(Local& l) { return l; }
};
template <>
struct Param<ProgressEvent*, false> {
  static constexpr Kind kind = Kind::Progress;
  using Local = std::nullptr_t;
  static ProgressEvent* pass(Local&) { return nullptr; }
};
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
constexpr bool isOutput(Kind k) {
  return k == Kind::OutText || k == Kind::OutBytes;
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

// An "O" format for N arguments, for the interpreter's count check.
template <size_t N>
struct ObjFormat {
  static constexpr auto make() {
    std::array<char, N + 1> f{};
    for (size_t i = 0; i < N; ++i) f[i] = 'O';
    return f;
  }
  static constexpr std::array<char, N + 1> value = make();
};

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

template <class Cls, auto MF, class KindTag>
struct Method {
  using Fn = MemFn<decltype(MF)>;
  using R = typename Fn::Ret;
  using Params = typename Fn::Params;
  static constexpr size_t kNumParams = std::tuple_size_v<Params>;
  using Seq = std::make_index_sequence<kNumParams>;
  static constexpr int kOut = outputIndex<Params, KindTag>();
  static_assert(std::is_same_v<KindTag, AutoKind> || std::is_same_v<KindTag, BoolTest> || kOut >= 0,
                "a text or bytes result needs an XString& or DataBuffer& parameter");
  static constexpr size_t kNumArgs = countArgs<Params, kOut>(Seq());
  static constexpr bool kObjectResult = isClsPointer<R>();
  static constexpr bool kRecords =
      (std::is_same_v<R, bool> && !std::is_same_v<KindTag, BoolTest>) || kObjectResult;
  template <size_t I>
  using P = ParamAt<Params, kOut, I>;
  using Locals = decltype(makeLocals<Params, kOut>(Seq()));

  static int flags() { return kNumArgs == 0 ? METH_NOARGS : METH_VARARGS; }

  static PyObject* call(PyObject* self, PyObject* args) {
    ClsBase* base = implOf(self);
    if (!base) {
      PyErr_SetString(PyExc_TypeError, "null object");
      return nullptr;
    }
    if constexpr (kRecords) base->m_lastMethodSuccess = false;
    PyObject* objs[kNumArgs > 0 ? kNumArgs : 1] = {};
    if constexpr (kNumArgs > 0) {
      if (!unpack(args, objs, std::make_index_sequence<kNumArgs>())) return nullptr;
    }
    Locals locals;
    if (!parseNumbers(objs, locals, Seq())) return nullptr;
    if (!convertObjects(objs, locals, Seq())) return nullptr;
    return invoke(static_cast<Cls*>(base), locals, Seq());
  }

  template <size_t... J>
  static bool unpack(PyObject* args, PyObject** objs, std::index_sequence<J...>) {
    return PyArg_ParseTuple(args, ObjFormat<kNumArgs>::value.data(), &objs[J]...) != 0;
  }

  template <size_t I>
  static bool parseOne(PyObject** objs, Locals& locals) {
    if constexpr (isNumber(P<I>::kind))
      return P<I>::parse(objs[argPos<Params, kOut, I>()], std::get<I>(locals));
    else
      return true;
  }
  template <size_t... I>
  static bool parseNumbers([[maybe_unused]] PyObject** objs, [[maybe_unused]] Locals& locals,
                           std::index_sequence<I...>) {
    return (true && ... && parseOne<I>(objs, locals));
  }

  template <size_t I>
  static bool convertOne(PyObject** objs, Locals& locals) {
    if constexpr (takesArg(P<I>::kind) && !isNumber(P<I>::kind))
      return P<I>::convert(objs[argPos<Params, kOut, I>()], std::get<I>(locals));
    else
      return true;
  }
  template <size_t... I>
  static bool convertObjects([[maybe_unused]] PyObject** objs, [[maybe_unused]] Locals& locals,
                             std::index_sequence<I...>) {
    return (true && ... && convertOne<I>(objs, locals));
  }

  template <size_t... I>
  static PyObject* invoke(Cls* obj, Locals& locals, std::index_sequence<I...>) {
    ClsBase* base = obj;
    // The library reports failures as results; should anything escape (an
    // allocation failure), the call counts as failed instead of unwinding
    // through the interpreter.
    if constexpr (std::is_void_v<R>) {
      {
        GilRelease unlocked;
        try {
          (obj->*MF)(P<I>::pass(std::get<I>(locals))...);
        } catch (...) {
        }
      }
      return outputOr(locals, pyNone);
    } else {
      R r{};
      {
        GilRelease unlocked;
        try {
          r = (obj->*MF)(P<I>::pass(std::get<I>(locals))...);
        } catch (...) {
          r = R{};
        }
      }
      if constexpr (kObjectResult) {
        base->m_lastMethodSuccess = r != nullptr;
        return wrap(r);
      } else {
        if constexpr (kRecords) base->m_lastMethodSuccess = r;
        return outputOr(locals, [r] { return numberToPy(r); });
      }
    }
  }

  // The output parameter's value when the method has one, else the result.
  template <class F>
  static PyObject* outputOr(Locals& locals, F result) {
    if constexpr (kOut >= 0) {
      auto& out = std::get<static_cast<size_t>(kOut)>(locals);
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(out)>, XString>)
        return pyStrFromXString(out);
      else
        return pyMemoryViewFromDataBuffer(out);
    } else {
      return result();
    }
  }
};

// Property getters: `R get()` for numbers, bool and objects, `void get(XString&)`
// or `bool get(XString&)` for text, `void get(DataBuffer&)` for bytes.
template <class Cls, auto Get>
struct Getter {
  using Fn = MemFn<decltype(Get)>;
  using R = typename Fn::Ret;
  using Params = typename Fn::Params;

  static PyObject* get(PyObject* self, void*) {
    ClsBase* base = implOf(self);
    Cls* obj = static_cast<Cls*>(base);
    if constexpr (std::tuple_size_v<Params> == 1) {
      if constexpr (std::is_same_v<std::tuple_element_t<0, Params>, DataBuffer&>) {
        DataBuffer b;
        if (base) (obj->*Get)(b);
        return pyMemoryViewFromDataBuffer(b);
      } else {
        static_assert(std::is_same_v<std::tuple_element_t<0, Params>, XString&>,
                      "a text getter fills an XString");
        XString s;
        if (base) (obj->*Get)(s);
        return pyStrFromXString(s);
      }
    } else if constexpr (isClsPointer<R>()) {
      return base ? wrap((obj->*Get)()) : pyNone();
    } else {
      return numberToPy(base ? (obj->*Get)() : R{});
    }
  }
};

template <class T>
struct SetterArg;
template <>
struct SetterArg<bool> {
  using Local = bool;
  static bool convert(PyObject* v, Local& l) { return pyArgToBool(v, l); }
};
template <>
struct SetterArg<int> {
  using Local = int32_t;
  static bool convert(PyObject* v, Local& l) { return pyArgToInt(v, l); }
};
template <>
struct SetterArg<unsigned> {
  using Local = uint32_t;
  static bool convert(PyObject* v, Local& l) { return pyArgToUInt(v, l); }
};
template <>
struct SetterArg<int64_t> {
  using Local = int64_t;
  static bool convert(PyObject* v, Local& l) { return pyArgToInt64(v, l); }
};
template <>
struct SetterArg<XString&> {
  using Local = XString;
  static bool convert(PyObject* v, Local& l) { return pyArgToXString(v, l); }
};
template <>
struct SetterArg<const XString&> : SetterArg<XString&> {};
template <>
struct SetterArg<DataBuffer&> {
  using Local = DataBuffer;
  static bool convert(PyObject* v, Local& l) { return pyArgToDataBuffer(v, l); }
};

template <class Cls, auto Put>
struct Setter {
  using Fn = MemFn<decltype(Put)>;
  using Arg = std::tuple_element_t<0, typename Fn::Params>;

  static int set(PyObject* self, PyObject* value, void*) {
    typename SetterArg<Arg>::Local local{};
    if (!SetterArg<Arg>::convert(value, local)) return -1;
    ClsBase* base = implOf(self);
    if (base) (static_cast<Cls*>(base)->*Put)(local);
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

template <class Cls>
class Type {
 public:
  Type(const char* name, Cls* (*factory)()) : m_name(name) {
    m_qualName = "varnok2.";
    m_qualName += name;
    TypeSlot<Cls>::factory = factory;
    property<&ClsBase::get_LastMethodSuccess, &ClsBase::put_LastMethodSuccess>("LastMethodSuccess");
  }

  template <auto MF, class KindTag = AutoKind>
  Type& method(const char* name) {
    using M = detail::Method<Cls, MF, KindTag>;
    m_methods.push_back({name, reinterpret_cast<PyCFunction>(&M::call), M::flags(), name});
    return *this;
  }

  template <auto Get, auto Put = nullptr>
  Type& property(const char* name) {
    setter setFn = nullptr;
    if constexpr (!std::is_same_v<decltype(Put), std::nullptr_t>)
      setFn = &detail::Setter<Cls, Put>::set;
    m_getset.push_back({name, &detail::Getter<Cls, Get>::get, setFn, name, nullptr});
    return *this;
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
    return &t;
  }

  const char* name() const { return m_name; }

 private:
  const char* m_name;
  std::string m_qualName;
  std::vector<PyMethodDef> m_methods;
  std::vector<PyGetSetDef> m_getset;
};

}  // namespace varnok::py
