#include "core/python/py_frame.h"

#include <cstring>
#include <string>
#include <vector>

namespace varnok::py::detail {

// One destructor serves every type: the public object's reference count is
// that of its ClsBase part. Releasing the last reference frees the object's
// content, which for a large document or table takes as long as building it:
// that runs with the interpreter lock released, so that other threads go on
// meanwhile. No library object holds a Python reference.
void destructor(PyObject* self) {
  if (!self) return;
  auto* obj = reinterpret_cast<PyVarnokObject*>(self);
  ClsBase* impl = obj->m_impl;
  obj->m_impl = nullptr;
  if (impl && impl->getRefCount() == 1) {
    GilRelease unlocked;
    impl->decRefCount();
  } else if (impl) {
    impl->decRefCount();
  }
  Py_TYPE(self)->tp_free(self);
}

}  // namespace varnok::py::detail

namespace varnok::py {

void replaceFastMethod(PyTypeObject* type, const char* name, _PyCFunctionFast direct,
                       PyCFunction& full) {
  for (PyMethodDef* m = type->tp_methods; m && m->ml_name; ++m) {
    if (std::strcmp(m->ml_name, name) != 0 || !(m->ml_flags & METH_FASTCALL)) continue;
    full = m->ml_meth;
    m->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(direct));
  }
}

}  // namespace varnok::py

namespace varnok::py {

namespace {

struct RegisteredType {
  const char* name;
  const std::vector<MemberInfo>* members;
};

std::vector<RegisteredType>& registeredTypes() {
  static std::vector<RegisteredType> types;
  return types;
}

}  // namespace

void registerMembers(const char* typeName, const std::vector<MemberInfo>* members) {
  registeredTypes().push_back({typeName, members});
}

}  // namespace varnok::py

// The bound members of every readied type, one line each, for the tools that
// document the module (tools/gen_stubs.py); call it with the interpreter lock
// held, after the module is imported:
//   M <type> <name> <C++ member> <C++ parameter count> <parameter types> <result type>
//   P <type> <name> <C++ getter> <value type> <setter's value type, empty when read-only>
// Fields are separated by tabs; parameter types by commas, "-" for a parameter
// that takes no Python argument (an output or the progress sink).
extern "C" __attribute__((visibility("default"))) const char* varnok2_describe_members() {
  using namespace varnok::py;
  static std::string text;
  text.clear();
  for (const RegisteredType& t : registeredTypes()) {
    for (const MemberInfo& m : *t.members) {
      text += m.isMethod ? "M\t" : "P\t";
      text += t.name;
      text += '\t';
      text += m.name;
      text += '\t';
      m.describe(text);
      if (!m.isMethod) {
        text += '\t';
        if (m.describeSetter) m.describeSetter(text);
      }
      text += '\n';
    }
  }
  return text.c_str();
}
