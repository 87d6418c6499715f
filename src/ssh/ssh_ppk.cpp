/*
 * Reads and writes PuTTY private-key files of version 2. parsePpk splits the text into headers and
 * two decoded blobs; ppkLoad then decrypts the private blob, checks the MAC and builds the key,
 * while ppkLoadPublic uses the public blob alone. ppkWrite goes the other way with the same MAC
 * and cipher helpers, so a change to either helper affects both directions. registerPuttyKeyReader
 * must run before the general key loaders can reach this reader.
 */
#include "ssh/ssh_ppk.h"

#include <cstring>
#include <map>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/aes.h"
#include "crypto/hmac.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha1.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ecc_key.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/public_key.h"
#include "pubkey/putty_key_reader.h"
#include "pubkey/rsa_key.h"
#include "pubkey/ssh_wire.h"
#include "ssh/ssh_wire_io.h"
#include "text/codec_loops.h"

namespace varnok {

namespace {

// Limits the line count that a file may claim for each of its two blobs.
constexpr size_t kMaxLines = 4096;

std::string sha1(std::string_view a, std::string_view b = {}) {
  _vnSha1 h;
  h.update(a.data(), a.size());
  h.update(b.data(), b.size());
  uint8_t d[20];
  h.final(d);
  return std::string(reinterpret_cast<char*>(d), 20);
}

// The AES-256 key of an encrypted file: SHA-1 of 0,0,0,0 and of 0,0,0,1,
// each followed by the passphrase.
std::string cipherKey(const std::string& pass) {
  // The explicit length 4 is needed: taken as plain C strings, these literals would end at their
  // first zero byte. The two digests make 40 bytes, cut to the 32 of an AES-256 key.
  std::string k = sha1(std::string_view("\0\0\0\0", 4), pass) + sha1(std::string_view("\0\0\0\1", 4), pass);
  k.resize(32);
  return k;
}

// Covers the private blob in plain form, including any padding, so it is computed before
// encryption when writing and after decryption when reading. An unencrypted file uses an empty
// passphrase.
std::string fileMac(const std::string& alg, const std::string& enc, const std::string& comment,
                    const std::string& pub, const std::string& priv, const std::string& pass) {
  const std::string macKey = sha1("putty-private-key-file-mac-key", pass);
  SshWriter w;
  w.str(alg).str(enc).str(comment).str(pub).str(priv);
  uint8_t mac[20];
  Hmac::hmacSha1(macKey.data(), macKey.size(), w.b.data(), w.b.size(), mac);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : mac) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  // The buffer held a plain copy of the private blob.
  secureWipe(w.b.data(), w.b.size());
  return out;
}

// Works in place and refuses data that is not a whole number of 16-byte blocks. The wrong
// passphrase is not noticed here: decryption then just yields other bytes.
bool aesCbc(std::string& data, const std::string& pass, bool encrypting) {
  if (data.size() % 16) return false;
  AesKey k;
  const std::string key = cipherKey(pass);
  if (!k.setKey(reinterpret_cast<const uint8_t*>(key.data()), 32)) return false;
  uint8_t iv[16] = {};
  uint8_t* p = reinterpret_cast<uint8_t*>(data.data());
  if (encrypting) k.encryptCbc(iv, p, p, data.size() / 16);
  else k.decryptCbc(iv, p, p, data.size() / 16);
  return true;
}

std::string base64Lines(const std::string& bytes, size_t& lines) {
  // Room for whole groups of 4 characters plus 4 spare; the resize cuts it to what was written.
  // For 100 bytes that is 140, cut to 136, which gives lines of 64, 64 and 8 characters.
  std::string b64((bytes.size() + 2) / 3 * 4 + 4, '\0');
  b64.resize(base64EncodeRaw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &b64[0], false,
                             true));
  std::string out;
  lines = 0;
  // lines counts a short last line too and stays 0 for empty input. The reader relies on this
  // count to find the end of the blob.
  for (size_t i = 0; i < b64.size(); i += 64, ++lines) out.append(b64, i, 64).append("\r\n");
  return out;
}

bool appendMp(const mp_int& v, DataBuffer& out) { return sshAppendMpInt(v, out); }

