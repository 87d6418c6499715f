/*
 * Splits PEM text into blocks and converts private-key blocks to and from the password-encrypted
 * form. Parsing fills one PemBlock per block with label, header values and decoded body, and
 * decryption then works from the dekInfo and der that parsing left there. Decrypting and writing
 * share the cipher table, the password derivation and one CBC routine, so a change to any of these
 * affects both directions. The IV in the DEK-Info header serves twice, as the CBC IV and as the
 * salt of the key derivation.
 */
#include "pubkey/traditional_pem.h"

#include <cstring>
#include <memory>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "pubkey/key_base.h"
#include "pubkey/public_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// keyBits leaves out the DES parity bits (168 and 56), so the stored key is longer than keyBits /
// 8 for those two. ivLen is in bytes.
struct DekCipher {
  const char* name;
  int cipherId;
  int keyBits;
  uint32_t ivLen;
};

constexpr DekCipher kDekCiphers[] = {
    {"DES-EDE3-CBC", kCipherDes, 168, 8}, {"DES-CBC", kCipherDes, 56, 8},
    {"AES-128-CBC", kCipherAes, 128, 16}, {"AES-192-CBC", kCipherAes, 192, 16},
    {"AES-256-CBC", kCipherAes, 256, 16},
};

bool runCbc(bool encrypt, const DekCipher& c, const DataBuffer& key, const DataBuffer& iv,
            const DataBuffer& in, DataBuffer& out, LogBase& log) {
  auto crypt = _vnCrypt::createCrypt(c.cipherId);
  if (!crypt) return false;
  _vnSymSettings s;
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  s.m_strictPadding = !encrypt;
  s.setKeyLength(c.keyBits, c.cipherId);
  // Turns effective bits into stored bytes: 168 gives 192 / 8 = 24, 56 gives 64 / 8 = 8, and
  // AES-256 gives 32. The key buffer must hold at least that many bytes; the derivation makes two
  // 16-byte digests for this.
  s.m_key.append(key.getData(), static_cast<uint32_t>((c.keyBits == 168  ? 192
                                                       : c.keyBits == 56 ? 64
                                                                         : c.keyBits) /
                                                      8));
  s.setIv(iv);
  return encrypt ? crypt->encryptAll(s, in, out, log) : crypt->decryptAll(s, in, out, log);
}

// Drops the carriage return that cutting CRLF text at '\n' leaves behind, along with outer blanks.
// A blank line becomes the empty string.
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// One block from its BEGIN line on; pos moves past the END line.
bool readBlock(const std::string& text, size_t& pos, PemBlock& block) {
  size_t begin = text.find("-----BEGIN ", pos);
  if (begin == std::string::npos) return false;
  size_t labelStart = begin + 11;
  size_t labelEnd = text.find("-----", labelStart);
  if (labelEnd == std::string::npos) return false;
  block.label = text.substr(labelStart, labelEnd - labelStart);
  std::string endLine = "-----END " + block.label + "-----";
  size_t bodyStart = labelEnd + 5;
  size_t end = text.find(endLine, bodyStart);
  // A BEGIN line without its matching END is not the end of the text. The empty label tells
  // parsePemBlocks to drop this block, and pos moves past the BEGIN line so that the scan goes on
  // from there.
  if (end == std::string::npos) {
    pos = bodyStart;
    block.label.clear();
    return true;
  }
  pos = end + endLine.size();
  std::string b64;
  size_t lineStart = bodyStart;
  while (lineStart < end) {
    size_t nl = text.find('\n', lineStart);
    // Clamping to end keeps the END line out of the body when it follows the data without a line
    // break.
    if (nl == std::string::npos || nl > end) nl = end;
    std::string line = trimmed(text.substr(lineStart, nl - lineStart));
    lineStart = nl + 1;
    // A colon is not in the base64 alphabet, so it is enough to tell a header line from a body
    // line.
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = trimmed(line.substr(colon + 1));
      if (name == "Proc-Type") block.encrypted = value.find("ENCRYPTED") != std::string::npos;
      if (name == "DEK-Info") block.dekInfo = value;
      continue;
    }
    b64 += line;
  }
  block.der.setSecure(true);
  // A body that does not decode is dropped through the same empty-label signal.
  if (!appendEncoded(block.der, b64.c_str(), "base64")) block.label.clear();
  std::fill(b64.begin(), b64.end(), '\0');
  return true;
}

}  // namespace

// A null text counts as empty and gives false.
bool parsePemBlocks(const char* text, std::vector<std::unique_ptr<PemBlock>>& out, LogBase& log) {
  out.clear();
  std::string t(text ? text : "");
  size_t pos = 0;
  for (;;) {
    auto block = std::make_unique<PemBlock>();
    if (!readBlock(t, pos, *block)) break;
    if (!block->label.empty()) out.push_back(std::move(block));
  }
  std::fill(t.begin(), t.end(), '\0');
  if (out.empty()) log.logError("No PEM blocks found.");
  return !out.empty();
}

