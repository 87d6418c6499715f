// Decrypts arbitrary bytes behind a "Salted__" header as OpenSSL's enc
// command writes them, under a cipher, mode, padding and digest picked by
// the first bytes; then checks that what the object encrypts under the key
// and IV it derived decrypts back.
#include <cstddef>
#include <cstdint>

#include "core/log_base.h"
#include "core/xstring.h"
#include "crypt2/cls_crypt2.h"
#include "fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kAlgs[] = {"aes", "3des",    "blowfish2", "chacha20",
                                      "rc4", "twofish", "rc2",       "none"};
  static const char* const kModes[] = {"cbc", "ecb", "cfb", "ctr", "ofb", "gcm", "aead"};
  static const char* const kHashes[] = {"sha1", "md5", "sha256", "sha512", "haval", "sha3"};
  fuzz::Input in(data, size);
  const uint8_t a = in.take(), m = in.take(), h = in.take(), p = in.take();
  ClsCrypt2* c = ClsCrypt2::createNewCls();
  XString s;
  s.setFromUtf8(kAlgs[a % 8]);
  c->put_CryptAlgorithm(s);
  s.setFromUtf8(kModes[m % 7]);
  c->put_CipherMode(s);
  s.setFromUtf8(kHashes[h % 6]);
  c->put_HashAlgorithm(s);
  c->put_PaddingScheme(p % 6);
  c->put_KeyLength((a >> 4) % 2 ? 128 : 256);
  s.setFromUtf8("password");
  c->SetSecretKeyViaPassword(s);
  c->put_FirstChunk((p & 0x80) == 0);
  c->put_LastChunk((p & 0x40) == 0);

  LogNull log;
  DataBuffer cipher;
  cipher.append("Salted__", 8);
  cipher.append(in.data(), in.size());
  DataBuffer plain;
  c->decryptBytesNew(cipher, plain, log);

  // Key and IV stay set: a fresh one-shot round trip under them must hold.
  c->put_FirstChunk(true);
  c->put_LastChunk(true);
  DataBuffer sample, enc, back;
  sample.append(in.data(), in.size() < 100 ? in.size() : 100);
  if (c->encryptBytesNew(sample, enc, log)) {
    if (!c->decryptBytesNew(enc, back, log)) fuzz::fail("own ciphertext does not decrypt");
    const int pad = c->get_PaddingScheme();
    const bool exact = pad == 0 || pad == 1 || back.getSize() == sample.getSize();
    if (exact && !back.equals(sample) && !(back.getSize() > sample.getSize()))
      fuzz::fail("round trip changed the bytes");
  }
  c->decRefCount();
  return 0;
}