// The private blob of the key, as the file keeps it.
bool privateBlob(const _vnPublicKey& key, std::string& out, LogBase& log) {
  DataBuffer db;
  bool ok = false;
  // The field order is part of the file format. The first accessor that returns a key decides the
  // type; with none, ok stays false and the error below is logged.
  if (rsa_key* r = key.rsa()) ok = appendMp(r->d, db) && appendMp(r->p, db) && appendMp(r->q, db) && appendMp(r->qInv, db);
  else if (dsa_key* d = key.dsa()) ok = appendMp(d->x, db);
  else if (_vnEccKey* e = key.ecc()) ok = appendMp(e->k, db);
  else if (_vnEd25519* ed = key.ed25519()) ok = sshAppendString(ed->privateKey, db);
  if (!ok) {
    log.logError("Failed to write the private key fields.");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
  // The bytes now live in out, which the caller wipes.
  secureWipe(const_cast<unsigned char*>(db.getData()), db.getSize());
  return true;
}

}  // namespace

namespace {

// The fields of a version 2 file: its headers and the decoded blobs.
struct PpkFields {
  std::map<std::string, std::string> headers;
  // priv is as the file stores it, still encrypted if the file is; whoever holds the struct wipes
  // it.
  std::string pub, priv;
};

bool parsePpk(std::string_view text, PpkFields& f, LogBase& log) {
  size_t pos = 0;
  // Yields the next line without its line end and trailing spaces. A last line with no newline
  // still counts.
  auto nextLine = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    line = text.substr(pos, e - pos);
    pos = e + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return true;
  };
  std::string_view line;
  int version = 0;
  while (nextLine(line)) {
    const size_t colon = line.find(": ");
    // An empty comment also ends up here: trimming turns "Comment: " into "Comment:", which has no
    // separator. ppkLoad then finds no such header and reads it as empty, which is the same value.
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(line.substr(colon + 2));
    if (name.rfind("PuTTY-User-Key-File-", 0) == 0) {
      version = name == "PuTTY-User-Key-File-2" ? 2 : name == "PuTTY-User-Key-File-3" ? 3 : -1;
      // Stored under a fixed name, so that ppkLoad finds the algorithm, which the MAC covers,
      // without knowing the version.
      name = "Key";
    }
    if (name == "Public-Lines" || name == "Private-Lines") {
      // Text that is not a number gives 0 lines and so an empty blob, which the final check
      // refuses.
      const long n = std::strtol(value.c_str(), nullptr, 10);
      if (n < 0 || size_t(n) > kMaxLines) {
        log.logError("Invalid line count in the PuTTY key file.");
        return false;
      }
      std::string b64;
      // The loop uses up the data lines, so they are not taken for headers. It stops early if the
      // text ends first.
      for (long i = 0; i < n && nextLine(line); ++i) b64.append(line);
      std::string bytes(base64DecodeBound(b64.size()), '\0');
      bytes.resize(base64DecodeRaw(b64.data(), b64.size(), reinterpret_cast<unsigned char*>(&bytes[0])));
      (name == "Public-Lines" ? f.pub : f.priv) = bytes;
    }
    f.headers[name] = value;
  }
  if (version == 3) {
    log.logError("PuTTY key files of version 3 (Argon2 key derivation) are not supported.");
    return false;
  }
  if (version != 2 || f.pub.empty() || f.priv.empty() || !f.headers.count("Private-MAC")) {
    log.logError("Not a PuTTY key file of version 2.");
    return false;
  }
  return true;
}

}  // namespace

bool ppkLoad(std::string_view text, const std::string& pass, _vnPublicKey& key, std::string& comment,
             LogBase& log) {
  LogContextExitor ctx(log, "loadPuttyKey");
  PpkFields f;
  if (!parsePpk(text, f, log)) {
    secureWipe(f.priv.data(), f.priv.size());
    return false;
  }
  std::string& pub = f.pub;
  std::string& priv = f.priv;
  auto& headers = f.headers;
  // A missing header reads as an empty string, which the check below refuses. The reference stays
  // valid while further headers are looked up, because inserting into a std::map does not move its
  // elements.
  const std::string& enc = headers["Encryption"];
  comment = headers["Comment"];
  if (enc != "none" && enc != "aes256-cbc") {
    log.logError("Unsupported PuTTY key file encryption.");
    log.logData("encryption", enc.c_str());
    return false;
  }
  // A passphrase given for an unencrypted file is ignored, since the MAC of such a file is made
  // with an empty one.
  const std::string filePass = enc == "none" ? std::string() : pass;
  if (enc == "aes256-cbc" && !aesCbc(priv, filePass, false)) {
    log.logError("The encrypted private part is not a whole number of blocks.");
    return false;
  }
  std::string mac = headers["Private-MAC"];
  // fileMac writes lower-case hex, so upper-case digits in the file must be folded before the
  // comparison.
  for (char& c : mac) c = char(std::tolower(static_cast<unsigned char>(c)));
  // This is where a wrong passphrase shows: the decrypted bytes differ, and so does the MAC key.
  // The blobs are parsed only after the MAC matches.
  if (mac != fileMac(headers["Key"], enc, comment, pub, priv, filePass)) {
    secureWipe(priv.data(), priv.size());
    log.logError(enc == "none" ? "The PuTTY key file's MAC does not match." : "Wrong passphrase for the PuTTY key file.");
    return false;
  }
  DataBuffer pubDb, privDb;
  pubDb.append(pub.data(), uint32_t(pub.size()));
  privDb.append(priv.data(), uint32_t(priv.size()));
  secureWipe(priv.data(), priv.size());
  const bool ok = puttyKeyBlobsToKey(pubDb, privDb, false, key, log);
  secureWipe(const_cast<unsigned char*>(privDb.getData()), privDb.getSize());
  return ok;
}

