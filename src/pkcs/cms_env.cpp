/*
 * Builds and opens CMS enveloped data: content encrypted under a random symmetric key, which is
 * itself RSA-encrypted for the recipients. The writer computes the lengths of the surrounding DER
 * first, so that the cipher can append its output straight behind them. The reader starts with
 * load, which leaves the ciphertext, IV, cipher choice and recipients in members. The decrypting
 * methods work from those members, so a successful load has to come first; they choose a
 * recipient, recover the content key in decryptFor and finish in symmetricDecrypt.
 */
#include "pkcs/cms_env.h"

#include <cctype>
#include <memory>

#include "certs/der_reader.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/cls_global.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "pkcs/cms_alg_ids.h"
#include "pkcs/cms_ber.h"
#include "pkcs/pkcs7.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr const char* kOidEnveloped = "1.2.840.113549.1.7.3";
constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidRsa = "1.2.840.113549.1.1.1";
constexpr const char* kOidOaep = "1.2.840.113549.1.1.7";
constexpr const char* kOidMgf1 = "1.2.840.113549.1.1.8";
constexpr const char* kOidPSpecified = "1.2.840.113549.1.1.9";
constexpr const char* kOidDesCbc = "1.3.14.3.2.7";
constexpr const char* kOidDesEde3Cbc = "1.2.840.113549.3.7";
constexpr const char* kOidRc2Cbc = "1.2.840.113549.3.2";
constexpr const char* kOidRc4 = "1.2.840.113549.3.4";

struct AesOid {
  const char* oid;
  int bits;
};
// Ordered by key size, because contentAlgId picks entries by index; loadContentAlg searches by
// identifier instead.
constexpr AesOid kAesOids[] = {{"2.16.840.1.101.3.4.1.2", 128},
                               {"2.16.840.1.101.3.4.1.22", 192},
                               {"2.16.840.1.101.3.4.1.42", 256}};

// RC2 parameter versions of the effective key bits (RFC 8018 B.2.3).
int rc2VersionOf(int bits) {
  // The version is a code, not a bit count, for these three sizes: 128 effective bits are written
  // as 58, and rc2BitsOf turns 58 back into 128.
  switch (bits) {
    case 40:
      return 160;
    case 64:
      return 120;
    case 128:
      return 58;
    default:
      return bits;
  }
}

int rc2BitsOf(int version) {
  switch (version) {
    case 160:
      return 40;
    case 120:
      return 64;
    case 58:
      return 128;
    default:
      // From 256 upwards the version is the bit count itself; other unlisted values are read as 32
      // bits.
      return version >= 256 ? version : 32;
  }
}

// Splits v into octets, low first, then writes them in reverse. The do loop gives 0 its one octet,
// and a zero octet goes in front when the top bit is set, since the INTEGER would otherwise read
// as negative: 160 becomes 00 A0, while 58 is just 3A.
void appendSmallInt(int v, DataBuffer& out) {
  unsigned char b[5];
  int n = 0;
  unsigned x = static_cast<unsigned>(v);
  unsigned char tmp[4];
  do {
    tmp[n++] = static_cast<unsigned char>(x & 0xFF);
    x >>= 8;
  } while (x);
  int len = 0;
  if (tmp[n - 1] & 0x80) b[len++] = 0;
  while (n) b[len++] = tmp[--n];
  derAppendTlv(kDerInteger, b, static_cast<uint32_t>(len), out);
}

// Takes at most three content octets, so the result fits an int, and reads them as unsigned: 00 A0
// gives 160. When the tag or length is refused, v keeps its earlier value.
bool readSmallInt(const DerTlv& t, int& v) {
  if (t.tag != kDerInteger || t.len == 0 || t.len > 3) return false;
  v = 0;
  for (uint32_t i = 0; i < t.len; ++i) v = (v << 8) | t.p[i];
  return true;
}

// SEQUENCE { hash OID, NULL }.
bool appendHashAlg(int hashId, DataBuffer& out) {
  return appendDigestAlgId(hashId, true, out);
}

// The content-encryption AlgorithmIdentifier and the IV it carries.
bool contentAlgId(int cipherId, int keyBits, const DataBuffer& iv, DataBuffer& out) {
  DataBuffer seq;
  if (cipherId == kCipherAes) {
    const char* oid = keyBits <= 128   ? kAesOids[0].oid
                      : keyBits <= 192 ? kAesOids[1].oid
                                       : kAesOids[2].oid;
    derAppendOid(oid, seq);
    derAppendTlv(kDerOctetString, iv, seq);
  } else if (cipherId == kCipherDes) {
    // One cipher id covers both DES forms, and keyBits tells them apart: 40 writes the single DES
    // identifier, other values triple DES. The key length chosen in createPkcs7Enveloped follows
    // the same test and must stay in step with it.
    derAppendOid(keyBits == 40 ? kOidDesCbc : kOidDesEde3Cbc, seq);
    derAppendTlv(kDerOctetString, iv, seq);
  } else if (cipherId == kCipherRc2) {
    derAppendOid(kOidRc2Cbc, seq);
    DataBuffer params;
    // RC2 needs its effective key bits as well as the IV, so both go into a SEQUENCE; AES and DES
    // carry the bare IV.
    appendSmallInt(rc2VersionOf(keyBits), params);
    derAppendTlv(kDerOctetString, iv, params);
    derAppendTlv(kDerSequence, params, seq);
  } else if (cipherId == kCipherRc4) {
    // An empty OCTET STRING (no IV): what other CMS readers expect for RC4.
    derAppendOid(kOidRc4, seq);
    derAppendTlv(kDerOctetString, nullptr, 0, seq);
  } else {
    return false;
  }
  derAppendTlv(kDerSequence, seq, out);
  return true;
}

