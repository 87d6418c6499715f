// ChaCha20-Poly1305 of RFC 8439 on top of the ChaCha20 state of the context:
// the Poly1305 key is the first half of key-stream block 0, the text is
// encrypted from block 1 on, and the tag covers the additional data and the
// ciphertext, each padded to 16 bytes, then both lengths.
#include "crypto/crypt_aead.h"

#include <cstring>

#include "crypto/crypt.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

const uint8_t kZeros[16] = {};

void padTo16(_vnPoly1305& poly, uint64_t len) {
  if (len % 16 != 0) poly.update(kZeros, 16 - len % 16);
}

void putLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

bool _vnCrypt::aeadSetup(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  ctx.m_aead.reset();
  const char* fail =
      dir == Dir::kEncrypt ? "aead_encrypt_setup failed." : "aead_decrypt_setup failed.";
  if (!isChaCha() || !m_started || !ctx.m_chacha.isKeyed()) {
    log.logError(fail);
    return false;
  }
  if (settings.m_ivLen < 12 || settings.m_iv.getSize() < 12) {
    log.logError("ChaCha20 needs an 12-byte IV.");
    log.logError(fail);
    return false;
  }
  ctx.m_chacha.setNonce(settings.m_iv.getData(), 0);
  uint8_t block0[64];
  ctx.m_chacha.keystreamBlock(block0);  // the text starts at block 1
  auto state = std::make_unique<AeadState>();
  state->poly.init(block0);
  secureWipe(block0, sizeof block0);
  state->aadLen = settings.m_aad.getSize();
  if (state->aadLen > 0) state->poly.update(settings.m_aad.getData(), state->aadLen);
  padTo16(state->poly, state->aadLen);
  if (dir == Dir::kEncrypt) settings.m_authTag.clear();
  ctx.m_aead = std::move(state);
  return true;
}

void _vnCrypt::aeadCrypt(Dir dir, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n) {
  AeadState& s = *ctx.m_aead;
  s.textLen += n;
  ctx.m_chacha.cryptAndMac(in, out, n, s.poly, dir == Dir::kEncrypt);
}

bool _vnCrypt::aeadFinish(Dir dir, _vnCryptContext& ctx, _vnSymSettings&,
                          const unsigned char* expected, uint32_t expectedLen,
                          unsigned char* tagOut, LogBase& log) {
  if (!ctx.m_aead) {
    log.logError("ChaCha20-Poly1305 run was not set up.");
    return false;
  }
  AeadState& s = *ctx.m_aead;
  padTo16(s.poly, s.textLen);
  uint8_t lens[16];
  putLe64(lens, s.aadLen);
  putLe64(lens + 8, s.textLen);
  s.poly.update(lens, 16);
  uint8_t tag[16];
  s.poly.final(tag);
  ctx.m_aead.reset();
  if (dir == Dir::kEncrypt) {
    std::memcpy(tagOut, tag, 16);
    return true;
  }
  const bool match =
      expected != nullptr && expectedLen >= 16 && constantTimeEquals(tag, expected, 16);
  secureWipe(tag, sizeof tag);
  if (match) return true;
  log.logError(
      "AEAD chacha20_poly1305 decrypt authentication tag not equal to the expected value.");
  return false;
}

}  // namespace varnok
