// The PDF tokenizer on arbitrary text: the direct-object scanner, both object parsers, the
// dictionary parser and the string decoder, which must agree on what they consume.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log_base.h"
#include "docsig/pdf_reader.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  _vnPdf pdf;
  const unsigned char* end = data + size;
  const unsigned char* p = data;
  std::string text;
  bool scanned = pdf.scanDirectObject(p, end, &text, nullptr, log);
  if (p > end) abort();
  if (scanned &&
      text != std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(p - data)))
    abort();
  const unsigned char* q = data;
  PdfObjPtr o = pdf.parseNextObject3(q, end, log);
  if (q > end) abort();
  if (o && (o->kind == kPdfDict || o->kind == kPdfArray)) {
    std::string v;
    o->getValueText(pdf, v, log);
    o->loadDict(pdf, log);
  }
  const unsigned char* r = data;
  _vnPdfDict d;
  d.parseDict(pdf, r, end, data, log);
  std::string bytes;
  decodeStringBytes(data, end, bytes, log);
  std::vector<int64_t> ints;
  std::vector<uint32_t> nums, gens;
  for (const _vnPdfDictEntry& e : d.entries) {
    d.getDictArrayIntValues(pdf, e.key.c_str(), ints, log);
    d.getDictArrayRefs(pdf, e.key.c_str(), nums, gens, log);
  }
  return 0;
}
