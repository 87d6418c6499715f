/*
 * Holds the settings of an encryption object: it turns algorithm, mode, charset, hash and MAC
 * names into ids, and moves key, IV, salt, associated data and authentication tag in and out as
 * raw or encoded bytes. The name setters normalize or look up the text and store an id; what
 * happens to an unknown name differs from setting to setting. The encoded accessors set up an
 * encoder from the caller's encoding name and then read or replace the buffers of the shared
 * cipher settings. The setters hold the object's lock while they change that state. Key length and
 * block size tie the parts together, since they decide how many random bytes a new key or IV gets.
 */
#include "crypt2/cls_crypt2.h"

#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/haval.h"
#include "crypto/random.h"
#include "text/text_ops.h"

namespace varnok {

// ---------------------------------------------------------------------------
// The on-demand record

_clsCryptPtrs::_clsCryptPtrs() = default;
_clsCryptPtrs::~_clsCryptPtrs() = default;

// Groups hash ids by the kind of state they need: the four SHA-2 sizes share one family, as do the
// four SHA-3 sizes, while the SHA-256 tree hash has its own. An id without a family gives -1,
// which a caller must rule out before using the result as an index.
int _clsCryptPtrs::familyOf(int hashId) {
  switch (hashId) {
    case kHashSha1:
      return kSha1;
    case kHashSha224:
    case kHashSha256:
    case kHashSha384:
    case kHashSha512:
      return kSha2;
    case kHashMd2:
      return kMd2;
    case kHashMd4:
      return kMd4;
    case kHashMd5:
      return kMd5;
    case kHashRipemd128:
      return kRipemd128;
    case kHashRipemd160:
      return kRipemd160;
    case kHashRipemd256:
      return kRipemd256;
    case kHashRipemd320:
      return kRipemd320;
    case kHashHaval:
      return kHaval;
    case kHashSha3_224:
    case kHashSha3_256:
    case kHashSha3_384:
    case kHashSha3_512:
      return kSha3;
    case kHashSha256TreeHash:
      return kTree;
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------
// Construction

ClsCrypt2::ClsCrypt2() {
  m_algorithmText.setFromUtf8("aes");
  m_charset.setByName("ansi");
  m_pbesAlgorithm.setFromUtf8("des");
  // The password, the HMAC key and the object key are marked secure while still empty, so whatever
  // is stored in them later is wiped on release.
  m_pbesPassword.setSecureX(true);
  m_hmacKey.setSecure(true);
  m_objectKey.setSecure(true);
  m_sym.m_iv.clear();  // no IV until one is set
  // The allocation does not throw, so m_ptrs can be null when memory is short and its users have
  // to allow for that.
  m_ptrs.reset(new (std::nothrow) _clsCryptPtrs());
  m_classId = kClassId;
}

ClsCrypt2::~ClsCrypt2() {
  // The lock is taken and the members are touched only when the object still passes its validity
  // check.
  if (isValidObject()) {
    CritSecExitor lock(this);
    m_ptrs.reset();
    m_pbesPassword.secureClear();
    m_hmacKey.secureClear();
    m_opensslPassword.secureClear();
    // The object holds a counted reference to the HTTP object. It is given back once, and the
    // pointer is then cleared so that nothing later can use it.
    if (m_cms.m_tsaHttp) static_cast<ClsBase*>(m_cms.m_tsaHttp)->decRefCount();
    m_cms.m_tsaHttp = nullptr;
  }
}

ClsCrypt2* ClsCrypt2::createNewCls() {
  return new (std::nothrow) ClsCrypt2();
}

// A null task, or one without a caller object of this class id, gives null and is logged as a
// failure. The class id passed to the lookup is what the cast at the end relies on.
ClsCrypt2* ClsCrypt2::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsCrypt2*>(caller);
}

// Logs under the given method name what the method waits for and returns false, so a method can
// return this call's result directly.
bool ClsCrypt2::waitsFor(const char* method, const char* what) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  StringBuffer reason("This method is not available in this build: it waits for ");
  reason.append(what);
  reason.appendChar('.');
  m_log.logError(reason.getString());
  logSuccessFailure(false);
  return false;
}

// ---------------------------------------------------------------------------
// Helpers of the member groups

int ClsCrypt2::blockSizeOf(int algorithmId) {
  switch (algorithmId) {
    case kCipherAes:
    case kCipherTwofish:
      return 16;
    case kCipherBlowfish2:
    case kCipherDes:
    case kCipherRc2:
    case kCipherBlowfishRefused:
    case kCipherBlowfishOld:
    case kCipherTripleDes:
      return 8;
    case kCipherChaCha:
    case kCipherChaCha444:
    case kCipherRc4:
    case kCipherNone:
      return 1;
    default:
      return 0;  // pki, pbes1, pbes2
  }
}

int ClsCrypt2::get_BlockSize() {
  return blockSizeOf(m_algorithmId);
}

// Text becomes bytes in the Charset setting, and a byte-order mark is requested only when the
// charset's BOM choice is 1.
bool ClsCrypt2::textToBytes(XString& text, DataBuffer& out, bool closeContext) {
  return stringToCharsetBytes(m_charset, text, out, m_charset.getBomChoice() == 1, true,
                              closeContext, m_log);
}

void ClsCrypt2::encoderFor(XString& encoding, _clsEncode& enc) {
  // Base64 is put in place before the caller's name is applied, so the encoder starts from a
  // defined mode.
  enc.setEncodingId(_clsEncode::kBase64);
  enc.put_EncodingMode(encoding);
}

bool ClsCrypt2::knownEncoderFor(XString& encoding, _clsEncode& enc) {
  enc.setEncodingId(_clsEncode::kBase64);
  StringBuffer name(encoding.getUtf8());
  name.trimWhitespace();
  // A blank name is accepted and leaves Base64 in force. Any other name must be known:
  // put_EncodingMode() returning 0 is logged together with the name, and the caller gets false.
  if (name.getSize() == 0 || enc.put_EncodingMode(encoding) != 0) return true;
  m_log.logError("The encoding name is not known.");
  m_log.logDataX("encoding", encoding);
  return false;
}

// ---------------------------------------------------------------------------
// Settings

namespace {

// Lower-cased, trimmed, with every character of `drop` removed.
void normalizeName(XString& name, const char* drop, StringBuffer& out) {
  // Appends, so out must come in empty. The dropped characters go before the trim, because
  // removing one can expose a blank: "- aes" becomes " aes" and then "aes". With "-" to drop,
  // "Triple-DES" becomes "tripledes".
  out.append(name.getUtf8());
  for (const char* c = drop; *c; ++c) out.removeChar(*c);
  out.trimWhitespace();
  out.toLowerCase();
}

}  // namespace

void ClsCrypt2::get_CryptAlgorithm(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CryptAlgorithm");
  out.copyFromX(m_algorithmText);
}

void ClsCrypt2::put_CryptAlgorithm(XString& name) {
  CritSecExitor lock(this);
  StringBuffer s;
  normalizeName(name, "-", s);
  int id = 0;
  // Hyphens are already gone here but underscores are not, so "blowfish_old" stays distinct from
  // "blowfish". Rijndael, ChaCha and RC4 names are matched loosely by prefix or content, the
  // others exactly.
  if (s.equals("aes") || s.beginsWith("rijn") || s.beginsWith("rjin"))
    id = kCipherAes;
  else if (s.equals("blowfish2"))
    id = kCipherBlowfish2;
  else if (s.equals("pbes1"))
    id = kCipherPbes1;
  else if (s.equals("pbes2"))
    id = kCipherPbes2;
  else if (s.equals("twofish"))
    id = kCipherTwofish;
  else if (s.equals("des") || s.equals("3des") || s.equals("tripledes") || s.equals("tdes"))
    id = kCipherDes;
  else if (s.equals("rc2"))
    id = kCipherRc2;
  else if (s.beginsWith("chacha"))
    id = kCipherChaCha;
  else if (s.contains("rc4") || s.contains("arcfour"))
    id = kCipherRc4;
  else if (s.equals("pki"))
    id = kCipherPki;
  else if (s.equals("none"))
    id = kCipherNone;
  else if (s.equals("blowfish"))
    id = kCipherBlowfishRefused;
  else if (s.equals("blowfish_old"))
    id = kCipherBlowfishOld;
  // 0 marks a name that matched nothing: the former algorithm stays in force, id and text alike,
  // and no error is reported.
  if (id == 0) return;
  m_algorithmId = id;
  // The normalized name is what the getter returns, so "AES" reads back as "aes".
  m_algorithmText.setFromSbUtf8(s);
}

void ClsCrypt2::get_CipherMode(XString& out) {
  static const char* const kNames[] = {"cbc", "ecb", "cfb", "ctr", "", "ofb", "gcm", "aead"};
  int mode = m_sym.m_cipherMode;
  // The table is indexed by the mode's value, so its order must follow the mode constants. Value 4
  // has no name; like a value out of range, it falls through to the text that put_CipherMode()
  // kept.
  if (mode >= 0 && mode <= 7 && mode != 4) {
    out.setFromUtf8(kNames[mode]);
    return;
  }
  CritSecExitor lock(this);
  out.copyFromX(m_cipherModeText);
}

void ClsCrypt2::put_CipherMode(XString& name) {
  CritSecExitor lock(this);
  StringBuffer s;
  normalizeName(name, "- ", s);
  int mode = kModeInvalid;
  // CBC is the one mode matched by prefix, so any name starting with "cb" selects it; the others
  // must match exactly once hyphens and blanks are removed.
  if (s.beginsWith("cb"))
    mode = kModeCbc;
  else if (s.equals("cfb"))
    mode = kModeCfb;
  else if (s.equals("ofb"))
    mode = kModeOfb;
  else if (s.equals("gcm"))
    mode = kModeGcm;
  else if (s.equals("aead"))
    mode = kModeAead;
  else if (s.equals("ctr"))
    mode = kModeCtr;
  else if (s.equals("ecb"))
    mode = kModeEcb;
  // A name of no mode is kept, so that the next encryption can say which
  // name it refuses (instead of running ECB in its place).
  m_cipherModeText.setFromSbUtf8(s);
  m_sym.m_cipherMode = mode;
}

void ClsCrypt2::get_Charset(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_charset.getNameStr());
}

