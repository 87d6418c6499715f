/*
 * Feeds the certificates of a PFX into a SystemCerts set; the file variant reads the bytes and
 * passes them on to the in-memory one.
 */
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "pkcs/pkcs12.h"

namespace varnok {

bool addPfxSource(SystemCerts& sources, const DataBuffer& pfx, const char* password, LogBase& log) {
  Pkcs12 p12;
  if (!p12.pkcs12FromDb(pfx, password, log)) {
    log.logError("Failed to load and parse PCKS12.");
    return false;
  }
  for (const auto& c : p12.certs()) sources.addCertificate(c->cert, log);
  return true;
}

bool addPfxSourceFile(SystemCerts& sources, XString& path, const char* password, LogBase& log) {
  log.logData("path", path.getUtf8());
  DataBuffer bytes;
  bytes.setSecure(true);
  // The order matters: a failed read ends the expression before any parsing starts.
  return loadFileX(bytes, path, log) && addPfxSource(sources, bytes, password, log);
}

}  // namespace varnok
