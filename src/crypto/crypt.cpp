/*
 * Drives a cipher object through one-shot, chunked and segment runs. initCrypt() keys the object,
 * while the context carries the chaining block, keystream position, held-back bytes and GCM or
 * AEAD state from call to call. runAll(), runChunk() and runSegment() differ in how they buffer
 * and pad, but all pass raw bytes to process(), which picks the mode. runAll() does its own
 * keying, IV loading and finishing; the other two need a successful initCrypt() first. The
 * functions at the end map cipher ids to names and back.
 */
#include "crypto/crypt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/string_buffer.h"
#include "crypto/aes.h"
#include "crypto/crypt_aead.h"
#include "crypto/crypt_ciphers.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

// Keeps what a failed operation appended out of the output: the appended
// bytes are wiped and cut off unless commit() was called.
class AppendGuard {
 public:
  explicit AppendGuard(DataBuffer& out) : out_(out), start_(out.getSize()) {}
  ~AppendGuard() {
    if (ok_) return;
    const uint32_t size = out_.getSize();
    // The wipe has to come before setSize(), while the size still tells how far the appended bytes
    // reach. A borrowed buffer is not wiped, only cut back.
    if (size > start_ && !out_.isBorrowed()) secureWipe(out_.getData() + start_, size - start_);
    out_.setSize(start_);
  }
  // Returns true so that a caller can end with "ok && guard.commit()": a false operand skips the
  // commit and the output is taken back.
  bool commit() { return ok_ = true; }

 private:
  DataBuffer& out_;
  uint32_t start_;
  bool ok_ = false;
};

const char* modeName(int mode) {
  // Any mode other than ECB reads as CBC, so this suits only the two modes that work in whole
  // blocks.
  return mode == kModeEcb ? "ECB" : "CBC";
}

void logNotMultiple(LogBase& log, int mode, bool encrypting) {
  std::string msg = std::string(modeName(mode)) + (encrypting ? " encrypt" : " decrypt") +
                    " input not a multiple of the cipher block size.";
  log.logError(msg.c_str());
}

// Room for n more bytes at the end of out; null (logged) when it cannot grow.
uint8_t* reserve(DataBuffer& out, uint64_t n, LogBase& log) {
  // The request is 64 bits wide, so a caller can pass a sum such as text plus padding without
  // wrapping. The limit keeps the new size within 32 bits and makes the cast below lossless.
  if (n > 0xFFFFFFF0ull - out.getSize()) {
    log.logError("Output would exceed 4 GB.");
    return nullptr;
  }
  uint8_t* p = out.getAppendPtr(static_cast<uint32_t>(n));
  if (p == nullptr) log.logError("Failed to allocate memory for the output.");
  return p;
}

// Adds one to a big-endian counter: the carry moves left only while a byte wraps to zero, so 00 FF
// becomes 01 00. A counter of all FF bytes wraps to zero.
void incrementBe(uint8_t* c, int width) {
  for (int i = width - 1; i >= 0; --i) {
    if (++c[i] != 0) break;
  }
}

// Plain function with a context pointer, the form startGeneric() takes, so that GCM can call back
// into ciphers that have no AES key object.
void gcmBlockFn(const void* ctx, const uint8_t* in, uint8_t* out, size_t blocks) {
  static_cast<const _vnCrypt*>(ctx)->encryptBlocks(in, out, blocks);
}

}  // namespace

bool constantTimeEquals(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const volatile uint8_t*>(a);
  const auto* y = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  // Differences are gathered without leaving the loop early, so the running time does not show
  // where the first mismatch is; the volatile reads keep the compiler from adding a shortcut. With
  // n == 0 the result is true, so callers must check the length themselves.
  for (size_t i = 0; i < n; ++i) diff |= x[i] ^ y[i];
  return diff == 0;
}

_vnCrypt::~_vnCrypt() = default;

std::unique_ptr<_vnCrypt> _vnCrypt::createCrypt(int cipherId) {
  return makeCipherObject(cipherId);
}

bool _vnCrypt::encryptBlock(const uint8_t* in, uint8_t* out) const {
  // Without a successful initCrypt() there is no key schedule to use, so the block is refused and
  // out is left as it was.
  if (!m_started) return false;
  encryptBlocks(in, out, 1);
  return true;
}

void _vnCrypt::streamCrypt(_vnCryptContext&, const uint8_t* in, uint8_t* out, size_t n) const {
  // The base version passes the data through unchanged; memmove allows the two ranges to overlap.
  if (in != out) std::memmove(out, in, n);
}

