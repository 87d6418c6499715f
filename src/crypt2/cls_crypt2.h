// ClsCrypt2: the public class of the Python type Crypt2, one object that
// holds the settings of a cryptographic toolbox (cipher, key, IV, password
// encryption, charset, encoding, hash, MAC and key-derivation settings) and
// runs its members over the engines of crypto/.
//
// The members are grouped by what they do, one source file per group:
//   cls_crypt2.cpp          the object, its settings and the key material
//   cls_crypt2_encrypt.cpp  symmetric encryption and decryption
//   cls_crypt2_hash.cpp     digests and checksums
//   cls_crypt2_mac.cpp      HMAC and Poly1305
//   cls_crypt2_kdf.cpp      key derivation, bcrypt, one-time passwords
//   cls_crypt2_encode.cpp   encodings, compression, charsets, files, tools
//   cls_crypt2_sign.cpp     CMS signing and verification
//   cls_crypt2_pki.cpp      public-key encryption and certificate sources
//   cls_crypt2_stream.cpp   streams and file encryption
// Each group declares its members in its own section below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/secure_data.h"
#include "core/xstring.h"
#include "crypto/crypt_context.h"
#include "crypto/sym_settings.h"
#include "certs/system_certs.h"
#include "pkcs/cms_signing.h"
#include "text/cls_encode.h"
#include "text/vn_charset.h"

namespace varnok {

class ClsBase;
class ClsBinData;
class ClsCert;
class ClsCertChain;
class ClsPrivateKey;
class ClsSecureString;
class ClsStream;
class ClsStringBuilder;
class ClsTask;
class ClsXmlCertVault;
class HashState;
class LogBase;
class Haval2;
class StringBuffer;

// What the object creates on demand: the running digests of the streaming
// hash members, one slot per hash family.
class _clsCryptPtrs {
 public:
  _clsCryptPtrs();
  virtual ~_clsCryptPtrs();
  _clsCryptPtrs(const _clsCryptPtrs&) = delete;
  _clsCryptPtrs& operator=(const _clsCryptPtrs&) = delete;

  // Families of the streaming digests.
  enum Family : int {
    kSha1,
    kSha2,
    kMd2,
    kMd4,
    kMd5,
    kRipemd128,
    kRipemd160,
    kRipemd256,
    kRipemd320,
    kHaval,
    kSha3,
    kTree,
    kFamilies
  };
  // The family of a hash id, -1 for an id without a streaming digest.
  static int familyOf(int hashId);

  std::unique_ptr<HashState> m_digests[kFamilies];
  std::unique_ptr<Haval2> m_haval;
};

// Switches the strict padding check of the settings on or off for one
// decryption, and back when it ends.
class StrictPadding {
 public:
  StrictPadding(_vnSymSettings& s, bool on) : m_s(s), m_saved(s.m_strictPadding) {
    s.m_strictPadding = on;
  }
  ~StrictPadding() { m_s.m_strictPadding = m_saved; }
  StrictPadding(const StrictPadding&) = delete;
  StrictPadding& operator=(const StrictPadding&) = delete;

 private:
  _vnSymSettings& m_s;
  bool m_saved;
};

class ClsCrypt2 : public _clsEncode, public ClsBase {
 public:
  static constexpr int kClassId = 50;
  // The cipher mode of a CipherMode name that names no mode.
  static constexpr int kModeInvalid = -1;

  ClsCrypt2();
  ~ClsCrypt2() override;
  static ClsCrypt2* createNewCls();

