/*
 * Carries out RSA encryption and decryption, makes and checks keys, and converts keys to
 * strong-name XML and SSH forms. Encryption pads first and then calls exptMod; decryption calls
 * exptMod first and then unpads. There a key choice of 0 takes the public path and 1 the private
 * path, which needs both primes and the derived values that keyFromPrimes computes. Numbers are
 * big-endian inside, and little-endian data is reversed at the edges. exptMod appends to its
 * output, so a caller that retries must clear the buffer first.
 */
#include "pubkey/rsa2.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "fileio/buffer_files.h"
#include "pubkey/mp_int.h"
#include "pubkey/rsa_key.h"
#include "pubkey/rsa_padding.h"
#include "text/codec_loops.h"

namespace varnok {

namespace {

constexpr int kPrimeRounds = 8;

// The length in bytes that full-size RSA blocks must have, called k below: 256 for a 2048-bit
// modulus.
uint32_t modulusLen(const rsa_key& key) {
  return mpIntByteCount(key.n);
}

// The CRT private operation on a blinded input: y = x^d mod n, then checked
// with the public exponent. Every message numbers its step.
bool privateOp(const mp_int& x, const rsa_key& key, mp_int& y, LogBase& log) {
  const mp_int& n = key.n;
  // The exponentiation runs modulo p and q separately, so a private key known only by n and d
  // cannot be used here.
  if (key.p.isZero() || key.q.isZero()) {
    log.logError("Modular exponentiation (1) failed");
    return false;
  }
  // The private path asks with true because it needs the prepared p and q as well as n; publicOp
  // asks with false and uses n alone. The shared pointer keeps the cache alive for the whole
  // operation.
  std::shared_ptr<RsaOpCache> cache = key.opCache(true);
  mp_int blind, unblind, xb, m1, m2, h;
  if (!cache) {
    log.logError("Modular exponentiation (1) failed");
    return false;
  }
  // Blinding: the exponentiations see x * r^e, unrelated to x. Every step
  // on secret values runs through the prepared moduli in constant time.
  if (!key.nextBlinding(*cache, blind, unblind)) {
    log.logError("Failed to make an RSA blinding value.");
    return false;
  }
  if (!cache->monN.mulMod(x, blind, xb) || !cache->monP.exptMod(xb, key.dP, m1)) {
    log.logError("Modular exponentiation (1) failed");
    return false;
  }
  if (!cache->monQ.exptMod(xb, key.dQ, m2)) {
    log.logError("Modular exponentiation (2) failed");
    return false;
  }
  // Garner's recombination, shown without blinding: for p = 61, q = 53, qInv = 38, m1 = 4 and m2 =
  // 12, the difference 4 - 12 is 53 mod 61, h = 53 * 38 mod 61 = 1, and y = 12 + 1 * 53 = 65.
  if (!cache->monP.subMod(m1, m2, h)) {
    log.logError("Modular exponentiation (3) failed");
    return false;
  }
  if (!cache->monP.mulMod(h, key.qInv, h)) {
    log.logError("Modular exponentiation (4) failed");
    return false;
  }
  if (!mpIntMul(h, key.q, y)) {
    log.logError("Modular exponentiation (5) failed");
    return false;
  }
  // Since h is at most p - 1 and m2 at most q - 1, the sum stays below n. The unblinding factor
  // then removes r, because (x * r^e)^d equals x^d * r mod n.
  if (!mpIntAdd(y, m2, y) || !cache->monN.mulMod(y, unblind, y)) {
    log.logError("Modular exponentiation (6) failed");
    return false;
  }
  // A fault in the key or the arithmetic must not release a wrong result,
  // which could reveal a prime.
  mp_int check, xr;
  // exptMod lets x equal n, while the check value is always reduced. Without this step x = n would
  // compare 0 with n and fail.
  mpIntMod(x, n, xr);
  if (!cache->monN.exptMod(y, key.e, check) || mpIntCompare(check, xr) != 0) {
    // The caller's y is wiped so that the rejected value does not survive in it.
    y.wipe();
    log.logError("RSA private-key result failed the public-key check.");
    return false;
  }
  return true;
}

// y = x^e mod n through the key's prepared modulus when n is odd.
bool publicOp(const mp_int& x, const rsa_key& key, mp_int& y) {
  // exptMod rejects only a zero modulus, so an even one can arrive here. It takes the general
  // exponentiation, as does a key whose cache cannot be obtained.
  if (key.n.isOdd()) {
    std::shared_ptr<RsaOpCache> cache = key.opCache(false);
    if (cache) return cache->monN.exptMod(x, key.e, y);
  }
  return mpIntExptMod(x, key.e, key.n, y);
}

// The public operation's bounds: its cost grows with the modulus and the
// exponent, both chosen by whoever sent the key. A modulus above 16,384 bits,
// or above 3072 bits with an exponent longer than 64 bits, is refused before
// any exponentiation.
constexpr uint32_t kMaxModulusBits = 16384;
constexpr uint32_t kSmallModulusBits = 3072;
constexpr uint32_t kMaxLargeKeyExponentBits = 64;

// For example, a 4096-bit modulus with exponent 65537 (17 bits) passes, the same modulus with a
// 65-bit exponent is refused, and a 3072-bit modulus passes with an exponent of any length.
bool publicBoundsOk(const rsa_key& key, LogBase& log) {
  uint32_t nBits = mpIntBitCount(key.n);
  const char* why = nullptr;
  if (nBits > kMaxModulusBits)
    why = "RSA modulus too large";
  else if (nBits > kSmallModulusBits && mpIntBitCount(key.e) > kMaxLargeKeyExponentBits)
    why = "RSA public exponent too large for the modulus";
  if (!why) return true;
  log.logError(why);
  log.logDataInt("modulusBits", static_cast<int>(nBits));
  log.logDataInt("exponentBits", static_cast<int>(mpIntBitCount(key.e)));
  return false;
}

}  // namespace

// ---- Keys ----

bool Rsa2::makeRandomPrime(mp_int& out, int len, LogBase& log) {
  // The sign of len is a flag: a negative length asks for a prime that is 3 mod 4, and its
  // absolute value is the size in bytes.
  int m = len < 0 ? -len : len;
  if (m < 2 || m > 512) {
    log.logError("length in bytes must be between 2 and 512 inclusive.");
    return false;
  }
  DataBuffer buf;
  buf.setSecure(true);
  // A composite candidate is thrown away and wholly new random bytes are drawn. The minimum of two
  // bytes keeps the first and last byte distinct for the masks below.
  while (true) {
    buf.secureClear();
    if (!appendRandomBytes(m, buf) || buf.getSize() != static_cast<uint32_t>(m)) {
      log.logError("Failure in random number generation.");
      return false;
    }
    unsigned char* b = buf.getData();
    // With the top two bits set, each prime is at least 3/4 of its range, so a product is at least
    // 9/16 of its own. Two 128-byte primes therefore always give a modulus of the full 2048 bits.
    b[0] |= 0xC0;
    // The lowest bit makes the number odd; setting the lowest two makes it 3 mod 4.
    b[m - 1] |= len < 0 ? 0x03 : 0x01;
    if (!mpIntFromUnsignedBytes(out, b, static_cast<uint32_t>(m))) {
      log.logError("Failure in reading MP number.");
      return false;
    }
    bool prime = false;
    if (!mpIntIsPrime(out, kPrimeRounds, prime)) {
      log.logError("Failure in Miller-Rabin primality test.");
      return false;
    }
    if (prime) return true;
  }
}

namespace {

// A prime of the given size with gcd(prime - 1, e) = 1.
bool primeForExponent(int size, const mp_int& e, mp_int& out, const char* failMsg, int modulusSize, LogBase& log) {
  // If e shared a factor with prime - 1 it would have no inverse modulo phi and d could not exist.
  // With e = 3, the prime 7 is rejected because 6 is divisible by 3, while 11 is accepted.
  mp_int pm1, g;
  while (true) {
    if (!Rsa2::makeRandomPrime(out, size, log)) {
      log.logError(failMsg);
      log.logDataInt("size", modulusSize);
      return false;
    }
    mpIntSubDigit(out, 1, pm1);
    mpIntGcd(pm1, e, g);
    if (mpIntCompareDigit(g, 1) == 0) return true;
  }
}

}  // namespace

// Sizes are in bytes, so the accepted range is 512 to 8192 bits. The upper bound also keeps each
// half within the 512-byte limit of makeRandomPrime.
bool Rsa2::makeKey(int modulusBytes, int exponent, rsa_key& key, LogBase& log) {
  if (modulusBytes < 64 || modulusBytes > 1024) {
    log.logError("invalid modulus size");
    log.logDataInt("modulusSize", modulusBytes);
    return false;
  }
  // An even exponent must be stopped here: prime - 1 is even too, so the gcd could never be 1 and
  // primeForExponent would loop forever.
  if (exponent <= 2 || !(exponent & 1)) {
    log.logError("invalid exponent");
    log.logDataInt("exponent", exponent);
    return false;
  }
  mp_int e, p, q;
  mpIntSetInt(e, static_cast<uint32_t>(exponent));
  int half = modulusBytes / 2;
  if (!primeForExponent(half, e, p, "Failed to generate random prime (p)", modulusBytes, log)) return false;
  // Taking the remainder rather than half again handles odd sizes: 129 bytes become 64 and 65.
  if (!primeForExponent(modulusBytes - half, e, q, "Failed to generate random prime (q)", modulusBytes, log))
    return false;
  return keyFromPrimes(p, q, exponent, key, log);
}

// Derives all the other private values from the primes and e. For p = 61, q = 53 and e = 17: n =
// 3233, phi = 3120, d = 2753, dP = 2753 mod 60 = 53, dQ = 2753 mod 52 = 49 and qInv = 38. The
// caller must supply primes for which e is invertible, as primeForExponent does.
bool Rsa2::keyFromPrimes(const mp_int& p, const mp_int& q, int exponent, rsa_key& key, LogBase&) {
  mp_int pm1, qm1, phi;
  mpIntSetInt(key.e, static_cast<uint32_t>(exponent));
  mpIntMul(p, q, key.n);
  mpIntSubDigit(p, 1, pm1);
  mpIntSubDigit(q, 1, qm1);
  mpIntMul(pm1, qm1, phi);
  mpIntInvMod(key.e, phi, key.d);
  mpIntMod(key.d, pm1, key.dP);
  mpIntMod(key.d, qm1, key.dQ);
  mpIntInvMod(q, p, key.qInv);
  key.p = p;
  key.q = q;
  key.m_keyType = rsa_key::kPrivate;
  return true;
}

// For sources that supply d and qInv themselves: both are stored as given, without comparing them
// with e or the primes, and only n, dP and dQ are computed. verifyPrivateKey is the place where
// such a key gets compared with a fresh derivation.
bool Rsa2::keyFromPrimesAndD(const mp_int& p, const mp_int& q, int exponent, const mp_int& d, const mp_int& qInv,
                             rsa_key& key, LogBase&) {
  mp_int pm1, qm1;
  mpIntSetInt(key.e, static_cast<uint32_t>(exponent));
  mpIntMul(p, q, key.n);
  key.d = d;
  key.qInv = qInv;
  mpIntSubDigit(p, 1, pm1);
  mpIntSubDigit(q, 1, qm1);
  mpIntMod(d, pm1, key.dP);
  mpIntMod(d, qm1, key.dQ);
  key.p = p;
  key.q = q;
  key.m_keyType = rsa_key::kPrivate;
  return true;
}

// Tests both primes, then rebuilds the key from p, q and e and compares it with the stored one. A
// public key has no private values to compare and passes at once.
bool Rsa2::verifyPrivateKey(const rsa_key& key, LogBase& log) {
  if (!key.isPrivate()) return true;
  bool prime = false;
  if (!mpIntIsPrime(key.p, kPrimeRounds, prime)) return false;
  if (!prime) {
    log.logError("P is not prime.");
    return false;
  }
  if (!mpIntIsPrime(key.q, kPrimeRounds, prime)) return false;
  if (!prime) {
    log.logError("Q is not prime.");
    return false;
  }
  rsa_key other;
  if (!keyFromPrimes(key.p, key.q, static_cast<int>(mpIntGetInt(key.e)), other, log)) {
    log.logError("RSA key verification failed (1)");
    return false;
  }
  // The values themselves are secret: only which one differs is logged.
  struct Pair {
    const mp_int& a;
    const mp_int& b;
    const char* msg;
  } pairs[] = {{key.d, other.d, "D is different."},           {key.n, other.n, "N is different."},
               {key.dP, other.dP, "DP is different."},        {key.dQ, other.dQ, "DQ is different."},
               {key.qInv, other.qInv, "InverseQ is different."}, {key.p, other.p, "P is different."},
               {key.q, other.q, "Q is different."},           {key.e, other.e, "Exponent is different."}};
  bool same = true;
  // The loop goes on after a mismatch, so the log names every differing value and not just the
  // first.
  for (const Pair& pr : pairs) {
    if (mpIntCompare(pr.a, pr.b) != 0) {
      log.logError(pr.msg);
      same = false;
    }
  }
  if (!same) log.logError("RSA key verification failed (2)");
  return same;
}

// ---- The RSA operation ----

bool Rsa2::exptMod(const unsigned char* in, uint32_t inLen, int keyChoice, const rsa_key& key, bool zeroExtend,
                   DataBuffer& out, LogBase& log) {
  if (keyChoice == 1 && !key.isPrivate()) {
    log.logError("Private key required, but not provided");
    return false;
  }
  if (keyChoice != 0 && keyChoice != 1) {
    log.logError("Invalid public/private key choice");
    return false;
  }
  if (key.n.isZero()) {
    log.logError("Invalid RSA input value");
    return false;
  }
  mp_int x, y;
  if (in && inLen) mpIntFromUnsignedBytes(x, in, inLen);
  // Refuses a value above the modulus, which the operation could not return unchanged after a
  // round trip. It is also what makes exptModTryReversed try the other byte order.
  if (mpIntCompare(key.n, x) < 0) {
    log.logError("Invalid RSA input value");
    return false;
  }
  if (keyChoice == 0) {
    if (!publicBoundsOk(key, log)) return false;
    if (!publicOp(x, key, y)) {
      log.logError("Modular exponentiation (A) failed");
      return false;
    }
  } else if (!privateOp(x, key, y, log)) {
    return false;
  }
  uint32_t k = modulusLen(key), yLen = mpIntByteCount(y);
  if (yLen > k) {
    log.logError("Modular exponentiation output size is invalid");
    return false;
  }
  // mpIntToUnsignedBytes writes no leading zeros, so they are added first. With k = 256 and a
  // 255-byte result, one zero goes ahead of it, but only when the input itself had the full 256
  // bytes.
  if (zeroExtend && yLen && inLen == k && yLen < k) {
    if (log.verbose()) log.logInfo("Zero-extending to match modulus byte length");
    out.appendCharN(0, k - yLen);
  }
  return mpIntToUnsignedBytes(y, out);
}

// The reversed order is tried only when the bytes as given fail, for instance because they read as
// a number above n. reversed tells the caller which order produced the result.
bool Rsa2::exptModTryReversed(const unsigned char* in, uint32_t inLen, const rsa_key& key, int keyChoice,
                              bool zeroExtend, DataBuffer& out, bool& reversed, LogBase& log) {
  out.clear();
  reversed = false;
  if (exptMod(in, inLen, keyChoice, key, zeroExtend, out, log)) return true;
  // A null input becomes an empty string, because the string constructor must not be given a null
  // pointer.
  std::basic_string<unsigned char> rev(in ? in : reinterpret_cast<const unsigned char*>(""), in ? inLen : 0);
  std::reverse(rev.begin(), rev.end());
  out.clear();
  if (exptMod(rev.data(), static_cast<uint32_t>(rev.size()), keyChoice, key, zeroExtend, out, log)) {
    reversed = true;
    return true;
  }
  log.logError("Modular exponentiation failed.");
  return false;
}

// ---- Encryption ----

bool Rsa2::padAndEncrypt(const unsigned char* msg, uint32_t msgLen, const unsigned char* label, uint32_t labelLen,
                         int oaepHashId, int mgfHashId, int padding, const rsa_key& key, int keyChoice,
                         bool bigEndian, DataBuffer& out, LogBase& log) {
  // Any value other than 2 means PKCS 1.5 here, whereas decryptAndUnpad refuses values other than
  // 1 and 2.
  if (padding != 2) padding = 1;
  int bits = key.getModulusBitLen();
  if (log.verbose()) {
    log.logDataInt("modulus_bitlen", bits);
    log.logDataBool("bigEndian", bigEndian);
    log.logData("padding", padding == 2 ? "OAEP" : "PKCS 1.5");
  }
  DataBuffer em;
  em.setSecure(true);
  bool encoded = padding == 2 ? oaep_encode(msg, msgLen, label, labelLen, bits, oaepHashId, mgfHashId, em, log)
                              : Pkcs1_5_encode(msg, msgLen, 2, bits, em, log);
  if (!encoded) return false;
  DataBuffer c;
  // Zero extension is requested because ciphertext must have exactly k bytes, which the size test
  // below enforces.
  bool ok = exptMod(em.getData(), em.getSize(), keyChoice, key, true, c, log);
  if (!ok) return false;
  uint32_t k = modulusLen(key);
  if (c.getSize() != k) {
    log.logError("Output of RSA encryption not equal to modulus size.");
    log.logDataUint32("modulus_bytelen", k);
    log.logDataUint32("InLength", em.getSize());
    log.logDataUint32("OutputLength", c.getSize());
    return false;
  }
  if (!bigEndian) {
    if (log.verbose()) log.logInfo("Byte swapping from big-endian to little-endian");
    std::reverse(c.getData(), c.getData() + c.getSize());
  }
  // Appended only after every check has passed, so a failed call leaves out as it was.
  out.appendDb(c);
  return ok;
}

bool Rsa2::decryptAndUnpad(const unsigned char* in, uint32_t inLen, const unsigned char* label, uint32_t labelLen,
                           int oaepHashId, int mgfHashId, int padding, bool noUnpad, const rsa_key& key,
                           int keyChoice, bool bigEndian, bool& spare, DataBuffer& out, LogBase& log) {
  spare = false;
  // Empty input counts as success and adds nothing to out, even before the padding value is
  // examined.
  if (!in || inLen == 0) {
    if (log.verbose()) log.logInfo("Nothing to RSA decrypt.");
    return true;
  }
  if (padding != 1 && padding != 2) {
    log.logError("Invalid padding selection.");
    log.logDataInt("padding", padding);
    return false;
  }
  int bits = key.getModulusBitLen();
  if (log.verbose()) {
    log.logDataInt("modulus_bitlen", bits);
    log.logDataBool("bigEndian", bigEndian);
  }
  uint32_t k = modulusLen(key);
  std::basic_string<unsigned char> c;
  // Tolerates big-endian ciphertext that lost one or two leading zero bytes: with k = 256, an
  // input of 254 bytes gets two zeros in front. Any larger difference fails the length test.
  if (inLen + 1 == k || inLen + 2 == k) c.assign(k - inLen, 0);
  c.append(in, inLen);
  if (c.size() != k) {
    log.logError("Input length not equal to modulus length");
    log.logDataUint32("ModulusLen", k);
    log.logDataUint32("InputLen", inLen);
    return false;
  }
  if (!bigEndian) {
    if (log.verbose()) log.logInfo("Byte swapping from big-endian to little-endian");
    std::reverse(c.begin(), c.end());
  }
  DataBuffer m;
  m.setSecure(true);
  if (!exptMod(c.data(), k, keyChoice, key, false, m, log)) return false;
  // Returns the number in its shortest form, so a caller that does its own unpadding has to
  // restore leading zeros itself.
  if (noUnpad) return out.appendDb(m);
  // Both paddings begin with a zero byte that the number form drops, so a block of 255 bytes is
  // brought back to 256 before decoding.
  if (m.getSize() < k) m.prepend(std::basic_string<unsigned char>(k - m.getSize(), 0).data(), k - m.getSize());
  if (padding == 2) {
    if (log.verbose()) log.logData("padding", "OAEP");
    if (oaep_decode(m.getData(), m.getSize(), label, labelLen, bits, oaepHashId, mgfHashId, out, log)) return true;
    // The requested hash pair has already failed, so the remaining pairs of these four are tried,
    // to read data made with other OAEP settings. Their failures go to a null log, and only the
    // final outcome is reported.
    const int ids[] = {kHashSha256, kHashSha1, kHashSha512, kHashSha384};
    for (int oh : ids) {
      for (int mh : ids) {
        if (oh == oaepHashId && mh == mgfHashId) continue;
        if (log.verbose()) {
          log.logData("try_oaepHash", hashIdInfo(oh)->canonicalName);
          log.logData("try_oaepMgfHash", hashIdInfo(mh)->canonicalName);
        }
        LogNull quiet;
        if (oaep_decode(m.getData(), m.getSize(), label, labelLen, bits, oh, mh, out, quiet)) return true;
      }
    }
    log.logError("OAEP decoding failed.");
    return false;
  }
  if (log.verbose()) log.logData("padding", "PKCS 1.5");
  bool ok = false;
  // The decrypted block is private-key output and is never logged.
  if (!Pkcs1_5_decode(m.getData(), m.getSize(), 2, bits, out, ok, spare, log)) return false;
  if (log.verbose()) log.logDataUint32("sizeAfterPkcs15_decode", out.getSize());
  return true;
}

// A shorthand for big-endian input and the private operation. The DER must hold a private key, or
// exptMod refuses it. The hash ids and label matter only when oaep is true.
bool Rsa2::decryptWithDerKey(const DataBuffer& privKeyDer, bool oaep, int oaepHashId, int mgfHashId,
                             const unsigned char* label, uint32_t labelLen, const DataBuffer& in, DataBuffer& out,
                             LogBase& log) {
  rsa_key key;
  if (!key.loadRsaDer(privKeyDer, log)) return false;
  bool spare = false;
  return decryptAndUnpad(in.getData(), in.getSize(), label, labelLen, oaepHashId, mgfHashId, oaep ? 2 : 1, false, key,
                         1, true, spare, out, log);
}

// The counterpart of decryptWithDerKey: public operation, big-endian output and no OAEP label, so
// decryption must use an empty label as well.
bool simpleEncrypt(const DataBuffer& pubKeyDer, int oaepHashId, int mgfHashId, bool pkcs15, const DataBuffer& in,
                   DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "simpleEncrypt");
  rsa_key key;
  if (!key.loadRsaDer(pubKeyDer, log)) {
    log.logError("Invalid public key.");
    return false;
  }
  if (!pkcs15 && log.verbose()) {
    log.logData("oaepHashAlg", hashIdInfo(oaepHashId) ? hashIdInfo(oaepHashId)->canonicalName : "");
    log.logData("oaepMgfHashAlg", hashIdInfo(mgfHashId) ? hashIdInfo(mgfHashId)->canonicalName : "");
  }
  return Rsa2::padAndEncrypt(in.getData(), in.getSize(), nullptr, 0, oaepHashId, mgfHashId, pkcs15 ? 1 : 2, key, 0,
                             true, out, log);
}

