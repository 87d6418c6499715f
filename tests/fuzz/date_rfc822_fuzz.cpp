// RFC 822 dates ("Tue, 15 Nov 1994 08:12:31 GMT" and the variants mail software writes)
// read into a date, which is then written back in every form it offers.
#include <cstddef>
#include <cstdint>

#include "core/xstring.h"
#include "text/cls_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::ClsDateTime* dt = varnok::ClsDateTime::createNewCls();
  if (!dt) return 0;
  varnok::XString text;
  text.appendUtf8N(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  if (dt->SetFromRfc822(text)) {
    varnok::XString out, format;
    format.appendUtf8("YYYY-MM-DDThh:mm:ssTZD");
    for (bool local : {false, true}) {
      dt->GetAsRfc822(local, out);
      dt->GetAsTimestamp(local, out);
      dt->GetAsIso8601(format, local, out);
      dt->GetAsUnixTimeStr(local, out);
    }
  }
  dt->decRefCount();
  return 0;
}