  // ---- Settings ----
  void get_CryptAlgorithm(XString& out);
  void put_CryptAlgorithm(XString& name);
  void get_CipherMode(XString& out);
  void put_CipherMode(XString& name);
  int get_PaddingScheme() { return m_sym.m_paddingScheme; }
  void put_PaddingScheme(int v) { m_sym.m_paddingScheme = v; }
  int get_KeyLength() { return m_sym.m_keyLength; }
  void put_KeyLength(int v) { m_sym.m_keyLength = v; }
  int get_BlockSize();
  bool get_FirstChunk() { return m_firstChunk; }
  void put_FirstChunk(bool b) { m_firstChunk = b; }
  bool get_LastChunk() { return m_lastChunk; }
  void put_LastChunk(bool b) { m_lastChunk = b; }
  int get_InitialCount() { return static_cast<int>(m_sym.m_initialCount); }
  void put_InitialCount(int v) { m_sym.m_initialCount = static_cast<uint32_t>(v); }
  int get_Rc2EffectiveKeyLength() { return m_sym.m_rc2EffectiveKeyLength; }
  void put_Rc2EffectiveKeyLength(int v) { m_sym.m_rc2EffectiveKeyLength = v; }
  int get_IterationCount() { return m_iterationCount; }
  void put_IterationCount(int v) { m_iterationCount = v <= 0 ? 1 : v; }
  void get_Charset(XString& out);
  void put_Charset(XString& name);
  void get_EncodingModeProp(XString& out) { get_EncodingMode(out); }
  void put_EncodingModeProp(XString& name) { put_EncodingMode(name); }
  void get_UuModeProp(XString& out) { get_UuMode(out); }
  void put_UuModeProp(XString& mode) { put_UuMode(mode); }
  void get_UuFilenameProp(XString& out) { get_UuFilename(out); }
  void put_UuFilenameProp(XString& name) { put_UuFilename(name); }
  void get_PbesAlgorithm(XString& out);
  void put_PbesAlgorithm(XString& name);
  void get_PbesPassword(XString& out);
  void put_PbesPassword(XString& password);
  void get_Salt(DataBuffer& out);
  void put_Salt(DataBuffer& salt);
  void get_SecretKey(DataBuffer& out);
  void put_SecretKey(DataBuffer& key);
  void get_IV(DataBuffer& out);
  void put_IV(DataBuffer& iv);
  void get_HashAlgorithm(XString& out);
  void put_HashAlgorithm(XString& name);
  int get_HavalRounds() { return m_havalRounds; }
  void put_HavalRounds(int v) { m_havalRounds = v <= 2 ? 3 : (v >= 6 ? 5 : v); }
  void get_MacAlgorithm(XString& out);
  void put_MacAlgorithm(XString& name);
  int get_BCryptWorkFactor() { return m_bcryptWorkFactor; }
  void put_BCryptWorkFactor(int v) { m_bcryptWorkFactor = v < 4 ? 4 : (v > 31 ? 31 : v); }
  void get_CompressionAlgorithm(XString& out);
  void put_CompressionAlgorithm(XString&) {}

  // ---- Key material ----
  bool GetEncodedKey(XString& encoding, XString& out);
  void SetEncodedKey(XString& keyStr, XString& encoding);
  bool GetEncodedIV(XString& encoding, XString& out);
  void SetEncodedIV(XString& ivStr, XString& encoding);
  bool GetEncodedSalt(XString& encoding, XString& out);
  void SetEncodedSalt(XString& saltStr, XString& encoding);
  bool GetEncodedAad(XString& encoding, XString& out);
  bool SetEncodedAad(XString& aadStr, XString& encoding);
  bool GetEncodedAuthTag(XString& encoding, XString& out);
  bool SetEncodedAuthTag(XString& tagStr, XString& encoding);
  void RandomizeKey();
  void RandomizeIV();

  ClsCrypt2* LoadTaskCaller(ClsTask* task);

  // ---- Symmetric encryption (cls_crypt2_encrypt.cpp) ----
  bool EncryptBytes(const DataBuffer& data, DataBuffer& out);
  bool EncryptBytesENC(const DataBuffer& data, XString& out);
  bool EncryptString(XString& text, DataBuffer& out);
  bool EncryptStringENC(XString& text, XString& out);
  bool EncryptEncoded(XString& encoded, XString& out);
  bool EncryptSb(ClsStringBuilder* sb, ClsBinData* bd);
  bool EncryptBd(ClsBinData* bd);
  bool EncryptSecureENC(ClsSecureString* ss, XString& out);
  bool DecryptBytes(const DataBuffer& data, DataBuffer& out);
  bool DecryptBytesENC(XString& encoded, DataBuffer& out);
  bool DecryptString(DataBuffer& data, XString& out);
  bool DecryptStringENC(XString& encoded, XString& out);
  bool DecryptEncoded(XString& encoded, XString& out);
  bool DecryptSb(ClsBinData* bd, ClsStringBuilder* sb);
  bool DecryptBd(ClsBinData* bd);
  bool DecryptSecureENC(XString& encoded, ClsSecureString* ss);
  bool MySqlAesEncrypt(XString& text, XString& password, XString& out);
  bool MySqlAesDecrypt(XString& hexText, XString& password, XString& out);
  bool AesKeyWrap(XString& kek, XString& keyData, XString& encoding, XString& out);
  bool AesKeyUnwrap(XString& kek, XString& wrappedKey, XString& encoding, XString& out);
  bool GenerateSecretKey(XString& password, DataBuffer& out);
  bool GenEncodedSecretKey(XString& password, XString& encoding, XString& out);
  void SetSecretKeyViaPassword(XString& password);