bool _vnCrypt::initCrypt(bool encrypt, _vnSymSettings& settings, _vnCryptContext& ctx,
                         LogBase& log) {
  ctx.m_encrypting = encrypt;
  // 16 is at least as large as the block sizes handled here, so it marks the keystream block as
  // used up and the first byte of a CTR, CFB or OFB run makes a new one.
  ctx.m_ksPos = 16;
  if (!setupKey(encrypt, settings, ctx, log)) {
    log.logError("initCrypt failed.");
    // A failed re-key also ends the earlier keyed state, so chunk, segment and GCM calls are
    // refused until a later initCrypt() succeeds.
    m_started = false;
    return false;
  }
  m_started = true;
  return true;
}

bool _vnCrypt::padBlocks(Dir, int mode, const _vnSymSettings&) const {
  return !isStream() && (mode == kModeCbc || mode == kModeEcb);
}

// ---- Modes over raw bytes ----

void _vnCrypt::cbc(Dir dir, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out,
                   size_t blocks) const {
  // AES has its own CBC routines, which take the same chaining block; the loop below serves the
  // other block ciphers.
  if (const AesKey* aes = aesKey()) {
    if (dir == Dir::kEncrypt) return aes->encryptCbc(ctx.m_chain, in, out, blocks);
    return aes->decryptCbc(ctx.m_chain, in, out, blocks);
  }
  const int bs = blockSize();
  uint8_t* chain = ctx.m_chain;
  for (size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
    if (dir == Dir::kEncrypt) {
      // The chaining block doubles as the work area: XORed with the plaintext and encrypted in
      // place, it is both the ciphertext to write and the chain value for the next block.
      for (int i = 0; i < bs; ++i) chain[i] ^= in[i];
      encryptBlocks(chain, chain, 1);
      std::memcpy(out, chain, bs);
    } else {
      uint8_t c[16], p[16];
      // The ciphertext is copied first because it becomes the next chain value, and with in == out
      // the write below would destroy it.
      std::memcpy(c, in, bs);
      decryptBlocks(c, p, 1);
      for (int i = 0; i < bs; ++i) out[i] = p[i] ^ chain[i];
      std::memcpy(chain, c, bs);
    }
  }
}

void _vnCrypt::ctr(_vnCryptContext& ctx, const uint8_t* in, uint8_t* out, size_t n) const {
  const uint32_t bs = static_cast<uint32_t>(blockSize());
  // Uses up what an earlier call left of its last keystream block, so that a run split at any byte
  // gives the same output as one unbroken call.
  while (n > 0 && ctx.m_ksPos < bs) {
    *out++ = *in++ ^ ctx.m_keystream[ctx.m_ksPos++];
    --n;
  }
  size_t whole = n / bs;
  // The AES routine takes all whole blocks and continues from the counter in m_chain. Setting
  // whole to 0 then skips the generic loop, leaving only the tail of fewer than 16 bytes.
  if (const AesKey* aes = aesKey(); aes != nullptr && whole > 0) {
    aes->ctr128(ctx.m_chain, in, out, whole);
    in += 16 * whole;
    out += 16 * whole;
    n -= 16 * whole;
    whole = 0;
  }
  uint8_t ks[128];
  while (whole > 0) {
    // ks holds 128 bytes, so a batch is at most 8 blocks of 16 bytes or 16 blocks of 8 bytes.
    const size_t count = whole < 128 / bs ? whole : 128 / bs;
    for (size_t b = 0; b < count; ++b) {
      // The counter is copied before it is incremented, so m_chain is left holding the next unused
      // value.
      std::memcpy(ks + bs * b, ctx.m_chain, bs);
      incrementBe(ctx.m_chain, static_cast<int>(bs));
    }
    encryptBlocks(ks, ks, count);
    for (size_t i = 0; i < bs * count; ++i) out[i] = in[i] ^ ks[i];
    in += bs * count;
    out += bs * count;
    n -= bs * count;
    whole -= count;
  }
  // The tail gets a full keystream block kept in the context. With n = 5, m_ksPos becomes 5 and
  // the next call starts with keystream byte 5. The counter has already moved on, so that block is
  // not made twice.
  if (n > 0) {
    encryptBlocks(ctx.m_chain, ctx.m_keystream, 1);
    incrementBe(ctx.m_chain, static_cast<int>(bs));
    for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ ctx.m_keystream[i];
    ctx.m_ksPos = static_cast<uint32_t>(n);
  }
  secureWipe(ks, sizeof ks);
}

