// Symmetric encryption and decryption: the two cores over the cipher
// objects of crypto/, the "Salted__" input of OpenSSL's enc command, PBES1
// and PBES2, and the members over bytes, text, encoded text, StringBuilder,
// BinData and SecureString objects.
#include <memory>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/key_material.h"
#include "crypto/key_wrap.h"
#include "crypto/pbes.h"
#include "crypto/secure_wipe.h"
#include "data/cls_bin_data.h"
#include "data/cls_secure_string.h"
#include "data/cls_string_builder.h"
#include "platform/code_pages.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Shared by both cores, which report it when the cipher needs a key and m_sym.m_key is empty.
const char kNoKey[] =
    "No secret key has been set.  Need a secret key for symmetric encryption algorithms";

void logBlowfishRefused(LogBase& log) {
  log.logError(
      "Update your application's source code to use \"blowfish2\" instead of \"blowfish\"");
  log.logError(
      "The name \"blowfish\" once selected a Blowfish variant that is not interoperable; "
      "\"blowfish2\" is the standard Blowfish cipher.");
}

}  // namespace

// Both cores call this after the "none" algorithm has been handled, so copying data through works
// even while the mode is kModeInvalid. The log shows the mode as text, because the parsed value no
// longer tells what was asked for.
bool ClsCrypt2::checkCipherMode(LogBase& log) {
  if (m_sym.m_cipherMode != kModeInvalid) return true;
  log.logError("CipherMode names no supported cipher mode.");
  log.logDataX("CipherMode", m_cipherModeText);
  return false;
}

// Ends a chunked run without finishing it. The cipher object, the chaining state and the held
// plaintext go together: if m_heldPlain survived, bytes of an abandoned message would come out in
// front of the next one.
void ClsCrypt2::dropRun() {
  m_ctx.m_crypt.reset();
  m_ctx.resetRun();
  m_heldPlain.secureClear();
}

// ---------------------------------------------------------------------------
// The cores

bool ClsCrypt2::encryptBytesNew(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  // Password-based and public-key algorithms leave through this switch before the chunk flags are
  // looked at, so each such call handles a complete message.
  out.clear();
  switch (m_algorithmId) {
    case kCipherPbes1:
    case kCipherPbes2:
      return runPbes(true, in, out, log);
    case kCipherPki:
      return encryptPki(in, out, log);
    case kCipherBlowfishRefused:
      logBlowfishRefused(log);
      return false;
    default:
      break;
  }
  LogContextExitor ctx(log, "encryptBytesNew");
  // A first chunk starts a new message, so a run left over from an unfinished one is dropped. This
  // comes before the return for empty input, so that an empty first chunk discards the old run as
  // well.
  if (m_firstChunk && m_ctx.m_crypt) dropRun();
  const int mode = m_sym.m_cipherMode;
  const bool aeadMode = mode == kModeGcm || mode == kModeAead;
  // An empty chunk that is not the last one adds nothing and succeeds with empty output. An empty
  // last chunk goes on, since the cipher may still have to finish the message, and so does the
  // AEAD case, where a message without plaintext still has a tag.
  if (in.getSize() == 0 && !aeadMode && !m_lastChunk) return true;
  // Copies the input through before the mode and key checks, so "none" works without a key.
  if (m_algorithmId == kCipherNone) {
    if (log.verbose()) log.logData("algorithm", "none");
    return out.appendDb(in);
  }
  if (!checkCipherMode(log)) return false;
  if (m_sym.m_key.getSize() == 0) {
    log.logError(kNoKey);
    return false;
  }
  // Both flags set means that the whole message is in this call. It gets a cipher object of its
  // own and leaves m_ctx alone, so nothing is carried into a later call.
  if (m_firstChunk && m_lastChunk) {
    std::unique_ptr<_vnCrypt> crypt = _vnCrypt::createCrypt(m_algorithmId);
    if (!crypt) return false;
    if (log.verbose()) log.logDataInt("keyLength", m_sym.m_keyLength);
    return crypt->encryptAll(m_sym, in, out, log);
  }
  // From here the message is one of several chunks, and the state between calls lives in m_ctx.
  // startRun either begins the run or confirms that one is going on.
  if (!startRun(true, log)) return false;
  return m_ctx.m_crypt->encryptChunk(m_ctx, m_sym, m_lastChunk, in, out, log);
}

