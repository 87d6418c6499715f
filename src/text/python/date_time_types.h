// Wrapping dates for Python: every method of another type that returns a
// date object hands its ClsDateTime (or ClsDtObj) to these, which take over
// the reference and return a new Python object, or None for null.
#pragma once

#include <Python.h>

namespace varnok {
class ClsDateTime;
class ClsDtObj;
}  // namespace varnok

namespace varnok::py {

PyObject* newPyVnDateTime(ClsDateTime* obj);
PyObject* newPyDtObj(ClsDtObj* obj);

}  // namespace varnok::py
