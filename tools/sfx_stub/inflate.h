/* Raw deflate decoder of the self-extractor stub: one complete stream in
   memory into a bounded output buffer. */
#ifndef SFX_INFLATE_H
#define SFX_INFLATE_H
#include <stddef.h>

/* Returns the number of bytes written, or -1 for damaged data or output
   that would not fit into outCap bytes. */
long sfx_inflate(const unsigned char* in, size_t inLen, unsigned char* out, size_t outCap);

#endif
