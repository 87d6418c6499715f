// The PuTTY key file reader of the generic key loaders. The reader lives with
// the SSH key type, above this layer; the SSH layer registers it at module
// start (wireSeams) and the sniffers of _vnPublicKey call it through here.
#pragma once

#include <string>
#include <string_view>

namespace varnok {

class LogBase;
class _vnPublicKey;

// Loads a PuTTY key file into the key: with `publicOnly` only its public part
// (no passphrase needed), else the private key with the passphrase.
using PuttyKeyReader = bool (*)(std::string_view text, const std::string& passphrase,
                                bool publicOnly, _vnPublicKey& key, LogBase& log);
void setPuttyKeyReader(PuttyKeyReader reader);

// The registered reader's result; false with a logged reason when none is set.
bool readPuttyKeyFile(std::string_view text, const std::string& passphrase, bool publicOnly,
                      _vnPublicKey& key, LogBase& log);

}  // namespace varnok