  // The cores behind every encryption and decryption member; the output is
  // replaced. Decryption consumes a leading "Salted__" header of the input.
  bool encryptBytesNew(const DataBuffer& in, DataBuffer& out, LogBase& log);
  bool decryptBytesNew(DataBuffer& in, DataBuffer& out, LogBase& log);
  // The same over input that is not to be changed (copied only for a header).
  bool decryptConst(const DataBuffer& in, DataBuffer& out, LogBase& log);

  // ---- Digests and checksums (cls_crypt2_hash.cpp) ----
  bool HashBytes(const DataBuffer& data, DataBuffer& out);
  bool HashBytesENC(const DataBuffer& data, XString& out);
  bool HashString(XString& text, DataBuffer& out);
  bool HashStringENC(XString& text, XString& out);
  bool HashBdENC(ClsBinData* bd, XString& out);
  bool HashFile(XString& path, DataBuffer& out);
  bool HashFileENC(XString& path, XString& out);
  bool HashBeginBytes(DataBuffer& data);
  bool HashBeginString(XString& text);
  bool HashMoreBytes(DataBuffer& data);
  bool HashMoreString(XString& text);
  bool HashFinal(DataBuffer& out);
  bool HashFinalENC(XString& out);
  unsigned CrcBytes(XString& crcName, const DataBuffer& data);
  unsigned CrcFile(XString& crcName, XString& path);

  // ---- HMAC and Poly1305 (cls_crypt2_mac.cpp) ----
  void SetHmacKeyBytes(DataBuffer& key);
  void SetHmacKeyString(XString& key);
  void SetHmacKeyEncoded(XString& key, XString& encoding);
  bool SetMacKeyBytes(DataBuffer& key);
  bool SetMacKeyString(XString& key);
  bool SetMacKeyEncoded(XString& key, XString& encoding);
  bool HmacBytes(const DataBuffer& data, DataBuffer& out);
  bool HmacBytesENC(const DataBuffer& data, XString& out);
  bool HmacString(XString& text, DataBuffer& out);
  bool HmacStringENC(XString& text, XString& out);
  bool MacBytes(const DataBuffer& data, DataBuffer& out);
  bool MacBytesENC(const DataBuffer& data, XString& out);
  bool MacString(XString& text, DataBuffer& out);
  bool MacStringENC(XString& text, XString& out);
  bool MacBdENC(ClsBinData* bd, XString& out);

  // ---- Key derivation, bcrypt, one-time passwords (cls_crypt2_kdf.cpp) ----
  bool Pbkdf1(XString& password, XString& charset, XString& hashAlg, XString& salt,
              int iterationCount, int outputKeyBitLen, XString& encoding, XString& out);
  bool Pbkdf2(XString& password, XString& charset, XString& hashAlg, XString& salt,
              int iterationCount, int outputKeyBitLen, XString& encoding, XString& out);
  bool BCryptHash(XString& password, XString& out);
  bool BCryptVerify(XString& password, XString& bcryptHash);
  bool Hotp(XString& secret, XString& secretEnc, XString& counterHex, int numDigits,
            int truncOffset, XString& hashAlg, XString& out);
  bool Totp(XString& secret, XString& secretEnc, XString& t0, XString& tNow, int tStep,
            int numDigits, int truncOffset, XString& hashAlg, XString& out);
  bool EncodeInt(int value, int numBytes, bool littleEndian, XString& encoding, XString& out);