// ---- Strong-name key files ----

bool Rsa2::snkToXml(XString& path, StringBuffer& out, LogBase& log) {
  std::string p = path.getUtf8();
  std::string low = p;
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Decided by file name alone, in any letter case, before the file is read: "KEY.PEM" is refused
  // too.
  if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".pem") == 0) {
    log.logError("This is a PEM file, not a .snk file.");
    return false;
  }
  out.clear();
  DataBuffer file;
  file.setSecure(true);
  if (!loadFileUtf8(file, p.c_str(), &log)) {
    log.logError("Failed to get data from file");
    return false;
  }
  return snkBytesToXml(file.getData(), file.getSize(), out, log);
}

bool Rsa2::snkBytesToXml(const unsigned char* f, uint32_t size, StringBuffer& out, LogBase& log) {
  out.clear();
  if (size < 12) {
    log.logError("failed to get magic");
    return false;
  }
  // The magic text at offset 8 means a bare key blob. Otherwise the blob is taken to start 12
  // bytes later, behind an extra header, which puts its magic at offset 20.
  uint32_t h = (std::memcmp(f + 8, "RSA2", 4) == 0 || std::memcmp(f + 8, "RSA1", 4) == 0) ? 8 : 20;
  // Assembles a little-endian value byte by byte, so neither alignment nor the host's byte order
  // matters.
  auto u32 = [&](uint32_t at) {
    return static_cast<uint32_t>(f[at]) | static_cast<uint32_t>(f[at + 1]) << 8 | static_cast<uint32_t>(f[at + 2]) << 16 |
           static_cast<uint32_t>(f[at + 3]) << 24;
  };
  if (size < h + 12) {
    log.logError("Failed to get data from file");
    return false;
  }
  uint32_t bits = u32(h + 4);
  uint32_t full = bits / 8, half = bits / 16;
  // Covers the two full-size numbers (modulus and D) and the five half-size ones. For 1024 bits
  // with h = 8 that is 8 + 12 + 2 * 128 + 5 * 64 = 596 bytes. This test is what keeps all the
  // reads below inside the buffer.
  uint64_t need = static_cast<uint64_t>(h) + 12 + 2ull * full + 5ull * half;
  if (bits == 0 || need > size) {
    log.logError("Key blob extends beyond the end of the file.");
    return false;
  }
  // The blob stores its large numbers little-endian and the XML form wants them big-endian, hence
  // the reversal. The temporary copy is overwritten because most of these numbers are secret.
  auto b64Reversed = [&](uint32_t at, uint32_t n) {
    std::basic_string<unsigned char> v(f + at, f + at + n);
    std::reverse(v.begin(), v.end());
    std::string t(base64RawEncodedLen(n), '\0');
    t.resize(base64EncodeRaw(v.data(), n, t.data(), false, true));
    std::fill(v.begin(), v.end(), 0);
    return t;
  };
  std::string expB64(base64RawEncodedLen(3), '\0');
  expB64.resize(base64EncodeRaw(f + h + 8, 3, expB64.data(), false, true));
  uint32_t at = h + 12;
  std::string mod = b64Reversed(at, full);
  at += full;
  std::string parts[5];
  // The blob order is P, Q, DP, DQ, InverseQ, and the XML below picks the parts by index, so the
  // two must stay in step.
  for (std::string& s : parts) {
    s = b64Reversed(at, half);
    at += half;
  }
  std::string d = b64Reversed(at, full);
  out.setSecure(true);
  std::string xml = "<RSAKeyValue><Modulus>" + mod + "</Modulus><Exponent>" + expB64 + "</Exponent><P>" + parts[0] +
                    "</P><Q>" + parts[1] + "</Q><DP>" + parts[2] + "</DP><DQ>" + parts[3] + "</DQ><InverseQ>" +
                    parts[4] + "</InverseQ><D>" + d + "</D></RSAKeyValue>";
  bool ok = out.append(xml.c_str());
  // The working strings with private values are overwritten; the modulus and exponent are public
  // and are left.
  std::fill(xml.begin(), xml.end(), '\0');
  std::fill(d.begin(), d.end(), '\0');
  for (std::string& s : parts) std::fill(s.begin(), s.end(), '\0');
  return ok;
}

