// The Python type Bounce.
#include "core/python/py_frame.h"
#include "email/cls_bounce.h"
#include "email/cls_email.h"

namespace varnok::py {

// The type is built on the first call and kept in a function-local static, so later calls skip the
// registration.
PyTypeObject* pyTypeBounce() {
  using C = ClsBounce;
  // The three properties listed here pass a getter and no setter, so this list offers no way to
  // assign them.
  static Type<C> type = Type<C>("Bounce", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_BounceAddress>("BounceAddress")
                            .property<&C::get_BounceData>("BounceData")
                            .property<&C::get_BounceType>("BounceType")
                            .method<&C::ExamineEmail>("ExamineEmail")
                            .method<&C::ExamineEml>("ExamineEml")
                            .method<&C::ExamineMime>("ExamineMime");
  return type.object();
}

}  // namespace varnok::py