// Writes the algorithm that wraps the content key. PKCS#1 v1.5 has NULL parameters. OAEP writes
// its hash in [0] and MGF1 with its own hash in [1], so the two hashes may differ; [2] is left
// out, which by the standard means an empty label.
bool keyEncAlgId(bool pkcs15, int oaepHashId, int mgfHashId, DataBuffer& out) {
  DataBuffer seq;
  if (pkcs15) {
    derAppendOid(kOidRsa, seq);
    derAppendTlv(kDerNull, nullptr, 0, seq);
  } else {
    derAppendOid(kOidOaep, seq);
    DataBuffer params, hash, mgf, mgfSeq;
    if (!appendHashAlg(oaepHashId, hash)) return false;
    derAppendTlv(0xA0, hash, params);
    derAppendOid(kOidMgf1, mgfSeq);
    if (!appendHashAlg(mgfHashId, mgfSeq)) return false;
    derAppendTlv(kDerSequence, mgfSeq, mgf);
    derAppendTlv(0xA1, mgf, params);
    derAppendTlv(kDerSequence, params, seq);
  }
  derAppendTlv(kDerSequence, seq, out);
  return true;
}

// Adds one recipient to out: version 0, issuer and serial number, key algorithm, then the content
// key encrypted with the certificate's public key. The parts are gathered in ri and reach out as
// the last step, so a failure leaves out as it was.
bool buildOneRecipientInfo(const DataBuffer& key, const Certificate& cert, int oaepHashId,
                           int mgfHashId, bool pkcs15, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "buildOneRecipientInfo");
  const VarnokX509& x = cert.x509();
  uint32_t sn = 0;
  const uint8_t* sp = x.serialBytes(sn);
  DerTlv issuer = x.name(false);
  if (!sp || sn == 0 || !issuer.valid()) {
    log.logError("Failed to create IssuerAndSerial ASN.1");
    return false;
  }
  DataBuffer ri, ias;
  appendSmallInt(0, ri);
  // The issuer is copied with its own header instead of being encoded again, so its bytes stay the
  // same as in the source certificate.
  ias.append(issuer.tlv, issuer.tlvLen);
  derAppendTlv(kDerInteger, sp, sn, ias);
  derAppendTlv(kDerSequence, ias, ri);
  if (!keyEncAlgId(pkcs15, oaepHashId, mgfHashId, ri)) {
    log.logError("Unsupported encryption algorithm OID");
    return false;
  }
  DataBuffer pub;
  if (!x.getPublicKey(pub)) {
    log.logInfo("Failed to get public key.");
    return false;
  }
  DataBuffer wrapped;
  if (!simpleEncrypt(pub, oaepHashId, mgfHashId, pkcs15, key, wrapped, log)) {
    log.logInfo("Failed to RSA encrypt symmetric key.");
    return false;
  }
  derAppendTlv(kDerOctetString, wrapped, ri);
  derAppendTlv(kDerSequence, ri, out);
  return true;
}

std::string upperHex(const uint8_t* p, uint32_t n) {
  StringBuffer hex;
  derAppendHex(p, n, hex);
  std::string s = hex.getString();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() % 2) s = std::string(1, '0') + s;
  return s;
}

// Brings serial numbers to one form for comparing: upper case, an even number of digits and
// without one leading zero byte, which DER adds when the top bit is set. "00c3" becomes "C3" and
// "a1b" becomes "0A1B"; a lone "00" stays, because something must remain to compare.
std::string withoutLeadingZeroByte(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() % 2) s = std::string(1, '0') + s;
  if (s.size() > 2 && s.compare(0, 2, "00") == 0) s.erase(0, 2);
  return s;
}

