// The Python type Url.
#include "core/python/py_frame.h"
#include "http/cls_url.h"

namespace varnok::py {

PyTypeObject* pyTypeUrl() {
  using C = ClsUrl;
  static Type<C> type = Type<C>("Url", &C::createNewCls)
                            .method<&C::ParseUrl>("ParseUrl")
                            .property<&C::get_Frag>("Frag")
                            .property<&C::get_Host>("Host")
                            .property<&C::get_HostType>("HostType")
                            .property<&C::get_Login>("Login")
                            .property<&C::get_Password>("Password")
                            .property<&C::get_Path>("Path")
                            .property<&C::get_PathWithQueryParams>("PathWithQueryParams")
                            .property<&C::get_Port>("Port")
                            .property<&C::get_Query>("Query")
                            .property<&C::get_Ssl>("Ssl");
  return type.object();
}

}  // namespace varnok::py