// Computes D1 = MD5(password + salt) and D2 = MD5(D1 + password + salt), and the key is D1
// followed by D2. The salt is the first 8 bytes of the IV, also when an AES IV has 16. Triple DES
// uses D1 and the first 8 bytes of D2.
bool _vnPublicKey::setOpenSshPassword(XString& password, DataBuffer& keyOut, const DataBuffer& iv,
                                      LogBase& log) {
  LogContextExitor ctx(log, "setOpenSshPassword");
  keyOut.secureClear();
  keyOut.setSecure(true);
  if (iv.getSize() < 8) {
    log.logError("No IV found in DEK-Info header.");
    return false;
  }
  password.setSecureX(true);
  DataBuffer input, d1;
  input.setSecure(true);
  d1.setSecure(true);
  input.append(password.getUtf8(), password.getSizeUtf8());
  input.append(iv.getData(), 8);
  if (!hashBytesToDb(input.getData(), input.getSize(), kHashMd5, d1)) return false;
  input.secureClear();
  input.appendDb(d1);
  input.append(password.getUtf8(), password.getSizeUtf8());
  input.append(iv.getData(), 8);
  keyOut.appendDb(d1);
  return hashBytesToDb(input.getData(), input.getSize(), kHashMd5, keyOut);
}

bool decryptTraditionalPem(PemBlock& block, XString& password, LogBase& log) {
  LogContextExitor ctx(log, "decryptTraditionalPem");
  size_t comma = block.dekInfo.find(',');
  // Without a comma substr takes the whole value, so the name may still match; the comma test
  // below then rejects it.
  std::string name = trimmed(block.dekInfo.substr(0, comma));
  const DekCipher* cipher = nullptr;
  for (const DekCipher& c : kDekCiphers)
    if (name == c.name) cipher = &c;
  if (!cipher || comma == std::string::npos) {
    log.logError("Unsupported DEK-Info cipher.");
    log.logData("dekInfo", block.dekInfo.c_str());
    return false;
  }
  DataBuffer iv;
  if (!appendEncoded(iv, trimmed(block.dekInfo.substr(comma + 1)).c_str(), "hex") ||
      iv.getSize() != cipher->ivLen) {
    log.logError("No IV found in DEK-Info header.");
    return false;
  }
  DataBuffer key, plain;
  plain.setSecure(true);
  if (!_vnPublicKey::setOpenSshPassword(password, key, iv, log)) return false;
  if (!runCbc(false, *cipher, key, iv, block.der, plain, log)) {
    log.logError("Failed to decrypt the PEM key (wrong password?).");
    return false;
  }
  // The body is replaced only after decryption succeeded, so a failed attempt leaves the block as
  // it was and another password can be tried.
  block.der.secureClear();
  block.der.appendDb(plain);
  block.encrypted = false;
  return true;
}

// Text is appended to out step by step, so the block is complete only when the result is true.
bool writeTraditionalEncryptedPem(const char* kind, const DataBuffer& der, XString& password,
                                  StringBuffer& out, LogBase& log, const char* cipherName) {
  const DekCipher* cipher = nullptr;
  for (const DekCipher& c : kDekCiphers)
    if (std::strcmp(c.name, cipherName) == 0) cipher = &c;
  if (!cipher) {
    log.logError("Unsupported DEK-Info cipher.");
    return false;
  }
  if (out.length() && !out.endsWith("\r\n")) out.append("\r\n");
  out.append3("-----BEGIN ", kind, " PRIVATE KEY-----\r\n");
  out.append3("Proc-Type: 4,ENCRYPTED\r\nDEK-Info: ", cipher->name, ",");
  DataBuffer iv;
  if (!appendRandomBytes(cipher->ivLen, iv)) {
    log.logError("Failed to generate random IV.");
    return false;
  }
  StringBuffer hex;
  encodeHexUpper(iv, hex);
  out.appendSb(hex);
  out.append("\r\n\r\n");
  DataBuffer key, enc;
  if (!_vnPublicKey::setOpenSshPassword(password, key, iv, log)) return false;
  if (!runCbc(true, *cipher, key, iv, der, enc, log)) return false;
  StringBuffer b64;
  encodeDB(enc, "base64", b64);
  // Cuts the base64 into lines of 64: 100 characters give one line of 64 and one of 36.
  for (uint32_t i = 0; i < b64.length(); i += 64) {
    out.appendN(b64.getString() + i, b64.length() - i < 64 ? b64.length() - i : 64);
    out.append("\r\n");
  }
  return out.append3("-----END ", kind, " PRIVATE KEY-----\r\n");
}

}  // namespace varnok