  // ---- Encodings, compression, charsets, files, tools (cls_crypt2_encode.cpp) ----
  bool Encode(DataBuffer& data, XString& encoding, XString& out);
  bool Decode(XString& encodedText, XString& encoding, DataBuffer& out);
  bool EncodeString(XString& text, XString& charset, XString& encoding, XString& out);
  bool DecodeString(XString& encodedText, XString& charset, XString& encoding, XString& out);
  bool ReEncode(XString& encodedData, XString& fromEncoding, XString& toEncoding, XString& out);
  bool CompressBytes(DataBuffer& data, DataBuffer& out);
  bool CompressBytesENC(DataBuffer& data, XString& out);
  bool CompressString(XString& text, DataBuffer& out);
  bool CompressStringENC(XString& text, XString& out);
  bool InflateBytes(DataBuffer& data, DataBuffer& out);
  bool InflateBytesENC(XString& encodedData, DataBuffer& out);
  bool InflateString(DataBuffer& data, XString& out);
  bool InflateStringENC(XString& encodedData, XString& out);
  bool StringToBytes(XString& text, XString& charset, DataBuffer& out);
  bool BytesToString(DataBuffer& data, XString& charset, XString& out);
  bool ReadFile(XString& path, DataBuffer& out);
  bool WriteFile(XString& path, DataBuffer& data);
  bool TrimEndingWith(XString& text, XString& ending, XString& out);
  bool GenerateUuid(XString& out);
  bool GenRandomBytesENC(int numBytes, XString& out);
  // Takes neither the object lock nor the log.
  bool ByteSwap4321(DataBuffer& data, DataBuffer& out);

  // ---- Streams and file encryption (cls_crypt2_stream.cpp) ----
  bool EncryptStream(ClsStream* stream);
  bool DecryptStream(ClsStream* stream);
  bool VnEncryptFile(XString& inPath, XString& outPath);
  bool VnDecryptFile(XString& inPath, XString& outPath);
  // The file core: true encrypts, false decrypts.
  bool vnEncDecFile(XString& inPath, XString& outPath, bool encrypt, LogBase& log);

  // ---- Public-key encryption and certificate sources (cls_crypt2_pki.cpp) ----
  bool SetEncryptCert(ClsCert* cert);
  void AddEncryptCert(ClsCert* cert);
  void ClearEncryptCerts();
  bool SetDecryptCert(ClsCert* cert);
  bool SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key);
  ClsCert* GetDecryptCert();
  bool AddPfxSourceFile(XString& path, XString& password);
  bool AddPfxSourceData(DataBuffer& pfx, XString& password);
  bool UseCertVault(ClsXmlCertVault* vault);
  void SetTsaHttpObj(ClsBase* http);
  void get_Pkcs7CryptAlg(XString& out);
  void put_Pkcs7CryptAlg(XString& name);
  bool get_OaepPadding() { return m_oaepPadding; }
  void put_OaepPadding(bool b) { m_oaepPadding = b; }
  void get_OaepHash(XString& out);
  void put_OaepHash(XString& name);
  void get_OaepMgfHash(XString& out);
  void put_OaepMgfHash(XString& name);
  // The "pki" cores: DER EnvelopedData for the encryption certificates, and
  // the content of an EnvelopedData (or of an opaque SignedData, unverified).
  bool encryptPki(const DataBuffer& in, DataBuffer& out, LogBase& log);
  bool decryptPkcs7(const DataBuffer& in, DataBuffer& out, LogBase& log);