// Needs no passphrase, so Private-MAC is not compared: it covers the decrypted private blob.
// parsePpk still demands a private blob, which is wiped unused.
bool ppkLoadPublic(std::string_view text, _vnPublicKey& key, LogBase& log) {
  LogContextExitor ctx(log, "loadPuttyPublicKey");
  PpkFields f;
  const bool parsed = parsePpk(text, f, log);
  secureWipe(f.priv.data(), f.priv.size());
  if (!parsed) return false;
  DataBuffer pubDb, none;
  pubDb.append(f.pub.data(), uint32_t(f.pub.size()));
  return puttyKeyBlobsToKey(pubDb, none, false, key, log);
}

namespace {
// Adapts the two loaders to the one signature that the reader hook takes; the comment is dropped.
bool readForLoaders(std::string_view text, const std::string& passphrase, bool publicOnly,
                    _vnPublicKey& key, LogBase& log) {
  if (publicOnly) return ppkLoadPublic(text, key, log);
  std::string comment;
  return ppkLoad(text, passphrase, key, comment, log);
}
}  // namespace

void registerPuttyKeyReader() { setPuttyKeyReader(&readForLoaders); }

bool ppkWrite(const _vnPublicKey& key, const std::string& comment, const std::string& pass, bool encrypt,
              std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "writePuttyKey");
  if (key.isEmpty() || !key.isPrivateKey()) {
    log.logError("No private key is loaded.");
    return false;
  }
  DataBuffer pubDb;
  if (!keyToPublicKeyBlob(key, pubDb, log)) return false;
  const std::string pub(reinterpret_cast<const char*>(pubDb.getData()), pubDb.getSize());
  SshReader r(pub);
  // The public blob begins with its algorithm name, such as "ssh-rsa", which goes into both the
  // first header and the MAC.
  const std::string alg(r.str());
  std::string priv;
  if (!privateBlob(key, priv, log)) return false;
  const std::string enc = encrypt ? "aes256-cbc" : "none";
  if (encrypt) {
    // Padding from the blob's SHA-1 keeps known plaintext out of the last block.
    const std::string h = sha1(priv);
    // The outer remainder turns a full block of padding into none: 100 bytes get 12 more, 96 get
    // 0. At most 15 are needed, fewer than the 20 of the digest.
    const size_t pad = (16 - priv.size() % 16) % 16;
    priv.append(h, 0, pad);
  }
  const std::string filePass = encrypt ? pass : std::string();
  // Must come after the padding and before the encryption, because the reader checks the decrypted
  // blob with its padding still on.
  const std::string mac = fileMac(alg, enc, comment, pub, priv, filePass);
  // The padding has made the size a multiple of 16, so the length check in aesCbc passes.
  if (encrypt) aesCbc(priv, filePass, true);
  size_t pubLines = 0, privLines = 0;
  const std::string pubText = base64Lines(pub, pubLines);
  const std::string privText = base64Lines(priv, privLines);
  secureWipe(priv.data(), priv.size());
  // Each base64 line already ends in a line break, so the next header starts on its own line.
  out = "PuTTY-User-Key-File-2: " + alg + "\r\nEncryption: " + enc + "\r\nComment: " + comment +
        "\r\nPublic-Lines: " + std::to_string(pubLines) + "\r\n" + pubText +
        "Private-Lines: " + std::to_string(privLines) + "\r\n" + privText + "Private-MAC: " + mac + "\r\n";
  return true;
}

}  // namespace varnok