// The content key in a PKCS#1 v1.5 type-2 block em (k bytes), chosen
// without branching on the block: the message when the block is well formed
// and the message has the wanted length, else the stand-in (of that length).
// With want 0 (a cipher of any key length) only the form is hidden.
void pkcs15SelectKey(const DataBuffer& em, const DataBuffer& standIn, uint32_t want,
                     DataBuffer& out) {
  out.secureClear();
  const uint8_t* b = em.getData();
  const uint32_t k = em.getSize();
  uint32_t good = 0, msgLen = 0;
  // Eleven octets are the least a valid block can have: 00 02, eight of padding and the zero that
  // ends them. A shorter block, such as the empty one left by a failed RSA operation, keeps good
  // at 0.
  if (k >= 11) {
    uint32_t zeroIdx = 0, found = 0;
    for (uint32_t i = 2; i < k; ++i) {
      const uint32_t isZero = static_cast<uint32_t>(b[i] == 0);
      // The bracket is 1 just at the first zero octet, so the negated value is all ones there and
      // 0 elsewhere, and the index is merged in without a branch. With k = 256 and the first zero
      // at 239, zeroIdx ends as 239 and msgLen as 16.
      zeroIdx |= (0u - (isZero & (found ^ 1u))) & i;
      found |= isZero;
    }
    msgLen = k - zeroIdx - 1;
    // The tests are joined with & and not &&, which would stop at the first failed one and make
    // the timing depend on the block. An index of at least 10 means that eight or more padding
    // octets come before the zero.
    good = static_cast<uint32_t>(b[0] == 0) & static_cast<uint32_t>(b[1] == 2) & found &
           static_cast<uint32_t>(zeroIdx >= 10);
    if (want) good &= static_cast<uint32_t>(msgLen == want);
  }
  if (!want) {
    if (good) {
      out.append(b + k - msgLen, msgLen);
    } else {
      out.appendDb(standIn);
    }
    return;
  }
  // All ones when good is 1, otherwise 0, so the loop below reads both sources and does the same
  // work either way.
  const uint32_t mask = 0u - good;
  // Without memory out stays empty, and symmetricDecrypt refuses an empty key.
  unsigned char* o = out.getAppendPtr(want);
  if (!o) return;
  for (uint32_t i = 0; i < want; ++i) {
    // The message sits at the end of the block, so it starts at k - want. The size test keeps the
    // index from wrapping on a short block. standIn must hold at least want octets.
    const uint8_t m = k >= want ? b[k - want + i] : 0;
    o[i] = static_cast<uint8_t>((m & mask) | (standIn.getData()[i] & ~mask));
  }
  // The octets were written through a raw pointer, so the size has to be raised separately.
  out.addToSize(want);
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

namespace {

// Length of a DER header with a one-octet tag: 2 for lengths up to 127, 3 for 128, and 4 for 300
// (tag, 82, 01, 2C). It has to agree with what derAppendHeader writes, or the sizes computed in
// build would be off.
uint32_t derHeaderLen(uint64_t len) {
  uint32_t h = 2;
  if (len >= 0x80)
    for (uint64_t v = len; v; v >>= 8) ++h;
  return h;
}

// ContentInfo { envelopedData, [0] EnvelopedData { version 0, the
// RecipientInfos, EncryptedContentInfo { data, the algorithm, [0] ... } } }
// up to the first byte inside the [0] of the encrypted content, for content
// of a given length: the ciphertext itself (primitive [0], tag 0x80) or a
// constructed OCTET STRING of its pieces (constructed [0], tag 0xA0).
struct EnvelopeHead {
  DataBuffer prefix;
  // Size of the finished message: the prefix plus the content octets that the caller still has to
  // append.
  uint32_t total = 0;

  bool build(const DataBuffer& algId, const DataBuffer& infos, uint64_t cipherLen,
             uint8_t contentTag = 0x80) {
    DataBuffer oidData, oidEnveloped, version;
    derAppendOid(kOidData, oidData);
    derAppendOid(kOidEnveloped, oidEnveloped);
    appendSmallInt(0, version);
    // Lengths are worked out from the inside, as an outer header depends on what it encloses. For
    // 16 octets of AES ciphertext eci is 11 (data identifier) + 31 (algorithm with IV) + 2 + 16 =
    // 60.
    const uint64_t eci =
        oidData.getSize() + uint64_t(algId.getSize()) + derHeaderLen(cipherLen) + cipherLen;
    const uint64_t env = version.getSize() + derHeaderLen(infos.getSize()) +
                         uint64_t(infos.getSize()) + derHeaderLen(eci) + eci;
    const uint64_t explicit0 = derHeaderLen(env) + env;
    const uint64_t ci = oidEnveloped.getSize() + derHeaderLen(explicit0) + explicit0;
    const uint64_t whole = derHeaderLen(ci) + ci;
    // The sums are kept in 64 bits so that this test comes before the casts. The limit also leaves
    // room for the callers' total + 1 in 32 bits.
    if (whole > 0xFFFFFFF0u) return false;
    prefix.clear();
    derAppendHeader(kDerSequence, static_cast<uint32_t>(ci), prefix);
    prefix.appendDb(oidEnveloped);
    derAppendHeader(0xA0, static_cast<uint32_t>(explicit0), prefix);
    derAppendHeader(kDerSequence, static_cast<uint32_t>(env), prefix);
    prefix.appendDb(version);
    derAppendTlv(kDerSet, infos, prefix);
    derAppendHeader(kDerSequence, static_cast<uint32_t>(eci), prefix);
    prefix.appendDb(oidData);
    prefix.appendDb(algId);
    // Announces cipherLen octets that are not in prefix; exactly that many must follow it for the
    // message to be valid.
    derAppendHeader(contentTag, static_cast<uint32_t>(cipherLen), prefix);
    total = static_cast<uint32_t>(whole);
    return true;
  }
};

// The message with the ciphertext as a constructed OCTET STRING of 1000-byte
// pieces inside a constructed [0], as the signed-data writer embeds content.
bool writeConstructedEnvelope(_vnCrypt& crypt, _vnSymSettings& s, const DataBuffer& content,
                              const DataBuffer& algId, const DataBuffer& infos, DataBuffer& out,
                              LogBase& log) {
  // The pieces add headers of their own, so the envelope's lengths are known only after the
  // ciphertext has been made and split. It therefore passes through separate buffers, and a buffer
  // is released once its bytes are wrapped in the next, to limit the memory held at a time.
  DataBuffer cipherText, pieces, body;
  if (!crypt.encryptAll(s, content, cipherText, log)) {
    log.logError("Symmetric encryption of data failed.");
    return false;
  }
  const uint32_t cipherLen = cipherText.getSize();
  derAppendOctetPieces(cipherText.getData(), cipherLen, kCmsOctetPiece, pieces);
  cipherText.clearWithDeallocate();
  // 0x24 is the OCTET STRING tag with the constructed bit set. The size of body, header included,
  // then becomes the content length of the [0].
  derAppendTlv(0x24, pieces, body);
  pieces.clearWithDeallocate();
  EnvelopeHead head;
  if (!head.build(algId, infos, body.getSize(), 0xA0) || !out.ensureBuffer(head.total + 1)) {
    log.logError("The message is too large.");
    return false;
  }
  out.appendDb(head.prefix);
  out.appendDb(body);
  log.logDataUint32("symmetricEncryptedDataSize", cipherLen);
  return true;
}

}  // namespace

bool createPkcs7Enveloped(const DataBuffer& content, int cipherId, int keyBits,
                          const std::vector<CertPtr>& recipients, int oaepHashId, int mgfHashId,
                          bool pkcs15, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "createPkcs7Enveloped");
  out.clear();
  // Settles cipher and key size before anything is derived from them. Triple DES joins the DES id
  // with 192 bits, and only 40 still means single DES. AES sizes round up to one that has an
  // identifier, so 200 becomes 256, and larger values are held at 256. RC2 and RC4 sizes outside
  // 40 to 1024 become 128.
  if (cipherId == kCipherTripleDes) cipherId = kCipherDes;
  if (cipherId == kCipherDes && keyBits != 40) keyBits = 192;
  if (cipherId == kCipherAes) keyBits = keyBits <= 128 ? 128 : keyBits <= 192 ? 192 : 256;
  if ((cipherId == kCipherRc2 || cipherId == kCipherRc4) && (keyBits < 40 || keyBits > 1024))
    keyBits = 128;
  // The IV is one cipher block long; RC4 is a stream cipher and takes none.
  const uint32_t ivLen = cipherId == kCipherAes ? 16 : (cipherId == kCipherRc4 ? 0 : 8);
  DataBuffer iv;
  if (ivLen && !appendRandomBytesLogged(static_cast<int>(ivLen), iv, log)) return false;
  DataBuffer algId;
  if (!contentAlgId(cipherId, keyBits, iv, algId)) {
    log.logError("Unsupported encryption algorithm for PKCS7.");
    log.logError("Unsupported PKCS7 encryption algorithm");
    return false;
  }
  // DES keys are counted with their parity bits, hence 8 or 24 bytes. Other sizes round up to
  // whole bytes: 100 bits take 13.
  const uint32_t keyLen =
      cipherId == kCipherDes ? (keyBits == 40 ? 8 : 24) : static_cast<uint32_t>((keyBits + 7) / 8);
  DataBuffer key;
  key.setSecure(true);
  if (!appendRandomBytesLogged(static_cast<int>(keyLen), key, log)) return false;

  DataBuffer infos;
  bool failed = false;
  for (const CertPtr& c : recipients) {
    if (!c) continue;
    // A failed recipient does not end the loop, so the log shows the failures of the others too,
    // but the message is then given up as a whole. Null entries are skipped.
    if (!buildOneRecipientInfo(key, *c, oaepHashId, mgfHashId, pkcs15, infos, log)) {
      log.logError("Failed to build RecipientInfo ASN.1");
      failed = true;
    }
  }
  if (failed) {
    log.logError("Failed to build PKCS7 enveloped.");
    return false;
  }

  std::unique_ptr<_vnCrypt> crypt = _vnCrypt::createCrypt(cipherId);
  if (!crypt) {
    log.logError("Invalid cryptAlg");
    log.logDataInt("cryptAlg", cipherId);
    return false;
  }
  _vnSymSettings s;
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  // This is the size of the key bytes, while the RC2 effective bits are set apart from it: for
  // keyBits 100 the two are 104 and 100.
  s.m_keyLength = static_cast<int>(keyLen * 8);
  s.m_rc2EffectiveKeyLength = keyBits;
  s.m_key.setSecure(true);
  s.m_key.appendDb(key);
  if (ivLen) s.setIvBytes(iv.getData(), ivLen);
  if (g_usePkcsConstructedEncoding.load())
    return writeConstructedEnvelope(*crypt, s, content, algId, infos, out, log);
  // The DER around the ciphertext is written first, from the ciphertext's
  // length, and the cipher writes behind it into the buffer sized once (the
  // appender keeps one spare byte): the content is held twice at most, the
  // caller's and the message.
  const uint32_t bs = static_cast<uint32_t>(crypt->blockSize());
  const uint64_t n = content.getSize();
  // Block padding adds at least one octet, so an exact multiple gains a full block: with 16-octet
  // blocks, 30 becomes 32, 32 becomes 48 and 0 becomes 16. A block size of 1 means no padding.
  const uint64_t cipherLen = bs > 1 ? n - n % bs + bs : n;
  EnvelopeHead head;
  if (!head.build(algId, infos, cipherLen) || !out.ensureBuffer(head.total + 1)) {
    log.logError("The message is too large.");
    return false;
  }
  out.appendDb(head.prefix);
  // The prefix is already in out, so the cipher must append and not start the buffer afresh.
  if (!crypt->encryptAll(s, content, out, log)) {
    out.clear();
    log.logError("Symmetric encryption of data failed.");
    return false;
  }
  if (out.getSize() != head.total) {
    // A cipher whose output length differs from the one foreseen: the
    // message is rebuilt around the ciphertext it wrote.
    DataBuffer cipherText;
    // The ciphertext starts where the first prefix ended, so it must be copied out before build
    // replaces that prefix with one that may have another length.
    cipherText.appendRange(out, head.prefix.getSize(), out.getSize() - head.prefix.getSize());
    out.clear();
    if (!head.build(algId, infos, cipherText.getSize())) return false;
    out.appendDb(head.prefix);
    out.appendDb(cipherText);
  }
  log.logDataUint32("symmetricEncryptedDataSize", out.getSize() - head.prefix.getSize());
  return true;
}