  // ---- CMS signing and verification (cls_crypt2_sign.cpp) ----
  bool SignBytes(DataBuffer& data, DataBuffer& out);
  bool SignBytesENC(DataBuffer& data, XString& out);
  bool SignString(XString& text, DataBuffer& out);
  bool SignStringENC(XString& text, XString& out);
  bool SignSbENC(ClsStringBuilder* sb, XString& out);
  bool SignBdENC(ClsBinData* bd, XString& out);
  bool CreateDetachedSignature(XString& inPath, XString& sigPath);
  bool CreateP7S(XString& inPath, XString& p7sPath);
  bool OpaqueSignBytes(DataBuffer& data, DataBuffer& out);
  bool OpaqueSignBytesENC(DataBuffer& data, XString& out);
  bool OpaqueSignString(XString& text, DataBuffer& out);
  bool OpaqueSignStringENC(XString& text, XString& out);
  bool OpaqueSignBd(ClsBinData* bd);
  bool CreateP7M(XString& inPath, XString& p7mPath);
  bool VerifyBytes(DataBuffer& data, DataBuffer& sig);
  bool VerifyBytesENC(DataBuffer& data, XString& encodedSig);
  bool VerifyString(XString& text, DataBuffer& sig);
  bool VerifyStringENC(XString& text, XString& encodedSig);
  bool VerifySbENC(ClsStringBuilder* sb, XString& encodedSig);
  bool VerifyBdENC(ClsBinData* bd, XString& encodedSig);
  bool VerifyDetachedSignature(XString& inPath, XString& sigPath);
  bool VerifyP7S(XString& inPath, XString& p7sPath);
  bool OpaqueVerifyBytes(DataBuffer& p7m, DataBuffer& out);
  bool OpaqueVerifyBytesENC(XString& p7m, DataBuffer& out);
  bool OpaqueVerifyString(DataBuffer& p7m, XString& out);
  bool OpaqueVerifyStringENC(XString& p7m, XString& out);
  bool OpaqueVerifyBd(ClsBinData* bd);
  bool VerifyP7M(XString& p7mPath, XString& outPath);
  bool SetSigningCert(ClsCert* cert);
  bool SetSigningCert2(ClsCert* cert, ClsPrivateKey* key);
  bool AddSigningCert(ClsCert* cert);
  void ClearSigningCerts();
  bool SetVerifyCert(ClsCert* cert);
  ClsCert* GetSignerCert(int index);
  ClsCertChain* GetSignerCertChain(int index);
  ClsCert* GetLastCert();
  bool HasSignatureSigningTime(int index);
  bool GetSignatureSigningTimeStr(int index, XString& out);
  bool Pkcs7ExtractDigest(int signerIndex, XString& pkcs7, XString& out);
  bool GetSignedAttributes(int signerIndex, ClsBinData* pkcs7Der, ClsStringBuilder* sbJson);
  void get_SigningAlg(XString& out);
  void put_SigningAlg(XString& alg);
  bool get_IncludeCertChain() { return m_cms.m_includeCertChain; }
  void put_IncludeCertChain(bool b) { m_cms.m_includeCertChain = b; }
  int get_NumSignerCerts() { return m_cms.numLastSignerCerts(); }
  bool get_CadesEnabled() { return m_cms.m_cadesEnabled; }
  void put_CadesEnabled(bool b) { m_cms.m_cadesEnabled = b; }
  void get_CadesSigPolicyHash(XString& out);
  void put_CadesSigPolicyHash(XString& v);
  void get_CadesSigPolicyId(XString& out);
  void put_CadesSigPolicyId(XString& v);
  void get_CadesSigPolicyUri(XString& out);
  void put_CadesSigPolicyUri(XString& v);
  void get_CmsOptions(XString& out);
  void put_CmsOptions(XString& v);
  void get_SigningAttributes(XString& out);
  void put_SigningAttributes(XString& v);

  // ---- Used by the groups ----
  _vnSymSettings& symSettings() { return m_sym; }
  _vnCryptContext& cryptContext() { return m_ctx; }
  int algorithmId() const { return m_algorithmId; }
  int hashId() const { return m_hashId; }
  _vnCharset& charset() { return m_charset; }
  // The block size of an algorithm id (0 for "pki", "pbes1" and "pbes2").
  static int blockSizeOf(int algorithmId);
  // Text in the object's Charset, without a byte-order mark unless the
  // charset name asks for one.
  bool textToBytes(XString& text, DataBuffer& out, bool closeContext);
  // A temporary encoder for an encoding name (base64 for an unknown name).
  static void encoderFor(XString& encoding, _clsEncode& enc);
  // encoderFor for a caller that refuses a name with no encoding ("" keeps
  // base64): false, logged, for an unknown one.
  bool knownEncoderFor(XString& encoding, _clsEncode& enc);
  // Logs that a member waits for a subsystem that is not built yet, and
  // fails.
  bool waitsFor(const char* method, const char* what);
  // False, with the reason logged, while HashAlgorithm names no digest.
  bool checkHashId(LogBase& log);

