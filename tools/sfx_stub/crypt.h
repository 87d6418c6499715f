/* MD5 and AES-CBC decryption of the self-extractor stub. */
#ifndef SFX_CRYPT_H
#define SFX_CRYPT_H
#include <stddef.h>

void sfx_md5(const unsigned char* data, size_t n, unsigned char digest[16]);

typedef struct {
  unsigned char roundKeys[240];
  int rounds;
} SfxAes;

/* Prepares the key of 16, 24 or 32 bytes; 0 for another length. */
int sfx_aes_key(SfxAes* aes, const unsigned char* key, size_t bytes);

/* Decrypts in place with CBC mode, a zero IV and PKCS#7 padding; the plain
   length, or -1 when the length or the padding is wrong. */
long sfx_aes_cbc_decrypt(const SfxAes* aes, unsigned char* data, size_t n);

#endif