// Makes m_ctx ready for the next chunk in the given direction. A run that is going on is kept as
// it is, so its chaining state continues. A first chunk, or a later chunk that finds no cipher
// object, starts afresh. The second case arises when the first chunk was empty and the core
// returned before reaching this call.
bool ClsCrypt2::startRun(bool encrypt, LogBase& log) {
  if (!m_firstChunk && m_ctx.m_crypt) return true;
  dropRun();
  m_ctx.m_crypt = _vnCrypt::createCrypt(m_algorithmId);
  if (!m_ctx.m_crypt) return false;
  m_ctx.m_saved.clear();
  if (!m_ctx.m_crypt->initCrypt(encrypt, m_sym, m_ctx, log)) {
    // A cipher object that failed to initialise must not stay behind, or the next chunk would take
    // it for a run in progress and use it.
    m_ctx.m_crypt.reset();
    return false;
  }
  // The IV is loaded after the cipher object exists, because its block size decides how much is
  // needed. It happens once per run; later chunks continue from the state in m_ctx.
  m_ctx.loadIv(m_ctx.m_crypt->blockSize(), m_sym);
  return true;
}

bool ClsCrypt2::decryptBytesNew(DataBuffer& in, DataBuffer& out, LogBase& log) {
  // The output is marked secure before anything is written to it, which also covers callers such
  // as decryptToText that pass an unmarked buffer.
  out.setSecure(true);
  out.secureClear();
  switch (m_algorithmId) {
    case kCipherPbes1:
    case kCipherPbes2:
      return runPbes(false, in, out, log);
    case kCipherPki:
      return decryptPkcs7(in, out, log);
    case kCipherBlowfishRefused:
      logBlowfishRefused(log);
      return false;
    default:
      break;
  }
  LogContextExitor ctx(log, "decryptBytesNew");
  // This has to come before the key check and before a cipher object is made, because a "Salted__"
  // header replaces the key and IV in m_sym and is cut from the front of the input.
  if (!checkOpenSslEnc(in, log)) {
    log.logError(
        "Unable to decrypt OpenSSL enc encrypted data.  If the data is well formed, please "
        "send a sample to the library's support address.");
    return false;
  }
  if (m_firstChunk && m_ctx.m_crypt) dropRun();
  const int mode = m_sym.m_cipherMode;
  const bool aeadMode = mode == kModeGcm || mode == kModeAead;
  // True for a last chunk that must be processed even if it is empty: earlier chunks left bytes in
  // m_saved or m_heldPlain, and returning early would lose the end of the message.
  const bool finishes =
      !m_firstChunk && m_lastChunk && (m_ctx.m_saved.getSize() > 0 || m_heldPlain.getSize() > 0);
  // Unlike in encryption, an empty input with both flags set ends here for the modes without a
  // tag: no ciphertext gives no plaintext, and the call succeeds.
  if (in.getSize() == 0 && !aeadMode && !finishes) return true;
  if (m_algorithmId == kCipherNone) {
    if (log.verbose()) log.logData("algorithm", "none");
    return out.appendDb(in);
  }
  if (!checkCipherMode(log)) return false;
  if (m_sym.m_key.getSize() == 0) {
    log.logError(kNoKey);
    return false;
  }
  // Invalid PKCS#7 padding means a wrong key or IV: the call fails.
  StrictPadding strict(m_sym, m_sym.m_paddingScheme == 0);
  if (m_firstChunk && m_lastChunk) {
    std::unique_ptr<_vnCrypt> crypt = _vnCrypt::createCrypt(m_algorithmId);
    if (!crypt) return false;
    if (log.verbose()) log.logDataInt("keyLength", m_sym.m_keyLength);
    if (crypt->decryptAll(m_sym, in, out, log)) return true;
    // A failed decryption may have written part of the plaintext already, so the output is wiped
    // before the failure is returned.
    out.secureClear();
    return false;
  }
  if (!startRun(false, log)) return false;
  // Modes without a tag have nothing to wait for, so each chunk's plaintext goes straight to the
  // caller.
  if (!aeadMode) return m_ctx.m_crypt->decryptChunk(m_ctx, m_sym, m_lastChunk, in, out, log);

  // GCM and ChaCha20-Poly1305: nothing is released before the tag is
  // verified by the last chunk.
  DataBuffer piece;
  piece.setSecure(true);
  m_heldPlain.setSecure(true);
  const bool ok = m_ctx.m_crypt->decryptChunk(m_ctx, m_sym, m_lastChunk, in, piece, log);
  // A chunk that fails ends the run, and dropRun wipes the plaintext collected so far, so no later
  // call can hand it out.
  if (!ok) {
    dropRun();
    return false;
  }
  if (!m_heldPlain.appendDb(piece)) {
    dropRun();
    return false;
  }
  // Success with an empty output tells the caller that the chunk was accepted, not that it held
  // nothing. Over three chunks the first two calls return no bytes and the third returns the
  // plaintext of all three.
  if (!m_lastChunk) return true;
  // The collected bytes move to the caller. m_heldPlain is a member that gathers the next run's
  // plaintext too, so its secure mark is set again along with that of the output.
  out.takeData(m_heldPlain);
  out.setSecure(true);
  m_heldPlain.setSecure(true);
  return true;
}

