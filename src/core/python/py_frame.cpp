#include "core/python/py_frame.h"

namespace varnok::py::detail {

// One destructor serves every type: the public object's reference count is
// that of its ClsBase part.
void destructor(PyObject* self) {
  if (!self) return;
  auto* obj = reinterpret_cast<PyVarnokObject*>(self);
  if (obj->m_impl) {
    obj->m_impl->decRefCount();
    obj->m_impl = nullptr;
  }
  Py_TYPE(self)->tp_free(self);
}

}  // namespace varnok::py::detail
