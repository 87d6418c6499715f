/*
 * Holds one process-wide reader function and forwards PuTTY loads to it.
 */
#include "pubkey/putty_key_reader.h"

#include <atomic>

#include "core/log_base.h"

namespace varnok {

namespace {
std::atomic<PuttyKeyReader> g_reader{nullptr};
}  // namespace

void setPuttyKeyReader(PuttyKeyReader reader) {
  g_reader.store(reader);
}

bool readPuttyKeyFile(std::string_view text, const std::string& passphrase, bool publicOnly,
                      _vnPublicKey& key, LogBase& log) {
  // Read once, so that the null test and the call use the same pointer even if another thread
  // registers a reader in between.
  PuttyKeyReader reader = g_reader.load();
  if (!reader) {
    log.logError("PuTTY key files wait for the SSH layer's key reader, which is not registered.");
    return false;
  }
  return reader(text, passphrase, publicOnly, key, log);
}

}  // namespace varnok
