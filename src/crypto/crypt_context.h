// _vnCryptContext: the running state of one encryption or decryption run:
// an owned cipher object, the chaining value (CBC) or register (CFB, OFB) or
// counter (CTR), the unused key stream of a partial block, the saved bytes of
// an incomplete block, and the states of the stream and AEAD modes.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data_buffer.h"
#include "crypto/chacha20.h"
#include "crypto/gcm.h"
#include "crypto/rc4.h"

namespace varnok {

class _vnCrypt;
class _vnSymSettings;
struct AeadState;

class _vnCryptContext {
 public:
  _vnCryptContext();
  ~_vnCryptContext();
  _vnCryptContext(const _vnCryptContext&) = delete;
  _vnCryptContext& operator=(const _vnCryptContext&) = delete;

  // Completes the settings' IV with zero bytes to 16 (16-byte blocks) or 8
  // (8-byte blocks) and loads it as the chaining state.
  void loadIv(int blockSize, _vnSymSettings& settings);
  // Back to the state of a new run: chaining words zeroed, saved bytes and
  // key stream dropped, mode states ended. The cipher object stays.
  void resetRun();

  std::unique_ptr<_vnCrypt> m_crypt;  // owned; may be null
  uint8_t m_chain[16] = {};
  uint8_t m_keystream[16] = {};
  uint32_t m_ksPos = 16;  // next unused byte of m_keystream (the block size when none)
  DataBuffer m_saved;     // incomplete block of a chunked CBC or ECB run
  bool m_encrypting = true;

  // Stream ciphers.
  Rc4 m_rc4;
  ChaCha20 m_chacha;
  // GCM and ChaCha20-Poly1305 runs (null while none is active).
  std::unique_ptr<GcmCore> m_gcm;
  std::unique_ptr<AeadState> m_aead;
};

}  // namespace varnok