// CFB with full-block feedback and OFB, byte by byte so that a run may stop
// anywhere; the register is ctx.m_chain.
void _vnCrypt::cfbOfb(Dir dir, bool ofb, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out,
                      size_t n) const {
  const uint32_t bs = static_cast<uint32_t>(blockSize());
  uint8_t* reg = ctx.m_chain;
  uint8_t* ks = ctx.m_keystream;
  for (size_t i = 0; i < n; ++i) {
    // The keystream block is made only when a byte needs it, so a run that ends on a block
    // boundary leaves the register ready for the next call.
    if (ctx.m_ksPos >= bs) {
      encryptBlocks(reg, ks, 1);
      // In OFB the register is fed from the keystream alone, so encryption and decryption are the
      // same operation.
      if (ofb) std::memcpy(reg, ks, bs);
      ctx.m_ksPos = 0;
    }
    const uint8_t x = in[i];
    const uint8_t y = static_cast<uint8_t>(x ^ ks[ctx.m_ksPos]);
    out[i] = y;
    // In CFB each ciphertext byte replaces the register byte just used: the output when
    // encrypting, the input when decrypting. After a full block the register holds exactly the
    // last ciphertext block. Reading x before writing out[i] keeps this correct when both buffers
    // are the same.
    if (!ofb) reg[ctx.m_ksPos] = dir == Dir::kEncrypt ? y : x;
    ++ctx.m_ksPos;
  }
}

bool _vnCrypt::process(Dir dir, int mode, _vnCryptContext& ctx, const uint8_t* in, uint8_t* out,
                       size_t n, LogBase& log) {
  // An empty piece succeeds before any mode or set-up check, and the pointers are not touched, so
  // callers may pass null for them when n is 0.
  if (n == 0) return true;
  // GCM and AEAD are tested ahead of isStream(): a stream cipher in AEAD mode would otherwise go
  // to streamCrypt() and bypass the authentication state.
  if (mode == kModeGcm) {
    if (!ctx.m_gcm) {
      log.logError("GCM run was not set up.");
      return false;
    }
    if (dir == Dir::kEncrypt) {
      ctx.m_gcm->encrypt(in, out, n);
    } else {
      ctx.m_gcm->decrypt(in, out, n);
    }
    return true;
  }
  if (mode == kModeAead) {
    if (!ctx.m_aead) {
      log.logError("ChaCha20-Poly1305 run was not set up.");
      return false;
    }
    aeadCrypt(dir, ctx, in, out, n);
    return true;
  }
  if (isStream()) {
    streamCrypt(ctx, in, out, n);
    return true;
  }
  const size_t bs = static_cast<size_t>(blockSize());
  switch (mode) {
    case kModeEcb:
    case kModeCbc:
      // ECB and CBC keep no partial block here. Callers that accept arbitrary lengths do the
      // holding back and padding before they get this far.
      if (n % bs != 0) {
        logNotMultiple(log, mode, dir == Dir::kEncrypt);
        return false;
      }
      if (mode == kModeCbc) {
        cbc(dir, ctx, in, out, n / bs);
      } else if (dir == Dir::kEncrypt) {
        encryptBlocks(in, out, n / bs);
      } else {
        decryptBlocks(in, out, n / bs);
      }
      return true;
    case kModeCtr:
      ctr(ctx, in, out, n);
      return true;
    case kModeCfb:
    case kModeOfb:
      cfbOfb(dir, mode == kModeOfb, ctx, in, out, n);
      return true;
    default:
      log.logError("Unsupported cipher mode.");
      log.logDataInt("cipherMode", mode);
      return false;
  }
}

// ---- GCM ----

bool _vnCrypt::gcmSetup(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  // Any earlier run is dropped first, so a failed set-up leaves no old state for process() to
  // continue with.
  ctx.m_gcm.reset();
  if (isStream() || blockSize() != 16) {
    log.logError("Incompatible encryption algorithm");
    return false;
  }
  if (!m_started) {
    log.logError("Cipher is not initialised.");
    return false;
  }
  uint32_t ivLen = settings.m_ivLen;
  // The stated IV length is cut to the bytes really stored, so startAes() and startGeneric() are
  // not told to read beyond the buffer.
  if (ivLen > settings.m_iv.getSize()) ivLen = settings.m_iv.getSize();
  if (ivLen == 0) {
    log.logError("GCM needs an IV.");
    return false;
  }
  auto gcm = std::make_unique<GcmCore>();
  const uint8_t* iv = settings.m_iv.getData();
  bool ok;
  // Three ways to start: a callback for ciphers without an AES key object, AES with a hash key the
  // cipher already holds, and AES alone. process() names no cipher to the GCM object, so this
  // object should stay alive and keyed until gcmFinish().
  if (aesKey() == nullptr) {
    ok = gcm->startGeneric(&gcmBlockFn, this, iv, ivLen);
  } else if (const Ghash* hashKey = gcmHashKey()) {
    ok = gcm->startAes(*aesKey(), *hashKey, iv, ivLen);
  } else {
    ok = gcm->startAes(*aesKey(), iv, ivLen);
  }
  if (!ok) {
    log.logError("GCM set-up failed.");
    return false;
  }
  // The additional data goes in during set-up, ahead of the text, as GCM requires. Encryption also
  // clears the old tag, so settings never shows a stale one while a run is open.
  gcm->aad(settings.m_aad.getData(), settings.m_aad.getSize());
  if (dir == Dir::kEncrypt) settings.m_authTag.clear();
  ctx.m_gcm = std::move(gcm);
  return true;
}

