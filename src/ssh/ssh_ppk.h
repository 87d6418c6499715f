// PuTTY key files, format version 2: reading (plain and aes256-cbc) with
// the MAC check, and writing. Version 3 files (Argon2 key derivation) are
// refused with a logged reason.
#pragma once

#include <string>
#include <string_view>

namespace varnok {

class LogBase;
class _vnPublicKey;

bool ppkLoad(std::string_view text, const std::string& passphrase, _vnPublicKey& key, std::string& comment,
             LogBase& log);
// The public part alone: no passphrase, no MAC check (the MAC covers the
// private part, which is not read).
bool ppkLoadPublic(std::string_view text, _vnPublicKey& key, LogBase& log);
// Hands the readers to the generic key loaders (called from wireSeams).
void registerPuttyKeyReader();
bool ppkWrite(const _vnPublicKey& key, const std::string& comment, const std::string& passphrase, bool encrypt,
              std::string& out, LogBase& log);

}  // namespace varnok
