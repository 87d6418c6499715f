// The log helpers that write a digest of data, and those that log scrambled
// text.
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/scrambled_text.h"
#include "text/text_ops.h"

namespace varnok {

bool logDataHash(LogBase& self, const char* name, const char* hashName, const char* encoding,
                 const void* bytes, uint32_t len) {
  if (self.suppressed()) return true;
  DataBuffer digest;
  hashBytesToDb(bytes, len, hashIdFromName(hashName), digest);
  StringBuffer text;
  encodeDB(digest, encoding, text);
  return self.logData(name, text.getString());
}

bool logErrorScrambled(LogBase& self, const char* scrambled) {
  StringBuffer text;
  appendUnscrambled(text, scrambled);
  return self.logError(text.getString());
}

bool logInfoScrambled(LogBase& self, const char* scrambled) {
  StringBuffer text;
  appendUnscrambled(text, scrambled);
  return self.logInfo(text.getString());
}

}  // namespace varnok
