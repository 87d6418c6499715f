// The cipher objects behind _vnCrypt::createCrypt: one per algorithm, each a
// thin adapter from the settings to a block function or key stream.
#pragma once

#include <memory>

#include "crypto/aes.h"
#include "crypto/blowfish.h"
#include "crypto/crypt.h"
#include "crypto/des.h"
#include "crypto/rc2.h"
#include "crypto/twofish.h"

namespace varnok {

// The caller owns the result and must check for null, which an unknown id gives. The object still
// has no key.
std::unique_ptr<_vnCrypt> makeCipherObject(int cipherId);

// The one cipher here that overrides aesKey and gcmHashKey, which give the base class its
// accelerated AES and GCM paths. Repeated runs under one key are cheap, because setupKey skips the
// schedule when the key bytes match.
class _vnCryptAes2 : public _vnCrypt {
 public:
  _vnCryptAes2() : _vnCrypt(kCipherAes) {}
  int blockSize() const override { return 16; }
  const char* cipherName() const override { return "aes"; }
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override {
    m_aes.encryptEcb(in, out, blocks);
  }
  void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override {
    m_aes.decryptEcb(in, out, blocks);
  }

 protected:
  bool setupKey(bool encrypt, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) override;
  // Points into this object, so it is valid only while the object lives, and holds a usable key
  // only after setupKey has succeeded.
  const AesKey* aesKey() const override { return &m_aes; }
  const Ghash* gcmHashKey() const override { return &m_hashKey; }

 private:
  // Both are kept from run to run while the key stays the same (wiped by
  // their destructors).
  AesKey m_aes;
  // Must always belong to the key in m_aes; code that changes one has to change or clear the
  // other.
  Ghash m_hashKey;
};

class _vnCryptDes : public _vnCrypt {
 public:
  explicit _vnCryptDes(int id) : _vnCrypt(id) {}
  int blockSize() const override { return 8; }
  // Follows the last key set-up, so it reads "des" until a key of 112 bits or more has been set.
  const char* cipherName() const override { return m_triple ? "3des" : "des"; }
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;
  void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;

 protected:
  bool setupKey(bool encrypt, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) override;

 private:
  DesKey m_single;
  TripleDesKey m_ede;
  // Selects which of the two keys above the block functions use. setupKey fills only the selected
  // one, so the other may still hold an earlier key.
  bool m_triple = false;
};

// Takes two lengths from the settings: the key length decides how many key bytes are used, and the
// effective key length goes to the schedule separately.
class _vnCryptRc2 : public _vnCrypt {
 public:
  _vnCryptRc2() : _vnCrypt(kCipherRc2) {}
  int blockSize() const override { return 8; }
  const char* cipherName() const override { return "rc2"; }
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;
  void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;

 protected:
  bool setupKey(bool encrypt, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) override;

 private:
  Rc2Key m_rc2;
};

class _vnCryptBlowfish : public _vnCrypt {
 public:
  // The id is a parameter so that the earlier variant below can share the key set-up and block
  // functions under its own id.
  explicit _vnCryptBlowfish(int id = kCipherBlowfish2) : _vnCrypt(id) {}
  int blockSize() const override { return 8; }
  const char* cipherName() const override { return "blowfish"; }
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;
  void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;

 protected:
  bool setupKey(bool encrypt, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) override;

 private:
  BlowfishKey m_bf;
};

// The earlier Blowfish variant: always ECB, padded as for 16-byte blocks.
class _vnCryptBlowfishOld : public _vnCryptBlowfish {
 public:
  _vnCryptBlowfishOld() : _vnCryptBlowfish(kCipherBlowfishOld) {}
  const char* cipherName() const override { return "blowfish_old"; }

 protected:
  // The mode in the settings is ignored, so asking for CBC still runs ECB.
  int effectiveMode(const _vnSymSettings&) const override { return kModeEcb; }
  // The block function still works on 8 bytes, but padded text fills multiples of 16: 20 bytes
  // grow to 32, which is four cipher blocks, where the usual padding for 8-byte ciphers would stop
  // at 24.
  int paddingBlockSize() const override { return 16; }
};

// With 16-byte blocks the base class's padding size of 16 fits as it stands, so no override is
// needed.
class _vnCryptTwofish : public _vnCrypt {
 public:
  _vnCryptTwofish() : _vnCrypt(kCipherTwofish) {}
  int blockSize() const override { return 16; }
  const char* cipherName() const override { return "twofish"; }
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;
  void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;

 protected:
  bool setupKey(bool encrypt, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) override;

 private:
  TwofishKey m_tf;
};

// Stream ciphers (block size 1): the state lives in the context.
class _vnCryptStream : public _vnCrypt {
 public:
  // A size of 1 means any length is a whole number of blocks. The inherited paddingBlockSize still
  // answers 16 for these ciphers, as only a block size of 8 gives 8.
  int blockSize() const override { return 1; }
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;
  void decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const override;

 protected:
  explicit _vnCryptStream(int id) : _vnCrypt(id) {}
  bool isStream() const override { return true; }
};

class _vnCryptRc4 : public _vnCryptStream {
 public:
  _vnCryptRc4() : _vnCryptStream(kCipherRc4) {}
  const char* cipherName() const override { return "arc4"; }

 protected:
  bool setupKey(bool encrypt, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) override;
  // Can be const because the stream position moves in ctx, not in the object. Pieces of one run
  // must therefore use the same context, in order.
  void streamCrypt(_vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n) const override;
};

class _vnCryptChaCha : public _vnCryptStream {
 public:
  explicit _vnCryptChaCha(int id) : _vnCryptStream(id) {}
  const char* cipherName() const override { return "chacha20"; }

 protected:
  bool setupKey(bool encrypt, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) override;
  void streamCrypt(_vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n) const override;
  // aeadSetup refuses any cipher that answers false here, so this is what opens the
  // ChaCha20-Poly1305 path.
  bool isChaCha() const override { return true; }
};

// "none": the output is the input.
class _vnCryptNone : public _vnCryptStream {
 public:
  _vnCryptNone() : _vnCryptStream(kCipherNone) {}
  const char* cipherName() const override { return "none"; }

 protected:
  // Succeeds without looking at the key, IV or lengths, so empty settings are accepted.
  bool setupKey(bool, _vnSymSettings&, _vnCryptContext&, LogBase&) override { return true; }
};

}  // namespace varnok
