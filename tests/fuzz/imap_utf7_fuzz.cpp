// IMAP's modified UTF-7 (RFC 3501 mailbox names): arbitrary text decoded to UTF-16, and arbitrary
// UTF-16 encoded and decoded back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "text/utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::utf7Target(&varnok::imapUtf7Encode, &varnok::imapUtf7Decode, data, size);
}
