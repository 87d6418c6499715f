// Runs arbitrary bytes as the HTML body of an e-mail through the move of
// data-URL images into related items, then reads the result back.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "email/cls_email.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  varnok::ClsEmail* e = varnok::ClsEmail::createNewCls();
  if (!e) return 0;
  varnok::XString html;
  html.appendUtf8N(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  e->SetHtmlBody(html);
  e->ConvertInlineImages();
  int n = e->get_NumRelatedItems();
  for (int i = 0; i < n && i < 64; ++i) {
    varnok::XString out;
    e->GetRelatedContentID(i, out);
    e->GetRelatedFilename(i, out);
    e->GetRelatedContentType(i, out);
  }
  varnok::DataBuffer mime;
  e->GetMimeBinary(mime);
  e->SetFromMimeBytes(mime);
  e->get_NumRelatedItems();
  e->decRefCount();
  return 0;
}
