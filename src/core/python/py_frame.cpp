#include "core/python/py_frame.h"

#include <cstring>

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