void ClsCrypt2::put_Charset(XString& name) {
  CritSecExitor lock(this);
  StringBuffer s;
  normalizeName(name, "", s);
  // An unknown charset name does not keep the former charset: the setting falls back to "ansi".
  if (s.equals("ansi") || !m_charset.setByName(s.getString())) m_charset.setByName("ansi");
}

void ClsCrypt2::get_PbesAlgorithm(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_pbesAlgorithm);
}

void ClsCrypt2::put_PbesAlgorithm(XString& name) {
  CritSecExitor lock(this);
  m_pbesAlgorithm.copyFromX(name);
}

void ClsCrypt2::get_PbesPassword(XString& out) {
  CritSecExitor lock(this);
  // out is made secure before the password is copied into it, so the caller's copy is wiped as
  // well when it is released.
  out.setSecureX(true);
  out.copyFromX(m_pbesPassword);
}

void ClsCrypt2::put_PbesPassword(XString& password) {
  CritSecExitor lock(this);
  // Also changes the caller's string, which is secure from here on. The old password is wiped
  // before the new one is copied in.
  password.setSecureX(true);
  m_pbesPassword.secureClear();
  m_pbesPassword.copyFromX(password);
}

void ClsCrypt2::get_Salt(DataBuffer& out) {
  CritSecExitor lock(this);
  out.copyFrom(m_salt);
}

