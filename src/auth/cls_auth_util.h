// ClsAuthUtil: the public class of the Python type AuthUtil, request
// signatures that a marketplace API expects beside each request.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsAuthUtil : public ClsBase {
 public:
  static ClsAuthUtil* createNewCls();
  ClsAuthUtil() = default;
  ~ClsAuthUtil() override = default;

  // RSA-SHA256 over "consumerId\nurl\nmethod\n<ms>\n", returned with the
  // timestamp and a random correlation id as a small JSON text.
  bool WalmartSignature(XString& requestUrl, XString& consumerId, XString& privateKey,
                        XString& requestMethod, XString& out);
};

}  // namespace varnok
