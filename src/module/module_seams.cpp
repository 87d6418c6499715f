#include "module/module_seams.h"

#include "auth/sharepoint_auth.h"
#include "http/cls_http.h"
#include "pkcs/pkcs12.h"
#include "ssh/ssh_ppk.h"
#include "ssh/ssh_transport_impl.h"
#include "tls/tls_channel.h"

namespace varnok {

void wireSeams() {
  registerTlsEngine();
  registerSshTransport();
  registerPuttyKeyReader();
  registerPkcs12Hooks();
  registerSharePointSignIn();
  registerHttpServices();
}

}  // namespace varnok
