// Opens arbitrary bytes as a stream of SSH binary packets under each cipher
// and MAC: unencrypted, AES-CTR, AES-CBC and 3DES-CBC with HMAC (plain and
// encrypt-then-MAC), AES-GCM and chacha20-poly1305, with fixed keys; the
// first byte picks the setup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ssh/ssh_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kSetups[][2] = {
      {"", ""},
      {"aes128-ctr", "hmac-sha2-256"},
      {"aes256-ctr", "hmac-sha2-512-etm@openssh.com"},
      {"aes192-ctr", "hmac-sha1"},
      {"chacha20-poly1305@openssh.com", ""},
      {"aes128-gcm@openssh.com", ""},
      {"aes256-cbc", "hmac-sha2-256-etm@openssh.com"},
      {"3des-cbc", "hmac-sha1"},
  };
  const auto& setup = kSetups[data[0] % 8];
  ++data;
  --size;
  varnok::SshPacketCipher c;
  if (*setup[0]) {
    size_t keyLen = 0, ivLen = 0, macLen = 0;
    varnok::SshPacketCipher::cipherSizes(setup[0], keyLen, ivLen);
    varnok::SshPacketCipher::macKeyLen(setup[1], macLen);
    if (!c.setup(setup[0], setup[1], std::string(keyLen, 'k'), std::string(ivLen, 'i'), std::string(macLen, 'm')))
      __builtin_trap();
  }
  // Also seal the payload and open it again: it must come back whole.
  varnok::SshPacketCipher sealer, opener;
  if (*setup[0]) {
    size_t keyLen = 0, ivLen = 0, macLen = 0;
    varnok::SshPacketCipher::cipherSizes(setup[0], keyLen, ivLen);
    varnok::SshPacketCipher::macKeyLen(setup[1], macLen);
    sealer.setup(setup[0], setup[1], std::string(keyLen, 'k'), std::string(ivLen, 'i'), std::string(macLen, 'm'));
    opener.setup(setup[0], setup[1], std::string(keyLen, 'k'), std::string(ivLen, 'i'), std::string(macLen, 'm'));
  }
  const std::string payload(reinterpret_cast<const char*>(data), size > 4096 ? 4096 : size);
  std::string framed, back;
  sealer.seal(payload, framed);
  const char* err = nullptr;
  if (opener.open(reinterpret_cast<const uint8_t*>(framed.data()), framed.size(), back, err) !=
          long(framed.size()) ||
      back != payload)
    __builtin_trap();

  size_t pos = 0;
  std::string out;
  for (int i = 0; i < 64 && pos < size; ++i) {
    const long used = c.open(data + pos, size - pos, out, err);
    if (used <= 0) break;
    pos += size_t(used);
  }
  return 0;
}