bool _vnCrypt::gcmFinish(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  if (!ctx.m_gcm) {
    log.logError("GCM run was not set up.");
    return false;
  }
  uint8_t tag[16];
  ctx.m_gcm->finish(tag);
  // The run ends here whatever the comparison says; finishing twice without a new set-up fails
  // with the log entry above.
  ctx.m_gcm.reset();
  if (dir == Dir::kEncrypt) {
    settings.m_authTag.clear();
    return settings.m_authTag.append(tag, 16);
  }
  uint32_t n = settings.m_authTag.getSize();
  // Only 16 tag bytes are computed, so no more than that can be compared.
  if (n > 16) n = 16;
  // An expected tag of fewer than 12 bytes never matches.
  const bool match = n >= 12 && constantTimeEquals(tag, settings.m_authTag.getData(), n);
  secureWipe(tag, sizeof tag);
  if (match) return true;
  log.logError("GCM decrypt authentication tag not equal to the expected value.");
  log.logDataHexDb("expectedTag", settings.m_authTag);
  return false;
}

bool _vnCrypt::gcm_encrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  return gcmSetup(Dir::kEncrypt, ctx, settings, log);
}

bool _vnCrypt::gcm_encrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  return gcmFinish(Dir::kEncrypt, ctx, settings, log);
}

bool _vnCrypt::gcm_decrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  return gcmSetup(Dir::kDecrypt, ctx, settings, log);
}

bool _vnCrypt::gcm_decrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  return gcmFinish(Dir::kDecrypt, ctx, settings, log);
}

// ---- ChaCha20-Poly1305 ----

bool _vnCrypt::aead_encrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  return aeadSetup(Dir::kEncrypt, ctx, settings, log);
}

bool _vnCrypt::aead_decrypt_setup(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  return aeadSetup(Dir::kDecrypt, ctx, settings, log);
}

bool _vnCrypt::aead_encrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  uint8_t tag[16];
  if (!aeadFinish(Dir::kEncrypt, ctx, settings, nullptr, 0, tag, log)) return false;
  // Here the tag goes into settings rather than behind the ciphertext; runChunk() instead appends
  // it to the output.
  settings.m_authTag.clear();
  return settings.m_authTag.append(tag, 16);
}

bool _vnCrypt::aead_decrypt_finalize(_vnCryptContext& ctx, _vnSymSettings& settings, LogBase& log) {
  return aeadFinish(Dir::kDecrypt, ctx, settings, settings.m_authTag.getData(),
                    settings.m_authTag.getSize(), nullptr, log);
}

// ---- One-shot ----