// Lets callers with a const buffer use decryptBytesNew, which strips an OpenSSL header from its
// input. Without a header the bytes are borrowed instead of copied, so work must not outlive in;
// as a local it does not.
bool ClsCrypt2::decryptConst(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  DataBuffer work;
  if (in.beginsWith("Salted__", 8)) {
    work.copyFrom(in);  // the header is consumed
  } else {
    work.borrowData(in.getData(), in.getSize());  // read where it is
  }
  return decryptBytesNew(work, out, log);
}

// Input without the header passes untouched. With it, the layout is 8 bytes of marker, 8 bytes of
// salt, then ciphertext. The key and IV in m_sym and the input itself change after the derivation
// has succeeded, so a failure leaves them as they were.
bool ClsCrypt2::checkOpenSslEnc(DataBuffer& in, LogBase& log) {
  if (!in.beginsWith("Salted__", 8)) return true;
  LogContextExitor ctx(log, "checkOpenSslEnc");
  if (log.verbose()) log.logInfo("Detected openssl Salted__ header.");
  if (in.getSize() < 16) {
    log.logError("Not enough bytes for the salt.");
    return false;
  }
  if (!checkHashId(log)) return false;
  DataBuffer password;
  password.setSecure(true);
  // The password is the one kept by SetSecretKeyViaPassword. If none is stored, the buffer stays
  // empty and the salt alone feeds the first digest.
  if (!m_opensslPassword.isEmpty()) m_opensslPassword.getSecBytes(m_objectKey, password, log);
  // This points into the input buffer, which is why the header is removed at the very end, after
  // the last use of the salt.
  const unsigned char* salt = in.getData() + 8;
  // The size of the key already set decides how many key bytes are derived, so a key of the right
  // length must be in place beforehand. With an empty key nothing is derived for it, and the core
  // then reports the missing key.
  const uint32_t keyLen = m_sym.m_key.getSize();
  const uint32_t ivLen = static_cast<uint32_t>(get_BlockSize());
  // EVP_BytesToKey with one iteration: D1 = H(pw || salt),
  // Di = H(D(i-1) || pw || salt), as many as key and IV need.
  DataBuffer material;
  material.setSecure(true);
  DataBuffer last;
  last.setSecure(true);
  // With a 32-byte key, a 16-byte IV and SHA-256, 48 bytes are needed: two rounds give 64, of
  // which bytes 0 to 31 become the key, 32 to 47 the IV, and the rest is unused. A 16-byte digest
  // takes three rounds.
  while (material.getSize() < keyLen + ivLen) {
    DataBuffer block;
    block.setSecure(true);
    block.appendDb(last);
    block.appendDb(password);
    block.append(salt, 8);
    last.secureClear();
    // An empty digest counts as a failure too, because material would not grow and the loop would
    // not end.
    if (!hashBytesToDb(block.getData(), block.getSize(), m_hashId, last) || last.getSize() == 0) {
      log.logError("The hash algorithm cannot derive the key from the password.");
      return false;
    }
    material.appendDb(last);
  }
  if (log.verbose()) log.logInfo("Generated openssl key/iv from password and salt.");
  m_sym.setIvBytes(material.getData() + keyLen, ivLen);
  m_sym.m_key.secureClear();
  m_sym.m_key.append(material.getData(), keyLen);
  in.removeHead(16);
  return true;
}