 private:
  bool setEncodedBuffer(const char* name, XString& text, XString& encoding, DataBuffer& target);
  // Stream and file helpers (cls_crypt2_stream.cpp).
  bool streamRun(bool encrypt, ClsStream* stream);
  bool vnEncDecWhole(bool encrypt, XString& inPath, XString& outPath, LogBase& log);
  // Encryption helpers (cls_crypt2_encrypt.cpp).
  bool checkCipherMode(LogBase& log);
  void dropRun();
  bool startRun(bool encrypt, LogBase& log);
  bool checkOpenSslEnc(DataBuffer& in, LogBase& log);
  bool runPbes(bool encrypt, const DataBuffer& in, DataBuffer& out, LogBase& log);
  void cryptDetails(const DataBuffer& data, LogBase& log);
  void plainToText(const DataBuffer& bytes, XString& out);
  bool decodeInput(XString& encoded, DataBuffer& out);
  bool encryptText(XString& text, DataBuffer& cipher);
  bool decryptToText(DataBuffer& cipher, XString& out);
  static void mySqlSettings(XString& password, _vnSymSettings& s);
  bool keyWrap(bool wrap, XString& kek, XString& data, XString& encoding, XString& out);
  bool generateSecretKey(XString& password, DataBuffer& out);
  // Digest helpers (cls_crypt2_hash.cpp).
  int havalBits() const;
  void setupHaval(Haval2& h) const;
  bool digestBytes(const unsigned char* data, uint32_t n, DataBuffer& out, LogBase& log);
  bool digestFile(XString& path, DataBuffer& out);
  bool feedStreaming(bool begin, const DataBuffer& bytes, LogBase& log);
  void finishStreaming(DataBuffer& out);
  // MAC helpers (cls_crypt2_mac.cpp).
  bool hmacOf(const unsigned char* data, uint32_t n, DataBuffer& out, LogBase& log);
  bool macOf(const unsigned char* data, uint32_t n, DataBuffer& out, LogBase& log);
  void setMacKey(const DataBuffer& key);
  bool macKeyFromText(XString& key, DataBuffer& bytes);
  bool macKeyFromEncoded(XString& key, XString& encoding, DataBuffer& bytes);
  // KDF helpers (cls_crypt2_kdf.cpp).
  bool kdfArgs(XString& hashAlg, XString& salt, int iterations, XString& encoding,
               DataBuffer& saltBytes, int& hashId);
  bool hotp(XString& secret, XString& secretEnc, const DataBuffer& counter, int numDigits,
            int truncOffset, XString& hashAlg, XString& out);
  // Encoding helpers (cls_crypt2_encode.cpp).
  void shareUu(_clsEncode& enc);
  void takeUu(_clsEncode& enc);
  bool inflate(const DataBuffer& in, DataBuffer& out);
  void inflatedToText(const DataBuffer& bytes, XString& out);

  int m_algorithmId = kCipherAes;
  XString m_algorithmText;
  _vnSymSettings m_sym;
  _vnCryptContext m_ctx;
  // Plaintext of a chunked GCM or ChaCha20-Poly1305 decryption, held until
  // the last chunk has verified the tag.
  DataBuffer m_heldPlain;
  XString m_cipherModeText;  // a CipherMode name that names no mode
  bool m_firstChunk = true;
  bool m_lastChunk = true;
  _vnCharset m_charset;
  XString m_pbesAlgorithm;
  XString m_pbesPassword;
  DataBuffer m_salt;
  int m_iterationCount = 1024;
  // The key under which the object's secure holders encipher their content.
  DataBuffer m_objectKey;
  vnSecureString m_opensslPassword;
  DataBuffer m_hmacKey;
  int m_hashId = 1;
  XString m_hashNameText;  // a HashAlgorithm name that names no digest
  int m_havalRounds = 3;
  int m_macAlgId = 1;  // 1 hmac, 2 poly1305, 3 umac
  int m_bcryptWorkFactor = 10;
  std::unique_ptr<_clsCryptPtrs> m_ptrs;
  // Public-key and signing settings.
  int m_pkcs7CryptAlg = kCipherAes;
  bool m_oaepPadding = false;
  int m_oaepHashId = 7;
  int m_oaepMgfHashId = 1;
  // The recipients of "pki" encryption; the decrypt certificate with the
  // key given for it (PKCS#1 DER, wiped when replaced); the certificate
  // whose key opened the last envelope.
  std::vector<CertPtr> m_encryptCerts;
  CertPtr m_decryptCert;
  DataBuffer m_decryptKey;
  CertPtr m_lastDecryptCert;
  bool addPfxSource(const DataBuffer& pfx, XString& password);
  // Merges the sources a Cert carries into the object's own.
  void mergeCertSources(ClsCert* cert);
  // The signing certificates, the signing switches, the CAdES options and
  // the signers of the last verification (pkcs/cms_signing.h).
  CmsSigning m_cms;
  // The certificates the object was given: issuers for chains, signer
  // certificates for verification.
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
  // The cores of the signing members (cls_crypt2_sign.cpp).
  bool signMemory(const DataBuffer& data, bool detached, DataBuffer& out);
  bool signText(XString& text, bool detached, DataBuffer& out);
  bool verifyMemory(const DataBuffer& data, const DataBuffer& sig);
  bool verifyText(XString& text, const DataBuffer& sig);
  bool verifyOpaqueMemory(const DataBuffer& msg, DataBuffer& out);
  bool opaqueEncodedInput(XString& p7m, DataBuffer& der);
  bool addSigningCertInner(ClsCert* cert);
};

}  // namespace varnok