void ClsCrypt2::put_Salt(DataBuffer& salt) {
  CritSecExitor lock(this);
  m_salt.copyFrom(salt);
}

void ClsCrypt2::get_SecretKey(DataBuffer& out) {
  CritSecExitor lock(this);
  out.setSecure(true);
  out.copyFrom(m_sym.m_key);
}

void ClsCrypt2::put_SecretKey(DataBuffer& key) {
  CritSecExitor lock(this);
  key.setSecure(true);
  // Wipes the old key before the copy. m_keyLength stays as it is, whereas SetEncodedKey() derives
  // it from the key.
  m_sym.m_key.secureClear();
  m_sym.m_key.copyFrom(key);
}

void ClsCrypt2::get_IV(DataBuffer& out) {
  // Appends to out without clearing it, and at most the first 16 bytes of the stored IV.
  out.append(m_sym.m_iv.getData(), m_sym.m_iv.getSize() < 16 ? m_sym.m_iv.getSize() : 16);
}

void ClsCrypt2::put_IV(DataBuffer& iv) {
  CritSecExitor lock(this);
  m_sym.setIv(iv);
}

void ClsCrypt2::get_HashAlgorithm(XString& out) {
  CritSecExitor lock(this);
  // Id 0 means the last name set was no known hash; the caller then reads back the text as it was
  // given, not a canonical name.
  if (m_hashId == 0) {
    out.copyFromX(m_hashNameText);
    return;
  }
  out.setFromUtf8(hashIdToAlgName(m_hashId));
}