// Handles both schemes in both directions. The key comes from m_pbesPassword, m_salt and
// m_iterationCount, not from m_sym.m_key, so the cores call this before their check for a key.
bool ClsCrypt2::runPbes(bool encrypt, const DataBuffer& in, DataBuffer& out, LogBase& log) {
  const bool v1 = m_algorithmId == kCipherPbes1;
  LogContextExitor ctx(log, v1 ? (encrypt ? "encryptPbes1" : "decryptPbes1")
                               : (encrypt ? "encryptPbes2" : "decryptPbes2"));
  out.clear();
  if (log.verbose()) {
    log.logData("algorithm", v1 ? "pbes1" : "pbes2");
    log.logDataX("pbesAlgorithm", m_pbesAlgorithm);
  }
  if (!checkHashId(log)) return false;
  DataBuffer password;
  password.setSecure(true);
  XString pw;
  pw.setSecureX(true);
  pw.copyFromX(m_pbesPassword);
  if (!textToBytes(pw, password, false)) return false;
  // The functions below take the password as a C string without a length, so it needs a
  // terminating zero. pwText points into this buffer, which must not change or go away until they
  // return.
  password.appendChar(0);
  const char* pwText = reinterpret_cast<const char*>(password.getData());
  bool found = false;
  int cipherId = cipherIdFromName(m_pbesAlgorithm.getUtf8(), found);
  // An unrecognised cipher name is not an error here: AES is used instead.
  if (!found) cipherId = kCipherAes;
  const char* hashName = hashIdToAlgName(m_hashId);
  const bool strict = true;  // PBES always pads with PKCS#7
  // PBES1 gets a fixed 64 where PBES2 gets m_keyLength, and it gets no IV, so neither of those two
  // settings affects it. In PBES1 the IV is derived from the password together with the key.
  if (v1) {
    return encrypt ? pbes1Encrypt(pwText, hashName, cipherId, 64, m_salt, m_iterationCount, in, out,
                                  log)
                   : pbes1Decrypt(pwText, hashName, cipherId, 64, m_salt, m_iterationCount, in, out,
                                  log, strict);
  }
  return encrypt ? pbes2Encrypt(pwText, hashName, cipherId, m_sym.m_keyLength,
                                m_sym.m_rc2EffectiveKeyLength, m_salt, m_iterationCount, m_sym.m_iv,
                                in, out, log)
                 : pbes2Decrypt(pwText, hashName, cipherId, m_sym.m_keyLength,
                                m_sym.m_rc2EffectiveKeyLength, m_salt, m_iterationCount, m_sym.m_iv,
                                in, out, log, strict);
}

// Writes the settings to a verbose log. For the key, the IV and the data it gives sizes alone, so
// it can be called with plaintext, as encryptText and decryptToText do.
void ClsCrypt2::cryptDetails(const DataBuffer& data, LogBase& log) {
  if (!log.verbose()) return;
  LogContextExitor ctx(log, "cryptDetails");
  log.logDataX("algorithm", m_algorithmText);
  log.logDataInt("keyLength", m_sym.m_keyLength);
  log.logDataInt("paddingScheme", m_sym.m_paddingScheme);
  XString s;
  get_CipherMode(s);
  log.logDataX("cipherMode", s);
  s.clear();
  get_EncodingMode(s);
  log.logDataX("encodingMode", s);
  log.logData("charset", m_charset.getNameStr());
  log.logDataUint32("secretKeyLen", m_sym.m_key.getSize());
  log.logDataUint32("ivLen", m_sym.ivGivenLen());  // lengths only, never the IV
  log.logDataUint32("dataNumBytes", data.getSize());
}

// Turns decrypted bytes into text by the object's charset. A code page of 0 or less means that
// none is set, and the system's ANSI code page takes its place.
void ClsCrypt2::plainToText(const DataBuffer& bytes, XString& out) {
  out.setSecureX(true);
  int cp = m_charset.getCodePage();
  if (cp <= 0) cp = static_cast<int>(platform::ansiCodePage());
  // Code pages 1 to 99 are converted straight into out and skip the ANSI fallback below.
  if (cp >= 1 && cp <= 99) {
    bytesToStringByCodePage(cp, bytes, out, m_log);
    return;
  }
  XString text;
  text.setSecureX(true);
  bytesToStringByCodePage(cp, bytes, text, m_log);
  // Bytes that convert to no text at all are taken as ANSI instead, so that a successful
  // decryption does not look like an empty result. The text is then appended to out, whose earlier
  // content stays.
  if (text.isEmpty() && bytes.getSize() > 0) {
    text.clear();
    text.appendAnsiN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  }
  out.appendUtf8(text.getUtf8());
}

