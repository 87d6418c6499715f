// The module's entry point: readies the type objects and creates `varnok2`.
#include <cstring>
#include <string>

#include "core/cls_base.h"
#include "core/python/py_convert.h"
#include "module/module_seams.h"

namespace varnok::py {

#define VARNOK_PY_TYPE(Name) PyTypeObject* pyType##Name();
#include "module/python/type_list.h"
#undef VARNOK_PY_TYPE

namespace {

struct TypeEntry {
  const char* name;
  PyTypeObject* (*accessor)();
};

const TypeEntry kTypes[] = {
#define VARNOK_PY_TYPE(Name) {#Name, &pyType##Name},
#include "module/python/type_list.h"
#undef VARNOK_PY_TYPE
};

PyModuleDef g_moduleDef = {
    PyModuleDef_HEAD_INIT,
    "varnok2",
    "Internet protocols, data formats and cryptography.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// "Python <version>, <platform>" for the Language line of every log header;
// kept only when it fits the 256-byte buffer.
void keepLanguageLine() {
  std::string line = "Python ";
  line += Py_GetVersion();
  line += ", ";
  line += Py_GetPlatform();
  if (line.size() < 256) ClsBase::setLanguageLine(line.c_str());
}

}  // namespace

}  // namespace varnok::py

PyMODINIT_FUNC PyInit_varnok2() {
  using namespace varnok::py;
  keepLanguageLine();
  varnok::wireSeams();
  for (const TypeEntry& t : kTypes) {
    if (PyType_Ready(t.accessor()) < 0) return nullptr;
  }
  PyObject* module = PyModule_Create2(&g_moduleDef, 1013);
  if (!module) return nullptr;
  for (const TypeEntry& t : kTypes) {
    PyTypeObject* type = t.accessor();
    Py_INCREF(type);
    PyModule_AddObject(module, t.name, reinterpret_cast<PyObject*>(type));
  }
  return module;
}
