// Decodes arbitrary text through Crypt2's Decode under an encoding picked by
// the first byte; what decodes must survive Encode and Decode again.
#include <cstddef>
#include <cstdint>

#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypt2/cls_crypt2.h"
#include "fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"base64",  "hex",  "base32",  "base58",      "qp",
                                       "url",     "uu",   "ascii85", "base64url",   "modbase64",
                                       "decimal", "json", "declist", "fingerprint", "eda",
                                       "q",       "b"};
  static const bool kRoundTrips[] = {true, true,  true,  true,  true,  true,  false, true, true,
                                     true, false, false, false, false, false, false, false};
  fuzz::Input in(data, size);
  const uint8_t pick = in.take() % (sizeof kNames / sizeof kNames[0]);
  // Text arrives as a Python str: UTF-8 without NUL characters.
  StringBuffer raw;
  raw.appendN(in.chars(), in.size());
  if (raw.containsChar('\0') || !raw.isValidUtf8()) return 0;
  ClsCrypt2* c = ClsCrypt2::createNewCls();
  XString text, name, encoded;
  text.setFromSbUtf8(raw);
  name.setFromUtf8(kNames[pick]);
  DataBuffer bytes, again;
  // (Decoding an empty text reports failure in some encodings, so an empty
  // encoding is not decoded again.)
  if (c->Decode(text, name, bytes) && c->Encode(bytes, name, encoded) && kRoundTrips[pick] &&
      !encoded.isEmpty()) {
    if (!c->Decode(encoded, name, again) || !again.equals(bytes))
      fuzz::fail("decoded bytes do not survive encoding");
  }
  c->decRefCount();
  return 0;
}
