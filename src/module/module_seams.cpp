#include "module/module_seams.h"

#include "auth/sharepoint_auth.h"
#include "crypto/random.h"
#include "data/last_json_data.h"
#include "fileio/fileio_seams.h"
#include "http/cls_http.h"
#include "net/dns_cache.h"
#include "pkcs/pkcs12.h"
#include "ssh/ssh_ppk.h"
#include "ssh/ssh_transport_impl.h"
#include "text/text_seams.h"
#include "tls/tls_channel.h"

namespace varnok {

void wireSeams() {
  registerTextCodec();
  registerLogLineClock();
  registerTaskIds();
  registerLogFileWriter();
  registerDnsCacheClearer();
  registerLastJsonCopier();
  registerTlsEngine();
  registerSshTransport();
  registerPuttyKeyReader();
  registerPkcs12Hooks();
  registerSharePointSignIn();
  registerHttpServices();
}

}  // namespace varnok
