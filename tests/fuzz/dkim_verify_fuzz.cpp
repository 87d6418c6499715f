// Reads arbitrary bytes as a signed message and verifies its first two DKIM
// and DomainKeys signatures with a pre-loaded key (selector "sel", domain
// "example.com"; other names find no name server), and runs the header-text
// utilities and both body canonicalisations over it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "dkim_fuzz_key.h"
#include "email/dkim.h"
#include "mime/header_text.h"
#include "pubkey/public_key.h"

namespace {

// Builds the key map on the first call and returns the same object by reference afterwards, so the
// PEM is parsed once per process and not for each input. The map owns the key. If the PEM did not
// load, the map would stay empty.
varnok::PreloadedKeys& keys() {
  static varnok::PreloadedKeys k = [] {
    varnok::PreloadedKeys m;
    varnok::LogNull log;
    auto key = std::make_unique<varnok::_vnPublicKey>();
    varnok::DataBuffer pem;
    const char* text = fuzz::dkimFuzzPublicKey();
    pem.append(text, static_cast<uint32_t>(std::char_traits<char>::length(text)));
    if (key->loadAnyFormat(false, pem, log)) m["sel.example.com"] = std::move(key);
    return m;
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 256 KiB (262144 bytes) are dropped, which also keeps the casts to uint32_t below
  // lossless.
  if (size > (1u << 18)) return 0;
  // Must run before the verify calls, since a signature can name a selector or domain that is not
  // in the map.
  fuzz::noDnsServers();
  varnok::LogNull log;
  varnok::DataBuffer msg;
  msg.append(data, static_cast<uint32_t>(size));
  varnok::StringBuffer info;
  for (int i = 0; i < 2; ++i) {
    varnok::verifyDkimByIndex(i, msg, info, keys(), log);
    varnok::verifyDomainKeyByIndex(i, msg, info, keys(), log);
  }
  std::string z(reinterpret_cast<const char*>(data), size);
  // Cuts the copy at the first NUL, so z.size() matches the C string length: the five bytes "ab",
  // NUL, "cd" leave 2. The verify calls above got the uncut bytes.
  z = z.c_str();
  // Points into z's own buffer, so z must not be modified while t is in use.
  const char* t = z.c_str();
  varnok::StringBuffer out;
  varnok::getHeaderFieldValue(t, "Subject", out);
  varnok::getNthHeaderFieldValue(1, t, "DKIM-Signature", out);
  varnok::countHeaderFields(t, "Received");
  varnok::getHeaderField(false, t, "From", out);
  varnok::getHeaderField(true, t, "From", out);
  varnok::getHeaderFieldNames(t, out);
  varnok::StringBuffer field;
  field.append(t);
  varnok::relaxedCanonHeader(field);
  varnok::StringBuffer body;
  varnok::relaxedCanonBody(t, body);
  varnok::countTrailingEmptyLines(t, static_cast<uint32_t>(z.size()));
  varnok::DataBuffer after;
  varnok::getBodyAfterHeader(t, static_cast<uint32_t>(z.size()), after);
  varnok::StringBuffer order;
  varnok::getDomainKeysHdrFieldOrder(z, "from:to:subject:date", order, log);
  varnok::StringBuffer bh;
  // The two calls differ in the flag, the algorithm name and the number, so both flag values are
  // run on each input.
  varnok::computeBodyHash(z, true, "rsa-sha256", 10, bh, log);
  varnok::computeBodyHash(z, false, "rsa-sha1", 0, bh, log);
  return 0;
}