bool _vnCrypt::runAll(Dir dir, _vnSymSettings& settings, const unsigned char* in, uint32_t n,
                      DataBuffer& out, LogBase& log) {
  if (in == nullptr && n > 0) return false;
  AppendGuard guard(out);
  _vnCryptContext ctx;
  if (!initCrypt(dir == Dir::kEncrypt, settings, ctx, log)) return false;
  // initCrypt() sets up the key only; the chaining block gets its IV here, before the first call
  // to process().
  ctx.loadIv(blockSize(), settings);
  const int mode = effectiveMode(settings);

  if (mode == kModeGcm || mode == kModeAead) {
    const bool gcm = mode == kModeGcm;
    if (!(gcm ? gcmSetup(dir, ctx, settings, log) : aeadSetup(dir, ctx, settings, log))) {
      return false;
    }
    uint8_t* p = reserve(out, n, log);
    if (p == nullptr || !process(dir, mode, ctx, in, p, n, log)) return false;
    // The text is counted into out before the tag is checked. If the check fails, the guard sees
    // these bytes as appended, wipes them and cuts them off, so unauthenticated text does not
    // reach the caller.
    out.addToSize(n);
    bool ok;
    if (gcm) {
      ok = gcmFinish(dir, ctx, settings, log);
    } else if (dir == Dir::kEncrypt) {
      ok = aead_encrypt_finalize(ctx, settings, log);
    } else {
      ok = aead_decrypt_finalize(ctx, settings, log);
    }
    return ok && guard.commit();
  }
  // Empty ciphertext decrypts to nothing, without a look for padding. Only strict padding refuses
  // it, and only for the two schemes whose padding is taken off.
  if (n == 0 && dir == Dir::kDecrypt) {
    // Strict padding: block-mode ciphertext always holds at least the padding.
    const bool removes = settings.m_paddingScheme == 0 || settings.m_paddingScheme == 1;
    if (settings.m_strictPadding && removes && padBlocks(dir, mode, settings)) {
      log.logError("Decrypted data does not end with valid padding.");
      return false;
    }
    return guard.commit();
  }

  if (!padBlocks(dir, mode, settings)) {
    uint8_t* p = reserve(out, n, log);
    // With n == 0 a null pointer is no failure, since process() does not touch it.
    if (p == nullptr && n > 0) return false;
    if (!process(dir, mode, ctx, in, p, n, log)) return false;
    out.addToSize(n);
    return guard.commit();
  }

  const uint32_t bs = static_cast<uint32_t>(blockSize());
  if (dir == Dir::kEncrypt) {
    // Whole padding units straight from the input, then the tail with its
    // padding (the earlier Blowfish pads as for 16-byte blocks).
    const uint32_t unit = static_cast<uint32_t>(std::max(blockSize(), paddingBlockSize()));
    // With 16-byte units and n = 37, whole is 32 and the last 5 bytes go to the padding buffer.
    // With n = 32 the tail is empty and the padding scheme decides whether another block follows.
    const uint32_t whole = n - n % unit;
    DataBuffer last;
    last.setSecure(true);
    if (!last.append(in + whole, n - whole)) return false;
    last.appendPadding(settings.m_paddingScheme, paddingBlockSize());
    // Checked before anything is encrypted, because a scheme may leave the tail short of a block.
    if (last.getSize() % bs != 0) {
      logNotMultiple(log, mode, true);
      return false;
    }
    const uint64_t total = uint64_t(whole) + last.getSize();
    uint8_t* p = reserve(out, total, log);
    if (p == nullptr && total > 0) return false;
    if (!process(dir, mode, ctx, in, p, whole, log)) return false;
    // The second call continues from the chain value the first one left in ctx, so both parts form
    // a single CBC run.
    if (!process(dir, mode, ctx, last.getData(), p + whole, last.getSize(), log)) return false;
    out.addToSize(static_cast<uint32_t>(total));
    return guard.commit();
  }

  if (n % bs != 0) {
    logNotMultiple(log, mode, false);
    log.logError("decryptSegment failed.");
    return false;
  }
  // Decrypting into a separate buffer lets removePadding() see only this message and not bytes
  // that out already held.
  DataBuffer plain;
  plain.setSecure(true);
  uint8_t* p = reserve(plain, n, log);
  if (p == nullptr || !process(dir, mode, ctx, in, p, n, log)) {
    log.logError("decryptSegment failed.");
    return false;
  }
  plain.addToSize(n);
  if (!plain.removePadding(settings.m_paddingScheme, paddingBlockSize(),
                           settings.m_strictPadding)) {
    log.logError("Decrypted data does not end with valid padding.");
    return false;
  }
  // An empty out can take the plaintext buffer over; otherwise the text is appended behind what is
  // there. The secure flag is set because out now holds decrypted data.
  if (out.getSize() == 0) {
    out.takeData(plain);
    out.setSecure(true);
  } else if (!out.appendDb(plain)) {
    return false;
  }
  return guard.commit();
}

bool _vnCrypt::encryptAll(_vnSymSettings& settings, const DataBuffer& in, DataBuffer& out,
                          LogBase& log) {
  return runAll(Dir::kEncrypt, settings, in.getData(), in.getSize(), out, log);
}

bool _vnCrypt::decryptAll(_vnSymSettings& settings, const DataBuffer& in, DataBuffer& out,
                          LogBase& log) {
  return runAll(Dir::kDecrypt, settings, in.getData(), in.getSize(), out, log);
}