void ClsCrypt2::put_HashAlgorithm(XString& name) {
  CritSecExitor lock(this);
  // A name of no digest is kept: the next member that hashes fails and
  // names it, instead of computing SHA-1 in its place.
  m_hashId = hashIdFromAlgName(name.getUtf8());
  if (m_hashId == 0) m_hashNameText.copyFromX(name);
}

// To be called before hashing: it turns the id 0 left by put_HashAlgorithm() into a logged failure
// that quotes the refused name.
bool ClsCrypt2::checkHashId(LogBase& log) {
  if (m_hashId != 0) return true;
  log.logError("HashAlgorithm names no supported hash algorithm.");
  log.logDataX("HashAlgorithm", m_hashNameText);
  return false;
}

void ClsCrypt2::get_MacAlgorithm(XString& out) {
  static const char* const kNames[] = {"hmac", "poly1305", "umac"};
  // Ids run from 1 to 3 and the table from 0, hence the - 1. An id outside the range reads as
  // "hmac".
  out.setFromUtf8(kNames[(m_macAlgId >= 1 && m_macAlgId <= 3 ? m_macAlgId : 1) - 1]);
}

void ClsCrypt2::put_MacAlgorithm(XString& name) {
  CritSecExitor lock(this);
  StringBuffer s;
  normalizeName(name, "-", s);
  // Any name starting with "poly" selects Poly1305. A name that is neither this nor "umac" selects
  // HMAC, so a misspelt one is not reported.
  if (s.beginsWith("poly"))
    m_macAlgId = 2;
  else if (s.equals("umac"))
    m_macAlgId = 3;
  else
    m_macAlgId = 1;
}

void ClsCrypt2::get_CompressionAlgorithm(XString& out) {
  out.setFromUtf8("bzip2");
}

// ---------------------------------------------------------------------------
// Key material in encoded form

bool ClsCrypt2::GetEncodedKey(XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEncodedKey");
  out.setSecureX(true);
  _clsEncode enc;
  encoderFor(encoding, enc);
  enc.encodeBinary(m_sym.m_key, out, false, m_log);
  return true;
}

void ClsCrypt2::SetEncodedKey(XString& keyStr, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetEncodedKey");
  // The key text becomes secure first, and only the name of the encoding goes into the log.
  keyStr.setSecureX(true);
  m_log.logDataX("encoding", encoding);
  _clsEncode enc;
  encoderFor(encoding, enc);
  DataBuffer key;
  key.setSecure(true);
  enc.decodeBinary(keyStr, key, false, m_log);
  // A text that decodes to nothing leaves both the former key and its length in place.
  if (key.getSize() == 0) {
    m_log.logInfo("Key not set, no data provided.");
    return;
  }
  m_sym.m_key.secureClear();
  m_sym.m_key.copyFrom(key);
  // The length follows the key: 32 hex digits decode to 16 bytes, so m_keyLength becomes 128.
  m_sym.m_keyLength = static_cast<int>(key.getSize() * 8);
  m_log.logDataInt("keyLengthInBits", m_sym.m_keyLength);
}

