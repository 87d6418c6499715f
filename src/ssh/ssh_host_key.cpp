/*
 * Checks an SSH server's host key in two independent steps. sshVerifyHostKeySignature proves that
 * the server holds the private key, by checking its signature over the exchange hash with the
 * verifier for the negotiated algorithm. sshCheckHostKeyTrusted decides whether that key belongs
 * to the host, from an expected fingerprint if one is given and otherwise from the known_hosts
 * files. Neither calls the other, so a caller needs both answers. The key blob is the common
 * input: SshReader walks its fields in order, and the fingerprints are digests of the whole blob.
 */
#include "ssh/ssh_host_key.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/log_base.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/sha1.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "pubkey/curve25519.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ecc_key.h"
#include "pubkey/mp_int.h"
#include "pubkey/p256.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "ssh/ssh_wire_io.h"
#include "text/codec_loops.h"

namespace varnok {

namespace {

std::string base64(const void* p, size_t n, bool pad) {
  // The buffer is sized for padded output plus four spare bytes, then cut to the length the
  // encoder returns. For n = 32 that is 48 bytes, cut to 43 characters without padding.
  std::string out((n + 2) / 3 * 4 + 4, '\0');
  out.resize(base64EncodeRaw(static_cast<const unsigned char*>(p), n, &out[0], false, pad));
  return out;
}

std::string unbase64(std::string_view text) {
  // Sized by the decoder's upper bound first, then cut to the bytes really decoded.
  std::string out(base64DecodeBound(text.size()), '\0');
  out.resize(base64DecodeRaw(text.data(), text.size(), reinterpret_cast<unsigned char*>(&out[0])));
  return out;
}

// Right-aligns an unsigned big-endian number in 32 bytes.
bool fixed32(std::string_view v, uint8_t out[32]) {
  // Longer values are refused, not truncated; a 31-byte number gets one leading zero byte.
  if (v.size() > 32) return false;
  std::memset(out, 0, 32);
  std::memcpy(out + 32 - v.size(), v.data(), v.size());
  return true;
}

// Counts significant bits of a big-endian number, ignoring leading zero bytes. For 01 00 01 the
// two lower bytes give 16 and the top byte adds 1, so the result is 17. Zero or empty input gives
// 0.
size_t bitLength(std::string_view v) {
  while (!v.empty() && v[0] == '\0') v.remove_prefix(1);
  if (v.empty()) return 0;
  size_t bits = (v.size() - 1) * 8;
  for (uint8_t top = uint8_t(v[0]); top; top >>= 1) ++bits;
  return bits;
}

// Produces 47 characters: 16 lower-case hex pairs with 15 colons. sshFingerprintMatches compares
// against this exact form, so a change of case or separator here would break it.
std::string md5Pairs(std::string_view blob) {
  uint8_t d[16];
  _vnMd5().digestBytes(blob.data(), blob.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i) out.push_back(':');
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

// Expects the reader to stand just past the key type, where the blob holds e and then n. All three
// RSA algorithms share this key format and differ only in the hash chosen below.
bool verifyRsa(const std::string& alg, SshReader& key, std::string_view sig, const uint8_t* h, size_t hLen,
               LogBase& log) {
  std::string_view e = key.mpintUnsigned(), n = key.mpintUnsigned();
  // A modulus under 1024 bits is rejected with the same message as a malformed key.
  if (!key.ok() || bitLength(n) < 1024) {
    log.logError("Failed to parse RSA host key");
    return false;
  }
  rsa_key rk;
  mpIntFromUnsignedBytes(rk.e, reinterpret_cast<const unsigned char*>(e.data()), uint32_t(e.size()));
  mpIntFromUnsignedBytes(rk.n, reinterpret_cast<const unsigned char*>(n.data()), uint32_t(n.size()));
  uint8_t digest[64];
  size_t dl;
  // The exchange hash h is itself the signed message, so it is hashed once more here. Any name
  // other than the two SHA-2 ones falls to SHA-1, which relies on the caller passing only RSA
  // algorithms.
  if (alg == "rsa-sha2-512") {
    Sha512Hash().digestBytes(h, hLen, digest);
    dl = 64;
  } else if (alg == "rsa-sha2-256") {
    Sha256Hash().digestBytes(h, hLen, digest);
    dl = 32;
  } else {
    _vnSha1().digestBytes(h, hLen, digest);
    dl = 20;
  }
  bool valid = false;
  // The call's return value and the valid flag must both be true for the signature to count.
  if (!Rsa2::verifyHashSsh(reinterpret_cast<const unsigned char*>(sig.data()), uint32_t(sig.size()), digest,
                           uint32_t(dl), valid, rk, log))
    valid = false;
  if (!valid) log.logError("RSA host key signature verification failure.");
  return valid;
}

// Handles P-256 only; the curve name inside the key blob is checked too, since the key type alone
// does not prove which curve the point is for.
bool verifyEcdsa(SshReader& key, std::string_view sig, const uint8_t* h, size_t hLen, LogBase& log) {
  std::string_view curve = key.str(), q = key.str();
  p256::Point pt;
  if (!key.ok() || curve != "nistp256" ||
      !p256::decodePoint(pt, reinterpret_cast<const uint8_t*>(q.data()), q.size())) {
    log.logError("Failed to parse ECDSA host key");
    return false;
  }
  // The signature bytes are a nested structure of two mpints. Their length varies with leading
  // zeros, so each is right-aligned to 32 bytes before the check.
  SshReader rs(sig);
  std::string_view r = rs.mpintUnsigned(), s = rs.mpintUnsigned();
  uint8_t r32[32], s32[32], digest[32];
  Sha256Hash().digestBytes(h, hLen, digest);
  if (!rs.ok() || !fixed32(r, r32) || !fixed32(s, s32) || !p256::ecdsaVerify(digest, 32, r32, s32, pt)) {
    log.logError("ECDSA host key signature verification failure");
    return false;
  }
  return true;
}

// DSA (FIPS 186) over SHA-1 of the exchange hash: the signature is r and s,
// 20 bytes each.
bool verifyDss(SshReader& key, std::string_view sig, const uint8_t* h, size_t hLen, LogBase& log) {
  dsa_key k;
  k.m_keyType = dsa_key::kPublic;
  // Swallows the detail logged by the DSA helpers, leaving one plain error in the caller's log.
  LogNull quiet;
  bool ok = true;
  // The blob stores p, q, g and y in this order. Once one field fails, ok stays false and no later
  // field is converted.
  for (mp_int* v : {&k.p, &k.q, &k.g, &k.y}) {
    std::string_view m = key.mpintUnsigned();
    ok = ok && key.ok() && mpIntFromUnsignedBytes(*v, reinterpret_cast<const unsigned char*>(m.data()), uint32_t(m.size()));
  }
  // The domain parameters come from the server, so they are checked before any signature
  // arithmetic uses them.
  if (!ok || !k.checkDomain(quiet)) {
    log.logError("Failed to parse DSS host key");
    return false;
  }
  bool valid = false;
  if (sig.size() != 40 || !dssVerifySig(k, reinterpret_cast<const unsigned char*>(sig.data()), 40, false, h,
                                        uint32_t(hLen), valid, quiet) || !valid) {
    log.logError("DSS host key signature verification failure");
    return false;
  }
  return true;
}

// ECDSA over P-384 (SHA-384) or P-521 (SHA-512): the key's curve must be
// the one the algorithm names.
bool verifyEcdsaCurve(SshReader& key, const std::string& curve, std::string_view sig, const uint8_t* h, size_t hLen,
                      LogBase& log) {
  std::string_view keyCurve = key.str(), q = key.str();
  _vnEccKey pk;
  LogNull quiet;
  if (!key.ok() || keyCurve != curve ||
      !pk.loadSshPubKey(curve.c_str(), reinterpret_cast<const unsigned char*>(q.data()), uint32_t(q.size()), quiet)) {
    log.logError("Failed to parse ECDSA host key");
    return false;
  }
  // Bytes needed for one coordinate: 384 bits fill 48, and 521 bits round up to 66.
  const size_t field = curve == "nistp384" ? 48 : 66;
  SshReader rs(sig);
  std::string_view r = rs.mpintUnsigned(), s = rs.mpintUnsigned();
  std::string raw(2 * field, '\0');
  if (!rs.ok() || r.size() > field || s.size() > field) {
    log.logError("ECDSA host key signature verification failure");
    return false;
  }
  // Builds r and s side by side, each right-aligned in its half. On P-384 a 47-byte r starts at
  // offset 1 and a 48-byte s at offset 48. The size check above keeps both offsets from wrapping
  // below zero.
  std::memcpy(&raw[field - r.size()], r.data(), r.size());
  std::memcpy(&raw[2 * field - s.size()], s.data(), s.size());
  HashState hs;
  hs.init(curve == "nistp384" ? kHashSha384 : kHashSha512);
  hs.update(h, hLen);
  // Large enough for either digest; digestLen() later tells the verifier how much of it is used.
  uint8_t digest[64];
  hs.final(digest);
  bool valid = false;
  if (!pk.eccVerifyHash(reinterpret_cast<const unsigned char*>(raw.data()), uint32_t(raw.size()), digest,
                        uint32_t(hs.digestLen()), valid, quiet) ||
      !valid) {
    log.logError("ECDSA host key signature verification failure");
    return false;
  }
  return true;
}

// Ed25519 takes h directly as the message, without a hash step here. The verifier receives bare
// pointers for the key and signature, so the 32- and 64-byte checks must come before the call.
bool verifyEd25519(SshReader& key, std::string_view sig, const uint8_t* h, size_t hLen, LogBase& log) {
  std::string_view pk = key.str();
  if (!key.ok() || pk.size() != 32 || sig.size() != 64 ||
      !ed25519VerifyDetached(reinterpret_cast<const uint8_t*>(sig.data()), h, hLen,
                             reinterpret_cast<const uint8_t*>(pk.data()))) {
    log.logError("ED25519 host key signature verification failure");
    return false;
  }
  return true;
}

}  // namespace

// Gives "type bits md5", such as "ssh-rsa 2048 " followed by the hex pairs. Returns an empty
// string for an unknown key type or a blob that cannot be read.
std::string sshKeyBlobFingerprint(std::string_view blob) {
  SshReader r(blob);
  const std::string type(r.str());
  size_t bits = 0;
  if (type == "ssh-rsa") {
    // Skips the exponent; the key size is that of the modulus after it.
    r.mpintUnsigned();
    bits = bitLength(r.mpintUnsigned());
  } else if (type == "ssh-dss") {
    bits = bitLength(r.mpintUnsigned());
  } else if (type.rfind("ecdsa-sha2-nistp", 0) == 0) {
    // The prefix is 16 characters long, so "ecdsa-sha2-nistp521" leaves "521".
    bits = size_t(std::atoi(type.c_str() + 16));
  } else if (type == "ssh-ed25519") {
    bits = 256;
  }
  if (!r.ok() || bits == 0) return {};
  return type + " " + std::to_string(bits) + " " + md5Pairs(blob);
}

// The 32-byte digest is written as 43 base64 characters without the trailing '='.
std::string sshKeyBlobSha256Fingerprint(std::string_view blob) {
  uint8_t d[32];
  sha256OfBytes(blob.data(), blob.size(), d);
  return "SHA256:" + base64(d, 32, false);
}

// Accepts a SHA256 fingerprint, bare MD5 pairs, or the "type bits md5" form that
// sshKeyBlobFingerprint makes.
bool sshFingerprintMatches(std::string_view expected, std::string_view blob) {
  while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\n' || expected.back() == '\r'))
    expected.remove_suffix(1);
  while (!expected.empty() && expected.front() == ' ') expected.remove_prefix(1);
  // A blank expectation matches nothing, so stray whitespace cannot accept a key.
  if (expected.empty()) return false;
  if (expected.rfind("SHA256:", 0) == 0) {
    // Padding is dropped because the computed form has none. The base64 part is compared with its
    // case intact, unlike the hex digest below.
    std::string_view want = expected;
    while (want.size() > 7 && want.back() == '=') want.remove_suffix(1);
    return want == sshKeyBlobSha256Fingerprint(blob);
  }
  // The digest is the last word; "MD5:" in front of it is allowed.
  const size_t sp = expected.find_last_of(' ');
  // For "ssh-rsa 2048 MD5:AB:CD..." this takes "MD5:AB:CD...", which then loses its prefix and is
  // lower-cased.
  std::string_view digest = sp == std::string_view::npos ? expected : expected.substr(sp + 1);
  if (digest.rfind("MD5:", 0) == 0) digest.remove_prefix(4);
  std::string lower(digest);
  for (char& c : lower)
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  if (lower != md5Pairs(blob)) return false;
  // A type given in front must be the key's.
  if (sp != std::string_view::npos) {
    SshReader r(blob);
    std::string_view type = r.str();
    // The first word must name the key's type, except that any word beginning with "ssh-rsa" fits
    // an RSA key. With "2048 ab:cd..." the first word is "2048", so the match fails even when the
    // digest is right.
    std::string_view given = expected.substr(0, expected.find(' '));
    if (given != type && !(given.rfind("ssh-rsa", 0) == 0 && type == "ssh-rsa")) return false;
  }
  return true;
}

// On success fills fingerprint; on any failure it is left untouched.
bool sshVerifyHostKeySignature(const std::string& alg, const std::string& hostKey, const std::string& sig,
                               const uint8_t* h, size_t hLen, std::string& fingerprint, LogBase& log) {
  LogContextExitor ctx(log, "verifyHostKey");
  // Reading the type here moves the reader on, and the same reader goes to the verifier, which
  // starts at the first key field.
  SshReader key(hostKey);
  const std::string keyType(key.str());
  SshReader sr(sig);
  const std::string sigAlg(sr.str());
  const std::string_view sigBytes = sr.str();
  if (!key.ok() || !sr.ok()) {
    log.logError("Malformed host key or signature.");
    return false;
  }
  // The negotiated algorithm decides the check, whatever the blobs name.
  const bool rsa = alg == "ssh-rsa" || alg == "rsa-sha2-256" || alg == "rsa-sha2-512";
  // The SHA-2 RSA algorithms change only the signature hash; the key blob still calls itself
  // "ssh-rsa". The signature blob, by contrast, must name the negotiated algorithm exactly.
  const std::string wantKeyType = rsa ? "ssh-rsa" : alg;
  if (keyType != wantKeyType || sigAlg != alg) {
    log.logError("The host key or signature does not match the negotiated algorithm.");
    log.logData("negotiated", alg.c_str());
    log.logData("signatureAlg", sigAlg.c_str());
    return false;
  }
  // For the two larger curves, substr(11) removes "ecdsa-sha2-" and passes on "nistp384" or
  // "nistp521".
  bool ok;
  if (rsa) ok = verifyRsa(alg, key, sigBytes, h, hLen, log);
  else if (alg == "ecdsa-sha2-nistp256") ok = verifyEcdsa(key, sigBytes, h, hLen, log);
  else if (alg == "ssh-dss") ok = verifyDss(key, sigBytes, h, hLen, log);
  else if (alg == "ecdsa-sha2-nistp384" || alg == "ecdsa-sha2-nistp521")
    ok = verifyEcdsaCurve(key, alg.substr(11), sigBytes, h, hLen, log);
  else if (alg == "ssh-ed25519") ok = verifyEd25519(key, sigBytes, h, hLen, log);
  else {
    log.logError("Unsupported host key algorithm.");
    ok = false;
  }
  if (!ok) return false;
  fingerprint = sshKeyBlobFingerprint(hostKey);
  if (log.verbose()) log.logInfo("Host key signature verified.");
  return true;
}

namespace {

// Matches without regard to case, with '?' for one character and '*' for any run, even an empty
// one. It remembers just the latest '*' and, on a mismatch, lets that star take one more
// character. For "a*c" against "abcc" the star first takes "b", then "bc", and the final "c"
// matches.
bool globMatch(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && (pat[p] == '?' || std::tolower(pat[p]) == std::tolower(s[i]))) {
      ++p;
      ++i;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The text is used up, so the match holds only if nothing but stars was left in the pattern.
  return p == pat.size();
}

// The caller must have seen the "|1|" prefix, which is cut off unchecked. A hashed entry holds one
// name, so wildcards, negation and comma lists do not apply to it.
bool hashedMatch(std::string_view entry, const std::string& name) {
  // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
  entry.remove_prefix(3);
  const size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string salt = unbase64(entry.substr(0, bar));
  const std::string want = unbase64(entry.substr(bar + 1));
  uint8_t mac[20];
  Hmac::hmacSha1(salt.data(), salt.size(), name.data(), name.size(), mac);
  // The length test must come first, because memcmp reads 20 bytes from the decoded value.
  return want.size() == 20 && std::memcmp(want.data(), mac, 20) == 0;
}

bool hostsFieldMatches(std::string_view field, const std::string& name) {
  if (field.rfind("|1|", 0) == 0) return hashedMatch(field, name);
  bool matched = false;
  while (!field.empty()) {
    const size_t c = field.find(',');
    std::string_view pat = field.substr(0, c);
    const bool negate = !pat.empty() && pat[0] == '!';
    if (negate) pat.remove_prefix(1);
    if (globMatch(pat, name)) {
      // A negated match ends the search whatever came before it: "*.lan,!db.lan" rejects db.lan
      // although the first pattern matched. A list of negated patterns alone never matches.
      if (negate) return false;
      matched = true;
    }
    if (c == std::string_view::npos) break;
    field.remove_prefix(c + 1);
  }
  return matched;
}

// Cuts the next word off the front of line and returns it; an empty result means the line is used
// up. The word is a view into the caller's text, which must outlive it.
std::string_view nextWord(std::string_view& line) {
  while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  size_t e = 0;
  while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
  std::string_view w = line.substr(0, e);
  line.remove_prefix(e);
  return w;
}

}  // namespace

KnownHostResult sshKnownHostsLookup(std::string_view text, const std::string& host, int port,
                                    std::string_view blob) {
  // Entries for other ports are looked up as "[host]:2222"; port 0 counts as 22 and uses the bare
  // name.
  const std::string name = port == 22 || port == 0 ? host : "[" + host + "]:" + std::to_string(port);
  SshReader br(blob);
  const std::string_view blobType = br.str();
  KnownHostResult result = KnownHostResult::kUnknown;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The text moves on before the line is examined, so each continue below still makes progress.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view first = nextWord(line);
    if (first.empty() || first[0] == '#') continue;
    std::string_view marker;
    // A leading marker shifts the fields by one, so the host field is read again after it.
    if (first[0] == '@') {
      marker = first;
      first = nextWord(line);
    }
    // Such an entry holds an authority's key, not the host's own, so it plays no part in this
    // comparison.
    if (marker == "@cert-authority") continue;
    const std::string_view type = nextWord(line);
    const std::string_view keyText = nextWord(line);
    if (type.empty() || keyText.empty() || !hostsFieldMatches(first, name)) continue;
    const std::string key = unbase64(keyText);
    const bool same = key == blob;
    // A revocation counts only for the very key offered; with another key the line is ignored and
    // cannot produce kChanged.
    if (marker == "@revoked") {
      if (same) return KnownHostResult::kRevoked;
      continue;
    }
    // A match replaces kChanged, and kChanged never replaces a match. A different key counts as
    // changed only when its type equals the offered one, so a stored Ed25519 key leaves an offered
    // RSA key unknown. The scan goes on after a match so that a later @revoked line can still
    // overrule it.
    if (same) result = KnownHostResult::kKnown;
    else if (type == blobType && result == KnownHostResult::kUnknown) result = KnownHostResult::kChanged;
  }
  return result;
}

bool sshCheckHostKeyTrusted(const std::string& host, int port, const std::string& blob,
                            const std::string& expectedFingerprint, LogBase& log) {
  LogContextExitor ctx(log, "checkHostKey");
  log.logData("hostKeyFingerprint", sshKeyBlobFingerprint(blob).c_str());
  log.logData("hostKeySha256", sshKeyBlobSha256Fingerprint(blob).c_str());
  // An expected fingerprint settles the matter alone: the known_hosts files are not read, even
  // after a mismatch.
  if (!expectedFingerprint.empty()) {
    if (sshFingerprintMatches(expectedFingerprint, blob)) return true;
    log.logError("host key changed");
    log.logData("expectedFingerprint", expectedFingerprint.c_str());
    return false;
  }
  std::string files[2];
  // Without HOME the first path stays empty and the loop skips it.
  if (const char* home = std::getenv("HOME")) files[0] = std::string(home) + "/.ssh/known_hosts";
  files[1] = "/etc/ssh/ssh_known_hosts";
  bool changed = false;
  for (const std::string& path : files) {
    if (path.empty()) continue;
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened is passed over; if none can be read, the host ends up unknown
    // and the key is refused.
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    switch (sshKnownHostsLookup(text, host, port, blob)) {
      case KnownHostResult::kKnown:
        log.logData("knownHostsFile", path.c_str());
        return true;
      case KnownHostResult::kRevoked:
        log.logError("host key revoked");
        return false;
      case KnownHostResult::kChanged:
        // Not final yet: the next file may still list the key as known and accept it.
        changed = true;
        break;
      case KnownHostResult::kUnknown:
        break;
    }
  }
  log.logError(changed ? "host key changed" : "unknown host");
  return false;
}

}  // namespace varnok
