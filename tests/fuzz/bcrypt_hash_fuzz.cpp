// Reads arbitrary text as a bcrypt hash text (version, cost, salt, hash) and
// verifies a password against it; a text the reader accepts must verify the
// hash computed from its own salt.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/bcrypt.h"
#include "fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Keep the cost small so that each run stays quick: the cost digits sit
  // after "$2a$", "$2b$" or "$2$".
  const size_t at = text.size() > 2 && text[2] == '$' ? 3 : 4;
  if (text.size() > at + 1 && text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' &&
      text[at + 1] <= '9' && (text[at] - '0') * 10 + (text[at + 1] - '0') > 5) {
    text[at] = '0';
    text[at + 1] = '4';
  }
  LogNull log;
  _vnBcrypt bc;
  StringBuffer out;
  if (!bc.bcryptWithSalt("password", text.c_str(), out, log)) return 0;
  StringBuffer again;
  if (!bc.bcryptWithSalt("password", out.getString(), again, log))
    fuzz::fail("a computed hash text is refused as salt");
  if (!again.equalsSb(out)) fuzz::fail("the hash of its own salt differs");
  return 0;
}
