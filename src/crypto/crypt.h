// _vnCrypt: the symmetric cipher object. A subclass supplies the block
// function (or the key stream) of one algorithm; this class runs the modes
// (CBC, ECB, CFB, CTR, OFB, GCM, ChaCha20-Poly1305) and the padding, in four
// forms: one-shot (encryptAll, decryptAll), chunked (encryptChunk,
// decryptChunk), block-aligned runs that continue a context (encryptSegment,
// decryptSegment, for the TLS and SSH record layers, with the GCM and AEAD
// set-up and finalise steps around them), and the WinZip counter mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt_context.h"
#include "crypto/sym_settings.h"

namespace varnok {

class AesKey;
class StringBuffer;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

class _vnCrypt {
 public:
  virtual ~_vnCrypt();
  _vnCrypt(const _vnCrypt&) = delete;
  _vnCrypt& operator=(const _vnCrypt&) = delete;

  // A new cipher object: 2 AES, 3 the earlier Blowfish variant, 4 Twofish,
  // 5 none, 6 Blowfish, 7 and 777 DES or triple DES (by key length), 8 RC2,
  // 9 ARC4, 12 and 444 ChaCha20; null for any other id.
  static std::unique_ptr<_vnCrypt> createCrypt(int cipherId);

  int cipherId() const { return m_cipherId; }
  // 16, 8, or 1 for the stream ciphers.
  virtual int blockSize() const = 0;
  virtual const char* cipherName() const = 0;

  // Prepares the key schedule (and, for the stream ciphers, the stream state
  // in the context) for one direction.
  bool initCrypt(bool encrypt, _vnSymSettings& settings, _vnCryptContext& ctx, LogBase& log);

  // One-shot, with a context of their own. The result is appended to out;
  // on failure nothing is left appended.
  bool encryptAll(_vnSymSettings& settings, const DataBuffer& in, DataBuffer& out, LogBase& log);
  bool decryptAll(_vnSymSettings& settings, const DataBuffer& in, DataBuffer& out, LogBase& log);
  bool encryptBytes(_vnSymSettings& settings, const unsigned char* in, uint32_t n, DataBuffer& out,
                    LogBase& log);
  bool decryptBytes(_vnSymSettings& settings, const unsigned char* in, uint32_t n, DataBuffer& out,
                    LogBase& log);

  // One piece of a chunked run with a context that initCrypt and loadIv
  // started. Whole blocks go out at once, an incomplete block waits in the
  // context; the piece flagged last adds or removes the padding and finishes
  // GCM (tag in the settings) or ChaCha20-Poly1305 (tag appended to the
  // ciphertext, and expected as the last 16 bytes of the decryption input).
  bool encryptChunk(_vnCryptContext& ctx, _vnSymSettings& settings, bool last, const DataBuffer& in,
                    DataBuffer& out, LogBase& log);
  bool decryptChunk(_vnCryptContext& ctx, _vnSymSettings& settings, bool last, const DataBuffer& in,
                    DataBuffer& out, LogBase& log);

  // A run of bytes continuing the context, no padding: a whole number of
  // blocks in CBC and ECB, any length otherwise. The same length is appended.
  bool encryptSegment(_vnCryptContext& ctx, _vnSymSettings& settings, const unsigned char* in,
                      uint32_t n, DataBuffer& out, LogBase& log);
  bool decryptSegment(_vnCryptContext& ctx, _vnSymSettings& settings, const unsigned char* in,
                      uint32_t n, DataBuffer& out, LogBase& log);

  // GCM around segments: set-up takes the settings' IV (its given length)
  // and additional data; finalising encryption writes the 16-byte tag into
  // the settings' tag buffer, finalising decryption compares with it.
  bool gcm_encrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool gcm_encrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool gcm_decrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool gcm_decrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  // ChaCha20-Poly1305 (RFC 8439) around segments, the same way.
  bool aead_encrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool aead_encrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool aead_decrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool aead_decrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);