bool _vnCrypt::encryptBytes(_vnSymSettings& settings, const unsigned char* in, uint32_t n,
                            DataBuffer& out, LogBase& log) {
  return runAll(Dir::kEncrypt, settings, in, n, out, log);
}

bool _vnCrypt::decryptBytes(_vnSymSettings& settings, const unsigned char* in, uint32_t n,
                            DataBuffer& out, LogBase& log) {
  return runAll(Dir::kDecrypt, settings, in, n, out, log);
}

// ---- Chunked ----

bool _vnCrypt::runChunk(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings, bool last,
                        const DataBuffer& in, DataBuffer& out, LogBase& log) {
  if (!m_started) {
    log.logError("Cipher is not initialised.");
    return false;
  }
  AppendGuard guard(out);
  const int mode = effectiveMode(settings);
  const uint8_t* p = in.getData();
  uint32_t n = in.getSize();
  DataBuffer& saved = ctx.m_saved;
  saved.setSecure(true);

  // GCM needs no holding back. The first piece starts the run and the last one finishes it, with
  // the tag in settings. The guard covers this call alone: if the final tag check fails, only the
  // last piece is taken back, and output of earlier calls stays.
  if (mode == kModeGcm) {
    if (!ctx.m_gcm && !gcmSetup(dir, ctx, settings, log)) return false;
    uint8_t* o = reserve(out, n, log);
    if ((o == nullptr && n > 0) || !process(dir, mode, ctx, p, o, n, log)) return false;
    out.addToSize(n);
    if (last && !gcmFinish(dir, ctx, settings, log)) return false;
    return guard.commit();
  }

  if (mode == kModeAead) {
    if (!ctx.m_aead && !aeadSetup(dir, ctx, settings, log)) return false;
    if (dir == Dir::kEncrypt) {
      // Reserving 16 bytes beyond the text makes room for the tag and keeps the request above
      // zero, so a null pointer here always means failure.
      uint8_t* o = reserve(out, uint64_t(n) + 16, log);
      if (o == nullptr || !process(dir, mode, ctx, p, o, n, log)) return false;
      out.addToSize(n);
      if (!last) return guard.commit();
      uint8_t tag[16];
      if (!aeadFinish(dir, ctx, settings, nullptr, 0, tag, log)) return false;
      return out.append(tag, 16) && guard.commit();
    }
    // Decryption holds back the last 16 bytes seen: they may be the tag.
    DataBuffer all;
    all.setSecure(true);
    if (!all.appendDb(saved) || !all.append(p, n)) return false;
    saved.secureClear();
    // With 16 bytes saved and 10 new ones, 26 are present: 10 are decrypted and 16 are saved
    // again. In the last piece those 16 are the tag, which here travels in the data and not in
    // settings.
    const uint32_t body = all.getSize() > 16 ? all.getSize() - 16 : 0;
    uint8_t* o = reserve(out, body, log);
    if ((o == nullptr && body > 0) || !process(dir, mode, ctx, all.getData(), o, body, log)) {
      return false;
    }
    out.addToSize(body);
    if (!last) {
      saved.append(all.getData() + body, all.getSize() - body);
      return guard.commit();
    }
    // A shorter message has body 0, so nothing was decrypted before this check.
    if (all.getSize() < 16) {
      log.logError("ChaCha20-Poly1305 data is shorter than its tag.");
      return false;
    }
    return aeadFinish(dir, ctx, settings, all.getData() + body, 16, nullptr, log) && guard.commit();
  }

  if (!padBlocks(dir, mode, settings)) {
    uint8_t* o = reserve(out, n, log);
    if ((o == nullptr && n > 0) || !process(dir, mode, ctx, p, o, n, log)) return false;
    out.addToSize(n);
    return guard.commit();
  }

  // The earlier Blowfish pads as for 16-byte blocks, so its pieces are held
  // back in 16-byte units.
  const uint32_t bs = static_cast<uint32_t>(std::max(blockSize(), paddingBlockSize()));
  const uint64_t total = uint64_t(saved.getSize()) + n;
  // With 16-byte units, 5 saved bytes and 30 new ones, total is 35, keep 3 and run 32: 11 new
  // bytes complete the saved block, 16 more are processed directly and 3 are saved.
  uint64_t keep = total % bs;
  // A decryption that will remove padding holds back its last block until
  // the last piece, so the padding is found wherever the pieces end.
  const bool removes = settings.m_paddingScheme == 0 || settings.m_paddingScheme == 1;
  // With 32 bytes present, one block is decrypted and one waits. When keep is already above zero
  // more ciphertext has to follow, so the blocks before it cannot hold the padding and nothing
  // extra is kept.
  if (dir == Dir::kDecrypt && !last && removes && keep == 0 && total > 0) keep = bs;
  if (dir == Dir::kDecrypt && last) keep = 0;
  uint64_t run = total - keep;
  // The length is checked before any block is processed or appended.
  if (dir == Dir::kDecrypt && last && total % bs != 0) {
    logNotMultiple(log, mode, false);
    return false;
  }

  DataBuffer plain;  // decryption of the last piece, for the padding removal
  plain.setSecure(true);
  // The last piece goes to plain, so the padding is removed before the text reaches out.
  DataBuffer& dest = (dir == Dir::kDecrypt && last) ? plain : out;
  uint8_t* o = reserve(dest, run, log);
  if (o == nullptr && run > 0) return false;
  // run is a multiple of bs, so run > 0 means at least one full unit is present and the new input
  // covers take. A saved full block gives take = 0 and is processed as it stands.
  if (saved.getSize() > 0 && run > 0) {
    const uint32_t take = bs - saved.getSize();
    saved.append(p, take);
    p += take;
    n -= take;
    if (!process(dir, mode, ctx, saved.getData(), o, bs, log)) return false;
    o += bs;
    run -= bs;
    dest.addToSize(bs);
    saved.secureClear();
  }
  if (!process(dir, mode, ctx, p, o, static_cast<size_t>(run), log)) return false;
  dest.addToSize(static_cast<uint32_t>(run));
  // Whatever was not processed waits for the next call. With run == 0 that is the whole new piece,
  // added to the bytes already saved.
  saved.append(p + run, n - static_cast<uint32_t>(run));

  if (!last) return guard.commit();
  if (dir == Dir::kEncrypt) {
    // At this point saved holds less than one unit, possibly nothing, and the padding is added to
    // that remainder.
    saved.appendPadding(settings.m_paddingScheme, paddingBlockSize());
    const uint32_t m = saved.getSize();
    if (m % bs != 0) {
      logNotMultiple(log, mode, true);
      return false;
    }
    uint8_t* q = reserve(out, m, log);
    if ((q == nullptr && m > 0) || !process(dir, mode, ctx, saved.getData(), q, m, log)) {
      return false;
    }
    out.addToSize(m);
    saved.secureClear();
    return guard.commit();
  }
  if (!plain.removePadding(settings.m_paddingScheme, paddingBlockSize(),
                           settings.m_strictPadding)) {
    log.logError("Decrypted data does not end with valid padding.");
    return false;
  }
  return out.appendDb(plain) && guard.commit();
}

