/* A Python extension for the frame rows of the benchmarks: the least a method
 * can cost when it releases the interpreter lock around its work, as every
 * method of the module does. `Floor().release()` releases and retakes the
 * lock and does nothing else. It is a method of a type, so that Python calls
 * it as it calls the module's. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject* release(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  Py_BEGIN_ALLOW_THREADS
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

static PyMethodDef floor_methods[] = {
    {"release", release, METH_NOARGS, "Releases and retakes the interpreter lock."},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot floor_slots[] = {
    {Py_tp_methods, floor_methods},
    {0, NULL},
};

static PyType_Spec floor_spec = {"release_floor.Floor", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                                 floor_slots};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "release_floor", NULL, -1, NULL,
                                    NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_release_floor(void) {
  PyObject* m = PyModule_Create(&module);
  if (!m) return NULL;
  PyObject* type = PyType_FromSpec(&floor_spec);
  if (!type || PyModule_AddObject(m, "Floor", type) < 0) {
    Py_XDECREF(type);
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