  // The whole of a data source (size bytes, or to its end when size < 0)
  // read in pieces of 64000 bytes: one-shot when the first piece is all of
  // it, else chunked; each result goes to the output at once.
  bool encryptSourceToOutput(_vnSymSettings& settings, _vnDataSource& source, int64_t size,
                             _vnOutput& out, _vnIoParams& io, LogBase& log);
  bool decryptSourceToOutput(_vnSymSettings& settings, _vnDataSource& source, int64_t size,
                             _vnOutput& out, _vnIoParams& io, LogBase& log);

  // WinZip AES counter mode: XORs the bytes with the key stream; when pos
  // reaches 16 the counter is increased by one as a little-endian number over
  // its first counterWidth bytes and encrypted into keystream, and pos
  // restarts at 0. Needs a started 16-byte block cipher.
  void winZipCtrCrypt(unsigned char* bytes, uint32_t count, unsigned char counter[16],
                      int counterWidth, unsigned char keystream[16], uint32_t& pos);

  // Block function on whole blocks (ECB), after initCrypt.
  virtual void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const = 0;
  virtual void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const = 0;
  bool encryptBlock(const uint8_t* in, uint8_t* out) const;

 protected:
  explicit _vnCrypt(int cipherId) : m_cipherId(cipherId) {}

  virtual bool setupKey(bool encrypt, _vnSymSettings& settings, _vnCryptContext& ctx,
                        LogBase& log) = 0;
  virtual bool isStream() const { return false; }
  virtual void streamCrypt(_vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n) const;
  // The mode the object runs in (the earlier Blowfish always uses ECB).
  virtual int effectiveMode(const _vnSymSettings& settings) const { return settings.m_cipherMode; }
  // Block size used for padding (8 for 8-byte ciphers, else 16).
  virtual int paddingBlockSize() const { return blockSize() == 8 ? 8 : 16; }
  // Accelerated AES paths.
  virtual const AesKey* aesKey() const { return nullptr; }
  // The GHASH key of the AES key, kept with it (null: GCM makes its own).
  virtual const Ghash* gcmHashKey() const { return nullptr; }
  virtual bool isChaCha() const { return false; }

  bool m_started = false;

 private:
  enum class Dir { kEncrypt, kDecrypt };
  bool runAll(Dir dir, _vnSymSettings& settings, const unsigned char* in, uint32_t n,
              DataBuffer& out, LogBase& log);
  bool runChunk(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, bool last,
                const DataBuffer& in, DataBuffer& out, LogBase& log);
  bool runSource(Dir dir, _vnSymSettings& settings, _vnDataSource& source, int64_t size,
                 _vnOutput& out, _vnIoParams& io, LogBase& log);
  bool runSegment(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, const unsigned char* in,
                  uint32_t n, DataBuffer& out, LogBase& log);
  // The mode over n bytes, out of place or in place; CBC and ECB take whole
  // blocks only.
  bool process(Dir dir, int mode, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n,
               LogBase& log);
  void cbc(Dir dir, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) const;
  void ctr(_vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n) const;
  void cfbOfb(Dir dir, bool ofb, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out,
              size_t n) const;
  bool gcmSetup(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool gcmFinish(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool aeadSetup(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log);
  bool aeadFinish(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings,
                  const unsigned char* expected, uint32_t expectedLen, unsigned char* tagOut,
                  LogBase& log);
  void aeadCrypt(Dir dir, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n);
  bool padBlocks(Dir dir, int mode, const _vnSymSettings& settings) const;

  int m_cipherId;
};

// Cipher ids and names.
int cipherIdFromName(const char* name, bool& found);
bool cipherIdToName(int cipherId, StringBuffer& out);
bool cipherNameFromId(int cipherId, StringBuffer& out);
const char* cipherIdName(int cipherId);  // null for ids without a name

// Constant-time comparison of n bytes.
bool constantTimeEquals(const void* a, const void* b, size_t n);

}  // namespace varnok
