/* MD5 and AES decryption, small rather than fast: the AES tables are
   computed once from the field arithmetic instead of being stored. */
#include "crypt.h"

/* ---- MD5 ---- */

static const unsigned kSine[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu,
    0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu,
    0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau,
    0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu,
    0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u,
    0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u,
    0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u,
    0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u
};
static const unsigned char kShift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

static unsigned rotl32(unsigned x, int n) { return (x << n) | (x >> (32 - n)); }

static void md5Block(unsigned h[4], const unsigned char* p) {
  unsigned m[16];
  for (int i = 0; i < 16; i++)
    m[i] = p[4 * i] | (unsigned)p[4 * i + 1] << 8 | (unsigned)p[4 * i + 2] << 16 |
           (unsigned)p[4 * i + 3] << 24;
  unsigned a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; i++) {
    unsigned f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    unsigned t = d;
    d = c;
    c = b;
    b = b + rotl32(a + f + kSine[i] + m[g], kShift[(i >> 4) * 4 + (i & 3)]);
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

void sfx_md5(const unsigned char* data, size_t n, unsigned char digest[16]) {
  unsigned h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  size_t done = 0;
  for (; n - done >= 64; done += 64) md5Block(h, data + done);
  unsigned char tail[128];
  size_t rest = n - done, total = rest < 56 ? 64 : 128;
  for (size_t i = 0; i < total; i++) tail[i] = i < rest ? data[done + i] : 0;
  tail[rest] = 0x80;
  unsigned long long bits = (unsigned long long)n * 8;
  for (int i = 0; i < 8; i++) tail[total - 8 + i] = (unsigned char)(bits >> (8 * i));
  md5Block(h, tail);
  if (total == 128) md5Block(h, tail + 64);
  for (int i = 0; i < 16; i++) digest[i] = (unsigned char)(h[i / 4] >> (8 * (i % 4)));
}

/* ---- AES ---- */

static unsigned char g_sbox[256], g_inverse[256];
static unsigned char g_mul9[256], g_mul11[256], g_mul13[256], g_mul14[256];
static int g_ready;

static unsigned char times2(unsigned char a) {
  return (unsigned char)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

static unsigned char gmul(unsigned char a, unsigned char b) {
  unsigned char r = 0;
  for (; b; b >>= 1, a = times2(a))
    if (b & 1) r ^= a;
  return r;
}

static unsigned char rotl8(unsigned char x, int n) {
  return (unsigned char)((x << n) | (x >> (8 - n)));
}

static void makeTables(void) {
  if (g_ready) return;
  for (int a = 0; a < 256; a++) {
    unsigned char inv = 0;
    for (int b = 1; b < 256 && a; b++)
      if (gmul((unsigned char)a, (unsigned char)b) == 1) {
        inv = (unsigned char)b;
        break;
      }
    unsigned char s = (unsigned char)(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                      rotl8(inv, 4) ^ 0x63);
    g_sbox[a] = s;
    g_inverse[s] = (unsigned char)a;
    g_mul9[a] = gmul((unsigned char)a, 9);
    g_mul11[a] = gmul((unsigned char)a, 11);
    g_mul13[a] = gmul((unsigned char)a, 13);
    g_mul14[a] = gmul((unsigned char)a, 14);
  }
  g_ready = 1;
}

int sfx_aes_key(SfxAes* aes, const unsigned char* key, size_t bytes) {
  if (bytes != 16 && bytes != 24 && bytes != 32) return 0;
  makeTables();
  const int nk = (int)bytes / 4;
  aes->rounds = nk + 6;
  unsigned char* w = aes->roundKeys;
  unsigned char rcon = 1;
  for (int i = 0; i < (int)bytes; i++) w[i] = key[i];
  for (int i = nk; i < 4 * (aes->rounds + 1); i++) {
    unsigned char t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
    if (i % nk == 0) {
      unsigned char first = t[0];
      t[0] = (unsigned char)(g_sbox[t[1]] ^ rcon);
      t[1] = g_sbox[t[2]];
      t[2] = g_sbox[t[3]];
      t[3] = g_sbox[first];
      rcon = times2(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (int j = 0; j < 4; j++) t[j] = g_sbox[t[j]];
    }
    for (int j = 0; j < 4; j++) w[4 * i + j] = (unsigned char)(w[4 * (i - nk) + j] ^ t[j]);
  }
  return 1;
}

static void decryptBlock(const SfxAes* aes, unsigned char* s) {
  const unsigned char* rk = aes->roundKeys;
  for (int i = 0; i < 16; i++) s[i] ^= rk[16 * aes->rounds + i];
  for (int round = aes->rounds - 1; round >= 0; round--) {
    unsigned char t[16];
    /* Rows shifted right by their index, then the inverse S-box. */
    for (int c = 0; c < 4; c++)
      for (int r = 0; r < 4; r++) t[4 * c + r] = g_inverse[s[4 * ((c - r + 4) & 3) + r]];
    for (int i = 0; i < 16; i++) s[i] = (unsigned char)(t[i] ^ rk[16 * round + i]);
    if (round == 0) break;
    for (int c = 0; c < 4; c++) {
      unsigned char* a = s + 4 * c;
      unsigned char a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
      a[0] = (unsigned char)(g_mul14[a0] ^ g_mul11[a1] ^ g_mul13[a2] ^ g_mul9[a3]);
      a[1] = (unsigned char)(g_mul9[a0] ^ g_mul14[a1] ^ g_mul11[a2] ^ g_mul13[a3]);
      a[2] = (unsigned char)(g_mul13[a0] ^ g_mul9[a1] ^ g_mul14[a2] ^ g_mul11[a3]);
      a[3] = (unsigned char)(g_mul11[a0] ^ g_mul13[a1] ^ g_mul9[a2] ^ g_mul14[a3]);
    }
  }
}

long sfx_aes_cbc_decrypt(const SfxAes* aes, unsigned char* data, size_t n) {
  if (n == 0 || n % 16) return -1;
  unsigned char prev[16] = {0}, cipher[16];
  for (size_t at = 0; at < n; at += 16) {
    for (int i = 0; i < 16; i++) cipher[i] = data[at + i];
    decryptBlock(aes, data + at);
    for (int i = 0; i < 16; i++) {
      data[at + i] ^= prev[i];
      prev[i] = cipher[i];
    }
  }
  unsigned pad = data[n - 1];
  if (pad == 0 || pad > 16) return -1;
  for (unsigned i = 1; i <= pad; i++)
    if (data[n - i] != pad) return -1;
  return (long)(n - pad);
}