// ---------------------------------------------------------------------------
// Reading

bool CmsEnvelopedData::isOtherContentType(const uint8_t* p, uint32_t n) {
  // True just for a SEQUENCE that begins with an identifier other than enveloped data. Unreadable
  // input and a bare EnvelopedData, which begins with an INTEGER, both give false, so false alone
  // does not show that the input is enveloped. The input is read as given, without conversion from
  // BER.
  DerReader r(p, n);
  DerTlv root, oid;
  if (!r.next(root) || root.tag != kDerSequence) return false;
  DerReader c(root);
  if (!c.expect(kDerOid, oid)) return false;
  return !derOidEquals(oid, kOidEnveloped);
}

// Drops the results of an earlier load, converts the input to DER and finds the EnvelopedData
// inside it. A failure can leave some members filled, so they are to be used only after true.
bool CmsEnvelopedData::load(const uint8_t* p, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "Pkcs7_EnvelopedData");
  m_recipients.clear();
  m_encrypted.clear();
  m_iv.clear();
  m_contentOid.clear();
  DataBuffer& der = m_der;
  // When the input is DER already, m_der borrows the caller's bytes, and m_encrypted may in turn
  // point into m_der. The input must therefore stay alive and unchanged until decryption is done,
  // not just until load returns.
  if (!p || !n || !cmsBerToDerView(p, n, der, log)) {
    log.logError("Not PKCS7 DER");
    return false;
  }
  DerTlv root, first, explicit0, env;
  if (!DerReader(der.getData(), der.getSize()).next(root) || root.tag != kDerSequence) {
    log.logError("Expected PKCS7 to begin with a sequence tag.");
    return false;
  }
  DerReader r(root);
  if (!r.next(first)) {
    log.logError("Failed to find XML path to EncryptedContentInfo");
    return false;
  }
  // An EnvelopedData without the outer ContentInfo starts with its version number, so the root
  // itself is the structure to read.
  if (first.tag == kDerInteger) return loadEnvelopedData(root.tlv, root.tlvLen, log);
  if (first.tag != kDerOid || !derOidEquals(first, kOidEnveloped)) {
    log.logError("Not enveloped (encrypted) data.");
    return false;
  }
  if (!r.next(explicit0) || !explicit0.isContext(0) || !explicit0.isConstructed() ||
      !DerReader(explicit0).next(env)) {
    log.logError("Failed to find XML path to EncryptedContentInfo");
    return false;
  }
  return loadEnvelopedData(env.tlv, env.tlvLen, log);
}