bool _vnCrypt::encryptChunk(_vnCryptContext& ctx, _vnSymSettings& settings, bool last,
                            const DataBuffer& in, DataBuffer& out, LogBase& log) {
  return runChunk(Dir::kEncrypt, ctx, settings, last, in, out, log);
}

bool _vnCrypt::decryptChunk(_vnCryptContext& ctx, _vnSymSettings& settings, bool last,
                            const DataBuffer& in, DataBuffer& out, LogBase& log) {
  return runChunk(Dir::kDecrypt, ctx, settings, last, in, out, log);
}

// ---- Segments ----

bool _vnCrypt::runSegment(Dir dir, _vnCryptContext& ctx, _vnSymSettings& settings,
                          const unsigned char* in, uint32_t n, DataBuffer& out, LogBase& log) {
  if (!m_started) {
    log.logError("Cipher is not initialised.");
    return false;
  }
  if (in == nullptr && n > 0) return false;
  AppendGuard guard(out);
  uint8_t* o = reserve(out, n, log);
  if (o == nullptr && n > 0) return false;
  // Segments are neither padded nor held back: ECB and CBC need whole blocks in each call, and GCM
  // or AEAD needs its set-up call beforehand and its finalize call afterwards. State in ctx
  // carries over between segments.
  if (!process(dir, effectiveMode(settings), ctx, in, o, n, log)) return false;
  out.addToSize(n);
  return guard.commit();
}

bool _vnCrypt::encryptSegment(_vnCryptContext& ctx, _vnSymSettings& settings,
                              const unsigned char* in, uint32_t n, DataBuffer& out, LogBase& log) {
  return runSegment(Dir::kEncrypt, ctx, settings, in, n, out, log);
}

bool _vnCrypt::decryptSegment(_vnCryptContext& ctx, _vnSymSettings& settings,
                              const unsigned char* in, uint32_t n, DataBuffer& out, LogBase& log) {
  return runSegment(Dir::kDecrypt, ctx, settings, in, n, out, log);
}

