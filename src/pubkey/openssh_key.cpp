// The SSH key texts of the container: openssh-key-v1 private keys (bcrypt
// KDF with AES or 3DES), OpenSSH one-line public keys and RFC 4716 files.
#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/bcrypt.h"
#include "crypto/chacha20.h"
#include "crypto/crypt.h"
#include "crypto/poly1305.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "fileio/buffer_files.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/public_key.h"
#include "pubkey/ssh_wire.h"

namespace varnok {

namespace {

// 14 characters plus the terminating zero, which is part of the format: the writer emits sizeof
// kMagic = 15 bytes and the loader starts reading at offset 15.
constexpr const char kMagic[] = "openssh-key-v1";
// Used for writing only; the loader takes the rounds from the file's KDF options.
constexpr uint32_t kBcryptRounds = 16;

enum class SshMode { kNone, kAesCbc, kAesCtr, kDesCbc, kAesGcm, kChaChaPoly };

// One row per cipher name. keyLen and ivLen are in bytes and together set how much bcrypt output
// is derived. A row that is not writable can still be loaded, but the writer replaces it.
struct SshCipher {
  const char* name;
  int keyLen;
  int ivLen;
  SshMode mode;
  bool writable;
};

// The authentication tag of the AEAD ciphers follows the private-section
// string, as OpenSSH lays it out.
constexpr uint32_t kTagLen = 16;

constexpr SshCipher kSshCiphers[] = {
    {"none", 0, 0, SshMode::kNone, true},
    {"aes128-cbc", 16, 16, SshMode::kAesCbc, true},
    {"aes192-cbc", 24, 16, SshMode::kAesCbc, true},
    {"aes256-cbc", 32, 16, SshMode::kAesCbc, true},
    {"aes128-ctr", 16, 16, SshMode::kAesCtr, true},
    {"aes192-ctr", 24, 16, SshMode::kAesCtr, true},
    {"aes256-ctr", 32, 16, SshMode::kAesCtr, true},
    {"3des-cbc", 24, 8, SshMode::kDesCbc, true},
    {"aes128-gcm@openssh.com", 16, 12, SshMode::kAesGcm, false},
    {"aes256-gcm@openssh.com", 32, 12, SshMode::kAesGcm, false},
    {"chacha20-poly1305@openssh.com", 64, 0, SshMode::kChaChaPoly, true},
};

// The match is exact, so callers normalise case and blanks beforehand if they need to. The result
// points into the static table and must not be freed; it is null for an unknown name.
const SshCipher* findCipher(const StringBuffer& name) {
  for (const SshCipher& c : kSshCiphers)
    if (name.equals(c.name)) return &c;
  return nullptr;
}

bool isAead(const SshCipher& c) {
  return c.mode == SshMode::kAesGcm || c.mode == SshMode::kChaChaPoly;
}

// The multiple to which the private section is padded. Unencrypted and chacha20 sections use 8
// although neither has a cipher block to fill.
uint32_t blockSizeOf(const SshCipher& c) {
  return c.mode == SshMode::kNone || c.mode == SshMode::kDesCbc || c.mode == SshMode::kChaChaPoly
             ? 8
             : 16;
}

// OpenSSH's chacha20-poly1305 with sequence number 0: the Poly1305 key is
// the first 32 bytes of block 0 under the first 32-byte key, the data runs
// from block 1, and the tag covers the ciphertext.
bool chachaPoly(bool encrypt, const DataBuffer& keyIv, const DataBuffer& in, DataBuffer& out,
                unsigned char* tag) {
  const uint8_t zero[8] = {};
  ChaCha20 c;
  // Only the first 32 of the 64 derived key bytes are used here; the row still asks for 64 because
  // that is the key size of the cipher name.
  if (!c.setKey(keyIv.getData(), 32)) return false;
  uint8_t block[64];
  c.setNonce64(zero, 0);
  c.keystreamBlock(block);
  _vnPoly1305 mac;
  mac.init(block);
  // The block held the one-time Poly1305 key, which is no longer needed once the MAC is set up.
  std::memset(block, 0, sizeof block);
  // The space is only reserved here; the bytes count as content of out after addToSize below.
  unsigned char* dst = out.getAppendPtr(in.getSize());
  if (!dst && in.getSize()) return false;
  c.setNonce64(zero, 1);
  // The MAC has to see ciphertext in both directions: that is the input when decrypting, and the
  // output, available only after crypt, when encrypting.
  if (!encrypt) mac.update(in.getData(), in.getSize());
  c.crypt(in.getData(), dst, in.getSize());
  if (encrypt) mac.update(dst, in.getSize());
  out.addToSize(in.getSize());
  uint8_t computed[16];
  mac.final(computed);
  if (encrypt) {
    std::memcpy(tag, computed, 16);
    return true;
  }
  unsigned char diff = 0;
  // Differences are gathered over all 16 bytes without an early exit, so the time does not show
  // where a mismatch lies. On false, out already holds the decrypted bytes and the caller must
  // discard them.
  for (int i = 0; i < 16; ++i) diff |= static_cast<unsigned char>(computed[i] ^ tag[i]);
  return diff == 0;
}

// Encrypts or decrypts the private section with the cipher of the table
// row; tag is written (encrypting) or checked (decrypting) for the AEAD ones.
bool sshCrypt(bool encrypt, const SshCipher& c, const DataBuffer& keyIv, const DataBuffer& in,
              DataBuffer& out, unsigned char* tag, LogBase& log) {
  if (c.mode == SshMode::kChaChaPoly) return chachaPoly(encrypt, keyIv, in, out, tag);
  bool des = c.mode == SshMode::kDesCbc;
  int id = des ? kCipherDes : kCipherAes;
  auto crypt = _vnCrypt::createCrypt(id);
  if (!crypt) return false;
  _vnSymSettings s;
  s.m_cipherMode = c.mode == SshMode::kAesCtr   ? kModeCtr
                   : c.mode == SshMode::kAesGcm ? kModeGcm
                                                : kModeCbc;
  // The section is a whole number of blocks already: no padding here.
  s.m_paddingScheme = 3;
  // Triple DES is counted as 3 * 56 = 168 effective bits, though its key takes 24 bytes with
  // parity; AES uses keyLen * 8.
  s.setKeyLength(des ? 168 : c.keyLen * 8, id);
  s.m_key.append(keyIv.getData(), static_cast<uint32_t>(c.keyLen));
  // The IV directly follows the key in the derived bytes: for aes256-ctr, bytes 0 to 31 are the
  // key and 32 to 47 the IV.
  s.setIvBytes(keyIv.getData() + c.keyLen, static_cast<uint32_t>(c.ivLen));
  // For GCM the expected tag must be in the settings before decryptAll runs; when encrypting, the
  // tag is read from them afterwards.
  if (c.mode == SshMode::kAesGcm && !encrypt) s.m_authTag.append(tag, kTagLen);
  bool ok = encrypt ? crypt->encryptAll(s, in, out, log) : crypt->decryptAll(s, in, out, log);
  if (ok && encrypt && c.mode == SshMode::kAesGcm) std::memcpy(tag, s.m_authTag.getData(), kTagLen);
  return ok;
}

// Fills out with keyLen + ivLen bytes from one bcrypt run over the UTF-8 password, 48 for
// aes256-ctr. The buffer is cleared first and marked secure because it holds key material.
bool deriveKeyIv(XString& password, const DataBuffer& salt, uint32_t rounds, const SshCipher& c,
                 DataBuffer& out, LogBase& log) {
  out.secureClear();
  out.setSecure(true);
  const auto* pw = reinterpret_cast<const unsigned char*>(password.getUtf8());
  size_t want = static_cast<size_t>(c.keyLen + c.ivLen);
  if (!_vnBcrypt::bcryptPbkdf(pw, password.getSizeUtf8(), salt.getData(), salt.getSize(), rounds,
                              want, out, log)) {
    log.logError("bcryptPbkdf failed.");
    return false;
  }
  log.logDataInt("symKeyIvSize", static_cast<int>(out.getSize()));
  // sshCrypt reads key and IV at fixed offsets without checking the size, so a short result must
  // not get through.
  if (out.getSize() != want) {
    log.logError("Bcrypt produced wrong number of bytes.");
    return false;
  }
  return true;
}

// ssh-keygen's layout after the keys: the comment, then the bytes 1, 2, 3 ...
// up to a whole number of cipher blocks.
void appendCommentAndPadding(const StringBuffer& comment, uint32_t blockSize, DataBuffer& section) {
  sshAppendString(comment.getString(), section);
  // The size counts the whole section from the check integers on. A section of 45 bytes with block
  // size 8 gets 1, 2, 3 and ends at 48. Blocks are at most 16 bytes, so i stays below 16.
  for (unsigned char i = 1; section.getSize() % blockSize != 0; ++i) section.appendChar(i);
}

// The type word of a line that names one (ssh-..., ecdsa-sha2-...).
bool isKeyTypeWord(const StringBuffer& w) {
  return w.beginsWith("ssh-") || w.beginsWith("ecdsa-sha2-") || w.beginsWith("sk-");
}

// Treats tabs and line ends as blanks and appends one newly allocated StringBuffer per word. The
// caller owns them, normally through a WordList. If an allocation fails, the words found so far
// remain.
void splitWords(const StringBuffer& text, std::vector<StringBuffer*>& out) {
  StringBuffer t;
  t.setSb(text);
  t.replaceChar('\t', ' ');
  t.replaceChar('\r', ' ');
  t.replaceChar('\n', ' ');
  t.collapseWhitespace();
  t.trimWhitespace();
  const char* p = t.getString();
  while (*p) {
    const char* e = std::strchr(p, ' ');
    size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
    StringBuffer* w = StringBuffer::createNewObject();
    if (!w) break;
    w->appendN(p, static_cast<uint32_t>(n));
    out.push_back(w);
    p += n;
    while (*p == ' ') ++p;
  }
}

// Owns the words made by splitWords and frees them on each return path of the loader.
struct WordList {
  std::vector<StringBuffer*> words;
  ~WordList() {
    for (StringBuffer* w : words) StringBuffer::deleteSb(w);
  }
};

}  // namespace

// keyLength and ivLength are set only on success. For "none" both are 0, which still counts as
// success.
bool _vnPublicKey::sshCipherSizes(const StringBuffer& cipherName, int& keyLength, int& ivLength,
                                  LogBase& log) {
  const SshCipher* c = findCipher(cipherName);
  if (!c) {
    log.logError("Unrecognized openssh cipher name");
    log.logDataSb("cipherName", cipherName);
    return false;
  }
  keyLength = c->keyLen;
  ivLength = c->ivLen;
  return true;
}

// Writes an openssh-key-v1 body holding one key. cipherName is in and out: it is trimmed,
// lower-cased and, if unknown or not writable, replaced by aes256-ctr, so the caller sees the
// cipher really used. With "none" the password is ignored. Output is collected in body and reaches
// out only at the end, so an earlier failure leaves out as it was.
bool _vnPublicKey::toOpenSshKeyV1(DataBuffer& out, StringBuffer& cipherName, XString& password,
                                  LogBase& log) const {
  LogContextExitor ctx(log, "toOpenSshKeyV1");
  cipherName.trimWhitespace();
  cipherName.toLowerCase();
  const SshCipher* c = findCipher(cipherName);
  if (!c || !c->writable) {
    cipherName.setString("aes256-ctr");
    c = findCipher(cipherName);
  }
  log.logDataSb("cipherName", cipherName);
  bool plain = c->keyLen == 0;
  DataBuffer salt, pubBlob, section;
  section.setSecure(true);
  if (!plain && !appendRandomBytes(16, salt)) {
    log.logError("Failed to generate random bytes");
    return false;
  }
  if (!keyToPublicKeyBlob(*this, pubBlob, log)) {
    log.logError("Failed to write public key blob.");
    return false;
  }
  // The same random number is stored twice. After decryption the loader compares the two, which is
  // how a wrong password shows with ciphers that have no tag.
  uint32_t check = randomUint32();
  section.appendUint32Be(check);
  section.appendUint32Be(check);
  if (!openSshKeyToPrivateKeyBlob(*this, section, log)) {
    log.logError("Failed to write private key blob.");
    return false;
  }
  // This must come last, since the padding depends on the full section size and sshCrypt adds none
  // of its own.
  appendCommentAndPadding(m_comment, blockSizeOf(*c), section);

  DataBuffer body;
  body.append(kMagic, sizeof kMagic);  // with its terminating zero byte
  sshAppendString(cipherName.getString(), body);
  log.logData("kdfName", plain ? "none" : "bcrypt");
  sshAppendString(plain ? "none" : "bcrypt", body);
  // For bcrypt the options are the salt as a string and the rounds, 4 + 16 + 4 = 24 bytes; for
  // "none" they stay empty but are still written as an empty string.
  DataBuffer kdfOptions;
  if (!plain) {
    sshAppendString(salt, kdfOptions);
    kdfOptions.appendUint32Be(kBcryptRounds);
  }
  sshAppendString(kdfOptions, body);
  body.appendUint32Be(1);
  sshAppendString(pubBlob, body);
  if (plain) {
    sshAppendString(section, body);
    return out.appendDb(body);
  }
  DataBuffer keyIv, enc;
  unsigned char tag[kTagLen] = {};
  if (!deriveKeyIv(password, salt, kBcryptRounds, *c, keyIv, log)) return false;
  if (!sshCrypt(true, *c, keyIv, section, enc, tag, log)) {
    log.logError("Failed to enccrypt private key.");
    return false;
  }
  sshAppendString(enc, body);
  // The tag goes behind the string and is not counted in its length; the loader picks it up from
  // the same place.
  if (isAead(*c)) body.append(tag, kTagLen);
  return out.appendDb(body);
}

// Reads the header fields in file order, decrypts the private section if needed, loads the key and
// checks it against the public blob. The key held before is cleared at the start, so it is gone
// even when loading fails.
bool _vnPublicKey::loadOpenSshKeyV1(const DataBuffer& data, XString& password, LogBase& log) {
  LogContextExitor ctx(log, "loadOpenSshKeyV1");
  clear();
  if (data.getSize() < 16 || !data.beginsWith(kMagic, 14)) {
    log.logError("Key must begin with 'openssh-key-v1'");
    return false;
  }
  uint32_t pos = 15;
  StringBuffer cipherName, kdfName;
  DataBuffer kdfOptions, pubBlob, section;
  uint32_t numKeys = 0;
  if (!sshReadString(data, pos, cipherName, log)) {
    log.logError("no cipher name");
    return false;
  }
  log.logDataSb("cipherName", cipherName);
  if (!sshReadString(data, pos, kdfName, log)) {
    log.logError("no kdf name");
    return false;
  }
  log.logDataSb("kdfName", kdfName);
  if (!sshReadBinaryString(data, pos, kdfOptions, log)) {
    log.logError("no kdf options");
    return false;
  }
  if (!sshReadUint32(data, pos, numKeys)) {
    log.logError("no num keys");
    return false;
  }
  log.logDataUint32("numKeys", numKeys);
  // The limit keeps a corrupt count from driving the loop below for a very long time.
  if (numKeys == 0 || numKeys > 1000) {
    log.logError("Unexpected number of keys.");
    return false;
  }
  for (uint32_t i = 0; i < numKeys; ++i) {
    DataBuffer blob;
    if (!sshReadBinaryString(data, pos, blob, log)) {
      log.logError("error parsing public key");
      return false;
    }
    // Only the first public key is kept, for the comparison at the end. The others are still read,
    // because pos must reach the private section behind them.
    if (i == 0) pubBlob.appendDb(blob);
  }
  log.logDataInt("szPubKey", static_cast<int>(pubBlob.getSize()));
  section.setSecure(true);
  if (!sshReadBinaryString(data, pos, section, log)) {
    log.logError("error parsing encrypted private keys");
    return false;
  }
  log.logDataInt("szEncryptedPrivKeys", static_cast<int>(section.getSize()));

  DataBuffer salt;
  uint32_t rounds = 0;
  if (kdfName.equals("bcrypt")) {
    uint32_t kp = 0;
    if (!sshReadBinaryString(kdfOptions, kp, salt, log)) {
      log.logError("error parsing bcrypt salt");
      return false;
    }
    log.logDataInt("bcryptSaltLen", static_cast<int>(salt.getSize()));
    if (!sshReadUint32(kdfOptions, kp, rounds)) {
      log.logError("error parsing bcrypt rounds");
      return false;
    }
    log.logDataUint32("bcryptRounds", rounds);
    // The work of bcrypt grows with the rounds, so a huge value in a damaged file would stall the
    // load; zero rounds would derive nothing useful.
    if (rounds == 0 || rounds > 10000) {
      log.logError("Unsupported number of bcrypt rounds.");
      return false;
    }
  } else if (!kdfName.equals("none")) {
    log.logError("Unknown kdf name.");
    return false;
  }
  // Type and first field are parsed only to reject a malformed blob early and to log them; the key
  // itself comes from the private section.
  uint32_t bp = 0;
  StringBuffer pubType;
  DataBuffer pubBytes;
  if (!sshReadString(pubBlob, bp, pubType, log)) {
    log.logError("no public key type");
    return false;
  }
  log.logDataSb("publicKeyType", pubType);
  if (!sshReadBinaryString(pubBlob, bp, pubBytes, log)) {
    log.logError("error parsing public key bytes");
    return false;
  }
  log.logDataInt("publicKeyByteLen", static_cast<int>(pubBytes.getSize()));

  DataBuffer plainSection;
  plainSection.setSecure(true);
  if (cipherName.equals("none")) {
    plainSection.appendDb(section);
  } else {
    int keyLen = 0, ivLen = 0;
    // This also rejects unknown names, so the findCipher below cannot return null.
    if (!sshCipherSizes(cipherName, keyLen, ivLen, log)) return false;
    if (!kdfName.equals("bcrypt")) {
      log.logError("An encrypted key needs the bcrypt KDF.");
      return false;
    }
    const SshCipher* c = findCipher(cipherName);
    unsigned char tag[kTagLen] = {};
    if (isAead(*c)) {
      // pos now stands just behind the section string, where the 16 tag bytes must follow. For the
      // other ciphers the tag stays zero and sshCrypt does not look at it.
      if (data.getSize() - pos < kTagLen) {
        log.logError("The authentication tag is missing.");
        return false;
      }
      std::memcpy(tag, data.getData() + pos, kTagLen);
    }
    DataBuffer keyIv;
    if (!deriveKeyIv(password, salt, rounds, *c, keyIv, log)) return false;
    if (!sshCrypt(false, *c, keyIv, section, plainSection, tag, log)) {
      log.logError("Failed to decrypt private keys.");
      return false;
    }
  }
  uint32_t cp = 0, check1 = 0, check2 = 0;
  if (!sshReadUint32(plainSection, cp, check1) || !sshReadUint32(plainSection, cp, check2)) {
    log.logError("checkints not present.");
    log.logDataInt("privKeysSize", static_cast<int>(plainSection.getSize()));
    return false;
  }
  // Decrypting with a wrong password gives unrelated bytes, so the two numbers almost surely
  // differ. Parsing the key only after this test avoids misleading errors from garbage.
  if (check1 != check2) {
    log.logError("checkint's are not equal.");
    log.logDataHex32("checkint_1", check1);
    log.logDataHex32("checkint_2", check2);
    return false;
  }
  DataBuffer keySection;
  keySection.setSecure(true);
  // Skips the two check integers. Both were read successfully, so the section has at least 8 bytes
  // and the subtraction cannot wrap.
  keySection.append(plainSection.getData() + 8, plainSection.getSize() - 8);
  uint32_t end = 0;
  if (!openSShPrivKeyBlobToKey(keySection, *this, log, &end)) {
    log.logError("Failed to load private key blob...");
    return false;
  }
  DataBuffer publicOfPrivate;
  // The public blob is rebuilt from the loaded key and must equal the file's first one byte for
  // byte. The key is already in this object by then, hence the clear on a mismatch.
  if (!keyToPublicKeyBlob(*this, publicOfPrivate, log) || !publicOfPrivate.equals(pubBlob)) {
    log.logError("The private key does not match the public key of the file.");
    clear();
    return false;
  }
  StringBuffer comment;
  // end is where the key fields stop and the comment starts. A missing comment is not an error, as
  // the key is already complete.
  if (sshReadString(keySection, end, comment, log)) m_comment.setSb(comment);
  return true;
}

bool _vnPublicKey::readOpenSshPublicBlob(const StringBuffer& base64, LogBase& log) {
  // The empty second buffer takes the place of the private blob, which a public key text does not
  // have.
  DataBuffer blob, none;
  if (!blob.appendEncoded(base64.getString(), "base64") || blob.getSize() == 0) {
    log.logError("The key is not valid base64.");
    return false;
  }
  return puttyKeyBlobsToKey(blob, none, false, *this, log);
}

// Accepts a key line, an RFC 4716 text, which is passed on, or a file name. The current key is
// cleared only after a named file has been read, so a failed read keeps it.
bool _vnPublicKey::loadOpenSshPublicKey(XString& text, XString& commentOut, LogBase& log) {
  LogContextExitor ctx(log, "loadOpenSshPublicKey");
  commentOut.clear();
  const StringBuffer& sb = text.getUtf8Sb();
  if (sb.contains("BEGIN SSH")) {
    log.logInfo("This is really an Rfc4716 PEM public key.");
    return loadRfc4716PublicKey(text, commentOut, log);
  }
  StringBuffer content;
  content.setSb(sb);
  if (!sb.contains("ssh-") && !sb.contains("ecdsa-") && sb.length() < 200) {
    log.logInfo("This must be a filename and not the actual key content.");
    content.clear();
    if (!loadFromFile(content, text, &log)) return false;
  }
  clear();
  WordList list;
  splitWords(content, list.words);
  // The key may follow options (authorized_keys): start at its type word.
  size_t first = 0;
  while (first < list.words.size() && !isKeyTypeWord(*list.words[first])) ++first;
  // For "no-pty ssh-ed25519 AAAA... me" the type is word 1, the base64 word 2 and the comment word
  // 3. Without a known type word, the first word is taken as the type.
  if (first == list.words.size()) first = 0;
  if (list.words.size() < first + 2) return false;
  if (!readOpenSshPublicBlob(*list.words[first + 1], log)) return false;
  if (list.words.size() > first + 2) commentOut.appendSbUtf8(*list.words[first + 2]);
  return true;
}

// Walks the lines through the states before, headers, body and done, joining the base64 lines and
// picking up the Comment header. Short text without "BEGIN" is taken as a file name.
bool _vnPublicKey::loadRfc4716PublicKey(XString& text, XString& commentOut, LogBase& log) {
  LogContextExitor ctx(log, "loadRfc4716PublicKey");
  commentOut.clear();
  StringBuffer content;
  content.setSb(text.getUtf8Sb());
  if (!content.contains("BEGIN") && content.length() < 100) {
    content.clear();
    if (!loadFromFile(content, text, &log)) return false;
  }
  clear();
  content.replaceAll("\r\n", "\n");
  enum { kBefore, kHeaders, kBody, kDone } state = kBefore;
  StringBuffer base64, header;
  const char* p = content.getString();
  bool continued = false;
  while (*p && state != kDone) {
    const char* e = std::strchr(p, '\n');
    size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
    StringBuffer line;
    line.appendN(p, static_cast<uint32_t>(n));
    // Steps over the newline if there is one; on the last line p stops at the terminating zero and
    // ends the loop.
    p += n + (e ? 1 : 0);
    if (state == kBefore) {
      if (line.containsNoCase("---- BEGIN")) state = kHeaders;
      continue;
    }
    // Base64 has no colon, so the first line without one ends the headers and falls through to the
    // body code below. A continuation line counts as header text even without a colon.
    if (state == kHeaders && (continued || line.containsChar(':'))) {
      line.trimWhitespace();
      header.appendSb(line);
      continued = header.lastChar() == '\\';
      if (continued) {
        // Drops the trailing backslash and leaves the header uncleared, so the next line is joined
        // to it.
        header.shorten(1);
        continue;
      }
      // The upper-case copy serves only to match the name in any case; the value is cut from
      // header, 8 characters in, and keeps its own case.
      StringBuffer upper;
      upper.setSb(header);
      upper.toUpperCase();
      if (upper.beginsWith("COMMENT:")) {
        StringBuffer value;
        value.append(header.getString() + 8);
        value.trimWhitespace();
        char q = static_cast<char>(value.charAt(0));
        // Only a matching pair is stripped, so "my key" in quotes becomes my key. The length test
        // keeps a lone quote from being taken as both ends.
        if ((q == '"' || q == '\'') && value.length() >= 2 &&
            value.lastChar() == static_cast<unsigned char>(q)) {
          value.shorten(1);
          value.removeChunk(0, 1);
        }
        commentOut.appendSbUtf8(value);
      }
      header.clear();
      continue;
    }
    state = kBody;
    if (line.containsNoCase("---- END")) {
      state = kDone;
      continue;
    }
    line.trimWhitespace();
    base64.appendSb(line);
  }
  if (base64.length() == 0) {
    log.logError("No Base64 key content found.");
    return false;
  }
  return readOpenSshPublicBlob(base64, log);
}

}  // namespace varnok