// Reads the parts in their fixed order: version, optional originator, recipients, encrypted
// content. The content algorithm and ciphertext are stored before the recipients are read, and one
// invalid recipient makes the whole load fail.
bool CmsEnvelopedData::loadEnvelopedData(const uint8_t* p, uint32_t n, LogBase& log) {
  DerTlv env;
  if (!DerReader(p, n).next(env) || env.tag != kDerSequence) {
    log.logError("Failed to find XML path to EncryptedContentInfo");
    return false;
  }
  DerReader r(env);
  DerTlv version, f, infos, eci;
  if (!r.expect(kDerInteger, version) || !r.next(f)) {
    log.logError("No EncryptedContentInfo found.");
    return false;
  }
  if (f.isContext(0)) {
    // originatorInfo comes first
    if (!r.next(f)) {
      log.logError("No EncryptedContentInfo found..");
      return false;
    }
  }
  infos = f;
  if (infos.tag != kDerSet || !r.expect(kDerSequence, eci)) {
    log.logError("No EncryptedContentInfo found.");
    return false;
  }
  // EncryptedContentInfo: type, algorithm, [0] content.
  DerReader er(eci);
  DerTlv ctype, alg, content;
  if (!er.expect(kDerOid, ctype) || !er.expect(kDerSequence, alg) || !er.next(content) ||
      !er.atEnd()) {
    log.logError("EncryptedContentInfo not complete.");
    return false;
  }
  if (!loadContentAlg(alg.tlv, alg.tlvLen, log)) {
    log.logError("Invalid or unsupported AlgorithmIdentifier");
    return false;
  }
  if (!content.isContext(0)) {
    log.logError("Unrecognized encrypted content ASN.1");
    return false;
  }
  if (!content.isConstructed()) {
    // A primitive content is borrowed from m_der without a copy; a constructed one has to be
    // joined, so its pieces are copied into m_encrypted.
    m_encrypted.borrowData(content.p, content.len);
  } else {
    DerReader cr(content);
    DerTlv piece;
    while (cr.next(piece)) {
      if ((piece.tag & 0x1F) != kDerOctetString || !cmsOctets(piece, m_encrypted)) {
        log.logError("Unrecognized encrypted content ASN.1");
        return false;
      }
    }
    // The loop above ends both at the end of the content and at a piece that cannot be read; this
    // test tells the two apart.
    if (!cr.atEnd()) {
      log.logError("Unrecognized encrypted content ASN.1");
      return false;
    }
  }

  DerReader ir(infos);
  DerTlv ri;
  uint32_t count = 0;
  // Cleared by a bad recipient while the loop goes on, so that the log covers the remaining ones
  // and numRecipients counts the bad ones too.
  bool allGood = true;
  while (ir.next(ri)) {
    ++count;
    LogContextExitor rctx(log, "RecipientInfo");
    // The entry joins m_recipients once it has passed its checks. Holding it by pointer keeps its
    // address fixed while the vector grows.
    auto holder = std::make_unique<CmsRecipientInfo>();
    CmsRecipientInfo& info = *holder;
    DerReader pr(ri);
    DerTlv v, rid, kea, ek, extra;
    // Exactly four parts are accepted: reading a fifth must fail and the reader must stand at the
    // end.
    if (ri.tag != kDerSequence || !pr.next(v) || !pr.next(rid) || !pr.next(kea) || !pr.next(ek) ||
        pr.next(extra) || !pr.atEnd()) {
      log.logError("Expected 4 parts in RecipientInfo");
      allGood = false;
      continue;
    }
    readSmallInt(v, info.version);
    // This recipient is named by subject key identifier, so its serial and issuer stay empty;
    // findMatchingRecipientInfo passes over such entries, and unEnvelopeEncrypted looks them up by
    // the identifier.
    if (rid.isContext(0) && !rid.isConstructed()) {
      info.subjectKeyId.append(rid.p, rid.len);
      if (log.verbose()) log.logDataHex("subjectKeyIdentifier", rid.p, rid.len);
    } else if (rid.tag == kDerSequence) {
      DerReader ias(rid);
      DerTlv issuer, serial;
      if (!ias.expect(kDerSequence, issuer) || !ias.expect(kDerInteger, serial) ||
          serial.len == 0) {
        log.logError("Failed to load issuer/serial ASN.1");
        allGood = false;
        continue;
      }
      info.serialHex = upperHex(serial.p, serial.len);
      cmsNameParts(issuer, info.issuerCN, info.issuerDN);
    } else {
      log.logError("No IssuerAndSerialNumber");
      allGood = false;
      continue;
    }
    DerReader ar(kea);
    DerTlv oid, params;
    if (kea.tag != kDerSequence || !ar.expect(kDerOid, oid)) {
      log.logError("Failed to load the algorithm identifier XML.");
      allGood = false;
      continue;
    }
    info.keyEncOid = derOidText(oid);
    // The hashes and the label keep the initial values of CmsRecipientInfo when the parameters, or
    // single items in them, are absent.
    if (ar.next(params) && params.tag == kDerSequence && info.keyEncOid == kOidOaep) {
      DerReader op(params);
      DerTlv item;
      bool ok = true;
      // The items share one shape, a context tag around a SEQUENCE that starts with an identifier,
      // so that much is read before the tag number decides what it means.
      while (op.next(item)) {
        DerTlv inner, innerOid;
        DerReader ir2(item);
        if (!ir2.next(inner) || inner.tag != kDerSequence) {
          ok = false;
          break;
        }
        DerReader ar2(inner);
        if (!ar2.expect(kDerOid, innerOid)) {
          ok = false;
          break;
        }
        if (item.isContext(0)) {
          info.oaepHashId = hashIdFromDigestOid(derOidText(innerOid));
        } else if (item.isContext(1)) {
          DerTlv hashAlg, hashOid;
          // The parameter of MGF1 is itself a hash algorithm identifier, so the hash lies one
          // level deeper than in [0].
          if (!derOidEquals(innerOid, kOidMgf1) || !ar2.expect(kDerSequence, hashAlg) ||
              !DerReader(hashAlg).expect(kDerOid, hashOid)) {
            ok = false;
            break;
          }
          info.mgfHashId = hashIdFromDigestOid(derOidText(hashOid));
        } else if (item.isContext(2)) {
          DerTlv label;
          if (!derOidEquals(innerOid, kOidPSpecified) || !ar2.expect(kDerOctetString, label)) {
            ok = false;
            break;
          }
          info.oaepLabel.append(label.p, label.len);
        }
      }
      if (!ok || info.oaepHashId == 0 || info.mgfHashId == 0) {
        log.logError("Failed to load the algorithm identifier XML.");
        allGood = false;
        continue;
      }
    }
    if (ek.tag != kDerOctetString || ek.len == 0) {
      log.logError("The encrypted key is missing.");
      allGood = false;
      continue;
    }
    log.logDataUint32("encryptedKeyNumBytes", ek.len);
    info.encryptedKey.append(ek.p, ek.len);
    m_recipients.push_back(std::move(holder));
  }
  log.logDataUint32("numRecipients", count);
  if (!ir.atEnd() || !allGood) {
    log.logError("Some RecipientInfos are not valid.");
    return false;
  }
  return true;
}