bool ClsCrypt2::decodeInput(XString& encoded, DataBuffer& out) {
  if (m_log.verbose()) m_log.logDataMax("encodedEncryptedData", encoded, 256);
  bool ok = decodeBinary(encoded, out, false, m_log);
  if (m_log.verbose()) m_log.logDataUint32("sizeAfterDecoding", out.getSize());
  // Decoding without an error is not enough: text that is not empty but yields no bytes is refused
  // as well. An empty string is valid and gives empty data.
  if (ok && (out.getSize() > 0 || encoded.isEmpty())) return true;
  m_log.logError("Input string does not conform to EncodingMode");
  if (encoded.getSizeUtf8() < 1000) m_log.logDataX("InStr", encoded);
  logEncodingMode(m_log);
  return false;
}

// ---------------------------------------------------------------------------
// Members

#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

// VN_FRAME declares the lock and the log context as locals, so both last until the member returns.
// The cores and helpers take no lock themselves; they change m_sym and m_ctx and rely on the
// member holding it.
bool ClsCrypt2::EncryptBytes(const DataBuffer& data, DataBuffer& out) {
  VN_FRAME("EncryptBytes");
  m_log.logDataUint32("numBytes", data.getSize());
  cryptDetails(data, m_log);
  bool ok = encryptBytesNew(data, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::EncryptBytesENC(const DataBuffer& data, XString& out) {
  VN_FRAME("EncryptBytesENC");
  m_log.logDataUint32("numBytesToEncrypt", data.getSize());
  cryptDetails(data, m_log);
  DataBuffer cipher;
  bool ok = encryptBytesNew(data, cipher, m_log);
  // Encoding starts after encryption has succeeded, so a failed encryption leaves out unchanged.
  if (ok) {
    m_log.logDataUint32("numEncryptedBytes", cipher.getSize());
    ok = encodeBinary(cipher, out, false, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

// The common path of the members that encrypt text. It neither locks nor records the outcome,
// which is left to the calling member. The plaintext bytes sit in a secure buffer, and the
// caller's own text object is marked secure too.
bool ClsCrypt2::encryptText(XString& text, DataBuffer& cipher) {
  text.setSecureX(true);
  DataBuffer plain;
  plain.setSecure(true);
  if (!textToBytes(text, plain, false)) return false;
  if (m_log.verbose()) m_log.logDataUint32("szInput", plain.getSize());
  cryptDetails(plain, m_log);
  if (!encryptBytesNew(plain, cipher, m_log)) return false;
  if (m_log.verbose()) m_log.logDataUint32("szOutput", cipher.getSize());
  return true;
}

bool ClsCrypt2::EncryptString(XString& text, DataBuffer& out) {
  VN_FRAME("EncryptString");
  bool ok = encryptText(text, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::EncryptStringENC(XString& text, XString& out) {
  VN_FRAME("EncryptStringENC");
  DataBuffer cipher;
  bool ok = encryptText(text, cipher) && encodeBinary(cipher, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Decodes, encrypts and encodes again; the first step that fails stops the chain, so out is
// written when the other two have succeeded.
bool ClsCrypt2::EncryptEncoded(XString& encoded, XString& out) {
  VN_FRAME("EncryptEncoded");
  DataBuffer plain;
  plain.setSecure(true);
  DataBuffer cipher;
  bool ok = decodeInput(encoded, plain) && encryptBytesNew(plain, cipher, m_log) &&
            encodeBinary(cipher, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::EncryptSb(ClsStringBuilder* sb, ClsBinData* bd) {
  // The text is copied under the builder's lock alone, then this object and
  // the BinData are locked together.
  XString text;
  text.setSecureX(true);
  copyTextOf(sb, text);
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("EncryptSb");
  if (!sb || !bd) return false;
  // The BinData is emptied before the conversion, so a failure leaves it without its old content.
  // EncryptBd differs: there the old content survives a failure.
  bd->data.clear();
  DataBuffer plain;
  plain.setSecure(true);
  if (!textToBytes(text, plain, false)) return false;
  bool ok = encryptBytesNew(plain, bd->data, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::EncryptBd(ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("EncryptBd");
  if (!bd) return false;
  // The core clears its output before reading its input, so the same buffer cannot serve as both.
  // The separate buffer also keeps the plaintext in the BinData if encryption fails.
  DataBuffer cipher;
  bool ok = encryptBytesNew(bd->data, cipher, m_log);
  if (ok) bd->data.takeData(cipher);
  logSuccessFailure(ok);
  return ok;
}

// Holds the locks of both objects while the secret is read. The readable copy lives in a local
// marked secure and goes through the same path as ordinary text.
bool ClsCrypt2::EncryptSecureENC(ClsSecureString* ss, XString& out) {
  CritSecPairExitor argLock(this, ss);
  VN_FRAME("EncryptSecureENC");
  if (!ss) return false;
  XString text;
  text.setSecureX(true);
  bool ok = ss->getSecStr(text, m_log);
  DataBuffer cipher;
  ok = ok && encryptText(text, cipher) && encodeBinary(cipher, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::DecryptBytes(const DataBuffer& data, DataBuffer& out) {
  VN_FRAME("DecryptBytes");
  m_log.logDataUint32("numBytes", data.getSize());
  bool ok = decryptConst(data, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::DecryptBytesENC(XString& encoded, DataBuffer& out) {
  VN_FRAME("DecryptBytesENC");
  // The decoded bytes belong to this call, so the core may strip an OpenSSL header from them
  // directly and decryptConst is not needed.
  DataBuffer cipher;
  bool ok = decodeInput(encoded, cipher) && decryptBytesNew(cipher, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

// The common path of the members that return text. plain needs no mark of its own, since
// decryptBytesNew sets it. In a chunked run with a tag, the calls before the last succeed with no
// bytes and so add no text.
bool ClsCrypt2::decryptToText(DataBuffer& cipher, XString& out) {
  DataBuffer plain;
  if (!decryptBytesNew(cipher, plain, m_log)) return false;
  if (m_log.verbose()) {
    m_log.logDataUint32("decryptedSizeInBytes", plain.getSize());
    m_log.logDataInt("codePage", m_charset.getCodePage());
    cryptDetails(plain, m_log);
  }
  plainToText(plain, out);
  return true;
}

// The buffer is handed on without a copy, so an OpenSSL header is removed from the caller's own
// data. DecryptBytes avoids this by way of decryptConst.
bool ClsCrypt2::DecryptString(DataBuffer& data, XString& out) {
  VN_FRAME("DecryptString");
  bool ok = decryptToText(data, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::DecryptStringENC(XString& encoded, XString& out) {
  VN_FRAME("DecryptStringENC");
  DataBuffer cipher;
  bool ok = decodeInput(encoded, cipher) && decryptToText(cipher, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::DecryptEncoded(XString& encoded, XString& out) {
  VN_FRAME("DecryptEncoded");
  DataBuffer cipher;
  DataBuffer plain;
  bool ok = decodeInput(encoded, cipher) && decryptBytesNew(cipher, plain, m_log) &&
            encodeBinary(plain, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// The ciphertext is copied first, so that this object and the builder are the pair locked during
// decryption and the BinData keeps its content. The text is added to what the builder already
// holds, and a failure adds nothing.
bool ClsCrypt2::DecryptSb(ClsBinData* bd, ClsStringBuilder* sb) {
  DataBuffer cipher;
  copyBytesOf(bd, cipher);
  CritSecPairExitor argLock(this, sb);
  VN_FRAME("DecryptSb");
  if (!bd || !sb) return false;
  XString text;
  bool ok = decryptToText(cipher, text);
  if (ok) sb->text.appendUtf8(text.getUtf8());
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::DecryptBd(ClsBinData* bd) {
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("DecryptBd");
  if (!bd) return false;
  DataBuffer cipher;
  // Decryption works on a copy because the core may cut a header from its input. On failure the
  // BinData still holds the complete ciphertext.
  cipher.copyFrom(bd->data);
  DataBuffer plain;
  bool ok = decryptBytesNew(cipher, plain, m_log);
  if (ok) bd->data.takeData(plain);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::DecryptSecureENC(XString& encoded, ClsSecureString* ss) {
  CritSecPairExitor argLock(this, ss);
  VN_FRAME("DecryptSecureENC");
  if (!ss) return false;
  DataBuffer cipher;
  XString text;
  // The decrypted text is appended to the secure string, so earlier content stays in front of it.
  bool ok =
      decodeInput(encoded, cipher) && decryptToText(cipher, text) && ss->appendText(text, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// MySQL's AES_ENCRYPT and AES_DECRYPT, AES key wrap

void ClsCrypt2::mySqlSettings(XString& password, _vnSymSettings& s) {
  // Fills s with AES-128 in ECB mode and a key folded from the password as MySQL does it. The key
  // is appended, so s must come in fresh.
  password.setSecureX(true);
  unsigned char key[16] = {};
  const char* pw = password.getAnsi();
  // Characters past the 16th wrap round and are XORed onto the start. With 'A' (0x41) at index 0
  // and 'B' (0x42) at index 16, key byte 0 becomes 0x03. A shorter password leaves the remaining
  // bytes zero.
  for (uint32_t i = 0; pw[i]; ++i) key[i % 16] ^= static_cast<unsigned char>(pw[i]);
  s.m_key.append(key, 16);
  secureWipe(key, sizeof key);
  s.m_keyLength = 128;
  s.m_cipherMode = kModeEcb;
  s.m_paddingScheme = 0;
}

// Works with settings of its own, so the object's algorithm, key, mode and chunk flags play no
// part and stay unchanged. The output is hex whatever the EncodingMode.
bool ClsCrypt2::MySqlAesEncrypt(XString& text, XString& password, XString& out) {
  VN_FRAME("MySqlAesEncrypt");
  _vnSymSettings s;
  mySqlSettings(password, s);
  DataBuffer plain;
  plain.setSecure(true);
  DataBuffer cipher;
  auto crypt = _vnCrypt::createCrypt(kCipherAes);
  bool ok = textToBytes(text, plain, false) && crypt && crypt->encryptAll(s, plain, cipher, m_log);
  if (ok) {
    StringBuffer hex;
    encodeDB(cipher, "hex", hex);
    out.setFromSbUtf8(hex);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::MySqlAesDecrypt(XString& hexText, XString& password, XString& out) {
  VN_FRAME("MySqlAesDecrypt");
  _vnSymSettings s;
  mySqlSettings(password, s);
  // ECB has no tag, so the padding is the one sign of a wrong password. With the strict check,
  // invalid padding fails the call instead of returning unreadable text.
  s.m_strictPadding = true;
  DataBuffer cipher;
  if (!appendEncoded(cipher, hexText.getUtf8(), "hex")) {
    m_log.logError("Hex input invalid.");
    m_log.logDataX("hexInput", hexText);
    logSuccessFailure(false);
    return false;
  }
  DataBuffer plain;
  plain.setSecure(true);
  auto crypt = _vnCrypt::createCrypt(kCipherAes);
  bool ok = crypt && crypt->decryptAll(s, cipher, plain, m_log);
  if (ok) plainToText(plain, out);
  logSuccessFailure(ok);
  return ok;
}

// Does both directions of AES key wrap; the one encoding applies to the KEK, the input and the
// output.
bool ClsCrypt2::keyWrap(bool wrap, XString& kek, XString& data, XString& encoding, XString& out) {
  DataBuffer kekBytes;
  kekBytes.setSecure(true);
  DataBuffer in;
  in.setSecure(true);
  appendEncoded(kekBytes, kek.getUtf8(), encoding.getUtf8());
  appendEncoded(in, data.getUtf8(), encoding.getUtf8());
  const uint32_t n = in.getSize();
  // Key wrap works on 8-byte units and adds one unit for its integrity check. Wrapping therefore
  // needs at least 8 bytes and unwrapping at least 16: a 16-byte key wraps to 24 bytes, and those
  // 24 unwrap to 16.
  if (n % 8 != 0 || n < (wrap ? 8u : 16u)) {
    m_log.logError("Key data must be a multiple of 8 bytes in length.");
    m_log.logDataUint32("keyDataLen", n);
    return false;
  }
  DataBuffer result;
  result.setSecure(true);
  if (wrap ? !aesKeyWrap(kekBytes, in, result, m_log)
           : !aesKeyUnwrap(kekBytes, in, result, m_log)) {
    if (!wrap) m_log.logError("KEK is not the correct key.");
    return false;
  }
  if (result.getSize() != (wrap ? n + 8 : n - 8)) {
    m_log.logError("Output is not the expected size.");
    m_log.logDataUint32("outNumBytes", result.getSize());
    return false;
  }
  StringBuffer text;
  text.setSecure(true);
  if (!encodeDB(result, encoding.getUtf8(), text)) return false;
  // When unwrapping, this text is a usable key, so the caller's string is marked secure before it
  // is filled.
  out.setSecureX(true);
  out.setFromSbUtf8(text);
  return true;
}

bool ClsCrypt2::AesKeyWrap(XString& kek, XString& keyData, XString& encoding, XString& out) {
  VN_FRAME("AesKeyWrap");
  bool ok = keyWrap(true, kek, keyData, encoding, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::AesKeyUnwrap(XString& kek, XString& wrappedKey, XString& encoding, XString& out) {
  VN_FRAME("AesKeyUnwrap");
  bool ok = keyWrap(false, kek, wrappedKey, encoding, out);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Secret keys from passwords

bool ClsCrypt2::generateSecretKey(XString& password, DataBuffer& out) {
  // Derives the key in three steps: the password becomes bytes in the object's charset, those
  // become key material, and the material is cut to m_keyLength. The same password thus gives
  // another key if the charset changes its bytes.
  LogContextExitor ctx(m_log, "generateSecretKey");
  out.setSecure(true);
  out.secureClear();
  m_log.logDataInt("charsetCodePage", m_charset.getCodePage());
  DataBuffer bytes;
  bytes.setSecure(true);
  getConvertedByCharset(password, m_charset, bytes);
  keyMaterialFromBytes(bytes, out);
  m_log.logDataUint32("numKeyMaterialBytes", out.getSize());
  m_log.logDataInt("desiredKeyLengthInBits", m_sym.m_keyLength);
  // Cuts from the end: for 128 bits want is 16, so 32 bytes of material lose their last 16. From
  // 256 bits up the material is kept whole and not stretched. The subtraction is unsigned, so the
  // material must have at least want bytes.
  const int want = m_sym.m_keyLength / 8;
  if (want < 32) out.shorten(out.getSize() - static_cast<uint32_t>(want < 0 ? 0 : want));
  return true;
}

// Returns the key to the caller without installing it; SetSecretKeyViaPassword is the member that
// stores it in m_sym.
bool ClsCrypt2::GenerateSecretKey(XString& password, DataBuffer& out) {
  VN_FRAME("GenerateSecretKey");
  password.setSecureX(true);
  generateSecretKey(password, out);
  return true;
}

bool ClsCrypt2::GenEncodedSecretKey(XString& password, XString& encoding, XString& out) {
  VN_FRAME("GenEncodedSecretKey");
  password.setSecureX(true);
  m_log.logDataX("encoding", encoding);
  StringBuffer name(encoding.getUtf8());
  name.trimWhitespace();
  // These two names are refused because a key can hold byte values that have no printable
  // character in them.
  if (name.equalsNoCase("ansi") || name.equalsNoCase("ascii")) {
    m_log.logError("Cannot use ansi/ascii for encoding binary bytes.");
    m_log.logInfo(
        "Choose a different encoding, such as base64 or hex, that is capable of encoding all "
        "byte values as printable chars.");
    logSuccessFailure(false);
    return false;
  }
  // A local encoder takes the requested encoding, so the object's EncodingMode stays as it is. An
  // unknown name fails before a key is derived.
  _clsEncode enc;
  XString trimmed;
  trimmed.setFromSbUtf8(name);
  if (!knownEncoderFor(trimmed, enc)) {
    logSuccessFailure(false);
    return false;
  }
  DataBuffer key;
  generateSecretKey(password, key);
  out.setSecureX(true);
  bool ok = enc.encodeBinary(key, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

void ClsCrypt2::SetSecretKeyViaPassword(XString& password) {
  VN_FRAME("SetSecretKeyViaPassword");
  password.setSecureX(true);
  // The password is kept besides the key because checkOpenSslEnc must derive a new key from it for
  // each salt. The key made below has the length that m_keyLength holds now, so the key length
  // must be set before this call.
  m_opensslPassword.setSecStringUtf8(m_objectKey, password.getUtf8(), m_log);
  DataBuffer key;
  generateSecretKey(password, key);
  m_sym.m_key.secureClear();
  m_sym.m_key.appendDb(key);
}

#undef VN_FRAME

}  // namespace varnok
