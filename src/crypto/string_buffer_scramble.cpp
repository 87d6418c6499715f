// The scrambled text form: a keyless permutation of a buffer's bytes whose
// swap sequence is drawn from the MD5 digest of the byte sum times the
// length. A permutation keeps that sum, so the sequence can be rebuilt from
// the scrambled text and undone. XString's obfuscated form is the scrambled
// base64 of its UTF-8.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/md5.h"
#include "crypto/scrambled_text.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

// The swap partner of every position; empty for fewer than 2 bytes.
std::vector<uint32_t> permutation(const unsigned char* p, uint32_t n) {
  std::vector<uint32_t> perm;
  if (n < 2) return perm;
  perm.resize(n);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    perm[i] = i;
    sum += p[i];
  }
  uint64_t v = sum * n;
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(v >> (8 * i));
  uint8_t digest[16];
  _vnMd5 md5;
  md5.digestBytes(le, 8, digest);
  uint64_t j = 0;
  for (uint32_t i = 0, k = 0; i < n; ++i, k = (k + 1) % 16) {
    j = (j + digest[k] + perm[i]) % n;
    std::swap(perm[i], perm[j]);
  }
  return perm;
}

}  // namespace

void scramble(StringBuffer& self) {
  auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(self.getString()));
  std::vector<uint32_t> perm = permutation(p, self.length());
  for (uint32_t i = 0; i < perm.size(); ++i) std::swap(p[i], p[perm[i]]);
}

void unscramble(StringBuffer& self) {
  auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(self.getString()));
  std::vector<uint32_t> perm = permutation(p, self.length());
  for (size_t i = perm.size(); i-- > 0;) std::swap(p[i], p[perm[i]]);
}

bool appendUnscrambled(StringBuffer& self, const char* scrambled) {
  StringBuffer tmp(scrambled);
  unscramble(tmp);
  DataBuffer bytes;
  decodeBase64(tmp.getString(), tmp.length(), bytes);
  return self.appendN(bytes.getData(), bytes.getSize());
}

bool containsUnscrambled(const StringBuffer& self, const char* scrambled) {
  if (!scrambled) return false;
  StringBuffer word;
  appendUnscrambled(word, scrambled);
  return word.length() == 0 || self.contains(word.getString());
}

bool obfuscateText(XString& self) {
  if (self.isEmpty()) return true;
  StringBuffer b64;
  const StringBuffer& u = self.getUtf8Sb();
  encodeBase64NoCrLf(u.getString(), u.length(), b64);
  scramble(b64);
  return self.takeUtf8Sb(b64);
}

bool deobfuscateText(XString& self) {
  if (self.isEmpty()) return true;
  StringBuffer plain;
  appendUnscrambled(plain, self.getUtf8());
  return self.takeUtf8Sb(plain);
}

}  // namespace varnok
