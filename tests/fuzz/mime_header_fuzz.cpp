// Reads arbitrary bytes as header text, then writes the header as MIME and
// as HTTP request text and reads each field's parameters and addresses (the
// address grammar whole: groups, routes, quoted and obsolete local parts).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "mime/content_type.h"
#include "mime/email_address.h"
#include "mime/mime_header.h"
#include "text/vn_charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  varnok::LogNull log;
  varnok::StringBuffer text;
  text.appendN(data, static_cast<uint32_t>(size));
  varnok::MimeHeader header;
  header.m_control.m_reportMode = size % 2 == 1;
  // By length: a NUL is a byte of a field's value.
  header.loadMimeHeaderText(text.getString(), text.length(), nullptr, log);
  varnok::StringBuffer out;
  header.getMimeHeader(out, nullptr, 0, false, log);
  varnok::StringBuffer http;
  header.getMimeHeaderHttp1(http, "PUT", 28591, varnok::HttpHeaderFlags(), nullptr, log);
  for (int i = 0; i < header.getNumFields(); ++i) {
    varnok::MimeField* f = header.getFieldAt(i);
    if (!f) continue;
    varnok::_vnContentType ct;
    varnok::_vnCharset cs;
    ct.loadFromHeaderValue(f->value().getString(), cs, log);
    varnok::StringBuffer built;
    ct.buildHeaderValue(built, cs, true, true, log);
    std::vector<varnok::_vnEmailAddress> list;
    std::vector<varnok::_vnEmailAddress::Group> groups;
    // By length, as the readers call it: a NUL is a byte of the value.
    varnok::_vnEmailAddress::parseEmailAddressList(
        std::string_view(f->value().getString(), f->value().length()), list, groups, 0, log);
    varnok::StringBuffer emitted;
    varnok::_vnEmailAddress::emitAsMimeField(list, 932, true, true, false, emitted, log, &groups);
    varnok::_vnEmailAddress one;
    one.loadSingleEmailAddr(f->value().getString(), 0, log);
    f->emitMfEncoded(emitted, 50220, header.m_control, log);
  }
  return 0;
}