// Sets the cipher, its key bits and the IV from the content's AlgorithmIdentifier. expectedKeyLen
// and symmetricDecrypt depend on these values. An unknown identifier is logged and refused.
bool CmsEnvelopedData::loadContentAlg(const uint8_t* p, uint32_t n, LogBase& log) {
  DerTlv alg, oid, params;
  if (!DerReader(p, n).next(alg)) return false;
  DerReader r(alg);
  if (!r.expect(kDerOid, oid)) return false;
  // The result is not tested, because RC4 may come without parameters; the other ciphers check the
  // tag of params before using it.
  r.next(params);
  m_contentOid = derOidText(oid);
  m_keyBits = 0;
  m_iv.clear();
  // The IV must have exactly the block length, 16 for AES and 8 for DES and RC2, so a wrong size
  // ends the load and never reaches the cipher.
  auto takeIv = [&](const DerTlv& t, uint32_t len) {
    if (t.tag != kDerOctetString || t.len != len) return false;
    return m_iv.append(t.p, t.len);
  };
  for (const AesOid& a : kAesOids) {
    if (m_contentOid == a.oid) {
      m_cipherId = kCipherAes;
      m_keyBits = a.bits;
      return takeIv(params, 16);
    }
  }
  if (m_contentOid == kOidDesEde3Cbc || m_contentOid == kOidDesCbc) {
    m_cipherId = kCipherDes;
    // Single DES is 64 bits here, where the writer uses 40 to select it; expectedKeyLen divides by
    // 8 and needs the 8-byte key size.
    m_keyBits = m_contentOid == kOidDesCbc ? 64 : 192;
    return takeIv(params, 8);
  }
  if (m_contentOid == kOidRc2Cbc) {
    m_cipherId = kCipherRc2;
    // A bare IV carries no version, so the effective size is taken as 32 bits, the same value
    // rc2BitsOf falls back to.
    if (params.tag == kDerOctetString) {
      m_rc2Bits = 32;
      return takeIv(params, 8);
    }
    DerReader pr(params);
    DerTlv ver, iv;
    int version = 0;
    if (params.tag != kDerSequence || !pr.expect(kDerInteger, ver) || !readSmallInt(ver, version) ||
        !pr.next(iv))
      return false;
    m_rc2Bits = rc2BitsOf(version);
    // The writer keeps to the same upper limit of 1024 bits.
    if (m_rc2Bits > 1024) return false;
    return takeIv(iv, 8);
  }
  if (m_contentOid == kOidRc4) {
    m_cipherId = kCipherRc4;
    return true;
  }
  log.logData("contentEncryptionOid", m_contentOid.c_str());
  return false;
}

