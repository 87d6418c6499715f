// The log helpers that write a digest of data, and those that log scrambled
// text.
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"

namespace varnok {

bool LogBase::logDataHash(const char* name, const char* hashName, const char* encoding,
                          const void* bytes, uint32_t len) {
  if (m_suppress) return true;
  DataBuffer digest;
  hashBytesToDb(bytes, len, hashIdFromName(hashName), digest);
  StringBuffer text;
  digest.encodeDB(encoding, text);
  return logData(name, text.getString());
}

bool LogBase::logErrorScrambled(const char* scrambled) {
  StringBuffer text;
  text.appendUnscrambled(scrambled);
  return logError(text.getString());
}

bool LogBase::logInfoScrambled(const char* scrambled) {
  StringBuffer text;
  text.appendUnscrambled(scrambled);
  return logInfo(text.getString());
}

}  // namespace varnok
