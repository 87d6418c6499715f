// The Python type SecureString (LastMethodSuccess is its only common member).
#include "core/python/py_frame.h"
#include "data/cls_secure_string.h"
#include "data/cls_string_builder.h"

namespace varnok::py {

// Gives the Python type of ClsSecureString, built by the first call and kept in a local static.
PyTypeObject* pyTypeSecureString() {
  using C = ClsSecureString;
  // Append, AppendSb and AppendSecure are three members with three Python names, because a member
  // pointer used as a template argument must name one function. Access and HashVal carry
  // TextResult; the other methods have no tag.
  static Type<C> type = Type<C>("SecureString", &C::createNewCls)
                            .property<&C::get_MaintainHash, &C::put_MaintainHash>("MaintainHash")
                            .property<&C::get_ReadOnly, &C::put_ReadOnly>("ReadOnly")
                            .method<&C::Access, TextResult>("Access")
                            .method<&C::Append>("Append")
                            .method<&C::AppendSb>("AppendSb")
                            .method<&C::AppendSecure>("AppendSecure")
                            .method<&C::HashVal, TextResult>("HashVal")
                            .method<&C::LoadFile>("LoadFile")
                            .method<&C::SecStrEquals>("SecStrEquals")
                            .method<&C::VerifyHash>("VerifyHash");
  return type.object();
}

}  // namespace varnok::py
