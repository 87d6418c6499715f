// Reads arbitrary bytes as a DKIM-Signature tag list: the RFC 6376 tag
// parser, the single-tag reader, and the checks a verification makes of the
// tags before it fetches a key (with no name servers, so no query is sent).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "dkim_fuzz_key.h"
#include "email/dkim.h"
#include "mime/header_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  fuzz::noDnsServers();
  std::string list(reinterpret_cast<const char*>(data), size);
  varnok::TagList tags;
  std::string error;
  varnok::parseTagList(list, tags, error);
  std::string z(list.c_str());  // up to a NUL, as the text readers see it
  for (const char* name : {"b", "bh", "d", "h", "l", "x"}) {
    varnok::StringBuffer out;
    varnok::getTagValue(z.c_str(), name, out);
  }
  // The list as the value of a signature field over a small message.
  std::string msg =
      "DKIM-Signature: " + list + "\r\nFrom: a@example.com\r\nSubject: s\r\n\r\nbody\r\n";
  varnok::DataBuffer db;
  db.append(msg.data(), static_cast<uint32_t>(msg.size()));
  varnok::PreloadedKeys keys;
  varnok::StringBuffer info;
  varnok::LogNull log;
  varnok::verifyDkimByIndex(0, db, info, keys, log);
  varnok::verifyDomainKeyByIndex(0, db, info, keys, log);
  return 0;
}
