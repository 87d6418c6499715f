// DER to ASN.1-as-XML and back: what renders must read back to DER, and for
// DER input to the same bytes. The input is also read as XML text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/asn1.h"
#include "pubkey/asn1_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  uint32_t n = static_cast<uint32_t>(size);
  varnok::StringBuffer xml;
  if (varnok::der_to_xml(data, n, false, xml, log)) {
    varnok::DataBuffer back;
    if (!varnok::xmlTextToDer(xml.getString(), back, log)) abort();
    // Re-encoding the decoded tree is the DER the XML must give back.
    uint32_t used = 0;
    varnok::Asn1Ref tree(varnok::DecodeToAsn(data, n, used, log));
    varnok::DataBuffer der;
    if (tree && tree->encodeToDer(der) && used == der.getSize() && memcmp(der.getData(), data, used) == 0 &&
        (back.getSize() != der.getSize() || memcmp(back.getData(), der.getData(), der.getSize()) != 0)) {
      // Constructed OCTET STRINGs are joined on purpose; anything else must match.
      if (!xml.contains("fromConstructed")) abort();
    }
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  varnok::DataBuffer out;
  varnok::xmlTextToDer(text.c_str(), out, log);
  return 0;
}
