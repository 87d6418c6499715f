// The object maker of the Python type Xml, for the types of other folders
// that hand out Xml objects.
#pragma once

#include "core/python/py_convert.h"

namespace varnok {
class ClsXml;
}

namespace varnok::py {

// A new Python Xml that owns the caller's reference to `xml`; None for null.
PyObject* newPyXml(ClsXml* xml);

}  // namespace varnok::py