bool ClsCrypt2::GetEncodedIV(XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEncodedIV");
  uint32_t n = static_cast<uint32_t>(get_BlockSize());
  // Returns no more than one block of the IV, and less when a shorter one is stored: with AES and
  // an 8-byte IV, 8 bytes are encoded.
  if (n > m_sym.m_iv.getSize()) n = m_sym.m_iv.getSize();
  DataBuffer iv;
  iv.append(m_sym.m_iv.getData(), n);
  _clsEncode enc;
  encoderFor(encoding, enc);
  enc.encodeBinary(iv, out, false, m_log);
  return true;
}

void ClsCrypt2::SetEncodedIV(XString& ivStr, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetEncodedIV");
  m_log.logDataUint32("inStrLen", ivStr.getSizeUtf8());  // the IV itself is not logged
  m_log.logDataX("encoding", encoding);
  _clsEncode enc;
  encoderFor(encoding, enc);
  DataBuffer iv;
  enc.decodeBinary(ivStr, iv, false, m_log);
  m_sym.setIv(iv);
}

bool ClsCrypt2::GetEncodedSalt(XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEncodedSalt");
  _clsEncode enc;
  encoderFor(encoding, enc);
  return enc.encodeBinary(m_salt, out, false, m_log);
}

void ClsCrypt2::SetEncodedSalt(XString& saltStr, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetEncodedSalt");
  m_log.logDataX("inStr", saltStr);
  m_log.logDataX("encoding", encoding);
  _clsEncode enc;
  encoderFor(encoding, enc);
  DataBuffer salt;
  enc.decodeBinary(saltStr, salt, false, m_log);
  // Moves the decoded bytes into the setting instead of copying them; the local buffer is not used
  // afterwards.
  m_salt.takeData(salt);
}

bool ClsCrypt2::GetEncodedAad(XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEncodedAad");
  _clsEncode enc;
  encoderFor(encoding, enc);
  return enc.encodeBinary(m_sym.m_aad, out, false, m_log);
}

// Shared by the setters of the associated data and the authentication tag; name is the method name
// under which the log entries appear. target must be a buffer of this object, since it is changed
// under this object's lock.
bool ClsCrypt2::setEncodedBuffer(const char* name, XString& text, XString& encoding,
                                 DataBuffer& target) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, name);
  m_log.logDataX("inStr", text);
  m_log.logDataX("encoding", encoding);
  _clsEncode enc;
  encoderFor(encoding, enc);
  DataBuffer bytes;
  bool ok = enc.decodeBinary(text, bytes, false, m_log);
  // The target is replaced before the result is looked at, so after false the former value is gone
  // and whatever was decoded stands in its place.
  target.takeData(bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::SetEncodedAad(XString& aadStr, XString& encoding) {
  return setEncodedBuffer("SetEncodedAad", aadStr, encoding, m_sym.m_aad);
}

bool ClsCrypt2::GetEncodedAuthTag(XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEncodedAuthTag");
  _clsEncode enc;
  encoderFor(encoding, enc);
  return enc.encodeBinary(m_sym.m_authTag, out, false, m_log);
}

bool ClsCrypt2::SetEncodedAuthTag(XString& tagStr, XString& encoding) {
  return setEncodedBuffer("SetEncodedAuthTag", tagStr, encoding, m_sym.m_authTag);
}

void ClsCrypt2::RandomizeKey() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RandomizeKey");
  // The old key is wiped first, and the new bytes are then appended to the emptied buffer. A key
  // length of 256 bits gives 32 bytes; one below 8 divides to 0 and leaves the key empty.
  m_sym.m_key.secureClear();
  int n = m_sym.m_keyLength / 8;
  if (n > 0) appendRandomBytes(n, m_sym.m_key);
}

void ClsCrypt2::RandomizeIV() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RandomizeIV");
  DataBuffer iv;
  // The IV gets one block of the current cipher, 16 bytes for AES or 8 for DES, so the algorithm
  // has to be set before this call.
  appendRandomBytes(get_BlockSize(), iv);
  m_sym.setIv(iv);
}

}  // namespace varnok