// ---- WinZip AES counter mode ----

void _vnCrypt::winZipCtrCrypt(unsigned char* bytes, uint32_t count, unsigned char counter[16],
                              int counterWidth, unsigned char keystream[16], uint32_t& pos) {
  // The width is clamped because counter has 16 bytes; with width 0 the counter never changes.
  if (counterWidth < 0) counterWidth = 0;
  if (counterWidth > 16) counterWidth = 16;
  auto increment = [&] {
    // The counter is little-endian, the reverse of incrementBe(): the carry moves towards higher
    // indexes, so FF 00 becomes 00 01.
    for (int i = 0; i < counterWidth; ++i) {
      if (++counter[i] != 0) break;
    }
  };
  while (count > 0 && pos < 16) {
    *bytes++ ^= keystream[pos++];
    --count;
  }
  // Whole blocks: eight counter blocks encrypted at once.
  uint8_t ks[128];
  while (count >= 16) {
    const uint32_t blocks = count / 16 < 8 ? count / 16 : 8;
    for (uint32_t b = 0; b < blocks; ++b) {
      // The increment comes before the block is encrypted, so the first keystream block uses the
      // starting counter plus one, and counter always holds the value used last.
      increment();
      std::memcpy(ks + 16 * b, counter, 16);
    }
    encryptBlocks(ks, ks, blocks);
    for (uint32_t i = 0; i < 16 * blocks; ++i) bytes[i] ^= ks[i];
    // keystream keeps the latest block, as the byte-wise path would leave it. pos is still at 16
    // or more here, so the next byte makes a new block.
    std::memcpy(keystream, ks + 16 * (blocks - 1), 16);
    bytes += 16 * blocks;
    count -= 16 * blocks;
  }
  secureWipe(ks, sizeof ks);
  while (count > 0) {
    if (pos >= 16) {
      increment();
      encryptBlocks(counter, keystream, 1);
      pos = 0;
    }
    *bytes++ ^= keystream[pos++];
    --count;
  }
}

// ---- Names ----

namespace {

// The index is the cipher id, so the order must follow the id values; entry 0 is null because ids
// start at 1.
const char* const kCipherNames[] = {nullptr, "pki",      "aes",   "blowfish_old", "twofish",
                                    "none",  "blowfish", "des",   "rc2",          "arc4",
                                    "pbes1", "pbes2",    "chacha"};

}  // namespace

const char* cipherIdName(int cipherId) {
  if (cipherId < 1 || cipherId > 12) return nullptr;
  return kCipherNames[cipherId];
}

bool cipherIdToName(int cipherId, StringBuffer& out) {
  const char* name = cipherIdName(cipherId);
  // An unknown id returns false and leaves out untouched.
  return name != nullptr && out.append(name);
}

bool cipherNameFromId(int cipherId, StringBuffer& out) {
  return cipherIdToName(cipherId, out);
}

int cipherIdFromName(const char* name, bool& found) {
  found = true;
  std::string s;
  for (const char* c = name ? name : ""; *c; ++c) {
    // Hyphens are dropped and capitals lowered before matching, so "Triple-DES" is compared as
    // "tripledes". White space is trimmed at the ends only.
    if (*c == '-') continue;
    s += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
  }
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && space(s[lead])) ++lead;
  s.erase(0, lead);
  const auto starts = [&s](const char* p) { return s.rfind(p, 0) == 0; };
  const auto has = [&s](const char* p) { return s.find(p) != std::string::npos; };
  if (s == "aes" || starts("rijn") || starts("rjin")) return kCipherAes;
  if (s == "blowfish2") return kCipherBlowfish2;
  if (s == "pbes1") return kCipherPbes1;
  if (s == "pbes2") return kCipherPbes2;
  if (s == "twofish") return kCipherTwofish;
  if (s == "des" || s == "3des" || s == "tripledes" || s == "tdes") return kCipherDes;
  if (s == "rc2") return kCipherRc2;
  if (starts("chacha")) return kCipherChaCha;
  // This matches anywhere in the name, which lets "arc4", the name in the table above, map back to
  // its id.
  if (has("rc4") || has("arcfour")) return kCipherRc4;
  if (s == "pki") return kCipherPki;
  if (s == "none") return kCipherNone;
  if (s == "blowfish") return kCipherBlowfishRefused;
  if (s == "blowfish_old") return kCipherBlowfishOld;
  // An unknown, empty or null name still returns the AES id, so callers must look at found before
  // using the result.
  found = false;
  return kCipherAes;
}

}  // namespace varnok
