// openssh-key-v1 private keys, SSH public-key blobs and private sections,
// OpenSSH lines and RFC 4716 texts over arbitrary input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "key_fuzz_util.h"

using namespace varnok;

namespace {

// Inputs asking for many bcrypt rounds only cost time: those are skipped.
bool fewRounds(const DataBuffer& d) {
  LogNull log;
  uint32_t pos = 15;
  StringBuffer cipher, kdf;
  DataBuffer options, salt;
  uint32_t rounds = 0, kp = 0;
  if (!sshReadString(d, pos, cipher, log) || !sshReadString(d, pos, kdf, log) ||
      !sshReadBinaryString(d, pos, options, log))
    return true;
  if (!kdf.equals("bcrypt")) return true;
  return sshReadBinaryString(options, kp, salt, log) && sshReadUint32(options, kp, rounds) &&
         rounds <= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  DataBuffer bytes;
  bytes.append(data, static_cast<uint32_t>(size));
  XString pw("pw");
  _vnPublicKey key;
  if (fewRounds(bytes) && key.loadOpenSshKeyV1(bytes, pw, log)) {
    fuzz::writeEveryForm(key);
    DataBuffer out;
    StringBuffer cipher;
    cipher.setString("none");
    key.toOpenSshKeyV1(out, cipher, pw, log);
  }
  DataBuffer none;
  _vnPublicKey blobKey, sectionKey;
  if (puttyKeyBlobsToKey(bytes, none, false, blobKey, log)) fuzz::writeEveryForm(blobKey);
  if (openSShPrivKeyBlobToKey(bytes, sectionKey, log)) fuzz::writeEveryForm(sectionKey);
  // The text readers, only with a key marker (short text without one is a file name).
  std::string text(reinterpret_cast<const char*>(data), size);
  XString t(("ssh-ed25519 " + text).c_str()),
      r(("---- BEGIN SSH2 PUBLIC KEY ----\n" + text).c_str()), comment;
  _vnPublicKey line, rfc;
  if (line.loadOpenSshPublicKey(t, comment, log)) fuzz::writeEveryForm(line);
  if (rfc.loadRfc4716PublicKey(r, comment, log)) fuzz::writeEveryForm(rfc);
  return 0;
}