// Length in bytes that the unwrapped key must have: 24 for triple DES, 5 for 40-bit RC2. The
// result 0, given for RC4, tells pkcs15SelectKey that the length is not fixed.
uint32_t CmsEnvelopedData::expectedKeyLen() const {
  if (m_cipherId == kCipherAes || m_cipherId == kCipherDes)
    return static_cast<uint32_t>(m_keyBits / 8);
  if (m_cipherId == kCipherRc2) return static_cast<uint32_t>((m_rc2Bits + 7) / 8);
  return 0;
}

void CmsEnvelopedData::logRecipientInfos(LogBase& log) const {
  LogContextExitor ctx(log, "RecipientInfos");
  for (const auto& rp : m_recipients) {
    const CmsRecipientInfo& ri = *rp;
    LogContextExitor rctx(log, "recipient");
    log.logData("certSerialNum", ri.serialHex.c_str());
    log.logData("certIssuerCN", ri.issuerCN.c_str());
  }
}

// Finds the first recipient whose serial number and issuer common name both match. The serials are
// compared without a leading zero byte on either side, so "00C3" matches "C3"; the name must match
// exactly. The result points into m_recipients and is valid until the next load; null means no
// match.
const CmsRecipientInfo* CmsEnvelopedData::findMatchingRecipientInfo(const std::string& serialHex,
                                                                    const std::string& issuerCN,
                                                                    LogBase& log) const {
  LogContextExitor ctx(log, "findMatchingRecipientInfo");
  const std::string want = withoutLeadingZeroByte(serialHex);
  log.logData("NeedSerial", want.c_str());
  log.logData("NeedIssuerCN", issuerCN.c_str());
  log.logDataInt("NumRecipientInfos", static_cast<int>(m_recipients.size()));
  for (const auto& rp : m_recipients) {
    const CmsRecipientInfo& ri = *rp;
    if (ri.serialHex.empty()) continue;
    if (withoutLeadingZeroByte(ri.serialHex) == want && ri.issuerCN == issuerCN) {
      log.logInfo("Found matching RecipientInfo");
      return &ri;
    }
  }
  return nullptr;
}

// Unwraps the content key with the RSA private key and decrypts the content with it. Only RSA with
// OAEP or with PKCS#1 v1.5 padding is accepted. The two differ on a bad key block: OAEP fails at
// once, while v1.5 goes on with a random key.
bool CmsEnvelopedData::decryptFor(const CmsRecipientInfo& ri, const DataBuffer& keyDer,
                                  DataBuffer& out, LogBase& log) const {
  out.setSecure(true);
  out.secureClear();
  const bool oaep = ri.keyEncOid == kOidOaep;
  if (!oaep && ri.keyEncOid != kOidRsa) {
    log.logError("Unsupported public key algorithm (1)");
    log.logData("keyEncryptionOid", ri.keyEncOid.c_str());
    return false;
  }
  rsa_key key;
  if (!key.loadRsaDer(keyDer, log) || !key.isPrivate()) {
    log.logError("The private key is not an RSA private key.");
    return false;
  }
  if (log.verbose()) log.logInfo("Decrypting symmetric key...");
  DataBuffer cek;
  cek.setSecure(true);
  if (oaep) {
    bool spare = false;
    if (!Rsa2::decryptAndUnpad(ri.encryptedKey.getData(), ri.encryptedKey.getSize(),
                               ri.oaepLabel.getData(), ri.oaepLabel.getSize(), ri.oaepHashId,
                               ri.mgfHashId, 2, false, key, 1, true, spare, cek, log)) {
      log.logError("Failed to decrypt symmetric key.");
      return false;
    }
  } else {
    // The block is examined without branching on its content; a bad block
    // yields a random key, and the content decryption fails as for a wrong key.
    const uint32_t want = expectedKeyLen();
    DataBuffer standIn, em;
    standIn.setSecure(true);
    em.setSecure(true);
    if (!appendRandomBytesLogged(want ? static_cast<int>(want) : 16, standIn, log)) return false;
    // Messages of the RSA step are dropped, since they would tell a bad block from a wrong key in
    // the log.
    LogNull quiet;
    if (!Rsa2::exptMod(ri.encryptedKey.getData(), ri.encryptedKey.getSize(), 1, key, true, em,
                       quiet)) {
      em.secureClear();
    }
    pkcs15SelectKey(em, standIn, want, cek);
  }
  if (log.verbose()) {
    log.logInfo("Decrypting data using symmetric key");
    log.logDataUint32("decryptedSymmetricKeyLen", cek.getSize());
  }
  return symmetricDecrypt(cek, out, log);
}