// ---- SSH ----

bool Rsa2::appendSshMpInt(const mp_int& v, DataBuffer& out, LogBase&) {
  // SSH integers are signed, so a set top bit needs a zero byte ahead of it. 0x7F has 7 bits and
  // takes (7 + 8) / 8 = 1 byte, 0x80 has 8 bits and takes 2, and a 2048-bit modulus takes 257.
  uint32_t c = (mpIntBitCount(v) + 8) / 8;
  out.appendUint32Be(c);
  std::basic_string<unsigned char> b(c, 0);
  mpIntToFixedBytes(v, c, b.data());
  return out.append(b.data(), c);
}

// The hash covers the SSH public key blob, so the order of name, e and n is fixed, as is the
// length prefix 7 for "ssh-rsa". Any change there yields a fingerprint that matches no other
// tool's.
bool Rsa2::sshRsaFingerprint(const rsa_key& key, StringBuffer& out, LogBase& log) {
  out.clear();
  DataBuffer blob;
  blob.appendUint32Be(7);
  blob.append("ssh-rsa", 7);
  appendSshMpInt(key.e, blob, log);
  appendSshMpInt(key.n, blob, log);
  return sshMd5FingerprintLine("ssh-rsa", static_cast<uint32_t>(key.getModulusBitLen()), blob, out);
}

}  // namespace varnok
