// Reads arbitrary bytes as a DKIM key record (a TXT text): the record's tags
// (v=, k=, s=, h=, t=), the p= tag, its base64 and the key parser that sniffs
// the form of the decoded bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/dkim.h"
#include "mime/header_text.h"
#include "pubkey/public_key.h"
#include "text/content_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string txt(reinterpret_cast<const char*>(data), size);
  txt = txt.c_str();
  varnok::LogNull log;
  varnok::dkimKeyRecordAcceptable(txt.c_str(), "sha256", "example.com", "@a.example.com", log);
  varnok::dkimKeyRecordAcceptable(txt.c_str(), "", "", "", log);
  varnok::StringBuffer p;
  varnok::getTagValue(txt.c_str(), "p", p);
  varnok::removeAllWhitespace(p);
  varnok::DataBuffer der;
  varnok::decodeBase64(p.getString(), p.length(), der);
  varnok::_vnPublicKey key;
  if (key.loadAnyFormat(false, der, log)) varnok::dkimKeyAcceptable(key, false, log);
  // The raw bytes too, as LoadPublicKey hands them over.
  varnok::DataBuffer raw;
  raw.append(data, static_cast<uint32_t>(size));
  varnok::_vnPublicKey key2;
  if (key2.loadAnyFormat(false, raw, log)) varnok::dkimKeyAcceptable(key2, false, log);
  return 0;
}