// Decrypts m_encrypted with the cipher and IV that load found. The failures share one message, and
// the cipher's own messages go to a null log, so the log does not show why the decryption failed.
bool CmsEnvelopedData::symmetricDecrypt(const DataBuffer& key, DataBuffer& out,
                                        LogBase& log) const {
  LogContextExitor ctx(log, "symmetricDecrypt");
  std::unique_ptr<_vnCrypt> crypt = _vnCrypt::createCrypt(m_cipherId);
  if (!crypt || key.getSize() == 0) {
    log.logError("Symmetric decryption failed.");
    return false;
  }
  _vnSymSettings s;
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  s.m_strictPadding = true;
  // Taken from the key itself and not from m_keyBits, which stays 0 for RC2 and RC4.
  s.m_keyLength = static_cast<int>(key.getSize() * 8);
  s.m_rc2EffectiveKeyLength = m_cipherId == kCipherRc2 ? m_rc2Bits : 128;
  s.m_key.setSecure(true);
  s.m_key.appendDb(key);
  if (m_iv.getSize()) s.setIvBytes(m_iv.getData(), m_iv.getSize());
  if (log.verbose()) log.logDataUint32("numBytesToDecrypt", m_encrypted.getSize());
  LogNull quiet;
  if (!crypt->decryptAll(s, m_encrypted, out, quiet)) {
    // Partly decrypted content must not stay in out after a failure.
    out.secureClear();
    log.logError("Symmetric decryption failed.");
    return false;
  }
  if (log.verbose()) log.logDataUint32("symmetricDecryptOutputSize", out.getSize());
  return true;
}

// Opens the message with a private key supplied by the caller. When no recipient matches the
// serial and issuer, the last one is tried, so a true result does not prove that the certificate
// was named in the message.
bool CmsEnvelopedData::unEnvelopeWithKey(const std::string& serialHex, const std::string& issuerCN,
                                         const DataBuffer& keyDer, DataBuffer& out,
                                         LogBase& log) const {
  LogContextExitor ctx(log, "unEnvelope2");
  const CmsRecipientInfo* ri = findMatchingRecipientInfo(serialHex, issuerCN, log);
  if (!ri) {
    if (m_recipients.empty()) {
      log.logError("No matching RecipientInfo found.");
      return false;
    }
    log.logInfo("Using the last RecipientInfo by default...");
    ri = m_recipients.back().get();
  }
  return decryptFor(*ri, keyDer, out, log);
}

// Goes through the recipients in message order and looks for a certificate with a private key. The
// first one found decides: if decryption with it fails, later recipients are not tried. matched is
// set just on success and is empty otherwise.
bool CmsEnvelopedData::unEnvelopeEncrypted(SystemCerts& sources, DataBuffer& out, CertPtr& matched,
                                           LogBase& log) const {
  LogContextExitor ctx(log, "unEnvelope_encrypted");
  matched.reset();
  LogContextExitor fctx(log, "findMatchingPrivateKeyFromSysCerts");
  log.logDataInt("numRecipientInfos", static_cast<int>(m_recipients.size()));
  for (const auto& rp : m_recipients) {
    const CmsRecipientInfo& ri = *rp;
    LogContextExitor rctx(log, "RecipientInfo");
    log.logData("certSerialNumber", ri.serialHex.c_str());
    log.logData("certIssuerCN", ri.issuerCN.c_str());
    log.logData("certIssuerDN", ri.issuerDN.c_str());
    CertPtr cert;
    if (ri.subjectKeyId.getSize()) {
      StringBuffer b64;
      // The lookup by key identifier takes base64 text, so the raw bytes are encoded first.
      encodeDB(ri.subjectKeyId, "base64", b64);
      cert = sources.findBySubjectKeyId(b64.getString(), log);
    } else if (!ri.serialHex.empty()) {
      cert = sources.findCertificate(withoutLeadingZeroByte(ri.serialHex), ri.issuerCN, ri.issuerDN,
                                     log);
      // The certificate sources may hold the serial with its leading zero byte, so the form from
      // the message is tried after the shortened one.
      if (!cert) cert = sources.findCertificate(ri.serialHex, ri.issuerCN, ri.issuerDN, log);
    }
    DataBuffer keyDer;
    keyDer.setSecure(true);
    // A certificate without a usable private key is passed over like a missing one. keyDer is new
    // for each recipient, so bytes of an earlier key cannot mix in.
    if (!cert || !cert->getPrivateKeyDer(keyDer) || keyDer.getSize() == 0) continue;
    if (!decryptFor(ri, keyDer, out, log)) return false;
    matched = cert;
    return true;
  }
  log.logError("No certificate with private key found.");
  if (log.verbose()) logRecipientInfos(log);
  return false;
}

}  // namespace varnok
